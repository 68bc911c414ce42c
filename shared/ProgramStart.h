#pragma once
// What every companion program does first, one way for all of them.

#include <QString>

#include <sys/types.h>

namespace ProgramStart {

// The command-line text the program was started with: its arguments (not its own path) joined by
// single blanks, empty words kept. Read once, here: the toolkit's application object is given the
// program path alone, so no word a page sent is taken as an option of the toolkit's own.
QString CommandLine(int argc, char** argv);

// From here on what the program creates is its user's alone (files 0600, folders 0700): exchange
// files and pictures hold the user's data, and the service reads them as root. Returns the mask
// the program was started with, for a file the user saves through a dialog.
mode_t KeepCreatedFilesPrivate();

// Makes the C library's character type UTF-8 when the locale the program was started with has
// another one, or none (a service on a system without a configured locale passes no LANG on):
// Qt hands its texts to the C library and to Xlib as UTF-8, and Xlib takes them in the character
// set of that locale. In the C locale a window's name for other X clients (WM_NAME), which the
// window manager's task list and tools such as xdotool read, turns Chinese into garbage. The other
// categories (messages, numbers, dates) stay as they were. Call right after the application object
// is made: it sets the locale from the environment anew. True when the character type is UTF-8
// afterwards.
bool UseUtf8Characters();

} // namespace ProgramStart

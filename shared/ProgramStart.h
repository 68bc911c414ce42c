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

} // namespace ProgramStart

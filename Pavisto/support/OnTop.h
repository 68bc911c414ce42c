#pragma once
// The capture editor covers the screen and stays on top of every other window. A box it opens (a
// question, a warning, the save dialog) holds the program's input while it is open, so it must
// come up above the editor: a window manager stacks an ordinary window under the editor, where the
// user can neither see nor click it. (Shown above, the window manager gives it the keyboard, as it
// does to every new window of the program in front.)

class QWidget;

namespace pavisto {

// Makes `box` a window that stays on top of the others, as the editor does. Call before it shows.
void KeepOnTop(QWidget* box);

} // namespace pavisto

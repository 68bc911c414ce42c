#pragma once
// The buttons of the capture editor's toolbar by their index in Btns(0..9). A toolbar command, the
// last button used (LastButton) and the menu items that run toolbar commands name a button by this
// number.

namespace pavisto {

enum class ToolbarButton : int {
    Finish = 0,
    Exit = 1,
    Save = 2,
    Redo = 3,
    Undo = 4,
    Arrow = 5, // the drawing tools: arrow to brush
    Text = 6,
    Ellipse = 7,
    Rectangle = 8,
    Brush = 9,
};

inline constexpr int kToolbarButtonCount = 10;

// True for the index of a button that chooses a drawing tool.
constexpr bool IsDrawingTool(int index) {
    return index >= static_cast<int>(ToolbarButton::Arrow) && index <= static_cast<int>(ToolbarButton::Brush);
}

} // namespace pavisto

#pragma once
// The capture editor's window-level state, defined once and shared by the selection, the toolbar,
// the style panel and the drawing dispatch. Each field names the one class that writes it; the
// others only read it.

#include <QPoint>
#include <QString>

namespace pavisto {

// A rectangle in whole pixels given by its four edges.
struct WholeRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const WholeRect&, const WholeRect&) = default;
};

// What a press on the dimmed screen means.
enum class SelMode {
    Draw, // no selection yet, or a new one is being drawn
    Move, // a selection exists
};

// Where a handle drag stands.
enum class HandleGesture {
    None,  // no handle was pressed yet
    Start, // a handle is being dragged
    Stop,  // the last handle drag has ended
};

struct ScFrmState {
    // --- written by SelectionController ---
    SelMode Mode = SelMode::Draw;
    // While a selection is drawn: the press point it grows from; otherwise its left and top at rest.
    float SelLeft = 0;
    float SelTop = 0;
    // The pointer position at the press that began a drag inside the selection.
    float MoveStartX = 0;
    float MoveStartY = 0;
    HandleGesture HandleState = HandleGesture::None;
    // The selection's left, top, left + width and top + height when a handle was pressed.
    float ResizeLeft = 0;
    float ResizeTop = 0;
    float ResizeRight = 0;
    float ResizeBottom = 0;
    // The selection that the last press on the dimmed screen replaced.
    WholeRect PrevSelRect;
    // The pointer position the last move or resize step read.
    QPoint CursorPt;

    // --- written by ScFrm (toolbar commands, tool choice and the drawing dispatch) ---
    bool ToolActive = false;
    // The chosen tool's tooltip text, which is its identity.
    QString ToolName;
    // A shape or a text is in progress on the picture.
    bool Drawing = false;
    // The index of the last toolbar button used; 0 after a handle press.
    int LastButton = 0;
    // The start point of the shape in progress, in picture pixels.
    float StartX = 0;
    float StartY = 0;

    // --- written by StylePanel ---
    // Pen width in pixels: 3, 5 or 7.
    int PenWidth = 3;
};

} // namespace pavisto

#pragma once
// The selection gestures of the capture editor: drawing a new selection on the dimmed screen,
// moving it by a drag on the picture while no drawing tool is chosen, and resizing it with the
// handles. It keeps the selection rectangle (the outline Shape1) and the size label's text, writes
// its fields of ScFrmState, and tells the editor through signals what to show, hide and place;
// the editor owns the widgets.
//
// Points are editor pixels, which are screen and picture pixels too.

#include "ScFrmState.h"
#include "SelectionGeometry.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>

namespace pavisto {

class SelectionController : public QObject {
    Q_OBJECT
public:
    // `screen`: the screen size in logical pixels; `handle`: the size of one resize handle.
    SelectionController(ScFrmState& state, QSizeF screen, QSizeF handle, QObject* parent = nullptr);

    // The outline Shape1: its rectangle and whether it is shown.
    const SelRect& selection() const { return m_sel; }
    bool selectionVisible() const { return m_visible; }
    // The size label LblPos: its text and whether it is shown.
    const QString& labelText() const { return m_labelText; }
    bool labelVisible() const { return m_labelVisible; }

    // The dimmed screen: the editor window where no child lies.
    void dimmedPress(QPointF at, Qt::MouseButton button);
    void dimmedMove(QPointF at, Qt::MouseButtons buttons);
    void dimmedRelease(QPointF at, Qt::MouseButton button);

    // The picture while no drawing tool is chosen; a release ends the move through
    // EndSelectionGesture, which the editor calls.
    void picturePress(QPointF at, Qt::MouseButton button);
    void pictureMove(QPointF at, Qt::MouseButtons buttons);

    // The handles, any button.
    void handlePress(int index);
    void handleMove(int index, QPointF at);
    void handleRelease(int index);

    // Ends a drawing or moving gesture: the selection is at rest, the toolbar placed, the view shown.
    void EndSelectionGesture();

    // No selection: Mode "draw", the outline hidden and 0 × 0, the size label hidden.
    void reset();

signals:
    // The outline or the size label changed (geometry, text or visibility).
    void selectionChanged();
    // The editor's ImageMove: place the handles around the selection and show them.
    void imageMoveRequested();
    // The editor's ShowSelectionView: the view onto the selection.
    void viewRequested();
    // The editor's PlaceToolbar.
    void toolbarPlacementRequested();
    void toolbarHideRequested();
    // A handle was pressed with a selection present: the editor hides the toolbar and the style
    // panel and forgets the last toolbar button.
    void handlePressed();
    void cursorRequested(Qt::CursorShape shape);
    // The right button was pressed on the dimmed screen at `at`.
    void menuRequested(QPointF at);

private:
    void moveTo(QPointF at, bool roundTop);
    void showSelection(bool withLabel);

    ScFrmState& m_state;
    QSizeF m_screen;
    QSizeF m_handle;
    SelRect m_sel;
    bool m_visible = false;
    QString m_labelText;
    bool m_labelVisible = false;
};

} // namespace pavisto

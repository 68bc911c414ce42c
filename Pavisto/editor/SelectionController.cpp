/*
 * Turns pointer events on the dimmed screen, the picture and the handles into changes of the
 * selection rectangle and the size label, and writes the gesture fields of the shared ScFrmState.
 * The geometry comes from SelectionGeometry; this class decides when each rule applies and emits
 * signals for the editor to place handles, view, toolbar and cursor. A press records an anchor
 * (SelLeft/SelTop or MoveStartX/Y), moves recompute m_sel from it, and EndSelectionGesture stores
 * the rest position. Handle drags start only in Move mode and resize from
 * ResizeLeft..ResizeBottom.
 */
#include "SelectionController.h"

namespace pavisto {

namespace {
// The label reads like "200 X 100" while drawing and "200x100" while resizing.
const QString DrawingSeparator = QStringLiteral(" X ");
const QString ResizingSeparator = QStringLiteral("x");
} // namespace

SelectionController::SelectionController(ScFrmState& state, QSizeF screen, QSizeF handle, QObject* parent)
    : QObject(parent), m_state(state), m_screen(screen), m_handle(handle) {}

void SelectionController::dimmedPress(QPointF at, Qt::MouseButton button) {
    // The right button opens the menu even while a tool is chosen; left presses are ignored then.
    if (button == Qt::RightButton) {
        emit cursorRequested(Qt::ArrowCursor);
        emit menuRequested(at);
        return;
    }
    if (button != Qt::LeftButton || m_state.ToolActive) return;
    emit toolbarHideRequested();
    const auto x = float(at.x());
    const auto y = float(at.y());
    if (m_state.Mode != SelMode::Draw) {
        // A press on the dimmed screen with a selection present discards it, keeping its edges as
        // whole pixels.
        m_state.PrevSelRect = {wholePixel(m_sel.Left), wholePixel(m_sel.Top),
                               wholePixel(m_sel.Left + m_sel.Width), wholePixel(m_sel.Top + m_sel.Height)};
        m_sel = {x, y, 0, 0};
        m_visible = false;
        m_labelVisible = false;
        emit cursorRequested(Qt::ArrowCursor);
        m_state.Mode = SelMode::Draw;
    } else {
        // A first selection shows its 0×0 outline at once; a replaced one stays hidden until the
        // first move.
        m_sel = {x, y, 0, 0};
        m_visible = true;
    }
    emit selectionChanged();
    m_state.SelLeft = x;
    m_state.SelTop = y;
    emit viewRequested();
}

void SelectionController::dimmedMove(QPointF at, Qt::MouseButtons buttons) {
    if (m_state.ToolActive) return;
    emit cursorRequested(Qt::CrossCursor);
    if (!(buttons & Qt::LeftButton)) return;
    if (m_state.Mode == SelMode::Draw) {
        // On the anchor's row or column the rectangle keeps its last geometry.
        if (auto drawn = AnchorRect(m_state.SelLeft, m_state.SelTop, float(at.x()), float(at.y())))
            m_sel = *drawn;
        m_labelText = SizeText(m_sel, DrawingSeparator);
        emit cursorRequested(Qt::CrossCursor);
    } else {
        moveTo(at, false);
        emit cursorRequested(Qt::SizeAllCursor);
    }
    showSelection(true);
}

void SelectionController::dimmedRelease(QPointF, Qt::MouseButton button) {
    // A left release ends the gesture unless a shape or text is in progress.
    if (button == Qt::LeftButton && !m_state.Drawing) EndSelectionGesture();
}

void SelectionController::picturePress(QPointF at, Qt::MouseButton button) {
    if (button != Qt::LeftButton) return;
    emit toolbarHideRequested();
    m_state.MoveStartX = float(at.x());
    m_state.MoveStartY = float(at.y());
}

void SelectionController::pictureMove(QPointF at, Qt::MouseButtons buttons) {
    emit cursorRequested(Qt::SizeAllCursor);
    if (!(buttons & Qt::LeftButton)) return;
    m_state.CursorPt = QPoint(wholePixel(at.x()), wholePixel(at.y()));
    moveTo(at, true);
    showSelection(true);
}

void SelectionController::moveTo(QPointF at, bool roundTop) {
    // The rest position shifted by the pointer's travel: rest 100, press 150, pointer 170 gives
    // 120, then clamped to the screen.
    const QPointF place = MovedPlace(m_sel, m_state.SelLeft, m_state.SelTop, m_state.MoveStartX,
                                     m_state.MoveStartY, float(at.x()), float(at.y()), m_screen, roundTop);
    m_sel.Left = float(place.x());
    m_sel.Top = float(place.y());
}

void SelectionController::showSelection(bool withLabel) {
    emit imageMoveRequested();
    m_visible = true;
    if (withLabel) m_labelVisible = true;
    emit selectionChanged();
    emit viewRequested();
}

void SelectionController::handlePress(int) {
    if (m_state.Mode != SelMode::Move) return;
    m_state.HandleState = HandleGesture::Start;
    m_state.ResizeLeft = m_sel.Left;
    m_state.ResizeTop = m_sel.Top;
    m_state.ResizeRight = m_sel.Left + m_sel.Width;
    m_state.ResizeBottom = m_sel.Top + m_sel.Height;
    emit handlePressed();
}

void SelectionController::handleMove(int index, QPointF at) {
    emit cursorRequested(HandleCursor(index));
    if (m_state.HandleState != HandleGesture::Start) return;
    m_state.CursorPt = QPoint(wholePixel(at.x()), wholePixel(at.y()));
    // Rebuilt from the geometry at the press on every step, so steps do not accumulate.
    const SelRect pressed{m_state.ResizeLeft, m_state.ResizeTop, m_state.ResizeRight - m_state.ResizeLeft,
                          m_state.ResizeBottom - m_state.ResizeTop};
    // A step that would turn the selection inside out keeps the last geometry; the rest still runs.
    if (auto resized = ResizeStep(index, pressed, float(at.x()), float(at.y()), m_handle)) m_sel = *resized;
    emit imageMoveRequested();
    emit viewRequested();
    m_labelText = SizeText(m_sel, ResizingSeparator);
    emit selectionChanged();
    // Keeps the rest position in step, so a later move starts from the resized place.
    m_state.SelLeft = m_sel.Left;
    m_state.SelTop = m_sel.Top;
}

void SelectionController::handleRelease(int) {
    m_state.HandleState = HandleGesture::Stop;
    emit toolbarPlacementRequested();
    emit viewRequested();
}

void SelectionController::EndSelectionGesture() {
    // Only a finished draw switches to Move; a finished move keeps the mode and records the new
    // rest position.
    if (m_state.Mode == SelMode::Draw) m_state.Mode = SelMode::Move;
    m_state.SelLeft = m_sel.Left;
    m_state.SelTop = m_sel.Top;
    emit toolbarPlacementRequested();
    emit viewRequested();
}

void SelectionController::reset() {
    m_state.Mode = SelMode::Draw;
    m_sel = {m_sel.Left, m_sel.Top, 0, 0};
    m_visible = false;
    m_labelVisible = false;
    emit selectionChanged();
}

} // namespace pavisto

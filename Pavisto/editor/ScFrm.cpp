/*
 * Runs the capture editor, a frameless window over the primary screen that shows the screenshot
 * dimmed. A SelectionController picks a region, and tools chosen from the toolbar or the popup
 * menu draw on the picture. ScFrm, the toolbar, the style panel and the controller share m_state.
 * Picture and handle events arrive as screen positions, pixelAt turns them into pixels, and they
 * go to the controller for selection or to the current tool while one is active. Drawing steps may
 * push snapshots into m_history for undo and redo. Finish, save, copy and exit set ResultCode and
 * close, and closeEvent reports the result to C_UC.
 */
#include "ScFrm.h"

#include "CaptureOutput.h"
#include "DesignUnits.h"
#include "DimmedOverlay.h"
#include "EditorPictures.h"
#include "EditorToolbar.h"
#include "FrmMenu.h"
#include "ProgramCursor.h"
#include "ResizeHandle.h"
#include "SelectionController.h"
#include "SelectionGeometry.h"
#include "SelectionView.h"
#include "StylePanel.h"
#include "frmAbout.h"
#include "tools/ArrowTool.h"
#include "tools/BrushTool.h"
#include "tools/EllipseTool.h"
#include "tools/RectangleTool.h"
#include "tools/TextTool.h"

#include "PavistoExchange.h"
#include "PavistoSvc.h"
#include "ProgramState.h"
#include "ScreenGrab.h"
#include "support/Common.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace pavisto {

namespace {

// Each coordinate goes through wholePixel so that child widgets sit on whole pixels.
QPoint wholePoint(QPointF p) {
    return {wholePixel(p.x()), wholePixel(p.y())};
}

} // namespace

ScFrm::ScFrm(const QImage& shot, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, both the window and m_screen are empty, 0 × 0.
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 0, 0);
    m_screen = screenRect.size();
    setWindowTitle(exchange::kProgramName);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The window covers the primary screen whether or not a window manager maximises it.
    setGeometry(screenRect);
    setWindowState(Qt::WindowMaximized);

    // Load, in the order the editor depends on: colours, hidden parts, the grab, the overlay, then
    // the history's first entry.
    QPalette palette = this->palette();
    // The mask colour becomes the window's background, and the size label gets its inverse so its
    // text stands out. The label exists only after buildParts, hence this order.
    const ColorRef mask = Program().MaskColor;
    palette.setColor(QPalette::Window, ToQColor(mask));
    setPalette(palette);
    buildParts();
    QPalette labelPalette = m_LblPos->palette();
    labelPalette.setColor(QPalette::WindowText, ToQColor(InvertColor(mask)));
    m_LblPos->setPalette(labelPalette);
    // The toolbar waits above the top edge, hidden, until PlaceToolbar moves it and shows it.
    m_PicButtons->move(0, -m_PicButtons->height());
    m_PicButtons->hide();
    Picture()->resize(m_screen);
    Picture()->setPicture(shot);
    m_state.ToolActive = false;
    m_state.Mode = SelMode::Draw;
    // ReDrawScreen builds the dimmed overlay from the picture, so it must follow setPicture.
    ReDrawScreen();
    m_history.Start(shot);
    // The popup menu's host sends every item click here.
    m_FrmMenu = std::make_unique<FrmMenu>();
    m_FrmMenu->SCForm = [this](int Index) { SCM_EM_Click(Index); };
    RegisterTool(BrushTool::kName, std::make_unique<BrushTool>());
    RegisterTool(RectangleTool::kName, std::make_unique<RectangleTool>());
    RegisterTool(EllipseTool::kName, std::make_unique<EllipseTool>());
    RegisterTool(ArrowTool::kName, std::make_unique<ArrowTool>());
    // The text tool writes into m_TextEdit, which buildParts has made. m_tools owns the tool, and
    // m_textTool keeps a pointer to it for font sizes and its commit signal.
    auto textTool = std::make_unique<TextTool>(m_TextEdit);
    m_textTool = textTool.get();
    RegisterTool(TextTool::kName, std::move(textTool));
    // This runs last because it connects m_textTool and the parts built above.
    connectParts();
    // Key preview: Esc closes the editor wherever the keyboard focus is.
    qApp->installEventFilter(this);
}

ScFrm::~ScFrm() {
    // The filter was installed on the application, which outlives the editor, so it is removed
    // here.
    qApp->removeEventFilter(this);
}

void ScFrm::buildParts() {
    // Children in stacking order, lowest first.
    m_FSContain = new FSContain(this);
    m_selection = new SelectionController(m_state, QSizeF(m_screen),
                                          QSizeF(design::HandleSize, design::HandleSize), this);
    for (int i = 0; i < int(m_Image1.size()); ++i)
        m_Image1[size_t(i)] = new ResizeHandle(i, this);
    m_LblPos = new QLabel(this);
    m_LblPos->setFont(songFont(10.5, true));
    m_LblPos->setFixedSize(twipsToPixels(3255), twipsToPixels(255));
    m_LblPos->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label lets the pointer through to whatever lies beneath it.
    m_LblPos->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_LblPos->hide();
    m_PicButtons = new EditorToolbar(m_state, this);
    m_PicStyle = new StylePanel(m_state, this);
    m_TextEdit = new QPlainTextEdit(this);
    m_TextEdit->setFrameShape(QFrame::NoFrame);
    m_TextEdit->hide();
}

void ScFrm::connectParts() {
    PicSource* picture = Picture();
    connect(picture, &PicSource::pressed, this,
            [this](QPointF at, Qt::MouseButton b) { picturePress(pixelAt(at), b); });
    connect(picture, &PicSource::moved, this,
            [this](QPointF at, Qt::MouseButtons b) { pictureMove(pixelAt(at), b); });
    connect(picture, &PicSource::released, this,
            [this](QPointF at, Qt::MouseButton b) { pictureRelease(pixelAt(at), b); });
    // A double-click of the left button finishes; of another button it is one more press.
    connect(picture, &PicSource::doubleClicked, this, [this](QPointF at, Qt::MouseButton b) {
        if (b == Qt::LeftButton) {
            finish();
        } else {
            picturePress(pixelAt(at), b);
        }
    });
    // The preview is painted only during a drawing, and only when ToolName names a registered
    // tool.
    picture->setPreviewPainter([this](QPainter& painter) {
        if (DrawingTool* tool = m_state.Drawing ? currentTool() : nullptr) tool->paintPreview(painter);
    });
    for (ResizeHandle* handle : m_Image1) {
        connect(handle, &ResizeHandle::pressed, this,
                [this](int index, QPointF) { m_selection->handlePress(index); });
        connect(handle, &ResizeHandle::moved, this,
                [this](int index, QPointF at) { m_selection->handleMove(index, pixelAt(at)); });
        // A handle's release needs no position, so it reaches the controller directly.
        connect(handle, &ResizeHandle::released, m_selection, &SelectionController::handleRelease);
    }
    connect(m_selection, &SelectionController::selectionChanged, this, &ScFrm::updateOutline);
    connect(m_selection, &SelectionController::imageMoveRequested, this, &ScFrm::ImageMove);
    connect(m_selection, &SelectionController::viewRequested, this, &ScFrm::ShowSelectionView);
    connect(m_selection, &SelectionController::toolbarPlacementRequested, this, &ScFrm::PlaceToolbar);
    connect(m_selection, &SelectionController::toolbarHideRequested, m_PicButtons, &QWidget::hide);
    connect(m_selection, &SelectionController::handlePressed, this, [this] {
        m_PicButtons->hide();
        m_PicStyle->hide();
        // Setting LastButton to 0, the finish button's index, drops the tool chosen before.
        // chooseTool compares against that value, and the toolbar reads it for its lit frame.
        m_state.LastButton = 0;
    });
    connect(m_selection, &SelectionController::cursorRequested, this,
            [](Qt::CursorShape s) { setProgramCursor(s); });
    connect(m_selection, &SelectionController::menuRequested, this,
            [this](QPointF at) { showMenu(at, true); });
    connect(m_PicButtons, &EditorToolbar::commandClicked, this, qOverload<int>(&ScFrm::ToolbarCommand));
    connect(m_PicStyle, &StylePanel::comboPressed, this, [this] { OpenCombo(m_PicStyle->Combo1()); });
    connect(m_PicStyle, &StylePanel::fontSizeChosen, this, [this](int points) {
        m_textTool->setFontPoints(points);
        if (m_TextEdit->isVisible()) m_TextEdit->setFocus();
    });
    // Enter in the text box commits it as a release at the picture's corner does.
    connect(m_textTool, &TextTool::commitRequested, this,
            [this] { pictureRelease(QPointF(0, 0), Qt::LeftButton); });
}

PicSource* ScFrm::Picture() const {
    return m_FSContain->picture();
}

QPointF ScFrm::pixelAt(QPointF global) const {
    // The pixel under the pointer; on a scaled display the pointer can stand between two.
    const QPointF local = mapFromGlobal(global);
    // Flooring picks the pixel the pointer lies in: local 10.6 gives 10, and −0.2 gives −1.
    return {std::floor(local.x()), std::floor(local.y())};
}

void ScFrm::ReDrawScreen() {
    // The overlay is rebuilt from the working image and the mask colour, then the whole window
    // repaints.
    m_overlay = DimmedOverlay(Picture()->working(), ToQColor(Program().MaskColor).rgb());
    update();
}

void ScFrm::SCM_EM_Click(int Index) {
    const MenuItem item = FrmMenu::Item(Index);
    switch (item.command) {
    case MenuCommand::Toolbar:
        ToolbarCommand(item.button);
        break;
    case MenuCommand::Reselect: // select the region again: undo from the first entry
        m_history.SetHistoryPos(1);
        // Going through ToolbarCommand commits any open text box first and records Undo as
        // LastButton, as a toolbar click would.
        ToolbarCommand(ToolbarButton::Undo);
        break;
    case MenuCommand::Copy:
        copy();
        break;
    case MenuCommand::About:
        showAbout();
        break;
    case MenuCommand::None:
        break;
    }
}

void ScFrm::ScrnCap(int Left, int Top, int Right, int Bottom) {
    // Right and Bottom are exclusive: 10, 20, 110, 70 gives a 100 × 50 cut of the working image.
    // The cut and its Base64 text are kept for CutdSave, CopyToClipboard and closeEvent.
    const CaptureOutput::Cut cut =
        CaptureOutput::ScrnCap(Picture()->working(), QRect(Left, Top, Right - Left, Bottom - Top),
                               Program().PicType, Program().Quality);
    m_PicCutResult = cut.PicCutResult;
    Program().LastImageBase64 = cut.LastImageBase64;
}

bool ScFrm::CutdSave() {
    return CaptureOutput::CutdSave(this, m_PicCutResult, Program().PicType, Program().Quality);
}

void ScFrm::OpenCombo(QComboBox* Chwnd) {
    StylePanel::ToggleList(Chwnd);
}

void ScFrm::ImageMove() {
    // Moves each handle to its place around the selection. Handles are shown and hidden as a
    // group, so the first handle's visibility tells whether all of them are hidden.
    const auto places =
        HandlePlaces(m_selection->selection(), QSizeF(design::HandleSize, design::HandleSize));
    for (size_t i = 0; i < places.size(); ++i)
        m_Image1[i]->move(wholePoint(places[i]));
    if (m_Image1[0]->isHidden()) {
        for (ResizeHandle* handle : m_Image1)
            handle->show();
    }
}

void ScFrm::Arrow(QPainter& Pic, float x0, float y0, float x1, float y1, float ArrowLen,
                  const QColor& Color) {
    DrawArrow(Pic, x0, y0, x1, y1, ArrowLen, Color);
}

void ScFrm::ShowSelectionView() {
    const SelRect view = ViewRect(m_selection->selection());
    m_FSContain->showAt(
        QRect(wholePixel(view.Left), wholePixel(view.Top), wholePixel(view.Width), wholePixel(view.Height)));
}

void ScFrm::PlaceToolbar() {
    const QPointF place =
        ToolbarPlace(m_selection->selection(), QSizeF(m_PicButtons->size()), QSizeF(m_screen));
    m_PicButtons->move(wholePoint(place));
    m_PicButtons->show();
}

void ScFrm::updateOutline() {
    const SelRect& sel = m_selection->selection();
    // The outline covers the selection's first and last pixel columns and rows.
    QRect outline;
    // There is no outline when the controller hides the selection, or when the selection is under
    // one pixel wide or high.
    if (m_selection->selectionVisible() && sel.Width >= 1 && sel.Height >= 1) {
        outline =
            QRect(wholePixel(sel.Left), wholePixel(sel.Top), wholePixel(sel.Width), wholePixel(sel.Height));
    }
    if (outline != m_outline) {
        // Only the four one-pixel edges of the old and new outlines repaint. For QRect(10, 20,
        // 100, 50) they are row 20, row 69 (bottom() is top + height − 1), column 10 and column
        // 109.
        for (const QRect& r : {m_outline, outline}) {
            if (r.isEmpty()) continue;
            update(QRect(r.left(), r.top(), r.width(), 1));
            update(QRect(r.left(), r.bottom(), r.width(), 1));
            update(QRect(r.left(), r.top(), 1, r.height()));
            update(QRect(r.right(), r.top(), 1, r.height()));
        }
        m_outline = outline;
    }
    m_LblPos->setText(m_selection->labelText());
    // The label gets its text and place on every call, even when the outline is unchanged.
    m_LblPos->move(wholePoint(SizeLabelPlace(sel, float(m_LblPos->height()))));
    m_LblPos->setVisible(m_selection->labelVisible());
}

void ScFrm::paintEvent(QPaintEvent* event) {
    if (!m_separated) {
        // The working image and the history's picture each need a copy of the screenshot before
        // the first drawing; made once the editor is on the screen, while the user selects.
        m_separated = true;
        // The zero-delay timer runs after this paint has finished. detach() gives the working
        // image its own copy of pixel data it shares with another image.
        QTimer::singleShot(0, this, [this] {
            Picture()->working().detach();
            m_history.SeparateShown();
        });
    }
    QPainter painter(this);
    // Only the exposed rectangles are copied from the overlay; before any overlay exists, they
    // take the window's mask colour.
    for (const QRect& rect : event->region()) {
        if (m_overlay.isNull()) {
            painter.fillRect(rect, palette().color(QPalette::Window));
        } else {
            painter.drawImage(rect, m_overlay, rect);
        }
    }
    if (!m_outline.isEmpty()) {
        const QColor blue(design::SelectionBlue);
        const QRect& r = m_outline;
        // The outline is painted over the overlay, on the same four edges that updateOutline marks
        // for repaint.
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), blue);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), blue);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), blue);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), blue);
    }
}

void ScFrm::mousePressEvent(QMouseEvent* event) {
    // Presses, moves and releases on the dimmed area all go to the controller as pixels.
    m_selection->dimmedPress(pixelAt(event->globalPosition()), event->button());
}

void ScFrm::mouseMoveEvent(QMouseEvent* event) {
    m_selection->dimmedMove(pixelAt(event->globalPosition()), event->buttons());
}

void ScFrm::mouseReleaseEvent(QMouseEvent* event) {
    m_selection->dimmedRelease(pixelAt(event->globalPosition()), event->button());
}

void ScFrm::ToolbarCommand(int Index) {
    // An open text box is committed as a release at the picture's corner would commit it.
    if (m_TextEdit->isVisible()) pictureRelease(QPointF(0, 0), Qt::LeftButton);
    switch (static_cast<ToolbarButton>(Index)) {
    case ToolbarButton::Finish:
        finish();
        break;
    case ToolbarButton::Exit:
        exitEditor();
        break;
    case ToolbarButton::Save:
        save();
        break;
    case ToolbarButton::Redo:
        redo();
        break;
    case ToolbarButton::Undo:
        undo();
        break;
    case ToolbarButton::Arrow:
    case ToolbarButton::Text:
    case ToolbarButton::Ellipse:
    case ToolbarButton::Rectangle:
    case ToolbarButton::Brush:
        chooseTool(Index);
        break;
    default: // no button of the toolbar
        break;
    }
    // LastButton is set only after the switch, so chooseTool still sees the previous button. It is
    // set for every index, including ones that no case handles.
    m_state.LastButton = Index;
}

void ScFrm::chooseTool(int Index) {
    // StylePanelPlace works from the toolbar's place and the screen height; the font area shows
    // only for the text tool.
    const QPointF place = StylePanelPlace(QPointF(m_PicButtons->pos()), QSizeF(m_PicButtons->size()),
                                          QSizeF(m_PicStyle->size()), float(m_screen.height()));
    m_PicStyle->move(wholePoint(place));
    m_PicStyle->showFontArea(Index == static_cast<int>(ToolbarButton::Text));
    // There are three cases. A hidden panel opens and turns drawing on; the tool clicked last
    // closes it and turns drawing off; any other tool keeps it open. For example, rectangle then
    // rectangle switches drawing off, while rectangle then ellipse keeps it on.
    if (m_PicStyle->isHidden()) {
        m_PicStyle->show();
        m_state.ToolActive = true;
    } else if (Index == m_state.LastButton) {
        // The chosen tool clicked again switches drawing off.
        m_PicStyle->hide();
        m_state.ToolActive = false;
    } else {
        m_state.ToolActive = true;
    }
    // The tooltip text is the key into m_tools, and currentTool finds nothing when it matches no
    // registered name. ToolName is set even when drawing is switched off.
    m_state.ToolName = EditorToolbar::ToolTipText(Index);
}

void ScFrm::undo() {
    // Undo yields the changed rectangles to copy back from the history's picture; when it yields
    // nothing, the selection is reset instead.
    if (auto changed = m_history.Undo()) {
        Picture()->copyParts(m_history.Picture(), *changed);
    } else {
        ResetSelection();
    }
}

void ScFrm::redo() {
    if (auto changed = m_history.Redo()) Picture()->copyParts(m_history.Picture(), *changed);
}

void ScFrm::PushSnapshot() {
    m_history.PushSnapshot(Picture()->working());
}

void ScFrm::ResetSelection() {
    m_selection->reset();
    m_PicButtons->hide();
    m_PicStyle->hide();
    for (ResizeHandle* handle : m_Image1)
        handle->hide();
    m_FSContain->hide();
    m_state.ToolActive = false;
    // Only the rectangles that CutToFirst reports are copied back from the history's picture.
    const std::vector<QRect> changed = m_history.CutToFirst();
    Picture()->copyParts(m_history.Picture(), changed);
}

void ScFrm::RegisterTool(const QString& name, std::unique_ptr<DrawingTool> tool) {
    // A second tool registered under the same name replaces the first.
    m_tools[name] = std::move(tool);
}

DrawingTool* ScFrm::currentTool() const {
    const auto found = m_tools.find(m_state.ToolName);
    return found == m_tools.end() ? nullptr : found->second.get();
}

DrawingTool::Style ScFrm::currentStyle() const {
    return {m_PicStyle->currentColour(), m_state.PenWidth, m_PicStyle->fontPoints()};
}

void ScFrm::picturePress(QPointF at, Qt::MouseButton button) {
    // The right button opens the menu and never starts a drawing; a middle press does nothing.
    if (button == Qt::RightButton) {
        // While the left button drags a drawing, the drawing keeps the pointer: the right
        // button's release then commits it where the pointer is.
        if (m_state.Drawing && (QGuiApplication::mouseButtons() & Qt::LeftButton)) return;
        showMenu(at, false);
    } else if (button == Qt::LeftButton && m_state.ToolActive) {
        // This starts a drawing: the pressed pixel becomes the first point the tool moves from.
        m_state.Drawing = true;
        m_state.StartX = float(at.x());
        m_state.StartY = float(at.y());
    } else if (button == Qt::LeftButton) {
        m_selection->picturePress(at, button);
    }
}

void ScFrm::pictureMove(QPointF at, Qt::MouseButtons buttons) {
    // Without an active tool, every move is a selection move.
    if (!m_state.ToolActive) {
        m_selection->pictureMove(at, buttons);
        return;
    }
    setProgramCursor(Qt::ArrowCursor);
    DrawingTool* tool = m_state.Drawing ? currentTool() : nullptr;
    if (!tool) return;
    QPainter working(&Picture()->working());
    // The tool draws on the working image and returns the point the next move starts from.
    const QPointF next = tool->move(QPointF(m_state.StartX, m_state.StartY), at, currentStyle(), working);
    m_state.StartX = float(next.x());
    m_state.StartY = float(next.y());
    Picture()->update();
}

void ScFrm::pictureRelease(QPointF at, Qt::MouseButton button) {
    if (!m_state.Drawing) {
        // A left release with no drawing under way ends the controller's selection gesture;
        // releases of other buttons are ignored.
        if (button == Qt::LeftButton) m_selection->EndSelectionGesture();
        return;
    }
    DrawingTool::Outcome outcome;
    // With no tool under ToolName, the Outcome keeps its default values.
    if (DrawingTool* tool = currentTool()) {
        QPainter working(&Picture()->working());
        outcome = tool->release(QPointF(m_state.StartX, m_state.StartY), at, currentStyle(), working);
    }
    // The tool decides whether drawing goes on and whether this step enters the history.
    m_state.Drawing = outcome.keepDrawing;
    if (outcome.pushSnapshot) PushSnapshot();
    Picture()->update();
}

void ScFrm::cutSelection() {
    const SelRect& sel = m_selection->selection();
    // CutRect converts the selection to a whole-pixel rectangle, which is turned back into left,
    // top, right and bottom for ScrnCap.
    const QRect cut = CaptureOutput::CutRect(QRectF(sel.Left, sel.Top, sel.Width, sel.Height));
    ScrnCap(cut.left(), cut.top(), cut.left() + cut.width(), cut.top() + cut.height());
}

void ScFrm::finish() {
    m_PicButtons->hide();
    // Lets the screen repaint without the toolbar before the cut is taken.
    QCoreApplication::processEvents();
    m_outline = QRect();
    update();
    cutSelection();
    // cutOk and ResultCode are set before close(), whose closeEvent reports ResultCode.
    cutOk = true;
    ResultCode = exchange::RunResult::Finished;
    close();
}

void ScFrm::save() {
    // The cut is made before the dialog, so Program().LastImageBase64 changes even when the save
    // is cancelled.
    cutSelection();
    // A cancelled dialog, or a file that could not be written, leaves the editor open.
    if (!CutdSave()) return;
    ResultCode = exchange::RunResult::Saved;
    close();
}

void ScFrm::copy() {
    // Text typed into an open box is part of what the user copies, as it is of a finish.
    if (m_TextEdit->isVisible()) pictureRelease(QPointF(0, 0), Qt::LeftButton);
    cutSelection();
    CaptureOutput::CopyToClipboard(m_PicCutResult);
    ResultCode = exchange::RunResult::Copied;
    close();
}

void ScFrm::exitEditor() {
    ResultCode = exchange::RunResult::Cancelled;
    close();
}

void ScFrm::showAbout() {
    frmAbout about(this);
    about.exec();
}

void ScFrm::showMenu(QPointF at, bool onDimmedArea) {
    setProgramCursor(Qt::ArrowCursor);
    // ButtonPicture is passed so that menu items show the toolbar's pictures. The items offered
    // depend on where the menu opened and whether a selection shows.
    m_FrmMenu->PrepareMenu(onDimmedArea ? MenuPlace::DimmedArea : MenuPlace::Picture,
                           m_selection->selectionVisible(), ButtonPicture);
    // popup, not exec: the editor's events keep running while the menu is open.
    m_FrmMenu->SCMenu.popup(mapToGlobal(at.toPoint()));
}

void ScFrm::changeEvent(QEvent* event) {
    // Whenever the editor becomes active, it sets the crosshair cursor and takes focus so that key
    // presses reach it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        setProgramCursor(Qt::CrossCursor);
        setFocus();
    }
    QWidget::changeEvent(event);
}

bool ScFrm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only Esc pressed in a widget of this window closes it, and the key is consumed. Esc in
        // another window, such as the about dialog, goes on as usual.
        if (widget && widget->window() == this) {
            ResultCode = exchange::RunResult::Cancelled;
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScFrm::closeEvent(QCloseEvent* event) {
    // C_UC, when set, receives the result and the last image's Base64 text; every way of closing
    // passes here, including Esc.
    if (C_UC) C_UC->Captured(ResultCode, Program().LastImageBase64);
    m_FrmMenu->SCMenu.close();
    // resetProgramCursor pops every override cursor the editor has pushed.
    resetProgramCursor();
    event->accept();
}

} // namespace pavisto

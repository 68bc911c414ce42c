#pragma once
// The capture editor window: a borderless window over the primary screen, on top of every other,
// showing a frozen picture of the screen dimmed towards the mask colour, with the selection seen
// undimmed through the view, its handles and size label, the toolbar and the style panel. It owns
// those parts and runs the steps that span several of them; the parts keep their own rules.
//
// A run ends when the window closes: its close handling reports ResultCode to the start window
// (C_UC) through Captured.

#include "EditHistory.h"
#include "PavistoExchange.h"
#include "ScFrmState.h"
#include "ToolbarButton.h"
#include "tools/DrawingTool.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>
#include <map>
#include <memory>

class QComboBox;
class QLabel;
class QPainter;
class QPlainTextEdit;

namespace pavisto {

class EditorToolbar;
class FrmMenu;
class FSContain;
class PavistoSvc;
class PicSource;
class ResizeHandle;
class SelectionController;
class StylePanel;
class TextTool;

class ScFrm : public QWidget {
    Q_OBJECT
public:
    // Loads the editor over `screen`, the picture of the screen taken for it (GrabScreen): paints
    // the dimmed overlay towards the program's mask colour and starts the history with the clean
    // screenshot. The window is not shown; the start window shows it.
    explicit ScFrm(const QImage& screen, QWidget* parent = nullptr);
    ~ScFrm() override;

    // The start window, which receives Captured when the window closes; may stay null.
    PavistoSvc* C_UC = nullptr;
    // Set when the finish command takes the cut; nothing reads it.
    bool cutOk = false;

    // Paints the dimmed overlay from the picture, once at load.
    void ReDrawScreen();
    // A click on popup item Index (0..16).
    void SCM_EM_Click(int Index);
    // Cuts the selection out of the annotated picture and writes it to cap.jpg in the run's
    // picture type (LastImageBase64 holds its base64 text); the cut stays as PicCutResult.
    void ScrnCap(int Left, int Top, int Right, int Bottom);
    // The save dialog and the writing of the chosen file; true when a file was written.
    bool CutdSave();
    // Shows the list of `Chwnd` when it is closed and closes it when it is open.
    void OpenCombo(QComboBox* Chwnd);
    // Places the eight handles around the selection and shows them when they are hidden.
    void ImageMove();
    // Draws an arrow from (x0, y0) to (x1, y1) on Pic with Pic's pen width: the shaft and a head of
    // two wings ArrowLen·√5/2 long at the tip, in Color.
    void Arrow(QPainter& Pic, float x0, float y0, float x1, float y1, float ArrowLen, const QColor& Color);

    // A toolbar command (a click on Btns(Index), Index a ToolbarButton): commits an open text box,
    // runs the command and makes Index the last toolbar button.
    void ToolbarCommand(int Index);
    void ToolbarCommand(ToolbarButton button) { ToolbarCommand(static_cast<int>(button)); }
    // A drawing was committed: the working image becomes the picture and a new history entry.
    void PushSnapshot();
    // Back to the state without a selection and to the clean screenshot.
    void ResetSelection();
    // Makes `tool` the drawing tool chosen by the toolbar button whose tooltip text is `name`.
    void RegisterTool(const QString& name, std::unique_ptr<DrawingTool> tool);

    // The result handed to Captured when the window closes: cancelled until a command sets another.
    exchange::RunResult ResultCode = exchange::RunResult::Cancelled;

    // The parts, for the steps of the output commands, the menu and the tools.
    const ScFrmState& State() const { return m_state; }
    const SelectionController& Selection() const { return *m_selection; }
    const EditHistory& History() const { return m_history; }
    FSContain* View() const { return m_FSContain; }
    PicSource* Picture() const;
    ResizeHandle* Image1(int index) const { return m_Image1.at(size_t(index)); }
    QLabel* LblPos() const { return m_LblPos; }
    EditorToolbar* PicButtons() const { return m_PicButtons; }
    StylePanel* PicStyle() const { return m_PicStyle; }
    QPlainTextEdit* TextEdit() const { return m_TextEdit; }
    // The popup menu's host.
    FrmMenu* Menu() const { return m_FrmMenu.get(); }
    // The dimmed overlay as painted.
    const QImage& Overlay() const { return m_overlay; }
    // The screen size in logical pixels, which the editor covers.
    QSize ScreenSize() const { return m_screen; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildParts();
    void connectParts();
    QPointF pixelAt(QPointF global) const;
    void ShowSelectionView();
    void PlaceToolbar();
    void updateOutline();
    void chooseTool(int Index);
    void undo();
    void redo();
    void finish();
    void save();
    void copy();
    void exitEditor();
    void showAbout();
    void showMenu(QPointF at, bool onDimmedArea);
    void cutSelection();
    void picturePress(QPointF at, Qt::MouseButton button);
    void pictureMove(QPointF at, Qt::MouseButtons buttons);
    void pictureRelease(QPointF at, Qt::MouseButton button);
    DrawingTool* currentTool() const;
    DrawingTool::Style currentStyle() const;

    QSize m_screen;
    ScFrmState m_state;
    EditHistory m_history;
    QImage m_overlay;
    QRect m_outline; // the outline as last painted; empty when none
    bool m_separated = false;
    SelectionController* m_selection = nullptr;
    FSContain* m_FSContain = nullptr;
    std::array<ResizeHandle*, 8> m_Image1{};
    QLabel* m_LblPos = nullptr;
    EditorToolbar* m_PicButtons = nullptr;
    StylePanel* m_PicStyle = nullptr;
    QPlainTextEdit* m_TextEdit = nullptr;
    // The drawing tools by the tooltip text of their button.
    std::map<QString, std::unique_ptr<DrawingTool>> m_tools;
    TextTool* m_textTool = nullptr; // the text tool of m_tools
    std::unique_ptr<FrmMenu> m_FrmMenu;
    QImage m_PicCutResult;
};

} // namespace pavisto

#pragma once
// The start prompt of a capture run that begins with the user's choice of window: it asks the user
// to bring that window to the front and then to press "开始截屏". Enter presses it too; "取消", Esc
// and the title bar's close button cancel the run.

#include <QColor>
#include <QDialog>
#include <QList>
#include <QPointF>
#include <QString>

class QLabel;
class QPushButton;

namespace pavisto {

// The picture box the hint is printed into: it keeps what was printed until it is cleared.
class PrintBox : public QWidget {
public:
    struct Line {
        QString text;
        QPointF topLeft; // in the box's pixels
    };
    explicit PrintBox(QWidget* parent);
    void Clear(const QFont& font, const QColor& foreColor);
    void Print(const QString& text, QPointF topLeft);
    // Every line printed since the last Clear, in order.
    const QList<Line>& Lines() const { return m_lines; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_font;
    QColor m_color;
    QList<Line> m_lines;
};

class frmConfirm : public QDialog {
    Q_OBJECT
public:
    // The hint the prompt shows.
    static const QString kHint;

    // Builds the prompt, places it centred across and somewhat above the middle of the primary
    // screen and prints the hint.
    explicit frmConfirm(QWidget* parent = nullptr);

    // Prints `text` into Picture1: lines split at CR LF, each line wider than the box broken into
    // pieces (LineWrap::BreakLine) measured with the window's font at `fontSize` points, every
    // printed line followed by `lineSpacing` times the height of "字" of extra space.
    void PrintWrapped(const QString& text, double lineSpacing, const QString& fontName, double fontSize,
                      const QColor& foreColor);

    PrintBox* Picture1;
    QLabel* lblCtip;
    QPushButton* cmdOK;
    QPushButton* cmdCancle;

signals:
    // The start button was pressed and the prompt has left the screen: the editor may grab it now.
    // The prompt closes right after.
    void startCapture();
    // The run was cancelled (Cancel, Esc or the window closed). Emitted once; never after
    // startCapture.
    void cancelled();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Start();
    void Cancel();

    bool m_finished = false; // startCapture or cancelled was emitted: closing reports nothing more
};

} // namespace pavisto

// The editor's resident memory after 100 committed drawings, and the time of each undo and redo
// (handled and painted), on the screen it runs on: editor-bench.sh runs it at 3840 × 2160.
#include "BenchDesktop.h"

#include "EditHistory.h"
#include "ScFrm.h"
#include "ScreenGrab.h"
#include "tools/DrawingTool.h"

#include <QApplication>
#include <QtTest/QTest>

using namespace editorbench;
using namespace pavisto;

namespace {

// Stand-ins for the editor's tools: an outline on release, and a stroke drawn as the pointer moves.
class OutlineTool : public DrawingTool {
public:
    QPointF move(QPointF start, QPointF, const Style&, QPainter&) override { return start; }
    Outcome release(QPointF start, QPointF p, const Style& style, QPainter& working) override {
        working.setPen(QPen(style.colour, style.penWidth));
        working.drawRect(QRectF(start, p).normalized());
        return {true, false};
    }
};

class StrokeTool : public DrawingTool {
public:
    QPointF move(QPointF start, QPointF p, const Style& style, QPainter& working) override {
        working.setPen(QPen(style.colour, style.penWidth, Qt::SolidLine, Qt::RoundCap));
        working.drawLine(start, p);
        return p;
    }
    Outcome release(QPointF, QPointF, const Style&, QPainter&) override { return {true, false}; }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    DesktopWindow desktop;
    if (!ShowAndSettle(desktop)) return 1;
    const double before = StatusMegabytes("VmRSS");
    ScFrm editor(GrabScreen().picture);
    editor.RegisterTool(QStringLiteral("添加矩形"), std::make_unique<OutlineTool>());
    editor.RegisterTool(QStringLiteral("画刷工具"), std::make_unique<StrokeTool>());
    if (!ShowAndSettle(editor)) return 1;
    QWindow* window = editor.windowHandle();
    const QRect sel(screen.width() / 20, screen.height() / 20, screen.width() * 9 / 10,
                    screen.height() * 9 / 10);
    QTest::mousePress(window, Qt::LeftButton, {}, sel.topLeft());
    QTest::mouseMove(window, sel.bottomRight());
    QTest::mouseRelease(window, Qt::LeftButton, {}, sel.bottomRight());
    Settle();
    const double loaded = StatusMegabytes("VmRSS");

    QRandomGenerator random(7);
    auto inside = [&](int margin) {
        return QPoint(sel.left() + margin + int(random.bounded(sel.width() - 2 * margin)),
                      sel.top() + margin + int(random.bounded(sel.height() - 2 * margin)));
    };
    for (int i = 0; i < 100; ++i) {
        if (i == 0 || i == 50)
            editor.ToolbarCommand(i == 0 ? ToolbarButton::Rectangle : ToolbarButton::Brush);
        // Outlines from a corner to anywhere on the selection; strokes wandering over a quarter
        // of it.
        const QPoint from = inside(10);
        const QPoint to = i < 50 ? inside(10)
                                 : from + QPoint(int(random.bounded(sel.width() / 4)),
                                                 int(random.bounded(sel.height() / 4)));
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        QPoint at = from;
        constexpr int Steps = 16;
        for (int s = 1; s <= Steps; ++s) {
            at = from + (to - from) * s / Steps +
                 QPoint(int(random.bounded(41)) - 20, int(random.bounded(41)) - 20);
            at.setX(std::clamp(at.x(), sel.left() + 2, sel.right() - 2));
            at.setY(std::clamp(at.y(), sel.top() + 2, sel.bottom() - 2));
            QTest::mouseMove(window, at);
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    }
    Settle();
    const double drawn = StatusMegabytes("VmRSS");
    if (editor.History().Count() != 101) {
        std::printf("expected 101 entries, found %d\n", editor.History().Count());
        return 1;
    }

    // Each of 100 toolbar commands, handled and painted.
    auto timeCommand = [&](ToolbarButton button) {
        std::vector<double> times;
        QElapsedTimer t;
        for (int i = 0; i < 100; ++i) {
            t.start();
            editor.ToolbarCommand(button);
            QCoreApplication::processEvents();
            SyncWithServer();
            times.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        return times;
    };
    const std::vector<double> undo = timeCommand(ToolbarButton::Undo);
    const std::vector<double> redo = timeCommand(ToolbarButton::Redo);
    std::printf("%d x %d screen\n", screen.width(), screen.height());
    std::printf("  resident memory: %.0f MB before the editor, %.0f MB with the editor and a selection, "
                "%.0f MB after 100 drawings (peak %.0f MB)\n",
                before, loaded, drawn, StatusMegabytes("VmHWM"));
    std::printf("  history: %.1f MB of tiles for 100 drawings (whole-screen pictures: %.0f MB)\n",
                double(editor.History().StoredBytes()) / 1e6,
                100.0 * screen.width() * screen.height() * 4 / 1e6);
    std::printf("  undo, handled and painted: median %.2f max %.2f ms; redo: median %.2f max %.2f ms\n",
                Median(undo), Percentile(undo, 1), Median(redo), Percentile(redo, 1));
    return 0;
}

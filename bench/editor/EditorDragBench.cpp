// A mouse move that moves or resizes the selection, handled and painted: from the move event to
// the X server having the new pixels, per move, over circles of small steps as a hand drags.
//
// Run on a screen of the size to measure: editor-bench.sh (Xvfb at 1920 × 1080 and 3840 × 2160).
#include "BenchDesktop.h"

#include "ResizeHandle.h"
#include "ScFrm.h"
#include "ScreenGrab.h"

#include <QApplication>
#include <QtTest/QTest>

#include <cmath>

using namespace editorbench;
using namespace pavisto;

namespace {

struct Scenario {
    const char* name;
    QRectF selection; // in parts of the screen
    int handle;       // −1: drag inside the selection
};

std::vector<double> Drag(ScFrm& editor, const Scenario& s, QSize screen) {
    QWindow* window = editor.windowHandle();
    const QRect sel(int(s.selection.x() * screen.width()), int(s.selection.y() * screen.height()),
                    int(s.selection.width() * screen.width()), int(s.selection.height() * screen.height()));
    editor.ResetSelection();
    QTest::mousePress(window, Qt::LeftButton, {}, sel.topLeft());
    QTest::mouseMove(window, sel.bottomRight());
    QTest::mouseRelease(window, Qt::LeftButton, {}, sel.bottomRight());
    Settle();
    const QPoint grab =
        s.handle < 0 ? sel.center()
                     : editor.Image1(s.handle)->mapTo(&editor, editor.Image1(s.handle)->rect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, grab);
    Settle();
    std::vector<double> times;
    QElapsedTimer t;
    constexpr int Steps = 240;
    for (int i = 1; i <= Steps; ++i) {
        // Two turns of a circle of 60 pixels: moves of about 3 pixels.
        const double a = 2 * M_PI * i / (Steps / 2.0);
        const QPoint at =
            grab + QPoint(int(std::lround(60 * std::sin(a))), int(std::lround(60 - 60 * std::cos(a))));
        t.start();
        QTest::mouseMove(window, at);
        QCoreApplication::processEvents();
        SyncWithServer();
        if (i > 20) times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, grab);
    Settle();
    return times;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    DesktopWindow desktop;
    if (!ShowAndSettle(desktop)) return 1;
    ScFrm editor(GrabScreen().picture);
    if (!ShowAndSettle(editor)) return 1;
    std::printf("%d x %d screen: ms per move, handled and painted\n", screen.width(), screen.height());
    const Scenario scenarios[] = {
        {"move, selection 40% of the screen", {0.3, 0.3, 0.4, 0.4}, -1},
        {"move, selection 80% of the screen", {0.1, 0.1, 0.8, 0.8}, -1},
        {"resize bottom-right, selection 40%", {0.3, 0.3, 0.4, 0.4}, 6},
        {"resize top-left, selection 80%", {0.1, 0.1, 0.8, 0.8}, 0},
    };
    for (const Scenario& s : scenarios) {
        const std::vector<double> times = Drag(editor, s, screen);
        std::printf("  %-36s median %6.2f  p90 %6.2f  max %6.2f\n", s.name, Median(times),
                    Percentile(times, 0.9), Percentile(times, 1));
    }
    return 0;
}

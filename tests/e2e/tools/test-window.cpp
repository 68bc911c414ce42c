// A window for the end-to-end tests of the windowed programs: "test-window TITLE [maximized]".
// It shows its title and four coloured quarters, so a screen grab shows where it is, and stays
// until it is killed.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class TestWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int w = width() / 2, h = height() / 2;
        p.fillRect(0, 0, w, h, QColor(230, 40, 40));
        p.fillRect(w, 0, width() - w, h, QColor(40, 180, 60));
        p.fillRect(0, h, w, height() - h, QColor(40, 80, 220));
        p.fillRect(w, h, width() - w, height() - h, QColor(240, 200, 40));
        p.setPen(Qt::black);
        p.drawText(rect(), Qt::AlignCenter, windowTitle());
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestWindow window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("test window"));
    window.resize(640, 400);
    if (argc > 2 && QByteArray(argv[2]) == "maximized")
        window.showMaximized();
    else
        window.show();
    return app.exec();
}

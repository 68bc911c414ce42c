#pragma once
// What the editor benchmarks share: a desktop-like screen to grab (windows with text, a photo with
// sensor noise, flat panels), a round trip to the X server, and the process's resident memory.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <QtTest/QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace editorbench {

// A desktop as a user might have it when taking a screenshot.
inline QImage DesktopPicture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient wallpaper(0, 0, size.width(), size.height());
    wallpaper.setColorAt(0, QColor(40, 70, 120));
    wallpaper.setColorAt(1, QColor(120, 60, 90));
    p.fillRect(picture.rect(), wallpaper);
    QRandomGenerator random(42);
    const int w = size.width();
    const int h = size.height();
    // A photo viewer: smooth shapes under sensor noise.
    const QRect photo(w / 20, h / 10, w * 9 / 20, h * 7 / 10);
    p.fillRect(photo, Qt::black);
    QRadialGradient sun(photo.center(), photo.width() / 2.0);
    sun.setColorAt(0, QColor(250, 220, 160));
    sun.setColorAt(1, QColor(30, 80, 40));
    p.fillRect(photo.adjusted(4, 4, -4, -4), sun);
    p.end();
    for (int y = photo.top() + 4; y < photo.bottom() - 4; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = photo.left() + 4; x < photo.right() - 4; ++x) {
            const int n = int(random.bounded(9)) - 4;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    p.begin(&picture);
    // A text editor and a browser: flat panels full of text.
    const QRect editor(w / 2, h / 12, w * 9 / 20, h / 2);
    const QRect browser(w * 11 / 20, h * 5 / 8, w * 2 / 5, h / 3);
    QFont font;
    font.setPixelSize(std::max(12, h / 70));
    p.setFont(font);
    const QStringList words{"capture", "截图", "selection", "窗口", "toolbar", "编辑", "history", "保存",
                            "the",     "of",   "screen",    "and",  "undo",    "重做", "pixel",   "完成"};
    for (const QRect& r : {editor, browser}) {
        p.fillRect(r, QColor(250, 250, 248));
        p.fillRect(QRect(r.topLeft(), QSize(r.width(), font.pixelSize() * 2)), QColor(225, 228, 235));
        p.setPen(QColor(30, 30, 30));
        for (int y = r.top() + font.pixelSize() * 3; y < r.bottom() - font.pixelSize();
             y += font.pixelSize() * 3 / 2) {
            QString line;
            while (line.size() < r.width() / (font.pixelSize() * 0.6)) {
                line += words[int(random.bounded(int(words.size())))] + QLatin1Char(' ');
            }
            p.drawText(QRect(r.left() + 8, y, r.width() - 16, font.pixelSize() * 3 / 2), Qt::AlignLeft, line);
        }
    }
    // A task bar.
    p.fillRect(QRect(0, h - h / 25, w, h / 25), QColor(30, 32, 38));
    return picture;
}

// A frameless window over the whole screen that shows `picture`.
class DesktopWindow : public QWidget {
public:
    DesktopWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        setGeometry(screen);
        m_picture = DesktopPicture(screen.size());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, m_picture); }

private:
    QImage m_picture;
};

// Waits until the X server has handled everything sent so far (the painted pixels included).
inline void SyncWithServer() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    xcb_connection_t* c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Lets pending events run and the X server catch up.
inline void Settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    SyncWithServer();
}

// Shows `window` and waits until it is on the screen.
inline bool ShowAndSettle(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    Settle();
    return true;
}

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM").
inline double StatusMegabytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == std::string(key) + ":") {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
        std::getline(status, name);
    }
    return 0;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

} // namespace editorbench

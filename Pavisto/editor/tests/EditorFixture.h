#pragma once
// A capture editor over a known screen: a frameless window of coloured blocks covers the screen,
// then the editor grabs it and shows itself. Pointer input goes through the window, so Qt routes
// it to the dimmed screen, the picture or a handle as it routes real input.

#include "DriveRoot.h"
#include "EventWait.h"
#include "PavistoSvc.h"
#include "ProgramState.h"
#include "ScFrm.h"
#include "ScreenGrab.h"
#include "support/iniOperation.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace editortest {

// The colour of the pattern at (x, y): one colour per 100 × 100 block.
inline QRgb PatternColour(int x, int y) {
    const int bx = x / 100;
    const int by = y / 100;
    return qRgb((bx * 53 + 20) % 256, (by * 71 + 40) % 256, ((bx + by) * 37 + 90) % 256);
}

class PatternWindow : public QWidget {
public:
    PatternWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 100) {
            for (int x = 0; x < width(); x += 100)
                p.fillRect(x, y, 100, 100, QColor(PatternColour(x, y)));
        }
    }
};

class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pavisto::ResetProgramState();
        pattern.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern, kEventWaitMs));
        // The pattern is on the screen once a grab shows it.
        ASSERT_TRUE(
            waitUntil([] { return pavisto::GrabScreen().picture.pixel(50, 50) == PatternColour(50, 50); }));
        openEditor();
    }

    // A new editor over the pattern, shown over the whole screen.
    void openEditor() {
        editor.reset();
        start = std::make_unique<pavisto::PavistoSvc>(pavisto::RunStarters{});
        editor = std::make_unique<pavisto::ScFrm>(pavisto::GrabScreen().picture);
        editor->C_UC = start.get();
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get(), kEventWaitMs));
    }

    // What the start window reported last: the run's result code, or −1 while the run has not
    // ended (PVX.cfg has no STAT 2).
    int reportedCode() const {
        if (pavisto::ReadIni(QStringLiteral("SCSTATS"), QStringLiteral("STAT")) != QLatin1String("2"))
            return -1;
        return pavisto::ReadIni(QStringLiteral("SCSTATS"), QStringLiteral("CSTAT")).toInt();
    }

    QWindow* window() const { return editor->windowHandle(); }
    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(window(), button, {}, at);
    }
    void moveTo(QPoint at) { QTest::mouseMove(window(), at); }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(window(), button, {}, at);
    }
    void drag(QPoint from, QPoint to) {
        press(from);
        moveTo(to);
        release(to);
    }
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(window(), button, {}, at);
    }
    // The middle of `child` in window coordinates.
    QPoint centreOf(const QWidget* child) const { return child->mapTo(editor.get(), child->rect().center()); }

    // The exchange folder, where the start window reports the run's end.
    DriveRoot drive;
    PatternWindow pattern;
    std::unique_ptr<pavisto::PavistoSvc> start;
    std::unique_ptr<pavisto::ScFrm> editor;
};

} // namespace editortest

// The start prompt under a real window manager: it has a fixed size and a close button only, so
// the window manager offers neither minimising nor maximising it; and it takes the keyboard
// without help, so that Enter starts the capture.

#include "frmConfirm.h"

#include "EventWait.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace pavisto;

// The window manager's _NET_WM_ALLOWED_ACTIONS of `window`, as xprop prints it.
QString allowedActions(const QWidget& window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    return xprop.waitForFinished(10000) ? QString::fromLatin1(xprop.readAllStandardOutput()) : QString();
}

TEST(FrmConfirmDesktopTest, OffersOnlyClosingAndTakesTheKeyboard) {
    frmConfirm prompt;
    // As the program shows it.
    prompt.setWindowFlag(Qt::WindowStaysOnTopHint);
    prompt.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&prompt, kEventWaitMs)) << "the prompt did not get the keyboard";
    // The window manager names the actions once it manages the window.
    QString actions;
    ASSERT_TRUE(waitUntil([&] {
        return (actions = allowedActions(prompt)).contains("_NET_WM_ACTION_CLOSE");
    })) << actions.toStdString();
    EXPECT_FALSE(actions.contains("MINIMIZE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("MAXIMIZE")) << actions.toStdString();
}

} // namespace

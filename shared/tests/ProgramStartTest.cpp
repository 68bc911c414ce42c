// A program started without a locale (a service's environment on a system that has none) still
// names its windows in Chinese for the other X clients once its start has made its characters
// UTF-8.
#include "ProgramStart.h"

#include "EventWait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <clocale>

namespace {

// The window's name as another client reads it (xprop reads the legacy WM_NAME, as xdotool does).
QString legacyName(const QWidget& window) {
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("WM_NAME")});
    if (!xprop.waitForFinished(10000)) return QStringLiteral("(xprop did not answer)");
    return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

TEST(ProgramStartTest, WindowNamesReachOtherClientsInChinese) {
    // The locale the application object took from the environment: none (the C locale) or a
    // UTF-8 one.
    for (const char* startedWith : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(startedWith);
        ASSERT_NE(std::setlocale(LC_ALL, startedWith), nullptr);
        ASSERT_TRUE(ProgramStart::UseUtf8Characters());
        // Only the character type changes: the program's messages and numbers stay as started.
        EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), startedWith);
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), startedWith);

        QWidget window;
        window.setWindowTitle(QStringLiteral("截屏提醒"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kEventWaitMs));
        EXPECT_EQ(legacyName(window), QStringLiteral("WM_NAME(COMPOUND_TEXT) = \"截屏提醒\""));
        // A title set later is named as right as the first, once it has reached the server.
        window.setWindowTitle(QStringLiteral("截屏图像保存为"));
        const QString renamed = QStringLiteral("WM_NAME(COMPOUND_TEXT) = \"截屏图像保存为\"");
        QString named;
        EXPECT_TRUE(waitUntil([&] { return (named = legacyName(window)) == renamed; }))
            << named.toStdString();
    }
    std::setlocale(LC_ALL, "");
}

} // namespace

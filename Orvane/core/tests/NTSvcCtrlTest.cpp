#include "NTSvcCtrl.h"

#include "CommandDouble.h"
#include "Common.h"
#include "EventWait.h"
#include "NotifySocket.h"
#include "mNTService.h"
#include "paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

qint64 msSince(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

// ---- MsgWaitObj -----------------------------------------------------------------------------

TEST(MsgWaitObjTest, ZeroIntervalAnswersAtOnce) {
    NTSvcCtrl host;
    service::Event a, b;
    service::Event* const handles[] = {&a, &b};
    EXPECT_EQ(host.MsgWaitObj(0, handles, 2), NTSvcCtrl::kWaitTimeout);
    b.set();
    EXPECT_EQ(host.MsgWaitObj(0, handles, 2), 1);
    a.set();
    EXPECT_EQ(host.MsgWaitObj(0, handles, 2), 0); // the lowest index wins
}

// Whether or not the wait has a time limit: only a timer of this thread can set the event, so the
// wait returns with it only if it served the timer.
TEST(MsgWaitObjTest, ServesEventsWhileItWaits) {
    for (const int interval : {NTSvcCtrl::kInfinite, 60000}) {
        SCOPED_TRACE(interval);
        NTSvcCtrl host;
        service::Event a, b;
        service::Event* const handles[] = {&a, &b};
        QTimer::singleShot(30, [&b] { b.set(); });
        EXPECT_EQ(host.MsgWaitObj(interval, handles, 2), 1);
    }
}

TEST(MsgWaitObjTest, WakesForAnotherThreadsEvent) {
    NTSvcCtrl host;
    service::Event a;
    service::Event* const handles[] = {&a};
    std::thread setter([&a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        a.set();
    });
    EXPECT_EQ(host.MsgWaitObj(10000, handles, 1), 0);
    setter.join();
}

// The timer's ticks wake the wait's loop: none of them ends the wait before its time.
TEST(MsgWaitObjTest, TimesOutWhileTimersGoOn) {
    NTSvcCtrl host;
    service::Event a;
    service::Event* const handles[] = {&a};
    QTimer timer;
    timer.start(10);
    const auto start = clock_type::now();
    EXPECT_EQ(host.MsgWaitObj(120, handles, 1), NTSvcCtrl::kWaitTimeout);
    EXPECT_GE(msSince(start), 120);
}

TEST(MsgWaitObjTest, MissingEventFails) {
    NTSvcCtrl host;
    service::Event a;
    service::Event* const handles[] = {&a, nullptr};
    EXPECT_EQ(host.MsgWaitObj(0, handles, 2), NTSvcCtrl::kWaitFailed);
}

// ---- Starting as the service ------------------------------------------------------------------

class StartAsServiceTest : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv("NOTIFY_SOCKET"); }
};

TEST_F(StartAsServiceTest, OutsideTheServiceManagerGivesMinusOne) {
    qunsetenv("NOTIFY_SOCKET");
    NTSvcCtrl host;
    bool raised = false;
    QObject::connect(&host, &NTSvcCtrl::Start, [&raised](bool&) { raised = true; });
    EXPECT_EQ(host.StartAsService(), -1);
    EXPECT_FALSE(raised);
}

// The stop path ends the process, so the program's own tests cover it; here the service is
// left running and its entry released by hand at the end.
TEST_F(StartAsServiceTest, ReportsRunningBeforeStartAndAnswersInterrogate) {
    NotifySocket manager;
    ASSERT_TRUE(manager.isValid());
    qputenv("NOTIFY_SOCKET", manager.name());
    NTSvcCtrl host;
    QList<QByteArray> seenAtStart;
    QObject::connect(&host, &NTSvcCtrl::Start, [&](bool& success) {
        EXPECT_FALSE(success);
        while (manager.receive(0)) {
        }
        seenAtStart = manager.messages();
        success = true;
    });
    EXPECT_EQ(host.StartAsService(), 0);
    EXPECT_EQ(seenAtStart, (QList<QByteArray>{"STATUS=Starting", "READY=1\nSTATUS=Running"}));

    mNTService::ServiceCtrlHandler(service::ControlInterrogate);
    EXPECT_EQ(manager.receive(kEventWaitMs), QByteArray("READY=1\nSTATUS=Running"));

    mNTService::CurrentEvents().stop->set();
}

// The stop watch runs between requests: a tick that falls into a pause looks for the request
// and returns, without a wait of its own nested inside the pause (which would hold the pause
// until that wait ended). A probe that runs throughout the pause sees no event loop deeper than
// the pause's own.
TEST_F(StartAsServiceTest, TheStopWatchDoesNotNestAWaitInsideAPause) {
    NotifySocket manager;
    ASSERT_TRUE(manager.isValid());
    qputenv("NOTIFY_SOCKET", manager.name());
    NTSvcCtrl host;
    QObject::connect(&host, &NTSvcCtrl::Start, [](bool& success) { success = true; });
    ASSERT_EQ(host.StartAsService(), 0);
    const int outside = QThread::currentThread()->loopLevel();
    int deepest = outside;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout,
                     [&deepest] { deepest = std::max(deepest, QThread::currentThread()->loopLevel()); });
    probe.start();
    Delay(1200); // spans at least two ticks of the 500 ms stop timer
    probe.stop();
    EXPECT_EQ(deepest, outside + 1);
    mNTService::CurrentEvents().stop->set();
}

// A stop requested while the main thread is busy: the service still stops within about a second
// of the request, not when the busy step ends (the child below would then end with 3).
TEST_F(StartAsServiceTest, AStopWhileTheMainThreadIsBusyEndsTheProcessAnyway) {
    NotifySocket manager;
    ASSERT_TRUE(manager.isValid());
    qputenv("NOTIFY_SOCKET", manager.name());
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            NTSvcCtrl host;
            QObject::connect(&host, &NTSvcCtrl::Start, [](bool& success) { success = true; });
            if (host.StartAsService() != 0) std::_Exit(2);
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(30)); // a busy step: no event is served
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    QList<QByteArray> lines;
    while (const auto message = manager.receive(200))
        lines += message->split('\n');
    EXPECT_TRUE(lines.contains("STOPPING=1"));
    EXPECT_EQ(lines.value(lines.size() - 1), QByteArray("STATUS=Stopped"));
}

// ---- Members that go through the service manager -------------------------------------------

class ManagerMembersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_double.isValid() && m_units.isValid());
        m_double.exportEnvironment();
        qputenv("ORVANE_UNIT_DIR", m_units.path().toLocal8Bit());
        m_host.setServiceName(QStringLiteral("ORVANE"));
        m_host.setDescription(QStringLiteral("Web控件服务，web页面连接串口、扫描仪等硬件设备"));
    }
    void TearDown() override { qunsetenv("ORVANE_UNIT_DIR"); }

    CommandDouble m_double{{QStringLiteral("systemctl")}};
    QTemporaryDir m_units;
    NTSvcCtrl m_host;
};

TEST_F(ManagerMembersTest, InstallRegistersThisProgram) {
    EXPECT_FALSE(m_host.IsInstall());
    EXPECT_EQ(m_host.GetServiceConfig(), service::ErrorServiceDoesNotExist);
    EXPECT_EQ(m_host.Install(), 0);
    EXPECT_TRUE(m_host.IsInstall());
    QFile unit(m_units.path() + QStringLiteral("/ORVANE.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nExecStart=\"%1\"\n").arg(paths::programFile())))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains(QStringLiteral("\nDescription=Web控件服务，web页面连接串口、扫描仪等硬件设备\n")));
    EXPECT_EQ(m_host.Install(), service::ErrorServiceExists);
}

TEST_F(ManagerMembersTest, MembersAnswerWithWin32Codes) {
    m_double.fail(QStringLiteral("systemctl"), QStringLiteral("start"), 5,
                  "Failed to start ORVANE.service: Unit ORVANE.service not found.");
    EXPECT_EQ(m_host.StartNTService(), service::ErrorServiceDoesNotExist);
    m_double.fail(QStringLiteral("systemctl"), QStringLiteral("stop"), 1,
                  "Failed to stop ORVANE.service: Access denied");
    EXPECT_EQ(m_host.StopNTService(), service::ErrorAccessDenied);
    EXPECT_EQ(m_host.Uninstall(), service::ErrorServiceDoesNotExist);
    m_double.answer(QStringLiteral("systemctl"), QStringLiteral("show"),
                    "LoadState=loaded\nActiveState=active\n");
    EXPECT_EQ(m_host.GetServiceStatus(), 4);
    m_double.answer(QStringLiteral("systemctl"), QStringLiteral("show"), "LoadState=not-found\n");
    EXPECT_EQ(m_host.GetServiceStatus(), 0);
    EXPECT_TRUE(m_host.CheckIsNT());
}

} // namespace

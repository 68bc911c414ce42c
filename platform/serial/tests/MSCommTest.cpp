// The port control on real pseudo-terminals: the device end registered as a COM port through an
// alias, the peer end playing the device on the other side of the cable.
#include "serial.h"

#include "EventWait.h"
#include "PtyPair.h"
#include "TestSettings.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <asm/termbits.h>

#include <thread>

using serial::MSComm;

namespace {

class MSCommTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_settings.isValid());
        ASSERT_TRUE(m_pty.valid());
        TestSettings::setSysfsRoot(m_settings.filePath("no-sysfs"));
        setAliases("COM3=" + m_pty.device());
    }
    static void setAliases(const QString& text) { TestSettings::setAliases(text); }

    // Opens port 3 with a receive threshold of 1; records every event code.
    void openCom3(MSComm& c, QList<int>* events) {
        QObject::connect(&c, &MSComm::OnComm, [&c, events] { events->append(c.CommEvent()); });
        ASSERT_TRUE(c.setCommPort(3));
        c.setRThreshold(1);
        ASSERT_TRUE(c.setPortOpen(true));
        ASSERT_TRUE(c.PortOpen());
    }

    TestSettings m_settings;
    PtyPair m_pty;
};

TEST_F(MSCommTest, SendsOutputAndRaisesReceiveWithTheBytesInInput) {
    MSComm c;
    QList<int> events;
    ASSERT_TRUE(c.setSettings("19200,E,7,2"));
    openCom3(c, &events);
    serial::TermiosImage t;
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_EQ(t.ospeed, 19200u);
    // A pseudo-terminal shows the stop bits but keeps 8 bits without parity.
    EXPECT_EQ(t.cflag & CSTOPB, unsigned(CSTOPB));

    ASSERT_TRUE(c.setOutput(QByteArray("AT\r\n\0\xff", 6)));
    EXPECT_EQ(m_pty.read(6), QByteArray("AT\r\n\0\xff", 6));

    QByteArray got;
    QObject::connect(&c, &MSComm::OnComm, [&] {
        if (c.CommEvent() == serial::CommEvents::Receive) got += c.Input();
    });
    ASSERT_TRUE(m_pty.write(QByteArray("OK\r\n\0", 5)));
    ASSERT_TRUE(waitUntil([&] { return got.size() == 5; }));
    EXPECT_EQ(got, QByteArray("OK\r\n\0", 5));
    EXPECT_EQ(c.InBufferCount(), 0);
    EXPECT_TRUE(events.contains(serial::CommEvents::Receive));

    // Without a threshold, bytes wait for Input and no event comes.
    c.setRThreshold(0);
    events.clear();
    ASSERT_TRUE(m_pty.write("xyz"));
    ASSERT_TRUE(waitUntil([&] { return c.InBufferCount() == 3; }));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(c.Input(), QByteArray("xyz"));

    ASSERT_TRUE(c.setPortOpen(false));
    EXPECT_FALSE(c.PortOpen());
    EXPECT_FALSE(c.setOutput("late"));
}

TEST_F(MSCommTest, SettingsTextsOutsideTheFormAreRefusedAndTheOldOnesStay) {
    MSComm c;
    EXPECT_EQ(c.Settings(), QStringLiteral("9600,N,8,1"));
    for (const char* bad : {"", "X", "9600,N,8", "9600,N,8,1,1", "0,N,8,1", "abc,N,8,1", "9600,Q,8,1",
                            "9600,,8,1", "9600,N,4,1", "9600,N,9,1", "9600,N,8,3", "9600,NN,8,1"})
        EXPECT_FALSE(c.setSettings(bad)) << bad;
    EXPECT_EQ(c.Settings(), QStringLiteral("9600,N,8,1"));
    for (const char* good : {"115200,n,8,1", "300,M,5,1.5", "1200,s,6,2", "250000,O,7,1"})
        EXPECT_TRUE(c.setSettings(good)) << good;

    // On an open port a new text reaches the driver at once.
    QList<int> events;
    openCom3(c, &events);
    ASSERT_TRUE(c.setSettings("57600,N,8,1"));
    serial::TermiosImage t;
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_EQ(t.ospeed, 57600u);
    EXPECT_FALSE(c.setSettings("57600,N,8"));
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_EQ(t.ospeed, 57600u);
}

TEST_F(MSCommTest, PortNumbersOpenOnlyTerminalsAndOneHolderAtATime) {
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString plain = files.filePath("plain");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    setAliases(QStringLiteral("COM3=%1,com4=%2,COM6=/dev/null").arg(m_pty.device(), plain));

    MSComm c;
    EXPECT_FALSE(c.setCommPort(0));
    EXPECT_FALSE(c.setCommPort(256));
    EXPECT_EQ(c.CommPort(), 1);
    for (int port : {4, 5, 6}) { // a regular file, a missing /dev/ttyS4, a device that is no terminal
        ASSERT_TRUE(c.setCommPort(port));
        EXPECT_FALSE(c.setPortOpen(true)) << port;
        EXPECT_FALSE(c.PortOpen()) << port;
    }

    ASSERT_TRUE(c.setCommPort(3));
    ASSERT_TRUE(c.setPortOpen(true));
    EXPECT_FALSE(c.setCommPort(4)); // not while open
    EXPECT_EQ(c.CommPort(), 3);

    MSComm other;
    ASSERT_TRUE(other.setCommPort(3));
    EXPECT_FALSE(other.setPortOpen(true));
    c.setPortOpen(false);
    EXPECT_TRUE(other.setPortOpen(true));
}

TEST_F(MSCommTest, AResetInsideTheEventHandlerLeavesAClosedControlOnTheSamePort) {
    MSComm c;
    ASSERT_TRUE(c.setSettings("4800,N,8,1"));
    c.setRTSEnable(true);
    int calls = 0;
    QObject::connect(&c, &MSComm::OnComm, [&] {
        ++calls;
        c.Reset();
    });
    ASSERT_TRUE(c.setCommPort(3));
    c.setRThreshold(1);
    ASSERT_TRUE(c.setPortOpen(true));
    ASSERT_TRUE(m_pty.write("data"));
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(c.PortOpen());
    EXPECT_EQ(c.CommPort(), 3);
    EXPECT_EQ(c.Settings(), QStringLiteral("9600,N,8,1"));
    EXPECT_FALSE(c.RTSEnable());
    EXPECT_EQ(c.RThreshold(), 0);
    EXPECT_EQ(c.CommEvent(), 0);
    EXPECT_EQ(c.InBufferCount(), 0);
    // The device is free again, and the control opens it anew.
    EXPECT_TRUE(c.setPortOpen(true));
}

TEST_F(MSCommTest, FullBuffersDropTheExcessAndSaySo) {
    MSComm c;
    QList<int> events;
    openCom3(c, &events);
    c.setRThreshold(0);

    // Nobody reads the peer end: the driver's queue fills, then the control's own buffer.
    ASSERT_TRUE(c.setOutput(QByteArray(MSComm::kOutBufferSize + 4096, 'a')));
    EXPECT_TRUE(events.contains(serial::CommEvents::TxFull));
    EXPECT_LE(c.OutBufferCount(), MSComm::kOutBufferSize);

    // Nobody takes Input: the receive buffer holds kInBufferSize bytes, the rest is dropped.
    events.clear();
    const QByteArray flood(MSComm::kInBufferSize + 8192, 'b');
    std::thread writer([&] { m_pty.write(flood, 20000); });
    const bool reported = waitUntil([&] { return events.contains(serial::CommEvents::RxOver); });
    writer.join();
    EXPECT_TRUE(reported);
    EXPECT_EQ(c.InBufferCount(), MSComm::kInBufferSize);
}

} // namespace

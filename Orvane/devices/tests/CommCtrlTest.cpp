// The serial control on real pseudo-terminals, with Zorlin's control loaded from the built
// libZorlin.so by class id and the Comm control on termios.
#include "CommCtrl.h"

#include "DevuzControl.h"
#include "EventWait.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "ZorlinTypes.h"
#include "registry.h"
#include "serial.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct Event {
    QJsonObject json;
    int wsIdx;
    QString key;
};

class CommCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_settings.isValid());
        ASSERT_TRUE(m_sysfs.isValid());
        for (PtyPair& p : m_pty)
            ASSERT_TRUE(p.valid());
        // No serial device of this machine takes part: only the aliases name terminals.
        TestSettings::setSysfsRoot(m_sysfs.path());
        setAliases(QString());
        m_ctrl = std::make_unique<CommCtrl>();
        QObject::connect(m_ctrl.get(), &CommCtrl::CommDataIn,
                         [this](const QString& dat, int& wsIdx, bool& wsSend, const QString& key) {
                             QJsonParseError error{};
                             const QJsonDocument doc = QJsonDocument::fromJson(dat.toUtf8(), &error);
                             EXPECT_EQ(error.error, QJsonParseError::NoError) << dat.toStdString();
                             m_events.append({doc.object(), wsIdx, key});
                             wsSend = m_deliver;
                             if (m_moveTo > 0) wsIdx = m_moveTo;
                         });
    }
    void TearDown() override { m_ctrl.reset(); }

    // COM3, COM4, COM5 and COM6 are the four pseudo-terminals, plus `extra`.
    void setAliases(const QString& extra) {
        QString text = QStringLiteral("COM3=%1,COM4=%2,COM5=%3,COM6=%4")
                           .arg(m_pty[0].device(), m_pty[1].device(), m_pty[2].device(), m_pty[3].device());
        if (!extra.isEmpty()) text += u',' + extra;
        TestSettings::setAliases(text);
    }

    struct Open {
        QString key;
        int socket = -1;
        QString ct = QStringLiteral("sp");
        QString dt = QStringLiteral("utf-8");
        int delay = 0;
        int rto = 100;
        QString settings = QStringLiteral("9600,N,8,1");
    };
    // The open's STAT: 1 opened, else the routine's stat.
    int open(const QString& name, const Open& o) {
        int stat = 0;
        const bool opened =
            m_ctrl->OpenComPort(name, o.settings, o.dt, o.key, stat, o.rto, true, o.ct, o.socket, o.delay);
        return opened ? 1 : stat;
    }

    bool waitForEvents(qsizetype n, int ms = kEventWaitMs) {
        return waitUntil([&] { return m_events.size() >= n; }, ms);
    }

    // Serves only the calls posted to this thread (the ports' arrivals among them) until `done()`
    // holds: no timer of this thread fires meanwhile, a receive delay's tick included.
    template <class Pred> static bool arrivalsUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::sendPostedEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Text of the port that arrived and waits in its record's cache.
    QString cached(const QString& name) {
        const std::shared_ptr<CommInfo> info = m_ctrl->Record(name);
        return info ? info->CachedData() : QString();
    }

    int handle(const QString& name) {
        const std::shared_ptr<CommInfo> info = m_ctrl->Record(name);
        DevuzControl* element = info ? m_ctrl->DevuzElement(info->Ctrl_ID()) : nullptr;
        return element ? element->Handle() : 0;
    }

    TestSettings m_settings;
    QTemporaryDir m_sysfs;
    PtyPair m_pty[4];
    std::unique_ptr<CommCtrl> m_ctrl;
    QList<Event> m_events;
    bool m_deliver = true;
    int m_moveTo = 0;
};

TEST_F(CommCtrlTest, ZorlinsControlIsRegisteredFromTheBuildTreeWhenTheClassIsUnknown) {
    EXPECT_EQ(m_ctrl->DevuzElement(0), nullptr);
    EXPECT_TRUE(com::serverLibrary(zorlin::CLSID_dEvuz).isEmpty());
    // The first port's element (with element 0) registers the library, found in ../lib.
    ASSERT_EQ(open("COM3", {.key = "K1"}), 1);
    const QString expected = QFileInfo(DevuzControl::libraryCandidates().at(1)).canonicalFilePath();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(QFileInfo(com::serverLibrary(zorlin::CLSID_dEvuz)).canonicalFilePath(), expected);
    ASSERT_NE(m_ctrl->DevuzElement(0), nullptr);
    EXPECT_TRUE(m_ctrl->DevuzElement(0)->valid());
}

TEST_F(CommCtrlTest, AZorlinPortSendsTheTextAndPushesWhatArrivesToItsOwner) {
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 7}), 1);
    const std::shared_ptr<CommInfo> info = m_ctrl->Record("COM3");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->comType(), QStringLiteral("sp"));
    EXPECT_EQ(info->Ctrl_ID(), 1);
    EXPECT_EQ(info->ComIID(), QStringLiteral("K1"));
    EXPECT_EQ(info->DataType(), QStringLiteral("utf-8"));
    EXPECT_EQ(info->WebSocket_id(), 7);

    EXPECT_EQ(m_ctrl->SendComData("COM3", QStringLiteral("héllo 中")), 1);
    const QByteArray sent = QStringLiteral("héllo 中").toUtf8();
    EXPECT_EQ(m_pty[0].read(sent.size()), sent);

    m_moveTo = 9; // the owner turned up on another slot
    ASSERT_TRUE(m_pty[0].write(QStringLiteral("OK \"中\"\r\n").toUtf8()));
    ASSERT_TRUE(waitForEvents(1));
    const Event& e = m_events.front();
    EXPECT_EQ(e.json.value("act").toString(), QStringLiteral("Vexor-OnDataIn_COM3"));
    EXPECT_EQ(e.json.value("COMN").toString(), QStringLiteral("COM3"));
    EXPECT_EQ(e.json.value("STAT").toInt(), 1);
    EXPECT_EQ(e.json.value("data").toString(), QStringLiteral("OK \"中\"\r\n"));
    EXPECT_EQ(e.json.value("MSTAT").toString(), QString());
    EXPECT_EQ(e.json.value("RID").toInt(-1), 0);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(e.json.value("DT").toString())
                    .hasMatch());
    EXPECT_EQ(e.wsIdx, 7);
    EXPECT_EQ(e.key, QStringLiteral("K1"));
    EXPECT_EQ(info->WebSocket_id(), 9);
    // Pushed text is out of the cache.
    EXPECT_EQ(m_ctrl->ReadComData("COM3", "K1"), QString());
}

TEST_F(CommCtrlTest, AReceiveDelayMergesArrivalsIntoOneEventAndNoDelaySendsEach) {
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 2, .delay = 400, .rto = 10}), 1);
    // Three arrivals, each one in before the next piece is written; the tick that the first one
    // started waits until all are in, however long their way takes.
    QString sent;
    for (const char* piece : {"one,", "two,", "three"}) {
        ASSERT_TRUE(m_pty[0].write(piece));
        sent += QLatin1String(piece);
        ASSERT_TRUE(arrivalsUntil([&] { return cached("COM3") == sent; })) << piece;
    }
    EXPECT_TRUE(m_events.isEmpty());
    ASSERT_TRUE(waitForEvents(1));
    serveEvents(500);
    ASSERT_EQ(m_events.size(), 1);
    EXPECT_EQ(m_events[0].json.value("data").toString(), QStringLiteral("one,two,three"));

    m_events.clear();
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 2, .delay = 0, .rto = 10}), 1);
    for (const char* piece : {"a", "b", "c"}) {
        ASSERT_TRUE(m_pty[0].write(piece));
        ASSERT_TRUE(waitForEvents(m_events.size() + 1)) << piece;
    }
    QStringList data;
    for (const Event& e : m_events)
        data << e.json.value("data").toString();
    EXPECT_EQ(data, QStringList({"a", "b", "c"}));
}

// COM3's own delay is far beyond the wait below: its text comes only with the tick that COM4's
// short delay brings forward.
TEST_F(CommCtrlTest, AShortDelayOfOnePortAlsoSendsThePortWithALongDelay) {
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 2, .delay = 3600 * 1000, .rto = 10}), 1);
    ASSERT_EQ(open("COM4", {.key = "K1", .socket = 2, .delay = 50, .rto = 10}), 1);
    ASSERT_TRUE(m_pty[0].write("slow"));
    // COM3's piece is in the batch once the tick is due.
    ASSERT_TRUE(waitUntil([&] { return m_ctrl->TimerSend().isActive(); }));
    ASSERT_TRUE(m_pty[1].write("fast"));
    ASSERT_TRUE(waitForEvents(2, 30000)) << "the long delay held the tick";
    EXPECT_EQ(m_events[0].json.value("COMN").toString(), QStringLiteral("COM3"));
    EXPECT_EQ(m_events[1].json.value("COMN").toString(), QStringLiteral("COM4"));
}

TEST_F(CommCtrlTest, APortOpenedOverPlainHttpKeepsItsTextForTheOwnersReadOrPoll) {
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = -1}), 1);
    ASSERT_TRUE(m_pty[0].write("line \"1\"\n"));
    ASSERT_TRUE(waitUntil([&] { return cached("COM3") == QStringLiteral("line \"1\"\n"); }));
    EXPECT_TRUE(m_events.isEmpty());
    EXPECT_EQ(m_ctrl->PortEvent("COM3", "K2"), QString());
    EXPECT_EQ(m_ctrl->ReadComData("COM3", "K2"), QString());
    EXPECT_EQ(m_ctrl->ReadComData("3", "K1"), QString()); // "read" takes names as given

    const QString polled = m_ctrl->PortEvent("COM3", "K1");
    const QJsonObject e = QJsonDocument::fromJson(polled.toUtf8()).object();
    EXPECT_EQ(e.value("act").toString(), QStringLiteral("Vexor-OnDataIn_COM3"));
    EXPECT_EQ(e.value("data").toString(), QStringLiteral("line \"1\"\n"));
    EXPECT_EQ(m_ctrl->PortEvent("COM3", "K1"), QString());

    // A client without a key passes the owner check.
    ASSERT_TRUE(m_pty[0].write("more"));
    ASSERT_TRUE(waitUntil([&] { return cached("COM3") == QStringLiteral("more"); }));
    EXPECT_EQ(m_ctrl->ReadComData("COM3", QString()), QStringLiteral("more"));
}

TEST_F(CommCtrlTest, AZorlinPortGoesToWhoeverOpensItAndOnlyItsOwnerClosesIt) {
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = -1}), 1);
    ASSERT_TRUE(m_pty[0].write("for K1"));
    ASSERT_TRUE(waitUntil([&] { return cached("COM3") == QStringLiteral("for K1"); }));
    ASSERT_EQ(open("COM3", {.key = "K2", .socket = -1}), 1);
    EXPECT_EQ(m_ctrl->Record("COM3")->ComIID(), QStringLiteral("K2"));
    EXPECT_EQ(m_ctrl->Record("COM3")->Ctrl_ID(), 1);         // the same element
    EXPECT_EQ(m_ctrl->ReadComData("COM3", "K2"), QString()); // K1's text was dropped

    m_ctrl->CloseComPort("COM3", "K1");
    EXPECT_NE(handle("COM3"), 0);
    m_ctrl->CloseComPort("COM4", "K1"); // never opened: nothing happens
    m_ctrl->CloseComPort("COM3", "K2");
    EXPECT_EQ(handle("COM3"), 0);
    ASSERT_TRUE(m_ctrl->Record("COM3"));            // the record stays
    EXPECT_EQ(m_ctrl->SendComData("COM3", "x"), 1); // a closed Zorlin port still answers 1
    EXPECT_EQ(m_pty[0].read(1, 200), QByteArray());
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = -1}), 1);
    EXPECT_EQ(m_ctrl->Record("COM3")->Ctrl_ID(), 1);
}

TEST_F(CommCtrlTest, ACommControlPortIsHeldWhileItsOwnerIsActiveThenTakenOver) {
    QDateTime now = QDateTime::currentDateTime();
    m_ctrl->SetClock([&now] { return now; });
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 3, .ct = "ms"}), 1);
    const std::shared_ptr<CommInfo> info = m_ctrl->Record("COM3");
    EXPECT_EQ(info->comType(), QStringLiteral("ms"));
    EXPECT_EQ(info->Ctrl_ID(), 1);

    now = now.addSecs(5);
    EXPECT_EQ(open("COM3", {.key = "K2", .socket = 4, .ct = "ms"}), 2);
    EXPECT_EQ(info->ComIID(), QStringLiteral("K1"));
    EXPECT_EQ(info->WebSocket_id(), 3);
    // The port is still open for K1.
    ASSERT_TRUE(m_pty[0].write("still K1"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(m_events[0].key, QStringLiteral("K1"));

    // The delivery was K1's activity; six idle seconds later K2 takes the port.
    now = now.addSecs(6);
    ASSERT_EQ(open("COM3", {.key = "K2", .socket = 4, .ct = "ms"}), 1);
    EXPECT_EQ(info->ComIID(), QStringLiteral("K2"));
    EXPECT_EQ(info->WebSocket_id(), 4);
    EXPECT_EQ(m_ctrl->MSCommElement(1)->PortOpen(), true);
    EXPECT_EQ(m_ctrl->SendComData("COM3", "to the device"), 1);
    EXPECT_EQ(m_pty[0].read(13), QByteArray("to the device"));
}

TEST_F(CommCtrlTest, ACommControlEventNotDeliveredStaysCachedUntilTheNextDeliveredOne) {
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 3, .ct = "ms"}), 1);
    m_deliver = false;
    ASSERT_TRUE(m_pty[0].write("one"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(m_events[0].json.value("data").toString(), QStringLiteral("one"));
    m_deliver = true;
    ASSERT_TRUE(m_pty[0].write("two"));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(m_events[1].json.value("data").toString(), QStringLiteral("two")); // this arrival only
    EXPECT_EQ(m_ctrl->ReadComData("COM3", "K1"), QString()); // the older text went with it
}

// A lower-case name used to miss its record: the element's port number was looked up as "COM3".
TEST_F(CommCtrlTest, ACommControlPortOpenedInLowerCaseReceivesItsData) {
    ASSERT_EQ(open("com3", {.key = "K1", .socket = 3, .ct = "ms", .dt = "hex"}), 1);
    EXPECT_EQ(m_ctrl->Record("com3")->comType(), QStringLiteral("ms"));
    EXPECT_FALSE(m_ctrl->Record("COM3"));
    ASSERT_TRUE(m_pty[0].write(QByteArray("\x01\xfe", 2)));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(m_events[0].json.value("act").toString(), QStringLiteral("Vexor-OnDataIn_com3"));
    EXPECT_EQ(m_events[0].json.value("data").toString(), QStringLiteral("01FE"));
}

TEST_F(CommCtrlTest, NamesThatStandForNoTerminalFailWithoutTheDeviceBeingOpened) {
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString plain = files.filePath("plain");
    const QString fifo = files.filePath("fifo");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    setAliases(QStringLiteral("COM8=%1,COM9=%2,COM10=/dev/null").arg(plain, fifo));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(files.path()).constData(), IN_OPEN), 0);

    const QString names[] = {"COM8", "COM9", "COM10", plain, fifo, "null", "../../dev/null", "COM11"};
    for (const QString& name : names) {
        for (const char* ct : {"sp", "ms"}) {
            EXPECT_EQ(open(name, {.key = "K1", .socket = 3, .ct = ct}), 0) << name.toStdString() << " " << ct;
            ASSERT_TRUE(m_ctrl->Record(name)) << name.toStdString(); // the record stays, closed
            EXPECT_EQ(handle(name), 0);
            serial::MSComm* c = m_ctrl->MSCommElement(m_ctrl->Record(name)->Ctrl_ID());
            if (c && m_ctrl->Record(name)->comType() == "ms") {
                EXPECT_FALSE(c->PortOpen());
            }
        }
    }
    char buffer[4096];
    EXPECT_EQ(::read(watch, buffer, sizeof buffer), -1) << "a refused device was opened";
    ::close(watch);
}

TEST_F(CommCtrlTest, ElementIndicesFollowTheHighestLoadedAndBackEndSwitchesReplaceTheRecord) {
    ASSERT_EQ(open("COM3", {.key = "K1"}), 1);
    ASSERT_EQ(open("COM4", {.key = "K1"}), 1);
    EXPECT_EQ(m_ctrl->LoadedElements("sp"), QList<int>({0, 1, 2}));

    // COM3 through the Comm control: its Zorlin element goes, whoever held it.
    ASSERT_EQ(open("COM3", {.key = "K9", .ct = "ms"}), 1);
    EXPECT_EQ(m_ctrl->LoadedElements("sp"), QList<int>({0, 2}));
    EXPECT_EQ(m_ctrl->LoadedElements("ms"), QList<int>({0, 1}));
    EXPECT_EQ(m_ctrl->Record("COM3")->comType(), QStringLiteral("ms"));
    EXPECT_EQ(m_ctrl->Record("COM3")->ComIID(), QStringLiteral("K9"));

    // A new port takes one more than the highest loaded index, not the freed one.
    ASSERT_EQ(open("COM5", {.key = "K1"}), 1);
    EXPECT_EQ(m_ctrl->Record("COM5")->Ctrl_ID(), 3);

    // COM16 and LPT1 are no Comm-control ports: Zorlin serves them, and each open asking for the
    // Comm control replaces the record and its element (which, being the highest, frees its
    // index for the new one).
    setAliases("COM16=" + m_pty[3].device());
    ASSERT_EQ(open("COM16", {.key = "K1", .ct = "ms"}), 1);
    const std::shared_ptr<CommInfo> first = m_ctrl->Record("COM16");
    EXPECT_EQ(first->comType(), QStringLiteral("sp"));
    EXPECT_EQ(first->Ctrl_ID(), 4);
    ASSERT_EQ(open("COM16", {.key = "K1", .ct = "ms"}), 1);
    EXPECT_NE(m_ctrl->Record("COM16"), first);
    EXPECT_EQ(m_ctrl->Record("COM16")->Ctrl_ID(), 4);
    EXPECT_EQ(m_ctrl->LoadedElements("sp"), QList<int>({0, 2, 3, 4}));
    EXPECT_EQ(open("LPT1", {.key = "K1", .ct = "ms"}), 0);
    EXPECT_EQ(m_ctrl->Record("LPT1")->comType(), QStringLiteral("sp"));

    // Back to Zorlin: the Comm-control element goes.
    ASSERT_EQ(open("COM3", {.key = "K1"}), 1);
    EXPECT_EQ(m_ctrl->LoadedElements("ms"), QList<int>({0}));
    EXPECT_EQ(m_ctrl->Record("COM3")->comType(), QStringLiteral("sp"));
}

// A page may try any number of names: of those that never opened, only the ones tried last keep
// their record and element; a name that opened once keeps its record whatever follows.
TEST_F(CommCtrlTest, OnlyTheNamesTriedLastThatNeverOpenedKeepTheirRecords) {
    setAliases("COM20=" + m_pty[0].device());
    ASSERT_EQ(open("COM20", {.key = "K1"}), 1);
    m_ctrl->CloseComPort("COM20", "K1");
    setAliases(QString()); // COM20 is /dev/ttyS19 now, no terminal here
    ASSERT_EQ(open("COM20", {.key = "K1"}), 0);

    const int extra = 10;
    QStringList tried;
    for (int n = 11; n < 16; ++n) // Comm-control names first: they are the first forgotten
        tried << QStringLiteral("COM%1").arg(n);
    while (tried.size() < CommCtrl::kMaxUnopenedNames + extra)
        tried << QStringLiteral("bogus%1").arg(tried.size());
    for (const QString& name : tried)
        ASSERT_EQ(open(name, {.key = "K1", .ct = name.startsWith("COM") ? "ms" : "sp"}), 0)
            << name.toStdString();

    for (qsizetype k = 0; k < tried.size(); ++k)
        EXPECT_EQ(m_ctrl->Record(tried[k]) != nullptr, k >= extra) << tried[k].toStdString();
    EXPECT_EQ(m_ctrl->LoadedElements("ms"), QList<int>({0}));
    EXPECT_EQ(m_ctrl->LoadedElements("sp").size(), 1 + 1 + CommCtrl::kMaxUnopenedNames);
    ASSERT_TRUE(m_ctrl->Record("COM20"));
    EXPECT_EQ(m_ctrl->Record("COM20")->ComIID(), QStringLiteral("K1"));

    // A forgotten name is tried like a new one; one that opens leaves the count of those kept.
    EXPECT_EQ(open("bogus5", {.key = "K2"}), 0);
    EXPECT_TRUE(m_ctrl->Record("bogus5"));
    EXPECT_FALSE(m_ctrl->Record(tried[extra]));
    setAliases("bogus70=" + m_pty[1].device());
    ASSERT_EQ(open("bogus70", {.key = "K2"}), 1);
    EXPECT_EQ(open("bogus-new", {.key = "K2"}), 0);
    EXPECT_TRUE(m_ctrl->Record(tried[extra + 1])) << "bogus70 opened: one name fewer to keep";
}

// One device reached under two names is one port: while one name holds it, the other does not
// open it, through either back end; once it is closed the other name opens it.
TEST_F(CommCtrlTest, ADeviceHeldUnderOneNameDoesNotOpenUnderAnother) {
    // The device path itself is a name too once the device is listed as serial hardware.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_pty[0].device()).constData(), &st), 0);
    const QString entry = m_sysfs.path() + "/class/tty/pts-under-test";
    ASSERT_TRUE(QDir().mkpath(entry) && QDir().mkpath(m_sysfs.path() + "/devices/pts-under-test"));
    ASSERT_TRUE(QFile::link(m_sysfs.path() + "/devices/pts-under-test", entry + "/device"));
    QFile dev(entry + "/dev");
    ASSERT_TRUE(dev.open(QIODevice::WriteOnly));
    dev.write(QStringLiteral("%1:%2\n").arg(major(st.st_rdev)).arg(minor(st.st_rdev)).toLatin1());
    dev.close();
    setAliases("COM7=" + m_pty[0].device());

    for (const QString& other : {QStringLiteral("COM7"), m_pty[0].device()}) {
        for (const char* ct : {"sp", "ms"}) {
            SCOPED_TRACE(other.toStdString() + " " + ct);
            ASSERT_EQ(open("COM3", {.key = "A", .socket = 3}), 1);
            EXPECT_EQ(open(other, {.key = "B", .socket = 4, .ct = ct}), 0);
            m_events.clear();
            ASSERT_TRUE(m_pty[0].write("still A's"));
            ASSERT_TRUE(waitForEvents(1));
            EXPECT_EQ(m_events[0].key, QStringLiteral("A"));
            m_ctrl->CloseComPort("COM3", "A");
            EXPECT_EQ(open(other, {.key = "B", .socket = 4, .ct = ct}), 1);
            EXPECT_EQ(open("COM3", {.key = "A", .socket = 3}), 0);
            m_ctrl->CloseComPort(other, "B");
        }
    }
}

TEST_F(CommCtrlTest, AnOpenWithoutANameChangesNothing) {
    int stat = 0;
    EXPECT_FALSE(m_ctrl->OpenComPort(QString(), "9600,N,8,1", "utf-8", "K1", stat, 100, true, "sp", 3, 0));
    EXPECT_EQ(stat, 0);
    EXPECT_EQ(m_ctrl->LoadedElements("sp"), QList<int>({0}));
    EXPECT_EQ(m_ctrl->LoadedElements("ms"), QList<int>({0}));
    EXPECT_EQ(m_ctrl->SendComData(QString(), "x"), 0);
    EXPECT_EQ(m_ctrl->ReadComData(QString(), "K1"), QString());
    m_ctrl->CloseComPort(QString(), "K1");
}

TEST_F(CommCtrlTest, SendAnswersByRecordAndBackEnd) {
    EXPECT_EQ(m_ctrl->SendComData("COM3", "x"), 0); // no record
    ASSERT_EQ(open("COM3", {.key = "K1"}), 1);
    EXPECT_EQ(m_ctrl->SendComData("COM3", QString()), 1);
    EXPECT_EQ(m_pty[0].read(1, 200), QByteArray());

    ASSERT_EQ(open("COM4", {.key = "K1", .ct = "ms", .dt = "hex"}), 1);
    EXPECT_EQ(m_ctrl->SendComData("COM4", "41 42 0d"), 1);
    EXPECT_EQ(m_pty[1].read(3), QByteArray("AB\r"));
    m_ctrl->CloseComPort("COM4", "K1");
    EXPECT_EQ(m_ctrl->SendComData("COM4", "41"), 0);
}

// A data type that no converter knows would turn every text sent into nothing and drop what the
// port receives: the open refuses it before anything changes, so an open port stays as it was,
// with its owner, its data type and its socket, and goes on sending and receiving.
TEST_F(CommCtrlTest, AnUnknownDataTypeIsRefusedAtOpenAndAnOpenPortKeepsItsOwnerAndType) {
    struct Case {
        const char* ct;
        const char* dt;
        QString text;     // the page's side
        QByteArray bytes; // the device's side
    };
    const Case cases[] = {
        {"sp", "gbk", QStringLiteral("中"), QByteArray("\xD6\xD0")},
        {"sp", "utf-16", QStringLiteral("A中"), QByteArray("\x41\x00\x2D\x4E", 4)},
        {"sp", "hex", QStringLiteral("0D0A"), QByteArray("\r\n")},
        {"ms", "latin1", QStringLiteral("é"), QByteArray("\xE9")},
        {"ms", "gbk", QStringLiteral("中"), QByteArray("\xD6\xD0")},
        {"ms", "hex", QStringLiteral("0D0A"), QByteArray("\r\n")},
    };
    for (const char* ct : {"sp", "ms"}) {
        // A name never opened gets no record and no element.
        EXPECT_EQ(open("COM5", {.key = "K1", .socket = 3, .ct = ct, .dt = "no-such-charset"}), 0) << ct;
        EXPECT_FALSE(m_ctrl->Record("COM5")) << ct;
    }
    EXPECT_EQ(m_ctrl->LoadedElements("sp"), QList<int>({0}));
    EXPECT_EQ(m_ctrl->LoadedElements("ms"), QList<int>({0}));

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ct) + " " + c.dt);
        const bool zorlin = QByteArray(c.ct) == "sp";
        const QString port = zorlin ? QStringLiteral("COM3") : QStringLiteral("COM4");
        PtyPair& device = m_pty[zorlin ? 0 : 1];
        ASSERT_EQ(open(port, {.key = "K1", .socket = 3, .ct = c.ct, .dt = c.dt}), 1);
        // Neither the owner nor another client changes the port with such a type.
        EXPECT_EQ(open(port, {.key = "K1", .socket = 5, .ct = c.ct, .dt = "no-such-charset"}), 0);
        EXPECT_EQ(open(port, {.key = "K2", .socket = 4, .ct = c.ct, .dt = "no-such-charset"}), 0);
        const std::shared_ptr<CommInfo> info = m_ctrl->Record(port);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->comType(), QString::fromLatin1(c.ct));
        EXPECT_EQ(info->ComIID(), QStringLiteral("K1"));
        EXPECT_EQ(info->DataType(), QString::fromLatin1(c.dt));
        EXPECT_EQ(info->WebSocket_id(), 3);

        EXPECT_EQ(m_ctrl->SendComData(port, c.text), 1);
        EXPECT_EQ(device.read(c.bytes.size()), c.bytes);
        m_events.clear();
        ASSERT_TRUE(device.write(c.bytes));
        QString received;
        ASSERT_TRUE(waitUntil([&] {
            received.clear();
            for (const Event& e : m_events)
                received += e.json.value("data").toString();
            return received.size() >= c.text.size();
        }));
        EXPECT_EQ(received, c.text);
        EXPECT_EQ(m_events.front().key, QStringLiteral("K1"));
    }
}

TEST_F(CommCtrlTest, AFullSendBufferResetsACommControlPortUntilItIsOpenedAgain) {
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 3, .ct = "ms", .dt = "hex"}), 1);
    // Nobody reads the device's other end: the driver's queue and then the control's fill up.
    const QString flood = CommCtrl::Bytes2HexStr(QByteArray(serial::MSComm::kOutBufferSize + 65536, 'z'));
    EXPECT_EQ(m_ctrl->SendComData("COM3", flood), 1);
    serial::MSComm* element = m_ctrl->MSCommElement(1);
    ASSERT_NE(element, nullptr);
    EXPECT_FALSE(element->PortOpen());
    EXPECT_EQ(m_ctrl->SendComData("COM3", "41"), 0);
    // The element kept its port number: opening the record again opens the same device.
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 3, .ct = "ms", .dt = "hex"}), 1);
    ASSERT_TRUE(m_pty[0].write("back"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(m_events[0].json.value("data").toString(), QStringLiteral("6261636B"));
}

TEST_F(CommCtrlTest, LineStateEventsAndAnArrivalOfNoBytesInHex) {
    ASSERT_EQ(open("COM3", {.key = "K1", .socket = 3, .dt = "hex"}), 1);
    m_ctrl->OnDataIn(1, QString());
    ASSERT_EQ(m_events.size(), 1);
    EXPECT_EQ(m_events[0].json.value("data").toString(), QStringLiteral("00"));

    m_deliver = false;
    m_ctrl->OnComStateChange(1, 1, QStringLiteral("CTS \"on\""));
    ASSERT_EQ(m_events.size(), 2);
    EXPECT_EQ(m_events[1].json.value("data").toString(), QString());
    EXPECT_EQ(m_events[1].json.value("MSTAT").toString(), QStringLiteral("1,CTS \"on\""));
    EXPECT_EQ(m_ctrl->ReadComState("COM3", "K1"), QStringLiteral("1,CTS \"on\""));

    m_deliver = true;
    m_ctrl->OnComStateChange(1, 2, QStringLiteral("DSR"));
    EXPECT_EQ(m_ctrl->ReadComState("COM3", "K1"), QString()); // delivered: taken
    // An element whose name has no record is ignored.
    m_ctrl->OnDataIn(42, "41");
    EXPECT_EQ(m_events.size(), 3);
}

} // namespace

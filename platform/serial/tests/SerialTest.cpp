#include "serial.h"

#include "PlantedFolder.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using serial::DeviceCheck;
using serial::OpenError;

namespace {

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_settings.isValid());
        ASSERT_TRUE(m_sysfs.isValid());
        ASSERT_TRUE(m_files.isValid());
        TestSettings::setSysfsRoot(m_sysfs.path());
    }

    // Lists a device under the test's sysfs tree as <sysfs>/class/tty/<name>/dev, with a `device`
    // link to hardware unless told otherwise (consoles have none).
    void listInSysfs(const QString& name, const QString& device, bool hardware = true) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(device).constData(), &st), 0);
        const QString folder = m_sysfs.path() + "/class/tty/" + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile dev(folder + "/dev");
        ASSERT_TRUE(dev.open(QIODevice::WriteOnly));
        dev.write(QStringLiteral("%1:%2\n").arg(major(st.st_rdev)).arg(minor(st.st_rdev)).toLatin1());
        if (!hardware) return;
        const QString hw = m_sysfs.path() + "/devices/platform/" + name;
        ASSERT_TRUE(QDir().mkpath(hw));
        ASSERT_TRUE(QFile::link(hw, folder + "/device"));
    }

    static void setAliases(const QString& text) { TestSettings::setAliases(text); }

    static int openDescriptorCount() { return int(QDir("/proc/self/fd").entryList(QDir::System).size()); }

    TestSettings m_settings;
    QTemporaryDir m_sysfs;
    QTemporaryDir m_files;
};

TEST_F(SerialTest, NamesResolveThroughAliasesThenComNumbersThenPaths) {
    setAliases("COM3=/dev/pts/4, usb1 = /dev/pts/9 ,=/dev/x,COM9,COM8=,Com7=/dev/pts/7");
    ASSERT_TRUE(registry::setString(registry::Root::LocalMachine, serial::kAliasKey, "COM3", "/dev/ttyREG3"));
    ASSERT_TRUE(registry::setString(registry::Root::LocalMachine, serial::kAliasKey, "COM5", "/dev/ttyREG5"));
    struct Case {
        const char* name;
        const char* device;
        bool alias;
    };
    const Case cases[] = {
        {"COM3", "/dev/pts/4", true},    // the environment comes before the registry
        {"com3", "/dev/pts/4", true},    // port names ignore letter case
        {"USB1", "/dev/pts/9", true},    // blanks around an entry are dropped
        {"COM7", "/dev/pts/7", true},    //
        {"COM5", "/dev/ttyREG5", true},  // registry alias
        {"COM1", "/dev/ttyS0", false},   //
        {"com12", "/dev/ttyS11", false}, //
        {"COM9", "/dev/ttyS8", false},   // a malformed alias entry is no alias
        {"COM8", "/dev/ttyS7", false},   //
        {"COM0", "/dev/COM0", false},    // no COM0 port
        {"COM1x", "/dev/COM1x", false},  //
        {"ttyUSB0", "/dev/ttyUSB0", false},
        {"/dev/serial/by-id/x", "/dev/serial/by-id/x", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        const serial::Resolution r = serial::resolvePortName(QString::fromLatin1(c.name));
        EXPECT_EQ(r.device, QString::fromLatin1(c.device)) << c.name;
        EXPECT_EQ(r.alias, c.alias) << c.name;
    }
    const QList<serial::PortAlias> aliases = serial::portAliases();
    ASSERT_EQ(aliases.size(), 5);
    EXPECT_EQ(aliases.front().name, QStringLiteral("COM3"));
    EXPECT_EQ(aliases.back().device, QStringLiteral("/dev/ttyREG5"));
}

// The proof that nothing was opened: inotify reports every open of a file in the watched folder.
TEST_F(SerialTest, WhatIsNoTerminalIsRefusedWithoutBeingOpened) {
    const QString fifo = m_files.filePath("fifo");
    const QString file = m_files.filePath("file");
    const QString node = m_files.filePath("watchdog");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A character device that is no terminal, where this process may make one (the null
    // device's numbers stand in for a watchdog's).
    const bool haveNode = ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(m_files.path()).constData(), IN_OPEN), 0);

    setAliases(QStringLiteral("COM20=%1,COM21=%2,COM22=%3,COM23=/dev/null,COM24=%4")
                   .arg(fifo, file, node, m_files.filePath("missing")));
    struct Case {
        QString name;
        DeviceCheck check;
    };
    QList<Case> cases = {
        {"COM20", DeviceCheck::NotTerminal}, {fifo, DeviceCheck::NotTerminal},
        {"COM21", DeviceCheck::NotTerminal}, {file, DeviceCheck::NotTerminal},
        {"COM23", DeviceCheck::NotTerminal}, {"null", DeviceCheck::NotTerminal},
        {"COM24", DeviceCheck::Missing},     {m_files.path(), DeviceCheck::NotTerminal},
    };
    if (haveNode) cases += {{"COM22", DeviceCheck::NotTerminal}, {node, DeviceCheck::NotTerminal}};
    const int before = openDescriptorCount();
    for (const Case& c : cases) {
        const serial::Resolution r = serial::resolvePortName(c.name);
        EXPECT_EQ(serial::checkDevice(r.device, r.alias), c.check) << c.name.toStdString();
        const serial::OpenResult opened = serial::openPort(c.name);
        EXPECT_EQ(opened.fd, -1) << c.name.toStdString();
        EXPECT_EQ(opened.error, OpenError::NoSuchPort) << c.name.toStdString();
    }
    EXPECT_EQ(openDescriptorCount(), before);

    char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    EXPECT_EQ(n, -1) << "something in the folder was opened";
    ::close(watch);
    if (!haveNode)
        GTEST_SKIP() << "no private character device here (mknod not permitted); fifo and file checked";
}

TEST_F(SerialTest, ATerminalOpensThroughAnAliasOrItsSysfsListing) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    // A pseudo-terminal is not listed in sysfs: by its path alone it is refused ...
    EXPECT_EQ(serial::checkDevice(pty.device(), false), DeviceCheck::NotTerminal);
    EXPECT_EQ(serial::openPort(pty.device()).error, OpenError::NoSuchPort);
    // ... registered under a port name it opens ...
    setAliases("COM3=" + pty.device());
    serial::OpenResult r = serial::openPort("COM3");
    ASSERT_EQ(r.error, OpenError::None);
    EXPECT_GE(r.fd, 3);
    EXPECT_TRUE(::isatty(r.fd));
    EXPECT_EQ(r.device, pty.device());
    serial::closePort(r.fd);
    // ... by its path not while sysfs lists its device number without hardware behind it, as it
    // lists virtual consoles ...
    listInSysfs("tty7", pty.device(), false);
    EXPECT_EQ(serial::checkDevice(pty.device(), false), DeviceCheck::NotTerminal);
    EXPECT_EQ(serial::openPort(pty.device()).error, OpenError::NoSuchPort);
    // ... and so it does by its path once sysfs lists its device number as serial hardware.
    listInSysfs("ttyTEST0", pty.device());
    EXPECT_EQ(serial::checkDevice(pty.device(), false), DeviceCheck::Terminal);
    r = serial::openPort(pty.device());
    ASSERT_EQ(r.error, OpenError::None);
    serial::closePort(r.fd);
}

// Where the kernel's console is a serial port (console=ttyS0), no page may type at it or read it.
TEST_F(SerialTest, TheKernelsConsoleIsNoPort) {
    PtyPair console, other;
    ASSERT_TRUE(console.valid() && other.valid());
    listInSysfs("ttyS9", console.device());
    listInSysfs("ttyS8", other.device());
    setAliases("COM10=" + console.device());
    const QString active = m_sysfs.path() + "/class/tty/console/active";
    ASSERT_TRUE(QDir().mkpath(m_sysfs.path() + "/class/tty/console"));
    {
        QFile f(active);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("tty0 ttyS9\n");
    }
    const auto listed = [] {
        QStringList names;
        for (const serial::PortInfo& p : serial::listPorts())
            names << p.device;
        return names;
    };
    EXPECT_EQ(listed(), QStringList{"/dev/ttyS8"});
    for (const QString& name : {console.device(), QStringLiteral("COM10")}) {
        EXPECT_EQ(serial::checkDevice(serial::resolvePortName(name).device, name.startsWith("COM")),
                  DeviceCheck::NotTerminal)
            << name.toStdString();
        EXPECT_EQ(serial::openPort(name).error, OpenError::NoSuchPort) << name.toStdString();
    }
    serial::OpenResult r = serial::openPort(other.device());
    EXPECT_EQ(r.error, OpenError::None);
    serial::closePort(r.fd);

    // Once it is no longer the console, it is a port like the others.
    ASSERT_TRUE(QFile::remove(active));
    EXPECT_EQ(listed(), (QStringList{"/dev/ttyS8", "/dev/ttyS9"}));
    r = serial::openPort(console.device());
    EXPECT_EQ(r.error, OpenError::None);
    serial::closePort(r.fd);
}

// A page names a link in a folder of a local user, who swaps it between a serial port and a
// terminal that is no port while the service opens the name again and again: the terminal is
// never opened. A link that only root can change (as /dev/serial/by-id) is followed.
TEST_F(SerialTest, ALinkSwappedByAUserNeverBringsInAnotherTerminal) {
    PlantedFolder planted;
    if (!planted.setUp()) GTEST_SKIP() << "needs root to make another user";
    PtyPair port, refused;
    ASSERT_TRUE(port.valid() && refused.valid());
    listInSysfs("ttyUSB7", port.device());
    struct stat refusedSt {};
    ASSERT_EQ(::stat(QFile::encodeName(refused.device()).constData(), &refusedSt), 0);

    const ChildTask link = ChildTask::of([](const QStringList& a) {
        return ::symlink(QFile::encodeName(a[0]).constData(), QFile::encodeName(a[1]).constData()) == 0;
    });
    ASSERT_TRUE(planted.user().run(link, {port.device(), planted.inFolder("port")}));
    // The user swaps the link between the two terminals, as fast as it can, until it is killed.
    const ChildTask swap = ChildTask::of([](const QStringList& a) {
        const QByteArray next = QFile::encodeName(a[0] + "/next");
        const QByteArray portLink = QFile::encodeName(a[0] + "/port");
        const QByteArray targets[] = {QFile::encodeName(a[1]), QFile::encodeName(a[2])};
        for (unsigned i = 0;; ++i) {
            ::unlink(next.constData());
            (void)!::symlink(targets[i % 2].constData(), next.constData());
            (void)!::rename(next.constData(), portLink.constData());
        }
        return false;
    });
    ChildProcess swapper({swap}, {planted.folder(), port.device(), refused.device()},
                         planted.user().credentials());
    ASSERT_TRUE(swapper.started());
    int opened = 0;
    for (int i = 0; i < 300; ++i) {
        const serial::OpenResult r = serial::openPort(planted.inFolder("port"));
        if (r.fd < 0) continue;
        struct stat st {};
        ASSERT_EQ(::fstat(r.fd, &st), 0);
        EXPECT_NE(st.st_rdev, refusedSt.st_rdev) << "attempt " << i;
        ++opened;
        serial::closePort(r.fd);
    }
    swapper.kill();
    EXPECT_EQ(opened, 0); // the user's link is not followed at all

    // A link of root's in a folder only root may change leads to the port.
    ASSERT_TRUE(QFile::link(port.device(), planted.base() + "/by-id"));
    const serial::OpenResult r = serial::openPort(planted.base() + "/by-id");
    EXPECT_EQ(r.error, OpenError::None);
    serial::closePort(r.fd);
}

TEST_F(SerialTest, ADeviceThatIsNoTerminalOnceOpenedIsClosedAgain) {
    // A listing that claims the null device is a terminal: the check after opening catches it.
    listInSysfs("null", "/dev/null");
    const int before = openDescriptorCount();
    const serial::OpenResult r = serial::openPort("/dev/null");
    EXPECT_EQ(r.error, OpenError::NoSuchPort);
    EXPECT_EQ(r.fd, -1);
    EXPECT_EQ(openDescriptorCount(), before);
}

// Another process's open of the device, as an unprivileged user: 0 when it opened, else errno.
int openAsAnotherUser(const QString& device) {
    const ChildTask open = ChildTask::of([](const QStringList& a) {
        const int fd = ::open(QFile::encodeName(a[0]).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return QByteArray::number(fd >= 0 ? 0 : errno);
    });
    std::optional<Credentials> nobody;
    if (::geteuid() == 0) nobody = Credentials{65534, 65534};
    ChildProcess child({open}, {device}, nobody);
    bool number = false;
    const int error = child.report().toInt(&number);
    return child.wait() && number ? error : -1;
}

TEST_F(SerialTest, AnOpenPortCannotBeOpenedAgainByAnyone) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    ASSERT_EQ(::chmod(QFile::encodeName(pty.device()).constData(), 0666), 0);
    setAliases("COM3=" + pty.device());
    const serial::OpenResult first = serial::openPort("COM3");
    ASSERT_EQ(first.error, OpenError::None);

    const serial::OpenResult second = serial::openPort("COM3");
    EXPECT_EQ(second.error, OpenError::InUse);
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(openAsAnotherUser(pty.device()), EBUSY);

    serial::closePort(first.fd);
    EXPECT_EQ(openAsAnotherUser(pty.device()), 0);
    const serial::OpenResult again = serial::openPort("COM3");
    EXPECT_EQ(again.error, OpenError::None);
    serial::closePort(again.fd);
}

TEST_F(SerialTest, LineSettingsBecomeTermiosFlags) {
    struct Case {
        const char* what;
        serial::LineSettings s;
        uint32_t cflagSet;   // bits that must be set
        uint32_t cflagClear; // bits that must be clear
        uint32_t iflagSet;
        uint32_t speedBits;
    };
    auto with = [](auto change) {
        serial::LineSettings s;
        change(s);
        return s;
    };
    using serial::Parity;
    using serial::StopBits;
    const Case cases[] = {
        {"9600 8N1", {}, CS8 | CREAD | CLOCAL, PARENB | CSTOPB | CRTSCTS | CMSPAR, 0, B9600},
        {"5 bits", with([](auto& s) { s.dataBits = 5; }), CS5, CSIZE & ~CS5, 0, B9600},
        {"6 bits", with([](auto& s) { s.dataBits = 6; }), CS6, CSIZE & ~CS6, 0, B9600},
        {"7 bits", with([](auto& s) { s.dataBits = 7; }), CS7, CSIZE & ~CS7, 0, B9600},
        {"odd", with([](auto& s) { s.parity = Parity::Odd; }), PARENB | PARODD, CMSPAR, 0, B9600},
        {"even", with([](auto& s) { s.parity = Parity::Even; }), PARENB, PARODD | CMSPAR, 0, B9600},
        {"mark", with([](auto& s) { s.parity = Parity::Mark; }), PARENB | PARODD | CMSPAR, 0, 0, B9600},
        {"space", with([](auto& s) { s.parity = Parity::Space; }), PARENB | CMSPAR, PARODD, 0, B9600},
        {"parity check", with([](auto& s) { s.parityCheck = true; }), 0, 0, INPCK, B9600},
        {"two stop bits", with([](auto& s) { s.stopBits = StopBits::Two; }), CSTOPB, 0, 0, B9600},
        {"1.5 stop bits", with([](auto& s) { s.stopBits = StopBits::OneAndHalf; }), CSTOPB, 0, 0, B9600},
        {"rts/cts", with([](auto& s) { s.rtsCtsFlow = true; }), CRTSCTS, 0, 0, B9600},
        {"xon/xoff out", with([](auto& s) { s.xonXoffOutput = true; }), 0, 0, IXON, B9600},
        {"xon/xoff in", with([](auto& s) { s.xonXoffInput = true; }), 0, 0, IXOFF, B9600},
        {"115200", with([](auto& s) { s.baudRate = 115200; }), 0, 0, 0, B115200},
        {"non-standard", with([](auto& s) { s.baudRate = 12345; }), 0, 0, 0, BOTHER},
        {"rate 0 keeps", with([](auto& s) { s.baudRate = 0; }), 0, 0, 0, B38400},
    };
    for (const Case& c : cases) {
        serial::TermiosImage t;
        // What a freshly opened terminal has: cooked mode, echo, 38400 baud.
        t.iflag = ICRNL | IXON | IMAXBEL | BRKINT;
        t.oflag = OPOST | ONLCR;
        t.lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
        t.cflag = B38400 | CS8 | CREAD | HUPCL | PARENB;
        t.ispeed = t.ospeed = 38400;
        serial::encodeLineSettings(c.s, t);
        EXPECT_EQ(t.cflag & c.cflagSet, c.cflagSet) << c.what;
        EXPECT_EQ(t.cflag & c.cflagClear, 0u) << c.what;
        EXPECT_EQ(t.iflag, c.iflagSet) << c.what; // nothing else of input processing stays
        EXPECT_EQ(t.cflag & (CBAUD | (CBAUD << IBSHIFT)), c.speedBits) << c.what;
        EXPECT_EQ(t.ospeed, c.s.baudRate ? c.s.baudRate : 38400u) << c.what;
        EXPECT_EQ(t.oflag & OPOST, 0u) << c.what;
        EXPECT_EQ(t.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << c.what;
        EXPECT_EQ(t.cflag & HUPCL, unsigned(HUPCL)) << c.what; // fields the settings do not cover stay
        EXPECT_EQ(t.cc[VMIN], 1) << c.what;
        EXPECT_EQ(t.cc[VSTART], c.s.xonChar) << c.what;
        EXPECT_EQ(t.cc[VSTOP], c.s.xoffChar) << c.what;
    }
}

// A pseudo-terminal forces 8 data bits and no parity generation, but keeps the rest: read back
// from the peer end, which reports the device end's termios.
TEST_F(SerialTest, APseudoTerminalTakesTheSettingsItCanShow) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    setAliases("COM3=" + pty.device());
    const serial::OpenResult r = serial::openPort("COM3");
    ASSERT_EQ(r.error, OpenError::None);

    serial::LineSettings s;
    s.baudRate = 250000;
    s.parity = serial::Parity::Mark;
    s.parityCheck = true;
    s.stopBits = serial::StopBits::Two;
    s.rtsCtsFlow = true;
    s.xonXoffOutput = true;
    s.xonXoffInput = true;
    s.xonChar = 0x21;
    s.xoffChar = 0x23;
    EXPECT_TRUE(serial::applyLineSettings(r.fd, s));
    serial::TermiosImage t;
    ASSERT_TRUE(serial::readTermios(pty.peer(), &t));
    EXPECT_EQ(t.ospeed, 250000u);
    EXPECT_EQ(t.ispeed, 250000u);
    EXPECT_EQ(t.cflag & CBAUD, unsigned(BOTHER));
    EXPECT_EQ(t.cflag & (PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              unsigned(PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD));
    EXPECT_EQ(t.iflag & (IXON | IXOFF | INPCK), unsigned(IXON | IXOFF | INPCK));
    EXPECT_EQ(t.lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.cc[VSTART], 0x21);
    EXPECT_EQ(t.cc[VSTOP], 0x23);

    s.baudRate = 115200;
    s.parity = serial::Parity::None;
    EXPECT_TRUE(serial::applyLineSettings(r.fd, s));
    ASSERT_TRUE(serial::readTermios(pty.peer(), &t));
    EXPECT_EQ(t.cflag & CBAUD, unsigned(B115200));
    EXPECT_EQ(t.ospeed, 115200u);
    EXPECT_EQ(t.cflag & (PARODD | CMSPAR), 0u);

    // No modem lines and no line counts on a pseudo-terminal.
    EXPECT_FALSE(serial::modemLines(r.fd));
    EXPECT_FALSE(serial::lineCounters(r.fd));
    serial::closePort(r.fd);
}

} // namespace

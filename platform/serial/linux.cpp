// termios through the kernel's termios2 interface (any baud rate via BOTHER). <termios.h> of
// the C library declares a different struct termios, so this file takes the kernel's headers
// alone and never includes it.
#include "serial.h"

#include "registry.h"
#include "userfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace serial {
namespace {

QList<PortAlias> environmentAliases() {
    QList<PortAlias> result;
    const QString text = qEnvironmentVariable("ORVANE_PORT_ALIASES");
    for (const QString& entry : text.split(u',', Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(u'=');
        if (eq <= 0) continue;
        const QString name = entry.left(eq).trimmed();
        const QString device = entry.mid(eq + 1).trimmed();
        if (name.isEmpty() || device.isEmpty()) continue;
        result.append({name, device});
    }
    return result;
}

QList<PortAlias> registryAliases() {
    QList<PortAlias> result;
    const QString key = QString::fromLatin1(kAliasKey);
    for (const QString& name : registry::valueNames(registry::Root::LocalMachine, key)) {
        const auto device = registry::getString(registry::Root::LocalMachine, key, name);
        if (device && !device->isEmpty() && !name.isEmpty()) result.append({name, *device});
    }
    return result;
}

// "COMn" with n >= 1, any letter case: n, else 0.
int comNumber(const QString& name) {
    if (name.size() < 4 || !name.startsWith(u"COM", Qt::CaseInsensitive)) return 0;
    bool ok = false;
    const QStringView digits = QStringView(name).mid(3);
    for (QChar c : digits)
        if (!c.isDigit() || c.unicode() > u'9') return 0;
    const int n = digits.toInt(&ok);
    return ok ? n : 0;
}

QString devText(dev_t dev) {
    return QStringLiteral("%1:%2").arg(major(dev)).arg(minor(dev));
}

// The entry stands for serial hardware (it has a `device` link) and has this device number.
bool sysfsDevMatches(const QString& entryFolder, const QString& wanted) {
    if (!QFileInfo::exists(entryFolder + QStringLiteral("/device"))) return false;
    QFile f(entryFolder + QStringLiteral("/dev"));
    return f.open(QIODevice::ReadOnly) && QString::fromLatin1(f.readAll()).trimmed() == wanted;
}

// Listed under <sysfs>/class/tty with this device number: first under its own name, else any
// entry (a device node may be named differently from its kernel name).
bool listedUnderClassTty(const QString& device, dev_t dev) {
    const QString classTty = sysfsRoot() + QStringLiteral("/class/tty");
    const QString wanted = devText(dev);
    const QString own = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    if (!own.isEmpty() && sysfsDevMatches(classTty + u'/' + own, wanted)) return true;
    const QStringList entries = QDir(classTty).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& entry : entries)
        if (entry != own && sysfsDevMatches(classTty + u'/' + entry, wanted)) return true;
    return false;
}

// The kernel's console is a device a person types at: no page may read it or write to it. The
// kernel names the devices that serve as the console in <sysfs>/class/tty/console/active.
bool isConsole(dev_t dev) {
    const QString classTty = sysfsRoot() + QStringLiteral("/class/tty");
    QFile active(classTty + QStringLiteral("/console/active"));
    if (!active.open(QIODevice::ReadOnly)) return false;
    const QString wanted = devText(dev);
    const QStringList names =
        QString::fromLatin1(active.read(4096)).simplified().split(u' ', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (name.contains(u'/') || name.startsWith(u'.')) continue;
        QFile number(classTty + u'/' + name + QStringLiteral("/dev"));
        if (number.open(QIODevice::ReadOnly) && QString::fromLatin1(number.read(64)).trimmed() == wanted)
            return true;
    }
    return false;
}

// The device end of a pseudo-terminal, by the device numbers the kernel's tty drivers list.
bool isPseudoTerminalSlave(dev_t dev) {
    QFile f(QStringLiteral("/proc/tty/drivers"));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5 || fields[4] != "pty:slave") continue;
            if (fields[2].toUInt() != major(dev)) continue;
            const QList<QByteArray> range = fields[3].split('-');
            const unsigned first = range[0].toUInt();
            const unsigned last = range.size() > 1 ? range[1].toUInt() : first;
            if (minor(dev) >= first && minor(dev) <= last) return true;
        }
        return false;
    }
    // Without procfs: the fixed majors of Unix 98 pseudo-terminal device ends.
    return major(dev) >= 136 && major(dev) <= 143;
}

struct StandardRate {
    uint32_t rate;
    uint32_t code;
};
constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool setModemBit(int fd, int bit, bool on) {
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

} // namespace

QList<PortAlias> portAliases() {
    return environmentAliases() + registryAliases();
}

QString sysfsRoot() {
    const QString root = qEnvironmentVariable("ORVANE_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

Resolution resolvePortName(const QString& name) {
    if (name.isEmpty()) return {};
    for (const PortAlias& a : portAliases())
        if (a.name.compare(name, Qt::CaseInsensitive) == 0) return {a.device, true};
    if (const int n = comNumber(name); n > 0) return {QStringLiteral("/dev/ttyS%1").arg(n - 1), false};
    if (name.startsWith(u'/')) return {name, false};
    return {QStringLiteral("/dev/") + name, false};
}

namespace {

// The check of checkDevice on what the walk reached.
DeviceCheck checkReached(const QString& device, const struct stat& st, bool alias) {
    if (!S_ISCHR(st.st_mode) || isConsole(st.st_rdev)) return DeviceCheck::NotTerminal;
    if (listedUnderClassTty(device, st.st_rdev)) return DeviceCheck::Terminal;
    if (alias && isPseudoTerminalSlave(st.st_rdev)) return DeviceCheck::Terminal;
    return DeviceCheck::NotTerminal;
}

// Reaches the device by the walk of platform/userfs and checks what was reached (checkReached).
// `reached` is the walk's O_PATH descriptor, -1 when it failed (the caller closes it); `st` is
// what that descriptor names.
DeviceCheck reachDevice(const QString& device, bool alias, int& reached, struct stat& st) {
    reached = device.isEmpty() ? -1 : userfs::openPath(device);
    if (reached < 0) return errno == ELOOP ? DeviceCheck::NotTerminal : DeviceCheck::Missing;
    if (::fstat(reached, &st) != 0) return DeviceCheck::Missing;
    return checkReached(device, st, alias);
}

} // namespace

DeviceCheck checkDevice(const QString& device, bool alias) {
    int reached = -1;
    struct stat st {};
    const DeviceCheck check = reachDevice(device, alias, reached, st);
    if (reached >= 0) ::close(reached);
    return check;
}

OpenResult openPort(const QString& name) {
    OpenResult r;
    const Resolution res = resolvePortName(name);
    r.device = res.device;
    // The device is reached once, as a descriptor that opens nothing (O_PATH), checked on that
    // descriptor and then opened through it: a link swapped in the meantime changes nothing.
    int reached = -1;
    struct stat checked {};
    if (reachDevice(res.device, res.alias, reached, checked) != DeviceCheck::Terminal) {
        if (reached >= 0) ::close(reached);
        r.error = OpenError::NoSuchPort;
        return r;
    }
    int fd = ::open(QStringLiteral("/proc/self/fd/%1").arg(reached).toLatin1().constData(),
                    O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::close(reached);
    struct stat opened {};
    if (fd >= 0 &&
        (::fstat(fd, &opened) != 0 || opened.st_rdev != checked.st_rdev || opened.st_ino != checked.st_ino)) {
        ::close(fd);
        r.error = OpenError::NoSuchPort;
        return r;
    }
    if (fd < 0) {
        r.sysError = errno;
        r.error = errno == EBUSY                      ? OpenError::InUse
                  : errno == ENOENT || errno == ENXIO ? OpenError::NoSuchPort
                                                      : OpenError::Failed;
        return r;
    }
    if (fd < 3) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) {
            r.sysError = errno;
            r.error = OpenError::Failed;
            return r;
        }
        fd = moved;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        r.error = OpenError::NoSuchPort;
        return r;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        r.sysError = errno;
        ::close(fd);
        r.error = errno == EWOULDBLOCK ? OpenError::InUse : OpenError::Failed;
        return r;
    }
    ::ioctl(fd, TIOCEXCL);
    r.fd = fd;
    return r;
}

void closePort(int fd) {
    if (fd < 0) return;
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void encodeLineSettings(const LineSettings& s, TermiosImage& t) {
    t.iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                                      IXON | IXANY | IXOFF | IMAXBEL | INPCK | IGNPAR);
    if (s.parityCheck) t.iflag |= INPCK;
    if (s.xonXoffOutput) t.iflag |= IXON;
    if (s.xonXoffInput) t.iflag |= IXOFF;

    t.oflag &= ~static_cast<uint32_t>(OPOST);
    t.lflag &=
        ~static_cast<uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);

    t.cflag &= ~static_cast<uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.cflag |= CREAD | CLOCAL;
    switch (s.dataBits) {
    case 5:
        t.cflag |= CS5;
        break;
    case 6:
        t.cflag |= CS6;
        break;
    case 7:
        t.cflag |= CS7;
        break;
    default:
        t.cflag |= CS8;
        break;
    }
    switch (s.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        t.cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        t.cflag |= PARENB;
        break;
    case Parity::Mark:
        t.cflag |= PARENB | PARODD | CMSPAR;
        break;
    case Parity::Space:
        t.cflag |= PARENB | CMSPAR;
        break;
    }
    if (s.stopBits != StopBits::One) t.cflag |= CSTOPB;
    if (s.rtsCtsFlow) t.cflag |= CRTSCTS;

    if (s.baudRate > 0) {
        // The input rate follows the output rate (input bits 0); a rate without its own
        // constant goes to the driver as a number.
        t.cflag &= ~static_cast<uint32_t>(CBAUD | (CBAUD << IBSHIFT));
        uint32_t code = BOTHER;
        for (const StandardRate& r : kStandardRates)
            if (r.rate == s.baudRate) code = r.code;
        t.cflag |= code;
        t.ispeed = s.baudRate;
        t.ospeed = s.baudRate;
    }

    t.cc[VMIN] = 1;
    t.cc[VTIME] = 0;
    t.cc[VSTART] = s.xonChar;
    t.cc[VSTOP] = s.xoffChar;
}

bool readTermios(int fd, TermiosImage* image) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    image->iflag = t.c_iflag;
    image->oflag = t.c_oflag;
    image->cflag = t.c_cflag;
    image->lflag = t.c_lflag;
    image->line = t.c_line;
    static_assert(sizeof image->cc == sizeof t.c_cc);
    std::memcpy(image->cc, t.c_cc, sizeof t.c_cc);
    image->ispeed = t.c_ispeed;
    image->ospeed = t.c_ospeed;
    return true;
}

bool writeTermios(int fd, const TermiosImage& image) {
    termios2 t{};
    t.c_iflag = image.iflag;
    t.c_oflag = image.oflag;
    t.c_cflag = image.cflag;
    t.c_lflag = image.lflag;
    t.c_line = image.line;
    std::memcpy(t.c_cc, image.cc, sizeof t.c_cc);
    t.c_ispeed = image.ispeed;
    t.c_ospeed = image.ospeed;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool applyLineSettings(int fd, const LineSettings& settings) {
    TermiosImage image;
    if (!readTermios(fd, &image)) return false;
    encodeLineSettings(settings, image);
    bool ok = writeTermios(fd, image);
    TermiosImage back;
    if (ok && settings.baudRate > 0 && readTermios(fd, &back)) ok = back.ospeed == settings.baudRate;
    if (settings.dtr != LineLevel::Leave) setDtr(fd, settings.dtr == LineLevel::On);
    if (settings.rts != LineLevel::Leave) setRts(fd, settings.rts == LineLevel::On);
    return ok;
}

std::optional<ModemLines> modemLines(int fd) {
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) return std::nullopt;
    ModemLines m;
    m.dtr = bits & TIOCM_DTR;
    m.rts = bits & TIOCM_RTS;
    m.cts = bits & TIOCM_CTS;
    m.dsr = bits & TIOCM_DSR;
    m.dcd = bits & TIOCM_CAR;
    m.ring = bits & TIOCM_RNG;
    return m;
}

bool setDtr(int fd, bool on) {
    return setModemBit(fd, TIOCM_DTR, on);
}
bool setRts(int fd, bool on) {
    return setModemBit(fd, TIOCM_RTS, on);
}

std::optional<LineCounters> lineCounters(int fd) {
    serial_icounter_struct ic{};
    if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return std::nullopt;
    LineCounters c;
    c.cts = static_cast<uint32_t>(ic.cts);
    c.dsr = static_cast<uint32_t>(ic.dsr);
    c.ring = static_cast<uint32_t>(ic.rng);
    c.dcd = static_cast<uint32_t>(ic.dcd);
    c.rx = static_cast<uint32_t>(ic.rx);
    c.tx = static_cast<uint32_t>(ic.tx);
    c.frame = static_cast<uint32_t>(ic.frame);
    c.overrun = static_cast<uint32_t>(ic.overrun);
    c.parity = static_cast<uint32_t>(ic.parity);
    c.breaks = static_cast<uint32_t>(ic.brk);
    c.bufferOverrun = static_cast<uint32_t>(ic.buf_overrun);
    return c;
}

bool setBreak(int fd, bool on) {
    return ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

void purge(int fd, bool input, bool output) {
    if (!input && !output) return;
    ::ioctl(fd, TCFLSH, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH);
}

} // namespace serial

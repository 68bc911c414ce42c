#pragma once
// Serial ports on Linux terminals: which device a port name stands for, opening that device for
// one user at a time, and its line settings, modem lines and line events through termios.
//
// Only terminal devices are ever opened. A name that resolves to anything else (a regular file,
// a FIFO, a character device that is no terminal such as a watchdog) is refused before the
// device is opened, so opening a port can never trigger another device's effects.

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace serial {

// ---------------------------------------------------------------------------------------------
// Port names

// A port name that stands for a device path, for devices whose names do not follow COMn.
struct PortAlias {
    QString name;   // the port name, e.g. "COM3"; compared without regard to letter case
    QString device; // the device path, e.g. "/dev/pts/4"
};

// Registry key (HKEY_LOCAL_MACHINE) whose string values are aliases: value name = port name,
// value = device path.
inline constexpr const char* kAliasKey = "SOFTWARE\\Orvane\\PortAliases";

// The aliases in the order resolvePortName consults them: first those of the environment
// variable ORVANE_PORT_ALIASES ("COM3=/dev/pts/4,COM4=/dev/pts/5"; malformed entries are
// skipped), then those of the registry. Read on every call.
QList<PortAlias> portAliases();

// Where sysfs is mounted: environment ORVANE_SYSFS_ROOT, "/sys" when unset (tests point it at a
// tree of their own). Read on every call.
QString sysfsRoot();

struct Resolution {
    QString device;     // the device path the name stands for (empty for an empty name)
    bool alias = false; // it came from an alias
};

// The device path of a port name: its alias (see portAliases), else "COMn" (any letter case,
// n >= 1) is /dev/ttyS(n-1), else a name that begins with "/" is a device path, else
// /dev/<name>. Says nothing about whether the device exists or is a terminal.
Resolution resolvePortName(const QString& name);

enum class DeviceCheck {
    Terminal,    // may be opened as a port
    Missing,     // nothing at that path
    NotTerminal, // something that is no terminal device; it must not be opened
};

// Decides, without opening it, whether `device` is a terminal that may be opened as a port: a
// character device listed under <sysfs>/class/tty (matched by device number), or, for a device
// named by an alias, also a pseudo-terminal's device end (which sysfs does not list).
DeviceCheck checkDevice(const QString& device, bool alias);

// ---------------------------------------------------------------------------------------------
// Opening

enum class OpenError {
    None,
    NoSuchPort, // missing, or no terminal device (refused without being opened)
    InUse,      // another user holds the port
    Failed,     // the system refused the open (permissions, device error)
};

struct OpenResult {
    int fd = -1; // >= 3 on success, so it never reads as 0 ("closed") or a standard stream
    OpenError error = OpenError::None;
    QString device;
    int sysError = 0; // errno of the failing call, when there was one
};

// Resolves and checks the name, then opens the device non-blocking, without making it the
// controlling terminal, and for this user alone: an advisory whole-file lock (flock) keeps out
// every program that locks its ports the same way, and the terminal's exclusive mode (TIOCEXCL)
// keeps every further open of the device from succeeding for unprivileged processes.
OpenResult openPort(const QString& name);

// Ends exclusive mode and closes the descriptor (which releases the lock).
void closePort(int fd);

// ---------------------------------------------------------------------------------------------
// Line settings

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
enum class LineLevel { Leave, On, Off };

struct LineSettings {
    uint32_t baudRate = 9600; // any rate; 0 leaves the rate as it is
    int dataBits = 8;         // 5..8
    Parity parity = Parity::None;
    bool parityCheck = false; // check received parity (INPCK)
    // One and a half stop bits exist only for 5-bit words on a UART; the driver is asked for
    // its long stop (CSTOPB), which it gives as 1.5 for 5 data bits and as 2 otherwise.
    StopBits stopBits = StopBits::One;
    bool rtsCtsFlow = false;    // hardware flow control in both directions (CRTSCTS)
    bool xonXoffOutput = false; // stop sending on XOFF (IXON)
    bool xonXoffInput = false;  // send XOFF/XON as the input queue fills and drains (IXOFF)
    uint8_t xonChar = 17;
    uint8_t xoffChar = 19;
    LineLevel dtr = LineLevel::On;
    LineLevel rts = LineLevel::On;
};

// The kernel's termios2 record in plain types, for inspecting what a port is set to.
struct TermiosImage {
    uint32_t iflag = 0;
    uint32_t oflag = 0;
    uint32_t cflag = 0;
    uint32_t lflag = 0;
    uint8_t line = 0;
    uint8_t cc[19] = {};
    uint32_t ispeed = 0;
    uint32_t ospeed = 0;
};

// Applies the settings to `image` in place: raw binary transfer (no echo, no line editing, no
// signals, no output processing, no translation of CR and NL, a read returns as soon as one
// byte is there), receiver on, modem control lines ignored for opening and reading (CLOCAL),
// and the settings above. A standard rate is set as its B constant, any other as BOTHER with the
// rate in ispeed and ospeed. Fields the settings do not cover keep their values.
void encodeLineSettings(const LineSettings& settings, TermiosImage& image);

bool readTermios(int fd, TermiosImage* image);
bool writeTermios(int fd, const TermiosImage& image);

// Reads the port's termios, applies encodeLineSettings, writes it back, and sets DTR and RTS as
// asked. False when the termios could not be written or the driver did not take the baud rate
// (read back different); DTR and RTS are set where the driver has modem lines and their
// failure is not reported.
bool applyLineSettings(int fd, const LineSettings& settings);

// ---------------------------------------------------------------------------------------------
// Modem lines, line events, break and queues

struct ModemLines {
    bool dtr = false;
    bool rts = false;
    bool cts = false;
    bool dsr = false;
    bool dcd = false; // receive-line-signal detect
    bool ring = false;
};

// The present state of the lines; nothing when the driver has no modem lines (pseudo-terminals).
std::optional<ModemLines> modemLines(int fd);
bool setDtr(int fd, bool on);
bool setRts(int fd, bool on);

// The driver's running counts of line events since the port was opened (TIOCGICOUNT). A change
// in a count between two readings means that event happened in between, however briefly.
// Nothing when the driver keeps no counts (pseudo-terminals).
struct LineCounters {
    uint32_t cts = 0;
    uint32_t dsr = 0;
    uint32_t ring = 0; // trailing edges of the ring indicator
    uint32_t dcd = 0;
    uint32_t rx = 0;
    uint32_t tx = 0;
    uint32_t frame = 0;
    uint32_t overrun = 0;
    uint32_t parity = 0;
    uint32_t breaks = 0;
    uint32_t bufferOverrun = 0;
};
std::optional<LineCounters> lineCounters(int fd);

// Starts (true) or ends (false) sending a break.
bool setBreak(int fd, bool on);

// Discards what waits in the driver's receive and/or transmit queue.
void purge(int fd, bool input, bool output);

} // namespace serial

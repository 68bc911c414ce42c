#pragma once
// Serial ports on Linux terminals: which device a port name stands for, opening that device for
// one user at a time, and its line settings, modem lines and line events through termios; the
// machine's list of serial devices; and a port control with the members of Microsoft's Comm
// control that the service's serial control uses.
//
// Only terminal devices are ever opened. A name that resolves to anything else (a regular file,
// a FIFO, a character device that is no terminal such as a watchdog) is refused before the
// device is opened, so opening a port can never trigger another device's effects.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QSocketNotifier;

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
// character device listed under <sysfs>/class/tty (matched by device number) with hardware behind
// it (the entry's `device` link; the serial devices of listPorts), or, for a device named by an
// alias, also a pseudo-terminal's device end (which sysfs does not list). Virtual consoles, the
// system console and the other terminals without hardware are refused unless an alias names them.
// Every device that <sysfs>/class/tty/console/active names (the kernel's console, which may be a
// serial port) is refused, alias or not. The path is walked as platform/userfs walks it: a link
// that another user could have planted is not followed, and what it stands for is NotTerminal.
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

// Resolves and checks the name (checkDevice), then opens the device non-blocking, without making
// it the controlling terminal, and for this user alone: an advisory whole-file lock (flock) keeps
// out every program that locks its ports the same way, and the terminal's exclusive mode
// (TIOCEXCL) keeps every further open of the device from succeeding for unprivileged processes.
// The device is reached once and the check is made on what was reached, which is then opened:
// a link swapped between the check and the open cannot bring in another device.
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

// ---------------------------------------------------------------------------------------------
// Port list

// One serial device of the machine.
struct PortInfo {
    // The name a page opens it by: the first alias (see portAliases) that stands for this device,
    // else for ttyS<n> the name COMn+1 that resolvePortName turns into it (unless an alias has
    // taken that name for another device), else the kernel's device name (ttyUSB0).
    QString portName;
    // "<description> (<port name>)". The description is the USB product string of an adapter
    // that reports one; else, for a device whose driver is bound, "USB Serial Device" (a USB
    // modem-class adapter, cdc_acm), "USB Serial Port" (another USB adapter) or
    // "Communications Port" (a port of the machine itself). A device with neither has no
    // description, and the friendly name is empty.
    QString friendlyName;
    // The first hardware id, in the form the device class uses elsewhere: USB\VID_xxxx&PID_xxxx
    // (upper-case hex) for a USB adapter, PCI\VEN_xxxx&DEV_xxxx for a PCI card, ACPI\<id> (e.g.
    // ACPI\PNP0501) for a port the firmware describes, else the device's modalias; empty when
    // none of these is known.
    QString hardwareId;
    QString device; // /dev/<kernel name>
};

// The serial devices under <sysfs>/class/tty (see sysfsRoot), in natural order of their kernel
// names (ttyS2 before ttyS10). A device counts when its entry has a `device` link (consoles and
// pseudo-terminals have none) and, for a port of the UART layer (an entry with a `type`
// attribute), when a UART is behind it (type not 0). Reads sysfs and the aliases on every call.
QList<PortInfo> listPorts();

// ---------------------------------------------------------------------------------------------
// Port control (Microsoft's Comm control)

// Values of MSComm::CommEvent: what the last OnComm reports.
namespace CommEvents {
enum : int {
    Receive = 2,   // at least RThreshold bytes wait in the receive buffer
    RxOver = 1008, // the receive buffer was full: received bytes were dropped
    TxFull = 1010, // the send buffer was full: bytes given to Output were dropped
};
} // namespace CommEvents

// One serial port driven from the thread that created the control, with the members of
// Microsoft's Comm control that a host uses: the port number, the settings text, RTS, the receive
// threshold, open and close, sending (Output), taking what arrived (Input) and the event OnComm
// with its code in CommEvent. Received bytes are read as they arrive, from the thread's Qt event
// loop; OnComm is raised from there. Everything crosses as binary bytes.
//
// Port COMn is the port name "COM" + n: it opens like any port name (resolvePortName and the
// terminal check of openPort, so an alias applies and nothing but a terminal is opened).
class MSComm : public QObject {
    Q_OBJECT
public:
    // Sizes of the two buffers the control keeps beside the driver's own queues.
    static constexpr qsizetype kInBufferSize = 1 << 20;
    static constexpr qsizetype kOutBufferSize = 1 << 20;

    // A closed control: port 1, "9600,N,8,1", RTS off, receive threshold 0 (no receive events).
    explicit MSComm(QObject* parent = nullptr);
    // Closes an open port.
    ~MSComm() override;

    // The port number, 1 to 255. A set is refused (false, nothing changes) for a number out of
    // range and while the port is open.
    int CommPort() const { return m_commPort; }
    bool setCommPort(int port);

    // "baud,parity,data bits,stop bits", e.g. "9600,N,8,1": any positive baud rate; parity N, E,
    // O, M or S (either case); 5 to 8 data bits; stop bits 1, 1.5 or 2. A set of any other text
    // is refused (false) and the previous settings stay; an accepted one reaches an open port at
    // once (false when the driver refused it).
    QString Settings() const { return m_settings; }
    bool setSettings(const QString& settings);

    // The RTS line while the port is open (on an open port at once). DTR is on while it is open.
    bool RTSEnable() const { return m_rtsEnable; }
    void setRTSEnable(bool on);

    // OnComm with CommEvent Receive is raised after an arrival when at least this many bytes
    // wait in the receive buffer; 0 raises none. Negative values count as 0.
    int RThreshold() const { return m_rThreshold; }
    void setRThreshold(int bytes);

    // Open (true) or close (false) the port. Opening an open port and closing a closed one do
    // nothing. Opening fails (false, the port stays closed) when the name does not stand for a
    // terminal device, when the device is held by another user or cannot be opened; opening
    // empties both buffers. Closing drops what was not yet sent.
    bool PortOpen() const { return m_fd >= 0; }
    bool setPortOpen(bool open);

    // Sends the bytes: as much as the driver takes at once, the rest as it drains. False when
    // the port is closed. Bytes beyond kOutBufferSize waiting are dropped and OnComm reports TxFull.
    bool setOutput(const QByteArray& bytes);

    // Takes everything in the receive buffer.
    QByteArray Input();
    qsizetype InBufferCount() const { return m_in.size(); }
    // Bytes given to Output that the driver has not yet taken.
    qsizetype OutBufferCount() const { return m_out.size(); }

    // The code of the last OnComm (see CommEvents); 0 before the first.
    int CommEvent() const { return m_commEvent; }

    // Makes the control what it was at creation, keeping only its port number: closes the port,
    // empties the buffers, and restores the settings, RTS, threshold and event code. Safe to call
    // from an OnComm handler.
    void Reset();

    // The open port's descriptor (-1 while closed), for inspection.
    int descriptor() const { return m_fd; }

signals:
    // Something happened on the port; CommEvent says what. Raised on the control's thread.
    void OnComm();

private:
    void onReadable();
    void onWritable();
    void flushOutput();
    void raise(int code);
    void closeNow();

    int m_commPort = 1;
    QString m_settings;
    bool m_rtsEnable = false;
    int m_rThreshold = 0;
    int m_commEvent = 0;
    int m_fd = -1;
    QByteArray m_in;
    QByteArray m_out;
    // Children of the control; released with deleteLater, as a handler may close the port
    // while a notifier's signal is being delivered.
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
};

} // namespace serial

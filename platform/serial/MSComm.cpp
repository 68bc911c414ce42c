#include "serial.h"

#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <unistd.h>

namespace serial {
namespace {

const QString kDefaultSettings = QStringLiteral("9600,N,8,1");

std::optional<LineSettings> parseSettings(const QString& text) {
    const QStringList fields = text.split(u',');
    if (fields.size() != 4) return std::nullopt;
    LineSettings s;
    bool ok = false;
    const qlonglong baud = fields[0].trimmed().toLongLong(&ok);
    if (!ok || baud <= 0 || baud > 0xFFFFFFFFLL) return std::nullopt;
    s.baudRate = static_cast<uint32_t>(baud);

    const QString parity = fields[1].trimmed().toUpper();
    if (parity.size() != 1) return std::nullopt;
    switch (parity[0].unicode()) {
    case u'N':
        s.parity = Parity::None;
        break;
    case u'E':
        s.parity = Parity::Even;
        break;
    case u'O':
        s.parity = Parity::Odd;
        break;
    case u'M':
        s.parity = Parity::Mark;
        break;
    case u'S':
        s.parity = Parity::Space;
        break;
    default:
        return std::nullopt;
    }
    s.parityCheck = s.parity != Parity::None;

    const int bits = fields[2].trimmed().toInt(&ok);
    if (!ok || bits < 5 || bits > 8) return std::nullopt;
    s.dataBits = bits;

    const QString stop = fields[3].trimmed();
    if (stop == QStringLiteral("1"))
        s.stopBits = StopBits::One;
    else if (stop == QStringLiteral("1.5"))
        s.stopBits = StopBits::OneAndHalf;
    else if (stop == QStringLiteral("2"))
        s.stopBits = StopBits::Two;
    else
        return std::nullopt;
    return s;
}

} // namespace

MSComm::MSComm(QObject* parent) : QObject(parent), m_settings(kDefaultSettings) {}

MSComm::~MSComm() {
    closeNow();
}

bool MSComm::setCommPort(int port) {
    if (port < 1 || port > 255 || PortOpen()) return false;
    m_commPort = port;
    return true;
}

bool MSComm::setSettings(const QString& settings) {
    std::optional<LineSettings> s = parseSettings(settings);
    if (!s) return false;
    if (PortOpen()) {
        s->rts = m_rtsEnable ? LineLevel::On : LineLevel::Off;
        if (!applyLineSettings(m_fd, *s)) {
            // The driver refused part of it: what it had before stays in force.
            if (std::optional<LineSettings> previous = parseSettings(m_settings)) {
                previous->rts = s->rts;
                applyLineSettings(m_fd, *previous);
            }
            return false;
        }
    }
    m_settings = settings;
    return true;
}

void MSComm::setRTSEnable(bool on) {
    m_rtsEnable = on;
    if (PortOpen()) setRts(m_fd, on);
}

void MSComm::setRThreshold(int bytes) {
    m_rThreshold = bytes < 0 ? 0 : bytes;
}

bool MSComm::setPortOpen(bool open) {
    if (!open) {
        closeNow();
        return true;
    }
    if (PortOpen()) return true;
    const OpenResult r = openPort(QStringLiteral("COM%1").arg(m_commPort));
    if (r.fd < 0) return false;
    LineSettings s = parseSettings(m_settings).value_or(LineSettings{});
    s.dtr = LineLevel::On;
    s.rts = m_rtsEnable ? LineLevel::On : LineLevel::Off;
    // A rate the driver does not take leaves it at what it had; the port is open all the same.
    applyLineSettings(r.fd, s);
    m_fd = r.fd;
    m_in.clear();
    m_out.clear();
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &MSComm::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &MSComm::onWritable);
    return true;
}

bool MSComm::setOutput(const QByteArray& bytes) {
    if (!PortOpen()) return false;
    const qsizetype room = kOutBufferSize - m_out.size();
    const bool overflow = bytes.size() > room;
    m_out.append(overflow ? bytes.left(room) : bytes);
    flushOutput();
    if (overflow) raise(CommEvents::TxFull);
    return true;
}

QByteArray MSComm::Input() {
    QByteArray taken;
    taken.swap(m_in);
    return taken;
}

void MSComm::Reset() {
    closeNow();
    m_settings = kDefaultSettings;
    m_rtsEnable = false;
    m_rThreshold = 0;
    m_commEvent = 0;
}

void MSComm::onReadable() {
    if (m_fd < 0) return;
    const int fd = m_fd;
    bool dropped = false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            const qsizetype room = kInBufferSize - m_in.size();
            if (n > room) dropped = true;
            m_in.append(buf, std::min<qsizetype>(n, room));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Hang-up (the device went away, or a pseudo-terminal's other end closed): nothing more
        // will come, and watching on would only report the hang-up again and again.
        m_readNotifier->setEnabled(false);
        break;
    }
    // A handler may close or reset the control: each raise checks that the port is still the one
    // read from.
    if (dropped) raise(CommEvents::RxOver);
    if (m_fd == fd && m_rThreshold > 0 && m_in.size() >= m_rThreshold) raise(CommEvents::Receive);
}

void MSComm::onWritable() {
    flushOutput();
}

void MSComm::flushOutput() {
    while (!m_out.isEmpty() && m_fd >= 0) {
        const ssize_t n = ::write(m_fd, m_out.constData(), size_t(m_out.size()));
        if (n > 0) {
            m_out.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The device is gone: what waits can no longer be sent.
        m_out.clear();
    }
    if (m_writeNotifier) m_writeNotifier->setEnabled(!m_out.isEmpty());
}

void MSComm::raise(int code) {
    m_commEvent = code;
    emit OnComm();
}

void MSComm::closeNow() {
    // Notifiers stop before the descriptor they watch is closed.
    for (QSocketNotifier* n : {m_readNotifier, m_writeNotifier}) {
        if (!n) continue;
        n->setEnabled(false);
        n->deleteLater();
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (m_fd >= 0) closePort(m_fd);
    m_fd = -1;
    m_in.clear();
    m_out.clear();
}

} // namespace serial

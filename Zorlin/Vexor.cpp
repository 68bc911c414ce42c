#include "Vexor.h"

#include "PortLink.h"
#include "TReadThread.h"
#include "TWriteThread.h"
#include "VexorWindow.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace {

const QString kAlreadyOpen = QStringLiteral(u"此串口已经打开");
const QString kCannotOpen = QStringLiteral(u"打开串口出错\r\n此串口不存在或被占用");
const QString kNoEvent = QStringLiteral(u"无法创建事件");
const QString kNoReader = QStringLiteral(u"无法创建读线程");
const QString kNoWriter = QStringLiteral(u"无法创建写线程");

serial::Parity toSerial(TParity p) {
    switch (p) {
    case TParity::None:
        return serial::Parity::None;
    case TParity::Odd:
        return serial::Parity::Odd;
    case TParity::Even:
        return serial::Parity::Even;
    case TParity::Mark:
        return serial::Parity::Mark;
    case TParity::Space:
        return serial::Parity::Space;
    }
    return serial::Parity::None;
}

serial::StopBits toSerial(TStopBits s) {
    switch (s) {
    case TStopBits::_1:
        return serial::StopBits::One;
    case TStopBits::_1_5:
        return serial::StopBits::OneAndHalf;
    case TStopBits::_2:
        return serial::StopBits::Two;
    }
    return serial::StopBits::One;
}

} // namespace

Vexor::Vexor() : m_window(new VexorWindow(this)) {}

Vexor::~Vexor() {
    ClosePort();
    m_window->engineGone();
}

template <class T> void Vexor::change(T& field, const T& value, Apply apply) {
    if (field == value) return;
    field = value;
    if (!m_link) return;
    if (apply == Apply::Line)
        applyLine();
    else if (apply == Apply::Timeouts)
        applyTimeouts();
}

void Vexor::setCommName(const QString& v) {
    change(m_s.commName, v, Apply::None);
}
void Vexor::setBaudRate(uint32_t v) {
    change(m_s.baudRate, v, Apply::Line);
}
void Vexor::setParityCheck(bool v) {
    change(m_s.parityCheck, v, Apply::Line);
}
void Vexor::setOutx_CtsFlow(bool v) {
    change(m_s.outxCtsFlow, v, Apply::Line);
}
void Vexor::setOutx_DsrFlow(bool v) {
    change(m_s.outxDsrFlow, v, Apply::Line);
}
void Vexor::setDtrControl(TDtrControl v) {
    change(m_s.dtrControl, v, Apply::Line);
}
void Vexor::setDsrSensitivity(bool v) {
    change(m_s.dsrSensitivity, v, Apply::Line);
}
void Vexor::setTxContinueOnXoff(bool v) {
    change(m_s.txContinueOnXoff, v, Apply::Line);
}
void Vexor::setOutx_XonXoffFlow(bool v) {
    change(m_s.outxXonXoffFlow, v, Apply::Line);
}
void Vexor::setInx_XonXoffFlow(bool v) {
    change(m_s.inxXonXoffFlow, v, Apply::Line);
}
void Vexor::setReplaceWhenParityError(bool v) {
    change(m_s.replaceWhenParityError, v, Apply::Line);
}
void Vexor::setIgnoreNullChar(bool v) {
    change(m_s.ignoreNullChar, v, Apply::Line);
}
void Vexor::setRtsControl(TRtsControl v) {
    change(m_s.rtsControl, v, Apply::Line);
}
void Vexor::setXonLimit(uint16_t v) {
    change(m_s.xonLimit, v, Apply::Line);
}
void Vexor::setXoffLimit(uint16_t v) {
    change(m_s.xoffLimit, v, Apply::Line);
}
void Vexor::setByteSize(TByteSize v) {
    change(m_s.byteSize, v, Apply::Line);
}
void Vexor::setParity(TParity v) {
    change(m_s.parity, v, Apply::None);
}
void Vexor::setStopBits(TStopBits v) {
    change(m_s.stopBits, v, Apply::Line);
}
void Vexor::setXonChar(uint8_t v) {
    change(m_s.xonChar, v, Apply::Line);
}
void Vexor::setXoffChar(uint8_t v) {
    change(m_s.xoffChar, v, Apply::Line);
}
void Vexor::setReplacedChar(uint8_t v) {
    change(m_s.replacedChar, v, Apply::Line);
}
void Vexor::setReadIntervalTimeout(uint32_t v) {
    change(m_s.readIntervalTimeout, v, Apply::Timeouts);
}
void Vexor::setReadTotalTimeoutMultiplier(uint32_t v) {
    change(m_s.readTotalTimeoutMultiplier, v, Apply::Timeouts);
}
void Vexor::setReadTotalTimeoutConstant(uint32_t v) {
    change(m_s.readTotalTimeoutConstant, v, Apply::Timeouts);
}
void Vexor::setWriteTotalTimeoutMultiplier(uint32_t v) {
    change(m_s.writeTotalTimeoutMultiplier, v, Apply::Timeouts);
}
void Vexor::setWriteTotalTimeoutConstant(uint32_t v) {
    change(m_s.writeTotalTimeoutConstant, v, Apply::Timeouts);
}

void Vexor::setLineCounterSource(LineCounterSource source) {
    m_lineCounters = std::move(source);
}

int Vexor::Handle() const {
    return m_link ? m_link->fd() : 0;
}

bool Vexor::SendQueueEmpty() const {
    return m_link ? m_link->sendQueueEmpty.load() : true;
}

void Vexor::applyLine() {
    serial::LineSettings ls;
    ls.baudRate = m_s.baudRate;
    ls.dataBits = int(m_s.byteSize) + 5;
    ls.parity = toSerial(m_s.parity);
    ls.parityCheck = m_s.parityCheck;
    ls.stopBits = toSerial(m_s.stopBits);
    ls.rtsCtsFlow = m_s.outxCtsFlow || m_s.rtsControl == TRtsControl::RtsHandshake;
    ls.xonXoffOutput = m_s.outxXonXoffFlow;
    ls.xonXoffInput = m_s.inxXonXoffFlow;
    ls.xonChar = m_s.xonChar;
    ls.xoffChar = m_s.xoffChar;
    ls.dtr = m_s.dtrControl == TDtrControl::DtrDisable ? serial::LineLevel::Off : serial::LineLevel::On;
    ls.rts = m_s.rtsControl == TRtsControl::RtsEnable    ? serial::LineLevel::On
             : m_s.rtsControl == TRtsControl::RtsDisable ? serial::LineLevel::Off
                                                         : serial::LineLevel::Leave;
    // What the driver makes of the settings is not looked at: a setting it refuses leaves that part
    // of the line as it was, and the port stays usable.
    serial::applyLineSettings(m_link->fd(), ls);
    m_link->ignoreNull = m_s.ignoreNullChar;
}

void Vexor::applyTimeouts() {
    m_link->setReadTimeouts(
        {m_s.readIntervalTimeout, m_s.readTotalTimeoutMultiplier, m_s.readTotalTimeoutConstant});
}

void Vexor::OpenPort() {
    if (m_link) throw ECommsError(kAlreadyOpen);
    const serial::OpenResult opened = serial::openPort(m_s.commName);
    if (opened.fd < 0) throw ECommsError(kCannotOpen);
    serial::purge(opened.fd, true, true);
    std::shared_ptr<PortLink> link = PortLink::create(opened.fd, m_window, m_lineCounters);
    if (!link) throw ECommsError(kNoEvent);
    m_link = link;
    applyTimeouts();
    applyLine();
    try {
        m_reader = std::make_unique<TReadThread>(link);
    } catch (const std::system_error&) {
        m_link.reset();
        throw ECommsError(kNoReader);
    }
    try {
        m_writer = std::make_unique<TWriteThread>(link);
    } catch (const std::system_error&) {
        link->requestStop();
        m_reader->finish(m_stopWait);
        m_reader.reset();
        link->detachWindow();
        m_link.reset();
        throw ECommsError(kNoWriter);
    }
}

void Vexor::ClosePort() {
    if (!m_link) return;
    const std::shared_ptr<PortLink> link = std::move(m_link);
    link->requestStop();
    serial::purge(link->fd(), true, false);
    m_reader->finish(m_stopWait);
    m_reader.reset();
    serial::purge(link->fd(), false, true);
    link->sendQueueEmpty = true;
    m_writer->finish(m_stopWait);
    m_writer.reset();
    // A thread that did not end in time reports nothing more.
    link->detachWindow();
}

bool Vexor::PostWriteData(const char* data, uint16_t count) {
    if (!m_link || !m_writer || count == 0) return false;
    return m_link->enqueue(QByteArray(data, count));
}

void Vexor::ReadImmediate() {
    if (!m_link) return;
    char buf[TReadThread::kReadSize];
    const ssize_t n = ::read(m_link->fd(), buf, sizeof buf);
    if (n <= 0) return;
    int got = int(n);
    if (m_s.ignoreNullChar) got = int(std::remove(buf, buf + got, '\0') - buf);
    if (got > 0) m_link->post([data = QByteArray(buf, got)](Vexor& e) { e.fireReceiveData(data); });
}

// Each handler is copied before it runs: it may destroy this engine, and with it the original.
void Vexor::fireReceiveData(const QByteArray& data) {
    if (!OnReceiveData) return;
    auto handler = OnReceiveData;
    handler(*this, data.constData(), uint16_t(data.size()));
}

void Vexor::fireReceiveError(uint32_t mask) {
    if (!OnReceiveError) return;
    auto handler = OnReceiveError;
    handler(*this, mask);
}

void Vexor::fireModemStateChange(uint32_t code) {
    if (!OnModemStateChange) return;
    auto handler = OnModemStateChange;
    handler(*this, code);
}

void Vexor::fireRequestHangup() {
    if (!OnRequestHangup) return;
    auto handler = OnRequestHangup;
    handler(*this);
}

void Vexor::fireSendDataEmpty() {
    if (!OnSendDataEmpty) return;
    auto handler = OnSendDataEmpty;
    handler(*this);
}

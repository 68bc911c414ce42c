#pragma once
// Vexor: the serial engine. Opens one serial port, sets it up from its published properties and
// moves data through two threads of its own: a reader that gathers received bytes and watches
// the line, and a writer that sends queued buffers. Everything it reports reaches the owner as
// events fired on the thread that created the engine, from that thread's Qt event loop.
//
// All members are called on the creating thread.

#include "ECommsError.h"
#include "serial.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };
enum class TByteSize { _5, _6, _7, _8 };
enum class TDtrControl { DtrEnable, DtrDisable, DtrHandshake };
enum class TRtsControl { RtsEnable, RtsDisable, RtsHandshake, RtsTransmissionAvailable };

// Codes of OnModemStateChange. CTS, RLSD and ring combine as RLSD + ring, or CTS alone when CTS
// changed (a ring with RLSD gives 12, CTS with a ring 1). DSR and break, which have no place in
// that scheme, are reported with codes of their own when they come without any of the three:
// DSR 2, break 16, both 18.
namespace ModemState {
enum : uint32_t { Cts = 1, Dsr = 2, Ring = 4, Rlsd = 8, Break = 16 };
}

// Flags of OnReceiveError: the line errors since the last report.
namespace LineError {
enum : uint32_t { RxOver = 0x1, Overrun = 0x2, RxParity = 0x4, Frame = 0x8, Break = 0x10 };
}

class PortLink;
class TReadThread;
class TWriteThread;
class VexorWindow;

class Vexor {
public:
    // Sets the defaults and creates the hidden window on the calling thread.
    Vexor();
    // Closes an open port first, as ClosePort.
    ~Vexor();
    Vexor(const Vexor&) = delete;
    Vexor& operator=(const Vexor&) = delete;

    // Published properties. A setter stores a value only when it differs from the present one;
    // on an open port it then applies it at once (the time-outs to the reader, everything else
    // through the line set-up). CommName is used at the next open.
    QString CommName() const { return m_s.commName; }
    void setCommName(const QString& v);
    uint32_t BaudRate() const { return m_s.baudRate; }
    void setBaudRate(uint32_t v);
    bool ParityCheck() const { return m_s.parityCheck; }
    void setParityCheck(bool v);
    bool Outx_CtsFlow() const { return m_s.outxCtsFlow; }
    void setOutx_CtsFlow(bool v);
    // Kept for the record; Linux has no DSR output flow control.
    bool Outx_DsrFlow() const { return m_s.outxDsrFlow; }
    void setOutx_DsrFlow(bool v);
    // DtrHandshake has no Linux counterpart: DTR is then raised and left on.
    TDtrControl DtrControl() const { return m_s.dtrControl; }
    void setDtrControl(TDtrControl v);
    // Kept for the record; Linux cannot discard input while DSR is low.
    bool DsrSensitivity() const { return m_s.dsrSensitivity; }
    void setDsrSensitivity(bool v);
    // Kept for the record; Linux has no such choice.
    bool TxContinueOnXoff() const { return m_s.txContinueOnXoff; }
    void setTxContinueOnXoff(bool v);
    bool Outx_XonXoffFlow() const { return m_s.outxXonXoffFlow; }
    void setOutx_XonXoffFlow(bool v);
    bool Inx_XonXoffFlow() const { return m_s.inxXonXoffFlow; }
    void setInx_XonXoffFlow(bool v);
    // Kept for the record: with ParityCheck Linux delivers a byte received with a parity or
    // framing error as 0, whatever ReplacedChar says.
    bool ReplaceWhenParityError() const { return m_s.replaceWhenParityError; }
    void setReplaceWhenParityError(bool v);
    // Received 0 bytes are dropped by the reader.
    bool IgnoreNullChar() const { return m_s.ignoreNullChar; }
    void setIgnoreNullChar(bool v);
    // RtsHandshake turns on RTS/CTS flow control in both directions (Linux cannot separate
    // them); RtsTransmissionAvailable leaves RTS to the driver.
    TRtsControl RtsControl() const { return m_s.rtsControl; }
    void setRtsControl(TRtsControl v);
    // Kept for the record; the driver decides its own flow-control thresholds.
    uint16_t XonLimit() const { return m_s.xonLimit; }
    void setXonLimit(uint16_t v);
    uint16_t XoffLimit() const { return m_s.xoffLimit; }
    void setXoffLimit(uint16_t v);
    TByteSize ByteSize() const { return m_s.byteSize; }
    void setByteSize(TByteSize v);
    // Stored without being applied: an open port takes it at its next line set-up.
    TParity Parity() const { return m_s.parity; }
    void setParity(TParity v);
    // _1_5 asks the driver for its long stop bit, which a UART sends as 1.5 bits for 5-bit
    // words and as 2 bits otherwise.
    TStopBits StopBits() const { return m_s.stopBits; }
    void setStopBits(TStopBits v);
    uint8_t XonChar() const { return m_s.xonChar; }
    void setXonChar(uint8_t v);
    uint8_t XoffChar() const { return m_s.xoffChar; }
    void setXoffChar(uint8_t v);
    uint8_t ReplacedChar() const { return m_s.replacedChar; }
    void setReplacedChar(uint8_t v);
    // Read time-outs in ms. A read completes when 4096 bytes have come, or when
    // ReadIntervalTimeout passes after a byte without the next one, or when the total time-out
    // (ReadTotalTimeoutMultiplier x 4096 + ReadTotalTimeoutConstant, when not 0) passes after
    // the read began. An interval of 0 does not end a read; 0xFFFFFFFF with both totals 0
    // delivers whatever has come at once.
    uint32_t ReadIntervalTimeout() const { return m_s.readIntervalTimeout; }
    void setReadIntervalTimeout(uint32_t v);
    uint32_t ReadTotalTimeoutMultiplier() const { return m_s.readTotalTimeoutMultiplier; }
    void setReadTotalTimeoutMultiplier(uint32_t v);
    uint32_t ReadTotalTimeoutConstant() const { return m_s.readTotalTimeoutConstant; }
    void setReadTotalTimeoutConstant(uint32_t v);
    // Kept for the record: the writer sends every queued byte, however long that takes.
    uint32_t WriteTotalTimeoutMultiplier() const { return m_s.writeTotalTimeoutMultiplier; }
    void setWriteTotalTimeoutMultiplier(uint32_t v);
    uint32_t WriteTotalTimeoutConstant() const { return m_s.writeTotalTimeoutConstant; }
    void setWriteTotalTimeoutConstant(uint32_t v);

    // The port's descriptor while open (always 3 or more), 0 while closed.
    int Handle() const;
    // True when nothing waits to be sent (also while closed).
    bool SendQueueEmpty() const;

    // Opens CommName exclusively and starts both threads. Raises ECommsError: "此串口已经打开"
    // when open already; "打开串口出错\r\n此串口不存在或被占用" when the name is no terminal
    // device, the device is missing or another user holds it; "无法创建事件", "无法创建读线程",
    // "无法创建写线程" when the system refuses the resources. A failed open leaves nothing open.
    void OpenPort();
    // Stops both threads, waiting up to StopWait for each, and closes the port; nothing when
    // closed. A thread that has not ended by then is left to end by itself: it holds on to what
    // it uses, reports nothing more, and the device is closed when it ends.
    void ClosePort();
    // Queues a copy of `count` bytes for the writer; false (nothing queued) when the port is
    // closed, the writer has ended, count is 0, or the queue holds 10,000 buffers already.
    bool PostWriteData(const char* data, uint16_t count);
    // Reads what has arrived at once, outside the reader thread, and delivers it through
    // OnReceiveData like the reader's bytes; never waits. Nothing when closed.
    void ReadImmediate();

    // Events, fired on the creating thread when assigned. A handler may call any member,
    // including destroying the engine's owner.
    std::function<void(Vexor& sender, const char* buffer, uint16_t bufferLength)> OnReceiveData;
    std::function<void(Vexor& sender, uint32_t eventMask)> OnReceiveError;
    std::function<void(Vexor& sender, uint32_t modemEvent)> OnModemStateChange;
    // The reader or writer met an error it cannot go on from (the device went away) and ended.
    std::function<void(Vexor& sender)> OnRequestHangup;
    std::function<void(Vexor& sender)> OnSendDataEmpty;

    // How long ClosePort waits for each thread (10 s); tests shorten it.
    void setStopWait(std::chrono::milliseconds wait) { m_stopWait = wait; }
    // Where the reader reads the line-event counts of an open port; serial::lineCounters unless
    // a test stands in for a line that can change. Taken at the next OpenPort.
    using LineCounterSource = std::function<std::optional<serial::LineCounters>(int fd)>;
    void setLineCounterSource(LineCounterSource source);

private:
    friend class PortLink;
    friend class VexorWindow;
    friend class TReadThread;
    friend class TWriteThread;
    enum class Apply { None, Line, Timeouts };

    struct Settings {
        QString commName = QStringLiteral("COM2");
        uint32_t baudRate = 9600;
        bool parityCheck = false;
        bool outxCtsFlow = false;
        bool outxDsrFlow = false;
        TDtrControl dtrControl = TDtrControl::DtrEnable;
        bool dsrSensitivity = false;
        bool txContinueOnXoff = true;
        bool outxXonXoffFlow = true;
        bool inxXonXoffFlow = true;
        bool replaceWhenParityError = false;
        bool ignoreNullChar = false;
        TRtsControl rtsControl = TRtsControl::RtsEnable;
        uint16_t xonLimit = 500;
        uint16_t xoffLimit = 500;
        TByteSize byteSize = TByteSize::_8;
        TParity parity = TParity::None;
        TStopBits stopBits = TStopBits::_1;
        uint8_t xonChar = 17;
        uint8_t xoffChar = 19;
        uint8_t replacedChar = 0;
        uint32_t readIntervalTimeout = 100;
        uint32_t readTotalTimeoutMultiplier = 0;
        uint32_t readTotalTimeoutConstant = 0;
        uint32_t writeTotalTimeoutMultiplier = 0;
        uint32_t writeTotalTimeoutConstant = 0;
    };

    template <class T> void change(T& field, const T& value, Apply apply);
    void applyLine();
    void applyTimeouts();

    void fireReceiveData(const QByteArray& data);
    void fireReceiveError(uint32_t mask);
    void fireModemStateChange(uint32_t code);
    void fireRequestHangup();
    void fireSendDataEmpty();

    Settings m_s;
    VexorWindow* m_window;
    std::shared_ptr<PortLink> m_link;
    std::unique_ptr<TReadThread> m_reader;
    std::unique_ptr<TWriteThread> m_writer;
    std::chrono::milliseconds m_stopWait{10000};
    LineCounterSource m_lineCounters;
};

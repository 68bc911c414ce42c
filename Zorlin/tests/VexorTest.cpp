#include "Vexor.h"

#include "PortLink.h"
#include "PtyPair.h"
#include "TReadThread.h"
#include "ZorlinTestSupport.h"

#include <QThread>

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <condition_variable>
#include <mutex>

namespace {

const QString kCannotOpen = QStringLiteral(u"打开串口出错\r\n此串口不存在或被占用");

// What an engine reported, in order, with the thread each event came on.
struct Recorder {
    explicit Recorder(Vexor& engine) {
        engine.OnReceiveData = [this](Vexor&, const char* buffer, uint16_t length) {
            pieces << QByteArray(buffer, length);
            onCreatingThread = onCreatingThread && QThread::currentThread() == qApp->thread();
        };
        engine.OnModemStateChange = [this](Vexor&, uint32_t code) { modemCodes.push_back(code); };
        engine.OnReceiveError = [this](Vexor&, uint32_t mask) { errors.push_back(mask); };
        engine.OnRequestHangup = [this](Vexor&) { ++hangups; };
        engine.OnSendDataEmpty = [this](Vexor&) { ++sendEmpty; };
    }
    QByteArray received() const { return pieces.join(); }

    QList<QByteArray> pieces;
    std::vector<uint32_t> modemCodes;
    std::vector<uint32_t> errors;
    int hangups = 0;
    int sendEmpty = 0;
    bool onCreatingThread = true;
};

// Stands in for a line whose modem signals change, which a pseudo-terminal cannot produce: the
// test sets the counts the driver would keep. It can also hold the reader inside the call, like
// a driver call that never returns.
class LineDouble {
public:
    ~LineDouble() { release(); }

    // The reader's calls share the double's state, so a reader that is still held when the
    // double goes away finds it intact.
    Vexor::LineCounterSource source() {
        return [state = m_state](int fd) -> std::optional<serial::LineCounters> {
            std::unique_lock lock(state->mutex);
            ++state->calls;
            state->changed.notify_all();
            if (fd == state->stuckFd) {
                state->entered = true;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->stuckFd < 0; });
            }
            return state->counts;
        };
    }
    void change(const std::function<void(serial::LineCounters&)>& edit) {
        std::lock_guard lock(m_state->mutex);
        edit(m_state->counts);
    }
    void holdReaderOf(int fd) {
        std::lock_guard lock(m_state->mutex);
        m_state->stuckFd = fd;
        m_state->entered = false;
    }
    bool readerHeld(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, wait, [&] { return m_state->entered; });
    }
    // Waits until the reader has read the counts once more than `seen` times: the counts it
    // compares with are then in place.
    bool readerRead(int seen, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, wait, [&] { return m_state->calls > seen; });
    }
    void release() {
        std::lock_guard lock(m_state->mutex);
        m_state->stuckFd = -1;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        serial::LineCounters counts;
        int stuckFd = -1;
        bool entered = false;
        int calls = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

QByteArray pattern(qsizetype size) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

class VexorTest : public ZorlinFixture {
protected:
    void SetUp() override {
        ZorlinFixture::SetUp();
        ASSERT_TRUE(m_pty.valid());
        setAliases("COM3=" + m_pty.device());
        m_engine.setCommName("COM3");
        // Binary data: XON/XOFF would swallow bytes 0x11 and 0x13.
        m_engine.setOutx_XonXoffFlow(false);
        m_engine.setInx_XonXoffFlow(false);
    }

    static QString openError(Vexor& engine) {
        try {
            engine.OpenPort();
        } catch (const ECommsError& e) {
            return e.message();
        }
        return QString();
    }

    PtyPair m_pty;
    LineDouble m_line; // outlives the engine, whose reader may call it until the port closes
    Vexor m_engine;
};

TEST_F(VexorTest, StartsWithItsDefaults) {
    const Vexor v;
    EXPECT_EQ(v.CommName(), QStringLiteral("COM2"));
    EXPECT_EQ(v.BaudRate(), 9600u);
    EXPECT_FALSE(v.ParityCheck());
    EXPECT_FALSE(v.Outx_CtsFlow());
    EXPECT_FALSE(v.Outx_DsrFlow());
    EXPECT_EQ(v.DtrControl(), TDtrControl::DtrEnable);
    EXPECT_FALSE(v.DsrSensitivity());
    EXPECT_TRUE(v.TxContinueOnXoff());
    EXPECT_TRUE(v.Outx_XonXoffFlow());
    EXPECT_TRUE(v.Inx_XonXoffFlow());
    EXPECT_FALSE(v.ReplaceWhenParityError());
    EXPECT_FALSE(v.IgnoreNullChar());
    EXPECT_EQ(v.RtsControl(), TRtsControl::RtsEnable);
    EXPECT_EQ(v.XonLimit(), 500);
    EXPECT_EQ(v.XoffLimit(), 500);
    EXPECT_EQ(v.ByteSize(), TByteSize::_8);
    EXPECT_EQ(v.Parity(), TParity::None);
    EXPECT_EQ(v.StopBits(), TStopBits::_1);
    EXPECT_EQ(v.XonChar(), 17);
    EXPECT_EQ(v.XoffChar(), 19);
    EXPECT_EQ(v.ReplacedChar(), 0);
    EXPECT_EQ(v.ReadIntervalTimeout(), 100u);
    EXPECT_EQ(v.ReadTotalTimeoutMultiplier(), 0u);
    EXPECT_EQ(v.ReadTotalTimeoutConstant(), 0u);
    EXPECT_EQ(v.WriteTotalTimeoutMultiplier(), 0u);
    EXPECT_EQ(v.WriteTotalTimeoutConstant(), 0u);
    EXPECT_EQ(v.Handle(), 0);
    EXPECT_TRUE(v.SendQueueEmpty());
}

TEST_F(VexorTest, OpenAppliesTheLineAndSettersChangeAnOpenLineAtOnce) {
    m_engine.setBaudRate(19200);
    m_engine.setParity(TParity::Mark);
    m_engine.setParityCheck(true);
    m_engine.setStopBits(TStopBits::_2);
    m_engine.setInx_XonXoffFlow(true);
    m_engine.OpenPort();
    ASSERT_GE(m_engine.Handle(), 3);

    serial::TermiosImage t;
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_EQ(t.ospeed, 19200u);
    EXPECT_EQ(t.cflag & (PARODD | CMSPAR | CSTOPB), unsigned(PARODD | CMSPAR | CSTOPB));
    EXPECT_EQ(t.iflag & (INPCK | IXOFF | IXON), unsigned(INPCK | IXOFF));
    EXPECT_EQ(t.lflag & (ICANON | ECHO), 0u);

    // Someone else changes the line; storing the present value again must not touch it.
    auto setPeerSpeed = [&](uint32_t speed) {
        serial::TermiosImage other = t;
        other.cflag = (other.cflag & ~unsigned(CBAUD)) | BOTHER;
        other.ispeed = other.ospeed = speed;
        ASSERT_TRUE(serial::writeTermios(m_pty.peer(), other));
    };
    setPeerSpeed(300);
    m_engine.setBaudRate(19200);
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_EQ(t.ospeed, 300u);
    m_engine.setBaudRate(57600);
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_EQ(t.ospeed, 57600u);

    // Parity waits for the next line set-up.
    m_engine.setParity(TParity::Odd);
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_TRUE(t.cflag & CMSPAR);
    m_engine.setStopBits(TStopBits::_1);
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_EQ(t.cflag & (PARODD | CMSPAR | CSTOPB), unsigned(PARODD));
}

TEST_F(VexorTest, OpeningTwiceRaisesAndLeavesThePortOpen) {
    m_engine.OpenPort();
    const int handle = m_engine.Handle();
    EXPECT_EQ(openError(m_engine), QStringLiteral(u"此串口已经打开"));
    EXPECT_EQ(m_engine.Handle(), handle);
}

TEST_F(VexorTest, AMissingOrTakenPortRaisesAndLeavesTheEngineClosed) {
    Vexor other;
    for (const char* name : {"COM250", "COM9", "/dev/null", "nosuchport"}) {
        setAliases("COM3=" + m_pty.device() + ",COM9=/nonexistent/ttyX");
        other.setCommName(QString::fromLatin1(name));
        EXPECT_EQ(openError(other), kCannotOpen) << name;
        EXPECT_EQ(other.Handle(), 0) << name;
    }
    // A port held by another engine is as good as missing.
    m_engine.OpenPort();
    other.setCommName("COM3");
    EXPECT_EQ(openError(other), kCannotOpen);
    EXPECT_EQ(other.Handle(), 0);
    m_engine.ClosePort();
    EXPECT_EQ(openError(other), QString());
    EXPECT_NE(other.Handle(), 0);
}

TEST_F(VexorTest, ClosedPortReopensUnderTheSameOrAnotherName) {
    Recorder rec(m_engine);
    m_engine.OpenPort();
    m_engine.ClosePort();
    EXPECT_EQ(m_engine.Handle(), 0);
    m_engine.ClosePort(); // nothing to do
    m_engine.OpenPort();
    ASSERT_TRUE(m_pty.write("one"));
    ASSERT_TRUE(waitUntil([&] { return rec.received() == "one"; }));
    m_engine.ClosePort();

    PtyPair second;
    ASSERT_TRUE(second.valid());
    setAliases("COM3=" + m_pty.device() + ",COM4=" + second.device());
    m_engine.setCommName("COM4");
    m_engine.OpenPort();
    ASSERT_TRUE(second.write("two"));
    ASSERT_TRUE(waitUntil([&] { return rec.received() == "onetwo"; }));
}

TEST_F(VexorTest, ReceivedBytesArriveOnTheCreatingThreadInOneRead) {
    Recorder rec(m_engine);
    m_engine.OpenPort();
    ASSERT_TRUE(m_pty.write("0123456789"));
    ASSERT_TRUE(waitUntil([&] { return !rec.pieces.isEmpty(); }));
    serveEvents(150);
    ASSERT_EQ(rec.pieces.size(), 1);
    EXPECT_EQ(rec.pieces[0], QByteArray("0123456789"));
    EXPECT_TRUE(rec.onCreatingThread);
}

TEST_F(VexorTest, ABurstArrivesInOrderInPiecesOfAtMost4096Bytes) {
    Recorder rec(m_engine);
    m_engine.OpenPort();
    const QByteArray burst = pattern(10000);
    ASSERT_TRUE(m_pty.write(burst));
    ASSERT_TRUE(waitUntil([&] { return rec.received().size() >= burst.size(); }));
    EXPECT_EQ(rec.received(), burst);
    EXPECT_GE(rec.pieces.size(), 3);
    for (const QByteArray& piece : rec.pieces)
        EXPECT_LE(piece.size(), 4096);
    EXPECT_EQ(rec.pieces.front().size(), 4096);
}

// A device faster than the engine's thread: the received bytes waiting for it are bounded, and
// reception ends with one hang-up request once they would grow beyond the bound.
TEST_F(VexorTest, AnEngineTooFarBehindEndsReceptionWithAHangup) {
    Recorder rec(m_engine);
    m_engine.OpenPort();
    // This thread serves no events while it writes: the reader's posts wait for it.
    // Up to the bound the reader takes every byte, however long a busy machine keeps it from
    // running; beyond it, it stops taking them and the writes run into a full buffer.
    const QByteArray chunk = pattern(64 * 1024);
    QByteArray written;
    while (written.size() < PortLink::kMaxPendingReceive && m_pty.write(chunk, kEventWaitMs))
        written += chunk;
    while (written.size() < PortLink::kMaxPendingReceive + 2 * 1024 * 1024 && m_pty.write(chunk, 2000))
        written += chunk;
    EXPECT_GE(written.size(), PortLink::kMaxPendingReceive) << "the reader took everything up to the bound";
    ASSERT_TRUE(waitUntil([&] { return rec.hangups >= 1; }));
    serveEvents(200);
    EXPECT_EQ(rec.hangups, 1);
    const QByteArray received = rec.received();
    EXPECT_LE(received.size(), PortLink::kMaxPendingReceive);
    EXPECT_GE(received.size(), PortLink::kMaxPendingReceive - 2 * TReadThread::kReadSize);
    EXPECT_TRUE(written.startsWith(received));

    // The port stays open but receives nothing more until it is opened again.
    EXPECT_NE(m_engine.Handle(), 0);
    m_engine.ClosePort();
    m_engine.OpenPort();
    rec.pieces.clear();
    ASSERT_TRUE(m_pty.write("again"));
    ASSERT_TRUE(waitUntil([&] { return rec.received().endsWith("again"); }));
}

TEST_F(VexorTest, ReadIntervalTimeoutDecidesWhereAReadEnds) {
    Recorder rec(m_engine);
    m_engine.setReadIntervalTimeout(1000);
    m_engine.OpenPort();
    ASSERT_TRUE(m_pty.write("ab"));
    serveEvents(60);
    ASSERT_TRUE(m_pty.write("cd"));
    ASSERT_TRUE(waitUntil([&] { return !rec.pieces.isEmpty(); }));
    EXPECT_EQ(rec.pieces, QList<QByteArray>{"abcd"});

    // A short interval applies to the open port at once: a pause ends the read.
    m_engine.setReadIntervalTimeout(10);
    rec.pieces.clear();
    ASSERT_TRUE(m_pty.write("ef"));
    ASSERT_TRUE(waitUntil([&] { return rec.pieces.size() == 1; }));
    serveEvents(100);
    ASSERT_TRUE(m_pty.write("gh"));
    ASSERT_TRUE(waitUntil([&] { return rec.pieces.size() == 2; }));
    EXPECT_EQ(rec.pieces, (QList<QByteArray>{"ef", "gh"}));
}

TEST_F(VexorTest, IgnoreNullCharDropsReceivedZeros) {
    Recorder rec(m_engine);
    m_engine.setIgnoreNullChar(true);
    m_engine.OpenPort();
    ASSERT_TRUE(m_pty.write(QByteArray("a\0b\0\0c", 6)));
    ASSERT_TRUE(waitUntil([&] { return rec.received() == "abc"; }));
}

TEST_F(VexorTest, QueuedDataReachesThePeerAndTheQueueReportsEmpty) {
    Recorder rec(m_engine);
    EXPECT_FALSE(m_engine.PostWriteData("x", 1)); // closed
    m_engine.OpenPort();
    EXPECT_FALSE(m_engine.PostWriteData("x", 0));
    ASSERT_TRUE(waitUntil([&] { return rec.sendEmpty == 1; })); // once at the start
    EXPECT_TRUE(m_engine.PostWriteData("Hel", 3));
    EXPECT_TRUE(m_engine.PostWriteData("lo", 2));
    EXPECT_EQ(m_pty.read(5), QByteArray("Hello"));
    ASSERT_TRUE(waitUntil([&] { return rec.sendEmpty >= 2 && m_engine.SendQueueEmpty(); }));
    m_engine.ClosePort();
    EXPECT_TRUE(m_engine.SendQueueEmpty());
    EXPECT_FALSE(m_engine.PostWriteData("x", 1));
}

TEST_F(VexorTest, NamesBeginningWithUsbOpenLikeAnyOther) {
    Recorder rec(m_engine);
    setAliases("USB1=" + m_pty.device());
    m_engine.setCommName("USB1");
    m_engine.OpenPort();
    ASSERT_NE(m_engine.Handle(), 0);
    EXPECT_EQ(::fcntl(m_engine.Handle(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    ASSERT_TRUE(m_engine.PostWriteData("out", 3));
    EXPECT_EQ(m_pty.read(3), QByteArray("out"));
    ASSERT_TRUE(m_pty.write("in"));
    ASSERT_TRUE(waitUntil([&] { return rec.received() == "in"; }));
    Vexor second;
    second.setCommName("USB1");
    EXPECT_EQ(openError(second), kCannotOpen); // as exclusive as any other port
}

TEST_F(VexorTest, APeerThatHangsUpIsReportedAndThePortStaysOpen) {
    Recorder rec(m_engine);
    m_engine.OpenPort();
    ASSERT_TRUE(m_pty.write("last"));
    ASSERT_TRUE(waitUntil([&] { return rec.received() == "last"; }));
    m_pty.closePeer();
    ASSERT_TRUE(waitUntil([&] { return rec.hangups >= 1; }));
    EXPECT_NE(m_engine.Handle(), 0);
    m_engine.ClosePort();
    EXPECT_EQ(m_engine.Handle(), 0);
}

TEST_F(VexorTest, LineCountChangesBecomeModemStateCodesAndErrors) {
    using C = serial::LineCounters;
    struct Case {
        const char* what;
        std::function<void(C&)> change;
        uint32_t modemState;
        uint32_t errors;
    };
    const Case cases[] = {
        {"nothing", [](C&) {}, 0, 0},
        {"RLSD", [](C& c) { ++c.dcd; }, 8, 0},
        {"ring", [](C& c) { ++c.ring; }, 4, 0},
        {"ring with RLSD", [](C& c) { ++c.ring, ++c.dcd; }, 12, 0},
        {"CTS", [](C& c) { ++c.cts; }, 1, 0},
        {"CTS with ring", [](C& c) { ++c.cts, ++c.ring; }, 1, 0},
        {"DSR alone", [](C& c) { ++c.dsr; }, 2, 0},
        {"break alone", [](C& c) { ++c.breaks; }, 16, 0},
        {"DSR and break", [](C& c) { ++c.dsr, ++c.breaks; }, 18, 0},
        {"DSR with RLSD", [](C& c) { ++c.dsr, c.dcd += 2; }, 8, 0},
        {"frame error", [](C& c) { ++c.frame; }, 0, LineError::Frame},
        {"overrun and break", [](C& c) { ++c.overrun, ++c.breaks; }, 16,
         LineError::Overrun | LineError::Break},
        {"parity and buffer", [](C& c) { ++c.parity, ++c.bufferOverrun; }, 0,
         LineError::RxParity | LineError::RxOver},
        {"bytes only", [](C& c) { c.rx += 100, c.tx += 5; }, 0, 0},
    };
    for (const Case& c : cases) {
        C before;
        before.cts = before.dsr = before.ring = before.dcd = before.breaks = 3;
        C after = before;
        c.change(after);
        const LineEvents e = TReadThread::decodeLineEvents(before, after);
        EXPECT_EQ(e.modemState, c.modemState) << c.what;
        EXPECT_EQ(e.errors, c.errors) << c.what;
    }
}

TEST_F(VexorTest, ADsrChangeOrABreakAloneIsReportedAndReceptionGoesOn) {
    LineDouble& line = m_line;
    m_engine.setLineCounterSource(line.source());
    Recorder rec(m_engine);
    m_engine.OpenPort();
    ASSERT_TRUE(line.readerRead(0));

    line.change([](serial::LineCounters& c) { ++c.dsr; });
    ASSERT_TRUE(waitUntil([&] { return rec.modemCodes.size() == 1; }));
    EXPECT_EQ(rec.modemCodes[0], uint32_t(ModemState::Dsr));
    ASSERT_TRUE(m_pty.write("after dsr"));
    ASSERT_TRUE(waitUntil([&] { return rec.received() == "after dsr"; }));

    line.change([](serial::LineCounters& c) { ++c.breaks; });
    ASSERT_TRUE(waitUntil([&] { return rec.modemCodes.size() == 2; }));
    EXPECT_EQ(rec.modemCodes[1], uint32_t(ModemState::Break));
    ASSERT_TRUE(m_pty.write(", after break"));
    ASSERT_TRUE(waitUntil([&] { return rec.received() == "after dsr, after break"; }));

    line.change([](serial::LineCounters& c) { ++c.frame, ++c.ring, ++c.dcd; });
    ASSERT_TRUE(waitUntil([&] { return rec.modemCodes.size() == 3 && rec.errors.size() == 1; }));
    EXPECT_EQ(rec.modemCodes[2], 12u);
    EXPECT_EQ(rec.errors[0], uint32_t(LineError::Frame));
    EXPECT_EQ(rec.hangups, 0);
}

TEST_F(VexorTest, AThreadThatOutlastsClosePortLeavesAWorkingEngine) {
    LineDouble& line = m_line;
    m_engine.setLineCounterSource(line.source());
    m_engine.setStopWait(std::chrono::milliseconds(100));
    Recorder rec(m_engine);
    m_engine.OpenPort();
    const int stuckHandle = m_engine.Handle();
    line.holdReaderOf(stuckHandle);
    ASSERT_TRUE(line.readerHeld(std::chrono::seconds(5)));

    m_engine.ClosePort(); // gives up on the held reader after 100 ms
    EXPECT_EQ(m_engine.Handle(), 0);

    // The engine works on another port while the old reader still holds the first one.
    PtyPair second;
    ASSERT_TRUE(second.valid());
    setAliases("COM3=" + m_pty.device() + ",COM4=" + second.device());
    m_engine.setCommName("COM4");
    m_engine.OpenPort();
    ASSERT_TRUE(second.write("still working"));
    ASSERT_TRUE(waitUntil([&] { return rec.received() == "still working"; }));
    ASSERT_TRUE(m_engine.PostWriteData("x", 1));
    EXPECT_EQ(second.read(1), QByteArray("x"));

    // Bytes for the abandoned port reach nobody; once its reader ends the device is free.
    ASSERT_TRUE(m_pty.write("lost"));
    line.release();
    Vexor other;
    other.setCommName("COM3");
    ASSERT_TRUE(waitUntil([&] { return other.Handle() != 0 || openError(other).isEmpty(); }));
    serveEvents(150);
    EXPECT_EQ(rec.received(), QByteArray("still working"));
}

} // namespace

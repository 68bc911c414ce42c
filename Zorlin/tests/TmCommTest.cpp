#include "TmComm.h"

#include "PtyPair.h"
#include "ZorlinTestSupport.h"
#include "ZorlinTypes.h"

#include <QThread>

#include <asm/termbits.h>

#include <optional>

using namespace com;
namespace id = zorlin::ImCommDispId;

namespace {

// The host's side of ImCommEvents: records OnDataIn texts and the thread they came on.
class DataSink final : public IDispatch {
public:
    HResult QueryInterface(const Guid& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == zorlin::DIID_ImCommEvents) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    HResult Invoke(DispId dispId, InvokeKind, const Variant* args, uint32_t argCount,
                   Variant* result) override {
        EXPECT_EQ(dispId, zorlin::ImCommEventsDispId::OnDataIn);
        EXPECT_EQ(argCount, 1u);
        QString text;
        EXPECT_TRUE(toText(args[0], &text));
        texts << text;
        onCreatingThread = onCreatingThread && QThread::currentThread() == qApp->thread();
        if (result) *result = makeInt32(0); // the control ignores it
        if (onData) onData();
        return S_OK;
    }
    QString all() const { return texts.join(QString()); }

    uint32_t refs = 0;
    QStringList texts;
    bool onCreatingThread = true;
    std::function<void()> onData;
};

class TmCommTest : public ZorlinFixture {
protected:
    void SetUp() override {
        ZorlinFixture::SetUp();
        ASSERT_TRUE(m_pty.valid());
        setAliases("COM3=" + m_pty.device());
    }
    void TearDown() override {
        if (m_cookie) m_point->Unadvise(m_cookie);
        m_point.reset();
        m_control.reset();
        ZorlinFixture::TearDown();
    }

    void connectSink() {
        Ptr<IConnectionPointContainer> container =
            m_control.query<IConnectionPointContainer>(IID_IConnectionPointContainer);
        ASSERT_TRUE(container);
        ASSERT_EQ(container->FindConnectionPoint(zorlin::DIID_ImCommEvents, m_point.outTyped()), S_OK);
        ASSERT_EQ(m_point->Advise(&m_sink, &m_cookie), S_OK);
    }

    HResult call(DispId dispId, InvokeKind kind, std::initializer_list<Variant> args,
                 Variant* result = nullptr) {
        std::vector<Variant> owned(args);
        const HResult hr =
            m_control->Invoke(dispId, kind, owned.data(), static_cast<uint32_t>(owned.size()), result);
        for (Variant& v : owned)
            clear(v);
        return hr;
    }
    std::optional<int32_t> get(DispId dispId) {
        ScopedVariant v;
        if (call(dispId, InvokeKind::PropertyGet, {}, v.get()) != S_OK) return std::nullopt;
        int32_t n = 0;
        if (!toInt32(*v, &n)) return std::nullopt;
        return n;
    }
    void initComm(const QString& name, const QString& settings) {
        ASSERT_EQ(call(id::InitComm, InvokeKind::Method, {makeString(name), makeString(settings)}), S_OK);
    }
    void write(const QString& hex) {
        ASSERT_EQ(call(id::Write, InvokeKind::Method, {makeString(hex)}), S_OK);
    }

    PtyPair m_pty;
    DataSink m_sink;
    Ptr<TmComm> m_control = Ptr<TmComm>::adopt(new TmComm);
    Ptr<IConnectionPoint> m_point;
    uint32_t m_cookie = 0;
};

// The settings text, field by field. Each case starts from a control whose engine holds values
// that no case sets, so "unchanged" shows.
TEST_F(TmCommTest, SettingsTextIsAppliedFieldByFieldAndStopsWhereItEnds) {
    struct Expect {
        uint32_t baud;
        TParity parity;
        bool parityCheck;
        TByteSize bits;
        TStopBits stop;
    };
    const Expect start{1234, TParity::Odd, true, TByteSize::_7, TStopBits::_2};
    struct Case {
        const char* settings;
        bool opens;
        Expect after;
    };
    const Case cases[] = {
        {"9600,N,8,1", true, {9600, TParity::None, false, TByteSize::_8, TStopBits::_1}},
        {"X", true, start}, // keeps the engine's values
        {"9600,e,8,1",
         true,
         {9600, TParity::Odd, true, TByteSize::_8, TStopBits::_1}}, // lower case: parity stays
        {"9600,N,8",
         false,
         {9600, TParity::None, false, TByteSize::_8, TStopBits::_2}}, // three fields apply, no open
        {"9600,,8,1",
         false,
         {9600, TParity::Odd, true, TByteSize::_7, TStopBits::_2}}, // 8 read as the letter
        {"x", false, start},                                        // no keep-settings text
        {"1200,O,5,3", true, {1200, TParity::Odd, true, TByteSize::_5, TStopBits::_1_5}},
        {"2400,E,6,2", true, {2400, TParity::Even, true, TByteSize::_6, TStopBits::_2}},
        {"4800,M,8,1", true, {4800, TParity::Mark, true, TByteSize::_8, TStopBits::_1}},
        {"4800,S,8,1", true, {4800, TParity::Space, true, TByteSize::_8, TStopBits::_1}},
        {"4800,Odd,9,4",
         true,
         {4800, TParity::Odd, true, TByteSize::_7, TStopBits::_2}}, // out of range: unchanged
        {"19200,N,8,1,extra", true, {19200, TParity::None, false, TByteSize::_8, TStopBits::_1}},
        {" 300,N,8,1", true, {300, TParity::None, false, TByteSize::_8, TStopBits::_1}},
        {"300 ,N,8,1", false, start},
        {"9600,N,x,1", false, {9600, TParity::None, false, TByteSize::_7, TStopBits::_2}},
        {"9600,N,8,", false, {9600, TParity::None, false, TByteSize::_8, TStopBits::_2}},
        {"9600,", false, {9600, TParity::Odd, true, TByteSize::_7, TStopBits::_2}},
        {"", false, start},
        {"abc,N,8,1", false, start},
    };
    for (const Case& c : cases) {
        m_control = Ptr<TmComm>::adopt(new TmComm);
        Vexor& e = m_control->Comm1();
        e.setBaudRate(start.baud);
        e.setParity(start.parity);
        e.setParityCheck(start.parityCheck);
        e.setByteSize(start.bits);
        e.setStopBits(start.stop);
        initComm("COM3", QString::fromLatin1(c.settings));
        EXPECT_EQ(*get(id::Handle) != 0, c.opens) << c.settings;
        EXPECT_EQ(e.BaudRate(), c.after.baud) << c.settings;
        EXPECT_EQ(e.Parity(), c.after.parity) << c.settings;
        EXPECT_EQ(e.ParityCheck(), c.after.parityCheck) << c.settings;
        EXPECT_EQ(e.ByteSize(), c.after.bits) << c.settings;
        EXPECT_EQ(e.StopBits(), c.after.stop) << c.settings;
        EXPECT_EQ(e.Outx_XonXoffFlow() || e.Inx_XonXoffFlow() || e.TxContinueOnXoff(), !c.opens)
            << c.settings;
        if (c.opens) {
            serial::TermiosImage t;
            ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
            EXPECT_EQ(t.ospeed, c.after.baud) << c.settings;
            EXPECT_EQ(t.iflag & (IXON | IXOFF), 0u) << c.settings;
        }
    }
}

TEST_F(TmCommTest, InitCommOpensWithXonXoffOffAndDtrRtsOn) {
    m_control->Comm1().setOutx_XonXoffFlow(true);
    initComm("COM3", "9600,N,8,1");
    EXPECT_GE(*get(id::Handle), 3);
    EXPECT_EQ(m_control->Comm1().CommName(), QStringLiteral("COM3"));
    EXPECT_EQ(m_control->Comm1().DtrControl(), TDtrControl::DtrEnable);
    EXPECT_EQ(get(id::OutxFlow), 1);
    EXPECT_EQ(get(id::InxFlow), 1);
    EXPECT_EQ(get(id::RTS), 1);

    // On an open port the new name waits for the next open, and the open attempt fails quietly.
    const int32_t handle = *get(id::Handle);
    initComm("COM9", "19200,N,8,1");
    EXPECT_EQ(get(id::Handle), handle);
    EXPECT_EQ(m_control->Comm1().CommName(), QStringLiteral("COM9"));
    serial::TermiosImage t;
    ASSERT_TRUE(serial::readTermios(m_pty.peer(), &t));
    EXPECT_EQ(t.ospeed, 19200u); // the settings reached the open port through the setters

    EXPECT_EQ(call(id::CloseCom, InvokeKind::Method, {}), S_OK);
    EXPECT_EQ(get(id::Handle), 0);
    EXPECT_EQ(call(id::CloseCom, InvokeKind::Method, {}), S_OK); // closed already: nothing
    EXPECT_EQ(get(id::Handle), 0);
    initComm("COM3", "X"); // reopens with what the engine has
    EXPECT_NE(get(id::Handle), 0);
    EXPECT_EQ(m_control->Comm1().BaudRate(), 19200u);
}

TEST_F(TmCommTest, MissingPortLeavesHandleZeroAndReportsSuccess) {
    initComm("COM251", "9600,N,8,1");
    EXPECT_EQ(get(id::Handle), 0);
    write("41"); // closed: nothing sent, no failure
}

TEST_F(TmCommTest, WriteSendsTheBytesOfTheHexText) {
    initComm("COM3", "9600,N,8,1");
    struct Case {
        const char* hex;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"48656C6C6F", "Hello"},
        {"ABC", QByteArray("\xAB", 1)},
        {"41G142", QByteArray("\x41\x00\x00", 3)},
        {"0d0a", "\r\n"},
        {"111300FF", QByteArray("\x11\x13\x00\xFF", 4)}, // XON, XOFF and 0 pass unchanged
    };
    for (const Case& c : cases) {
        write(QString::fromLatin1(c.hex));
        EXPECT_EQ(m_pty.read(c.bytes.size()), c.bytes) << c.hex;
    }
    write(QString());
    write(QStringLiteral(u"\u4E2D41")); // no hex text: the character's ANSI bytes stop it
    EXPECT_EQ(m_pty.read(2), QByteArray(2, '\0'));
}

TEST_F(TmCommTest, WriteOfMoreThan65535BytesSendsAllOfItInOrder) {
    initComm("COM3", "115200,N,8,1");
    QByteArray bytes(200001, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 13 + i / 256) & 0xFF);
    write(QString::fromLatin1(bytes.toHex()));
    EXPECT_EQ(m_pty.read(bytes.size(), 20000), bytes);
    EXPECT_EQ(m_pty.read(1, 100), QByteArray());
}

TEST_F(TmCommTest, ReceivedBytesRaiseOnDataInAsUpperCaseHexOnTheCreatingThread) {
    connectSink();
    initComm("COM3", "9600,N,8,1");
    ASSERT_TRUE(m_pty.write("\r\n"));
    ASSERT_TRUE(waitUntil([&] { return !m_sink.texts.isEmpty(); }));
    EXPECT_EQ(m_sink.texts.front(), QStringLiteral("0D0A"));
    ASSERT_TRUE(m_pty.write(QByteArray("\xab\xff\x00\x11", 4)));
    ASSERT_TRUE(waitUntil([&] { return m_sink.all().size() == 12; }));
    EXPECT_EQ(m_sink.all(), QStringLiteral("0D0AABFF0011"));
    EXPECT_TRUE(m_sink.onCreatingThread);

    // Written in many small pieces, received in order.
    QByteArray expected;
    for (int i = 0; i < 50; ++i) {
        const QByteArray piece = QByteArray::number(i) + ';';
        expected += piece;
        ASSERT_TRUE(m_pty.write(piece));
    }
    ASSERT_TRUE(waitUntil([&] { return m_sink.all().size() == 12 + expected.size() * 2; }));
    EXPECT_EQ(m_sink.all().mid(12), QString::fromLatin1(expected.toHex().toUpper()));
}

TEST_F(TmCommTest, WithoutASinkReceivedBytesAreDropped) {
    // The bytes the engine hands the control, counted once the control has had them.
    qsizetype handed = 0;
    Vexor& engine = m_control->Comm1();
    engine.OnReceiveData = [&handed, control = engine.OnReceiveData](Vexor& e, const char* buffer,
                                                                     uint16_t length) {
        control(e, buffer, length);
        handed += length;
    };
    initComm("COM3", "9600,N,8,1");
    ASSERT_TRUE(m_pty.write("lost"));
    ASSERT_TRUE(waitUntil([&] { return handed == 4; }));
    connectSink();
    ASSERT_TRUE(m_pty.write("kept"));
    ASSERT_TRUE(waitUntil([&] { return !m_sink.texts.isEmpty(); }));
    EXPECT_EQ(m_sink.all(), QStringLiteral("6B657074"));
}

TEST_F(TmCommTest, ASinkMayReleaseTheControlFromOnDataIn) {
    connectSink();
    initComm("COM3", "9600,N,8,1");
    m_sink.onData = [&] {
        m_point->Unadvise(m_cookie);
        m_cookie = 0;
        m_point.reset();
        m_control.reset(); // the last reference: the control and its port go
    };
    ASSERT_TRUE(m_pty.write("bye"));
    ASSERT_TRUE(waitUntil([&] { return !m_control; }));
    serveEvents(50);
    EXPECT_EQ(m_sink.texts, QStringList{"627965"});
    EXPECT_EQ(m_sink.refs, 0u);
    // The port was closed with the control: another control can open it.
    Ptr<TmComm> next = Ptr<TmComm>::adopt(new TmComm);
    next->InitComm("COM3", "9600,N,8,1");
    EXPECT_NE(next->Handle(), 0);
}

TEST_F(TmCommTest, PropertiesAreReachedByTheirDispatchIds) {
    EXPECT_EQ(get(id::ReadTimeout), 100);
    EXPECT_EQ(call(id::ReadTimeout, InvokeKind::PropertyPut, {makeInt32(250)}), S_OK);
    EXPECT_EQ(m_control->Comm1().ReadIntervalTimeout(), 250u);
    EXPECT_EQ(call(id::ReadTotalTimeoutMultiplier, InvokeKind::PropertyPut, {makeInt32(3)}), S_OK);
    EXPECT_EQ(call(id::ReadTotalTimeoutConstant, InvokeKind::PropertyPut, {makeInt16(7)}), S_OK);
    EXPECT_EQ(get(id::ReadTotalTimeoutMultiplier), 3);
    EXPECT_EQ(get(id::ReadTotalTimeoutConstant), 7);

    EXPECT_EQ(call(id::RTS, InvokeKind::PropertyPut, {makeInt32(2)}), S_OK);
    EXPECT_EQ(get(id::RTS), 1);
    EXPECT_EQ(call(id::RTS, InvokeKind::PropertyPut, {makeInt32(0)}), S_OK);
    EXPECT_EQ(get(id::RTS), 0);
    EXPECT_EQ(m_control->Comm1().RtsControl(), TRtsControl::RtsDisable);
    m_control->Comm1().setRtsControl(TRtsControl::RtsHandshake);
    EXPECT_EQ(get(id::RTS), -1);

    m_control->Comm1().setInx_XonXoffFlow(true);
    EXPECT_EQ(get(id::InxFlow), 2);
    EXPECT_EQ(call(id::InxFlow, InvokeKind::PropertyPut, {makeInt32(1)}), S_OK); // ignored
    EXPECT_EQ(get(id::InxFlow), 2);

    EXPECT_EQ(get(id::Handle), 0);
    EXPECT_EQ(call(id::Handle, InvokeKind::PropertyPut, {makeInt32(5)}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(id::Write, InvokeKind::Method, {}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(call(id::Write, InvokeKind::Method, {makeInt32(1)}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call(id::InitComm, InvokeKind::PropertyGet, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(id::ReadTimeout, InvokeKind::PropertyPut, {makeString(u"soon")}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call(221, InvokeKind::PropertyGet, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(id::ReadData, InvokeKind::Method, {}), S_OK); // closed: nothing

    // The form's properties keep what is written; read-only ones refuse a put.
    ScopedVariant caption;
    EXPECT_EQ(call(id::Caption, InvokeKind::PropertyGet, {}, caption.get()), S_OK);
    QString text;
    EXPECT_TRUE(toText(*caption, &text));
    EXPECT_EQ(text, QStringLiteral("dEvuz"));
    EXPECT_EQ(call(id::Visible, InvokeKind::PropertyPut, {makeBool(true)}), S_OK);
    ScopedVariant visible;
    EXPECT_EQ(call(id::Visible, InvokeKind::PropertyGet, {}, visible.get()), S_OK);
    EXPECT_EQ(visible->type, VarType::Bool);
    EXPECT_TRUE(visible->boolVal);
    EXPECT_EQ(get(id::PixelsPerInch), 96);
    EXPECT_EQ(call(id::Active, InvokeKind::PropertyPut, {makeBool(true)}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(id::Font, InvokeKind::PropertyGet, {}), DISP_E_MEMBERNOTFOUND);
}

} // namespace

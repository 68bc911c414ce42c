#include "TmComm.h"

#include "CommonUnit.h"
#include "ZorlinTypes.h"
#include "codepage.h"

#include <algorithm>
#include <new>
#include <type_traits>

using namespace com;
namespace id = zorlin::ImCommDispId;

namespace {

// The engine's count is 16 bits wide.
constexpr qsizetype kMaxPiece = 65535;

// A whole number as the settings text gives it: leading blanks, an optional sign, decimal
// digits, nothing after them, within 32 bits.
bool readNumber(const QString& text, int32_t* out) {
    qsizetype first = 0;
    while (first < text.size() && text[first] == u' ')
        ++first;
    const QStringView rest = QStringView(text).mid(first);
    for (qsizetype k = 0; k < rest.size(); ++k) {
        const char16_t c = rest[k].unicode();
        if (k == 0 && (c == u'-' || c == u'+')) continue;
        if (c < u'0' || c > u'9') return false;
    }
    bool ok = false;
    const int32_t n = rest.toInt(&ok, 10);
    if (ok) *out = n;
    return ok;
}

bool argCountIs(uint32_t argCount, uint32_t wanted, HResult* hr) {
    if (argCount == wanted) return true;
    *hr = DISP_E_BADPARAMCOUNT;
    return false;
}

} // namespace

TmComm::TmComm() : m_events(static_cast<IDispatch*>(this), zorlin::DIID_ImCommEvents) {
    lockModule();
    m_comm1.setCommName(QStringLiteral("COM3"));
    m_comm1.setOutx_XonXoffFlow(false);
    m_comm1.setInx_XonXoffFlow(false);
    m_comm1.OnReceiveData = [this](Vexor&, const char* buffer, uint16_t length) {
        ComDataIn(buffer, length);
    };
}

TmComm::~TmComm() {
    m_events.disconnectAll();
    unlockModule();
}

HResult TmComm::QueryInterface(const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == zorlin::IID_ImComm)
        *object = static_cast<IDispatch*>(this);
    else if (iid == IID_IConnectionPointContainer)
        *object = static_cast<IConnectionPointContainer*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

uint32_t TmComm::AddRef() {
    return ++m_refs;
}

uint32_t TmComm::Release() {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
}

HResult TmComm::FindConnectionPoint(const Guid& iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    if (!(iid == zorlin::DIID_ImCommEvents)) {
        *point = nullptr;
        return E_NOINTERFACE;
    }
    *point = &m_events;
    m_events.AddRef();
    return S_OK;
}

HResult TmComm::Invoke(DispId dispId, InvokeKind kind, const Variant* args, uint32_t argCount,
                       Variant* result) {
    if (argCount && !args) return E_POINTER;
    if (result && result->type != VarType::Empty) return E_INVALIDARG;
    // Nothing is thrown across the interface.
    try {
        if (m_form.has(dispId)) return m_form.invoke(dispId, kind, args, argCount, result);
        return invokeMember(dispId, kind, args, argCount, result);
    } catch (const ECommsError&) {
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HResult TmComm::invokeMember(DispId dispId, InvokeKind kind, const Variant* args, uint32_t argCount,
                             Variant* result) {
    HResult hr = S_OK;
    auto give = [&](int32_t value) {
        if (result) *result = makeInt32(value);
    };
    // A 32-bit property: get gives `get()`, put hands the number to `put` (null: put ignored).
    auto property = [&](auto get, auto put) {
        if (kind == InvokeKind::PropertyGet) {
            if (argCountIs(argCount, 0, &hr)) give(get());
            return hr;
        }
        if (kind != InvokeKind::PropertyPut) return DISP_E_MEMBERNOTFOUND;
        int32_t v = 0;
        if (!argCountIs(argCount, 1, &hr)) return hr;
        if (!toInt32(args[0], &v)) return DISP_E_TYPEMISMATCH;
        if constexpr (!std::is_same_v<decltype(put), std::nullptr_t>) put(v);
        return S_OK;
    };

    switch (dispId) {
    case id::Write: {
        if (kind != InvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
        QString buffer;
        if (!argCountIs(argCount, 1, &hr)) return hr;
        if (!toText(args[0], &buffer)) return DISP_E_TYPEMISMATCH;
        Write(buffer);
        return S_OK;
    }
    case id::InitComm: {
        if (kind != InvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
        QString name, settings;
        if (!argCountIs(argCount, 2, &hr)) return hr;
        if (!toText(args[0], &name) || !toText(args[1], &settings)) return DISP_E_TYPEMISMATCH;
        InitComm(name, settings);
        return S_OK;
    }
    case id::CloseCom:
        if (kind != InvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
        if (!argCountIs(argCount, 0, &hr)) return hr;
        CloseCom();
        return S_OK;
    case id::ReadData:
        if (kind != InvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
        if (!argCountIs(argCount, 0, &hr)) return hr;
        ReadData();
        return S_OK;
    case id::Handle:
        if (kind != InvokeKind::PropertyGet) return DISP_E_MEMBERNOTFOUND;
        return property([&] { return Handle(); }, nullptr);
    case id::ReadTimeout:
        return property([&] { return ReadTimeout(); }, [&](int32_t v) { setReadTimeout(v); });
    case id::ReadTotalTimeoutMultiplier:
        return property([&] { return ReadTotalTimeoutMultiplier(); },
                        [&](int32_t v) { setReadTotalTimeoutMultiplier(v); });
    case id::ReadTotalTimeoutConstant:
        return property([&] { return ReadTotalTimeoutConstant(); },
                        [&](int32_t v) { setReadTotalTimeoutConstant(v); });
    case id::OutxFlow:
        return property([&] { return OutxFlow(); }, nullptr);
    case id::InxFlow:
        return property([&] { return InxFlow(); }, nullptr);
    case id::RTS:
        return property([&] { return RTS(); }, [&](int32_t v) { setRTS(v); });
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

void TmComm::Write(const QString& buffer) {
    const QByteArray bytes = HexStr2Bytes(codepage::toAnsi(buffer));
    for (qsizetype done = 0; done < bytes.size(); done += kMaxPiece) {
        const qsizetype piece = std::min(kMaxPiece, bytes.size() - done);
        if (!m_comm1.PostWriteData(bytes.constData() + done, uint16_t(piece))) return;
    }
}

void TmComm::InitComm(const QString& cName, const QString& cSettings) {
    // Whatever fails here is dropped: the caller reads Handle.
    try {
        m_comm1.setCommName(cName);
        if (cSettings != u"X" && !applySettings(cSettings)) return;
        m_comm1.setOutx_XonXoffFlow(false);
        m_comm1.setInx_XonXoffFlow(false);
        m_comm1.setTxContinueOnXoff(false);
        m_comm1.OpenPort();
    } catch (const std::exception&) {
    }
}

bool TmComm::applySettings(const QString& cSettings) {
    const QStringList fields = SplitByDelimiter(cSettings, QStringLiteral(","));
    int32_t number = 0;
    if (!readNumber(fields[0], &number)) return false;
    m_comm1.setBaudRate(uint32_t(number));

    if (fields.size() < 2 || fields[1].isEmpty()) return false;
    switch (fields[1][0].unicode()) {
    case u'E':
        m_comm1.setParity(TParity::Even);
        break;
    case u'M':
        m_comm1.setParity(TParity::Mark);
        break;
    case u'O':
        m_comm1.setParity(TParity::Odd);
        break;
    case u'S':
        m_comm1.setParity(TParity::Space);
        break;
    case u'N':
        m_comm1.setParity(TParity::None);
        break;
    default:
        break;
    }
    switch (fields[1][0].unicode()) {
    case u'E':
    case u'M':
    case u'O':
    case u'S':
        m_comm1.setParityCheck(true);
        break;
    case u'N':
        m_comm1.setParityCheck(false);
        break;
    default:
        break;
    }

    if (fields.size() < 3 || !readNumber(fields[2], &number)) return false;
    if (number >= 5 && number <= 8) m_comm1.setByteSize(TByteSize(number - 5));

    if (fields.size() < 4 || !readNumber(fields[3], &number)) return false;
    if (number == 1)
        m_comm1.setStopBits(TStopBits::_1);
    else if (number == 2)
        m_comm1.setStopBits(TStopBits::_2);
    else if (number == 3)
        m_comm1.setStopBits(TStopBits::_1_5);
    return true;
}

void TmComm::CloseCom() {
    m_comm1.ClosePort();
}

int32_t TmComm::Handle() const {
    return m_comm1.Handle();
}

int32_t TmComm::ReadTimeout() const {
    return int32_t(m_comm1.ReadIntervalTimeout());
}
void TmComm::setReadTimeout(int32_t ms) {
    m_comm1.setReadIntervalTimeout(uint32_t(ms));
}
int32_t TmComm::ReadTotalTimeoutMultiplier() const {
    return int32_t(m_comm1.ReadTotalTimeoutMultiplier());
}
void TmComm::setReadTotalTimeoutMultiplier(int32_t ms) {
    m_comm1.setReadTotalTimeoutMultiplier(uint32_t(ms));
}
int32_t TmComm::ReadTotalTimeoutConstant() const {
    return int32_t(m_comm1.ReadTotalTimeoutConstant());
}
void TmComm::setReadTotalTimeoutConstant(int32_t ms) {
    m_comm1.setReadTotalTimeoutConstant(uint32_t(ms));
}

int32_t TmComm::OutxFlow() const {
    return m_comm1.Outx_XonXoffFlow() ? 2 : 1;
}
int32_t TmComm::InxFlow() const {
    return m_comm1.Inx_XonXoffFlow() ? 2 : 1;
}

int32_t TmComm::RTS() const {
    switch (m_comm1.RtsControl()) {
    case TRtsControl::RtsEnable:
        return 1;
    case TRtsControl::RtsDisable:
        return 0;
    default:
        return -1;
    }
}

void TmComm::setRTS(int32_t v) {
    if (v == 0)
        m_comm1.setRtsControl(TRtsControl::RtsDisable);
    else if (v == 1)
        m_comm1.setRtsControl(TRtsControl::RtsEnable);
}

void TmComm::ReadData() {
    m_comm1.ReadImmediate();
}

void TmComm::ComDataIn(const char* buffer, uint16_t length) {
    if (!m_events.hasSinks()) return;
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    QString hex(qsizetype(length) * 2, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(hex.data());
    for (uint16_t i = 0; i < length; ++i) {
        const auto b = static_cast<uint8_t>(buffer[i]);
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 0xF];
    }
    ScopedVariant text(makeString(hex));
    if (text->type != VarType::String) return;
    // A sink may release the control here: nothing of it is touched after the call.
    m_events.raise(zorlin::ImCommEventsDispId::OnDataIn, text.get(), 1);
}

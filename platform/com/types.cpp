#include "com.h"

#include <cstdlib>
#include <cstring>

namespace com {

QString toString(const Guid& g) {
    return QStringLiteral("{%1-%2-%3-%4%5-%6%7%8%9%10%11}")
        .arg(g.data1, 8, 16, QLatin1Char('0'))
        .arg(g.data2, 4, 16, QLatin1Char('0'))
        .arg(g.data3, 4, 16, QLatin1Char('0'))
        .arg(g.data4[0], 2, 16, QLatin1Char('0'))
        .arg(g.data4[1], 2, 16, QLatin1Char('0'))
        .arg(g.data4[2], 2, 16, QLatin1Char('0'))
        .arg(g.data4[3], 2, 16, QLatin1Char('0'))
        .arg(g.data4[4], 2, 16, QLatin1Char('0'))
        .arg(g.data4[5], 2, 16, QLatin1Char('0'))
        .arg(g.data4[6], 2, 16, QLatin1Char('0'))
        .arg(g.data4[7], 2, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<Guid> guidFromString(QStringView text) {
    if (text.size() == 38 && text.front() == u'{' && text.back() == u'}') text = text.mid(1, 36);
    if (text.size() != 36) return std::nullopt;
    QByteArray digits;
    for (int i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (c == u'-')) return std::nullopt;
        if (dash) continue;
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
        digits.append(static_cast<char>(c));
    }
    const QByteArray bytes = QByteArray::fromHex(digits);
    Guid g;
    g.data1 = static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) << 24 |
              static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 16 |
              static_cast<uint32_t>(static_cast<uint8_t>(bytes[2])) << 8 | static_cast<uint8_t>(bytes[3]);
    g.data2 = static_cast<uint16_t>(static_cast<uint8_t>(bytes[4]) << 8 | static_cast<uint8_t>(bytes[5]));
    g.data3 = static_cast<uint16_t>(static_cast<uint8_t>(bytes[6]) << 8 | static_cast<uint8_t>(bytes[7]));
    for (int i = 0; i < 8; ++i)
        g.data4[i] = static_cast<uint8_t>(bytes[8 + i]);
    return g;
}

// The length sits in front of the units so that a com string is a plain pointer to its text.
String allocString(const char16_t* units, uint32_t length) {
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (size_t(length) + 1) * sizeof(char16_t)));
    if (!block) return nullptr;
    std::memcpy(block, &length, sizeof length);
    auto* text = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    if (length) std::memcpy(text, units, size_t(length) * sizeof(char16_t));
    text[length] = 0;
    return text;
}

String allocString(QStringView text) {
    return allocString(text.utf16(), static_cast<uint32_t>(text.size()));
}

void freeString(String s) {
    if (s) std::free(reinterpret_cast<char*>(s) - sizeof(uint32_t));
}

uint32_t stringLength(const char16_t* s) {
    if (!s) return 0;
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<const char*>(s) - sizeof(uint32_t), sizeof length);
    return length;
}

QString toQString(const char16_t* s) {
    return s ? QString(reinterpret_cast<const QChar*>(s), stringLength(s)) : QString();
}

Variant makeBool(bool v) {
    Variant r;
    r.type = VarType::Bool;
    r.boolVal = v;
    return r;
}

Variant makeInt16(int16_t v) {
    Variant r;
    r.type = VarType::Int16;
    r.int16Val = v;
    return r;
}

Variant makeInt32(int32_t v) {
    Variant r;
    r.type = VarType::Int32;
    r.int32Val = v;
    return r;
}

Variant makeString(QStringView v) {
    Variant r;
    String s = allocString(v);
    if (!s) return r;
    r.type = VarType::String;
    r.stringVal = s;
    return r;
}

void clear(Variant& v) {
    if (v.type == VarType::String) freeString(v.stringVal);
    v.type = VarType::Empty;
    v.int32Val = 0;
}

bool toInt32(const Variant& v, int32_t* out) {
    switch (v.type) {
    case VarType::Bool:
        *out = v.boolVal ? -1 : 0;
        return true;
    case VarType::Int16:
        *out = v.int16Val;
        return true;
    case VarType::Int32:
        *out = v.int32Val;
        return true;
    case VarType::Int16Ref:
        if (!v.int16Ref) return false;
        *out = *v.int16Ref;
        return true;
    case VarType::String: {
        bool ok = false;
        const int32_t n = toQString(v.stringVal).trimmed().toInt(&ok, 10);
        if (ok) *out = n;
        return ok;
    }
    case VarType::Empty:
        return false;
    }
    return false;
}

bool toBool(const Variant& v, bool* out) {
    if (v.type == VarType::Bool) {
        *out = v.boolVal;
        return true;
    }
    if (v.type == VarType::String) return false;
    int32_t n = 0;
    if (!toInt32(v, &n)) return false;
    *out = n != 0;
    return true;
}

bool toText(const Variant& v, QString* out) {
    if (v.type != VarType::String) return false;
    *out = toQString(v.stringVal);
    return true;
}

namespace {
std::atomic<int> g_moduleCount{0};
} // namespace

void lockModule() {
    g_moduleCount.fetch_add(1);
}
void unlockModule() {
    g_moduleCount.fetch_sub(1);
}
bool moduleInUse() {
    return g_moduleCount.load() > 0;
}

ConnectionPoint::ConnectionPoint(IUnknown* owner, const Guid& eventIid)
    : m_owner(owner), m_eventIid(eventIid) {}

ConnectionPoint::~ConnectionPoint() {
    disconnectAll();
}

HResult ConnectionPoint::QueryInterface(const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t ConnectionPoint::AddRef() {
    return m_owner->AddRef();
}
uint32_t ConnectionPoint::Release() {
    return m_owner->Release();
}

HResult ConnectionPoint::GetConnectionInterface(Guid* iid) {
    if (!iid) return E_POINTER;
    *iid = m_eventIid;
    return S_OK;
}

HResult ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
    if (!sink || !cookie) return E_POINTER;
    void* found = nullptr;
    if (failed(sink->QueryInterface(m_eventIid, &found)) &&
        failed(sink->QueryInterface(IID_IDispatch, &found)))
        return CONNECT_E_CANNOTCONNECT;
    *cookie = m_nextCookie++;
    m_sinks.push_back({*cookie, static_cast<IDispatch*>(found)});
    return S_OK;
}

HResult ConnectionPoint::Unadvise(uint32_t cookie) {
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
        if (it->cookie != cookie) continue;
        IDispatch* sink = it->sink;
        m_sinks.erase(it);
        sink->Release();
        return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
}

void ConnectionPoint::raise(DispId id, const Variant* args, uint32_t argCount) {
    // A sink may disconnect itself, or others, or release the owner from inside its handler:
    // work on counted references of a snapshot and keep the owner alive until the last call.
    std::vector<Ptr<IDispatch>> sinks;
    sinks.reserve(m_sinks.size());
    for (const Sink& s : m_sinks)
        sinks.push_back(Ptr<IDispatch>::share(s.sink));
    if (sinks.empty()) return;
    Ptr<IUnknown> keepOwner = Ptr<IUnknown>::share(m_owner);
    for (const Ptr<IDispatch>& sink : sinks) {
        Variant result;
        sink->Invoke(id, InvokeKind::Method, args, argCount, &result);
        clear(result);
    }
}

void ConnectionPoint::disconnectAll() {
    std::vector<Sink> sinks;
    sinks.swap(m_sinks);
    for (const Sink& s : sinks)
        s.sink->Release();
}

} // namespace com

#pragma once
// A small component object model of our own: reference-counted objects reached through
// interfaces named by interface ids, late-bound calls by dispatch id, class factories in shared
// libraries that a host finds through the class registry, and connection points through which an
// object raises events on the sinks its host connects.
//
// The library boundary: what passes between a host and a component library is plain C types
// only: Guid, HResult, Variant (whose strings are com strings, see allocString) and the abstract
// interfaces declared here. Qt types appear only in helpers that each side compiles for itself.
//
// Class registry (kept in platform/registry, root HKEY_CLASSES_ROOT):
//   CLSID\{clsid}                        default value: the class's description
//   CLSID\{clsid}\InprocServer32         default value: full path of the shared library;
//                                        "ThreadingModel": "Apartment", "Both", ...
//   CLSID\{clsid}\ProgID                 default value: the ProgID
//   <ProgID>\CLSID                       default value: {clsid}
// Class ids are written in upper-case hex inside braces.
//
// A component library exports, with C linkage, the functions named by the *Fn types below.
//
// Threading: an object is created and called on one thread. Events of an object are raised on
// the thread that created it; components that receive data on threads of their own bring it to
// that thread through its Qt event loop, so the creating thread must run one.

#include <QString>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace com {

// ---------------------------------------------------------------------------------------------
// Result codes. Negative values are failures.

using HResult = int32_t;

inline constexpr HResult S_OK = 0;
inline constexpr HResult S_FALSE = 1;
inline constexpr HResult E_NOTIMPL = static_cast<HResult>(0x80004001);
inline constexpr HResult E_NOINTERFACE = static_cast<HResult>(0x80004002);
inline constexpr HResult E_POINTER = static_cast<HResult>(0x80004003);
inline constexpr HResult E_FAIL = static_cast<HResult>(0x80004005);
inline constexpr HResult E_UNEXPECTED = static_cast<HResult>(0x8000FFFF);
inline constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000E);
inline constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057);
inline constexpr HResult DISP_E_MEMBERNOTFOUND = static_cast<HResult>(0x80020003);
inline constexpr HResult DISP_E_TYPEMISMATCH = static_cast<HResult>(0x80020005);
inline constexpr HResult DISP_E_EXCEPTION = static_cast<HResult>(0x80020009);
inline constexpr HResult DISP_E_BADPARAMCOUNT = static_cast<HResult>(0x8002000E);
inline constexpr HResult CLASS_E_NOAGGREGATION = static_cast<HResult>(0x80040110);
inline constexpr HResult CLASS_E_CLASSNOTAVAILABLE = static_cast<HResult>(0x80040111);
inline constexpr HResult REGDB_E_CLASSNOTREG = static_cast<HResult>(0x80040154);
inline constexpr HResult CONNECT_E_NOCONNECTION = static_cast<HResult>(0x80040200);
inline constexpr HResult CONNECT_E_CANNOTCONNECT = static_cast<HResult>(0x80040202);
inline constexpr HResult CO_E_DLLNOTFOUND = static_cast<HResult>(0x800401F8);
inline constexpr HResult CO_E_ERRORINDLL = static_cast<HResult>(0x800401F9);
inline constexpr HResult SELFREG_E_CLASS = static_cast<HResult>(0x80040201);

constexpr bool succeeded(HResult hr) {
    return hr >= 0;
}
constexpr bool failed(HResult hr) {
    return hr < 0;
}

// ---------------------------------------------------------------------------------------------
// Globally unique ids of classes, interfaces and type libraries.

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {
constexpr int hexValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : throw "not a hex digit";
}
constexpr uint32_t hexField(const char* s, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = v << 4 | static_cast<uint32_t>(hexValue(s[i]));
    return v;
}
} // namespace detail

// A Guid from its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (no braces), at compile time.
consteval Guid guid(const char (&s)[37]) {
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "malformed guid";
    Guid g;
    g.data1 = detail::hexField(s, 8);
    g.data2 = static_cast<uint16_t>(detail::hexField(s + 9, 4));
    g.data3 = static_cast<uint16_t>(detail::hexField(s + 14, 4));
    g.data4[0] = static_cast<uint8_t>(detail::hexField(s + 19, 2));
    g.data4[1] = static_cast<uint8_t>(detail::hexField(s + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.data4[2 + i] = static_cast<uint8_t>(detail::hexField(s + 24 + 2 * i, 2));
    return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
QString toString(const Guid& g);
// Reads the form above, with or without braces, in either letter case.
std::optional<Guid> guidFromString(QStringView text);

// ---------------------------------------------------------------------------------------------
// Com strings: UTF-16 text that crosses the library boundary. A com string points at its first
// UTF-16 unit; its length in units is kept just before it and a 0 unit follows it. A null
// pointer is the empty string. Whoever owns a com string frees it with freeString.

using String = char16_t*;

// A new com string holding `length` units copied from `units` (which may be null when length
// is 0). Null when memory runs out.
String allocString(const char16_t* units, uint32_t length);
String allocString(QStringView text);
void freeString(String s);
// Length in UTF-16 units; 0 for null.
uint32_t stringLength(const char16_t* s);
QString toQString(const char16_t* s);

// ---------------------------------------------------------------------------------------------
// Values of arguments and results.

enum class VarType : uint16_t {
    Empty = 0,
    Bool,
    Int16,
    Int32,
    String,   // stringVal, owned by the variant
    Int16Ref, // int16Ref: an argument passed by reference; the callee may write through it
};

struct Variant {
    VarType type = VarType::Empty;
    union {
        bool boolVal;
        int16_t int16Val;
        int32_t int32Val;
        String stringVal;
        int16_t* int16Ref;
    };
    Variant() : int32Val(0) {}
};

Variant makeBool(bool v);
Variant makeInt16(int16_t v);
Variant makeInt32(int32_t v);
// Allocates a com string; the variant owns it (type Empty when memory runs out).
Variant makeString(QStringView v);
// Frees what the variant owns and leaves it Empty.
void clear(Variant& v);

// Conversions used by callees to read arguments. Each returns false, leaving *out alone, when
// the variant cannot be read as that type. Whole numbers read Bool (true is -1), Int16, Int32,
// Int16Ref and decimal text; Bool reads numbers (non-zero is true) and Bool; text reads
// String only.
bool toInt32(const Variant& v, int32_t* out);
bool toBool(const Variant& v, bool* out);
bool toText(const Variant& v, QString* out);

// Owns one Variant and clears it when it goes.
class ScopedVariant {
public:
    ScopedVariant() = default;
    explicit ScopedVariant(Variant v) : m_v(v) {}
    ~ScopedVariant() { clear(m_v); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    Variant* get() { return &m_v; }
    const Variant& operator*() const { return m_v; }
    const Variant* operator->() const { return &m_v; }

private:
    Variant m_v;
};

// ---------------------------------------------------------------------------------------------
// Interfaces. Objects are released through Release only, never deleted by their users.

class IUnknown {
public:
    // Stores in *object a pointer to the object's interface `iid`, counted by one more
    // reference, and returns S_OK; E_NOINTERFACE (and null in *object) when it has none.
    virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
    // Both return the new count, for diagnostics only. The last Release destroys the object.
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

using DispId = int32_t;

enum class InvokeKind : uint16_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

class IDispatch : public IUnknown {
public:
    // Calls member `id` late-bound. `args` are the argCount arguments in the member's declared
    // order (first parameter first; a property put passes the new value as its one argument);
    // they stay owned by the caller, and the callee changes only what an Int16Ref points at.
    // `result` may be null; otherwise it must be Empty on entry, receives the return value or
    // property value, and the caller clears it.
    // Failures: DISP_E_MEMBERNOTFOUND (no such member, or not of that kind), DISP_E_BADPARAMCOUNT,
    // DISP_E_TYPEMISMATCH (an argument of the wrong type), DISP_E_EXCEPTION (the member failed),
    // E_OUTOFMEMORY. Nothing is thrown across this call.
    virtual HResult Invoke(DispId id, InvokeKind kind, const Variant* args, uint32_t argCount,
                           Variant* result) = 0;
};

class IClassFactory : public IUnknown {
public:
    // Creates a new object of the factory's class on the calling thread and returns its
    // interface `iid`. `outer` must be null (CLASS_E_NOAGGREGATION otherwise).
    virtual HResult CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
    // While locked, the library reports that it cannot be unloaded.
    virtual HResult LockServer(bool lock) = 0;
};

class IConnectionPoint : public IUnknown {
public:
    // The id of the event interface this point raises.
    virtual HResult GetConnectionInterface(Guid* iid) = 0;
    // Connects a sink: the point asks it for the event interface (or, failing that, for
    // IDispatch) and raises every event on it through Invoke with InvokeKind::Method, the event's
    // dispatch id and its arguments. The sink is held (AddRef) until Unadvise; *cookie names
    // the connection. CONNECT_E_CANNOTCONNECT when the sink has neither interface.
    virtual HResult Advise(IUnknown* sink, uint32_t* cookie) = 0;
    // Disconnects; CONNECT_E_NOCONNECTION for a cookie it does not know.
    virtual HResult Unadvise(uint32_t cookie) = 0;
};

class IConnectionPointContainer : public IUnknown {
public:
    // The connection point of event interface `iid`; E_NOINTERFACE when the object has none.
    virtual HResult FindConnectionPoint(const Guid& iid, IConnectionPoint** point) = 0;
};

inline constexpr Guid IID_IUnknown = guid("3C0F65B2-4F09-4FD1-8314-E3F10BD3D0AC");
inline constexpr Guid IID_IDispatch = guid("2E81D4D3-22E8-46C6-9E18-2344E90A8984");
inline constexpr Guid IID_IClassFactory = guid("077B3E1A-ACCE-403E-B4B9-4867E7244A17");
inline constexpr Guid IID_IConnectionPointContainer = guid("45D94731-853E-4550-A190-AF08CAECB647");
inline constexpr Guid IID_IConnectionPoint = guid("A9C01040-C2F2-4F8A-9C97-C87FFDE14197");

// Holds one reference to an interface and releases it when it goes.
template <class T> class Ptr {
public:
    Ptr() = default;
    // Takes over a reference the caller already holds.
    static Ptr adopt(T* p) {
        Ptr r;
        r.m_p = p;
        return r;
    }
    // Adds a reference of its own.
    static Ptr share(T* p) {
        if (p) p->AddRef();
        return adopt(p);
    }
    Ptr(const Ptr& o) : m_p(o.m_p) {
        if (m_p) m_p->AddRef();
    }
    Ptr(Ptr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Ptr& operator=(Ptr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~Ptr() { reset(); }
    void reset() {
        if (m_p) std::exchange(m_p, nullptr)->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For calls that hand out a new reference: releases the present one first.
    void** out() {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }
    T** outTyped() {
        reset();
        return &m_p;
    }
    // Asks the held object for another interface.
    template <class U> Ptr<U> query(const Guid& iid) const {
        Ptr<U> r;
        if (m_p) m_p->QueryInterface(iid, r.out());
        return r;
    }

private:
    T* m_p = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Entry points of a component library (exported with C linkage under these names).

// DllGetClassObject: the class factory of `clsid` as interface `iid` (normally
// IID_IClassFactory); CLASS_E_CLASSNOTAVAILABLE when the library does not serve that class.
using DllGetClassObjectFn = HResult (*)(const Guid* clsid, const Guid* iid, void** object);
// DllCanUnloadNow: S_OK when no object of the library lives and no factory is locked, else S_FALSE.
using DllCanUnloadNowFn = HResult (*)();
// DllRegisterServer / DllUnregisterServer: write or remove the library's classes in the class
// registry (S_OK, or SELFREG_E_CLASS when the registry cannot be written).
using DllRegisterServerFn = HResult (*)();
using DllUnregisterServerFn = HResult (*)();

// ---------------------------------------------------------------------------------------------
// Host side.

// Creates an object of class `clsid` and returns its interface `iid`: looks up the class's
// library in the class registry, loads it (a loaded library stays loaded for the life of the
// process), asks its DllGetClassObject for the factory and lets the factory create the object
// on the calling thread.
// Failures: REGDB_E_CLASSNOTREG (no registered library), CO_E_DLLNOTFOUND (the library cannot be
// loaded), CO_E_ERRORINDLL (it exports no DllGetClassObject), and whatever the library reports.
HResult createInstance(const Guid& clsid, const Guid& iid, void** object);

// The class id registered under a ProgID.
std::optional<Guid> clsidFromProgId(const QString& progId);

// The library path registered for a class (InprocServer32), empty when none.
QString serverLibrary(const Guid& clsid);

// Loads the library at `path` and calls its DllRegisterServer or DllUnregisterServer: what an
// installer does once, or a host when it finds its class not registered. CO_E_DLLNOTFOUND or
// CO_E_ERRORINDLL when the library cannot be loaded or lacks the entry point.
HResult registerServer(const QString& path);
HResult unregisterServer(const QString& path);

// ---------------------------------------------------------------------------------------------
// Component side.

// What registerClass writes (see the registry layout at the top of this header).
struct ClassRegistration {
    Guid clsid;
    QString description;
    QString progId;
    QString libraryPath;
    QString threadingModel;
};

// Writes the class's keys; false when the registry cannot be written.
bool registerClass(const ClassRegistration& reg);
// Removes the class's keys and its ProgID key; true also when they were not there.
bool unregisterClass(const Guid& clsid, const QString& progId);

// Full path of the loaded library (or program) that holds `address`, empty when unknown.
QString modulePath(const void* address);

// Count of live objects and factory locks of the library this is compiled into, for
// DllCanUnloadNow. Every object adds one while it lives.
void lockModule();
void unlockModule();
bool moduleInUse();

// A connection point for one event interface, held inside the object that raises the events.
// Its reference count is the owner's: AddRef and Release go to `owner`.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown* owner, const Guid& eventIid);
    ~ConnectionPoint() override;
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HResult QueryInterface(const Guid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HResult GetConnectionInterface(Guid* iid) override;
    HResult Advise(IUnknown* sink, uint32_t* cookie) override;
    HResult Unadvise(uint32_t cookie) override;

    bool hasSinks() const { return !m_sinks.empty(); }
    // Calls event `id` with `args` on every connected sink, in the order they connected; sinks
    // may connect or disconnect during the call. Results of the sinks are ignored.
    void raise(DispId id, const Variant* args, uint32_t argCount);
    // Drops every connection (the owner is going away).
    void disconnectAll();

private:
    struct Sink {
        uint32_t cookie;
        IDispatch* sink;
    };
    IUnknown* m_owner;
    Guid m_eventIid;
    std::vector<Sink> m_sinks;
    uint32_t m_nextCookie = 1;
};

} // namespace com

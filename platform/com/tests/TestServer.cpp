// A minimal component library: one class with a few members and one event, served through the
// exported entry points the way a real component library serves its classes.
#include "TestServer.h"

#include <QString>

namespace {

using namespace com;

class Adder final : public IDispatch, public IConnectionPointContainer {
public:
    Adder() : m_events(static_cast<IDispatch*>(this), testserver::DIID_AdderEvents) { lockModule(); }
    ~Adder() override { unlockModule(); }

    HResult QueryInterface(const Guid& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch)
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
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        const uint32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HResult FindConnectionPoint(const Guid& iid, IConnectionPoint** point) override {
        if (!point) return E_POINTER;
        if (!(iid == testserver::DIID_AdderEvents)) {
            *point = nullptr;
            return E_NOINTERFACE;
        }
        *point = &m_events;
        m_events.AddRef();
        return S_OK;
    }

    HResult Invoke(DispId id, InvokeKind kind, const Variant* args, uint32_t argCount,
                   Variant* result) override {
        switch (id) {
        case testserver::Add: {
            if (kind != InvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
            if (argCount != 2) return DISP_E_BADPARAMCOUNT;
            int32_t a = 0, b = 0;
            if (!toInt32(args[0], &a) || !toInt32(args[1], &b)) return DISP_E_TYPEMISMATCH;
            if (result) *result = makeInt32(a + b);
            return S_OK;
        }
        case testserver::Label:
            if (kind == InvokeKind::PropertyGet) {
                if (result) *result = makeString(m_label);
                return S_OK;
            }
            if (kind == InvokeKind::PropertyPut) {
                if (argCount != 1) return DISP_E_BADPARAMCOUNT;
                return toText(args[0], &m_label) ? S_OK : DISP_E_TYPEMISMATCH;
            }
            return DISP_E_MEMBERNOTFOUND;
        case testserver::Fire: {
            if (kind != InvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
            if (argCount != 1) return DISP_E_BADPARAMCOUNT;
            if (args[0].type != VarType::String) return DISP_E_TYPEMISMATCH;
            m_events.raise(testserver::Changed, args, 1);
            return S_OK;
        }
        case testserver::Bump:
            if (kind != InvokeKind::Method) return DISP_E_MEMBERNOTFOUND;
            if (argCount != 1) return DISP_E_BADPARAMCOUNT;
            if (args[0].type != VarType::Int16Ref || !args[0].int16Ref) return DISP_E_TYPEMISMATCH;
            ++*args[0].int16Ref;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    uint32_t m_refs = 1;
    ConnectionPoint m_events;
    QString m_label;
};

class AdderFactory final : public IClassFactory {
public:
    HResult QueryInterface(const Guid& iid, void** object) override {
        if (!object) return E_POINTER;
        if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory is a static object of the library; counting it would only keep it loaded.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    HResult CreateInstance(IUnknown* outer, const Guid& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* adder = new Adder;
        const HResult hr = adder->QueryInterface(iid, object);
        adder->Release();
        return hr;
    }
    HResult LockServer(bool lock) override {
        lock ? lockModule() : unlockModule();
        return S_OK;
    }
};

AdderFactory g_factory;

} // namespace

extern "C" __attribute__((visibility("default"))) HResult DllGetClassObject(const Guid* clsid,
                                                                            const Guid* iid, void** object) {
    if (!clsid || !iid || !object) return E_POINTER;
    *object = nullptr;
    if (!(*clsid == testserver::CLSID_Adder)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(*iid, object);
}

extern "C" __attribute__((visibility("default"))) HResult DllCanUnloadNow() {
    return moduleInUse() ? S_FALSE : S_OK;
}

extern "C" __attribute__((visibility("default"))) HResult DllRegisterServer() {
    const ClassRegistration reg{
        testserver::CLSID_Adder, QStringLiteral("Adder"), QString::fromLatin1(testserver::ProgID),
        modulePath(reinterpret_cast<const void*>(&DllRegisterServer)), QStringLiteral("Apartment")};
    return registerClass(reg) ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HResult DllUnregisterServer() {
    return unregisterClass(testserver::CLSID_Adder, QString::fromLatin1(testserver::ProgID))
               ? S_OK
               : SELFREG_E_CLASS;
}

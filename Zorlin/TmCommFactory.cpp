#include "TmCommFactory.h"

#include "TmComm.h"

#include <new>

using namespace com;

HResult TmCommFactory::QueryInterface(const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
}

HResult TmCommFactory::CreateInstance(IUnknown* outer, const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* control = new (std::nothrow) TmComm;
    if (!control) return E_OUTOFMEMORY;
    const HResult hr = control->QueryInterface(iid, object);
    control->Release();
    return hr;
}

HResult TmCommFactory::LockServer(bool lock) {
    lock ? lockModule() : unlockModule();
    return S_OK;
}

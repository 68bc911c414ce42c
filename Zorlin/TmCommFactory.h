#pragma once
// The class factory of the dEvuz control: the one object DllGetClassObject hands out.

#include "com.h"

class TmCommFactory final : public com::IClassFactory {
public:
    com::HResult QueryInterface(const com::Guid& iid, void** object) override;
    // The factory lives as long as the library; references are not counted.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    // A new control on the calling thread (see TmComm).
    com::HResult CreateInstance(com::IUnknown* outer, const com::Guid& iid, void** object) override;
    com::HResult LockServer(bool lock) override;
};

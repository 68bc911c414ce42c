// The library's entry points: the class factory, the unload test and self-registration.
#include "TmCommFactory.h"
#include "ZorlinTypes.h"
#include "registry.h"

#define ZORLIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace com;
using registry::Root;

namespace {

TmCommFactory g_factory;

QString typeLibKey() {
    return QStringLiteral("TypeLib\\") + toString(zorlin::LIBID_Zorlin);
}
QString interfaceKey(const Guid& iid) {
    return QStringLiteral("Interface\\") + toString(iid);
}

} // namespace

ZORLIN_EXPORT HResult DllGetClassObject(const Guid* clsid, const Guid* iid, void** object) {
    if (!clsid || !iid || !object) return E_POINTER;
    *object = nullptr;
    if (!(*clsid == zorlin::CLSID_dEvuz)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(*iid, object);
}

ZORLIN_EXPORT HResult DllCanUnloadNow() {
    return moduleInUse() ? S_FALSE : S_OK;
}

ZORLIN_EXPORT HResult DllRegisterServer() {
    try {
        const QString path = modulePath(reinterpret_cast<const void*>(&DllRegisterServer));
        const QString libId = toString(zorlin::LIBID_Zorlin);
        const QString classKey = QStringLiteral("CLSID\\") + toString(zorlin::CLSID_dEvuz);
        const ClassRegistration reg{zorlin::CLSID_dEvuz, QString::fromLatin1(zorlin::kClassDescription),
                                    QString::fromLatin1(zorlin::kProgId), path,
                                    QString::fromLatin1(zorlin::kThreadingModel)};
        // A control: OLEMISC_SIMPLEFRAME | OLEMISC_ACTSLIKELABEL, bound to its type library.
        const bool ok =
            !path.isEmpty() && registerClass(reg) &&
            registry::createKey(Root::ClassesRoot, classKey + "\\Control") &&
            registry::setString(Root::ClassesRoot, classKey + "\\MiscStatus", QString(), "0") &&
            registry::setString(Root::ClassesRoot, classKey + "\\MiscStatus\\1", QString(), "73728") &&
            registry::setString(Root::ClassesRoot, classKey + "\\TypeLib", QString(), libId) &&
            registry::setString(Root::ClassesRoot, classKey + "\\Version", QString(), "1.0") &&
            registry::setString(Root::ClassesRoot, typeLibKey() + "\\1.0", QString(),
                                QString::fromLatin1(zorlin::kLibraryName)) &&
            registry::setString(Root::ClassesRoot, typeLibKey() + "\\1.0\\0\\linux", QString(), path) &&
            registry::setString(Root::ClassesRoot, interfaceKey(zorlin::IID_ImComm), QString(), "ImComm") &&
            registry::setString(Root::ClassesRoot, interfaceKey(zorlin::IID_ImComm) + "\\TypeLib", QString(),
                                libId) &&
            registry::setString(Root::ClassesRoot, interfaceKey(zorlin::DIID_ImCommEvents), QString(),
                                "ImCommEvents") &&
            registry::setString(Root::ClassesRoot, interfaceKey(zorlin::DIID_ImCommEvents) + "\\TypeLib",
                                QString(), libId);
        return ok ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

ZORLIN_EXPORT HResult DllUnregisterServer() {
    try {
        bool ok = unregisterClass(zorlin::CLSID_dEvuz, QString::fromLatin1(zorlin::kProgId));
        ok = registry::deleteKey(Root::ClassesRoot, typeLibKey()) && ok;
        ok = registry::deleteKey(Root::ClassesRoot, interfaceKey(zorlin::IID_ImComm)) && ok;
        ok = registry::deleteKey(Root::ClassesRoot, interfaceKey(zorlin::DIID_ImCommEvents)) && ok;
        return ok ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

#include "com.h"

#include "registry.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace com {
namespace {

using registry::Root;

QString classKey(const Guid& clsid) {
    return QStringLiteral("CLSID\\") + toString(clsid);
}

bool plainKeyName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'\\');
}

// A library stays loaded once loaded: objects, and threads that objects started, may run its
// code after the host has let go of its last reference, so unloading is never safe enough to do.
void* loadLibrary(const QString& path) {
    static QMutex mutex;
    static QHash<QString, void*> loaded;
    QMutexLocker lock(&mutex);
    if (auto it = loaded.constFind(path); it != loaded.cend()) return *it;
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qWarning("com: cannot load %s: %s", qPrintable(path), dlerror());
        return nullptr;
    }
    loaded.insert(path, handle);
    return handle;
}

template <class Fn> Fn entryPoint(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    Fn fn = nullptr;
    static_assert(sizeof fn == sizeof symbol);
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

HResult callRegistration(const QString& path, const char* name) {
    void* library = loadLibrary(path);
    if (!library) return CO_E_DLLNOTFOUND;
    auto fn = entryPoint<DllRegisterServerFn>(library, name);
    if (!fn) {
        qWarning("com: %s has no %s", qPrintable(path), name);
        return CO_E_ERRORINDLL;
    }
    return fn();
}

} // namespace

QString serverLibrary(const Guid& clsid) {
    return registry::getString(Root::ClassesRoot, classKey(clsid) + QStringLiteral("\\InprocServer32"),
                               QString())
        .value_or(QString());
}

std::optional<Guid> clsidFromProgId(const QString& progId) {
    if (!plainKeyName(progId)) return std::nullopt;
    const auto text = registry::getString(Root::ClassesRoot, progId + QStringLiteral("\\CLSID"), QString());
    if (!text) return std::nullopt;
    return guidFromString(*text);
}

HResult createInstance(const Guid& clsid, const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    const QString path = serverLibrary(clsid);
    if (path.isEmpty()) return REGDB_E_CLASSNOTREG;
    void* library = loadLibrary(path);
    if (!library) return CO_E_DLLNOTFOUND;
    auto getClassObject = entryPoint<DllGetClassObjectFn>(library, "DllGetClassObject");
    if (!getClassObject) {
        qWarning("com: %s has no DllGetClassObject", qPrintable(path));
        return CO_E_ERRORINDLL;
    }
    Ptr<IClassFactory> factory;
    const HResult hr = getClassObject(&clsid, &IID_IClassFactory, factory.out());
    if (failed(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(nullptr, iid, object);
}

HResult registerServer(const QString& path) {
    return callRegistration(path, "DllRegisterServer");
}

HResult unregisterServer(const QString& path) {
    return callRegistration(path, "DllUnregisterServer");
}

bool registerClass(const ClassRegistration& reg) {
    const QString key = classKey(reg.clsid);
    const QString server = key + QStringLiteral("\\InprocServer32");
    bool ok =
        registry::setString(Root::ClassesRoot, key, QString(), reg.description) &&
        registry::setString(Root::ClassesRoot, server, QString(), reg.libraryPath) &&
        registry::setString(Root::ClassesRoot, server, QStringLiteral("ThreadingModel"), reg.threadingModel);
    if (ok && !reg.progId.isEmpty()) {
        if (!plainKeyName(reg.progId)) return false;
        ok =
            registry::setString(Root::ClassesRoot, key + QStringLiteral("\\ProgID"), QString(), reg.progId) &&
            registry::setString(Root::ClassesRoot, reg.progId, QString(), reg.description) &&
            registry::setString(Root::ClassesRoot, reg.progId + QStringLiteral("\\CLSID"), QString(),
                                toString(reg.clsid));
    }
    return ok;
}

bool unregisterClass(const Guid& clsid, const QString& progId) {
    bool ok = registry::deleteKey(Root::ClassesRoot, classKey(clsid));
    if (plainKeyName(progId)) ok = registry::deleteKey(Root::ClassesRoot, progId) && ok;
    return ok;
}

QString modulePath(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return QString();
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return QFile::decodeName(info.dli_fname);
    return QFile::decodeName(resolved);
}

} // namespace com

// A host that knows only the class id: the built libZorlin.so is registered, found through the
// class registry, loaded and called by dispatch id, and its events come through a sink.
#include "ZorlinTypes.h"

#include "PtyPair.h"
#include "ZorlinTestSupport.h"
#include "registry.h"

#include <QFileInfo>
#include <QThread>

#include <dlfcn.h>

using namespace com;
using registry::Root;
namespace id = zorlin::ImCommDispId;

namespace {

class HostSink final : public IDispatch {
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
    HResult Invoke(DispId dispId, InvokeKind, const Variant* args, uint32_t argCount, Variant*) override {
        QString text;
        if (dispId == zorlin::ImCommEventsDispId::OnDataIn && argCount == 1 && toText(args[0], &text))
            data += text;
        onCreatingThread = onCreatingThread && QThread::currentThread() == qApp->thread();
        return S_OK;
    }
    uint32_t refs = 0;
    QString data;
    bool onCreatingThread = true;
};

class ZorlinComTest : public ZorlinFixture {
protected:
    static QString library() { return QFileInfo(QStringLiteral(ZORLIN_LIBRARY)).canonicalFilePath(); }

    static HResult call(IDispatch* d, DispId dispId, InvokeKind kind, std::initializer_list<Variant> args,
                        Variant* result = nullptr) {
        std::vector<Variant> owned(args);
        const HResult hr = d->Invoke(dispId, kind, owned.data(), static_cast<uint32_t>(owned.size()), result);
        for (Variant& v : owned)
            clear(v);
        return hr;
    }
    static int32_t handle(IDispatch* d) {
        ScopedVariant v;
        EXPECT_EQ(call(d, id::Handle, InvokeKind::PropertyGet, {}, v.get()), S_OK);
        EXPECT_EQ(v->type, VarType::Int32);
        return v->int32Val;
    }
    static HResult canUnloadNow() {
        void* lib = dlopen(QFile::encodeName(library()).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return E_UNEXPECTED;
        auto fn = reinterpret_cast<DllCanUnloadNowFn>(dlsym(lib, "DllCanUnloadNow"));
        const HResult hr = fn ? fn() : E_UNEXPECTED;
        dlclose(lib);
        return hr;
    }
};

TEST_F(ZorlinComTest, RegistrationWritesTheClassProgIdAndThreadingModel) {
    const QString clsid = toString(zorlin::CLSID_dEvuz);
    ASSERT_EQ(registerServer(library()), S_OK);
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "CLSID\\" + clsid, QString()),
              QStringLiteral("dEvuz Control"));
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "CLSID\\" + clsid + "\\InprocServer32", QString()),
              library());
    EXPECT_EQ(
        registry::getString(Root::ClassesRoot, "CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"),
        QStringLiteral("Both"));
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "CLSID\\" + clsid + "\\ProgID", QString()),
              QStringLiteral("Zorlin.dEvuz"));
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "CLSID\\" + clsid + "\\MiscStatus\\1", QString()),
              QStringLiteral("73728"));
    EXPECT_EQ(clsidFromProgId(QStringLiteral("Zorlin.dEvuz")), zorlin::CLSID_dEvuz);
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "TypeLib\\" + toString(zorlin::LIBID_Zorlin) + "\\1.0",
                                  QString()),
              QStringLiteral("Zorlin Library"));
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "Interface\\" + toString(zorlin::IID_ImComm), QString()),
              QStringLiteral("ImComm"));

    ASSERT_EQ(unregisterServer(library()), S_OK);
    EXPECT_FALSE(registry::keyExists(Root::ClassesRoot, "CLSID\\" + clsid));
    EXPECT_FALSE(registry::keyExists(Root::ClassesRoot, QStringLiteral("Zorlin.dEvuz")));
    EXPECT_FALSE(registry::keyExists(Root::ClassesRoot, "TypeLib\\" + toString(zorlin::LIBID_Zorlin)));
    Ptr<IDispatch> control;
    EXPECT_EQ(createInstance(zorlin::CLSID_dEvuz, IID_IDispatch, control.out()), REGDB_E_CLASSNOTREG);
}

TEST_F(ZorlinComTest, AHostCreatesTheControlByClassIdAndDrivesAPort) {
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    setAliases("COM3=" + pty.device());
    ASSERT_EQ(registerServer(library()), S_OK);

    Ptr<IDispatch> control;
    ASSERT_EQ(createInstance(zorlin::CLSID_dEvuz, zorlin::IID_ImComm, control.out()), S_OK);
    ASSERT_TRUE(control);
    EXPECT_EQ(canUnloadNow(), S_FALSE);

    Ptr<IConnectionPointContainer> container =
        control.query<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ASSERT_TRUE(container);
    Ptr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(zorlin::DIID_ImCommEvents, point.outTyped()), S_OK);
    HostSink sink;
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    EXPECT_EQ(handle(control.get()), 0);
    EXPECT_EQ(call(control.get(), id::ReadTimeout, InvokeKind::PropertyPut, {makeInt32(50)}), S_OK);
    EXPECT_EQ(call(control.get(), id::RTS, InvokeKind::PropertyPut, {makeInt32(1)}), S_OK);
    ASSERT_EQ(call(control.get(), id::InitComm, InvokeKind::Method,
                   {makeString(u"COM3"), makeString(u"9600,N,8,1")}),
              S_OK);
    EXPECT_GE(handle(control.get()), 3);

    ASSERT_EQ(call(control.get(), id::Write, InvokeKind::Method, {makeString(u"48656C6C6F")}), S_OK);
    EXPECT_EQ(pty.read(5), QByteArray("Hello"));

    ASSERT_TRUE(pty.write("\x01\x02 world\r\n"));
    ASSERT_TRUE(waitUntil([&] { return sink.data.size() == 20; }));
    EXPECT_EQ(sink.data, QStringLiteral("010220776F726C640D0A"));
    EXPECT_TRUE(sink.onCreatingThread);

    ASSERT_EQ(call(control.get(), id::CloseCom, InvokeKind::Method, {}), S_OK);
    EXPECT_EQ(handle(control.get()), 0);

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(sink.refs, 0u);
    point.reset();
    container.reset();
    control.reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

} // namespace

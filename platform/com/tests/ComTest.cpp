#include "com.h"

#include "TestServer.h"
#include "TestSettings.h"
#include "registry.h"

#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <vector>

using namespace com;
using registry::Root;

namespace {

// An event sink as a host writes one: it records every event it is given.
class RecordingSink final : public IDispatch {
public:
    HResult QueryInterface(const Guid& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; } // lives on the test's stack
    HResult Invoke(DispId id, InvokeKind kind, const Variant* args, uint32_t argCount, Variant*) override {
        EXPECT_EQ(kind, InvokeKind::Method);
        QString text;
        if (argCount == 1) toText(args[0], &text);
        events << QStringLiteral("%1:%2").arg(id).arg(text);
        if (onEvent) onEvent();
        return S_OK;
    }

    uint32_t refs = 0;
    QStringList events;
    std::function<void()> onEvent;
};

// Something that is no dispatch interface at all.
class PlainObject final : public IUnknown {
public:
    HResult QueryInterface(const Guid& iid, void** object) override {
        *object = iid == IID_IUnknown ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
};

class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_settings.isValid()); }

    static QString serverPath() { return QStringLiteral(COM_TEST_SERVER); }

    // Calls a member and frees the arguments afterwards, as a host does.
    static HResult invoke(IDispatch* d, DispId id, InvokeKind kind, std::initializer_list<Variant> args,
                          Variant* result = nullptr) {
        std::vector<Variant> owned(args);
        const HResult hr = d->Invoke(id, kind, owned.data(), static_cast<uint32_t>(owned.size()), result);
        for (Variant& v : owned)
            clear(v);
        return hr;
    }

    TestSettings m_settings;
};

TEST_F(ComTest, GuidTextRoundTripsAndMalformedTextIsRefused) {
    constexpr Guid g = guid("5B8E7F4C-2B8A-4C67-9D6A-1F0E3C2D4B5A");
    EXPECT_EQ(toString(g), QStringLiteral("{5B8E7F4C-2B8A-4C67-9D6A-1F0E3C2D4B5A}"));
    EXPECT_EQ(guidFromString(u"{5b8e7f4c-2b8a-4c67-9d6a-1f0e3c2d4b5a}"), g);
    EXPECT_EQ(guidFromString(u"5B8E7F4C-2B8A-4C67-9D6A-1F0E3C2D4B5A"), g);
    for (const char16_t* bad :
         {u"", u"{5B8E7F4C-2B8A-4C67-9D6A-1F0E3C2D4B5A", u"5B8E7F4C2B8A-4C67-9D6A-1F0E3C2D4B5AA",
          u"{5B8E7F4C-2B8A-4C67-9D6A-1F0E3C2D4B5G}", u"{5B8E7F4C-2B8A-4C67-9D6A-1F0E3C2D4B5A}x"})
        EXPECT_FALSE(guidFromString(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST_F(ComTest, StringsKeepTheirLengthAndEmbeddedZeros) {
    const char16_t units[] = {u'a', 0, u'\u4E2D'};
    String s = allocString(units, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stringLength(s), 3u);
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(toQString(s), QString::fromUtf16(units, 3));
    freeString(s);
    EXPECT_EQ(stringLength(nullptr), 0u);
    EXPECT_EQ(toQString(nullptr), QString());
    String empty = allocString(QStringView());
    EXPECT_EQ(stringLength(empty), 0u);
    freeString(empty);
    freeString(nullptr);
}

TEST_F(ComTest, VariantsConvertOnlyWhereTheValueFits) {
    int16_t ref = -7;
    Variant byRef;
    byRef.type = VarType::Int16Ref;
    byRef.int16Ref = &ref;
    struct Case {
        const char* what;
        Variant v;
        std::optional<int32_t> asInt;
        std::optional<bool> asBool;
    };
    const Case cases[] = {
        {"int32", makeInt32(70000), 70000, true},
        {"int16", makeInt16(-3), -3, true},
        {"bool", makeBool(true), -1, true},
        {"zero", makeInt32(0), 0, false},
        {"by reference", byRef, -7, true},
        {"decimal text", makeString(u" 42 "), 42, std::nullopt},
        {"other text", makeString(u"4x"), std::nullopt, std::nullopt},
        {"empty", Variant(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        int32_t n = 12345;
        bool b = false;
        EXPECT_EQ(toInt32(c.v, &n), c.asInt.has_value()) << c.what;
        if (c.asInt) {
            EXPECT_EQ(n, *c.asInt) << c.what;
        }
        EXPECT_EQ(toBool(c.v, &b), c.asBool.has_value()) << c.what;
        if (c.asBool) {
            EXPECT_EQ(b, *c.asBool) << c.what;
        }
        Variant copy = c.v;
        clear(copy);
        EXPECT_EQ(copy.type, VarType::Empty);
    }
    QString text;
    EXPECT_FALSE(toText(makeInt32(1), &text));
}

TEST_F(ComTest, CreationReportsWhyAClassCannotBeMade) {
    const Guid unknown = guid("11111111-2222-3333-4444-555555555555");
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(createInstance(unknown, IID_IDispatch, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    auto registerAt = [&](const QString& path) {
        return registerClass({unknown, QStringLiteral("x"), QString(), path, QStringLiteral("Both")});
    };
    ASSERT_TRUE(registerAt(m_settings.filePath(QStringLiteral("missing.so"))));
    EXPECT_EQ(createInstance(unknown, IID_IDispatch, &object), CO_E_DLLNOTFOUND);

    // A real library that is no component library.
    const QString qtCore = modulePath(reinterpret_cast<const void*>(&qVersion));
    ASSERT_FALSE(qtCore.isEmpty());
    ASSERT_TRUE(registerAt(qtCore));
    EXPECT_EQ(createInstance(unknown, IID_IDispatch, &object), CO_E_ERRORINDLL);

    // A component library that does not serve this class.
    ASSERT_TRUE(registerAt(serverPath()));
    EXPECT_EQ(createInstance(unknown, IID_IDispatch, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);

    EXPECT_EQ(registerServer(m_settings.filePath(QStringLiteral("missing.so"))), CO_E_DLLNOTFOUND);
    EXPECT_EQ(registerServer(qtCore), CO_E_ERRORINDLL);
}

TEST_F(ComTest, RegisteredClassIsMadeByClassIdAndCalledByDispatchId) {
    ASSERT_EQ(registerServer(serverPath()), S_OK);
    const QString key = toString(testserver::CLSID_Adder);
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "CLSID\\" + key + "\\InprocServer32", QString()),
              QFileInfo(serverPath()).canonicalFilePath());
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "CLSID\\" + key + "\\InprocServer32", "ThreadingModel"),
              QStringLiteral("Apartment"));
    EXPECT_EQ(registry::getString(Root::ClassesRoot, "CLSID\\" + key + "\\ProgID", QString()),
              QStringLiteral("ComTest.Adder"));
    ASSERT_EQ(clsidFromProgId(QStringLiteral("ComTest.Adder")), testserver::CLSID_Adder);
    EXPECT_FALSE(clsidFromProgId(QStringLiteral("ComTest.Nothing")));
    EXPECT_FALSE(clsidFromProgId(QString()));

    Ptr<IDispatch> adder;
    ASSERT_EQ(createInstance(testserver::CLSID_Adder, IID_IDispatch, adder.out()), S_OK);
    ASSERT_TRUE(adder);

    auto canUnload = [&] {
        void* lib = dlopen(QFile::encodeName(serverPath()).constData(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(lib, nullptr);
        auto fn = reinterpret_cast<DllCanUnloadNowFn>(dlsym(lib, "DllCanUnloadNow"));
        const HResult hr = fn();
        dlclose(lib); // drops only the count RTLD_NOLOAD added
        return hr;
    };
    EXPECT_EQ(canUnload(), S_FALSE);

    ScopedVariant sum;
    EXPECT_EQ(
        invoke(adder.get(), testserver::Add, InvokeKind::Method, {makeInt32(40), makeInt16(2)}, sum.get()),
        S_OK);
    EXPECT_EQ(sum->type, VarType::Int32);
    EXPECT_EQ(sum->int32Val, 42);
    EXPECT_EQ(invoke(adder.get(), testserver::Add, InvokeKind::Method, {makeInt32(1)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(invoke(adder.get(), testserver::Add, InvokeKind::PropertyGet, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(invoke(adder.get(), 99, InvokeKind::Method, {}), DISP_E_MEMBERNOTFOUND);

    {
        ScopedVariant label(makeString(u"\u4E2D-label"));
        EXPECT_EQ(adder->Invoke(testserver::Label, InvokeKind::PropertyPut, label.get(), 1, nullptr), S_OK);
        ScopedVariant read;
        EXPECT_EQ(invoke(adder.get(), testserver::Label, InvokeKind::PropertyGet, {}, read.get()), S_OK);
        QString text;
        EXPECT_TRUE(toText(*read, &text));
        EXPECT_EQ(text, QStringLiteral("\u4E2D-label"));
        const Variant texts[] = {*label, *label};
        EXPECT_EQ(adder->Invoke(testserver::Add, InvokeKind::Method, texts, 2, nullptr), DISP_E_TYPEMISMATCH);
    }

    int16_t counter = 9;
    Variant ref;
    ref.type = VarType::Int16Ref;
    ref.int16Ref = &counter;
    EXPECT_EQ(invoke(adder.get(), testserver::Bump, InvokeKind::Method, {ref}), S_OK);
    EXPECT_EQ(counter, 10);

    Ptr<IUnknown> other = adder.query<IUnknown>(IID_IUnknown);
    EXPECT_TRUE(other);
    EXPECT_FALSE(adder.query<IClassFactory>(IID_IClassFactory));
    other.reset();
    adder.reset();
    EXPECT_EQ(canUnload(), S_OK);

    ASSERT_EQ(unregisterServer(serverPath()), S_OK);
    EXPECT_FALSE(registry::keyExists(Root::ClassesRoot, "CLSID\\" + key));
    EXPECT_FALSE(registry::keyExists(Root::ClassesRoot, QStringLiteral("ComTest.Adder")));
    EXPECT_EQ(createInstance(testserver::CLSID_Adder, IID_IDispatch, adder.out()), REGDB_E_CLASSNOTREG);
}

TEST_F(ComTest, SinksReceiveEventsUntilTheyDisconnect) {
    ASSERT_EQ(registerServer(serverPath()), S_OK);
    Ptr<IConnectionPointContainer> container;
    ASSERT_EQ(createInstance(testserver::CLSID_Adder, IID_IConnectionPointContainer, container.out()), S_OK);
    Ptr<IDispatch> adder = container.query<IDispatch>(IID_IDispatch);
    ASSERT_TRUE(adder);

    Ptr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.outTyped()), E_NOINTERFACE);
    ASSERT_EQ(container->FindConnectionPoint(testserver::DIID_AdderEvents, point.outTyped()), S_OK);
    Guid iid;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, testserver::DIID_AdderEvents);

    RecordingSink first, second;
    PlainObject plain;
    uint32_t firstCookie = 0, secondCookie = 0, cookie = 0;
    EXPECT_EQ(point->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
    ASSERT_EQ(point->Advise(&first, &firstCookie), S_OK);
    ASSERT_EQ(point->Advise(&second, &secondCookie), S_OK);
    EXPECT_NE(firstCookie, secondCookie);
    EXPECT_EQ(first.refs, 1u);

    EXPECT_EQ(invoke(adder.get(), testserver::Fire, InvokeKind::Method, {makeString(u"one")}), S_OK);
    EXPECT_EQ(first.events, QStringList{"1:one"});
    EXPECT_EQ(second.events, QStringList{"1:one"});

    // A sink that disconnects inside its own event does not disturb the others.
    first.onEvent = [&] { EXPECT_EQ(point->Unadvise(firstCookie), S_OK); };
    invoke(adder.get(), testserver::Fire, InvokeKind::Method, {makeString(u"two")});
    EXPECT_EQ(first.events, (QStringList{"1:one", "1:two"}));
    EXPECT_EQ(second.events, (QStringList{"1:one", "1:two"}));
    EXPECT_EQ(first.refs, 0u);
    invoke(adder.get(), testserver::Fire, InvokeKind::Method, {makeString(u"three")});
    EXPECT_EQ(first.events.size(), 2);
    EXPECT_EQ(second.events.size(), 3);
    EXPECT_EQ(point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION);

    // The host lets go of the object while a sink is still connected: the sink is released.
    point.reset();
    container.reset();
    adder.reset();
    EXPECT_EQ(second.refs, 0u);
}

} // namespace

#include "DevuzControl.h"

#include "ZorlinTypes.h"
#include "paths.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

using namespace com;

// The host's end of the control's events. Reference-counted like any sink: the connection point
// holds it while connected, the element holds it until it goes.
class DevuzControl::Sink final : public IDispatch {
public:
    Sink(DataIn dataIn, ComStateChange stateChange)
        : m_dataIn(std::move(dataIn)), m_stateChange(std::move(stateChange)) {}

    HResult QueryInterface(const Guid& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == zorlin::DIID_ImCommEvents) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        const uint32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HResult Invoke(DispId id, InvokeKind, const Variant* args, uint32_t argCount, Variant*) override {
        QString text;
        int32_t number = 0;
        if (id == zorlin::ImCommEventsDispId::OnDataIn && argCount == 1 && toText(args[0], &text)) {
            m_dataIn(text);
        } else if (id == zorlin::ImCommEventsDispId::OnComStateChange && argCount == 2 &&
                   toInt32(args[0], &number) && toText(args[1], &text)) {
            m_stateChange(number, text);
        }
        return S_OK;
    }

private:
    ~Sink() = default;

    DataIn m_dataIn;
    ComStateChange m_stateChange;
    uint32_t m_refs = 1;
};

namespace {

HResult createControl(Ptr<IDispatch>* control) {
    HResult hr = createInstance(zorlin::CLSID_dEvuz, IID_IDispatch, control->out());
    if (hr != REGDB_E_CLASSNOTREG && hr != CO_E_DLLNOTFOUND) return hr;
    for (const QString& library : DevuzControl::libraryCandidates()) {
        if (!QFileInfo::exists(library) || failed(registerServer(library))) continue;
        return createInstance(zorlin::CLSID_dEvuz, IID_IDispatch, control->out());
    }
    return hr;
}

} // namespace

DevuzControl::DevuzControl(DataIn dataIn, ComStateChange stateChange) {
    if (failed(createControl(&m_control))) {
        m_control.reset();
        return;
    }
    Ptr<IConnectionPointContainer> container =
        m_control.query<IConnectionPointContainer>(IID_IConnectionPointContainer);
    if (!container || failed(container->FindConnectionPoint(zorlin::DIID_ImCommEvents, m_point.outTyped())))
        return;
    m_sink = new Sink(std::move(dataIn), std::move(stateChange));
    if (failed(m_point->Advise(m_sink, &m_cookie))) m_point.reset();
}

DevuzControl::~DevuzControl() {
    if (m_sink) {
        if (m_point) m_point->Unadvise(m_cookie);
        m_sink->Release();
    }
}

QStringList DevuzControl::libraryCandidates() {
    const QString folder = paths::programFolder();
    const QString file = QString::fromLatin1(zorlin::kLibraryFile);
    return {QDir::cleanPath(folder + u'/' + file),
            QDir::cleanPath(folder + QStringLiteral("/../lib/") + file)};
}

HResult DevuzControl::call(DispId id, InvokeKind kind, std::initializer_list<Variant> args,
                           Variant* result) const {
    if (!m_control) return E_POINTER;
    std::vector<Variant> owned(args);
    const HResult hr = m_control->Invoke(id, kind, owned.data(), static_cast<uint32_t>(owned.size()), result);
    for (Variant& v : owned)
        clear(v);
    return hr;
}

void DevuzControl::InitComm(const QString& cName, const QString& cSettings) {
    call(zorlin::ImCommDispId::InitComm, InvokeKind::Method, {makeString(cName), makeString(cSettings)});
}

void DevuzControl::CloseCom() {
    call(zorlin::ImCommDispId::CloseCom, InvokeKind::Method, {});
}

void DevuzControl::Write(const QString& buffer) {
    call(zorlin::ImCommDispId::Write, InvokeKind::Method, {makeString(buffer)});
}

int DevuzControl::Handle() const {
    ScopedVariant v;
    int32_t handle = 0;
    if (failed(call(zorlin::ImCommDispId::Handle, InvokeKind::PropertyGet, {}, v.get())) ||
        !toInt32(*v, &handle))
        return 0;
    return handle;
}

void DevuzControl::ReadTimeout(int ms) {
    call(zorlin::ImCommDispId::ReadTimeout, InvokeKind::PropertyPut, {makeInt32(ms)});
}

void DevuzControl::RTS(int on) {
    call(zorlin::ImCommDispId::RTS, InvokeKind::PropertyPut, {makeInt32(on)});
}

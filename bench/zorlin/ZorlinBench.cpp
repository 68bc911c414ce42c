// Throughput of received data: bytes written to the peer end of a pseudo-terminal until they
// have reached the host as OnDataIn (hex text, on the host's thread, through the control that
// the host created by class id), beside a plain poll-and-read loop on a pseudo-terminal of its
// own. Both check every byte: data that is lost or out of order stops the run with an error.
#include "PtyPair.h"
#include "ZorlinTypes.h"
#include "serial.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <poll.h>

#include <atomic>
#include <thread>

using namespace com;

namespace {

// A whole number of 4096-byte reads, so the last one does not wait for the read interval.
constexpr qsizetype kTransfer = 16 * 1024 * 1024;

const QByteArray& payload() {
    static const QByteArray bytes = [] {
        QByteArray b(kTransfer, Qt::Uninitialized);
        for (qsizetype i = 0; i < b.size(); ++i)
            b[i] = char((i * 31 + i / 4093) & 0xFF);
        return b;
    }();
    return bytes;
}

void feed(PtyPair* pty, std::atomic<bool>* ok) {
    const QByteArray& data = payload();
    for (qsizetype done = 0; done < data.size() && *ok; done += 65536)
        if (!pty->write(data.mid(done, 65536), 30000)) *ok = false;
}

int hexValue(char16_t c) {
    return c <= u'9' ? c - u'0' : c - u'A' + 10;
}

// The host's sink: checks every received byte against the payload, in order.
class CheckingSink final : public IDispatch {
public:
    HResult QueryInterface(const Guid& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == zorlin::DIID_ImCommEvents) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HResult Invoke(DispId, InvokeKind, const Variant* args, uint32_t argCount, Variant*) override {
        if (argCount != 1 || args[0].type != VarType::String) return DISP_E_TYPEMISMATCH;
        const char16_t* hex = args[0].stringVal;
        const uint32_t length = stringLength(hex);
        const QByteArray& expected = payload();
        for (uint32_t i = 0; i + 1 < length; i += 2, ++received) {
            const char b = char(hexValue(hex[i]) << 4 | hexValue(hex[i + 1]));
            if (received >= expected.size() || b != expected[received]) corrupt = true;
        }
        if (received >= expected.size() && loop) loop->quit();
        return S_OK;
    }
    qsizetype received = 0;
    bool corrupt = false;
    QEventLoop* loop = nullptr;
};

HResult call(IDispatch* d, DispId id, InvokeKind kind, std::initializer_list<Variant> args,
             Variant* result = nullptr) {
    std::vector<Variant> owned(args);
    const HResult hr = d->Invoke(id, kind, owned.data(), uint32_t(owned.size()), result);
    for (Variant& v : owned)
        clear(v);
    return hr;
}

void BM_PlainReadLoop(benchmark::State& state) {
    PtyPair pty;
    const int fd = ::open(QFile::encodeName(pty.device()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    serial::LineSettings raw;
    raw.baudRate = 115200;
    if (!pty.valid() || fd < 0 || !serial::applyLineSettings(fd, raw)) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const QByteArray& expected = payload();
    char buf[4096];
    for (auto _ : state) {
        std::atomic<bool> ok{true};
        std::thread writer(feed, &pty, &ok);
        qsizetype got = 0;
        bool corrupt = false;
        while (got < expected.size() && ok) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) continue;
            if (std::memcmp(buf, expected.constData() + got,
                            size_t(std::min<qsizetype>(n, expected.size() - got))))
                corrupt = true;
            got += n;
        }
        writer.join();
        if (got != expected.size() || corrupt || !ok) {
            state.SkipWithError("data lost or out of order");
            break;
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * kTransfer);
}

void BM_PeerToOnDataIn(benchmark::State& state) {
    QTemporaryDir registryDir;
    qputenv("ORVANE_REGISTRY_DIR", registryDir.path().toLocal8Bit());
    PtyPair pty;
    qputenv("ORVANE_PORT_ALIASES", ("COM3=" + pty.device()).toLocal8Bit());
    Ptr<IDispatch> control;
    if (!pty.valid() || registerServer(QStringLiteral(ZORLIN_LIBRARY)) != S_OK ||
        createInstance(zorlin::CLSID_dEvuz, IID_IDispatch, control.out()) != S_OK) {
        state.SkipWithError("cannot create the control");
        return;
    }
    CheckingSink sink;
    Ptr<IConnectionPointContainer> container =
        control.query<IConnectionPointContainer>(IID_IConnectionPointContainer);
    Ptr<IConnectionPoint> point;
    uint32_t cookie = 0;
    container->FindConnectionPoint(zorlin::DIID_ImCommEvents, point.outTyped());
    point->Advise(&sink, &cookie);
    call(control.get(), zorlin::ImCommDispId::InitComm, InvokeKind::Method,
         {makeString(u"COM3"), makeString(u"115200,N,8,1")});
    ScopedVariant handle;
    call(control.get(), zorlin::ImCommDispId::Handle, InvokeKind::PropertyGet, {}, handle.get());
    if (handle->int32Val == 0) {
        state.SkipWithError("cannot open the port");
        return;
    }

    for (auto _ : state) {
        sink.received = 0;
        std::atomic<bool> ok{true};
        QEventLoop loop;
        sink.loop = &loop;
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        std::thread writer(feed, &pty, &ok);
        loop.exec();
        writer.join();
        sink.loop = nullptr;
        if (sink.received != kTransfer || sink.corrupt || !ok) {
            state.SkipWithError("data lost or out of order");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kTransfer);
    call(control.get(), zorlin::ImCommDispId::CloseCom, InvokeKind::Method, {});
    point->Unadvise(cookie);
}

BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PeerToOnDataIn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

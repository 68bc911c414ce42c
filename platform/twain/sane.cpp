/*
 * Implements Scanner on top of SANE. The constructor starts SANE and the destructor closes any
 * source and exits SANE. Sources come from SANE's device list, and the user's chosen default is
 * kept in a profile file under the user's config folder. acquireToFilename may show the settings
 * dialog once per open source, then runs scanPage on a worker thread while the calling thread
 * keeps serving events, and turns the outcome into Impl state. In feeder mode scanPage starts the
 * next sheet right after a page is written, and Impl's pagePending and pendingFault carry that
 * start into the next acquire, state() and closeSource().
 */
#include "twain.h"

#include "BmpFile.h"
#include "Dialogs.h"
#include "PageBuilder.h"
#include "SaneOptions.h"
#include "profile.h"

#include <QDir>
#include <QEventLoop>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QtDebug>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <optional>

namespace twain {
namespace {

// SANE statuses not listed here, EOF among them, map to Other.
Status statusOf(SANE_Status s) {
    switch (s) {
    case SANE_STATUS_GOOD:
        return Status::Good;
    case SANE_STATUS_UNSUPPORTED:
        return Status::Unsupported;
    case SANE_STATUS_CANCELLED:
        return Status::Cancelled;
    case SANE_STATUS_DEVICE_BUSY:
        return Status::DeviceBusy;
    case SANE_STATUS_INVAL:
        return Status::Invalid;
    case SANE_STATUS_JAMMED:
        return Status::Jammed;
    case SANE_STATUS_NO_DOCS:
        return Status::NoDocs;
    case SANE_STATUS_COVER_OPEN:
        return Status::CoverOpen;
    case SANE_STATUS_IO_ERROR:
        return Status::IoError;
    case SANE_STATUS_NO_MEM:
        return Status::NoMemory;
    case SANE_STATUS_ACCESS_DENIED:
        return Status::AccessDenied;
    default:
        return Status::Other;
    }
}

// Where the user's choice of source is kept.
QString choiceFile() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Gives an empty path when there is no writable config location; callers then neither read nor
    // save a choice.
    return config.isEmpty() ? QString() : config + QStringLiteral("/orvane/scanner.cfg");
}
const QString kChoiceSection = QStringLiteral("Source");
const QString kChoiceKey = QStringLiteral("Default");

// The default source among `sources`: the saved choice while it is listed, otherwise the first.
QString defaultOf(const QList<Source>& sources) {
    if (sources.isEmpty()) return {};
    const QString file = choiceFile();
    // A saved name that is no longer listed falls back to the first source; an empty list gives an
    // empty name.
    const QString saved =
        file.isEmpty() ? QString() : profile::readString(file, kChoiceSection, kChoiceKey, 1024);
    for (const Source& s : sources)
        if (s.name == saved) return saved;
    return sources.first().name;
}

// Runs `work` on a thread of its own while this thread serves its events; its result.
template <class Work> auto runAside(Work work) -> decltype(work()) {
    decltype(work()) result{};
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = work(); }));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    thread->wait();
    return result;
}

struct PageOutcome {
    Status page = Status::Other; // the page itself
    std::optional<Status> next;  // feeder mode: the start of the next page
};

// On the worker thread: the page's frames (the first one started unless `started`), the file,
// and in feeder mode the start of the next page. Never touches options.
PageOutcome scanPage(SANE_Handle handle, bool started, bool feeder, double dpi, const QString& path) {
    PageOutcome out;
    PageBuilder builder;
    for (bool first = true;; first = false) {
        // In feeder mode the previous call already started this page's first frame, so sane_start
        // is skipped for that frame only. Every later frame of a three-pass page needs its own
        // sane_start.
        if (!(first && started)) {
            const SANE_Status s = sane_start(handle);
            if (s != SANE_STATUS_GOOD) {
                out.page = statusOf(s);
                // Each failure path calls sane_cancel before returning, so the device goes back to
                // idle.
                sane_cancel(handle);
                return out;
            }
        }
        SANE_Parameters p{};
        if (sane_get_parameters(handle, &p) != SANE_STATUS_GOOD) {
            out.page = Status::IoError;
            sane_cancel(handle);
            return out;
        }
        QByteArray data;
        // Space is reserved only when the line count is known; hand scanners report -1.
        if (p.lines > 0) data.reserve(qsizetype(p.lines) * p.bytes_per_line);
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        SANE_Status s;
        for (;;) {
            SANE_Int got = 0;
            s = sane_read(handle, reinterpret_cast<SANE_Byte*>(chunk.data()), SANE_Int(chunk.size()), &got);
            // Reads until a status other than GOOD arrives; only EOF below means the frame is
            // complete.
            if (s != SANE_STATUS_GOOD) break;
            data.append(chunk.constData(), got);
        }
        if (s != SANE_STATUS_EOF) {
            out.page = statusOf(s);
            sane_cancel(handle);
            return out;
        }
        FrameLayout layout;
        // Formats beyond blue fall through to Blue here, but the check below refuses them before
        // the layout is used.
        layout.format = p.format == SANE_FRAME_GRAY    ? FrameLayout::Gray
                        : p.format == SANE_FRAME_RGB   ? FrameLayout::Rgb
                        : p.format == SANE_FRAME_RED   ? FrameLayout::Red
                        : p.format == SANE_FRAME_GREEN ? FrameLayout::Green
                                                       : FrameLayout::Blue;
        layout.bytesPerLine = p.bytes_per_line;
        layout.pixelsPerLine = p.pixels_per_line;
        layout.lines = p.lines;
        layout.depth = p.depth;
        if (p.format > SANE_FRAME_BLUE || !builder.addFrame(layout, data)) {
            out.page = Status::IoError;
            sane_cancel(handle);
            return out;
        }
        // A single-pass grey or colour frame sets last_frame on the first frame; a three-pass
        // device sets it on the third.
        if (p.last_frame) break;
    }

    QImage page = builder.page();
    if (dpi > 0) {
        // Converts dots per inch to dots per metre: 300 / 0.0254 = 11811.02, stored as 11811. With
        // dpi 0 the picture keeps Qt's default.
        const int perMetre = int(std::lround(dpi / 0.0254));
        page.setDotsPerMeterX(perMetre);
        page.setDotsPerMeterY(perMetre);
    }
    // QSaveFile replaces `path` only on commit, so a failed write leaves any earlier file at that
    // path as it was.
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) && writeBmp(page, file) && file.commit();
    out.page = written ? Status::Good : Status::IoError;
    if (!written) qWarning("scanner: cannot write %s", qUtf8Printable(path));

    // Only after a page is written in feeder mode is the next sheet started at once; Good there
    // means its first frame is already running. Otherwise the scan is ended with sane_cancel.
    if (feeder && written) {
        out.next = statusOf(sane_start(handle));
        if (*out.next != Status::Good) sane_cancel(handle);
    } else {
        sane_cancel(handle);
    }
    return out;
}

} // namespace

const char* statusText(Status status) {
    switch (status) {
    case Status::Good:
        return "good";
    case Status::Unsupported:
        return "unsupported";
    case Status::Cancelled:
        return "cancelled";
    case Status::DeviceBusy:
        return "device busy";
    case Status::Invalid:
        return "invalid";
    case Status::Jammed:
        return "feeder jammed";
    case Status::NoDocs:
        return "feeder empty";
    case Status::CoverOpen:
        return "cover open";
    case Status::IoError:
        return "input/output error";
    case Status::NoMemory:
        return "out of memory";
    case Status::AccessDenied:
        return "access denied";
    case Status::NoSource:
        return "no source open";
    case Status::Other:
        break;
    }
    return "unknown status";
}

// hideUi defaults to true, so no dialog appears unless setHideUI(false) is called. dpi 0 means no
// resolution was asked for. settingsShown limits the dialog to once per open source.
struct Scanner::Impl {
    bool started = false;
    SANE_Handle handle = nullptr;
    QString name;
    bool hideUi = true;
    double dpi = 0;
    bool feeder = false;
    bool settingsShown = false;
    bool pagePending = false;           // the feeder's next page was started
    std::optional<Status> pendingFault; // starting the next page failed: the next call's outcome

    void applyResolution() {
        // Skipped while the next page is already started, because options must not change during a
        // scan. It runs again on open and on source selection.
        if (handle && dpi > 0 && !pagePending) options::setNumber(handle, SANE_NAME_SCAN_RESOLUTION, dpi);
    }
};

Scanner::Scanner() : m(std::make_unique<Impl>()) {
    SANE_Int version = 0;
    m->started = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    if (!m->started) qWarning("scanner: SANE did not start");
}

Scanner::~Scanner() {
    closeSource();
    if (m->started) sane_exit();
}

QList<Source> Scanner::sourceList() {
    QList<Source> out;
    const SANE_Device** devices = nullptr;
    // SANE_FALSE asks SANE to list network devices as well as local ones.
    if (!m->started || sane_get_devices(&devices, SANE_FALSE) != SANE_STATUS_GOOD || !devices) return out;
    for (const SANE_Device** d = devices; *d; ++d)
        out.append({QString::fromUtf8((*d)->name), QString::fromUtf8((*d)->vendor),
                    QString::fromUtf8((*d)->model), QString::fromUtf8((*d)->type)});
    return out;
}

bool Scanner::selectImageSource(QWidget* owner) {
    const QList<Source> sources = sourceList();
    const auto chosen = chooseSource(owner, sources, defaultOf(sources));
    if (!chosen) return false;
    const QString file = choiceFile();
    // The config folder is created first; without it the choice is not saved and the result is
    // false.
    if (file.isEmpty() || !QDir().mkpath(QFileInfo(file).path())) return false;
    return profile::writeString(file, kChoiceSection, kChoiceKey, *chosen);
}

QString Scanner::defaultSource() {
    return defaultOf(sourceList());
}

void Scanner::setHideUI(bool hide) {
    m->hideUi = hide;
}

void Scanner::setCurrentResolution(double dpi) {
    m->dpi = dpi;
    m->applyResolution();
}

bool Scanner::openDefaultSource() {
    const QString name = defaultSource();
    return !name.isEmpty() && openSource(name);
}

bool Scanner::openSource(const QString& name) {
    // The current source is always closed first, so a failed open leaves no source open.
    closeSource();
    if (!m->started || name.isEmpty()) return false;
    SANE_Handle handle = nullptr;
    const SANE_Status s = sane_open(name.toUtf8().constData(), &handle);
    if (s != SANE_STATUS_GOOD) {
        qWarning("scanner: cannot open %s: %s", qUtf8Printable(name), sane_strstatus(s));
        return false;
    }
    m->handle = handle;
    m->name = name;
    // Applies a resolution requested before this source was opened.
    m->applyResolution();
    return true;
}

bool Scanner::isOpen() const {
    return m->handle != nullptr;
}

bool Scanner::selectFeeder() {
    // Refused while the next page is already started, because the scan source cannot change then.
    if (!m->handle || m->pagePending) return false;
    const QStringList sources = options::stringList(m->handle, SANE_NAME_SCAN_SOURCE);
    const int entry = options::feederEntry(sources);
    // With no feeder entry, or when the device refuses it, feeder mode is off and scans use
    // whatever source the device already has.
    m->feeder = entry >= 0 && options::setString(m->handle, SANE_NAME_SCAN_SOURCE, sources[entry]);
    // Choosing the source can change the allowed resolutions.
    m->applyResolution();
    return m->feeder;
}

Status Scanner::acquireToFilename(QWidget* owner, const QString& path) {
    if (!m->handle) return Status::NoSource;
    // A fault from starting the next sheet is returned once, with no scan this call, and then
    // cleared; a jam while the next sheet was started is reported here.
    if (m->pendingFault) return *std::exchange(m->pendingFault, std::nullopt);
    if (!m->hideUi && !m->settingsShown && !m->pagePending) {
        m->settingsShown = true;
        // settingsShown is set before the dialog opens, so after a cancel the next call scans
        // without showing the dialog again.
        if (!adjustSettings(owner, m->handle, m->name)) return Status::Cancelled;
    }
    // The resolution is read on this thread before the worker starts, because scanPage never
    // touches options.
    const double dpi = options::number(m->handle, SANE_NAME_SCAN_RESOLUTION).value_or(0);
    SANE_Handle handle = m->handle;
    // The lambda captures copies, so the worker never reads Impl.
    const bool started = m->pagePending, feeder = m->feeder;
    const PageOutcome out = runAside([=] { return scanPage(handle, started, feeder, dpi, path); });
    m->pagePending = out.page == Status::Good && out.next == Status::Good;
    // NoDocs is not stored: an empty feeder after a page ends the batch, and the next acquire's
    // own sane_start reports it. Other failures are held for the next call.
    if (out.next && *out.next != Status::Good && *out.next != Status::NoDocs) m->pendingFault = out.next;
    if (out.page != Status::Good) qWarning("scanner: page not acquired: %s", statusText(out.page));
    return out.page;
}

int Scanner::state() const {
    if (!m->handle) return 3;
    // A held fault also reports transfer-ready, so the next acquire call delivers it.
    return m->pagePending || m->pendingFault ? kStateTransferReady : kStateSourceOpen;
}

void Scanner::closeSource() {
    if (!m->handle) return;
    // A next page that is already started is cancelled before the device is closed.
    if (m->pagePending) sane_cancel(m->handle);
    sane_close(m->handle);
    m->handle = nullptr;
    m->name.clear();
    // Per-source state is reset, so the next open starts with feeder mode off and shows the dialog
    // again.
    m->feeder = m->settingsShown = m->pagePending = false;
    m->pendingFault.reset();
}

} // namespace twain

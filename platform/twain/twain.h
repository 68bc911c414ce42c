#pragma once
// Scanning pages through SANE, with the calls of a TWAIN front end: list the sources, let the user
// choose the default one, open a source, set the resolution and the feeder, acquire one page to a
// file, ask the state after it, close.
//
// - Sources are SANE's devices, in the order SANE lists them, named by their SANE device names
//   ("test:0"). The default source is the one the user chose last (saved for the user, see
//   selectImageSource) while it is present, otherwise the first device.
// - The feeder is the device's automatic document feeder, picked by name from its "source" option.
// - After a page in feeder mode the next page is started at once: state() then tells whether the
//   feeder holds it (6) or is empty (below 6).
// - Scanning runs on a worker thread; the calling thread waits in a nested event loop, so its
//   windows and timers keep running. Everything else runs on the calling thread, which must be the
//   thread that created the Scanner. SANE has no dialogs of its own: the selection dialog and the
//   settings dialog shown when the user interface is not hidden are ours.
//
// The SANE configuration comes from SANE itself (SANE_CONFIG_DIR, then /etc/sane.d).

#include <QList>
#include <QString>

#include <memory>

class QWidget;

namespace twain {

// The outcome of an acquisition: SANE's statuses, closed.
enum class Status {
    Good,         // the page was acquired and written
    Unsupported,  // the device cannot do what was asked
    Cancelled,    // the user or the device cancelled
    DeviceBusy,   // the device is in use
    Invalid,      // the device refused the settings or is gone
    Jammed,       // the document feeder jammed
    NoDocs,       // the document feeder is empty
    CoverOpen,    // the cover is open
    IoError,      // the device failed, or the page could not be written
    NoMemory,     // out of memory
    AccessDenied, // the device asked for an authorisation we cannot give
    NoSource,     // no source is open
    Other,        // a status that is none of the above
};

// A short English text for logs.
const char* statusText(Status status);

// One source as SANE describes it.
struct Source {
    QString name;   // the SANE device name, which opens it
    QString vendor; // as the backend gives them
    QString model;
    QString type;
};

// TWAIN's states that state() reports.
inline constexpr int kStateSourceOpen = 4;    // open, no page pending
inline constexpr int kStateTransferReady = 6; // the feeder has started its next page

class Scanner {
public:
    // Starts SANE (sane_init); ends it when destroyed.
    Scanner();
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // The sources, in SANE's order (local and network devices). Empty when SANE has none.
    QList<Source> sourceList();

    // Shows a small modal dialog that lists the sources (owned by `owner`, which may be null) and
    // saves the user's choice as the default source. True when a source was chosen and saved.
    bool selectImageSource(QWidget* owner);

    // The default source: the saved choice while it is listed, otherwise the first source;
    // empty when there is none.
    QString defaultSource();

    // True: no user interface during acquisition. False: before the first page of an open source,
    // our settings dialog lets the user adjust the mode and resolution, or cancel.
    void setHideUI(bool hide);

    // The resolution in dots per inch for the next acquisitions (the nearest the device offers);
    // 0 or less leaves the device's own.
    void setCurrentResolution(double dpi);

    // Opens the default source, or the named one; closes any source opened before. True when open.
    bool openDefaultSource();
    bool openSource(const QString& name);
    bool isOpen() const;

    // Switches the open source to its document feeder, for every page it holds. False (and
    // single pages) when the source has no feeder.
    bool selectFeeder();

    // Acquires one page and writes it to `path` as a BMP file (replacing it in one step; grey or
    // black-and-white pages stay so, deeper samples become 8 bits). `owner` parents the settings
    // dialog. In feeder mode the next page is started at once (see state()); when that start found
    // a fault other than an empty feeder, the fault is the outcome of the next call.
    Status acquireToFilename(QWidget* owner, const QString& path);

    // The TWAIN state: kStateTransferReady while the feeder holds a started page, else
    // kStateSourceOpen while a source is open, 3 when none is.
    int state() const;

    // Ends any started page and closes the source.
    void closeSource();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace twain

#pragma once
// One instance of a program at a time, and the command inbox of the instance that stays.
//
// The lock is an flock on a lock file in a folder the program owns (its exchange folder, or its
// own folder). It is held for the life of the process and dies with it, so an instance that
// crashed never blocks the next start.
//
// A program whose first instance stays running (the resident instance) takes the command lines of
// later starts through its inbox: a local socket named after the program's folder and the
// resident's id, its process id, which the program saves where later starts can read it. A later
// start hands its command line over and waits until the resident has run the command. Both ends
// talk only to a peer of their own user.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace instance {

enum class Lock {
    Held,  // this process now holds the lock, until it ends
    Busy,  // another process holds it: another instance runs
    Failed // the lock file could not be opened (a missing folder, no permission, a link in its
           // place) or is another user's
};

// Takes the lock "<folder>/<name>" without waiting. The lock file is created readable and
// writable by its owner only; a link at that name is never followed, and a lock file that belongs
// to another user than this process's and root is no lock of its (Failed). Taking a lock this
// process already holds again answers Held.
Lock acquire(const QString& folder, const QString& name);

// Whether some process holds the lock "<folder>/<name>" (an instance runs), asked without
// waiting, from a process that may be another user's than the folder's (the service as root):
// the folder is reached without following a link another user could have planted, the lock file
// is neither created nor followed when it is a link, and only a regular file of the folder's
// owner (the user who runs the programs) or of root counts. False when
// there is no such lock file. When nobody holds the lock, the question takes it, shared, for an
// instant: an instance starting at that very moment finds it busy and ends as a second one.
bool held(const QString& folder, const QString& name);

// The start of a program meets its instance lock: true when this start is the instance that
// runs, false when another instance runs. A lock that cannot be had at all (Lock::Failed) does
// not stop the run, which would leave its caller waiting for a result that never comes: the start
// runs without it, and `failure` (when given) says why, for the program's error record.
bool takeForRun(const QString& folder, const QString& name, QString* failure);

// Gives up a lock this process holds before it ends (its work is done, and the next instance may
// start while this one winds down). Nothing happens for a lock it does not hold.
void release(const QString& folder, const QString& name);

// The socket path of the inbox of instance `id` of the program in `folder`: "<folder>/.inbox-<id>",
// or, when that path is too long for a local socket, a name in the user's runtime folder (else
// the temporary folder) made from a hash of the folder and the id.
QString inboxName(const QString& folder, qint64 id);

// The resident instance's side. Hand-overs are taken one at a time: each command line goes to the
// handler, and the acknowledgement leaves once the handler has returned (also when the handler
// asked the application to quit: the quit takes effect afterwards). A command line whose sender
// has gone by the time its turn comes (it stopped waiting, or ended) is dropped, not run.
class Inbox : public QObject {
    Q_OBJECT
public:
    // The longest command line taken, in bytes of UTF-8.
    static constexpr int kMaxCommandBytes = 64 * 1024;

    using Handler = std::function<void(const QString& commandLine)>;
    explicit Inbox(Handler handler, QObject* parent = nullptr);
    ~Inbox() override;

    // Listens as the inbox of this process (id: its process id) for the program in `folder`.
    // Inboxes that earlier instances of that folder left behind (they crashed) are removed, so
    // call it holding the program's instance lock. False when it cannot listen.
    bool listen(const QString& folder);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

enum class HandOver {
    Done,        // the resident ran the command and acknowledged it
    Unreachable, // no inbox of a process of this user answers under that name
    Unanswered   // the connection ended, or the time ran out, before the acknowledgement
};

// The later start's side: hands the command line to the inbox of instance `id` of the program in
// `folder` and waits at most timeoutMs for the acknowledgement. Blocks the calling thread.
HandOver handOver(const QString& folder, qint64 id, const QString& commandLine, int timeoutMs);

} // namespace instance

#include "portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portal {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

constexpr qint64 kMaxPictureBytes = 256LL * 1024 * 1024;

// The portal's answer to one request: the Response signal of its request object.
class Answer : public QObject {
    Q_OBJECT
public:
    bool answered = false;
    uint response = 2;
    QVariantMap results;

signals:
    void arrived();

public slots:
    void Response(uint code, const QVariantMap& values) {
        if (answered) return;
        answered = true;
        response = code;
        results = values;
        emit arrived();
    }
};

Screenshot failed(const QString& why) {
    return {QImage(), why};
}

// True for a folder made for passing files on, where a picture left behind would only linger.
bool passingPlace(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    const QString runtime = QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).canonicalFilePath();
    return canonical == temp ||
           (!runtime.isEmpty() && (canonical == runtime || canonical.startsWith(runtime + u'/')));
}

// The picture in the portal's file, read as this process's user.
Screenshot readPicture(const QString& uri) {
    const QUrl url(uri);
    if (!url.isLocalFile()) return failed(QStringLiteral("the screenshot portal named no local file"));
    const QString path = url.toLocalFile();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(QStringLiteral("the screenshot portal's file cannot be read"));
    struct stat st {};
    QByteArray bytes;
    const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                     st.st_size <= kMaxPictureBytes;
    if (own) {
        bytes.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n > 0)
                got += n;
            else if (n == 0 || errno != EINTR)
                break;
        }
        bytes.truncate(got);
    }
    ::close(fd);
    if (!own) return failed(QStringLiteral("the screenshot portal's file is not the user's own picture"));
    // Removed only while the name still leads to the file that was read.
    struct stat now {};
    if (passingPlace(QFileInfo(path).absolutePath()) &&
        ::lstat(QFile::encodeName(path).constData(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        ::unlink(QFile::encodeName(path).constData());
    QImage picture = QImage::fromData(bytes);
    if (picture.isNull()) return failed(QStringLiteral("the screenshot portal's file holds no picture"));
    return {std::move(picture), QString()};
}

} // namespace

Screenshot takeScreenshot(std::chrono::milliseconds wait) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return failed(QStringLiteral("no session bus for the screenshot portal"));

    // The request object's path is known before the call, so that no answer can come before
    // this process listens for it.
    const QString token = QStringLiteral("orvane%1").arg(QRandomGenerator::system()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    const QString expected = kPath + QStringLiteral("/request/") + sender + u'/' + token;
    Answer answer;
    QEventLoop loop;
    QObject::connect(&answer, &Answer::arrived, &loop, &QEventLoop::quit);
    bus.connect(QString(), expected, kRequest, QStringLiteral("Response"), &answer,
                SLOT(Response(uint, QVariantMap)));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("interactive"), false}};
    const auto waitMs = int(wait.count());
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, waitMs));
    QString callFailure;
    QString handle = expected;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        const QDBusPendingReply<QDBusObjectPath> reply = watcher;
        if (reply.isError()) {
            // A call that timed out is a portal that did not answer in time; any other error,
            // by its name's last word ("ServiceUnknown"), says why it cannot be reached.
            const QString name = reply.error().name();
            callFailure = name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                              ? QString()
                              : name.section(u'.', -1);
            if (!callFailure.isEmpty()) loop.quit();
            return;
        }
        // A portal older than the handle tokens names a path of its own.
        handle = reply.value().path();
        if (handle != expected)
            bus.connect(QString(), handle, kRequest, QStringLiteral("Response"), &answer,
                        SLOT(Response(uint, QVariantMap)));
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(waitMs);
    if (!answer.answered) loop.exec();

    bus.disconnect(QString(), expected, kRequest, QStringLiteral("Response"), &answer,
                   SLOT(Response(uint, QVariantMap)));
    if (handle != expected)
        bus.disconnect(QString(), handle, kRequest, QStringLiteral("Response"), &answer,
                       SLOT(Response(uint, QVariantMap)));
    if (!answer.answered) {
        // A request left open is closed, so that the desktop does not ask its user in vain.
        if (callFailure.isEmpty())
            bus.call(QDBusMessage::createMethodCall(kService, handle, kRequest, QStringLiteral("Close")),
                     QDBus::NoBlock);
        if (!callFailure.isEmpty())
            return failed(QStringLiteral("the screenshot portal cannot be reached (%1)").arg(callFailure));
        return failed(QStringLiteral("the screenshot portal did not answer within %1 s")
                          .arg(double(wait.count()) / 1000.0));
    }
    if (answer.response == 1) return failed(QStringLiteral("the desktop's user declined the screenshot"));
    if (answer.response != 0) return failed(QStringLiteral("the screenshot portal refused the screenshot"));
    const QString uri = answer.results.value(QStringLiteral("uri")).toString();
    if (uri.isEmpty()) return failed(QStringLiteral("the screenshot portal named no picture"));
    return readPicture(uri);
}

} // namespace portal

#include "screenshot.moc"

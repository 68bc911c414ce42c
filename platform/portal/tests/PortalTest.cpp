// The screenshot portal's client against a portal of the test's own (the desktop's portal cannot
// run here), served on a session bus of the test's own (a real dbus-daemon).
#include "portal.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

// How the test's portal answers a Screenshot request: with a response code and the results, or
// not at all.
struct Behaviour {
    bool answers = true;
    uint response = 0;
    QString uri;
};

class FakeScreenshotPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    explicit FakeScreenshotPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}
    Behaviour behaviour;
    QVariantMap lastOptions;

public slots:
    QDBusObjectPath Screenshot(const QString& /*parentWindow*/, const QVariantMap& options,
                               const QDBusMessage& message) {
        lastOptions = options;
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' +
                             options.value(QStringLiteral("handle_token")).toString();
        if (behaviour.answers) {
            QVariantMap results;
            if (!behaviour.uri.isEmpty()) results.insert(QStringLiteral("uri"), behaviour.uri);
            const uint response = behaviour.response;
            // As a real portal does: the answer comes after the reply that names the request.
            QTimer::singleShot(10, this, [this, path, response, results] {
                QDBusMessage signal = QDBusMessage::createSignal(
                    path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
                signal << response << results;
                m_bus.send(signal);
            });
        }
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

class PortalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The session bus's usual set-up without its service folders: nothing starts on demand,
        // so no portal of the machine answers in place of the test's.
        s_config = new QTemporaryDir;
        QFile usual(QStringLiteral("/usr/share/dbus-1/session.conf"));
        QFile config(s_config->filePath("bus.conf"));
        if (!usual.open(QIODevice::ReadOnly) || !config.open(QIODevice::WriteOnly)) return;
        config.write(usual.readAll().replace("<standard_session_servicedirs />", ""));
        config.close();
        s_daemon = new QProcess;
        s_daemon->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address")});
        if (!s_daemon->waitForStarted(10000) || !s_daemon->waitForReadyRead(10000)) return;
        const QByteArray address = s_daemon->readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        s_portalBus =
            new QDBusConnection(QDBusConnection::connectToBus(QString::fromUtf8(address), "portal"));
        s_portal = new FakeScreenshotPortal(*s_portalBus);
        s_portalBus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), s_portal,
                                    QDBusConnection::ExportAllSlots);
        s_portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    static void TearDownTestSuite() {
        delete s_portal;
        if (s_portalBus) QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        delete s_portalBus;
        if (s_daemon) {
            s_daemon->kill();
            s_daemon->waitForFinished();
        }
        delete s_daemon;
        delete s_config;
    }
    void SetUp() override {
        if (!s_portal) GTEST_SKIP() << "dbus-daemon did not start";
        s_portal->behaviour = {};
        ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()).constData(), 1);
    }

    // A picture file of the user's in `folder`: 40 x 30, red.
    QString pictureIn(const QString& folder, const QString& name = QStringLiteral("shot.png")) {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(QColor(Qt::red));
        const QString path = folder + u'/' + name;
        EXPECT_TRUE(picture.save(path, "PNG"));
        return path;
    }

    static QTemporaryDir* s_config;
    static QProcess* s_daemon;
    static QDBusConnection* s_portalBus;
    static FakeScreenshotPortal* s_portal;
    QTemporaryDir m_runtime;
    // Neither the temporary folder nor the runtime folder.
    QTemporaryDir m_kept{QDir::currentPath() + QStringLiteral("/portal-kept-XXXXXX")};
};

QTemporaryDir* PortalTest::s_config = nullptr;
QProcess* PortalTest::s_daemon = nullptr;
QDBusConnection* PortalTest::s_portalBus = nullptr;
FakeScreenshotPortal* PortalTest::s_portal = nullptr;

TEST_F(PortalTest, TakesThePictureTheAnswerNamesAndRemovesItFromAPassingPlace) {
    const QString passing = pictureIn(m_runtime.path());
    s_portal->behaviour.uri = QUrl::fromLocalFile(passing).toString();
    const portal::Screenshot shot = portal::takeScreenshot(std::chrono::seconds(10));
    ASSERT_EQ(shot.failure, QString());
    EXPECT_EQ(shot.picture.size(), QSize(40, 30));
    EXPECT_EQ(QColor(shot.picture.pixel(5, 5)), QColor(Qt::red));
    EXPECT_FALSE(QFile::exists(passing));
    EXPECT_EQ(s_portal->lastOptions.value(QStringLiteral("interactive")).toBool(), false);

    // A picture the desktop keeps elsewhere (a user's pictures folder) stays there.
    ASSERT_TRUE(m_kept.isValid());
    const QString kept = pictureIn(m_kept.path());
    s_portal->behaviour.uri = QUrl::fromLocalFile(kept).toString();
    EXPECT_EQ(portal::takeScreenshot(std::chrono::seconds(10)).failure, QString());
    EXPECT_TRUE(QFile::exists(kept));
}

TEST_F(PortalTest, EveryWayWithoutAPictureFailsWithItsReason) {
    const QString notPicture = m_runtime.filePath("text.png");
    QFile f(notPicture);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    const QString target = pictureIn(m_runtime.path(), QStringLiteral("target.png"));
    const QString link = m_runtime.filePath("link.png");
    ASSERT_TRUE(QFile::link(target, link));
    struct Case {
        const char* what;
        Behaviour behaviour;
        const char* failure;
    };
    const Case cases[] = {
        {"refused", {true, 2, QString()}, "the screenshot portal refused the screenshot"},
        {"declined by the user", {true, 1, QString()}, "the desktop's user declined the screenshot"},
        {"no uri", {true, 0, QString()}, "the screenshot portal named no picture"},
        {"not a local file",
         {true, 0, QStringLiteral("https://example.invalid/shot.png")},
         "the screenshot portal named no local file"},
        {"missing file",
         {true, 0, QUrl::fromLocalFile(m_runtime.filePath("none.png")).toString()},
         "the screenshot portal's file cannot be read"},
        {"a link",
         {true, 0, QUrl::fromLocalFile(link).toString()},
         "the screenshot portal's file cannot be read"},
        {"a folder",
         {true, 0, QUrl::fromLocalFile(m_runtime.path()).toString()},
         "the screenshot portal's file is not the user's own picture"},
        {"no picture in it",
         {true, 0, QUrl::fromLocalFile(notPicture).toString()},
         "the screenshot portal's file holds no picture"},
        {"no answer in time", {false, 0, QString()}, "the screenshot portal did not answer within 0.3 s"},
    };
    for (const Case& c : cases) {
        s_portal->behaviour = c.behaviour;
        const portal::Screenshot shot = portal::takeScreenshot(std::chrono::milliseconds(300));
        EXPECT_TRUE(shot.picture.isNull()) << c.what;
        EXPECT_EQ(shot.failure, QString::fromUtf8(c.failure)) << c.what;
    }
    EXPECT_TRUE(QFile::exists(target));
}

TEST_F(PortalTest, NoPortalOnTheBusFails) {
    s_portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    const portal::Screenshot shot = portal::takeScreenshot(std::chrono::seconds(30));
    s_portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    EXPECT_TRUE(shot.picture.isNull());
    EXPECT_EQ(shot.failure, QStringLiteral("the screenshot portal cannot be reached (ServiceUnknown)"));
}

} // namespace

#include "PortalTest.moc"

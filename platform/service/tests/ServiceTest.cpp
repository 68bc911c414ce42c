/*
 * Tests the service layer from both sides: the systemd unit text it builds, the manager calls that
 * install, remove, start, stop and query a unit through systemctl, and the service-side notify
 * messages, event object and control dispatcher. The manager tests export a recording double in
 * place of systemctl and point ORVANE_UNIT_DIR at a temporary folder. Each of those tests then
 * checks the files written and the exact command lines recorded, in order. The notify tests
 * publish a test socket's name in NOTIFY_SOCKET before calling in and clear the variable
 * afterwards.
 */
#include "service.h"

#include "CommandDouble.h"
#include "EventWait.h"
#include "NotifySocket.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const QString kName = QStringLiteral("ORVANE");
const QString kUnit = QStringLiteral("ORVANE.service");
const QString kDescription = QStringLiteral("Web控件服务，web页面连接串口、扫描仪等硬件设备");
const QString kSettings = QStringLiteral("/etc/default/orvane");

// Builds an expected command line from literal words so recorded calls compare as plain
// QStringList values.
QStringList call(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* w : words)
        list.append(QString::fromUtf8(w));
    return list;
}

// ---- Unit text ----------------------------------------------------------------------------

TEST(UnitTextTest, HoldsTheServiceSettings) {
    // An empty string on refusal makes the prefix assertion below fail instead of the test
    // dereferencing an empty optional.
    const QString text =
        service::unitText(kDescription, QStringLiteral("/opt/orvane/Orvane"), kSettings).value_or(QString());
    // Settings are checked as whole lines, so a key that appears inside another setting's value
    // cannot pass.
    const QStringList lines = text.split(u'\n');
    // ASSERT stops the test here, because the line lookups below mean nothing if the header and
    // section order are wrong.
    ASSERT_TRUE(text.startsWith(QStringLiteral("[Unit]\nDescription=%1\n\n[Service]\n").arg(kDescription)));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n[Install]\nWantedBy=multi-user.target\n")));
    for (const char* line :
         {"Type=notify", "ExecStart=\"/opt/orvane/Orvane\"", "EnvironmentFile=-/etc/default/orvane",
          "User=root", "KillMode=control-group", "Restart=on-failure", "LimitNOFILE=65536", "UMask=0077"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(line))) << line;
    // Returns the text after the first line that starts with key=, or an empty string when there
    // is none, so an absent setting and an empty one read the same.
    auto value = [&](const char* key) {
        const QString prefix = QString::fromLatin1(key) + u'=';
        for (const QString& line : lines)
            if (line.startsWith(prefix)) return line.mid(prefix.size());
        return QString();
    };
    // What the service itself does as root: hand folders over, work in the users' folders, start
    // programs as the session's user, end what it started as another user.
    for (const char* capability : {"CAP_CHOWN", "CAP_DAC_OVERRIDE", "CAP_SETUID", "CAP_SETGID", "CAP_KILL"})
        EXPECT_TRUE(value("CapabilityBoundingSet").split(u' ').contains(QString::fromLatin1(capability)))
            << capability;
    // The programs started share the sandbox: they reach the X server's socket in /tmp, the user's
    // home, the devices, and the web capture's engine makes its own sandbox.
    for (const char* key : {"PrivateTmp", "ProtectHome", "PrivateDevices", "DevicePolicy", "DeviceAllow",
                            "ProtectClock", "PrivateNetwork", "IPAddressDeny", "PrivateUsers", "DynamicUser",
                            "RestrictNamespaces", "MemoryDenyWriteExecute", "ProcSubset"})
        EXPECT_TRUE(value(key).isEmpty()) << key;
    // AF_UNIX has to be allowed, because the notify protocol the service uses runs over a Unix
    // socket.
    EXPECT_TRUE(value("RestrictAddressFamilies").split(u' ').contains(QStringLiteral("AF_UNIX")));
    // A filter that is absent reads as empty here and passes as well.
    EXPECT_FALSE(value("SystemCallFilter").contains(QStringLiteral("@mount")));
    EXPECT_NE(value("ProtectSystem"), QStringLiteral("strict")); // the program folder takes the text store
}

TEST(UnitTextTest, QuotesThePathsAndEscapesSpecifiers) {
    // Each case pairs a program path with the exact lines expected: a space stays inside the
    // ExecStart quotes, % is doubled to %% in both settings, and $ and ; pass through unchanged.
    const struct {
        const char* path;
        const char* execStart;
        const char* environmentFile;
    } cases[] = {
        {"/opt/my programs/Orvane", "ExecStart=\"/opt/my programs/Orvane\"",
         "EnvironmentFile=-/opt/my programs/etc/default/orvane"},
        {"/opt/100%/Orvane", "ExecStart=\"/opt/100%%/Orvane\"",
         "EnvironmentFile=-/opt/100%%/etc/default/orvane"},
        {"/opt/a$HOME;b/Orvane", "ExecStart=\"/opt/a$HOME;b/Orvane\"",
         "EnvironmentFile=-/opt/a$HOME;b/etc/default/orvane"},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        // chopped(7) drops "/Orvane", so the settings file sits under the program's folder, e.g.
        // /opt/100%/etc/default/orvane, and carries the same characters that need escaping.
        const QString settings = path.chopped(7) + QStringLiteral("/etc/default/orvane");
        // The description "50% done" checks that % is escaped in Description as well.
        const std::optional<QString> text = service::unitText(QStringLiteral("50% done"), path, settings);
        ASSERT_TRUE(text) << c.path;
        const QStringList lines = text->split(u'\n');
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.execStart))) << text->toStdString();
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.environmentFile))) << text->toStdString();
        EXPECT_TRUE(text->contains(QStringLiteral("Description=50%% done\n")));
    }
}

TEST(UnitTextTest, RefusesPathsSystemdCannotUse) {
    // Relative paths are refused, and so are paths that hold a double quote, single quote,
    // backslash, tab or newline, whether given as the program or as the settings file.
    for (const char* path : {"Orvane", "opt/Orvane", "/opt/a\"b/Orvane", "/opt/a'b/Orvane",
                             "/opt/a\\b/Orvane", "/opt/a\tb/Orvane", "/opt/a\nb/Orvane"}) {
        EXPECT_FALSE(service::unitText(kDescription, QString::fromUtf8(path), kSettings)) << path;
        EXPECT_FALSE(service::unitText(kDescription, QStringLiteral("/opt/Orvane"), QString::fromUtf8(path)))
            << path;
    }
}

// systemd itself reads the unit: verify fails when ExecStart names no executable file, so a
// pass shows that the quoting brought back the exact path; a setting it does not know or cannot
// parse it reports (and ignores), so a pass without a word shows that every setting holds.
TEST(UnitTextTest, PassesSystemdAnalyzeVerify) {
    // The folder name puts a space, %n, $HOME;, and a non-ASCII character into the real path;
    // QTemporaryDir replaces XXXXXX with a unique suffix.
    QTemporaryDir programDir(QDir::tempPath() + QStringLiteral("/orvane dir %n $HOME;中-XXXXXX"));
    QTemporaryDir unitDir;
    ASSERT_TRUE(programDir.isValid() && unitDir.isValid());
    const QString program = programDir.path() + QStringLiteral("/Orvane");
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A script that exits 0 is enough, since verify only needs an executable file at the
        // ExecStart path.
        f.write("#!/bin/sh\nexit 0\n");
    }
    // Without the execute bits verify would reject ExecStart, and the passing case would prove
    // nothing about the quoting.
    ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                   QFileDevice::ReadGroup | QFileDevice::ExeOther |
                                                   QFileDevice::ReadOther));

    // Writes the unit for the given program over any earlier one in the unit folder, runs verify
    // on it, and returns the exit code with the merged output.
    const auto verify = [&](const QString& programPath) {
        const QString unit = unitDir.path() + u'/' + kUnit;
        QFile f(unit);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(service::unitText(kDescription, programPath,
                                  programDir.path() + QStringLiteral("/default/orvane"))
                    .value_or(QString())
                    .toUtf8());
        f.close();
        QProcess p;
        // Channels are merged so that warnings written to stderr land in the output the test
        // requires to be empty.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("systemd-analyze"),
                {QStringLiteral("verify"), QStringLiteral("--man=no"), unit});
        // Sixty seconds allows for a slow first start of systemd-analyze.
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAll()));
    };
    const auto [ok, okOutput] = verify(program);
    EXPECT_EQ(ok, 0) << okOutput.toStdString();
    // An empty output is what shows that no setting was reported.
    EXPECT_EQ(okOutput, QString());
    // The same unit naming a program that does not exist must fail, which shows that verify really
    // checks the ExecStart path.
    const auto [missing, missingOutput] = verify(programDir.path() + QStringLiteral("/NotThere"));
    EXPECT_NE(missing, 0) << missingOutput.toStdString();
}

// ---- Manager side, with systemctl replaced by the recording double --------------------------

class ManagerTest : public ::testing::Test {
protected:
    // The double and the unit folder are fixture members built before SetUp, so their validity can
    // be asserted here; ORVANE_UNIT_DIR sends every unit write into m_units.
    void SetUp() override {
        ASSERT_TRUE(m_double.isValid() && m_units.isValid());
        m_double.exportEnvironment();
        qputenv("ORVANE_UNIT_DIR", m_units.path().toLocal8Bit());
    }
    // Both variables are cleared because some tests set ORVANE_SYSTEM_ROOT or change
    // ORVANE_UNIT_DIR, and the environment outlives a single test.
    void TearDown() override {
        qunsetenv("ORVANE_UNIT_DIR");
        qunsetenv("ORVANE_SYSTEM_ROOT");
    }

    QString unitFile() const { return m_units.path() + u'/' + kUnit; }
    // Writes a minimal unit so the manager treats the service as existing; its bytes are only
    // compared back unchanged.
    void putUnit() const {
        QFile f(unitFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Service]\n");
    }

    CommandDouble m_double{{QStringLiteral("systemctl")}};
    QTemporaryDir m_units;
};

TEST_F(ManagerTest, CreateWritesTheUnitReloadsAndEnables) {
    const QString program = QStringLiteral("/opt/my programs/Orvane");
    // Zero is success throughout the service API, as the comparisons with the error constants
    // elsewhere show.
    EXPECT_EQ(service::createService(kName, kDescription, program), 0);
    // The written file must equal unitText with the default settings path, since no system root is
    // set here.
    EXPECT_EQ(QString::fromUtf8(bytesOf(unitFile())), service::unitText(kDescription, program, kSettings));
    // daemon-reload runs before enable, so systemd already knows the new unit when it is asked to
    // enable it.
    EXPECT_EQ(m_double.calls(), (QList<QStringList>{call({"systemctl", "daemon-reload"}),
                                                    call({"systemctl", "enable", "ORVANE.service"})}));
    // Once the unit file exists, serviceConfig reports success.
    EXPECT_EQ(service::serviceConfig(kName), 0);
}

// The system root moves the unit folder and the settings file the unit names, as an install into
// a test's folder needs; the unit folder's own setting still wins.
TEST_F(ManagerTest, TheSystemRootMovesTheUnitFolderAndTheSettingsFile) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("etc/systemd/system")));
    // The root is given with a trailing slash, yet the paths expected below have no doubled slash,
    // so the joining has to absorb it.
    qputenv("ORVANE_SYSTEM_ROOT", (root.path() + u'/').toLocal8Bit());
    // ORVANE_UNIT_DIR from SetUp still takes precedence over the root.
    EXPECT_EQ(service::unitDirectory(), m_units.path());
    qunsetenv("ORVANE_UNIT_DIR");
    // With the unit-folder setting gone, the folder is derived from the root.
    EXPECT_EQ(service::unitDirectory(), root.path() + QStringLiteral("/etc/systemd/system"));
    EXPECT_EQ(service::settingsFile(kName), root.path() + QStringLiteral("/etc/default/orvane"));
    EXPECT_EQ(service::createService(kName, kDescription, QStringLiteral("/opt/Orvane")), 0);
    const QString unit =
        QString::fromUtf8(bytesOf(root.path() + QStringLiteral("/etc/systemd/system/ORVANE.service")));
    // The unit installed under the root names the settings file under the same root.
    EXPECT_TRUE(
        unit.split(u'\n').contains(QStringLiteral("EnvironmentFile=-%1/etc/default/orvane").arg(root.path())))
        << unit.toStdString();
    qunsetenv("ORVANE_SYSTEM_ROOT");
    // With neither variable set, the standard system locations come back.
    EXPECT_EQ(service::unitDirectory(), QStringLiteral("/etc/systemd/system"));
    EXPECT_EQ(service::settingsFile(kName), kSettings);
}

TEST_F(ManagerTest, CreateOfAnExistingServiceChangesNothing) {
    putUnit();
    // An existing unit gives ErrorServiceExists, the file is left untouched and no systemctl
    // command runs.
    EXPECT_EQ(service::createService(kName, kDescription, QStringLiteral("/opt/Orvane")),
              service::ErrorServiceExists);
    EXPECT_EQ(bytesOf(unitFile()), QByteArray("[Service]\n"));
    EXPECT_TRUE(m_double.calls().isEmpty());
}

TEST_F(ManagerTest, CreateThatCannotEnableLeavesNoUnit) {
    // Only enable fails; the manager then removes the unit and reloads again, which is the third
    // recorded call, so systemd is not left knowing a unit that has no file.
    m_double.fail(QStringLiteral("systemctl"), QStringLiteral("enable"), 1,
                  "Failed to enable unit: Access denied");
    EXPECT_EQ(service::createService(kName, kDescription, QStringLiteral("/opt/Orvane")),
              service::ErrorAccessDenied);
    EXPECT_FALSE(QFile::exists(unitFile()));
    EXPECT_EQ(m_double.calls(), (QList<QStringList>{call({"systemctl", "daemon-reload"}),
                                                    call({"systemctl", "enable", "ORVANE.service"}),
                                                    call({"systemctl", "daemon-reload"})}));
    // With the cause gone, the next install goes through.
    m_double.clearAnswers();
    EXPECT_EQ(service::createService(kName, kDescription, QStringLiteral("/opt/Orvane")), 0);
}

TEST_F(ManagerTest, CreateRefusesWhatAUnitCannotHold) {
    // A quote in the program path gives ErrorBadPathname; a space or a path component in the name
    // gives ErrorInvalidName.
    EXPECT_EQ(service::createService(kName, kDescription, QStringLiteral("/opt/a\"b/Orvane")),
              service::ErrorBadPathname);
    EXPECT_EQ(service::createService(QStringLiteral("OR VANE"), kDescription, QStringLiteral("/opt/Orvane")),
              service::ErrorInvalidName);
    EXPECT_EQ(service::createService(QStringLiteral("../x"), kDescription, QStringLiteral("/opt/Orvane")),
              service::ErrorInvalidName);
    // A unit folder that does not exist gives ErrorPathNotFound and is not created, which is why
    // m_units stays empty; none of these refusals runs a command.
    qputenv("ORVANE_UNIT_DIR", (m_units.path() + QStringLiteral("/missing")).toLocal8Bit());
    EXPECT_EQ(service::createService(kName, kDescription, QStringLiteral("/opt/Orvane")),
              service::ErrorPathNotFound);
    EXPECT_TRUE(QDir(m_units.path()).isEmpty());
    EXPECT_TRUE(m_double.calls().isEmpty());
}

TEST_F(ManagerTest, DeleteStopsDisablesRemovesAndReloads) {
    putUnit();
    // The stop's result is not looked at: a service that is not running is deleted all the same.
    m_double.fail(QStringLiteral("systemctl"), QStringLiteral("stop"), 5,
                  "Failed to stop ORVANE.service: Unit ORVANE.service not loaded.");
    EXPECT_EQ(service::deleteService(kName), 0);
    EXPECT_FALSE(QFile::exists(unitFile()));
    // Stop, disable and reload run in that order, even though the stop failed with exit code 5.
    EXPECT_EQ(m_double.calls(), (QList<QStringList>{call({"systemctl", "stop", "ORVANE.service"}),
                                                    call({"systemctl", "disable", "ORVANE.service"}),
                                                    call({"systemctl", "daemon-reload"})}));
    // After deletion the service reads as absent.
    EXPECT_EQ(service::serviceConfig(kName), service::ErrorServiceDoesNotExist);
}

TEST_F(ManagerTest, DeleteOfAMissingServiceRunsNothing) {
    // Without a unit file the call returns at once, without asking systemctl anything.
    EXPECT_EQ(service::deleteService(kName), service::ErrorServiceDoesNotExist);
    EXPECT_TRUE(m_double.calls().isEmpty());
}

TEST_F(ManagerTest, DeleteThatCannotDisableKeepsTheUnit) {
    putUnit();
    // A failed disable returns the mapped error and keeps the unit file, so the service stays
    // installed.
    m_double.fail(QStringLiteral("systemctl"), QStringLiteral("disable"), 1,
                  "Failed to disable unit: Interactive authentication required.");
    EXPECT_EQ(service::deleteService(kName), service::ErrorAccessDenied);
    EXPECT_TRUE(QFile::exists(unitFile()));
}

TEST_F(ManagerTest, StartAndStopAskSystemctl) {
    EXPECT_EQ(service::startService(kName), 0);
    EXPECT_EQ(service::stopService(kName), 0);
    EXPECT_EQ(m_double.calls(), (QList<QStringList>{call({"systemctl", "start", "ORVANE.service"}),
                                                    call({"systemctl", "stop", "ORVANE.service"})}));
}

TEST_F(ManagerTest, SystemctlFailuresBecomeWin32Codes) {
    // The code is chosen from systemctl's message, not from its exit code alone: exit code 1 maps
    // to six different codes here, and an unrecognised message with exit code 3 becomes
    // ErrorGenFailure.
    const struct {
        int exitCode;
        const char* message;
        int expected;
    } cases[] = {
        {5, "Failed to start ORVANE.service: Unit ORVANE.service not found.",
         service::ErrorServiceDoesNotExist},
        {1, "Failed to start ORVANE.service: Access denied", service::ErrorAccessDenied},
        {1, "Failed to start ORVANE.service: Interactive authentication required.",
         service::ErrorAccessDenied},
        {1,
         "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
         "Failed to connect to bus: Host is down",
         service::ErrorServerUnavailable},
        {1, "Failed to start ORVANE.service: Unit ORVANE.service is masked.", service::ErrorServiceDisabled},
        {1, "Job for ORVANE.service failed because the control process exited with error code.",
         service::ErrorProcessAborted},
        {1, "Job for ORVANE.service failed because a timeout was exceeded.",
         service::ErrorServiceRequestTimeout},
        {1, "Failed to start ORVANE.service: Unit file ORVANE.service already exists.",
         service::ErrorServiceExists},
        {3, "something unexpected", service::ErrorGenFailure},
    };
    for (const auto& c : cases) {
        m_double.fail(QStringLiteral("systemctl"), QStringLiteral("start"), c.exitCode, c.message);
        EXPECT_EQ(service::startService(kName), c.expected) << c.message;
    }
}

TEST_F(ManagerTest, MissingSystemctlIsFileNotFound) {
    // A double that provides no commands leaves systemctl impossible to start, and a command that
    // cannot start maps to ErrorFileNotFound.
    CommandDouble empty{{}};
    empty.exportEnvironment();
    EXPECT_EQ(service::startService(kName), service::ErrorFileNotFound);
}

TEST_F(ManagerTest, StateIsReadFromSystemctlShow) {
    // failed and inactive both read as Stopped; a LoadState of not-found gives no state at all,
    // and so does a show that fails.
    const struct {
        const char* output;
        std::optional<service::State> expected;
    } cases[] = {
        {"LoadState=loaded\nActiveState=active\n", service::Running},
        {"LoadState=loaded\nActiveState=activating\n", service::StartPending},
        {"LoadState=loaded\nActiveState=deactivating\n", service::StopPending},
        {"LoadState=loaded\nActiveState=failed\n", service::Stopped},
        {"LoadState=loaded\nActiveState=inactive\n", service::Stopped},
        {"LoadState=not-found\nActiveState=inactive\n", std::nullopt},
    };
    for (const auto& c : cases) {
        m_double.answer(QStringLiteral("systemctl"), QStringLiteral("show"), c.output);
        EXPECT_EQ(service::serviceState(kName), c.expected) << c.output;
    }
    // The query asks for only the two properties it parses.
    EXPECT_EQ(m_double.calls().first(),
              call({"systemctl", "show", "--property=LoadState,ActiveState", "ORVANE.service"}));
    m_double.fail(QStringLiteral("systemctl"), QStringLiteral("show"), 1,
                  "Failed to connect to bus: Host is down");
    EXPECT_EQ(service::serviceState(kName), std::nullopt);
}

TEST_F(ManagerTest, RunnerCanBeReplaced) {
    QList<QStringList> seen;
    // The runner gets the program and its arguments separately; a result that has started set and
    // exit code 0 counts as success.
    service::setCommandRunner([&seen](const QString& program, const QStringList& arguments) {
        seen.append(QStringList{program} + arguments);
        service::CommandResult r;
        r.started = true;
        r.exitCode = 0;
        return r;
    });
    EXPECT_EQ(service::startService(kName), 0);
    // An empty runner is set back before the checks so that later tests reach the double again;
    // the empty call list shows that the start went only to the replacement.
    service::setCommandRunner({});
    EXPECT_EQ(seen, (QList<QStringList>{call({"systemctl", "start", "ORVANE.service"})}));
    EXPECT_TRUE(m_double.calls().isEmpty());
}

// ---- Service side: notify protocol, dispatcher, events ---------------------------------------

class NotifyTest : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv("NOTIFY_SOCKET"); }
};

TEST_F(NotifyTest, ReachesPathAndAbstractSockets) {
    // A path socket is named by a file path, while an abstract one is written with a leading @ in
    // NOTIFY_SOCKET.
    for (const auto kind : {NotifySocket::Kind::Path, NotifySocket::Kind::Abstract}) {
        NotifySocket socket(kind);
        ASSERT_TRUE(socket.isValid());
        qputenv("NOTIFY_SOCKET", socket.name());
        // A set NOTIFY_SOCKET is enough for the service to count as started by the manager.
        EXPECT_TRUE(service::startedByManager());
        EXPECT_TRUE(service::notify("READY=1"));
        EXPECT_EQ(socket.receive(kEventWaitMs), QByteArray("READY=1")) << socket.name().constData();
    }
}

TEST_F(NotifyTest, FailsWithoutAUsableSocket) {
    qunsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(service::startedByManager());
    EXPECT_FALSE(service::notify("READY=1"));
    // A relative name, a 201-byte path that is longer than a Unix socket address can hold, and an
    // abstract name with no listener all make notify fail.
    for (const QByteArray& name : {QByteArray("relative/socket"), QByteArray("/") + QByteArray(200, 'x'),
                                   QByteArray("@nobody-listens-here")}) {
        qputenv("NOTIFY_SOCKET", name);
        EXPECT_FALSE(service::notify("READY=1")) << name.constData();
    }
}

TEST_F(NotifyTest, StatesBecomeNotifyMessages) {
    NotifySocket socket;
    ASSERT_TRUE(socket.isValid());
    qputenv("NOTIFY_SOCKET", socket.name());
    // Running puts READY=1 and StopPending puts STOPPING=1 before the status line; the other two
    // states send only STATUS.
    const struct {
        service::State state;
        const char* message;
    } cases[] = {
        {service::StartPending, "STATUS=Starting"},
        {service::Running, "READY=1\nSTATUS=Running"},
        {service::StopPending, "STOPPING=1\nSTATUS=Stopping"},
        {service::Stopped, "STATUS=Stopped"},
    };
    for (const auto& c : cases) {
        service::Status status;
        status.currentState = c.state;
        EXPECT_TRUE(service::setStatus(status));
        EXPECT_EQ(socket.receive(kEventWaitMs), QByteArray(c.message));
    }
}

TEST(EventTest, StaysSetUntilReset) {
    // The event stays set until it is reset: setting it twice succeeds, a wait while it is set
    // returns at once, and -1 waits with no limit.
    service::Event event;
    ASSERT_GE(event.descriptor(), 0);
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(10));
    EXPECT_TRUE(event.set());
    EXPECT_TRUE(event.set());
    EXPECT_TRUE(event.isSet());
    EXPECT_TRUE(event.wait(-1));
    EXPECT_TRUE(event.reset());
    EXPECT_FALSE(event.isSet());
    // A second thread sets the event after 20 ms, which shows that a wait wakes on a set made from
    // another thread.
    std::thread setter([&event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.set();
    });
    EXPECT_TRUE(event.wait(-1));
    setter.join();
}

// What a service entry sees of the dispatcher; static because the entry and the handler are
// plain functions, as the service manager calls them.
struct DispatchedService {
    // The events, the mutex and the recorded controls are shared between the test thread, the
    // dispatcher thread and the handler.
    static inline service::Event started;
    static inline service::Event stop;
    static inline service::Event controlSeen;
    static inline std::mutex mutex;
    static inline std::vector<uint32_t> controls;

    // Records each control under the mutex, then sets controlSeen so the test knows the control
    // has arrived.
    static void handler(uint32_t control) {
        {
            std::lock_guard lock(mutex);
            controls.push_back(control);
        }
        controlSeen.set();
    }
    // Registers the handler before setting started, so the test sends no signal before a handler
    // exists; it then blocks until stop is set, and its return ends the dispatcher.
    static void main() {
        service::registerControlHandler(handler);
        started.set();
        stop.wait(-1);
    }
};

TEST_F(NotifyTest, DispatcherFailsAtOnceOutsideTheServiceManager) {
    qunsetenv("NOTIFY_SOCKET");
    // With no notify socket the dispatcher returns the connect error without running the entry.
    EXPECT_EQ(service::runDispatcher(DispatchedService::main), service::ErrorFailedServiceControllerConnect);
}

TEST_F(NotifyTest, DispatcherTurnsSignalsIntoControlsUntilTheEntryReturns) {
    NotifySocket socket;
    qputenv("NOTIFY_SOCKET", socket.name());
    int result = -1;
    // result is written on the dispatcher thread and read only after join.
    std::thread dispatcher([&result] { result = service::runDispatcher(DispatchedService::main); });
    ASSERT_TRUE(DispatchedService::started.wait(kEventWaitMs));
    // Each signal's control is awaited before the next signal is sent, so the recorded order is
    // fixed: SIGTERM comes in as ControlStop and SIGINT as ControlShutdown.
    for (const int signal : {SIGTERM, SIGINT}) {
        DispatchedService::controlSeen.reset();
        ::kill(::getpid(), signal);
        EXPECT_TRUE(DispatchedService::controlSeen.wait(kEventWaitMs)) << signal;
    }
    DispatchedService::stop.set();
    dispatcher.join();
    EXPECT_EQ(result, 0);
    std::lock_guard lock(DispatchedService::mutex);
    EXPECT_EQ(DispatchedService::controls,
              (std::vector<uint32_t>{service::ControlStop, service::ControlShutdown}));
}

} // namespace

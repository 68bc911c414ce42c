#include "launcher.h"

#include "ProbeOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

// A copy of the probe in a fresh folder, so that another user can reach it there.
QString copyProbe(const QTemporaryDir& dir, const QString& name = QStringLiteral("probe")) {
    const QString path = dir.filePath(name);
    QFile::copy(QStringLiteral(PROBE_PATH), path);
    QFile::setPermissions(path,
                          QFile::permissions(path) | QFile::ExeOther | QFile::ReadOther | QFile::ExeGroup);
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

uid_t ownerOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_uid;
}

TEST(LauncherTest, SplitArgumentsAtSingleBlanks) {
    struct Case {
        const char16_t* text;
        QStringList words;
    };
    const Case cases[] = {
        {u"", {}},
        {u"/scan", {"/scan"}},
        {u"/scan a b", {"/scan", "a", "b"}},
        {u"a  b", {"a", "", "b"}},
        {u" a", {"", "a"}},
        {u"a ", {"a", ""}},
        {u" ", {"", ""}},
        {u"\"a b\"", {"\"a", "b\""}}, // no quoting rules
        {u"x\ty", {"x\ty"}},
        {u"/find \u4E2D\u6587", {"/find", QString::fromUtf16(u"\u4E2D\u6587")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher::splitArguments(QString::fromUtf16(c.text)), c.words);
}

TEST(LauncherTest, StartsDetachedAndReturnsBeforeTheProgramEnds) {
    QTemporaryDir dir;
    const QString probe = copyProbe(dir);
    const QString out = dir.filePath("out.txt");
    const QString go = dir.filePath("go");
    // Something the program must not inherit: a descriptor without close-on-exec, an ignored
    // SIGPIPE, a blocked SIGTERM, the service manager's socket.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &oldMask);
    ScopedEnv env{{"PROBE_WAIT_FOR", go.toLocal8Bit().constData()},
                  {"NOTIFY_SOCKET", "/run/systemd/notify"},
                  {"ORVANE_LOGINCTL", "/nonexistent/loginctl"},
                  {"PROBE_MARK", "kept"}};

    const int result = launcher::start(probe, out + " a  b \u4E2D");

    ::close(leaked);
    ::signal(SIGPIPE, oldPipe);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(QFileInfo::exists(out)); // still waiting for "go": start did not wait for it
    writeFile(go, "");
    const ProbeOutput p = ProbeOutput::waitFor(out);
    ASSERT_FALSE(p.values.isEmpty());
    EXPECT_EQ(p.arguments(), (QStringList{probe, out, "a", "", "b", QString::fromUtf16(u"\u4E2D")}));
    EXPECT_EQ(p.values["uid"], QString::number(::getuid()));
    EXPECT_EQ(p.values["cwd"], dir.path());
    EXPECT_EQ(p.values["stdin"], "/dev/null");
    EXPECT_EQ(p.values["fds"], "");
    EXPECT_EQ(p.values["sigpipe"], "default");
    EXPECT_EQ(p.values["sigterm"], "open");
    EXPECT_NE(p.values["ppid"], QString::number(::getpid()));
    EXPECT_NE(p.values["sid"], QString::number(::getsid(0)));
    EXPECT_FALSE(p.env.contains("NOTIFY_SOCKET"));
    EXPECT_EQ(p.env.value("PROBE_MARK"), "kept");
    // Nothing is left for this process to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(LauncherTest, FailuresToStartAreReported) {
    QTemporaryDir dir;
    writeFile(dir.filePath("plain.txt"), "not a program\n");
    writeFile(dir.filePath("noformat"), "no interpreter line\n");
    QFile::setPermissions(dir.filePath("noformat"), QFile::ReadOwner | QFile::ExeOwner);
    struct Case {
        QString program;
        int error;
    };
    const Case cases[] = {
        {dir.filePath("missing"), ENOENT},
        {dir.filePath("no/such/folder/prog"), ENOENT},
        {"", ENOENT},
        {dir.filePath("plain.txt"), EACCES},
        {dir.path(), EACCES},
        {dir.filePath("noformat"), ENOEXEC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher::startAs(c.program, {}, std::nullopt), c.error) << c.program.toStdString();
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

class LauncherAsRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        const passwd* pw = ::getpwnam("nobody");
        if (!pw) GTEST_SKIP() << "no user nobody";
        m_nobody = {pw->pw_uid, pw->pw_gid, QString::fromLocal8Bit(pw->pw_dir)};
        // The folder must be reachable by the other user: a temporary folder of our own below /tmp.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
    }

    struct User {
        uid_t pw_uid = 0;
        gid_t pw_gid = 0;
        QString pw_dir;
    } m_nobody;
    QTemporaryDir m_dir{QStringLiteral("/tmp/launcher-test-XXXXXX")};
};

TEST_F(LauncherAsRootTest, RunsAsTheSessionUserWithItsEnvironment) {
    const QString probe = copyProbe(m_dir);
    const QString out = m_dir.filePath("out.txt");
    writeFile(m_dir.filePath("state.cfg"), "root's file\n");
    ASSERT_EQ(::link(QFile::encodeName(m_dir.filePath("state.cfg")).constData(),
                     QFile::encodeName(m_dir.filePath("second-name")).constData()),
              0);
    writeFile(m_dir.filePath("single.cfg"), "x");
    QTemporaryDir outside;
    writeFile(outside.filePath("target"), "must stay root's");
    ASSERT_TRUE(QFile::link(outside.filePath("target"), m_dir.filePath("link")));
    launcher::addWritableFolder(m_dir.path());
    launcher::addWritableFolder(m_dir.path() + "/"); // the same folder again
    EXPECT_EQ(launcher::writableFolders().count(m_dir.path()), 1);

    launcher::Session s;
    s.uid = m_nobody.pw_uid;
    s.gid = m_nobody.pw_gid;
    s.user = "nobody";
    s.home = m_nobody.pw_dir;
    s.display = ":42";
    s.xauthority = "/tmp/xauth-test";
    s.runtimeDir = "/run/user/65534";
    s.dbusAddress = "unix:path=/run/user/65534/bus";
    ScopedEnv env{{"XDG_CONFIG_HOME", "/root/.config"},
                  {"HOME", "/root"},
                  {"WAYLAND_DISPLAY", "wayland-root"},
                  {"ORVANE_DRIVE_ROOT", "/srv/drive"}};

    ASSERT_EQ(launcher::startAs(probe, {out, "/scan"}, s), 0);
    const ProbeOutput p = ProbeOutput::waitFor(out);
    ASSERT_FALSE(p.values.isEmpty());
    EXPECT_EQ(p.values["uid"], QString::number(m_nobody.pw_uid));
    EXPECT_EQ(p.values["gid"], QString::number(m_nobody.pw_gid));
    EXPECT_FALSE(p.values["groups"].split(',').contains("0"));
    EXPECT_EQ(p.arguments(), (QStringList{probe, out, "/scan"}));
    const std::map<QString, QString> expected = {
        {"HOME", s.home},
        {"USER", "nobody"},
        {"LOGNAME", "nobody"},
        {"DISPLAY", ":42"},
        {"XAUTHORITY", "/tmp/xauth-test"},
        {"XDG_RUNTIME_DIR", "/run/user/65534"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/65534/bus"},
        {"ORVANE_DRIVE_ROOT", "/srv/drive"}, // the system's own settings pass
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(p.env.value(name), value) << name.toStdString();
    EXPECT_FALSE(p.env.contains("XDG_CONFIG_HOME"));
    EXPECT_FALSE(p.env.contains("WAYLAND_DISPLAY"));

    EXPECT_EQ(ownerOf(m_dir.path()), m_nobody.pw_uid);
    EXPECT_EQ(ownerOf(m_dir.filePath("single.cfg")), m_nobody.pw_uid);
    EXPECT_EQ(ownerOf(m_dir.filePath("state.cfg")), 0u); // two names
    EXPECT_EQ(ownerOf(outside.filePath("target")), 0u);  // behind a link
    EXPECT_EQ(ownerOf(m_dir.filePath("link")), 0u);
}

TEST_F(LauncherAsRootTest, FindsTheActiveGraphicalSessionThroughLogind) {
    QTemporaryDir answers;
    const QString uid = QString::number(m_nobody.pw_uid);
    struct Case {
        const char* what;
        QByteArray list;
        std::map<QString, QByteArray> sessions;
        bool found;
    };
    const QByteArray nobodyX11 =
        "Name=nobody\nUser=" + uid.toLatin1() + "\nType=x11\nActive=yes\nDisplay=:7\n";
    const Case cases[] = {
        {"an active X session", "c2 " + uid.toLatin1() + " nobody seat0 tty7\n", {{"c2", nobodyX11}}, true},
        {"after root's and an inactive one",
         "      1 0 root seat0 tty1\n     c3 " + uid.toLatin1() + " nobody seat0 tty2\n     c2 " +
             uid.toLatin1() + " nobody seat0 tty7\n",
         {{"1", "Name=root\nUser=0\nType=x11\nActive=yes\nDisplay=:0\n"},
          {"c3", "Name=nobody\nUser=" + uid.toLatin1() + "\nType=x11\nActive=no\nDisplay=:3\n"},
          {"c2", nobodyX11}},
         true},
        {"a text console",
         "c4 " + uid.toLatin1() + " nobody seat0 tty3\n",
         {{"c4", "Name=nobody\nUser=" + uid.toLatin1() + "\nType=tty\nActive=yes\nDisplay=\n"}},
         false},
        {"wayland without a display",
         "c5 " + uid.toLatin1() + " nobody seat0 tty3\n",
         {{"c5", "Name=nobody\nUser=" + uid.toLatin1() + "\nType=wayland\nActive=yes\nDisplay=\n"}},
         false},
        {"root's own session",
         "1 0 root seat0 tty1\n",
         {{"1", "User=0\nType=x11\nActive=yes\nDisplay=:0\n"}},
         false},
        {"logind unreachable", QByteArray(), {}, false},
    };
    ScopedEnv env{{"ORVANE_LOGINCTL", FAKE_LOGINCTL},
                  {"FAKE_LOGINCTL_DIR", answers.path().toLocal8Bit().constData()}};
    for (const Case& c : cases) {
        for (const QString& f : QDir(answers.path()).entryList(QDir::Files))
            QFile::remove(answers.filePath(f));
        if (!c.list.isNull()) writeFile(answers.filePath("list"), c.list);
        for (const auto& [id, text] : c.sessions)
            writeFile(answers.filePath("session-" + id), text);
        const auto session = launcher::graphicalSession();
        ASSERT_EQ(session.has_value(), c.found) << c.what;
        if (!session) continue;
        EXPECT_EQ(session->uid, m_nobody.pw_uid) << c.what;
        EXPECT_EQ(session->gid, m_nobody.pw_gid) << c.what;
        EXPECT_EQ(session->user, "nobody") << c.what;
        EXPECT_EQ(session->home, m_nobody.pw_dir) << c.what;
        EXPECT_EQ(session->display, ":7") << c.what;
    }
}

} // namespace

#include "launcher.h"

#include "EventWait.h"
#include "LocalUser.h"
#include "PlantedFolder.h"
#include "ProbeOutput.h"
#include "ScopedEnv.h"
#include "SessionOf.h"
#include "TestFiles.h"
#include "journal.h"
#include "userfs.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What the service manager gives the service it starts: its own, never a child's.
const std::vector<std::pair<const char*, const char*>> kManagerVariables = {
    {"NOTIFY_SOCKET", "/run/systemd/notify"},
    {"WATCHDOG_PID", "1"},
    {"WATCHDOG_USEC", "30000000"},
    {"LISTEN_FDS", "1"},
    {"LISTEN_PID", "1"},
    {"LISTEN_FDNAMES", "http"},
    {"INVOCATION_ID", "0123456789abcdef0123456789abcdef"},
    {"JOURNAL_STREAM", "8:12345"},
    {"MANAGERPID", "1"},
    {"SYSTEMD_EXEC_PID", "1"},
    {"MAINPID", "1"},
    {"FDSTORE", "1"},
    {"MEMORY_PRESSURE_WATCH", "/sys/fs/cgroup/system.slice/ORVANE.service/memory.pressure"},
    {"MEMORY_PRESSURE_WRITE", "c29tZSAxMDAwMDAgMjAwMDAwMAA="},
};

// The names of `env`'s output lines, "NAME=value" each.
QHash<QString, QString> environmentLines(const QByteArray& text) {
    QHash<QString, QString> values;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromLocal8Bit(line.left(eq)), QString::fromLocal8Bit(line.mid(eq + 1)));
    }
    return values;
}

// A copy of the probe in the folder: this process's, readable and executable by all, writable by
// its owner alone.
QString copyProbe(const QString& folder, const QString& name = QStringLiteral("probe")) {
    const QString path = folder + u'/' + name;
    QFile::copy(QStringLiteral(PROBE_PATH), path);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// The journal's lines while the object lives, instead of standard error.
struct JournalLines {
    JournalLines() {
        journal::setSink([this](const QByteArray& line) { lines.append(line); });
    }
    ~JournalLines() { journal::setSink({}); }
    JournalLines(const JournalLines&) = delete;
    JournalLines& operator=(const JournalLines&) = delete;

    QByteArrayList lines;
};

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

// Where the probe runs and writes: a folder that the user it runs as may write (this process
// when it is not root, else the program account, made for the test).
class LauncherStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        if (::geteuid() == 0) {
            m_account = LocalUser::make(QStringLiteral("orvane-prog"));
            ASSERT_TRUE(m_account);
            ASSERT_EQ(::chown(QFile::encodeName(m_dir.path()).constData(), m_account->uid, m_account->gid),
                      0);
        }
    }

    // The account startAs is given: the program account when root, none otherwise.
    std::optional<launcher::Session> account() const {
        if (!m_account) return std::nullopt;
        launcher::Session s;
        s.uid = m_account->uid;
        s.gid = m_account->gid;
        s.user = m_account->name;
        s.home = m_account->home;
        return s;
    }
    // The probe in a folder of root's (or this process's) that the account may pass.
    QString probe() {
        if (m_probe.isEmpty()) {
            ::chmod(QFile::encodeName(m_programs.path()).constData(), 0755);
            m_probe = copyProbe(m_programs.path());
        }
        return m_probe;
    }
    QString out(const QString& name = QStringLiteral("out.txt")) const { return m_dir.filePath(name); }

    std::optional<LocalUser> m_account;
    QTemporaryDir m_dir{QStringLiteral("/tmp/launcher-test-XXXXXX")};
    QTemporaryDir m_programs{QStringLiteral("/tmp/launcher-programs-XXXXXX")};
    QString m_probe;
};

TEST_F(LauncherStartTest, StartsDetachedAndReturnsBeforeTheProgramEnds) {
    const QString go = out("go");
    // Something the program must not inherit: a descriptor without close-on-exec, an ignored
    // SIGPIPE, a blocked SIGTERM, the service manager's socket, variables off the allow-list.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &oldMask);
    const mode_t oldUmask = ::umask(077);
    ScopedEnv manager(kManagerVariables);
    ScopedEnv env{{"ORVANE_PROBE_WAIT_FOR", go.toLocal8Bit().constData()},
                  {"ORVANE_LOGINCTL", "/nonexistent/loginctl"},
                  {"ORVANE_PROGRAM_USER", m_account ? m_account->name.toLocal8Bit().constData() : nullptr},
                  {"ORVANE_PROBE_MARK", "kept"},
                  {"LANG", "zh_CN.UTF-8"},
                  {"LC_TIME", "C"},
                  {"TZ", "Asia/Shanghai"},
                  {"SANE_CONFIG_DIR", "/etc/sane.d"},
                  {"LD_PRELOAD", ""},
                  {"PROBE_MARK", "dropped"}};

    const int result = launcher::start(probe(), out() + " a  b \u4E2D");

    ::close(leaked);
    ::signal(SIGPIPE, oldPipe);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::umask(oldUmask);
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(QFileInfo::exists(out())); // still waiting for "go": start did not wait for it
    writeFile(go, "");
    const ProbeOutput p = ProbeOutput::waitFor(out());
    ASSERT_FALSE(p.values.isEmpty());
    EXPECT_EQ(p.arguments(), (QStringList{probe(), out(), "a", "", "b", QString::fromUtf16(u"\u4E2D")}));
    EXPECT_EQ(p.values["uid"], QString::number(m_account ? m_account->uid : ::getuid()));
    EXPECT_EQ(p.values["cwd"], m_programs.path());
    for (const char* stream : {"stdin", "stdout", "stderr"})
        EXPECT_EQ(p.values[stream], "/dev/null") << stream;
    EXPECT_EQ(p.values["umask"], "22"); // a login's, whatever this process has
    EXPECT_EQ(p.values["fds"], "");
    EXPECT_EQ(p.values["sigpipe"], "default");
    EXPECT_EQ(p.values["sigterm"], "open");
    EXPECT_NE(p.values["ppid"], QString::number(::getpid()));
    EXPECT_NE(p.values["sid"], QString::number(::getsid(0)));
    const std::map<QString, QString> passed = {
        {"ORVANE_PROBE_MARK", "kept"},
        {"LANG", "zh_CN.UTF-8"},
        {"LC_TIME", "C"},
        {"TZ", "Asia/Shanghai"},
        {"SANE_CONFIG_DIR", "/etc/sane.d"},
        {"PATH", qEnvironmentVariable("PATH")},
    };
    for (const auto& [name, value] : passed)
        EXPECT_EQ(p.env.value(name), value) << name.toStdString();
    for (const char* name : {"PROBE_MARK", "LD_PRELOAD"})
        EXPECT_FALSE(p.env.contains(name)) << name;
    for (const auto& [name, value] : kManagerVariables)
        EXPECT_FALSE(p.env.contains(name)) << name;
    if (m_account) {
        EXPECT_EQ(p.env.value("HOME"), m_account->home);
        EXPECT_EQ(p.env.value("USER"), m_account->name);
        EXPECT_FALSE(p.env.contains("DISPLAY"));
    }
    // Nothing is left for this process to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LauncherStartTest, FailuresToStartAreReported) {
    const QString plain = out("plain.txt");
    writeFile(plain, "not a program\n");
    const QString noFormat = out("noformat");
    writeFile(noFormat, "no interpreter line\n");
    ::chmod(QFile::encodeName(noFormat).constData(), 0755);
    const QString shared = copyProbe(m_programs.path(), "shared");
    ::chmod(QFile::encodeName(shared).constData(), 0775); // its group may write it
    const QString twoNames = copyProbe(m_programs.path(), "two-names");
    ASSERT_EQ(::link(QFile::encodeName(twoNames).constData(),
                     QFile::encodeName(m_programs.filePath("second-name")).constData()),
              0);
    struct Case {
        QString program;
        int error;
    };
    const Case cases[] = {
        {out("missing"), ENOENT},
        {out("no/such/folder/prog"), ENOENT},
        {"", ENOENT},
        {plain, EACCES},
        {m_dir.path(), EACCES},
        {noFormat, ENOEXEC},
        {shared, EPERM},
        {twoNames, EMLINK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher::startAs(c.program, {}, account()), c.error) << c.program.toStdString();
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// A script sees its own path as $0 where no one but root and its user could put another file
// under that name before it runs; elsewhere, and where its user may not reach it, its interpreter
// reads it through the descriptor it was checked through.
TEST_F(LauncherStartTest, AScriptIsStartedThroughItsInterpreter) {
    QTemporaryDir open{QStringLiteral("/tmp/launcher-open-XXXXXX")};
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0777), 0);
    QTemporaryDir closed;
    ASSERT_EQ(::chmod(QFile::encodeName(closed.path()).constData(), 0700), 0);
    struct Case {
        const char* what;
        QString folder;
        bool ownName;
    };
    std::vector<Case> cases = {
        {"a folder of root's", m_programs.path(), true},
        {"a folder others may write", open.path(), false},
    };
    if (m_account) cases.push_back({"a folder its user may not enter", closed.path(), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(QFile::encodeName(m_programs.path()).constData(), 0755);
        const QString script = c.folder + QStringLiteral("/script");
        writeFile(script, "#!/bin/sh\necho \"$0 $1\" > \"$1.new\" && mv \"$1.new\" \"$1\"\n");
        ::chmod(QFile::encodeName(script).constData(), 0755);
        QFile::remove(out());
        ASSERT_EQ(launcher::startAs(script, {out()}, account()), 0);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(out()); }));
        QFile f(out());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray line = f.readAll();
        EXPECT_TRUE(line.endsWith(" " + QFile::encodeName(out()) + "\n")) << line.constData();
        if (c.ownName)
            EXPECT_TRUE(line.startsWith(QFile::encodeName(script) + ' ')) << line.constData();
        else
            EXPECT_TRUE(line.startsWith("/dev/fd/")) << line.constData();
    }
}

// A program is watched until it ends, and what still runs ends with endStarted, together with
// the helpers it started in its session.
TEST_F(LauncherStartTest, StartedProgramsAreWatchedAndEndedOnRequest) {
    EXPECT_FALSE(launcher::Started().running());
    EXPECT_EQ(launcher::Started().pid(), 0);

    const QString script = m_programs.path() + QStringLiteral("/waiter");
    writeFile(script, "#!/bin/sh\nsleep 600 &\necho $! > \"$1.part\" && mv \"$1.part\" \"$1\"\nwait\n");
    ::chmod(QFile::encodeName(script).constData(), 0755);
    launcher::Started waiter, quick, failed;
    ASSERT_EQ(launcher::startAs(script, {out("helper")}, account(), &waiter), 0);
    ASSERT_EQ(launcher::startAs(probe(), {out()}, account(), &quick), 0);
    EXPECT_EQ(launcher::startAs(out("missing"), {}, account(), &failed), ENOENT);
    EXPECT_FALSE(failed.running());
    EXPECT_GT(waiter.pid(), 0);
    EXPECT_NE(waiter.pid(), quick.pid());

    ASSERT_FALSE(ProbeOutput::waitFor(out()).values.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !quick.running(); })); // it ended by itself
    EXPECT_TRUE(waiter.running());

    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(out("helper")); }));
    QFile helperFile(out("helper"));
    ASSERT_TRUE(helperFile.open(QIODevice::ReadOnly));
    const pid_t helper = helperFile.readAll().trimmed().toInt();
    ASSERT_GT(helper, 0);
    const int helperFd = int(::syscall(SYS_pidfd_open, helper, 0));
    ASSERT_GE(helperFd, 0);
    auto helperRuns = [&] {
        pollfd p{helperFd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    };
    EXPECT_TRUE(helperRuns());

    launcher::endStarted();
    EXPECT_TRUE(waitUntil([&] { return !waiter.running(); }));
    EXPECT_TRUE(waitUntil([&] { return !helperRuns(); }));
    ::close(helperFd);
}

// Root's own process never becomes the program: without an account to run it as, nothing starts.
TEST_F(LauncherStartTest, AsRootNothingStartsWithoutAnAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_EQ(launcher::startAs(probe(), {out()}, std::nullopt), EPERM);
    ScopedEnv env{{"ORVANE_LOGINCTL", "/nonexistent/loginctl"},
                  {"ORVANE_PROGRAM_USER", "orvane-no-such-user"}};
    EXPECT_FALSE(launcher::programAccount());
    EXPECT_EQ(launcher::start(probe(), out()), EPERM);
    ScopedEnv rootNamed{{"ORVANE_PROGRAM_USER", "root"}};
    EXPECT_FALSE(launcher::programAccount());
    EXPECT_EQ(launcher::start(probe(), out()), EPERM);
    // Nothing started, so nothing can be waited for: a look a moment later finds nothing written.
    serveEvents(200);
    EXPECT_FALSE(QFileInfo::exists(out()));
}

// A program the service cannot start leaves a line in its journal: which program, as whom, why.
// Further failures of the same reason are counted, whatever program they name. A program that
// starts leaves none.
TEST_F(LauncherStartTest, AFailedStartIsWrittenToTheJournal) {
    // Failures of earlier tests are forgotten: each reason's first line here is written in full.
    journal::setRepeatWindow(journal::kDefaultRepeatWindow);
    JournalLines captured;
    const QString shared = copyProbe(m_programs.path(), "shared");
    ::chmod(QFile::encodeName(shared).constData(), 0775); // its group may write it
    const QString twoNames = copyProbe(m_programs.path(), "two-names");
    ASSERT_EQ(::link(QFile::encodeName(twoNames).constData(),
                     QFile::encodeName(m_programs.filePath("second-name")).constData()),
              0);
    const QString as = m_account ? QStringLiteral(" as ") + m_account->name : QString();
    const QByteArray user = m_account ? m_account->name.toLocal8Bit() : QByteArray();
    ScopedEnv env{{"ORVANE_LOGINCTL", "/nonexistent/loginctl"},
                  {"ORVANE_PROGRAM_USER", m_account ? user.constData() : nullptr}};
    struct Case {
        QString program;
        QString line;
    };
    const Case cases[] = {
        {out("missing"), "Cannot start " + out("missing") + as + ": no such program file\n"},
        {shared,
         "Cannot start " + shared + as + ": the program file must be root's and writable by no one else\n"},
        {twoNames, "Cannot start " + twoNames + as + ": the program file has more than one name\n"},
    };
    for (const Case& c : cases) {
        captured.lines.clear();
        EXPECT_NE(launcher::start(c.program, out()), 0);
        EXPECT_EQ(captured.lines, QByteArrayList{c.line.toUtf8()}) << c.program.toStdString();
    }
    captured.lines.clear();
    ASSERT_EQ(launcher::start(probe(), out()), 0);
    EXPECT_TRUE(captured.lines.isEmpty());

    for (const char* name : {"other missing", "third missing"})
        EXPECT_EQ(launcher::start(out(name), out()), ENOENT);
    EXPECT_TRUE(captured.lines.isEmpty());
    journal::flush();
    EXPECT_EQ(captured.lines,
              QByteArrayList{"Cannot start a program" + as.toUtf8() +
                             ": no such program file (2 more of this kind, the last: Cannot start " +
                             out("third missing").toUtf8() + as.toUtf8() + ": no such program file)\n"});

    if (::geteuid() != 0) return;
    ScopedEnv noAccount{{"ORVANE_PROGRAM_USER", "orvane-no-such-user"}};
    captured.lines.clear();
    EXPECT_EQ(launcher::start(probe(), out("other.txt")), EPERM);
    EXPECT_EQ(captured.lines, QByteArrayList{"Cannot start " + probe().toUtf8() +
                                             ": no graphical session is active and the program account "
                                             "\"orvane-no-such-user\" does not exist\n"});
}

// A program in a folder the account may not enter still starts: it is opened by this process.
TEST_F(LauncherStartTest, StartsAProgramInAFolderOnlyRootMayEnter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    QTemporaryDir closed;
    ASSERT_EQ(::chmod(QFile::encodeName(closed.path()).constData(), 0700), 0);
    const QString program = copyProbe(closed.path());
    ASSERT_EQ(launcher::startAs(program, {out()}, account()), 0);
    const ProbeOutput p = ProbeOutput::waitFor(out());
    EXPECT_EQ(p.values["uid"], QString::number(m_account->uid));
    EXPECT_EQ(p.arguments(), (QStringList{program, out()}));
}

// Commands that run to their end (the session lookup, systemctl, the firewall tools) keep this
// process's environment apart from the service manager's variables: a systemd tool that inherits
// NOTIFY_SOCKET writes its errors there, and blocks once no one reads them.
TEST(LauncherRunTest, CommandsGetNoServiceManagerVariables) {
    ScopedEnv manager(kManagerVariables);
    ScopedEnv env{{"ORVANE_RUN_MARK", "kept"}, {"RUN_MARK", "kept too"}};
    const launcher::CommandResult result = launcher::run(QStringLiteral("env"), {});
    ASSERT_EQ(result.exitCode, 0);
    const QHash<QString, QString> seen = environmentLines(result.output);
    EXPECT_EQ(seen.value("ORVANE_RUN_MARK"), "kept");
    EXPECT_EQ(seen.value("RUN_MARK"), "kept too");
    EXPECT_EQ(seen.value("PATH"), qEnvironmentVariable("PATH"));
    for (const auto& [name, value] : kManagerVariables)
        EXPECT_FALSE(seen.contains(name)) << name;
}

// The session lookup's loginctl, here a script that writes down what it was started with.
TEST(LauncherRunTest, TheSessionLookupGetsNoServiceManagerVariables) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root looks for a session";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath("loginctl");
    const QString seenFile = dir.filePath("env");
    writeFile(script, "#!/bin/sh\nenv > \"" + QFile::encodeName(seenFile) + "\"\nexit 1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0755), 0);
    ScopedEnv manager(kManagerVariables);
    ScopedEnv env{{"ORVANE_LOGINCTL", QFile::encodeName(script).constData()}};
    EXPECT_FALSE(launcher::graphicalSession());
    QFile seen(seenFile);
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly)) << "loginctl was not asked";
    const QHash<QString, QString> values = environmentLines(seen.readAll());
    EXPECT_EQ(values.value("ORVANE_LOGINCTL"), script);
    for (const auto& [name, value] : kManagerVariables)
        EXPECT_FALSE(values.contains(name)) << name;
}

// The program file is a plug-in's, in a folder the desktop user owns and may fill as it likes.
TEST(LauncherPlantedTest, OnlyARootProgramNobodyElseMayWriteIsStarted) {
    PlantedFolder planted;
    if (!planted.setUp(QStringLiteral("DeduriVar/Kestimo")))
        GTEST_SKIP() << "needs root to make another user";
    ::chmod(QFile::encodeName(planted.base() + "/DeduriVar").constData(), 0755);
    planted.placeOutside("tool", "#!/bin/sh\nexit 0\n", 0755);
    const LocalUser& user = planted.user();
    launcher::Session as;
    as.uid = user.uid;
    as.gid = user.gid;
    as.user = user.name;
    as.home = user.home;
    planted.placeOutside("probe", bytesOf(QStringLiteral(PROBE_PATH)), 0644);
    // The user's own program (a copy of the probe) and a link to root's program.
    const ChildTask copy = ChildTask::of([](const QStringList& a) {
        const QByteArray bytes = bytesOf(a[0]);
        const int fd = ::open(QFile::encodeName(a[1]).constData(), O_WRONLY | O_CREAT | O_EXCL, 0755);
        return fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
               ::close(fd) == 0;
    });
    ASSERT_TRUE(user.run(copy, {planted.outside("probe"), planted.inFolder("Own.exe")}));
    ASSERT_TRUE(planted.plantSymlink("Link.exe", "tool"));
    const QString out = planted.inFolder("out.txt");
    EXPECT_EQ(launcher::startAs(planted.inFolder("Own.exe"), {out}, as), EPERM);
    EXPECT_EQ(launcher::startAs(planted.inFolder("Link.exe"), {out}, as), ELOOP);

    // Root's program in the folder starts, and a hand-over of the folder leaves it root's.
    const QString program = copyProbe(planted.folder(), "Kestimo.exe");
    launcher::addWritableFolder(planted.folder(), launcher::FolderKind::Plugin);
    ASSERT_EQ(launcher::startAs(program, {out}, as), 0);
    EXPECT_EQ(ProbeOutput::waitFor(out).values["uid"], QString::number(user.uid));
    EXPECT_EQ(ownerOf(program), 0u);
    planted.expectOutsideUnchanged();
}

class LauncherAsRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        const passwd* pw = ::getpwnam("nobody");
        if (!pw) GTEST_SKIP() << "no user nobody";
        m_nobody = {pw->pw_uid, pw->pw_gid, QString::fromLocal8Bit(pw->pw_dir)};
        ::chmod(QFile::encodeName(m_programs.path()).constData(), 0755);
    }

    // A program that stays until it is ended: a copy of sleep, root's, that every user may run.
    QString residentProgram() const {
        const QString program = m_programs.filePath("resident");
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
        ::chmod(QFile::encodeName(program).constData(), 0755);
        return program;
    }
    launcher::Session nobodySession() const {
        return sessionOf(
            LocalUser{QStringLiteral("nobody"), m_nobody.pw_uid, m_nobody.pw_gid, m_nobody.pw_dir});
    }

    struct User {
        uid_t pw_uid = 0;
        gid_t pw_gid = 0;
        QString pw_dir;
    } m_nobody;
    // The folder handed over; it must be reachable by the other user: a folder of our own in /tmp.
    QTemporaryDir m_dir{QStringLiteral("/tmp/launcher-test-XXXXXX")};
    QTemporaryDir m_programs{QStringLiteral("/tmp/launcher-programs-XXXXXX")};
};

TEST_F(LauncherAsRootTest, RunsAsTheSessionUserWithItsEnvironment) {
    const QString probe = copyProbe(m_programs.path());
    // The program writes what it saw into a folder of the user's.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    const QString outFolder = m_dir.filePath("out");
    ASSERT_TRUE(QDir().mkdir(outFolder));
    ASSERT_EQ(::chown(QFile::encodeName(outFolder).constData(), m_nobody.pw_uid, m_nobody.pw_gid), 0);
    const QString out = outFolder + "/out.txt";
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
}

// Before a plug-in starts for the next user, the copies the launcher started for another user end,
// a script's too (its process is the interpreter). A copy that another user runs by themselves,
// the next user's own and root's run on.
TEST_F(LauncherAsRootTest, EndsOnlyTheCopiesItStartedForOtherUsers) {
    const auto next = LocalUser::make(QStringLiteral("orvane-prog"));
    ASSERT_TRUE(next);
    const QString program = residentProgram();
    const QString script = m_programs.filePath("resident.sh");
    writeFile(script, "#!/bin/sh\nsleep \"$1\"\n");
    ::chmod(QFile::encodeName(script).constData(), 0755);
    const launcher::Session nobody = nobodySession();

    launcher::Started previous, previousScript, own;
    ASSERT_EQ(launcher::startAs(program, {"60"}, nobody, &previous), 0);
    ASSERT_EQ(launcher::startAs(script, {"60"}, nobody, &previousScript), 0);
    ASSERT_EQ(launcher::startAs(program, {"60"}, sessionOf(*next), &own), 0);
    auto byHand = [](const QString& file, std::optional<uint> uid, uint gid = 0) {
        auto p = std::make_unique<QProcess>();
        if (uid)
            p->start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=%1").arg(*uid), QStringLiteral("--regid=%1").arg(gid),
                      QStringLiteral("--clear-groups"), file, QStringLiteral("60")});
        else
            p->start(file, {QStringLiteral("60")});
        EXPECT_TRUE(p->waitForStarted());
        return p;
    };
    auto othersOwn = byHand(program, m_nobody.pw_uid, m_nobody.pw_gid);
    auto roots = byHand(program, std::nullopt);
    // setpriv has become the program once it runs from the program's file.
    const QString exe = QStringLiteral("/proc/%1/exe").arg(othersOwn->processId());
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(exe).canonicalFilePath() == program; }));

    EXPECT_EQ(launcher::endOtherUsersInstances(program, next->uid), 1);
    EXPECT_EQ(launcher::endOtherUsersInstances(script, next->uid), 1);
    EXPECT_TRUE(waitUntil([&] { return !previous.running() && !previousScript.running(); }));
    EXPECT_TRUE(own.running());
    for (auto* p : {othersOwn.get(), roots.get()}) {
        EXPECT_EQ(p->state(), QProcess::Running);
        p->kill();
        p->waitForFinished();
    }
    launcher::endStarted();
}

// A program this process may not signal (a service manager that withholds the right to signal
// other users' processes) runs on, and the journal says which one could not be ended.
TEST_F(LauncherAsRootTest, AProgramItMayNotEndIsNamedInTheJournal) {
    const auto next = LocalUser::make(QStringLiteral("orvane-prog"));
    ASSERT_TRUE(next);
    const QString program = residentProgram();
    launcher::Started previous;
    ASSERT_EQ(launcher::startAs(program, {"60"}, nobodySession(), &previous), 0);
    JournalLines captured;

    int ended = -1;
    std::thread withoutKill([&] {
        // Capabilities belong to each thread: this one alone loses CAP_KILL.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        data[CAP_KILL / 32].effective &= ~(1u << (CAP_KILL % 32));
        if (::syscall(SYS_capset, &header, data) != 0) return;
        ended = launcher::endOtherUsersInstances(program, next->uid);
    });
    withoutKill.join();
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(previous.running());
    ASSERT_FALSE(captured.lines.isEmpty());
    EXPECT_TRUE(captured.lines[0].startsWith("Cannot end " + QFile::encodeName(program) + " (process " +
                                             QByteArray::number(previous.pid()) + ", run as nobody): "))
        << captured.lines[0].constData();

    EXPECT_EQ(launcher::endOtherUsersInstances(program, next->uid), 1);
    EXPECT_TRUE(waitUntil([&] { return !previous.running(); }));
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
        {"wayland without an X display",
         "c5 " + uid.toLatin1() + " nobody seat0 tty3\n",
         {{"c5", "Name=nobody\nUser=" + uid.toLatin1() + "\nType=wayland\nActive=yes\nDisplay=\n"}},
         true},
        {"an X session without a display",
         "c6 " + uid.toLatin1() + " nobody seat0 tty3\n",
         {{"c6", "Name=nobody\nUser=" + uid.toLatin1() + "\nType=x11\nActive=yes\nDisplay=\n"}},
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
        if (QByteArray(c.what).startsWith("wayland")) continue;
        EXPECT_EQ(session->display, ":7") << c.what;
        EXPECT_EQ(session->waylandDisplay, "") << c.what;
    }
}

// A Wayland session's displays are those its processes name: its compositor's and, where logind
// names no X display, its Xwayland's. An X session on another display takes nothing from them.
TEST_F(LauncherAsRootTest, AWaylandSessionTakesItsDisplaysFromItsProcesses) {
    QTemporaryDir answers;
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const QString authority = m_dir.filePath("xauth");
    writeFile(authority, "");
    // The compositor's socket, which the witness names.
    const int compositor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(compositor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(m_dir.filePath("wayland-97"));
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(compositor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    launcher::Session shown = nobodySession();
    shown.display = QStringLiteral(":97");
    shown.waylandDisplay = QStringLiteral("wayland-97");
    shown.xauthority = authority;
    shown.runtimeDir = m_dir.path();
    launcher::Started witness;
    ASSERT_EQ(launcher::startAs(residentProgram(), {"60"}, shown, &witness), 0);
    struct Ended {
        pid_t pid;
        ~Ended() { ::kill(pid, SIGKILL); }
    } ended{witness.pid()};

    const QByteArray uid = QByteArray::number(m_nobody.pw_uid);
    struct Case {
        const char* what;
        QByteArray session;
        const char* display;
        const char* wayland;
        QString xauthority;
    };
    const Case cases[] = {
        {"wayland, logind names no X display", "Type=wayland\nDisplay=\n", ":97", "wayland-97", authority},
        {"wayland on its Xwayland's display", "Type=wayland\nDisplay=:97\n", ":97", "wayland-97", authority},
        {"wayland, logind names another X display", "Type=wayland\nDisplay=:96\n", ":96", "", QString()},
        {"x11 on another display", "Type=x11\nDisplay=:96\n", ":96", "", QString()},
    };
    ScopedEnv env{{"ORVANE_LOGINCTL", FAKE_LOGINCTL},
                  {"FAKE_LOGINCTL_DIR", answers.path().toLocal8Bit().constData()}};
    writeFile(answers.filePath("list"), "c7 " + uid + " nobody seat0 tty7\n");
    for (const Case& c : cases) {
        writeFile(answers.filePath("session-c7"), "Name=nobody\nUser=" + uid + "\nActive=yes\n" + c.session);
        const auto session = launcher::graphicalSession();
        ASSERT_TRUE(session) << c.what;
        EXPECT_EQ(session->display, c.display) << c.what;
        EXPECT_EQ(session->waylandDisplay, c.wayland) << c.what;
        if (!c.xauthority.isEmpty()) {
            EXPECT_EQ(session->xauthority, c.xauthority) << c.what;
        }
        if (*c.wayland) {
            EXPECT_EQ(session->runtimeDir, m_dir.path()) << c.what;
        }
    }

    // A process whose Wayland socket is gone (left from an ended session) tells nothing.
    ::close(compositor);
    ASSERT_EQ(::unlink(socketPath.constData()), 0);
    writeFile(answers.filePath("session-c7"),
              "Name=nobody\nUser=" + uid + "\nActive=yes\n" + cases[0].session);
    const auto session = launcher::graphicalSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->waylandDisplay, "");
    EXPECT_EQ(session->display, "");
}

} // namespace

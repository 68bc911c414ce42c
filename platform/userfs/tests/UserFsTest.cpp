#include "userfs.h"

#include "EventWait.h"
#include "HeldOpen.h"
#include "PlantedFolder.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

using userfs::Read;

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Without another user: the reading and writing rules as such.
class UserFsTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(UserFsTest, ReadsOnlyAPlainFileWithOneNameWithinItsSize) {
    writeFile(path("alone"), "abc");
    writeFile(path("twice"), "0123456789");
    ASSERT_EQ(::link(encoded(path("twice")).constData(), encoded(path("second")).constData()), 0);
    ASSERT_TRUE(QFile::link(path("alone"), path("link")));
    ASSERT_EQ(::mkfifo(encoded(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    struct Case {
        QString path;
        qint64 max;
        Read result;
        QByteArray bytes;
    } cases[] = {
        {path("alone"), 3, Read::Ok, "abc"},
        {path("alone"), 2, Read::Refused, {}}, // larger than allowed
        {path("twice"), 100, Read::Refused, {}},
        {path("link"), 100, Read::Refused, {}},
        {path("fifo"), 100, Read::NoFile, {}}, // and the read does not wait for a writer
        {path("folder"), 100, Read::NoFile, {}},
        {path("missing"), 100, Read::Missing, {}},
        {path("missing/alone"), 100, Read::Missing, {}},
        {path("alone/x"), 100, Read::Missing, {}},
        {path("link/x"), 100, Read::Missing, {}},
        {path("."), 100, Read::Refused, {}},
        {path(".."), 100, Read::Refused, {}},
    };
    for (const Case& c : cases) {
        QByteArray bytes("left over");
        EXPECT_EQ(userfs::readFile(c.path, c.max, bytes), c.result) << c.path.toStdString();
        EXPECT_EQ(bytes, c.bytes) << c.path.toStdString();
    }
}

TEST_F(UserFsTest, ReplacesInOneStepAsAPrivateFileAndLeavesNoTemporaryFile) {
    const mode_t oldMask = ::umask(0);
    writeFile(path("data"), "old content, longer than the new", 0644);
    QFile reader(path("data"));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_TRUE(userfs::replaceFile(path("data"), "new"));
    EXPECT_TRUE(userfs::replaceFile(path("fresh"), QByteArray()));
    ::umask(oldMask);
    EXPECT_EQ(reader.readAll(), QByteArray("old content, longer than the new"));
    EXPECT_EQ(bytesOf(path("data")), QByteArray("new"));
    EXPECT_EQ(statOf(path("data")).st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(path("fresh")).st_mode & 07777, 0600u);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"data", "fresh"}));

    ASSERT_TRUE(QDir().mkdir(path("folder")));
    EXPECT_FALSE(userfs::replaceFile(path("folder"), "x"));
    EXPECT_FALSE(userfs::replaceFile(path("missing/x"), "x"));
    EXPECT_FALSE(userfs::replaceFile(path("data/x"), "x"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"data", "fresh"}));
}

// A reader that opened the file just before another process replaced it reads the file as it was,
// as a reader just before the write would have: the file has no name left by the time it is
// looked at, which is no second name.
TEST_F(UserFsTest, AFileReplacedWhileItIsReadIsReadAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "holding an open needs root";
    writeFile(path("data"), "before");
    HeldOpen held(encoded(path("data")).toStdString(), [](pid_t pid) { return pid == ::getpid(); });
    ASSERT_TRUE(held.valid()) << "fanotify: " << std::strerror(errno);
    QByteArray bytes;
    Read read = Read::Failed;
    std::thread reader([&] { read = userfs::readFile(path("data"), 100, bytes); });
    // The reader is inside its open of the file while it is replaced.
    const bool holding = held.wait(kEventWaitMs) > 0;
    const bool replaced = holding && userfs::replaceFile(path("data"), "after");
    held.release();
    reader.join();
    ASSERT_TRUE(holding);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(read, Read::Ok);
    EXPECT_EQ(bytes, "before");
    EXPECT_EQ(userfs::readFile(path("data"), 100, bytes), Read::Ok);
    EXPECT_EQ(bytes, "after");
}

TEST_F(UserFsTest, MakesPrivateFoldersThroughFoldersOthersMayPass) {
    const mode_t oldMask = ::umask(0);
    EXPECT_TRUE(userfs::makeFolders(path("a/b/c")));
    ::umask(oldMask);
    EXPECT_EQ(statOf(path("a")).st_mode & 07777, 0711u);
    EXPECT_EQ(statOf(path("a/b")).st_mode & 07777, 0711u);
    EXPECT_EQ(statOf(path("a/b/c")).st_mode & 07777, 0700u);
    EXPECT_TRUE(userfs::makeFolders(path("a/b/c")));        // all there already
    EXPECT_TRUE(userfs::makeFolders(path("a/./b/../b/d"))); // walked as written
    EXPECT_TRUE(QFileInfo(path("a/b/d")).isDir());
    writeFile(path("file"), "x");
    EXPECT_FALSE(userfs::makeFolders(path("file/sub")));
    EXPECT_FALSE(userfs::makeFolders(path("file")));
}

// A link is followed where only root or this process's user can change the folder that holds it.
TEST_F(UserFsTest, FollowsLinksOnlyInFoldersNoOneElseCanChange) {
    ASSERT_TRUE(QDir().mkpath(path("ours/target")));
    writeFile(path("ours/target/file"), "reached");
    ASSERT_TRUE(QDir().mkpath(path("shared")));
    ASSERT_EQ(::chmod(encoded(path("ours")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(encoded(path("shared")).constData(), 01777), 0);
    ASSERT_TRUE(QFile::link("target", path("ours/relative")));
    ASSERT_TRUE(QFile::link(path("ours/target"), path("shared/absolute")));

    QByteArray bytes;
    EXPECT_EQ(userfs::readFile(path("ours/relative/file"), 100, bytes), Read::Ok);
    EXPECT_EQ(bytes, "reached");
    EXPECT_TRUE(userfs::Folder::open(path("ours/relative")).valid());
    EXPECT_EQ(userfs::readFile(path("shared/absolute/file"), 100, bytes), Read::Refused);
    const userfs::Folder refused = userfs::Folder::open(path("shared/absolute"));
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(errno, ELOOP);
    const int device = userfs::openPath(path("ours/relative/file"));
    EXPECT_GE(device, 0);
    ::close(device);
    EXPECT_LT(userfs::openPath(path("shared/absolute/file")), 0);
}

// With another user: a real unprivileged account owns the folder and plants what it likes there.
class UserFsPlantedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_planted.setUp()) GTEST_SKIP() << "needs root to make another user";
    }
    void TearDown() override {
        if (!IsSkipped()) m_planted.expectOutsideUnchanged();
    }

    QString inFolder(const QString& name) const { return m_planted.inFolder(name); }

    // Symbolic links to root's files, a hard link to the root file anyone may write, and, where
    // the system lets a user link files it may not write, a hard link to the root-only file.
    QStringList plant() {
        EXPECT_TRUE(m_planted.plantSymlink("symlink", "root-only"));
        EXPECT_TRUE(m_planted.plantSymlink("shadow-link", "shadow"));
        EXPECT_TRUE(m_planted.plantSymlink("folder-link", "root-folder"));
        EXPECT_TRUE(m_planted.plantHardLink("hardlink", "open"));
        QStringList names = {"symlink", "shadow-link", "hardlink"};
        if (m_planted.plantHardLink("hard-secret", "root-only")) names << "hard-secret";
        return names;
    }

    PlantedFolder m_planted;
};

TEST_F(UserFsPlantedTest, ReadsNothingThroughPlantedLinks) {
    const QStringList names = plant() << "folder-link/x";
    for (const QString& name : names) {
        QByteArray bytes;
        EXPECT_EQ(userfs::readFile(inFolder(name), 1 << 20, bytes), Read::Refused) << name.toStdString();
        EXPECT_TRUE(bytes.isEmpty()) << name.toStdString();
    }
    // What the user wrote itself is read.
    const ChildTask writeOwn = ChildTask::of([](const QStringList& a) {
        const int fd = ::open(QFile::encodeName(a[0]).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        return fd >= 0 && ::write(fd, "mine", 4) == 4 && ::close(fd) == 0;
    });
    ASSERT_TRUE(m_planted.user().run(writeOwn, {inFolder("own")}));
    QByteArray bytes;
    EXPECT_EQ(userfs::readFile(inFolder("own"), 100, bytes), Read::Ok);
    EXPECT_EQ(bytes, "mine");
}

TEST_F(UserFsPlantedTest, WritesReplacePlantedLinksAndBelongToTheFolderOwner) {
    const LocalUser& user = m_planted.user();
    const QStringList names = plant() << "new";
    for (const QString& name : names) {
        ASSERT_TRUE(userfs::replaceFile(inFolder(name), "written by root\n")) << name.toStdString();
        const struct stat st = statOf(inFolder(name));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name.toStdString();
        EXPECT_EQ(st.st_nlink, 1u) << name.toStdString();
        EXPECT_EQ(st.st_uid, user.uid) << name.toStdString();
        EXPECT_EQ(st.st_gid, user.gid) << name.toStdString();
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name.toStdString();
        EXPECT_EQ(bytesOf(inFolder(name)), "written by root\n");
    }
    EXPECT_FALSE(userfs::replaceFile(inFolder("folder-link/x"), "x"));
    // The folder's owner can go on using what root wrote there.
    const ChildTask readWrite = ChildTask::of(
        [](const QStringList& a) { return ::access(QFile::encodeName(a[0]).constData(), R_OK | W_OK) == 0; });
    EXPECT_TRUE(user.run(readWrite, {inFolder("new")}));
}

TEST_F(UserFsPlantedTest, FoldersAreNeitherMadeNorOpenedThroughPlantedLinks) {
    plant();
    EXPECT_FALSE(userfs::makeFolders(inFolder("folder-link/made")));
    EXPECT_FALSE(userfs::Folder::open(inFolder("folder-link")).valid());
    EXPECT_EQ(userfs::openPath(inFolder("folder-link")), -1);
    EXPECT_EQ(userfs::openPath(inFolder("symlink")), -1);
    // Made inside the user's folder, a folder is the user's.
    ASSERT_TRUE(userfs::makeFolders(inFolder("QRVals")));
    EXPECT_EQ(statOf(inFolder("QRVals")).st_uid, m_planted.user().uid);
    EXPECT_EQ(statOf(inFolder("QRVals")).st_mode & 07777, 0700u);
}

TEST_F(UserFsPlantedTest, ALockTheUserHoldsIsWaitedForABoundedTime) {
    const userfs::Folder f = userfs::Folder::open(m_planted.folder());
    ASSERT_TRUE(f.valid());
    {
        userfs::Lock first(f, QStringLiteral(".lock"), 0);
        ASSERT_TRUE(first.held());
    }
    // Made by root, the lock file is the user's, so the user's programs take turns on it too.
    EXPECT_EQ(statOf(inFolder(".lock")).st_uid, m_planted.user().uid);

    const pid_t holder = m_planted.user().holdLock(inFolder(".lock"));
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(userfs::Lock(f, QStringLiteral(".lock"), 300).held());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(userfs::Lock(f, QStringLiteral(".lock"), 300).held());

    // A link in the lock file's place is no lock file.
    ASSERT_TRUE(m_planted.plantSymlink(".other", "root-only"));
    EXPECT_FALSE(userfs::Lock(f, QStringLiteral(".other"), 0).held());
}

// A file of root's in the user's folder may have been moved there by the user, from anywhere they
// may write (a root-owned file in their home, say): it is neither data nor a lock.
TEST_F(UserFsPlantedTest, AFileOfRootsInTheUsersFolderIsNeitherDataNorALock) {
    for (const char* name : {"PVX.cfg", ".PVX.cfg.lock"}) {
        writeFile(inFolder(QLatin1String(name)), "root's", 0644);
        ASSERT_EQ(statOf(inFolder(QLatin1String(name))).st_uid, 0u);
    }
    QByteArray bytes;
    EXPECT_EQ(userfs::readFile(inFolder("PVX.cfg"), 100, bytes), Read::Refused);
    const userfs::Folder f = userfs::Folder::open(m_planted.folder());
    EXPECT_FALSE(userfs::Lock(f, QStringLiteral(".PVX.cfg.lock"), 0).held());
    // Replaced by a file of the user's, it counts again.
    ASSERT_TRUE(userfs::replaceFile(inFolder("PVX.cfg"), "the user's"));
    EXPECT_EQ(userfs::readFile(inFolder("PVX.cfg"), 100, bytes), Read::Ok);
}

} // namespace

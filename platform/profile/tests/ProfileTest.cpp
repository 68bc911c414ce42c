/*
 * Tests profile::readString and profile::writeString with fixture files and with files written
 * into a fresh temporary folder, with the ANSI code page set to CP936 for every test. Most cases
 * are tables, and each case checks either the returned text or the file's exact bytes. Child
 * processes act as a second writer or as a lock holder, to show that a write replaces the whole
 * file and that writers take turns through the ".<name>.lock" file. A derived fixture runs only as
 * root, in a folder owned by another user, and checks that links planted there are neither read
 * nor written through.
 */
#include "profile.h"
#include "PlantedFolder.h"
#include "TestFiles.h"
#include "codepage.h"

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

namespace {

// FIXTURES_DIR is joined to "/" inside QStringLiteral, so it must expand to a string literal.
QString fixture(const char* name) {
    return QStringLiteral(FIXTURES_DIR "/") + QLatin1String(name);
}

class ProfileTest : public ::testing::Test {
protected:
    // In these tests the byte pair D6 D0 is expected to read as U+4E2D, which needs CP936.
    // TearDown sets the empty name so that later tests do not inherit it.
    void SetUp() override { codepage::setAnsiName("CP936"); }
    void TearDown() override { codepage::setAnsiName({}); }
    QTemporaryDir m_dir;
};

TEST_F(ProfileTest, ReadsKeysAsThePrivateProfileReaderDoes) {
    struct Case {
        QString file;
        const char16_t* section;
        const char16_t* key;
        const char16_t* expected;
    };
    const QString sample = fixture("sample.cfg");
    // Section and key names match without regard to case and to the blanks around them. A comment
    // line never opens a section. A line without "=" is no key. A buffer of 256 leaves room for
    // every value here.
    const Case cases[] = {
        {sample, u"ScanState", u"ScanState", u"7"},
        {sample, u"scanstate", u"SCANSTATE", u"7"}, // names ignore case
        {sample, u" ScanState ", u"ScanState ", u"7"},
        {sample, u"Other", u"ScanState", u"9"},
        {sample, u"ScanState", u"Quote", u"single"}, // matching quotes go
        {sample, u"ScanState", u"Half", u"\"open"},  // a lone quote stays
        {sample, u"ScanState", u"Missing", u""},
        {sample, u"Missing", u"ScanState", u""},
        {sample, u"Other", u"noequals", u""},
        {sample, u"; exchange file", u"ScanState", u""},
        {sample, u"\u4E2D\u6587", u"\u540D", u"\u503C"}, // names and value in the code page
        {fixture("lf-only.cfg"), u"B", u"y", u"2"},
        {m_dir.filePath("missing.cfg"), u"A", u"x", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profile::readString(c.file, QString::fromUtf16(c.section), QString::fromUtf16(c.key), 256),
                  QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.section).toStdString() << "/" << QString::fromUtf16(c.key).toStdString();
    }
}

TEST_F(ProfileTest, ReadsAtMostTheBufferLessOneByte) {
    const QString file = m_dir.filePath("long.cfg");
    // 254 single bytes, then a double-byte character that does not fit into 255 bytes.
    writeFile(file, "[S]\r\nk=" + QByteArray(254, 'a') + "\xD6\xD0tail\r\nshort=ab\xD6\xD0\r\n");
    struct Case {
        const char* key;
        int buffer;
        QString expected;
    };
    // Buffer 256 leaves 255 bytes, so the character at bytes 255–256 is cut off whole. Buffer 258
    // leaves 257 bytes: 254 + 2 + 't'. For short, buffer 5 leaves 4 bytes, which hold it all.
    // Buffer 1 is below 2 and gives the empty text.
    const Case cases[] = {
        {"k", 256, QString(254, u'a')},
        {"k", 258, QString(254, u'a') + QChar(0x4E2D) + u't'},
        {"short", 256, QStringLiteral(u"ab\u4E2D")},
        {"short", 4, QStringLiteral("ab")}, // 3 bytes of room: half a character stays out
        {"short", 5, QStringLiteral(u"ab\u4E2D")},
        {"short", 1, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile::readString(file, "S", c.key, c.buffer), c.expected) << c.key << " " << c.buffer;
}

TEST_F(ProfileTest, WritesOneKeyAndKeepsEveryOtherLine) {
    struct Case {
        const char* what;
        QByteArray before; // empty: no file
        const char16_t* section;
        const char16_t* key;
        QStringView value;
        QByteArray after;
    };
    // A null `before` means no file at all. A changed key keeps its name's spelling, but the
    // blanks around the value go. A new key goes after the section's last non-blank line. A last
    // line without an end gets only LF, while the new lines get CR LF.
    const Case cases[] = {
        {"new file", {}, u"ScanState", u"ScanState", u"0", "[ScanState]\r\nScanState=0\r\n"},
        {"changed key keeps its name and the rest", "[S]\r\n  Key = old \r\nnext=1\r\n\xFF\xFE raw\r\n", u"s",
         u"KEY", u"new", "[S]\r\nKey=new\r\nnext=1\r\n\xFF\xFE raw\r\n"},
        {"new key at the end of its section", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", u"A", u"z", u"3",
         "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"new section at the end, after a last line without end", "[A]\r\nx=1", u"B", u"y", u"\u4E2D",
         "[A]\r\nx=1\n[B]\r\ny=\xD6\xD0\r\n"},
        {"lines ending in LF keep it", "[A]\nx=1\ny=2\n", u"A", u"x", u"9", "[A]\nx=9\ny=2\n"},
        {"the first section of a name", "[A]\r\n[A]\r\nx=1\r\n", u"A", u"x", u"2",
         "[A]\r\nx=2\r\n[A]\r\nx=1\r\n"},
        {"a value up to its NUL", {}, u"A", u"x", QStringView(u"ab\0cd", 5), "[A]\r\nx=ab\r\n"},
        {"an empty value", "[A]\r\nx=1\r\n", u"A", u"x", u"", "[A]\r\nx=\r\n"},
    };
    const QString file = m_dir.filePath("w.cfg");
    for (const Case& c : cases) {
        // One file serves every case, so it is removed first and each case starts from its own
        // `before`.
        QFile::remove(file);
        if (!c.before.isNull()) writeFile(file, c.before);
        EXPECT_TRUE(profile::writeString(file, QString::fromUtf16(c.section), QString::fromUtf16(c.key),
                                         c.value.toString()))
            << c.what;
        EXPECT_EQ(bytesOf(file), c.after) << c.what;
    }
}

TEST_F(ProfileTest, RefusesWhatWouldMakeKeysOfItsOwn) {
    const QString file = m_dir.filePath("shared.cfg");
    // Each refused case would otherwise add a line such as "STAT=1" or a new section header to the
    // file.
    const QByteArray before = "[PVX]\r\nSTAT=0\r\n";
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    };
    const Case cases[] = {
        {u"PVX", u"URL", u"http://x/\r\nSTAT=1"},
        {u"PVX", u"URL", u"a\nSTAT=1"},
        {u"PVX", u"URL", u"a\r"},
        {u"PVX", u"STAT=1\r\nX", u"1"},
        {u"PVX", u"K=V", u"1"},
        {u"PVX", u"[PVX]", u"1"},
        {u"PVX", u";note", u"1"},
        {u"PVX", u"", u"1"},
        {u"PVX", u"  ", u"1"},
        {u"PVX]\r\n[Other", u"K", u"1"},
        {u"A]B", u"K", u"1"},
    };
    writeFile(file, before);
    for (const Case& c : cases) {
        EXPECT_FALSE(profile::writeString(file, QString::fromUtf16(c.section), QString::fromUtf16(c.key),
                                          QString::fromUtf16(c.value)))
            << QString::fromUtf16(c.key).toStdString();
    }
    // Refusal comes before any read or write, so the file keeps every byte.
    EXPECT_EQ(bytesOf(file), before);
    // A missing folder fails the write instead of creating the folder.
    EXPECT_FALSE(profile::writeString(m_dir.filePath("no/folder/x.cfg"), "A", "x", "1"));
}

TEST_F(ProfileTest, AWriteReplacesTheFileWhole) {
    const QString file = m_dir.filePath("x.cfg");
    writeFile(file, "[A]\r\nx=old\r\n");
    // This reader is opened before the write.
    QFile reader(file);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    ASSERT_TRUE(profile::writeString(file, "A", "x", "new"));
    // The open reader still sees the old bytes, because the write puts a new file in place by
    // rename instead of rewriting the old one.
    EXPECT_EQ(reader.readAll(), QByteArray("[A]\r\nx=old\r\n"));
    EXPECT_EQ(bytesOf(file), QByteArray("[A]\r\nx=new\r\n"));
    // Beside it only the writers' lock file.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".x.cfg.lock", "x.cfg"}));
}

// Both processes add 150 keys to one section at the same time. A write built on a stale read would
// drop the other process's key, and that lost key is counted in `missing`.
TEST_F(ProfileTest, WritersInTwoProcessesLoseNoKey) {
    const QString file = m_dir.filePath("both.cfg");
    constexpr int kKeys = 150;
    // Writes keys <prefix><n> = <value> for n below the count.
    const ChildTask writeKeys = ChildTask::of([](const QStringList& a) {
        // The arguments are the file, the key prefix, the value and the key count, in that order.
        bool ok = true;
        for (int i = 0; i < a[3].toInt(); ++i)
            ok &= profile::writeString(a[0], "S", a[1] + QString::number(i), a[2]);
        return ok;
    });
    ChildProcess child({writeKeys}, {file, "child", "c", QString::number(kKeys)});
    ASSERT_TRUE(child.started());
    bool ok = true;
    for (int i = 0; i < kKeys; ++i)
        ok &= profile::writeString(file, "S", QStringLiteral("parent%1").arg(i), "p");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(child.wait());
    int missing = 0;
    for (int i = 0; i < kKeys; ++i) {
        missing += profile::readString(file, "S", QStringLiteral("child%1").arg(i), 256) != "c";
        missing += profile::readString(file, "S", QStringLiteral("parent%1").arg(i), 256) != "p";
    }
    EXPECT_EQ(missing, 0);
}

// Another writer takes the lock again as soon as it has let go, turn after turn, each turn short
// but all of them longer than a writer waits for one holder: the writer waits through the turns and
// writes (a writer that only looked now and then lost every turn and failed after the first second).
TEST_F(ProfileTest, AWriterWaitsThroughTheTurnsOfAnotherWriter) {
    const QString file = m_dir.filePath("turns.cfg");
    // The first write creates the file and its lock file. The child opens the lock file O_RDONLY
    // and does not create it.
    ASSERT_TRUE(profile::writeString(file, "S", "first", "1"));
    // As a writer does, each turn opens the lock file, locks it, and closes it to let go.
    const ChildTask turns = ChildTask::of([](const QStringList& a) {
        // Six turns of 200 ms make 1.2 s in all. That is longer than the 1000 ms a writer waits
        // for one holder, but each turn is far shorter.
        for (int turn = 0; turn < 6; ++turn) {
            const int fd = ::open(QFile::encodeName(a[0]).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return false;
            // The parent starts writing only after this report, so its write begins while the lock
            // is held.
            if (turn == 0) ChildTask::report("held");
            ::usleep(200 * 1000);
            ::close(fd);
        }
        return true;
    });
    ChildProcess other({turns}, {m_dir.filePath(".turns.cfg.lock")});
    ASSERT_EQ(other.report(), "held");
    EXPECT_TRUE(profile::writeString(file, "S", "second", "2"));
    EXPECT_TRUE(other.wait());
    EXPECT_EQ(profile::readString(file, "S", "second", 256), "2");
}

// The exchange file lies in a folder of a real unprivileged user, who plants links there.
class ProfilePlantedTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // Without root, the test is skipped before anything is planted.
        if (!m_planted.setUp(QStringLiteral("Pavisto"))) GTEST_SKIP() << "needs root to make another user";
        // These files lie outside the user's folder. One is readable only by root and one by
        // anyone, and TearDown checks that neither changed.
        m_planted.placeOutside("secret.cfg", "[SCSTATS]\r\nCURL=root's secret\r\n", 0600);
        m_planted.placeOutside("open.cfg", "[SCSTATS]\r\nCURL=anyone's\r\n", 0666);
    }
    void TearDown() override {
        // A skipped test set up no folder, so there is nothing to check.
        if (!IsSkipped()) m_planted.expectOutsideUnchanged();
        ProfileTest::TearDown();
    }
    QString inFolder(const char* name) const { return m_planted.inFolder(QLatin1String(name)); }

    PlantedFolder m_planted;
};

TEST_F(ProfilePlantedTest, NeitherReadsNorWritesThroughPlantedLinks) {
    struct Case {
        const char* name;
        const char* target;
        bool hard;
    } cases[] = {
        {"PVX.cfg", "profile", false},           {"shadow.cfg", "shadow", false},
        {"secret.cfg", "secret.cfg", false},     {"open.cfg", "open.cfg", true},
        {"hard-secret.cfg", "secret.cfg", true}, // where the system lets a user link others' files
    };
    // Each case puts a symbolic or hard link under a file name the test then reads and writes.
    for (const Case& c : cases) {
        const bool planted =
            c.hard ? m_planted.plantHardLink(c.name, c.target) : m_planted.plantSymlink(c.name, c.target);
        // A failure to plant is allowed only for hard links, which the system may refuse toward
        // files the user cannot write.
        if (!planted) {
            ASSERT_TRUE(c.hard) << c.name;
            continue; // hard links to files the user cannot write are not allowed here
        }
        // The read must give nothing and the write must fail, whatever the link points at.
        EXPECT_EQ(profile::readString(inFolder(c.name), "SCSTATS", "CURL", 256), QString()) << c.name;
        EXPECT_FALSE(profile::writeString(inFolder(c.name), "SCSTATS", "CURL", "echo owned")) << c.name;
    }
}

TEST_F(ProfilePlantedTest, ANewFileIsTheFolderOwnersAndPrivate) {
    const QString file = inFolder("PVX.cfg");
    // Root creates the file in the user's folder.
    ASSERT_TRUE(profile::writeString(file, "SCSTATS", "STAT", "0"));
    const struct stat st = statOf(file);
    EXPECT_EQ(st.st_uid, m_planted.user().uid);
    // The new file belongs to the folder's user, with mode 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The user's program goes on writing it key by key.
    const ChildTask write = ChildTask::of(
        [](const QStringList& a) { return profile::writeString(a[0], "SCSTATS", "CSTAT", "4"); });
    // The user's own process must still be able to add a key to the file root created.
    EXPECT_TRUE(m_planted.user().run(write, {file}));
    EXPECT_EQ(bytesOf(file), "[SCSTATS]\r\nSTAT=0\r\nCSTAT=4\r\n");
}

TEST_F(ProfilePlantedTest, AWriterWaitsABoundedTimeForALockTheUserHolds) {
    const QString file = inFolder("PVX.cfg");
    ASSERT_TRUE(profile::writeString(file, "SCSTATS", "STAT", "0"));
    // A process of the user holds the lock file until it is killed.
    const pid_t holder = m_planted.user().holdLock(inFolder(".PVX.cfg.lock"));
    ASSERT_GT(holder, 0);
    // The write fails after a bounded wait instead of blocking.
    EXPECT_FALSE(profile::writeString(file, "SCSTATS", "STAT", "2"));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Killing the holder lets go of its lock. The failed write left STAT at 0, and the next write
    // succeeds.
    EXPECT_EQ(profile::readString(file, "SCSTATS", "STAT", 256), "0");
    EXPECT_TRUE(profile::writeString(file, "SCSTATS", "STAT", "2"));
}

} // namespace

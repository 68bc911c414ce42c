#include "FileOperator.h"
#include "DriveRoot.h"
#include "ImgB64.h"
#include "PlantedFolder.h"
#include "TestFiles.h"
#include "codepage.h"
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace FileOperator;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(FIXTURES_DIR "/") + QLatin1String(name);
}

QString parentOf(const QString& folder) {
    return QFileInfo(folder).absolutePath();
}

struct PathCase {
    QString text;
    QString expected;
};

void expectResolved(const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases)
        EXPECT_EQ(GetFullPath(c.text), c.expected) << c.text.toStdString();
}

// The test programs lie in <build>/bin, so the program folder is never "/" here.
TEST(FileOperatorTest, GetFullPathWithADriveRootApartFromTheProgram) {
    DriveRoot root;
    const QString t = root.path();
    const QString p = paths::programFolder();
    expectResolved({
        {"Vevudu\\VevuduMain", p + "/Vevudu/VevuduMain"},
        {"Pavisto/Pavisto", p + "/Pavisto/Pavisto"},
        {"/DeduriVar/Kestimo/config.xml", t + "/DeduriVar/Kestimo/config.xml"},
        {"\\DeduriVar\\Kestimo\\Kestimo.exe", t + "/DeduriVar/Kestimo/Kestimo.exe"},
        {"\\", t + "/"},
        {".\\x.txt", t + "/x.txt"},
        {"./x.txt", t + "/x.txt"},
        {"/etc/passwd", t + "/etc/passwd"}, // not under the drive root: placed under it
        {t + "/data/x.txt", t + "/data/x.txt"},
        {QString(t).replace('/', '\\') + "\\x.txt", t + "/x.txt"},
        {t, t},
        {t + "x/y", t + "/" + t.mid(1) + "x/y"}, // a longer name is not the drive root
        {"a\\\\\\b", p + "/a//b"},               // three separators become two
        {"a//b", p + "/a/b"},
        {"..\\x.txt", parentOf(p) + "/x.txt"},
        {"../../x.txt", parentOf(parentOf(p)) + "/x.txt"},
        {QString("../").repeated(64) + "x.txt", "/x.txt"}, // never above "/"
        {"a/../b", p + "/a/../b"},                         // only leading climbs are read
    });
}

TEST(FileOperatorTest, GetFullPathClimbsNoHigherThanTheDriveRoot) {
    // The drive root two folders above the program folder.
    const QString p = paths::programFolder();
    const QString r = parentOf(parentOf(p));
    DriveRoot root(r);
    expectResolved({
        {"..\\x.txt", parentOf(p) + "/x.txt"},
        {"..\\..\\x.txt", r + "/x.txt"},
        {"..\\..\\..\\..\\x.txt", r + "/x.txt"},
        {"../", r + "/" + p.mid(r.size() + 1).section('/', 0, 0) + "/"},
        {"/VevuduTemp", r + "/VevuduTemp"},
        {r + "/VevuduTemp", r + "/VevuduTemp"},
    });
}

TEST(FileOperatorTest, GetFullPathWithTheDefaultDriveRoot) {
    DriveRoot root{QString()};
    const QString p = paths::programFolder();
    expectResolved({
        {"/etc/x", "/etc/x"},
        {"\\", "/"},
        {".\\x.txt", "/x.txt"},
        {"\\DeduriVar\\K\\config.xml", "/DeduriVar/K/config.xml"},
        {QString("..\\").repeated(64) + "x.txt", "/x.txt"},
        {"Vevudu\\VevuduMain", p + "/Vevudu/VevuduMain"},
    });
}

TEST(FileOperatorTest, MakeDirs) {
    DriveRoot root;
    const QString t = root.path();
    QFile file(t + "/existing.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        QString path;
        bool result;
        QStringList made;
        QStringList notMade;
    };
    const Case cases[] = {
        {t + "/a/b/c.txt", true, {t + "/a", t + "/a/b"}, {t + "/a/b/c.txt"}},
        {t + "/d/data.old", true, {t + "/d"}, {t + "/d/data.old"}},
        {t + "/e/f/g", true, {t + "/e/f/g"}, {}},
        {t + "//h///i/", true, {t + "/h/i"}, {}},
        {t + "/existing.txt", true, {}, {}},
        {t + "/existing.txt/x/y", false, {}, {t + "/existing.txt/x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeDirs(c.path), c.result) << c.path.toStdString();
        for (const QString& d : c.made)
            EXPECT_TRUE(QFileInfo(d).isDir()) << d.toStdString();
        for (const QString& d : c.notMade)
            EXPECT_FALSE(QFileInfo::exists(d)) << d.toStdString();
    }
    EXPECT_TRUE(QFileInfo(t + "/existing.txt").isFile());
}

TEST(FileOperatorTest, MakeAppDriveDirMakesTheFolderAtTheDriveRoot) {
    DriveRoot root;
    EXPECT_EQ(MakeAppDriveDir("VevuduTemp\\QRVals"), root.path() + "/VevuduTemp/QRVals");
    EXPECT_TRUE(QFileInfo(root.path() + "/VevuduTemp/QRVals").isDir());
    EXPECT_EQ(MakeAppDriveDir("Pavisto"), root.path() + "/Pavisto");
    EXPECT_TRUE(QFileInfo(root.path() + "/Pavisto").isDir());
}

class TextFileTest : public ::testing::Test {
protected:
    void TearDown() override { codepage::setAnsiName({}); }
    DriveRoot root;
};

TEST_F(TextFileTest, RoundTripInTheAnsiCodePage) {
    struct Case {
        const char* page;
        const char16_t* text;
        QByteArray onDisk;
        const char16_t* readBack;
    };
    const Case cases[] = {
        {"CP936", u"\u4E2D\u6587 abc", QByteArray("\xD6\xD0\xCE\xC4 abc\r\n"), u"\u4E2D\u6587 abc"},
        {"CP936", u"", QByteArray("\r\n"), u""},
        {"CP936", u"two\r\nlines", QByteArray("two\r\nlines\r\n"), u"two\r\nlines"},
        {"CP936", u"ends\r\n", QByteArray("ends\r\n\r\n"), u"ends\r\n"},
        {"CP1252", u"caf\u00E9 \u4E2D", QByteArray("caf\xE9 ?\r\n"), u"caf\u00E9 ?"},
    };
    const QString path = root.path() + "/out/text.txt";
    for (const Case& c : cases) {
        codepage::setAnsiName(c.page);
        ASSERT_TRUE(WriteTextFile(path, QString::fromUtf16(c.text))) << c.page;
        EXPECT_EQ(bytesOf(path), c.onDisk);
        EXPECT_EQ(ReadTextFile(path), QString::fromUtf16(c.readBack));
    }
}

TEST_F(TextFileTest, ReadTextFileDropsOneTrailingCrLf) {
    codepage::setAnsiName("CP936");
    EXPECT_EQ(ReadTextFile(fixture("two-crlf-cp936.txt")), QStringLiteral(u"\u4E2D\u6587 text\r\n"));
    EXPECT_EQ(ReadTextFile(fixture("no-crlf.txt")), QStringLiteral("line one\r\nline two"));
    QFile empty(root.path() + "/empty.txt");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_EQ(ReadTextFile(empty.fileName()), QString());
    EXPECT_EQ(ReadTextFile(root.path() + "/missing.txt"), QString());
    EXPECT_EQ(ReadTextFile(root.path()), QString()); // a folder
}

TEST_F(TextFileTest, WriteTextFileReplacesTheFileWhole) {
    const QString path = root.path() + "/shared.txt";
    ASSERT_TRUE(WriteTextFile(path, QStringLiteral("old content that is rather long")));
    // A reader that opened the file before the write keeps reading the whole old content.
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    ASSERT_TRUE(WriteTextFile(path, QStringLiteral("new")));
    EXPECT_EQ(reader.readAll(), QByteArray("old content that is rather long\r\n"));
    EXPECT_EQ(bytesOf(path), QByteArray("new\r\n"));
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shared.txt"});
}

TEST_F(TextFileTest, WriteTextFileFailures) {
    QFile blocker(root.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(WriteTextFile(root.path() + "/file/below/x.txt", QStringLiteral("x")));
    EXPECT_FALSE(WriteTextFile(root.path(), QStringLiteral("x"))); // a folder
    EXPECT_TRUE(WriteTextFile(root.path() + "/new/folder/x.txt", QStringLiteral("x")));
}

} // namespace

TEST(FileOperatorTest, ReadFileBytesTakesOnlyAPlainFileWithinItsSize) {
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.bin");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
    }
    ASSERT_TRUE(QFile::link(plain, dir.filePath("link.bin")));
    ASSERT_EQ(::link(QFile::encodeName(plain).constData(),
                     QFile::encodeName(dir.filePath("second.bin")).constData()),
              0);
    const QString alone = dir.filePath("alone.bin");
    {
        QFile f(alone);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);

    struct Case {
        const char* name;
        qint64 max;
        bool ok;
        QByteArray bytes;
    } cases[] = {
        {"alone.bin", 3, true, "abc"},   {"alone.bin", 2, false, {}}, // larger than allowed
        {"plain.bin", 100, false, {}},                                // two names: one was planted beside it
        {"link.bin", 100, false, {}},                                 // a link is never followed
        {"fifo", 100, false, {}}, // not a regular file, and the read does not wait
        {"missing.bin", 100, false, {}}, {".", 100, false, {}},
    };
    for (const Case& c : cases) {
        QByteArray bytes("left over");
        EXPECT_EQ(FileOperator::ReadFileBytes(dir.filePath(c.name), c.max, bytes), c.ok) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
}

namespace {

// The exchange folder belongs to a real unprivileged user, who plants links there: the service
// reads none of root's files through them, and its writes replace the links, never their targets.
class FileOperatorPlantedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_planted.setUp(QStringLiteral("VevuduTemp"))) GTEST_SKIP() << "needs root to make another user";
        // A folder link: the user swaps its QR folder for the folder that holds root's files.
        const ChildTask link = ChildTask::of([](const QStringList& a) {
            return ::symlink(QFile::encodeName(a[0]).constData(), QFile::encodeName(a[1]).constData()) == 0;
        });
        ASSERT_TRUE(m_planted.user().run(link, {m_planted.base(), m_planted.inFolder("QRVals")}));
    }
    void TearDown() override {
        if (!IsSkipped()) m_planted.expectOutsideUnchanged();
    }

    // The planted names: symbolic links to root's files, a hard link to the root file anyone may
    // write, one to the root-only file where the system allows it, and a path through the folder link.
    QStringList plant() {
        EXPECT_TRUE(m_planted.plantSymlink("cap.jpg", "root-only"));
        EXPECT_TRUE(m_planted.plantSymlink("0.txt", "shadow"));
        EXPECT_TRUE(m_planted.plantSymlink("Vevudu.cfg", "profile"));
        EXPECT_TRUE(m_planted.plantHardLink("1.txt", "open"));
        QStringList names = {"cap.jpg", "0.txt", "Vevudu.cfg", "1.txt", "QRVals/root-only"};
        if (m_planted.plantHardLink("2.txt", "root-only")) names << "2.txt";
        return names;
    }

    PlantedFolder m_planted;
};

TEST_F(FileOperatorPlantedTest, ReadersTakeNothingThroughPlantedLinks) {
    for (const QString& name : plant()) {
        const QString path = m_planted.inFolder(name);
        EXPECT_EQ(ReadTextFile(path), QString()) << name.toStdString();
        QByteArray bytes;
        EXPECT_FALSE(ReadFileBytes(path, 1 << 20, bytes)) << name.toStdString();
        try {
            FileToBase64(path);
            ADD_FAILURE() << name.toStdString() << ": read";
        } catch (const ImgB64Error& e) {
            EXPECT_EQ(e.number, 75) << name.toStdString();
        }
    }
}

TEST_F(FileOperatorPlantedTest, WritersReplacePlantedLinksWithPrivateFilesOfTheUser) {
    for (const QString& name : plant()) {
        const QString path = m_planted.inFolder(name);
        if (name.startsWith("QRVals/")) {
            EXPECT_FALSE(WriteTextFile(path, QStringLiteral("[\"x\"]"))) << name.toStdString();
            continue;
        }
        ASSERT_TRUE(WriteTextFile(path, QStringLiteral("[\"x\"]"))) << name.toStdString();
        const struct stat st = statOf(path);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name.toStdString();
        EXPECT_EQ(st.st_uid, m_planted.user().uid) << name.toStdString();
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name.toStdString();
        EXPECT_EQ(ReadTextFile(path), QStringLiteral("[\"x\"]")) << name.toStdString();
    }
}

TEST_F(FileOperatorPlantedTest, AFileOfSomeoneElseIsNotRead) {
    // In a folder of root's, a file of the user is no file root put there.
    const QString path = m_planted.base() + "/user-owned.txt";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x\r\n");
    }
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), m_planted.user().uid, m_planted.user().gid), 0);
    EXPECT_EQ(ReadTextFile(path), QString());
    ::unlink(QFile::encodeName(path).constData());
}

TEST(FileOperatorTest, FoldersAskedForArePrivateAndThoseOnTheWayOnlyPassable) {
    DriveRoot root;
    const mode_t oldMask = ::umask(022);
    EXPECT_EQ(MakeAppDriveDir("VevuduTemp"), root.path() + "/VevuduTemp");
    EXPECT_TRUE(MakeDirs(root.path() + "/DeduriVar/Kestimo/config.xml"));
    EXPECT_TRUE(WriteTextFile(root.path() + "/UTXT_Na.txt", QStringLiteral("a")));
    ::umask(oldMask);
    struct stat st {};
    const auto modeOf = [&](const QString& p) {
        ::lstat(QFile::encodeName(p).constData(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(root.path() + "/VevuduTemp"), 0700u);
    EXPECT_EQ(modeOf(root.path() + "/DeduriVar"), 0711u);
    EXPECT_EQ(modeOf(root.path() + "/DeduriVar/Kestimo"), 0700u);
    EXPECT_EQ(modeOf(root.path() + "/UTXT_Na.txt"), 0600u);
}

} // namespace

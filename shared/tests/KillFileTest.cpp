#include "KillFile.h"
#include "PrivateFolder.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(KillFileTest, DeletesFilesOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("a.txt"), target = dir.filePath("target"), link = dir.filePath("link");
    writeFile(file, "x", 0444); // a file without write permission goes like any other
    writeFile(target, "x", 0600);
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(QDir().mkdir(dir.filePath("folder")));

    EXPECT_TRUE(KillFile(file));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(KillFile(file)); // missing
    EXPECT_TRUE(KillFile(link));
    EXPECT_TRUE(QFile::exists(target)); // the link went, not what it pointed to
    EXPECT_FALSE(KillFile(dir.filePath("folder")));
    EXPECT_FALSE(KillFile(QString()));
}

TEST(PrivateFolderTest, FolderAndOwnDataFilesLoseOthersPermissions) {
    QTemporaryDir dir, outside;
    ASSERT_TRUE(dir.isValid() && outside.isValid());
    const QString folder = dir.filePath("exchange");
    ASSERT_TRUE(QDir().mkdir(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    writeFile(folder + "/page.bmp", "x", 0644);
    writeFile(folder + "/script", "x", 0754);
    writeFile(outside.filePath("elsewhere"), "x", 0644);
    ASSERT_TRUE(QFile::link(outside.filePath("elsewhere"), folder + "/link"));
    ASSERT_TRUE(QDir().mkdir(folder + "/sub"));
    ::chmod(QFile::encodeName(folder + "/sub").constData(), 0755);

    EXPECT_TRUE(PrivateFolder::Restrict(folder, true));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/page.bmp"), 0600u);
    EXPECT_EQ(modeOf(folder + "/script"), 0754u);            // a program keeps its mode: others may run it
    EXPECT_EQ(modeOf(outside.filePath("elsewhere")), 0644u); // never through a link
    EXPECT_EQ(modeOf(folder + "/sub"), 0755u);               // only the files directly in it

    EXPECT_FALSE(PrivateFolder::Restrict(folder + "/link", true));
    EXPECT_FALSE(PrivateFolder::Restrict(folder + "/page.bmp", false));
}

} // namespace

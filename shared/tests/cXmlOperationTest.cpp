#include "cXmlOperation.h"
#include "DriveRoot.h"
#include "EventWait.h"
#include "PlantedFolder.h"
#include "PluginMailbox.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A plug-in's mailbox as the service names it.
const QString kMailbox = PluginMailbox::In(PluginMailbox::kDataFolder + QStringLiteral("Kestimo"));

class cXmlOperationTest : public ::testing::Test {
protected:
    DriveRoot m_root;
};

TEST_F(cXmlOperationTest, XmlPathMakesTheFoldersButNotTheFile) {
    cXmlOperation x;
    x.XmlPath("/DeduriVar/Kestimo/config.xml");
    EXPECT_EQ(x.XmlPath(), m_root.path() + "/DeduriVar/Kestimo/config.xml");
    EXPECT_TRUE(QFileInfo(m_root.path() + "/DeduriVar/Kestimo").isDir());
    EXPECT_FALSE(QFileInfo::exists(x.XmlPath()));
    EXPECT_EQ(x.GetString("/Root/STAT"), QString());
    EXPECT_EQ(x.GetLong("/Root/STAT"), 0);
    EXPECT_FALSE(x.Reload());
    EXPECT_FALSE(QFileInfo::exists(x.XmlPath())); // nothing is written before SaveXml
}

TEST_F(cXmlOperationTest, SetStringCreatesTheMissingElementsAndSaveXmlWritesThem) {
    cXmlOperation x;
    x.XmlPath("/DeduriVar/P/config.xml");
    x.SetString("/Root/STAT", "0");
    x.SetString("Root/METHOD", "read"); // a path without the leading "/"
    x.SetString("/Root/Deep/Er", "x");
    x.SaveXml();
    cXmlOperation y;
    y.XmlPath(x.XmlPath());
    EXPECT_EQ(y.GetLong("/Root/STAT"), 0);
    EXPECT_EQ(y.GetString("/Root/STAT"), "0");
    EXPECT_EQ(y.GetString("/Root/METHOD"), "read");
    EXPECT_EQ(y.GetString("/Root/Deep/Er"), "x");
    EXPECT_EQ(y.GetString("/Root"), "0readx");
}

TEST_F(cXmlOperationTest, SetStringOfAnExistingNodeLeavesItsSiblings) {
    const QString file = m_root.path() + "/config.xml";
    writeFile(file, "<Root><STAT>0</STAT><METHOD a=\"1\">find</METHOD><ANSWER><x>1</x>2</ANSWER></Root>");
    cXmlOperation x;
    x.XmlPath(file);
    x.SetString("/Root/STAT", "2");
    x.SetString("/Root/ANSWER", "{}"); // its children go
    x.SetString("//METHOD", "read");
    EXPECT_EQ(x.GetString("/Root"), "2read{}");
    EXPECT_EQ(x.GetAttr("/Root/METHOD", "a"), "1");
    x.SetString("/Other/X", "1");      // a second root element cannot be
    x.SetString("/Root/Item[1]", "1"); // no element of that name can be
    EXPECT_EQ(x.GetString("/Other/X"), QString());
    x.SaveXml();
    EXPECT_TRUE(x.Reload());
    EXPECT_EQ(x.GetString("/Root"), "2read{}");
}

TEST_F(cXmlOperationTest, GetLong) {
    struct Case {
        const char* text;
        int32_t number;
    };
    const Case cases[] = {
        {"abc", 0}, {"", 0}, {"7", 7}, {"\n  7\n", 7}, {"2.5", 2}, {"3.5", 4}, {"-1", -1}, {"1e2", 100},
    };
    cXmlOperation x;
    x.XmlPath("/config.xml");
    for (const Case& c : cases) {
        x.SetString("/Root/N", QString::fromLatin1(c.text));
        EXPECT_EQ(x.GetLong("/Root/N"), c.number) << c.text;
    }
    EXPECT_EQ(x.GetLong("/Root/Missing"), 0);
}

TEST_F(cXmlOperationTest, ErrorsReachTheCallerOfTheGetters) {
    cXmlOperation x;
    x.XmlPath("/config.xml");
    x.SetString("/Root/Big", "2147483648");
    x.SetString("/Root/Small", "-2147483649");
    struct Case {
        const char* what;
        std::function<void()> call;
        int number;
    };
    const Case cases[] = {
        {"GetString of a malformed path", [&] { x.GetString("/Root/["); }, -2147467259},
        {"GetLong of a malformed path", [&] { x.GetLong("/Root/STAT["); }, -2147467259},
        {"GetString of a non-node expression", [&] { x.GetString("count(/Root)"); }, -2147467259},
        {"GetLong beyond 32 bits", [&] { x.GetLong("/Root/Big"); }, 6},
        {"GetLong below 32 bits", [&] { x.GetLong("/Root/Small"); }, 6},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const XmlPathError& e) {
            EXPECT_EQ(e.number, c.number) << c.what;
            EXPECT_FALSE(e.description.isEmpty()) << c.what;
        }
    }
    // The other members skip the failing step.
    EXPECT_NO_THROW(x.SetString("/Root/[", "1"));
    EXPECT_NO_THROW(x.SetAttr("/Root/[", "a", "1"));
    EXPECT_EQ(x.GetAttr("/Root/[", "a"), QString());
}

TEST_F(cXmlOperationTest, Attributes) {
    cXmlOperation x;
    x.XmlPath("/config.xml");
    x.SetAttr("/Root/Reader", "port", "1001"); // creates the element
    EXPECT_EQ(x.GetAttr("/Root/Reader", "port"), "1001");
    EXPECT_EQ(x.GetAttr("/Root/Reader", "missing"), QString());
    EXPECT_EQ(x.GetAttr("/Root/Missing", "port"), QString());
    EXPECT_EQ(x.GetString("/Root/Reader/@port"), "1001");
}

TEST_F(cXmlOperationTest, SaveXmlReplacesTheFileWhole) {
    cXmlOperation x;
    x.XmlPath("/Mail/config.xml");
    x.SetString("/Root/STAT", "0");
    x.SaveXml();
    const QByteArray first = bytesOf(x.XmlPath());
    QFile reader(x.XmlPath());
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    x.SetString("/Root/ANSWER", QString(4000, u'a'));
    x.SaveXml();
    EXPECT_EQ(reader.readAll(), first);
    EXPECT_EQ(QDir(m_root.path() + "/Mail").entryList(QDir::Files | QDir::Hidden), QStringList{"config.xml"});
}

TEST_F(cXmlOperationTest, MailboxWrittenByOneProcessIsReadByTheOther) {
    cXmlOperation service;
    service.XmlPath(kMailbox);
    service.SetString(PluginMailbox::kMethod, "read");
    service.SetString(PluginMailbox::kStat, PluginMailbox::kUnanswered);
    service.SetString(PluginMailbox::kReturn, QString());
    service.SaveXml();

    QProcess peer;
    peer.start(QStringLiteral(PEER_PATH), {service.XmlPath()});
    ASSERT_TRUE(peer.waitForFinished(kEventWaitMs)) << peer.errorString().toStdString();
    ASSERT_EQ(peer.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();

    EXPECT_EQ(service.GetLong(PluginMailbox::kStat), 0); // not re-read yet
    ASSERT_TRUE(service.Reload());
    EXPECT_EQ(service.GetLong(PluginMailbox::kStat), 1);
    EXPECT_EQ(service.GetString(PluginMailbox::kReturn),
              QString::fromUtf16(u"{\"method\":\"read\",\"name\":\"\u5F20\u4E09\"}"));
    EXPECT_EQ(service.GetString(PluginMailbox::kMethod), "read");
}

// The plug-in's folder belongs to a real unprivileged user, who plants links at the mailbox's name.
TEST(cXmlOperationPlantedTest, TheMailboxIsNeitherReadNorWrittenThroughPlantedLinks) {
    PlantedFolder planted;
    if (!planted.setUp(QStringLiteral("DeduriVar/Kestimo")))
        GTEST_SKIP() << "needs root to make another user";
    planted.placeOutside("passwd", "root:x:0:0:root:/root:/bin/bash\n", 0644);
    planted.placeOutside("answer.xml", "<Root><STAT>1</STAT><return>{\"secret\":1}</return></Root>", 0600);
    DriveRoot root(planted.base());
    struct Case {
        const char* target;
        bool hard;
    } cases[] = {{"passwd", false}, {"answer.xml", false}, {"open", true}, {"root-only", true}};
    for (const Case& c : cases) {
        const QString mailbox = planted.inFolder(PluginMailbox::kFile);
        ::unlink(QFile::encodeName(mailbox).constData());
        const bool placed = c.hard ? planted.plantHardLink(PluginMailbox::kFile, c.target)
                                   : planted.plantSymlink(PluginMailbox::kFile, c.target);
        if (!placed) {
            ASSERT_TRUE(c.hard) << c.target;
            continue; // the system does not let the user link a file it may not write
        }
        cXmlOperation service;
        service.XmlPath(kMailbox);
        EXPECT_EQ(service.GetString(PluginMailbox::kReturn), QString()) << c.target;
        service.SetString(PluginMailbox::kStat, PluginMailbox::kUnanswered);
        service.SetString(PluginMailbox::kMethod, "read");
        service.SaveXml();
        const struct stat st = statOf(mailbox);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << c.target;
        EXPECT_EQ(st.st_uid, planted.user().uid) << c.target;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.target;
        // The plug-in, running as the user, answers in the mailbox the service wrote.
        const ChildTask answer = ChildTask::of([](const QStringList&) {
            cXmlOperation plugin;
            plugin.XmlPath(kMailbox);
            plugin.SetString(PluginMailbox::kStat, "3");
            plugin.SaveXml();
            return plugin.GetString(PluginMailbox::kMethod) == "read";
        });
        EXPECT_TRUE(planted.user().run(answer)) << c.target;
        ASSERT_TRUE(service.Reload()) << c.target;
        EXPECT_EQ(service.GetLong(PluginMailbox::kStat), 3) << c.target;
    }
    planted.expectOutsideUnchanged();
}

} // namespace

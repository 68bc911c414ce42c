#include "CardFixture.h"
#include "ChildTask.h"
#include "EventWait.h"
#include "PluginMailbox.h"
#include "TestFiles.h"
#include "cXmlOperation.h"
#include "instance.h"
#include "support/IniOperator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The built program, copied into a plug-in folder of its own with the simulated reader behind it,
// started as the service's bridge starts it: the mailbox gets the unanswered status first, and the
// command line is split at blanks.
class KestimoProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTIMO_PROGRAM), program()));
        ASSERT_TRUE(QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        fixture.use(QStringLiteral(CARDREADER_SIM));
        fixture.attachReader(3, QStringLiteral("05.01-20240101-0001"));
        fixture.insertCard({{QStringLiteral("name"), QStringLiteral(u"王五")},
                            {QStringLiteral("address"), QStringLiteral(u"广州市\"天河\"\\5号")}},
                           {1, 1, QByteArray("\x10\x20\x30", 3)});
    }
    void TearDown() override {
        for (auto& p : m_started) {
            p->kill();
            p->waitForFinished();
        }
    }

    QString program() const { return folder + QStringLiteral("/Kestimo.exe"); }

    // Starts the program for one command; its process.
    QProcess& start(const QString& commandLine) {
        cXmlOperation mailbox;
        mailbox.XmlPath(PluginMailbox::In(folder));
        mailbox.SetString(PluginMailbox::kStat, PluginMailbox::kUnanswered);
        mailbox.SaveXml();
        auto& p = *m_started.emplace_back(std::make_unique<QProcess>());
        p.setProgram(program());
        p.setArguments(commandLine.isEmpty() ? QStringList() : commandLine.split(u' '));
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start();
        EXPECT_TRUE(p.waitForStarted());
        return p;
    }

    // The mailbox once answered: its status and its answer; "0" when no answer came.
    std::pair<QString, QJsonObject> answer(int ms = kEventWaitMs) {
        QString stat;
        QString text;
        waitUntil(
            [&] {
                cXmlOperation mailbox;
                mailbox.XmlPath(PluginMailbox::In(folder));
                stat = mailbox.GetString(PluginMailbox::kStat);
                text = mailbox.GetString(PluginMailbox::kReturn);
                return !stat.isEmpty() && stat != PluginMailbox::kUnanswered;
            },
            ms);
        return {stat, QJsonDocument::fromJson(text.toUtf8()).object()};
    }

    QString setting(const char* section, const char* key) const {
        return kestimo::IniOperator(folder).ReadIni(QLatin1String(section), QLatin1String(key));
    }

    // True once the program has ended: also when its end was already taken in while a wait before
    // served events (waitForFinished then gives false at once).
    static bool ends(QProcess& p) {
        return p.state() == QProcess::NotRunning || p.waitForFinished(kEventWaitMs);
    }
    static bool staysRunning(QProcess& p) {
        return p.state() != QProcess::NotRunning && !p.waitForFinished(300);
    }

    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Kestimo"));
    CardFixture fixture{dir.filePath(QStringLiteral("fixture"))};

private:
    std::vector<std::unique_ptr<QProcess>> m_started;
};

TEST_F(KestimoProgramTest, FindThenReadStaysResidentAndTakesLaterCommandsUntilClose) {
    QProcess& find = start(QStringLiteral("/find"));
    auto [stat, found] = answer();
    EXPECT_EQ(stat, QStringLiteral("1"));
    EXPECT_EQ(found.value(QStringLiteral("RSTAT")).toInt(), 1);
    EXPECT_EQ(found.value(QStringLiteral("IDC_SAMID")).toString(), QStringLiteral("05.01-20240101-0001"));
    EXPECT_TRUE(ends(find)) << "it had to search for the reader";
    EXPECT_EQ(setting("SETTINGS", "DEVICEPORTNO"), QStringLiteral("3"));

    QProcess& resident = start(QStringLiteral("/read"));
    std::tie(stat, found) = answer();
    EXPECT_EQ(stat, QStringLiteral("1"));
    EXPECT_EQ(found.value(QStringLiteral("RSTAT")).toInt(), 1);
    EXPECT_EQ(found.value(QStringLiteral("IDC_NAME")).toString(), QStringLiteral(u"王五"));
    EXPECT_EQ(found.value(QStringLiteral("IDC_ADDRESS")).toString(), QStringLiteral(u"广州市\"天河\"\\5号"));
    EXPECT_TRUE(staysRunning(resident)) << "the saved port opened";
    EXPECT_EQ(setting("SET", "MWMID"), QString::number(resident.processId()));
    for (const char* name : {"wz.txt", "xp.wlt", "zp.bmp", "FP.dat", "newadd.txt"})
        EXPECT_FALSE(QFileInfo::exists(folder + u'/' + QLatin1String(name))) << name;
    EXPECT_EQ(modeOf(folder + QStringLiteral("/Kestimo.cfg")), 0600u);

    // A later start without a card on the reader hands over: the resident answers with what
    // it read before.
    fixture.removeCard();
    QProcess& second = start(QStringLiteral("/read"));
    EXPECT_TRUE(ends(second));
    std::tie(stat, found) = answer(100);
    EXPECT_EQ(stat, QStringLiteral("1")) << "answered before the hand-over ended";
    EXPECT_EQ(found.value(QStringLiteral("RSTAT")).toInt(), 0);
    EXPECT_EQ(found.value(QStringLiteral("IDC_NAME")).toString(), QStringLiteral(u"王五"));
    EXPECT_TRUE(staysRunning(resident));

    QProcess& close = start(QStringLiteral("/close"));
    EXPECT_TRUE(ends(close));
    std::tie(stat, found) = answer(100);
    EXPECT_EQ(stat, QStringLiteral("1"));
    EXPECT_EQ(found.value(QStringLiteral("RSTAT")).toInt(), 2);
    EXPECT_EQ(found.value(QStringLiteral("message")).toString(), QStringLiteral("closed"));
    EXPECT_TRUE(ends(resident));
    EXPECT_TRUE(setting("INFOS", "CLOSED").startsWith(QStringLiteral("1-")));
}

TEST_F(KestimoProgramTest, CommandsItDoesNotKnowAreAnsweredAndEndIt) {
    for (const char* command : {"", "/FIND", "/read x", "/nosuch"}) {
        SCOPED_TRACE(command);
        QProcess& p = start(QLatin1String(command));
        const auto [stat, found] = answer();
        EXPECT_EQ(stat, QStringLiteral("3"));
        EXPECT_EQ(found, QJsonObject({{QStringLiteral("RSTAT"), 0}}));
        EXPECT_TRUE(ends(p));
    }
}

TEST_F(KestimoProgramTest, WithoutAReaderReadAnswersNoDeviceAndEnds) {
    fixture.detachReader();
    QProcess& p = start(QStringLiteral("/read"));
    const auto [stat, found] = answer();
    EXPECT_EQ(stat, QStringLiteral("2"));
    EXPECT_EQ(found.value(QStringLiteral("message")).toString(), QStringLiteral("no device"));
    EXPECT_TRUE(ends(p));
    EXPECT_EQ(setting("SETTINGS", "DEVICEPORTNO"), QStringLiteral("0"));
}

TEST_F(KestimoProgramTest, ALaterStartTakesThePlaceOfAResidentThatCrashed) {
    kestimo::IniOperator(folder).WriteIni(QStringLiteral("SETTINGS"), QStringLiteral("DEVICEPORTNO"),
                                          QStringLiteral("3"));
    QProcess& first = start(QStringLiteral("/read"));
    ASSERT_EQ(answer().first, QStringLiteral("1"));
    ASSERT_TRUE(staysRunning(first));
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(ends(first));

    QProcess& next = start(QStringLiteral("/read"));
    const auto [stat, found] = answer();
    EXPECT_EQ(stat, QStringLiteral("1"));
    EXPECT_EQ(found.value(QStringLiteral("RSTAT")).toInt(), 1);
    EXPECT_TRUE(staysRunning(next)) << "it is the resident instance now";
    EXPECT_EQ(setting("SET", "MWMID"), QString::number(next.processId()));
}

TEST_F(KestimoProgramTest, ALaterStartWaitsForAnEndingResidentToLetGo) {
    // An instance that is ending holds its lock, but its inbox is gone and its id names no
    // process any more.
    kestimo::IniOperator(folder).WriteIni(QStringLiteral("SET"), QStringLiteral("MWMID"),
                                          QStringLiteral("999999"));
    // Holds the lock until it is let go on.
    const ChildTask take = ChildTask::of([](const QStringList& a) {
        return QByteArray(
            instance::acquire(a[0], QStringLiteral("Kestimo.lock")) == instance::Lock::Held ? "H" : "x");
    });
    const ChildTask let = ChildTask::of([](const QStringList&) { return true; });
    ChildProcess holder({take, let}, {folder});
    ASSERT_EQ(holder.report(), "H");

    QProcess& p = start(QStringLiteral("/find"));
    EXPECT_EQ(answer(500).first, PluginMailbox::kUnanswered) << "no instance to run it yet";
    holder.go();
    EXPECT_TRUE(holder.wait());
    EXPECT_EQ(answer().first, QStringLiteral("1"));
    EXPECT_TRUE(ends(p));
}

TEST_F(KestimoProgramTest, ALockThatCannotBeHadIsRecordedAndTheCommandStillRuns) {
    // A folder in the lock file's place: no start can take the lock, and none is another instance.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Kestimo.lock")));
    QProcess& p = start(QStringLiteral("/nosuch"));
    EXPECT_EQ(answer().first, QStringLiteral("3"));
    EXPECT_TRUE(ends(p));
    EXPECT_TRUE(setting("INFOS", "LERROR").startsWith(QStringLiteral("75the instance lock ")))
        << setting("INFOS", "LERROR").toStdString();
}

} // namespace

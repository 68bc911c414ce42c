// The scanner bridge: its sub-commands read from real request objects, and its poll reading an
// exchange file that the program writes meanwhile.
#include "VevuduCtrl.h"

#include "DriveRoot.h"
#include "EventWait.h"
#include "ScopedEnv.h"
#include "TestRequests.h"
#include "httpInfoCtrl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <libexif/exif-data.h>

#include <random>

namespace {

using testrequests::request;
using testrequests::webSocket;

using vevudu::exchange::ScanState;
using vevudu::exchange::ScanStatus;

// ScanState values as the file holds them.
constexpr ScanState kFailed{-1}, kAccepted{1}, kReady{2}, kClosed{3};

// A plain HTTP request for the target ("/vevudu/scan?MODE=2").
std::unique_ptr<httpInfoCtrl> http(const QByteArray& target) {
    return request("GET " + target + " HTTP/1.1\r\n\r\n", 3);
}

QJsonObject json(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

class VevuduCtrlTest : public ::testing::Test {
protected:
    // The exchange file as the program sees it.
    cIniOperation exchangeFile() const {
        cIniOperation ini;
        ini.path(m_ctrl.folder() + QStringLiteral("/Vevudu.cfg"));
        return ini;
    }
    QString key(const QString& name) const { return exchangeFile().ReadIni("SCANSTAT", name); }
    void setKey(const QString& name, const QString& value) {
        exchangeFile().WriteIni("SCANSTAT", name, value);
    }
    void report(const ScanStatus& status) {
        vevudu::exchange::WriteScanStatus([&](const QString& k, int32_t v) { setKey(k, QString::number(v)); },
                                          status);
    }
    // A picture file the program would have written.
    void putPicture(const QString& name, QSize size) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor(10, 200, 30));
        ASSERT_TRUE(picture.save(m_ctrl.folder() + u'/' + name, "BMP"));
    }
    void putQR(int n, const QByteArray& content) {
        QDir().mkpath(m_ctrl.folder() + QStringLiteral("/QRVals"));
        QFile f(m_ctrl.folder() + QStringLiteral("/QRVals/%1.txt").arg(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content + "\r\n");
    }
    // A "scan" over plain HTTP; its reply.
    QJsonObject scanOverHttp(const QByteArray& query) {
        auto req = http("/vevudu/scan?" + query);
        return json(m_ctrl.DoScanMethod(*req, QString()));
    }

    DriveRoot m_drive;
    QStringList m_started; // "<program> <parameters>" of every start
    int m_launchResult = 0;
    std::function<void()> m_whenStarted;
    bool m_programRuns = true;         // what the bridge learns when it asks whether one serves the run
    std::function<void()> m_whenAsked; // runs when it asks
    VevuduCtrl m_ctrl{nullptr,
                      [this](const std::optional<launcher::Session>&, const QString& program,
                             const QString& parameters, launcher::Started&) {
                          m_started << program + u' ' + parameters;
                          if (m_whenStarted) m_whenStarted();
                          return m_launchResult;
                      },
                      {},
                      [this] {
                          if (m_whenAsked) m_whenAsked();
                          return m_programRuns;
                      }};
};

TEST_F(VevuduCtrlTest, ScanStartsTheProgramWithItsCommandLine) {
    const QString program = QStringLiteral("Vevudu/VevuduMain /scan ") + vevudu::exchange::kCallerMarker;
    struct Case {
        QByteArray message;
        QString words; // after the caller marker
    };
    const Case cases[] = {
        {"act=vevudu-scan", "1 1 0 -1 0 0"},
        {"act=vevudu-scan&MODE=3&QRCODE=1&IsMulti=1", "3 1 0 -1 1 1"},
        {"act=vevudu-scan&SSET=1&MODE=2", "2 0 0 -1 0 0"},
        {"act=vevudu-SCAN&RESOLUTION=300&SSI=1&SSET=2", "1 1 300 1 0 0"},
    };
    auto ws = webSocket(4);
    m_programRuns = false; // each start begins a run of its own
    for (const Case& c : cases) {
        m_started.clear();
        setKey("ScanState", "2");
        setKey("MS_IDX", "5");
        setKey("TSTAT", "7");
        QString keysAtStart;
        m_whenStarted = [&] { keysAtStart = key("ScanState") + key("MS_IDX") + key("TSTAT"); };
        const QString reply = m_ctrl.DoScanMethod(*ws, QString::fromLatin1(c.message));
        EXPECT_EQ(
            reply,
            QStringLiteral("{\"act\":\"%1\",\"STAT\":0}").arg(QString::fromLatin1(c.message.mid(4, 11))));
        EXPECT_EQ(m_started, QStringList(program + u' ' + c.words)) << c.message.constData();
        EXPECT_EQ(keysAtStart, QStringLiteral("007")); // the run's keys reset, TSTAT left alone
        EXPECT_TRUE(m_ctrl.isPolling());
    }
}

TEST_F(VevuduCtrlTest, AStartThatFailsGivesItsErrorAndNoPoll) {
    m_launchResult = ENOENT;
    EXPECT_EQ(scanOverHttp("MODE=1").value("STAT").toInt(), ENOENT);
    EXPECT_FALSE(m_ctrl.isPolling());
}

TEST_F(VevuduCtrlTest, SelectOnlyStartsTheProgram) {
    setKey("ScanState", "2");
    auto req = http("/vevudu/select");
    EXPECT_EQ(m_ctrl.DoScanMethod(*req, QString()), QStringLiteral("{\"act\":\"vevudu-select\",\"STAT\":0}"));
    EXPECT_EQ(m_started, QStringList("Vevudu/VevuduMain /select"));
    EXPECT_EQ(key("ScanState"), QStringLiteral("2"));
    EXPECT_FALSE(m_ctrl.isPolling());
    auto other = http("/vevudu/flush");
    EXPECT_EQ(m_ctrl.DoScanMethod(*other, QString()), QString());
}

TEST_F(VevuduCtrlTest, GetListWaitsForTheProgramsList) {
    struct Case {
        const char* name;
        QString list;  // what the program writes; null: nothing
        int afterMs;   // when
        int launch;    // the launcher's result
        QString slist; // the reply's array members
    };
    const Case cases[] = {
        {"two", "test:0|a\"b", 0, 0, R"("test:0","a\"b")"},
        {"later", "x", 400, 0, R"("x")"},
        {"none", "0", 0, 0, ""},
        {"never", QString(), 0, 0, ""},
        {"not started", "y", 0, ENOENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setKey("SLIST", "old");
        m_launchResult = c.launch;
        QString atStart;
        m_whenStarted = [&] {
            atStart = key("SLIST");
            if (!c.list.isNull()) QTimer::singleShot(c.afterMs, [&] { setKey("SLIST", c.list); });
        };
        auto req = http("/vevudu/getlist");
        const QString reply = m_ctrl.DoScanMethod(*req, QString());
        EXPECT_EQ(reply, QStringLiteral("{\"act\":\"vevudu-getlist\",\"STAT\":%1,\"SLIST\":[%2]}")
                             .arg(c.launch)
                             .arg(c.slist));
        EXPECT_EQ(atStart, QString());
        serveEvents(450); // let a late write land before the next case
    }
}

TEST_F(VevuduCtrlTest, PagesOverHttpWaitForCgeventsOneAtATime) {
    ASSERT_EQ(scanOverHttp("MODE=2&QRCODE=1").value("STAT").toInt(), 0);
    putPicture("0.bmp", {40, 30});
    putPicture("1.bmp", {40, 30});
    putQR(0, R"(["\u626B\"x"])");
    setKey("ScanState", "1");
    m_ctrl.TimerSST_Timer();
    EXPECT_EQ(m_ctrl.GEVTS(), QString());

    report({kReady, 6, 1});
    report({kReady, 6, 2});
    m_ctrl.TimerSST_Timer();
    m_ctrl.TimerSST_Timer(); // the first page still waits: nothing more is read
    const QJsonObject page0 = json(m_ctrl.GEVTS());
    EXPECT_EQ(page0.value("act"), "Vevudu-OnDataIn");
    EXPECT_EQ(page0.value("STAT"), 2);
    EXPECT_EQ(page0.value("TSTAT"), 6);
    EXPECT_EQ(page0.value("MODE"), 2);
    EXPECT_EQ(page0.value("Page"), 0);
    EXPECT_EQ(page0.value("QRCODE").toArray(), QJsonArray({QStringLiteral("扫\"x")}));
    const QByteArray jpeg = QByteArray::fromBase64(page0.value("CIMG").toString().toLatin1());
    EXPECT_EQ(QImage::fromData(jpeg, "JPEG").size(), QSize(40, 30));
    ExifData* exif =
        exif_data_new_from_data(reinterpret_cast<const unsigned char*>(jpeg.constData()), jpeg.size());
    ASSERT_TRUE(exif);
    ExifEntry* artist = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ARTIST);
    EXPECT_TRUE(artist && QByteArray(reinterpret_cast<const char*>(artist->data)) == "velmora");
    exif_data_unref(exif);

    m_ctrl.TimerSST_Timer();
    const QJsonObject page1 = json(m_ctrl.GEVTS());
    EXPECT_EQ(page1.value("Page"), 1);
    EXPECT_EQ(page1.value("QRCODE").toArray(), QJsonArray()); // no QR file for it
    m_ctrl.TimerSST_Timer();
    EXPECT_EQ(m_ctrl.GEVTS(), QString()); // the feeder holds more
    EXPECT_TRUE(m_ctrl.isPolling());

    report({kReady, 4, 2}); // the feeder ran empty after page 1
    m_ctrl.TimerSST_Timer();
    EXPECT_EQ(m_ctrl.GEVTS(),
              QStringLiteral(R"({"act":"Vevudu-OnDataIn","STAT":2,"TSTAT":4,"QRCODE":[],"CIMG":""})"));
    EXPECT_FALSE(m_ctrl.isPolling());
}

TEST_F(VevuduCtrlTest, EventsGoToTheWebSocketOfTheLatestRequest) {
    QSignalSpy pushed(&m_ctrl, &VevuduCtrl::ScanStateChange);
    auto ws = webSocket(7);
    m_ctrl.DoScanMethod(*ws, QStringLiteral("act=vevudu-scan&MODE=3"));
    putPicture("cap_0.bmp", {8, 8});
    putPicture("cap_1.bmp", {16, 4});
    report({kReady, 6, 1});
    m_ctrl.TimerSST_Timer();
    ASSERT_EQ(pushed.count(), 1);
    EXPECT_EQ(pushed[0][1].toString(), QString());
    EXPECT_EQ(pushed[0][2].toInt(), 7);
    const QJsonObject picture = json(pushed[0][0].toString());
    EXPECT_EQ(picture.value("MODE"), 3);
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(picture.value("CIMG").toString().toLatin1())).size(),
              QSize(8, 8));
    EXPECT_EQ(m_ctrl.GEVTS(), QString());

    // A plain HTTP request to the component takes the rest of the run to "cgevents".
    m_whenStarted = [&] { setKey("SLIST", "0"); };
    auto plain = http("/vevudu/getlist");
    m_ctrl.DoScanMethod(*plain, QString());
    report({kReady, 6, 2});
    m_ctrl.TimerSST_Timer();
    EXPECT_EQ(pushed.count(), 1);
    EXPECT_EQ(json(m_ctrl.GEVTS()).value("Page"), 1);
}

TEST_F(VevuduCtrlTest, RunEndsOnTheProgramsOtherReports) {
    struct Case {
        int state;
        QString event; // "" : none, the poll goes on
    };
    const Case cases[] = {
        {-1, R"({"act":"Vevudu-OnDataIn","STAT":-1})"},
        {3, R"({"act":"Vevudu-OnDataIn","STAT":3,"TSTAT":9,"CIMG":""})"},
        {0, ""},
        {1, ""},
    };
    for (const Case& c : cases) {
        scanOverHttp("MODE=3");
        setKey("TSTAT", "9");
        setKey("ScanState", QString::number(c.state));
        m_ctrl.TimerSST_Timer();
        EXPECT_EQ(m_ctrl.GEVTS(), c.event) << c.state;
        EXPECT_EQ(m_ctrl.isPolling(), c.event.isEmpty()) << c.state;
    }
}

// A run whose program is gone before its last report fails at once; a last report written just
// as the program let go still ends the run as reported.
TEST_F(VevuduCtrlTest, ARunEndsWhenNoInstanceServesItAnyMore) {
    struct Case {
        const char* name;
        QList<ScanStatus> before;    // reported while the program ran
        QList<ScanStatus> lastWrite; // written just after the bridge last read the file
        QStringList events;          // "-1", "page <n>" or "end <TSTAT>", in order
    };
    const Case cases[] = {
        {"never accepted the run", {}, {}, {"-1"}},
        {"accepted, nothing scanned", {{kAccepted, 0, 0}}, {}, {"-1"}},
        {"feeder killed after two pages, one sent", {{kReady, 6, 1}, {kReady, 6, 2}}, {}, {"page 0", "-1"}},
        {"one page reported as it ended", {{kAccepted, 0, 0}}, {{kReady, 0, 1}}, {"page 0", "end 0"}},
        {"feeder's last page reported as it ended",
         {{kReady, 6, 1}},
         {{kReady, 4, 2}},
         {"page 0", "page 1", "end 4"}},
        {"failure reported as it ended", {{kAccepted, 0, 0}}, {{kFailed, 0, 0}}, {"-1"}},
        {"camera closed as it ended", {{kAccepted, 0, 0}}, {{kClosed, 0, 0}}, {"end 0"}},
    };
    putPicture("0.bmp", {4, 4});
    putPicture("1.bmp", {4, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanOverHttp("MODE=2");
        setKey("TSTAT", "0");
        m_programRuns = true;
        m_whenAsked = {};
        QStringList events;
        auto tick = [&] {
            m_ctrl.TimerSST_Timer();
            const QJsonObject e = json(m_ctrl.GEVTS());
            if (e.isEmpty()) return;
            const int stat = e.value("STAT").toInt();
            if (e.contains("Page"))
                events << QStringLiteral("page %1").arg(e.value("Page").toInt());
            else
                events << (stat == 2 || stat == 3 ? QStringLiteral("end %1").arg(e.value("TSTAT").toInt())
                                                  : QString::number(stat));
        };
        for (const ScanStatus& r : c.before)
            report(r);
        tick();
        m_programRuns = false;
        m_whenAsked = [&] {
            for (const ScanStatus& r : c.lastWrite)
                report(r);
            m_whenAsked = {};
        };
        for (int n = 0; n < 10 && m_ctrl.isPolling(); ++n)
            tick();
        EXPECT_FALSE(m_ctrl.isPolling());
        EXPECT_EQ(events, c.events);
    }
}

// While the program of a run still runs, another "scan" starts the program (which ends at once as
// a second instance) and leaves the run alone: its count, its file, its MODE.
TEST_F(VevuduCtrlTest, AScanWhileTheProgramRunsSendsNoPictureTwice) {
    for (int n = 0; n < 3; ++n)
        putPicture(QStringLiteral("cap_%1.bmp").arg(n), {8, 8});
    QSignalSpy pushed(&m_ctrl, &VevuduCtrl::ScanStateChange);
    auto ws = webSocket(6);
    ASSERT_EQ(json(m_ctrl.DoScanMethod(*ws, "act=vevudu-scan&MODE=3&IsMulti=1")).value("STAT"), 0);
    report({kReady, 6, 2});
    m_ctrl.TimerSST_Timer();
    m_ctrl.TimerSST_Timer();

    m_started.clear();
    EXPECT_EQ(json(m_ctrl.DoScanMethod(*ws, "act=vevudu-scan&MODE=1")).value("STAT"), 0);
    EXPECT_EQ(m_started.size(), 1);
    EXPECT_EQ(key("ScanState") + key("MS_IDX"), QStringLiteral("22"));
    report({kReady, 6, 3});
    m_ctrl.TimerSST_Timer();
    setKey("TSTAT", "0"); // the window closed
    m_ctrl.TimerSST_Timer();
    EXPECT_FALSE(m_ctrl.isPolling());

    QList<int> pages;
    for (const QList<QVariant>& signal : pushed) {
        const QJsonObject e = json(signal[0].toString());
        if (!e.contains("Page")) continue;
        pages << e.value("Page").toInt();
        EXPECT_EQ(e.value("MODE"), 3);
        EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(e.value("CIMG").toString().toLatin1())).size(),
                  QSize(8, 8));
    }
    EXPECT_EQ(pages, QList<int>({0, 1, 2}));
    EXPECT_EQ(json(pushed.last()[0].toString()).value("TSTAT"), 0);

    // Once its program is gone, a "scan" starts a new run.
    ASSERT_EQ(scanOverHttp("MODE=3&IsMulti=1").value("STAT").toInt(), 0);
    report({kReady, 6, 1});
    m_ctrl.TimerSST_Timer();
    m_programRuns = false;
    m_started.clear();
    scanOverHttp("MODE=3");
    EXPECT_EQ(m_started.size(), 1);
    EXPECT_EQ(key("ScanState") + key("MS_IDX"), QStringLiteral("00"));
    EXPECT_EQ(m_ctrl.GEVTS(), QString()); // the old run's waiting picture went with it
}

TEST_F(VevuduCtrlTest, APictureThatCannotBeReadGivesAnEmptyImage) {
    scanOverHttp("MODE=1&QRCODE=0");
    putQR(0, R"(["kept out"])");
    QFile garbage(m_ctrl.folder() + QStringLiteral("/1.bmp"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("BM not a picture");
    garbage.close();
    report({kReady, 6, 2}); // 0.bmp is missing, 1.bmp is no picture
    for (int n = 0; n < 2; ++n) {
        m_ctrl.TimerSST_Timer();
        const QJsonObject event = json(m_ctrl.GEVTS());
        EXPECT_EQ(event.value("Page"), n);
        EXPECT_EQ(event.value("CIMG"), "");
        EXPECT_EQ(event.value("QRCODE").toArray(), QJsonArray()); // QRCODE 0: the file is not read
    }
}

TEST(VevuduCtrlStartTest, AnEarlierRunsFileGivesNoEvent) {
    DriveRoot drive;
    QDir().mkpath(drive.path() + QStringLiteral("/VevuduTemp"));
    cIniOperation ini;
    ini.path(drive.path() + QStringLiteral("/VevuduTemp/Vevudu.cfg"));
    ini.WriteIni("SCANSTAT", "ScanState", "2");
    ini.WriteIni("SCANSTAT", "MS_IDX", "3");
    VevuduCtrl ctrl;
    QSignalSpy pushed(&ctrl, &VevuduCtrl::ScanStateChange);
    serveEvents(3 * VevuduCtrl::kPollInterval);
    EXPECT_FALSE(ctrl.isPolling());
    EXPECT_EQ(ctrl.GEVTS(), QString());
    EXPECT_EQ(pushed.count(), 0);
}

// The program writes its reports key by key while the poll reads key by key, and ends right after
// its last write: whatever the interleaving, every page arrives once and in order before the
// run's end, and a failure, or a program killed before its last report, ends the run with STAT -1.
TEST(VevuduCtrlInterleavingTest, NoPageIsLostWhateverTheInterleaving) {
    // Thousands of runs, none of which starts a program: the account is looked up without asking
    // any program for a session (the name names none on the search path).
    const ScopedEnv noSession{{"ORVANE_LOGINCTL", "orvane-test-no-loginctl"}};
    // Each run writes the start of its report to the file, flushed to disk: in memory, where a
    // flush costs nothing however busy the machine's disk is.
    QTemporaryDir inMemory(QStringLiteral("/dev/shm/orvane-interleaving-XXXXXX"));
    ASSERT_TRUE(inMemory.isValid());
    DriveRoot drive(inMemory.path());
    QDir().mkpath(inMemory.path() + QStringLiteral("/VevuduTemp"));
    for (int n = 0; n < 3; ++n) {
        QImage page(4, 4, QImage::Format_RGB32);
        page.fill(Qt::white);
        ASSERT_TRUE(page.save(inMemory.path() + QStringLiteral("/VevuduTemp/%1.bmp").arg(n), "BMP"));
    }
    struct Scenario {
        const char* name;
        QList<ScanStatus> reports; // the program's, in order
        int pages;                 // pages that must all arrive
        int endStat;
    };
    const Scenario scenarios[] = {
        {"feeder", {{kReady, 6, 1}, {kReady, 6, 2}, {kReady, 4, 3}}, 3, 2},
        {"one page", {{kReady, 0, 1}}, 1, 2},
        {"feeder fails on the third page", {{kReady, 6, 1}, {kReady, 6, 2}, {kFailed, 0, 2}}, -1, -1},
        {"killed after its first page", {{kReady, 6, 1}}, -1, -1},
    };
    std::mt19937 random(20240229);
    for (const Scenario& s : scenarios) {
        for (int staleTstat : {0, 7}) {
            // The keys as the service leaves them before the start, then the program's writes.
            QList<QPair<QString, int32_t>> writes{{"ScanState", 1}};
            auto record = [&](const QString& k, int32_t v) { writes.append({k, v}); };
            std::optional<ScanStatus> before;
            for (const ScanStatus& r : s.reports) {
                vevudu::exchange::WriteScanStatus(record, r, before);
                before = r;
            }

            // Every schedule of 0, 1 or 2 writes before each read; 400 of them at random.
            for (int schedule = 0; schedule < 400; ++schedule) {
                QHash<QString, int32_t> file{{"ScanState", 0}, {"MS_IDX", 0}, {"TSTAT", staleTstat}};
                qsizetype done = 0;
                auto readKey = [&](const QString& k) {
                    for (int i = int(random() % 3); i > 0 && done < writes.size(); --i, ++done)
                        file[writes[done].first] = writes[done].second;
                    return file.value(k);
                };
                // The program runs until its last write.
                VevuduCtrl ctrl(
                    nullptr,
                    [](const std::optional<launcher::Session>&, const QString&, const QString&,
                       launcher::Started&) { return 0; },
                    readKey, [&] { return done < writes.size(); });
                auto req = http("/vevudu/scan?MODE=2");
                ctrl.DoScanMethod(*req, QString());
                QList<QJsonObject> events;
                for (int tick = 0; ctrl.isPolling() && tick < 200; ++tick) {
                    ctrl.TimerSST_Timer();
                    if (const QString e = ctrl.GEVTS(); !e.isEmpty()) events << json(e);
                }
                SCOPED_TRACE(QStringLiteral("%1, TSTAT left at %2, schedule %3")
                                 .arg(s.name)
                                 .arg(staleTstat)
                                 .arg(schedule)
                                 .toStdString());
                ASSERT_FALSE(ctrl.isPolling());
                ASSERT_FALSE(events.isEmpty());
                EXPECT_EQ(events.last().value("STAT").toInt(), s.endStat);
                const qsizetype pages = events.size() - 1;
                if (s.pages >= 0) {
                    EXPECT_EQ(pages, s.pages);
                }
                for (qsizetype n = 0; n < pages; ++n)
                    EXPECT_EQ(events[n].value("Page").toInt(-1), n);
            }
        }
    }
}

// A report is written so that the write that ends the run is its last: a page may start the next
// run as soon as it reads that, and whatever this run's program wrote after it would land in the
// next run. Nor is a failure's TSTAT 0 ever read beside ScanState 2.
TEST(ScanStatusTest, NothingOfAReportFollowsTheWriteThatEndsTheRun) {
    using Writes = QList<QPair<QString, int32_t>>;
    struct Case {
        const char* what;
        std::optional<ScanStatus> before; // the report written before in the run
        ScanStatus report;
        Writes writes;
    };
    const Case cases[] = {
        {"one page", {}, {kReady, 0, 1}, {{"MS_IDX", 1}, {"TSTAT", 0}, {"ScanState", 2}}},
        {"first page of the feeder", {}, {kReady, 6, 1}, {{"MS_IDX", 1}, {"TSTAT", 6}, {"ScanState", 2}}},
        {"next page of the feeder", ScanStatus{kReady, 6, 1}, {kReady, 6, 2}, {{"MS_IDX", 2}}},
        {"last page of the feeder", ScanStatus{kReady, 6, 2}, {kReady, 4, 3}, {{"MS_IDX", 3}, {"TSTAT", 4}}},
        {"the source cannot be opened",
         {},
         {kFailed, 0, 0},
         {{"MS_IDX", 0}, {"TSTAT", 0}, {"ScanState", -1}}},
        {"the feeder fails on its third page",
         ScanStatus{kReady, 6, 2},
         {kFailed, 0, 2},
         {{"ScanState", 1}, {"TSTAT", 0}, {"ScanState", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Writes writes;
        vevudu::exchange::WriteScanStatus(
            [&](const QString& k, int32_t v) {
                writes.append({k, v});
            },
            c.report, c.before);
        EXPECT_EQ(writes, c.writes);
        // Read after each write, from the file as the report before (or the service's start and the
        // program's acceptance, beside a TSTAT 0 of a run before) left it.
        const ScanStatus start = c.before.value_or(ScanStatus{kAccepted, 0, 0});
        QHash<QString, int32_t> file{
            {"ScanState", int32_t(start.state)}, {"TSTAT", start.tstat}, {"MS_IDX", start.count}};
        for (qsizetype i = 0; i < writes.size(); ++i) {
            file[writes[i].first] = writes[i].second;
            const auto read =
                vevudu::exchange::ReadScanStatus([&](const QString& k) { return file.value(k); });
            ASSERT_TRUE(read);
            if (i + 1 < writes.size()) {
                EXPECT_FALSE(vevudu::exchange::EndsRun(*read)) << "after write " << i;
            } else {
                EXPECT_EQ(*read, c.report);
            }
        }
    }
}

} // namespace

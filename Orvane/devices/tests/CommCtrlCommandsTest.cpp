// The sub-commands of "vexor" read from real request objects: a plain HTTP request and a
// WebSocket connection with its messages.
#include "CommCtrl.h"

#include "PtyPair.h"
#include "TestRequests.h"
#include "TestSettings.h"
#include "httpInfoCtrl.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using testrequests::request;

// A WebSocket connection of client key `key` on slot `socket`.
std::unique_ptr<httpInfoCtrl> webSocket(const QString& key, int socket) {
    // The key goes into the path after /ws/, and the request carries a Sec-WebSocket-Key header as
    // a WebSocket handshake does; `socket` is the slot the request is made on.
    return request("GET /ws/" + key.toLatin1() +
                       " HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                   socket);
}

// Text that is no JSON object gives an empty object, so a member read from it gives its default (0
// for STAT) instead of failing.
QJsonObject json(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

class CommCtrlCommandsTest : public ::testing::Test {
protected:
    // The settings and the pseudo-terminal pair must be valid first; the sysfs root then points at
    // the fixture and COM3 names the pair's device, so no other terminal of this machine takes
    // part.
    void SetUp() override {
        ASSERT_TRUE(m_settings.isValid());
        ASSERT_TRUE(m_pty.valid());
        TestSettings::setSysfsRoot(QStringLiteral(SYSFS_FIXTURE));
        TestSettings::setAliases("COM3=" + m_pty.device());
    }

    TestSettings m_settings;
    PtyPair m_pty;
    // Declared last, so it is destroyed before the terminal and the settings it uses.
    CommCtrl m_ctrl;
};

TEST_F(CommCtrlCommandsTest, RepliesOfEachSubCommand) {
    auto ws = webSocket("K1", 5);
    // DT holds the local date and time, different on every run, so only its form is checked.
    const QRegularExpression dt(R"(,"DT":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"\}$)");
    struct Case {
        const char* message;
        const char* head; // the reply up to "DT"
    };
    // COM9 is never opened: close still answers 1, send 0, read 1 with empty data; a sub-command
    // in upper case is accepted and act keeps its case.
    const Case cases[] = {
        {"act=vexor-open", R"({"act":"vexor-open","STAT":0,"message":"")"}, // no name: refused at once
        {"act=vexor-close&cn=COM9", R"({"act":"vexor-close","STAT":1,"message":"closed")"},
        {"act=vexor-send&cn=COM9&d=x", R"({"act":"vexor-send","STAT":0,"message":"send ok.")"},
        {"act=vexor-SEND&cn=COM9&d=x", R"({"act":"vexor-SEND","STAT":0,"message":"send ok.")"},
        {"act=vexor-read&coms=COM9", R"({"act":"vexor-read","STAT":1,"data":"")"},
    };
    for (const Case& c : cases) {
        const QString reply = m_ctrl.DoCommMethod(*ws, QString::fromLatin1(c.message));
        EXPECT_TRUE(reply.startsWith(QString::fromLatin1(c.head))) << reply.toStdString();
        EXPECT_TRUE(dt.match(reply).hasMatch()) << reply.toStdString();
    }
    // An unknown sub-command answers STAT -1 with a message and no DT.
    EXPECT_EQ(m_ctrl.DoCommMethod(*ws, "act=vexor-flush"),
              QStringLiteral(R"({"act":"vexor-flush","STAT":-1,"msg":"no command."})"));
    EXPECT_TRUE(m_ctrl.LoadedElements("sp") == QList<int>({0}));

    const QJsonObject list = json(m_ctrl.DoCommMethod(*ws, "act=vexor-comlist"));
    EXPECT_EQ(list.value("STAT").toInt(), 1);
    EXPECT_EQ(list.value("COMS").toVariant().toList().size(),
              5); // the fixture up to the device without a name
}

TEST_F(CommCtrlCommandsTest, OpenOverAWebSocketTakesItsParametersKeyAndSlot) {
    auto ws = webSocket("K1", 5);
    // "3" stands for COM3, the blanks and upper case of " UTF-8 " are removed, and ReciveDelayTime
    // becomes the 250 ms socket delay.
    const QJsonObject opened = json(m_ctrl.DoCommMethod(
        *ws, "act=vexor-open&cn=3&s=19200,N,8,1&dt=%20UTF-8%20&rto=20&rts=true&ReciveDelayTime=250"));
    EXPECT_EQ(opened.value("STAT").toInt(), 1);
    const std::shared_ptr<CommInfo> info = m_ctrl.Record("COM3");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ComIID(), QStringLiteral("K1"));
    EXPECT_EQ(info->WebSocket_id(), 5);
    EXPECT_EQ(info->DataType(), QStringLiteral("utf-8"));
    EXPECT_EQ(info->WebSocket_sDelay(), 250);
    EXPECT_EQ(info->comType(), QStringLiteral("sp"));

    // %E4%B8%AD is 中 percent-encoded in UTF-8: the device receives exactly its three bytes.
    EXPECT_EQ(json(m_ctrl.DoCommMethod(*ws, "act=vexor-send&cn=3&d=%E4%B8%AD")).value("STAT").toInt(), 1);
    EXPECT_EQ(m_pty.read(3), QStringLiteral("中").toUtf8());

    // "ct" ms for COM3 moves it to the Comm control.
    EXPECT_EQ(json(m_ctrl.DoCommMethod(*ws, "act=vexor-open&cn=COM3&ct=ms&dt=hex")).value("STAT").toInt(), 1);
    EXPECT_EQ(m_ctrl.Record("COM3")->comType(), QStringLiteral("ms"));
    EXPECT_EQ(m_ctrl.Record("COM3")->DataType(), QStringLiteral("hex"));
}

TEST_F(CommCtrlCommandsTest, APlainHttpRequestOpensWithItsOvlidAndNoSocket) {
    // Over plain HTTP the OVLID parameter is the owner key and the record gets no socket (-1), so
    // what arrives waits to be polled.
    auto get = request("GET /vexor/open?cn=COM3&s=9600,N,8,1&OVLID=ABC HTTP/1.1\r\nHost: x\r\n\r\n", 7);
    const QString reply = m_ctrl.DoCommMethod(*get, QString());
    EXPECT_TRUE(reply.startsWith(R"({"act":"vexor-open","STAT":1,"message":"")")) << reply.toStdString();
    const std::shared_ptr<CommInfo> info = m_ctrl.Record("COM3");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ComIID(), QStringLiteral("ABC"));
    EXPECT_EQ(info->WebSocket_id(), -1);

    ASSERT_TRUE(m_pty.write("a \"b\"\n"));
    auto poll = request("GET /cgevents?evs=Vexor-OnDataIn_COM3&OVLID=ABC HTTP/1.1\r\n\r\n");
    QString event;
    // Each round runs the event loop for 20 ms so the arrival can come in, for up to 100 rounds,
    // about 2 s.
    for (int i = 0; i < 100 && event.isEmpty(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        event = m_ctrl.GetCommEvData(*poll, "COM3");
    }
    const QJsonObject e = json(event);
    EXPECT_EQ(e.value("act").toString(), QStringLiteral("Vexor-OnDataIn_COM3"));
    EXPECT_EQ(e.value("data").toString(), QStringLiteral("a \"b\"\n"));
}

} // namespace

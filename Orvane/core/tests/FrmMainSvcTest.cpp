#include "FrmMainSvc.h"

#include "TestClient.h"
#include "httpInfoCtrl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using coretest::TestClient;

// The service listening on its port list (each case runs in a network namespace of its own).
class FrmMainSvcTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(svc.StartListen()); }

    std::unique_ptr<TestClient> connect() {
        auto c = std::make_unique<TestClient>(svc.ListenPort());
        EXPECT_TRUE(c->connected());
        return c;
    }

    // Opens n connections that stay as young plain HTTP connections (nothing sent yet).
    std::vector<std::unique_ptr<TestClient>> fill(int n) {
        std::vector<std::unique_ptr<TestClient>> out;
        for (int k = 0; k < n; ++k) {
            out.push_back(connect());
            EXPECT_TRUE(waitUntil([&] { return svc.SlotState(k + 1) == 7; })) << k + 1;
        }
        return out;
    }

    // The body of a plain HTTP reply, after checking the fixed header.
    QByteArray bodyOf(const QByteArray& response) {
        const QByteArray header = svc.ReplyHeader().toUtf8();
        EXPECT_TRUE(response.startsWith(header)) << response.left(200).toStdString();
        return response.mid(header.size());
    }

    FrmMainSvc svc{nullptr};
};

// A request object fed with a plain HTTP request, for the dispatcher alone.
std::unique_ptr<httpInfoCtrl> httpRequest(const QByteArray& raw) {
    auto req = std::make_unique<httpInfoCtrl>();
    req->Clear();
    QByteArray b = raw;
    req->pushData(b);
    return req;
}

// ---- Listener ----

TEST_F(FrmMainSvcTest, ListensOnTheFirstPortOfTheList) {
    EXPECT_EQ(svc.ListenPort(), 9132);
}

TEST(FrmMainSvcPortTest, TakenPortsAreSkipped) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 9132));
    FrmMainSvc svc(nullptr);
    ASSERT_TRUE(svc.StartListen());
    EXPECT_EQ(svc.ListenPort(), 8332);

    QTcpServer a, b;
    ASSERT_TRUE(a.listen(QHostAddress::Any, 7566) && b.listen(QHostAddress::Any, 9666));
    FrmMainSvc none(nullptr);
    EXPECT_FALSE(none.StartListen()) << "9132 and 8332 are held above, 7566 and 9666 here";
}

TEST_F(FrmMainSvcTest, FixedReplyHeader) {
    const QStringList lines = svc.ReplyHeader().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], QStringLiteral("HTTP/1.1 200 OK"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Server: ")) &&
                lines[1].endsWith(QStringLiteral(";websocket")));
    EXPECT_EQ(lines[2], QStringLiteral("Content-Type: text/html"));
    EXPECT_EQ(lines[4], QStringLiteral("Content-Type: text/html; charset=utf-8"));
    EXPECT_EQ(lines[7], QStringLiteral("Access-Control-Allow-Origin: *"));
    EXPECT_EQ(lines[9], QString());
    EXPECT_EQ(lines[10], QString());
}

TEST_F(FrmMainSvcTest, PlainRepliesAreWrappedExceptForPost) {
    struct Case {
        QByteArray request;
        QByteArray prefix;
        QByteArray suffix;
    };
    const Case cases[] = {
        {"GET /tglobal/getmac?callback=cb HTTP/1.1\r\nHost: x\r\n\r\n",
         "cb({\"act\":\"tglobal-getmac\",\"STAT\":1,", "})"},
        {"GET /tglobal/getmac HTTP/1.1\r\nHost: x\r\n\r\n", "({\"act\":\"tglobal-getmac\",\"STAT\":1,", "})"},
        {"OPTIONS /tglobal/getmac?callback=cb HTTP/1.1\r\n\r\n", "cb({\"act\":\"tglobal-getmac\"", "})"},
        {"POST /tglobal/getmac?callback=cb HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "{\"act\":\"tglobal-getmac\",\"STAT\":1,", "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.left(30).toStdString());
        auto client = connect();
        const QByteArray body = bodyOf(client->request(c.request));
        EXPECT_TRUE(body.startsWith(c.prefix)) << body.toStdString();
        EXPECT_TRUE(body.endsWith(c.suffix)) << body.toStdString();
    }
}

// A callback is echoed into a reply the browser runs as script: only plain names wrap the reply.
TEST_F(FrmMainSvcTest, OnlyPlainCallbacksWrapTheReply) {
    const struct {
        QByteArray callback;
        QByteArray prefix;
    } cases[] = {
        {"cb", "cb({"},     {"jQuery_1.2$x9", "jQuery_1.2$x9({"},
        {"", "({"},         {"%3Cscript%3Ealert(1)%3C/script%3E", "{"},
        {"a(b", "{"},       {"a%20b", "{"},
        {"%E4%B8%AD", "{"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback.toStdString());
        auto client = connect();
        const QByteArray body = bodyOf(
            client->request("GET /tglobal/gettxt?tfn=none&callback=" + c.callback + " HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(body.startsWith(c.prefix + "\"act\":\"tglobal-gettxt\"")) << body.toStdString();
        EXPECT_EQ(body.endsWith(")"), c.prefix != "{") << body.toStdString();
    }
}

TEST_F(FrmMainSvcTest, PostInPiecesIsAnsweredOnceComplete) {
    auto client = connect();
    // Each piece is in before the next one is sent.
    client->send("POST /tglobal/gettxt HTTP/1.1\r\nContent-Length: 20\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return svc.RequestObject(1) && svc.RequestObject(1)->Method() == "POST"; }));
    client->send("tfn=none-such");
    ASSERT_TRUE(
        waitUntil([&] { return svc.RequestObject(1)->PostData() == QStringLiteral("tfn=none-such"); }));
    EXPECT_TRUE(client->received().isEmpty());
    EXPECT_TRUE(client->connected());
    client->send("&x=1234");
    ASSERT_TRUE(client->waitClosed());
    EXPECT_TRUE(
        bodyOf(client->received()).startsWith("{\"act\":\"tglobal-gettxt\",\"STAT\":1,\"TEXT\":\"\""));
}

TEST_F(FrmMainSvcTest, OversizedHeadClosesWithoutReply) {
    auto client = connect();
    client->send("GET /x HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'a'));
    EXPECT_TRUE(client->waitClosed());
    EXPECT_TRUE(client->received().isEmpty());
}

// Once the service has ended a connection, its slot's request object holds nothing of the last
// request: a body or a message of megabytes is not kept until the slot takes another connection.
TEST_F(FrmMainSvcTest, ConnectionsTheServiceEndsKeepNothingOfTheirRequest) {
    const QByteArray body = "tfn=none-such&d=" + QByteArray(1024 * 1024, 'x');
    const struct {
        const char* name;
        bool websocket;
        QByteArray bytes;
    } cases[] = {
        {"a POST answered", false,
         "POST /tglobal/gettxt HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
             body},
        {"a POST announcing more than the body limit", false,
         "POST /tglobal/gettxt HTTP/1.1\r\nContent-Length: " +
             QByteArray::number(httpInfoCtrl::kMaxBodyBytes + 1) + "\r\n\r\n" + body},
        {"a WebSocket closed in the middle of a message", true,
         wstest::clientFrame(1, body, false) + wstest::clientFrame(8, QByteArray("\x03\xE8", 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int slot = svc.SlotCounter() + 1;
        auto client = connect();
        ASSERT_TRUE(waitUntil([&] { return svc.SlotState(slot) == 7; }));
        if (c.websocket) {
            ASSERT_TRUE(client->upgrade("/ws/K"));
        }
        client->send(c.bytes);
        ASSERT_TRUE(client->waitClosed(20000));
        const httpInfoCtrl* request = svc.RequestObject(slot);
        EXPECT_TRUE(request->header().isEmpty());
        EXPECT_TRUE(request->PostData().isEmpty());
        EXPECT_FALSE(request->isWebsocket());
    }
}

// ---- Slots ----

TEST_F(FrmMainSvcTest, SlotsAreTakenInTurnAndWrapAfterFifty) {
    auto clients = fill(FrmMainSvc::kSlotCount);
    EXPECT_EQ(svc.SlotCounter(), 50);
    clients[0].reset(); // the peer closes slot 1
    ASSERT_TRUE(waitUntil([&] { return svc.SlotState(1) != 7; }));
    auto next = connect();
    ASSERT_TRUE(waitUntil([&] { return svc.SlotState(1) == 7; }));
    EXPECT_EQ(svc.SlotCounter(), 1);
}

TEST_F(FrmMainSvcTest, FreeSlotAfterBusyOnesIsTaken) {
    auto clients = fill(FrmMainSvc::kSlotCount);
    for (int k = 3; k < FrmMainSvc::kSlotCount; ++k)
        clients[k].reset();
    ASSERT_TRUE(waitUntil([&] { return svc.SlotState(50) != 7 && svc.SlotState(4) != 7; }));
    auto next = connect();
    ASSERT_TRUE(waitUntil([&] { return svc.SlotState(4) == 7; }));
    EXPECT_EQ(svc.SlotCounter(), 4);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(clients[k]->connected());
}

TEST_F(FrmMainSvcTest, AllBusyTakesTheTenthProbedSlot) {
    auto clients = fill(FrmMainSvc::kSlotCount);
    auto next = connect();
    ASSERT_TRUE(clients[9]->waitClosed()) << "slot 10's connection is closed for the new one";
    EXPECT_EQ(svc.SlotCounter(), 10);
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(clients[k]->connected());
    const QByteArray body = bodyOf(next->request("GET /tglobal/gettxt?tfn=none-such HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(body.startsWith("({\"act\":\"tglobal-gettxt\""));
}

// A request still being answered (here by a component that waits, as one that waits for a
// program does) keeps its slot, however old its connection: neither the 5-second rule nor the
// tenth probe takes it, and its reply arrives.
TEST_F(FrmMainSvcTest, SlotWhoseRequestIsBeingAnsweredIsNotTaken) {
    std::vector<std::unique_ptr<TestClient>> others;
    std::unique_ptr<TestClient> late;
    bool checked = false;
    svc.Components().uc = [&](httpInfoCtrl& r, const QString& ws) {
        // Slot 1's connection is 10 s old by its clock; every other slot is young and idle.
        svc.RequestObject(1)->SetClock([] { return QDateTime::currentDateTime().addSecs(10); });
        for (int k = 2; k <= FrmMainSvc::kSlotCount; ++k) {
            others.push_back(connect());
            EXPECT_TRUE(waitUntil([&] { return svc.SlotState(k) == 7; })) << k;
        }
        late = connect();
        EXPECT_TRUE(others[8]->waitClosed()) << "slot 10, the tenth probed, is taken";
        EXPECT_EQ(svc.SlotCounter(), 10);
        EXPECT_EQ(svc.SlotState(1), 7);
        checked = true;
        return QStringLiteral("{\"act\":\"") + r.act(ws) + QStringLiteral("\",\"STAT\":1}");
    };
    auto first = connect();
    ASSERT_TRUE(waitUntil([&] { return svc.SlotState(1) == 7; }));
    const QByteArray body = bodyOf(first->request("GET /uc/wait HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(checked);
    EXPECT_EQ(body, QByteArray("({\"act\":\"uc-wait\",\"STAT\":1})"));
}

TEST_F(FrmMainSvcTest, ConnectedWebSocketsArePassedOver) {
    auto clients = fill(FrmMainSvc::kSlotCount);
    for (int k = 0; k < 12; ++k)
        ASSERT_TRUE(clients[k]->upgrade("/ws/K" + QByteArray::number(k)));
    auto next = connect();
    ASSERT_TRUE(clients[12]->waitClosed()) << "12 WebSockets probed and passed, slot 13 taken";
    EXPECT_EQ(svc.SlotCounter(), 13);
    for (int k = 0; k < 12; ++k)
        EXPECT_TRUE(clients[k]->connected());
}

TEST_F(FrmMainSvcTest, WebSocketClosedByTheServiceFreesItsSlot) {
    auto clients = fill(FrmMainSvc::kSlotCount);
    ASSERT_TRUE(clients[0]->upgrade("/ws/K"));
    clients[0]->send(wstest::clientFrame(8, QByteArray("\x03\xE8", 2)));
    ASSERT_TRUE(clients[0]->waitClosed());
    auto next = connect();
    ASSERT_TRUE(waitUntil([&] { return svc.SlotState(1) == 7; }));
    EXPECT_EQ(svc.SlotCounter(), 1);
    serveEvents(50);
    for (int k = 1; k < FrmMainSvc::kSlotCount; ++k)
        EXPECT_TRUE(clients[k]->connected()) << k + 1;
}

TEST_F(FrmMainSvcTest, NewConnectionIsRefusedWhenAllSlotsHoldWebSockets) {
    auto clients = fill(FrmMainSvc::kSlotCount);
    for (auto& c : clients)
        ASSERT_TRUE(c->upgrade("/ws/K"));
    auto next = connect();
    EXPECT_TRUE(next->waitClosed());
    for (int k : {0, 24, 49}) {
        clients[k]->sendText(QStringLiteral("act=tglobal-gettxt&tfn=none-such"));
        EXPECT_TRUE(clients[k]->nextMessage().startsWith(QStringLiteral("{\"act\":\"tglobal-gettxt\""))) << k;
    }
}

// ---- WebSocket ----

TEST_F(FrmMainSvcTest, WebSocketMessagesAreAnsweredInOrder) {
    auto client = connect();
    ASSERT_TRUE(client->upgrade("/ws/KEY1"));
    QByteArray three;
    for (const char* name : {"a", "b", "c"})
        three += wstest::clientFrame(1, QByteArray("act=tglobal-gettxt&tfn=") + name);
    client->send(three);
    client->send(wstest::clientFrame(1, "act=tglobal-gettxt&tfn=d"));
    for (const char* name : {"a", "b", "c", "d"}) {
        const QString reply = client->nextMessage();
        EXPECT_TRUE(reply.startsWith(QStringLiteral("{\"act\":\"tglobal-gettxt\",\"STAT\":1,\"TEXT\":\"\"")))
            << name;
    }
}

TEST_F(FrmMainSvcTest, CloseFrameIsAnsweredAndTheConnectionClosed) {
    auto client = connect();
    ASSERT_TRUE(client->upgrade("/ws/K"));
    client->send(wstest::clientFrame(8, QByteArray("\x03\xE8", 2)));
    const wstest::Frame f = client->nextFrame();
    EXPECT_EQ(f.firstByte, 0x88);
    EXPECT_EQ(f.payload, QByteArray("\x03\xE8", 2));
    EXPECT_TRUE(client->waitClosed());
}

TEST_F(FrmMainSvcTest, FrameAnnouncingTooMuchIsClosedWith1009) {
    auto client = connect();
    ASSERT_TRUE(client->upgrade("/ws/K"));
    client->send(QByteArray("\x81\xFF\x00\x00\x00\x00\x80\x00\x00\x00\x01\x02\x03\x04", 14));
    const wstest::Frame f = client->nextFrame();
    EXPECT_EQ(f.firstByte, 0x88);
    EXPECT_EQ(f.payload, QByteArray("\x03\xF1", 2));
    EXPECT_TRUE(client->waitClosed());
}

// A page that sends requests but reads no replies: beyond the soft limit of unsent bytes its
// requests wait unread, and once it reads, every one is answered in order.
TEST_F(FrmMainSvcTest, PeerThatDoesNotReadIsNotHeardUntilItDoes) {
    int answered = 0;
    const QString filler(1024 * 1024, u'f');
    svc.Components().uc = [&](httpInfoCtrl& r, const QString& ws) {
        ++answered;
        return QStringLiteral("{\"act\":\"") + r.act(ws) + QStringLiteral("\",\"STAT\":1,\"F\":\"") + filler +
               QStringLiteral("\"}");
    };
    auto client = connect();
    ASSERT_TRUE(client->upgrade("/ws/SLOW"));
    client->pauseReading();
    constexpr int kRequests = 16;
    for (int k = 0; k < kRequests; ++k)
        client->sendText(QStringLiteral("act=uc-big%1").arg(k));
    serveEvents(1500);
    EXPECT_LT(answered, kRequests) << "requests beyond the limit wait";
    client->resumeReading();
    for (int k = 0; k < kRequests; ++k) {
        const QString reply = client->nextMessage(10000);
        ASSERT_TRUE(reply.startsWith(QStringLiteral("{\"act\":\"uc-big%1\",").arg(k))) << k;
    }
    EXPECT_EQ(answered, kRequests);
}

// Events keep coming for a page that reads nothing: beyond the hard limit its connection is reset.
TEST_F(FrmMainSvcTest, PeerThatNeverReadsIsResetBeyondTheHardLimit) {
    auto client = connect();
    ASSERT_TRUE(client->upgrade("/ws/DEAF"));
    client->pauseReading();
    const QString event(8 * 1024 * 1024, u'e');
    int pushed = 0;
    int idx = 1;
    while (pushed < 40 && svc.PushToClient(event, idx, QStringLiteral("DEAF")))
        ++pushed;
    EXPECT_LT(pushed, 40);
    EXPECT_GE(qint64(pushed) * event.size(), FrmMainSvc::kHardSendLimit);
    EXPECT_NE(svc.SlotState(1), 7);
    EXPECT_TRUE(client->waitClosed());
}

// ---- Dispatcher ----

TEST_F(FrmMainSvcTest, ComponentWordsWithoutAReplyGiveTheErrorReply) {
    svc.Components().vexor = nullptr; // the serial control plugs in with the main object
    for (const char* act : {"vexor-open", "VEXOR-open", "vevudu-scan", "uc-x", "pavisto-capture",
                            "fingerprint-x", "printer-x", "nothing-x"}) {
        auto req = httpRequest("GET / HTTP/1.1\r\n\r\n");
        const QString msg = QStringLiteral("act=") + QString::fromLatin1(act);
        EXPECT_EQ(svc.DoRequest(*req, msg),
                  QStringLiteral("{\"act\":\"%1\",\"STAT\":-9,\"msg\":\"error command.\"}")
                      .arg(QString::fromLatin1(act)));
    }
    auto req = httpRequest("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(svc.DoRequest(*req, QString()),
              QStringLiteral("{\"act\":\"\",\"STAT\":-9,\"msg\":\"error command.\"}"));
    EXPECT_EQ(svc.DoRequest(*req, QStringLiteral("act=tglobal-nosuch")),
              QStringLiteral("{\"act\":\"tglobal-nosuch\",\"STAT\":-9,\"msg\":\"error command.\"}"));
}

// The act text comes from the page; whatever it holds, the reply stays JSON with the act as sent.
TEST_F(FrmMainSvcTest, ActTextIsEscapedInReplies) {
    svc.Components().vexor = [](httpInfoCtrl& r, const QString& ws) {
        return QStringLiteral("{\"act\":\"") + r.act(ws) + QStringLiteral("\",\"STAT\":1}");
    };
    const QString acts[] = {
        QStringLiteral("nothing-\"x"),
        QStringLiteral("vexor-a\"b\\c"),
        QStringLiteral("vexor-") + QChar(0) + QChar(1) + QStringLiteral("\t/"),
        QStringLiteral("tglobal-gettxt\"}"),
        QStringLiteral("config\""),
        QStringLiteral("cgevents\n"),
    };
    for (const QString& act : acts) {
        auto req = httpRequest("GET / HTTP/1.1\r\n\r\n");
        QString message = QStringLiteral("act=") + QString::fromLatin1(QUrl::toPercentEncoding(act));
        const QString reply = svc.DoRequest(*req, message);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << reply.toStdString();
        EXPECT_EQ(doc.object().value(QStringLiteral("act")).toString(), act) << reply.toStdString();
    }
}

TEST_F(FrmMainSvcTest, PluggedComponentsReceiveTheirRequests) {
    QStringList calls;
    auto entry = [&](const char* name) {
        return [&calls, name](httpInfoCtrl& r, const QString& ws) {
            calls << QString::fromLatin1(name) + u':' + r.GetPath(1, ws);
            return QStringLiteral("{\"act\":\"") + r.act(ws) + QStringLiteral("\",\"STAT\":1}");
        };
    };
    svc.Components().vexor = entry("vexor");
    svc.Components().vevudu = entry("vevudu");
    svc.Components().uc = entry("uc");
    svc.Components().pavisto = entry("pavisto");
    auto req = httpRequest("GET /VEXOR/open HTTP/1.1\r\n\r\n");
    EXPECT_EQ(svc.DoRequest(*req, QString()), QStringLiteral("{\"act\":\"VEXOR-open\",\"STAT\":1}"));
    for (const char* act : {"vevudu-scan", "uc-read", "pavisto-capture"})
        svc.DoRequest(*req, QStringLiteral("act=") + QLatin1String(act));
    EXPECT_EQ(calls, (QStringList{"vexor:open", "vevudu:scan", "uc:read", "pavisto:capture"}));

    svc.Components().uc = [](httpInfoCtrl&, const QString&) { return QString(); };
    EXPECT_EQ(svc.DoRequest(*req, QStringLiteral("act=uc-nosuch")),
              QStringLiteral("{\"act\":\"uc-nosuch\",\"STAT\":-9,\"msg\":\"error command.\"}"));
}

TEST_F(FrmMainSvcTest, DeferredRepliesLeaveWhenAnsweredAndHoldTheirConnectionsInput) {
    std::vector<FrmMainSvc::LateReply> later;
    svc.Components().uc = [&](httpInfoCtrl& http, const QString&) {
        later.push_back(svc.DeferReply(http));
        return QString();
    };
    auto plain = connect();
    plain->send("GET /uc/read?callback=cb HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return later.size() == 1; }));
    auto ws = connect();
    ASSERT_TRUE(ws->upgrade("/ws/K"));
    ws->sendText(QStringLiteral("act=uc-read"));
    ASSERT_TRUE(waitUntil([&] { return later.size() == 2; }));
    ws->sendText(QStringLiteral("act=tglobal-gettxt&tfn=none-such"));
    serveEvents(100);
    EXPECT_TRUE(plain->received().isEmpty()) << "no error reply in place of the deferred one";
    EXPECT_TRUE(ws->received().isEmpty()) << "the connection's next request waits for the deferred reply";

    later[1](QStringLiteral("{\"act\":\"uc-read\",\"STAT\":1}"));
    EXPECT_EQ(ws->nextMessage(), QStringLiteral("{\"act\":\"uc-read\",\"STAT\":1}"));
    EXPECT_TRUE(ws->nextMessage().startsWith(QStringLiteral("{\"act\":\"tglobal-gettxt\"")));

    later[0](QStringLiteral("{\"act\":\"uc-read\",\"STAT\":2}"));
    ASSERT_TRUE(plain->waitClosed());
    EXPECT_EQ(bodyOf(plain->received()), QByteArray("cb({\"act\":\"uc-read\",\"STAT\":2})"));

    auto req = httpRequest("GET / HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(svc.DeferReply(*req)) << "a request object of no slot cannot be answered later";
}

TEST_F(FrmMainSvcTest, ConfigHandsOutANewClientId) {
    auto req = httpRequest("GET /config HTTP/1.1\r\n\r\n");
    const QString reply = svc.DoRequest(*req, QString());
    const QRegularExpression shape(QStringLiteral(
        R"re(^\{"act":"config","STAT":1,"msg":"ok","PORTNO":9132,"OVLID":"([0-9A-F]{32})"\}$)re"));
    const QRegularExpressionMatch m = shape.match(reply);
    ASSERT_TRUE(m.hasMatch()) << reply.toStdString();
    EXPECT_EQ(req->WsKey(), m.captured(1));
    const QString second = svc.DoRequest(*req, QString());
    EXPECT_NE(shape.match(second).captured(1), m.captured(1));
}

TEST_F(FrmMainSvcTest, CgeventsCollectsTheNamedSources) {
    QStringList asked;
    svc.Components().vexorEvents = [&](httpInfoCtrl&, const QString& port) {
        asked << QStringLiteral("vexor ") + port;
        return port == QStringLiteral("COM3") ? QStringLiteral("{\"act\":\"Vexor-OnDataIn_COM3\"}")
                                              : QString();
    };
    svc.Components().vevuduEvents = [&] {
        asked << QStringLiteral("vevudu");
        return QStringLiteral("{\"act\":\"Vevudu-OnDataIn\"}");
    };
    svc.Components().pavistoEvents = [&] {
        asked << QStringLiteral("pavisto");
        return QString();
    };
    auto req = httpRequest(
        "GET /cgevents?evs=Vexor-OnDataIn_COM3,Vevudu-OnDataIn,_x,vevudu-OnDataIn,Vexor-OnDataIn_COM4,"
        "Pavisto-OnDataIn HTTP/1.1\r\n\r\n");
    EXPECT_EQ(svc.DoRequest(*req, QString()),
              QStringLiteral("{\"act\":\"cgevents\",\"STAT\":1,\"EVDS\":[{\"act\":\"Vexor-OnDataIn_COM3\"},{"
                             "\"act\":\"Vevudu-OnDataIn\"}]}"));
    EXPECT_EQ(asked, (QStringList{"vexor COM3", "vevudu", "vexor COM4", "pavisto"}));

    auto empty = httpRequest("GET /cgevents HTTP/1.1\r\n\r\n");
    EXPECT_EQ(svc.DoRequest(*empty, QString()),
              QStringLiteral("{\"act\":\"cgevents\",\"STAT\":1,\"EVDS\":[]}"));
}

// ---- Event routing ----

TEST_F(FrmMainSvcTest, EventsFindTheWebSocketOfTheirKey) {
    auto k1 = connect();
    auto k2 = connect();
    ASSERT_TRUE(k1->upgrade("/ws/K1"));
    ASSERT_TRUE(k2->upgrade("/ws/K2"));
    // A plain HTTP request with the same id as a key, waiting for its body: no frame may go there.
    auto plain = connect();
    plain->send("POST /x?OVLID=K3 HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return svc.RequestObject(3) && svc.RequestObject(3)->Method() == "POST"; }));

    int idx = 0;
    EXPECT_TRUE(svc.PushToClient(QStringLiteral("{\"ev\":2}"), idx, QStringLiteral("K2")));
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(k2->nextMessage(), QStringLiteral("{\"ev\":2}"));

    bool delivered = true;
    int portIdx = 0;
    svc.CommDataIn(QStringLiteral("{\"ev\":3}"), portIdx, delivered, QStringLiteral("K3"));
    EXPECT_FALSE(delivered);
    EXPECT_EQ(portIdx, 0);
    serveEvents(50);
    EXPECT_TRUE(plain->received().isEmpty());

    // "config" over a WebSocket replaces its key: events for the old key find nobody.
    k1->sendText(QStringLiteral("act=config"));
    EXPECT_TRUE(k1->nextMessage().contains(QStringLiteral("\"OVLID\"")));
    idx = 1;
    EXPECT_FALSE(svc.PushToClient(QStringLiteral("x"), idx, QStringLiteral("K1")));
}

TEST_F(FrmMainSvcTest, BridgeEventsGoToTheirSlotWhenItIsAWebSocket) {
    auto ws = connect();
    auto plain = connect();
    ASSERT_TRUE(ws->upgrade("/ws/A"));
    plain->send("GET /x");
    ASSERT_TRUE(waitUntil([&] { return svc.SlotState(2) == 7; }));
    svc.ScanStateChange(QStringLiteral("{\"act\":\"Vevudu-OnDataIn\"}"), QString(), 1);
    svc.ScStateChange(QStringLiteral("{\"act\":\"Pavisto-OnDataIn\"}"), QString(), 2);
    EXPECT_EQ(ws->nextMessage(), QStringLiteral("{\"act\":\"Vevudu-OnDataIn\"}"));
    serveEvents(50);
    EXPECT_TRUE(plain->received().isEmpty());
}

} // namespace

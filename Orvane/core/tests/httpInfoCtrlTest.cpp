/*
 * Exercises httpInfoCtrl only through its public calls. Byte arrays are pushed in pieces, and the
 * fixture records every text raised by WSDataIn and every byte array raised by WSDataSend. The
 * HTTP tests check when a head or body counts as complete, and how path, act, parameters, headers
 * and the timeout are read. The limit tests check when a request is refused. The WebSocket tests
 * upgrade first, then feed masked frames from wstest::clientFrame and compare the raised messages
 * and the sent answers. Several tests reuse the fixture's one object, calling Clear between cases.
 */
#include "httpInfoCtrl.h"

#include "WsTestFrames.h"
#include "codepage.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using wstest::clientFrame;

// Each int is cut to a char, so expected frames can be written as plain hex lists such as {0x8A,
// 0x00}.
QByteArray bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

// A request object whose raised events are recorded.
class httpInfoCtrlTest : public ::testing::Test {
protected:
    // The recorders are connected before Clear runs, so every test starts from a cleared object
    // whose timeout clock has just been started. TimeOutAfterFiveWholeSeconds shows that an object
    // never cleared counts as timed out.
    void SetUp() override {
        QObject::connect(&req, &httpInfoCtrl::WSDataIn, [this](const QString& t) { messages << t; });
        QObject::connect(&req, &httpInfoCtrl::WSDataSend, [this](const QByteArray& b) { sent << b; });
        req.Clear();
    }

    // pushData takes a non-const array and empties it, so the data is copied first. The check runs
    // for every piece, including pieces pushed from inside a message handler.
    void push(const QByteArray& data) {
        QByteArray b = data;
        req.pushData(b);
        EXPECT_TRUE(b.isEmpty()) << "the caller's array is emptied";
    }

    // The handshake must produce exactly one sent array, the 101 answer. It is then dropped so
    // that later comparisons see only frame answers. A failed ASSERT here returns from this helper
    // only, and the calling test goes on.
    void upgrade(const QByteArray& path = "/ws/ABC") {
        push("GET " + path +
             " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
             "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        ASSERT_TRUE(req.isWebsocket());
        ASSERT_EQ(sent.size(), 1);
        sent.clear();
    }

    httpInfoCtrl req;
    QStringList messages;
    QList<QByteArray> sent;
};

// ---- HTTP ----

TEST_F(httpInfoCtrlTest, HeadInThreePiecesIsParsedWhenComplete) {
    // The head arrives in three pieces and stays unparsed until the blank line completes it.
    push("GET /tglobal/getmac?callback=cb HTTP/1.1\r\n");
    EXPECT_FALSE(req.IsOk());
    push("Host: localhost\r\n");
    EXPECT_TRUE(req.header().isEmpty());
    push("\r\n");
    EXPECT_TRUE(req.IsOk());
    EXPECT_EQ(req.Method(), QStringLiteral("GET"));
    EXPECT_EQ(req.Params(QStringLiteral("callback")), QStringLiteral("cb"));
}

TEST_F(httpInfoCtrlTest, BreakOnlyAtTheVeryStartDoesNotEndAHead) {
    // According to these expectations, a break standing alone at offset zero ends nothing yet.
    // Once more bytes arrive, everything after that first break becomes the body.
    push("\r\n\r\n");
    EXPECT_TRUE(req.header().isEmpty());
    push("GET /x HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(req.header().isEmpty());
    EXPECT_EQ(req.PostData(), QStringLiteral("GET /x HTTP/1.1\r\n\r\n"))
        << "the body follows the first break";
}

TEST_F(httpInfoCtrlTest, BreakAcrossByteDigitsIsNoHeadEnd) {
    // The bytes 30 D0 A0 D0 A0 read "30D0A0D0A0" in the buffer; the break pattern straddles bytes.
    push(QByteArray("GET /x HTTP/1.1\r\nX: ") + QByteArray("\x30\xD0\xA0\xD0\xA0", 5));
    EXPECT_TRUE(req.header().isEmpty());
    // Only this real CR LF CR LF pair completes the head.
    push("\r\n\r\n");
    EXPECT_FALSE(req.header().isEmpty());
}

TEST_F(httpInfoCtrlTest, TargetPathActAndSegments) {
    // Query keeps the query string and path drops it. act joins the path segments with '-', and
    // GetPath gives a null string for an index past the end or below zero.
    push("GET /vexor/open?x=1 HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(req.Query(), QStringLiteral("/vexor/open?x=1"));
    EXPECT_EQ(req.path(), QStringLiteral("/vexor/open"));
    EXPECT_EQ(req.act(), QStringLiteral("vexor-open"));
    EXPECT_EQ(req.GetPath(0), QStringLiteral("vexor"));
    EXPECT_EQ(req.GetPath(1), QStringLiteral("open"));
    EXPECT_EQ(req.GetPath(2), QString());
    EXPECT_EQ(req.GetPath(-1), QString());
}

TEST_F(httpInfoCtrlTest, ActOfPathForms) {
    struct Case {
        const char* target;
        const char* act;
    };
    // A trailing slash leaves a trailing '-' and the root path gives an empty act. Slashes inside
    // the query do not count, because only the path is split.
    for (const Case c : {Case{"/vexor/open/", "vexor-open-"}, Case{"/", ""}, Case{"/a/b/c?q=/x", "a-b-c"}}) {
        req.Clear();
        push(QByteArray("GET ") + c.target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(req.act(), QString::fromLatin1(c.act)) << c.target;
    }
}

TEST_F(httpInfoCtrlTest, MessageTextIsReadAlone) {
    // Given a message text, act and GetPath read that text's act parameter and split "vexor-open"
    // at '-'. The URL's own act=other-x is ignored.
    push("GET /tglobal/getmac?act=other-x HTTP/1.1\r\n\r\n");
    const QString msg = QStringLiteral("act=vexor-open&cn=COM3");
    EXPECT_EQ(req.act(msg), QStringLiteral("vexor-open"));
    EXPECT_EQ(req.GetPath(0, msg), QStringLiteral("vexor"));
    EXPECT_EQ(req.GetPath(1, msg), QStringLiteral("open"));
    EXPECT_EQ(req.act(QStringLiteral("cn=COM3")), QString()) << "no fall-back to the URL";
    EXPECT_EQ(req.GetPath(0, QStringLiteral("cn=COM3")), QString());
}

TEST_F(httpInfoCtrlTest, ParamsFromQueryThenBody) {
    // Content-Length 11 is exactly the length of "p=5&r=5&s=7". The query is searched first: q
    // takes its last value 2, r keeps 1 over the body's 5, and p's empty value passes on to the
    // body's 5.
    push("POST /x?p=&q=1&q=2&r=1 HTTP/1.1\r\nContent-Length: 11\r\n\r\np=5&r=5&s=7");
    EXPECT_EQ(req.Params(QStringLiteral("q")), QStringLiteral("2")) << "the last match wins";
    EXPECT_EQ(req.Params(QStringLiteral("p")), QStringLiteral("5")) << "an empty query value falls through";
    EXPECT_EQ(req.Params(QStringLiteral("r")), QStringLiteral("1"));
    EXPECT_EQ(req.Params(QStringLiteral("s")), QStringLiteral("7"));
    EXPECT_EQ(req.Params(QStringLiteral("Q")), QString()) << "names are compared exactly";
}

TEST_F(httpInfoCtrlTest, GetLongTable) {
    // The expected values include these cases. TRUE gives 1, while false and abc give the default
    // -1. The eleven-digit value gives 0, not the default. 2.5 gives 2 and 3.5 gives 4, so halves
    // go to the even neighbour. The exponent form +1e3 gives 1000.
    push("GET /x?a=12&b=TRUE&c=false&d=abc&e=99999999999&f=2.5&g=3.5&h=-7&i=+1e3&j= 4 HTTP/1.1\r\n\r\n");
    struct Case {
        const char* name;
        int expected;
    };
    const Case cases[] = {{"a", 12}, {"b", 1},  {"c", -1},   {"d", -1}, {"e", 0},       {"f", 2},
                          {"g", 4},  {"h", -7}, {"i", 1000}, {"j", 4},  {"missing", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(req.GetLong(QString::fromLatin1(c.name), QString(), -1), c.expected) << c.name;
}

TEST_F(httpInfoCtrlTest, NamedHeadersAreExactPrefixMatches) {
    // Names are compared with exact case as prefixes of header lines. "Content" therefore finds
    // Content-Type, while "host" finds nothing.
    push("GET / HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n\r\n");
    EXPECT_EQ(req.Headers(QStringLiteral("Host")), QStringLiteral("a"));
    EXPECT_EQ(req.Headers(QStringLiteral("host")), QString());
    EXPECT_EQ(req.Headers(QStringLiteral("Content")), QStringLiteral("text/plain"));
}

TEST_F(httpInfoCtrlTest, PostWaitsForContentLength) {
    // Only 4 of the 10 announced body bytes are here, so the request waits until the other 6
    // arrive.
    push("POST /tglobal/settxt HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd");
    EXPECT_FALSE(req.IsOk());
    push("efghij");
    EXPECT_TRUE(req.IsOk());
    EXPECT_EQ(req.PostData(), QStringLiteral("abcdefghij"));
}

TEST_F(httpInfoCtrlTest, PostLengthForms) {
    struct Case {
        const char* header;
        bool completeWithHead;
    };
    // Only the exact-case name with a readable length of 5 makes the request wait for a body. The
    // "x9" value, the lower-case name and the eleven-digit length all leave it complete with the
    // head.
    for (const Case c : {Case{"Content-Length: x9", true}, Case{"content-length: 5", true},
                         Case{"Content-Length: 5", false}, Case{"Content-Length: 99999999999", true}}) {
        req.Clear();
        push(QByteArray("POST /a HTTP/1.1\r\n") + c.header + "\r\n\r\n");
        EXPECT_EQ(req.IsOk(), c.completeWithHead) << c.header;
    }
}

TEST_F(httpInfoCtrlTest, WsKeyOfPlainRequestIsTheOvlidParameter) {
    // For a plain request the key is the OVLID query parameter, and setWsKey replaces it.
    push("GET /cgevents?OVLID=K1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(req.WsKey(), QStringLiteral("K1"));
    req.setWsKey(QStringLiteral("K2"));
    EXPECT_EQ(req.WsKey(), QStringLiteral("K2"));
}

TEST_F(httpInfoCtrlTest, ResponseBytes) {
    // An empty text gives just CR LF. Other text is UTF-8 with nothing appended: U+4E2D becomes E4
    // B8 AD.
    EXPECT_EQ(req.ResponseBytes(QString()), QByteArray("\r\n"));
    EXPECT_EQ(req.ResponseBytes(QStringLiteral("a\u4e2d")), QByteArray("a\xE4\xB8\xAD"));
}

TEST_F(httpInfoCtrlTest, TimeOutAfterFiveWholeSeconds) {
    // The clock is captured by reference, so the lambda sees each change. SetClock comes before
    // Clear so that the start stamp uses it. Trace: the start is 10:00:00.900, +4 s (10:00:04.900)
    // is not timed out, and a further +2 s (10:00:06.900) is.
    QDateTime clock = QDateTime(QDate(2024, 1, 1), QTime(10, 0, 0, 900));
    req.SetClock([&] { return clock; });
    req.Clear();
    clock = clock.addSecs(4);
    EXPECT_FALSE(req.IsTimeOut());
    clock = clock.addSecs(2);
    EXPECT_TRUE(req.IsTimeOut());

    httpInfoCtrl fresh;
    EXPECT_TRUE(fresh.IsTimeOut()) << "never cleared";
}

TEST_F(httpInfoCtrlTest, HeadWithoutMethodIsNeverComplete) {
    // A head with no recognised method is stored but never completes.
    push("garbage\r\n\r\n");
    EXPECT_FALSE(req.header().isEmpty());
    EXPECT_FALSE(req.IsOk());
}

// ---- Limits ----

TEST_F(httpInfoCtrlTest, OversizedHeadIsRefused) {
    // kMaxHeadBytes of 'a' after the prefix and with no break crosses the limit. A head 100 bytes
    // shorter, with its break, is served.
    push("GET /x HTTP/1.1\r\nX: " + QByteArray(httpInfoCtrl::kMaxHeadBytes, 'a'));
    EXPECT_TRUE(req.IsRefused());
    req.Clear();
    push("GET /x HTTP/1.1\r\nX: " + QByteArray(httpInfoCtrl::kMaxHeadBytes - 100, 'a') + "\r\n\r\n");
    EXPECT_FALSE(req.IsRefused()) << "a head just under the limit is served";
    EXPECT_TRUE(req.IsOk());
}

TEST_F(httpInfoCtrlTest, OversizedBodyIsRefused) {
    // A length one past kMaxBodyBytes is refused from the head alone. Then a GET with no length
    // receives 16 chunks of 1 MiB, exactly 16 MiB, which is still accepted, and one more byte is
    // refused.
    push("POST /x HTTP/1.1\r\nContent-Length: " + QByteArray::number(httpInfoCtrl::kMaxBodyBytes + 1) +
         "\r\n\r\n");
    EXPECT_TRUE(req.IsRefused()) << "announced";
    req.Clear();
    push("GET /x HTTP/1.1\r\n\r\n");
    const QByteArray chunk(1024 * 1024, 'b');
    for (int i = 0; i < 16; ++i)
        push(chunk);
    EXPECT_FALSE(req.IsRefused());
    push("b");
    EXPECT_TRUE(req.IsRefused()) << "received";
}

// ---- WebSocket ----

TEST_F(httpInfoCtrlTest, UpgradeAnswersAndTakesTheKeyOfThePath) {
    // Per RFC 6455, the expected accept value is derived from this Sec-WebSocket-Key. The method
    // becomes "WS" and the key is the second path segment, without its query.
    push("GET /ws/ABC?x=1 HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_TRUE(req.isWebsocket());
    EXPECT_EQ(req.Method(), QStringLiteral("WS"));
    EXPECT_EQ(req.WsKey(), QStringLiteral("ABC"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].startsWith("HTTP/1.1 101 Switching Protocols\r\n"));
    EXPECT_TRUE(sent[0].contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
    EXPECT_FALSE(req.IsTimeOut());

    req.Clear();
    // "/ws" has a single segment, so the key stays empty and the OVLID parameter is not consulted.
    push("GET /ws?OVLID=K HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\n");
    EXPECT_EQ(req.WsKey(), QString()) << "one segment: no key, and no OVLID fall-back";
}

TEST_F(httpInfoCtrlTest, KeyHeaderInOtherCaseIsNoUpgrade) {
    // The key header is matched with exact case, so the lower-case form stays a plain GET.
    push("GET /ws/A HTTP/1.1\r\nsec-websocket-key: abc\r\n\r\n");
    EXPECT_FALSE(req.isWebsocket());
    EXPECT_EQ(req.Method(), QStringLiteral("GET"));
}

TEST_F(httpInfoCtrlTest, MaskedFrameWholeAndInPieces) {
    upgrade();
    // The cut after 3 bytes splits the mask key, and nothing is raised until the rest arrives.
    push(clientFrame(1, "hello"));
    EXPECT_EQ(messages, QStringList{"hello"});
    const QByteArray f = clientFrame(1, "world");
    push(f.left(3));
    EXPECT_EQ(messages.size(), 1);
    push(f.mid(3));
    EXPECT_EQ(messages, (QStringList{"hello", "world"}));
}

TEST_F(httpInfoCtrlTest, SixteenBitHeaderWaitsForAllOfIt) {
    upgrade();
    // A 200-byte payload uses the 16-bit length form, giving a header of 2 + 2 + 4 mask bytes = 8.
    // Six bytes leave the mask incomplete, so nothing is raised or sent.
    const QByteArray f = clientFrame(1, QByteArray(200, 'z'));
    push(f.left(6));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(sent.isEmpty());
    push(f.mid(6));
    EXPECT_EQ(messages, QStringList{QString(200, u'z')});
}

TEST_F(httpInfoCtrlTest, FramesOfOneArrivalComeInOrder) {
    upgrade();
    push(clientFrame(1, "one") + clientFrame(1, "two") + clientFrame(1, "three"));
    EXPECT_EQ(messages, (QStringList{"one", "two", "three"}));
}

TEST_F(httpInfoCtrlTest, FragmentedMessageSeparatelyAndInOneArrival) {
    upgrade();
    // Opcode 1 without FIN opens a message, and continuation opcode 0 with FIN completes it as
    // "abcd".
    push(clientFrame(1, "ab", false));
    EXPECT_TRUE(messages.isEmpty());
    push(clientFrame(0, "cd", true));
    EXPECT_EQ(messages, QStringList{"abcd"});
    messages.clear();
    push(clientFrame(1, "x", false) + clientFrame(0, "y", false) + clientFrame(0, "z", true));
    EXPECT_EQ(messages, QStringList{"xyz"}) << "a complete message is raised without waiting for more bytes";
}

TEST_F(httpInfoCtrlTest, CharacterSplitBetweenFragmentsArrivesWhole) {
    upgrade();
    // The UTF-8 form has 9 bytes: a(1), U+4E2D(3), U+1F600(4), b(1). left(2) ends inside U+4E2D,
    // and mid(2, 4) ends inside the emoji. The text is whole only if decoding waits for the last
    // fragment.
    const QByteArray utf8 = QStringLiteral("a\u4e2d\U0001F600b").toUtf8();
    push(clientFrame(1, utf8.left(2), false) + clientFrame(0, utf8.mid(2, 4), false) +
         clientFrame(0, utf8.mid(6)));
    EXPECT_EQ(messages, QStringList{QStringLiteral("a\u4e2d\U0001F600b")});
}

TEST_F(httpInfoCtrlTest, PingIsAnsweredWithItsPayloadAndRaisesNothing) {
    upgrade();
    // An empty ping (opcode 9) is answered by the pong 8A 00. Of "stamp-1", 8 bytes are 6 header
    // bytes and 2 payload bytes, so no pong may leave yet.
    push(clientFrame(9, QByteArray()));
    EXPECT_EQ(sent, QList<QByteArray>{bytes({0x8A, 0x00})});
    sent.clear();
    const QByteArray ping = clientFrame(9, "stamp-1");
    push(ping.left(8));
    EXPECT_TRUE(sent.isEmpty());
    push(ping.mid(8));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], bytes({0x8A, 0x07}) + "stamp-1");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(httpInfoCtrlTest, ControlFramesBetweenFragmentsLeaveTheMessageOpen) {
    upgrade();
    // The ping is answered and the pong is not, while the two fragments around them still join.
    push(clientFrame(1, "ab", false) + clientFrame(9, "p") + clientFrame(10, "q") + clientFrame(0, "cd"));
    EXPECT_EQ(messages, QStringList{"abcd"});
    EXPECT_EQ(sent, QList<QByteArray>{bytes({0x8A, 0x01, 'p'})});
}

TEST_F(httpInfoCtrlTest, CloseIsAnsweredAndNeverDispatched) {
    upgrade();
    // Close code 1000 (03 E8) is echoed without its reason "bye". Nothing after the close is
    // raised, whether it comes in the same push or later.
    push(clientFrame(8, bytes({0x03, 0xE8}) + "bye") + clientFrame(1, "after"));
    EXPECT_EQ(sent, QList<QByteArray>{bytes({0x88, 0x02, 0x03, 0xE8})});
    EXPECT_TRUE(messages.isEmpty()) << "neither the close payload nor anything after it";
    sent.clear();
    push(clientFrame(1, "later"));
    EXPECT_TRUE(messages.isEmpty());

    req.Clear();
    upgrade();
    push(clientFrame(8, QByteArray()));
    EXPECT_EQ(sent, QList<QByteArray>{bytes({0x88, 0x00})});
}

// Control frames outside RFC 6455 and close codes a peer may not send end the connection with a
// protocol error; the codes it may send are answered with themselves.
TEST_F(httpInfoCtrlTest, ControlFramesOutsideTheProtocolAreClosedWith1002) {
    // This answer is a close with code 1002 (03 EA). The refused cases are control payloads above
    // 125 bytes (the 8-byte header of the 200-byte ping already announces one), fragmented control
    // frames, one-byte closes and close codes outside the ranges that are echoed.
    const QByteArray protocolError = bytes({0x88, 0x02, 0x03, 0xEA});
    const struct {
        const char* what;
        QByteArray frame;
        QByteArray answer;
    } cases[] = {
        {"ping of 126 bytes", clientFrame(9, QByteArray(126, 'p')), protocolError},
        {"ping of 200 bytes, header alone", clientFrame(9, QByteArray(200, 'p')).left(8), protocolError},
        {"pong of 126 bytes", clientFrame(10, QByteArray(126, 'p')), protocolError},
        {"close of 126 bytes", clientFrame(8, bytes({0x03, 0xE8}) + QByteArray(124, 'r')), protocolError},
        {"fragmented ping", clientFrame(9, "p", false), protocolError},
        {"close with one byte", clientFrame(8, bytes({0x03})), protocolError},
        {"close 999", clientFrame(8, bytes({0x03, 0xE7})), protocolError},
        {"close 1004", clientFrame(8, bytes({0x03, 0xEC})), protocolError},
        {"close 1005", clientFrame(8, bytes({0x03, 0xED})), protocolError},
        {"close 1006", clientFrame(8, bytes({0x03, 0xEE})), protocolError},
        {"close 1015", clientFrame(8, bytes({0x03, 0xF7})), protocolError},
        {"close 2999", clientFrame(8, bytes({0x0B, 0xB7})), protocolError},
        {"close 5000", clientFrame(8, bytes({0x13, 0x88})), protocolError},
        {"ping of 125 bytes", clientFrame(9, QByteArray(125, 'p')),
         bytes({0x8A, 0x7D}) + QByteArray(125, 'p')},
        {"close 1001", clientFrame(8, bytes({0x03, 0xE9})), bytes({0x88, 0x02, 0x03, 0xE9})},
        {"close 1014", clientFrame(8, bytes({0x03, 0xF6}) + "why"), bytes({0x88, 0x02, 0x03, 0xF6})},
        {"close 3000", clientFrame(8, bytes({0x0B, 0xB8})), bytes({0x88, 0x02, 0x0B, 0xB8})},
        {"close 4999", clientFrame(8, bytes({0x13, 0x87})), bytes({0x88, 0x02, 0x13, 0x87})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        req.Clear();
        sent.clear();
        messages.clear();
        upgrade();
        push(c.frame + clientFrame(1, "after"));
        EXPECT_EQ(sent, QList<QByteArray>{c.answer});
        // Only after an answered ping is anything read on; after a close, nothing is.
        const bool readsOn = c.answer != protocolError && uint8_t(c.frame[0]) == 0x89;
        EXPECT_EQ(messages, readsOn ? QStringList{"after"} : QStringList{});
    }
}

TEST_F(httpInfoCtrlTest, PausedMessagesWaitInTheBuffer) {
    upgrade();
    // This handler runs after the fixture's recorder, so "one" is recorded and then pauses the
    // connection. "two", the ping and the later close all wait. The first resume raises "two",
    // which pauses again. The second resume answers the ping and the close. After Clear, the
    // handler is still connected, so "three" pauses and "four" waits.
    QObject::connect(&req, &httpInfoCtrl::WSDataIn, [&](const QString&) { req.PauseMessages(); });
    push(clientFrame(1, "one") + clientFrame(1, "two") + clientFrame(9, "p"));
    push(clientFrame(8, bytes({0x03, 0xE8})));
    EXPECT_EQ(messages, QStringList{"one"});
    EXPECT_TRUE(sent.isEmpty()) << "the ping waits behind the message before it";
    req.ResumeMessages();
    EXPECT_EQ(messages, (QStringList{"one", "two"}));
    EXPECT_TRUE(sent.isEmpty());
    req.ResumeMessages();
    EXPECT_EQ(sent, (QList<QByteArray>{bytes({0x8A, 0x01, 'p'}), bytes({0x88, 0x02, 0x03, 0xE8})}));

    req.Clear(); // a new connection starts unpaused
    sent.clear();
    upgrade();
    push(clientFrame(1, "three") + clientFrame(1, "four"));
    EXPECT_EQ(messages, (QStringList{"one", "two", "three"}));
}

TEST_F(httpInfoCtrlTest, ReservedBitsDoNotChangeTheOpcode) {
    upgrade();
    QByteArray f = clientFrame(1, "rsv");
    // 0xC1 is FIN, RSV1 and opcode 1, and it is still read as text.
    f[0] = char(0xC1);
    push(f);
    EXPECT_EQ(messages, QStringList{"rsv"});
}

TEST_F(httpInfoCtrlTest, OversizedMessageIsClosedWith1009) {
    upgrade();
    // The first fragment is 8 MiB. The second announces 8 MiB + 1, and its 14-byte header, inside
    // the first 20 bytes, is enough for a 1009 close (03 F1) before any payload is read.
    const QByteArray half(8 * 1024 * 1024, 'h');
    push(clientFrame(1, half, false));
    EXPECT_FALSE(req.IsRefused());
    push(clientFrame(0, half + "x", true).left(20)); // the header already tells
    EXPECT_TRUE(req.IsRefused());
    EXPECT_EQ(sent, QList<QByteArray>{bytes({0x88, 0x02, 0x03, 0xF1})});
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(httpInfoCtrlTest, FrameAnnouncingTwoGigabytesIsClosedWith1009) {
    // Both 64-bit lengths are refused from the header: 0x80000000 and a length above 32 bits. 0x82
    // is FIN plus binary, and 0xFF is the mask bit plus 127.
    for (const QByteArray& len : {bytes({0, 0, 0, 0, 0x80, 0, 0, 0}), bytes({0, 0, 0, 1, 0, 0, 0, 5})}) {
        req.Clear();
        sent.clear();
        upgrade();
        push(bytes({0x82, 0xFF}) + len + bytes({1, 2, 3, 4}));
        EXPECT_TRUE(req.IsRefused());
        EXPECT_EQ(sent, QList<QByteArray>{bytes({0x88, 0x02, 0x03, 0xF1})});
    }
}

TEST_F(httpInfoCtrlTest, ArrivalDuringAMessageHandlerIsReadAfterIt) {
    upgrade();
    QStringList order;
    // The frame pushed inside the handler is not raised re-entrantly. "second" begins only after
    // "first" has ended.
    QObject::connect(&req, &httpInfoCtrl::WSDataIn, [&](const QString& t) {
        order << "begin " + t;
        if (t == QStringLiteral("first")) push(clientFrame(1, "second"));
        order << "end " + t;
    });
    push(clientFrame(1, "first"));
    EXPECT_EQ(order, (QStringList{"begin first", "end first", "begin second", "end second"}));
}

TEST_F(httpInfoCtrlTest, ClearDuringAMessageHandlerStopsThePass) {
    upgrade();
    // Clear inside a handler ends the pass, so "two" is never raised.
    QObject::connect(&req, &httpInfoCtrl::WSDataIn, [&](const QString& t) {
        if (t == QStringLiteral("one")) req.Clear();
    });
    push(clientFrame(1, "one") + clientFrame(1, "two"));
    EXPECT_EQ(messages, QStringList{"one"});
    EXPECT_FALSE(req.isWebsocket());
}

TEST_F(httpInfoCtrlTest, WsSendLengthForms) {
    upgrade();
    // 125 units fit the 7-bit length 0x7D, giving a frame of 2 + 125 = 127 bytes. 126 units need
    // 0x7E and the 16-bit length 00 7E.
    EXPECT_TRUE(req.wsSend(QString(125, u'a')));
    EXPECT_TRUE(req.wsSend(QString(126, u'a')));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].left(2), bytes({0x81, 0x7D}));
    EXPECT_EQ(sent[0].size(), 127);
    EXPECT_EQ(sent[1].left(4), bytes({0x81, 0x7E, 0x00, 0x7E}));
}

TEST_F(httpInfoCtrlTest, WsSendCutsEvery18000Units) {
    upgrade();
    // Trace: 18001 units split into 18000 and 1. The first frame is text without FIN (0x01), with
    // a 4-byte header. The last is continuation plus FIN (0x80). 40000 units split into 18000 +
    // 18000 + 4000, three frames.
    req.wsSend(QString(18000, u'a'));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(uint8_t(sent[0][0]), 0x81);
    sent.clear();
    req.wsSend(QString(18001, u'a'));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(uint8_t(sent[0][0]), 0x01);
    EXPECT_EQ(sent[0].size(), 4 + 18000);
    EXPECT_EQ(sent[1], bytes({0x80, 0x01, 'a'}));
    sent.clear();
    req.wsSend(QString(40000, u'a'));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(uint8_t(sent[1][0]), 0x00) << "middle pieces are continuation frames without FIN";
}

TEST_F(httpInfoCtrlTest, WsSendNeverSplitsASurrogatePair) {
    upgrade();
    const QString smiley = QString::fromUcs4(U"\U0001F600");
    // The surrogate pair sits at units 17999 and 18000, so a cut at 18000 would split it. Each
    // frame must decode without replacement characters, and the frames joined must equal the text.
    const QString text = QString(17999, u'a') + smiley + QStringLiteral("bc");
    req.wsSend(text);
    ASSERT_EQ(sent.size(), 2);
    QByteArray joined;
    // The frame is copied because takeFrames removes the bytes it reads from its argument.
    for (QByteArray frame : sent) {
        for (const wstest::Frame& f : wstest::takeFrames(frame)) {
            EXPECT_TRUE(QString::fromUtf8(f.payload).isValidUtf16());
            EXPECT_FALSE(QString::fromUtf8(f.payload).contains(QChar::ReplacementCharacter));
            joined += f.payload;
        }
    }
    EXPECT_EQ(QString::fromUtf8(joined), text);
}

} // namespace

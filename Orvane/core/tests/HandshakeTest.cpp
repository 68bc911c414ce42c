#include "Encoding.h"
#include "mSHA1.h"

#include <QCryptographicHash>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(HandshakeTest, Sha1MatchesFips180Vectors) {
    struct Case {
        QByteArray input;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {QByteArray(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SHA1Bytes(c.input).toHex(), QByteArray(c.digest)) << c.input.left(20).toStdString();
    }
}

TEST(HandshakeTest, Sha1PaddingEdges) {
    // Lengths around the 56-byte boundary of the padding, against Qt's SHA-1.
    for (int n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        QByteArray in(n, 'q');
        EXPECT_EQ(SHA1Bytes(in).size(), 20);
        EXPECT_EQ(SHA1Bytes(in).toHex(), QCryptographicHash::hash(in, QCryptographicHash::Sha1).toHex()) << n;
    }
}

TEST(HandshakeTest, Base64FollowsRfc4648) {
    struct Case {
        QByteArray in;
        const char* out;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {"\xff\xfe\xfd", "//79"}};
    for (const Case& c : cases)
        EXPECT_EQ(Base64EncodeBytes(c.in), QString::fromLatin1(c.out));

    const QString b19 = Base64EncodeBytes(QByteArray(19, '\x01'));
    const QString b20 = Base64EncodeBytes(QByteArray(20, '\x01'));
    const QString b21 = Base64EncodeBytes(QByteArray(21, '\x01'));
    EXPECT_EQ(b19.size(), 28);
    EXPECT_TRUE(b19.endsWith(QStringLiteral("==")));
    EXPECT_EQ(b20.size(), 28);
    EXPECT_TRUE(b20.endsWith(u'=') && !b20.endsWith(QStringLiteral("==")));
    EXPECT_EQ(b21.size(), 28);
    EXPECT_FALSE(b21.endsWith(u'='));
}

TEST(HandshakeTest, AcceptKeyOfRfc6455Sample) {
    EXPECT_EQ(GetWsAcceptKey(QStringLiteral("dGhlIHNhbXBsZSBub25jZQ==")),
              QStringLiteral("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
}

TEST(HandshakeTest, ReplyToRfc6455SampleRequest) {
    const QString request = QStringLiteral("GET /chat HTTP/1.1\r\n"
                                           "Host: server.example.com\r\n"
                                           "Upgrade: websocket\r\n"
                                           "Connection: Upgrade\r\n"
                                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                           "Origin: http://example.com\r\n"
                                           "Sec-WebSocket-Protocol: chat, superchat\r\n"
                                           "Sec-WebSocket-Version: 13\r\n\r\n");
    const QString reply = GetWsHandshake(request);
    ASSERT_TRUE(reply.endsWith(QStringLiteral("\r\n\r\n")));
    const QStringList lines = reply.left(reply.size() - 4).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("HTTP/1.1 101 Switching Protocols"));
    EXPECT_EQ(lines[1], QStringLiteral("Connection: Upgrade"));
    EXPECT_EQ(lines[2], QStringLiteral("Upgrade: websocket"));
    EXPECT_EQ(lines[3], QStringLiteral("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Server: ")));
    EXPECT_FALSE(reply.contains(QStringLiteral("Protocol: chat"))) << "no subprotocol is ever agreed";
}

TEST(HandshakeTest, HeaderValueLookup) {
    const QString head =
        QStringLiteral("GET / HTTP/1.1\r\nsec-websocket-key:   abc  \r\nX-Long-Name: v2\r\nTail: t");
    EXPECT_EQ(GetHeaderValue(head, QStringLiteral("Sec-WebSocket-Key")), QStringLiteral("abc"));
    EXPECT_EQ(GetHeaderValue(head, QStringLiteral("X-Long")), QStringLiteral("v2")) << "a prefix matches";
    EXPECT_EQ(GetHeaderValue(head, QStringLiteral("Tail")), QStringLiteral("t"))
        << "runs to the end without CR";
    EXPECT_EQ(GetHeaderValue(head, QStringLiteral("Missing")), QString());

    const QString far =
        QStringLiteral("GET / HTTP/1.1\r\nPad: ") + QString(40000, u'x') + QStringLiteral("\r\nKey: k\r\n");
    EXPECT_EQ(GetHeaderValue(far, QStringLiteral("Key")), QString())
        << "beyond 32,767 characters counts as missing";
}

TEST(HandshakeTest, Utf8Encode) {
    EXPECT_EQ(Utf8Encode(QString()), QByteArray());
    EXPECT_EQ(Utf8Encode(QStringLiteral("\u00e9")), QByteArray("\xC3\xA9"));
    EXPECT_EQ(Utf8Encode(QString::fromUcs4(U"\U0001F600")), QByteArray("\xF0\x9F\x98\x80"));
    QString lone;
    lone.append(QChar(0xD83D)).append(u'a');
    EXPECT_EQ(Utf8Encode(lone), QByteArray("\xEF\xBF\xBD"
                                           "a"))
        << "a lone surrogate becomes U+FFFD";
}

} // namespace

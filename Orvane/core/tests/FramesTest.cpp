#include "mWSProtocol.h"

#include <gtest/gtest.h>

namespace {

QByteArray bytes(std::initializer_list<int> v) {
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

TEST(FramesTest, AnalyzeHeaderReadsEachLengthForm) {
    struct Case {
        QByteArray head;
        int opcode;
        bool fin, mask;
        qint32 len, offset;
    };
    const Case cases[] = {
        {bytes({0x81, 0x05}), 1, true, false, 5, 2},
        {bytes({0x81, 0x85, 1, 2, 3, 4}), 1, true, true, 5, 6},
        {bytes({0x02, 0x7E, 0x01, 0x00}), 2, false, false, 256, 4},
        {bytes({0x80, 0xFE, 0xFF, 0xFF, 9, 9, 9, 9}), 0, true, true, 65535, 8},
        {bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}), 1, true, false, 65536, 10},
        {bytes({0x89, 0xFF, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4}), 9, true, true, 3, 14},
    };
    for (const Case& c : cases) {
        const WsFrameHeader h = AnalyzeHeader(c.head);
        SCOPED_TRACE(c.head.toHex().toStdString());
        EXPECT_EQ(h.Opcode, c.opcode);
        EXPECT_EQ(h.FIN, c.fin);
        EXPECT_EQ(h.Mask, c.mask);
        EXPECT_EQ(h.PayloadLen, c.len);
        EXPECT_EQ(h.DataOffset, c.offset);
        EXPECT_EQ(WsHeaderSize(uint8_t(c.head[0]), uint8_t(c.head[1])), c.offset);
    }
}

TEST(FramesTest, ReservedBitsAreKeptAndIgnored) {
    const WsFrameHeader h = AnalyzeHeader(bytes({0xC1, 0x00}));
    EXPECT_TRUE(h.RSV1);
    EXPECT_FALSE(h.RSV2);
    EXPECT_EQ(h.Opcode, 1);
}

TEST(FramesTest, AnnouncedLengthKeepsTheHighHalf) {
    const WsFrameHeader h = AnalyzeHeader(bytes({0x82, 0x7F, 0, 0, 0, 1, 0, 0, 0, 5}));
    EXPECT_EQ(h.AnnouncedLen, (quint64(1) << 32) + 5);
    EXPECT_EQ(h.PayloadLen, 5) << "PayloadLen takes the low 32 bits";
}

TEST(FramesTest, PickDataUnmasks) {
    const QByteArray key = bytes({0x37, 0xfa, 0x21, 0x3d});
    // RFC 6455 section 5.7: a masked "Hello".
    const QByteArray frame = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    const WsFrameHeader h = AnalyzeHeader(frame);
    EXPECT_EQ(PickData(frame, h), QByteArray("Hello"));
    EXPECT_EQ(PickData(bytes({0x81, 0x05}) + "Hello", AnalyzeHeader(bytes({0x81, 0x05}))),
              QByteArray("Hello"));
    EXPECT_EQ(PickData(bytes({0x89, 0x80, 1, 2, 3, 4}), AnalyzeHeader(bytes({0x89, 0x80, 1, 2, 3, 4}))),
              QByteArray());
}

TEST(FramesTest, PackDataChoosesTheShortestLengthForm) {
    struct Case {
        int n;
        QByteArray head;
    };
    const Case cases[] = {
        {1, bytes({0x81, 0x01})},
        {125, bytes({0x81, 0x7D})},
        {126, bytes({0x81, 0x7E, 0x00, 0x7E})},
        {65535, bytes({0x81, 0x7E, 0xFF, 0xFF})},
        {65536, bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    for (const Case& c : cases) {
        const QByteArray payload(c.n, 'p');
        const QByteArray frame = PackData(payload, WsText, true, 0);
        EXPECT_EQ(frame.left(c.head.size()), c.head) << c.n;
        EXPECT_EQ(frame.mid(c.head.size()), payload) << c.n;
    }
    EXPECT_EQ(PackData(QByteArray(), WsText, true, 0), QByteArray()) << "an empty payload forms no frame";
}

TEST(FramesTest, PackDataFirstByteByPiece) {
    EXPECT_EQ(uint8_t(PackData("x", WsText, false, 0)[0]), 0x01);
    EXPECT_EQ(uint8_t(PackData("x", WsText, false, 1)[0]), 0x00);
    EXPECT_EQ(uint8_t(PackData("x", WsText, true, 2)[0]), 0x80);
    EXPECT_EQ(uint8_t(PackData("x", WsPong, true, 0)[0]), 0x8A);
}

TEST(FramesTest, FixedFramesAndPackString) {
    EXPECT_EQ(PongFrame(), bytes({0x8A, 0x00}));
    EXPECT_EQ(CloseFrame(), bytes({0x88, 0x00}));
    EXPECT_EQ(PackString(QStringLiteral("\u00e9"), WsText, true, 0), bytes({0x81, 0x02, 0xC3, 0xA9}));
}

} // namespace

#pragma once
// WebSocket frames (RFC 6455 section 5) as the service reads and writes them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

// Opcodes the service acts on.
enum WsOpcode : int {
    WsContinuation = 0,
    WsText = 1,
    WsBinary = 2,
    WsClose = 8,
    WsPing = 9,
    WsPong = 10,
};

// The header of one frame.
struct WsFrameHeader {
    bool FIN = false;
    bool RSV1 = false;
    bool RSV2 = false;
    bool RSV3 = false;
    int Opcode = 0;
    bool Mask = false;
    std::array<uint8_t, 4> MaskKey{};
    int32_t PayloadLen = 0;    // the low 32 bits of the announced length
    int32_t DataOffset = 0;    // header length in bytes: 2, 4 or 10, plus 4 when masked
    uint64_t AnnouncedLen = 0; // the whole length as the frame announces it
};

// Length of the header of the frame whose first two bytes are b0 and b1.
int WsHeaderSize(uint8_t b0, uint8_t b1);

// Reads the header of the frame at the start of `bytes`, which must hold the whole header.
WsFrameHeader AnalyzeHeader(QByteArrayView bytes);

// Unmasks the payload in place when the frame is masked and `bytes` reach its last byte.
void UnmaskData(QByteArray& bytes, const WsFrameHeader& header);

// The unmasked payload of the frame at the start of `bytes`.
QByteArray PickData(QByteArray bytes, const WsFrameHeader& header);

// A frame of the text's UTF-8 bytes; see PackData.
QByteArray PackString(QStringView text, int opcode, bool final, int piece);

// An unmasked frame: FIN when `final`, the opcode for piece 0 and continuation for later pieces,
// the shortest length form. An empty payload gives an empty byte array (no frame).
QByteArray PackData(const QByteArray& payload, int opcode, bool final, int piece);

// A final pong without payload (0x8A 0x00) and a final close without payload (0x88 0x00).
QByteArray PongFrame();
QByteArray CloseFrame();

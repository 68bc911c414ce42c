#include "mWSProtocol.h"

#include "Encoding.h"

int WsHeaderSize(uint8_t b0, uint8_t b1) {
    (void)b0;
    const int code = b1 & 0x7F;
    const int base = code < 126 ? 2 : code == 126 ? 4 : 10;
    return base + ((b1 & 0x80) ? 4 : 0);
}

WsFrameHeader AnalyzeHeader(QByteArrayView bytes) {
    WsFrameHeader h;
    if (bytes.size() < 2) return h;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    h.FIN = b[0] & 0x80;
    h.RSV1 = b[0] & 0x40;
    h.RSV2 = b[0] & 0x20;
    h.RSV3 = b[0] & 0x10;
    h.Opcode = b[0] & 0x0F;
    h.Mask = b[1] & 0x80;
    const int code = b[1] & 0x7F;
    int keyAt = 2;
    if (code <= 125) {
        h.AnnouncedLen = static_cast<uint64_t>(code);
    } else if (code == 126) {
        if (bytes.size() < 4) return h;
        h.AnnouncedLen = uint64_t(b[2]) << 8 | b[3];
        keyAt = 4;
    } else {
        if (bytes.size() < 10) return h;
        for (int i = 2; i < 10; ++i)
            h.AnnouncedLen = (h.AnnouncedLen << 8) | b[i];
        keyAt = 10;
    }
    h.PayloadLen = static_cast<int32_t>(static_cast<uint32_t>(h.AnnouncedLen & 0xFFFFFFFFu));
    h.DataOffset = keyAt;
    if (h.Mask) {
        if (bytes.size() < keyAt + 4) return h;
        for (int i = 0; i < 4; ++i)
            h.MaskKey[i] = b[keyAt + i];
        h.DataOffset += 4;
    }
    return h;
}

void UnmaskData(QByteArray& bytes, const WsFrameHeader& header) {
    if (!header.Mask || header.PayloadLen <= 0) return;
    if (bytes.size() < qsizetype(header.DataOffset) + header.PayloadLen) return;
    auto* p = reinterpret_cast<uint8_t*>(bytes.data()) + header.DataOffset;
    for (int32_t i = 0; i < header.PayloadLen; ++i)
        p[i] ^= header.MaskKey[i & 3];
}

QByteArray PickData(QByteArray bytes, const WsFrameHeader& header) {
    if (header.PayloadLen <= 0) return QByteArray();
    if (bytes.size() < qsizetype(header.DataOffset) + header.PayloadLen) return QByteArray();
    UnmaskData(bytes, header);
    // In place: a caller that moves its frame in pays for no copy.
    bytes.truncate(qsizetype(header.DataOffset) + header.PayloadLen);
    bytes.remove(0, header.DataOffset);
    return bytes;
}

QByteArray PackString(QStringView text, int opcode, bool final, int piece) {
    return PackData(Utf8Encode(text), opcode, final, piece);
}

QByteArray PackData(const QByteArray& payload, int opcode, bool final, int piece) {
    const qsizetype n = payload.size();
    if (n == 0) return QByteArray();
    QByteArray frame;
    frame.reserve(n + 10);
    frame.append(char((final ? 0x80 : 0) | (piece == 0 ? (opcode & 0x0F) : 0)));
    if (n <= 125) {
        frame.append(char(n));
    } else if (n <= 65535) {
        frame.append(char(126)).append(char(n >> 8)).append(char(n & 0xFF));
    } else {
        frame.append(char(127));
        for (int i = 7; i >= 0; --i)
            frame.append(char((uint64_t(n) >> (i * 8)) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

QByteArray PongFrame() {
    return QByteArray("\x8A\x00", 2);
}

QByteArray CloseFrame() {
    return QByteArray("\x88\x00", 2);
}

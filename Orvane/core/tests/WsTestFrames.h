#pragma once
// Frames as a page's WebSocket client writes them (masked), and a reader for the service's frames.

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace wstest {

inline QByteArray clientFrame(int opcode, const QByteArray& payload, bool fin = true,
                              QByteArray key = QByteArray("\x11\x22\x33\x44", 4)) {
    QByteArray f;
    f.append(char((fin ? 0x80 : 0) | opcode));
    const qsizetype n = payload.size();
    if (n <= 125) {
        f.append(char(0x80 | n));
    } else if (n <= 65535) {
        f.append(char(0x80 | 126)).append(char(n >> 8)).append(char(n & 0xFF));
    } else {
        f.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            f.append(char((quint64(n) >> (8 * i)) & 0xFF));
    }
    f.append(key);
    const qsizetype at = f.size();
    f.append(payload);
    for (qsizetype i = 0; i < n; ++i)
        f[at + i] = char(f[at + i] ^ key[i % 4]);
    return f;
}

struct Frame {
    int firstByte = 0;
    QByteArray payload;
};

// Splits unmasked frames written by the service; stops at an incomplete frame, which stays in buf.
inline QList<Frame> takeFrames(QByteArray& buf) {
    QList<Frame> out;
    qsizetype at = 0; // the frames taken are cut off once, at the end
    for (;;) {
        const qsizetype left = buf.size() - at;
        if (left < 2) break;
        const auto b1 = uint8_t(buf[at + 1]) & 0x7F;
        qsizetype head = 2;
        quint64 len = b1;
        if (b1 == 126) {
            if (left < 4) break;
            len = quint64(uint8_t(buf[at + 2])) << 8 | uint8_t(buf[at + 3]);
            head = 4;
        } else if (b1 == 127) {
            if (left < 10) break;
            len = 0;
            for (int i = 2; i < 10; ++i)
                len = len << 8 | uint8_t(buf[at + i]);
            head = 10;
        }
        if (quint64(left) < head + len) break;
        out.append({uint8_t(buf[at]), buf.mid(at + head, qsizetype(len))});
        at += head + qsizetype(len);
    }
    buf.remove(0, at);
    return out;
}

} // namespace wstest

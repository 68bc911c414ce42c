#include "mSHA1.h"

#include "HttpData.h"
#include "codepage.h"

#include <array>
#include <cstdint>

namespace {

const QString kServerName = QStringLiteral("Orvane Web Service");
const QString kWebSocketGuid = QStringLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

// Header positions were 16-bit numbers; names found beyond them count as missing.
constexpr qsizetype kMaxHeaderPos = 32767;

uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

} // namespace

QString GetWsHandshake(const QString& header) {
    const QString accept = GetWsAcceptKey(GetHeaderValue(header, QStringLiteral("Sec-WebSocket-Key")));
    return QStringLiteral("HTTP/1.1 101 Switching Protocols\r\n"
                          "Connection: Upgrade\r\n"
                          "Upgrade: websocket\r\n"
                          "Sec-WebSocket-Accept: ") +
           accept + QStringLiteral("\r\nServer: ") + kServerName + QStringLiteral("\r\n\r\n");
}

QString GetHeaderValue(const QString& text, const QString& name) {
    const qsizetype pos = text.indexOf(u'\n' + name, 0, Qt::CaseInsensitive);
    if (pos < 0 || pos + 1 > kMaxHeaderPos) return QString();
    const qsizetype colon = text.indexOf(u':', pos + 1 + name.size());
    if (colon < 0) return QString();
    qsizetype end = text.indexOf(u'\r', colon + 1);
    if (end < 0) end = text.size();
    return HttpData::TrimSpaces(QStringView(text).mid(colon + 1, end - colon - 1)).toString();
}

QString GetWsAcceptKey(const QString& key) {
    return Base64EncodeBytes(SHA1Bytes(codepage::toAnsi(key + kWebSocketGuid)));
}

QByteArray SHA1Bytes(const QByteArray& bytes) {
    std::array<uint32_t, 5> h = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

    QByteArray msg = bytes;
    const uint64_t bitLength = static_cast<uint64_t>(bytes.size()) * 8;
    msg.append(char(0x80));
    while (msg.size() % 64 != 56)
        msg.append(char(0));
    for (int i = 7; i >= 0; --i)
        msg.append(char((bitLength >> (i * 8)) & 0xFF));

    const auto* p = reinterpret_cast<const unsigned char*>(msg.constData());
    for (qsizetype block = 0; block < msg.size(); block += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t) {
            const unsigned char* q = p + block + t * 4;
            w[t] = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | uint32_t(q[3]);
        }
        for (int t = 16; t < 80; ++t)
            w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999u;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1u;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6u;
            }
            const uint32_t temp = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = temp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }

    QByteArray digest;
    digest.reserve(20);
    for (uint32_t word : h) {
        for (int i = 3; i >= 0; --i)
            digest.append(char((word >> (i * 8)) & 0xFF));
    }
    return digest;
}

QString Base64EncodeBytes(const QByteArray& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QByteArray out;
    out.reserve((n + 2) / 3 * 4);
    qsizetype i = 0;
    for (; i + 2 < n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out.append(alphabet[v >> 18])
            .append(alphabet[(v >> 12) & 63])
            .append(alphabet[(v >> 6) & 63])
            .append(alphabet[v & 63]);
    }
    if (n - i == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        out.append(alphabet[v >> 18]).append(alphabet[(v >> 12) & 63]).append("==");
    } else if (n - i == 2) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        out.append(alphabet[v >> 18])
            .append(alphabet[(v >> 12) & 63])
            .append(alphabet[(v >> 6) & 63])
            .append('=');
    }
    return QString::fromLatin1(out);
}

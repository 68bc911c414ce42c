#include "HexReceiveBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Value of each hex digit, -1 for any other character.
struct DigitTable {
    signed char v[256];
    constexpr DigitTable() : v() {
        for (int i = 0; i < 256; ++i)
            v[i] = -1;
        for (int i = 0; i < 10; ++i)
            v['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = static_cast<signed char>(10 + i);
            v['a' + i] = static_cast<signed char>(10 + i);
        }
    }
};
constexpr DigitTable kValues;

} // namespace

void HexReceiveBuffer::Append(QByteArrayView bytes) {
    const qsizetype old = m_hex.size();
    m_hex.resize(old + bytes.size() * 2);
    char* out = m_hex.data() + old;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 15];
    }
}

void HexReceiveBuffer::Remove(qint64 digits) {
    if (digits <= 0) return;
    m_start = std::min<qint64>(m_start + digits, m_hex.size());
    if (m_start == m_hex.size()) {
        Clear();
    } else if (m_start >= 65536 && m_start * 2 >= m_hex.size()) {
        // Dropped when it is at least half of the buffer, so each byte is moved at most once on average.
        m_hex.remove(0, m_start);
        m_start = 0;
    }
}

void HexReceiveBuffer::Clear() {
    m_hex.clear();
    m_start = 0;
}

QByteArray HexReceiveBuffer::Bytes(qint64 fromDigit, qint64 digits) const {
    fromDigit = std::clamp<qint64>(fromDigit, 0, Length());
    digits = std::clamp<qint64>(digits, 0, Length() - fromDigit);
    QByteArray out(digits / 2, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const unsigned char*>(m_hex.constData() + m_start + fromDigit);
    char* o = out.data();
    for (qsizetype i = 0, n = out.size(); i < n; ++i) {
        const int hi = kValues.v[p[2 * i]], lo = kValues.v[p[2 * i + 1]];
        o[i] = char(hi < 0 || lo < 0 ? 0 : hi * 16 + lo);
    }
    return out;
}

QString HexReceiveBuffer::Text(qint64 fromDigit, qint64 digits) const {
    fromDigit = std::clamp<qint64>(fromDigit, 0, Length());
    if (digits < 0) digits = Length() - fromDigit;
    digits = std::min<qint64>(digits, Length() - fromDigit);
    return QString::fromLatin1(m_hex.constData() + m_start + fromDigit, digits);
}

qint64 HexReceiveBuffer::IndexOf(QByteArrayView hex, qint64 fromDigit) const {
    if (hex.isEmpty()) return -1;
    qint64 pos = std::max<qint64>(0, fromDigit);
    pos += pos & 1;
    const char* base = m_hex.constData() + m_start;
    const qint64 len = Length();
    while (pos + hex.size() <= len) {
        const void* hit = std::memchr(base + pos, hex[0], static_cast<size_t>(len - pos));
        if (!hit) return -1;
        qint64 at = static_cast<const char*>(hit) - base;
        if (at & 1) {
            pos = at + 1;
            continue;
        }
        if (at + hex.size() > len) return -1;
        if (std::memcmp(base + at, hex.data(), static_cast<size_t>(hex.size())) == 0) return at;
        pos = at + 2;
    }
    return -1;
}

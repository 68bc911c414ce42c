#include "cStringBulider.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr int64_t kHeadroomChars = 128;
constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();

char16_t unitAt(const char* p, int64_t i) {
    char16_t u;
    std::memcpy(&u, p + i * 2, 2);
    return u;
}

char16_t fold(char16_t u) {
    if (u < 0x80) return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u;
    return QChar(u).toLower().unicode();
}

} // namespace

void cStringBulider::Capacity(int size) {
    if (size < 1) return;
    reserveBytes(int64_t{size} * 2);
}

void cStringBulider::reserveBytes(int64_t needed) {
    int64_t capacity = static_cast<int64_t>(m_buf.size()) - m_start;
    if (needed <= capacity) return;
    if (m_start > 0) {
        // Drop the removed prefix first; that may already make room.
        std::memmove(m_buf.data(), m_buf.data() + m_start, static_cast<size_t>(m_used));
        std::fill(m_buf.begin() + m_used, m_buf.end(), 0);
        m_start = 0;
        if (needed <= static_cast<int64_t>(m_buf.size())) return;
    }
    m_buf.resize(static_cast<size_t>(needed), 0);
}

int cStringBulider::Length() const { return static_cast<int>(m_byteMode ? m_used : m_used / 2); }

void cStringBulider::Clear() {
    std::vector<char>().swap(m_buf);
    m_start = 0;
    m_used = 0;
    Capacity(static_cast<int>(kHeadroomChars));
}

void cStringBulider::appendRaw(const char* data, int64_t n) {
    int64_t newLen = m_used + n;
    if (newLen > kMaxBytes) throw std::overflow_error("cStringBulider: content exceeds 2^31 bytes");
    int64_t capacity = static_cast<int64_t>(m_buf.size()) - m_start;
    if (newLen >= capacity) {
        // At least the new length plus 128 characters, and at least double the old room.
        int64_t want = std::max<int64_t>(newLen + kHeadroomChars * 2, capacity * 2);
        want = std::min<int64_t>(want + (want & 1), kMaxBytes + 1);
        reserveBytes(want);
    }
    if (n > 0) std::memcpy(m_buf.data() + m_start + m_used, data, static_cast<size_t>(n));
    m_used = newLen;
}

void cStringBulider::Append(QStringView str) {
    appendRaw(reinterpret_cast<const char*>(str.utf16()), int64_t{str.size()} * 2);
}

void cStringBulider::AppendBytes(const QByteArray& byts) {
    m_byteMode = true;
    if (byts.isEmpty()) return;
    appendRaw(byts.constData(), byts.size());
}

void cStringBulider::Remove(int sIdx, int rlen) {
    if (sIdx < 0) sIdx = 0;
    const int len = Length();
    if (rlen < 0 || sIdx >= len) return;
    if (sIdx == 0 && rlen >= len) {
        Clear();
        return;
    }
    if (sIdx == 0 && !m_byteMode) {
        // Cutting from the front is the common case (a consumed request or frame).
        m_start += int64_t{rlen} * 2;
        m_used -= int64_t{rlen} * 2;
        return;
    }
    const QString s = ToString();
    Clear();
    if (sIdx > 0) Append(QStringView(s).left(sIdx));
    if (int64_t{sIdx} + rlen < len) Append(QStringView(s).mid(sIdx + rlen));
}

void cStringBulider::removeByt(int /*sIdx*/, int rlen) {
    if (rlen < 0) Clear();
}

QByteArray cStringBulider::ToBytes() const { return QByteArray(content(), static_cast<qsizetype>(m_used)); }

QString cStringBulider::ToString() const {
    if (m_used < 2) return QString();
    return QString(reinterpret_cast<const QChar*>(content()), static_cast<qsizetype>(m_used / 2));
}

int cStringBulider::IndexOf(QStringView str, bool IsIgnoreCase) const {
    const int64_t units = m_used / 2;
    if (units == 0) return -1;
    const char* p = content();
    for (int64_t i = 0; i < units; ++i) {
        char16_t u = unitAt(p, i);
        for (QChar c : str) {
            bool same = IsIgnoreCase ? fold(u) == fold(c.unicode()) : u == c.unicode();
            if (same) return static_cast<int>(i + 1);
        }
    }
    return static_cast<int>(units + 1);
}

int cStringBulider::LastIndexOf(QStringView str, bool IsIgnoreCase) const {
    const int64_t units = m_used / 2;
    const int64_t n = str.size();
    if (m_used < 1 || n == 0 || n > units) return -1;
    const char* p = content();
    for (int64_t start = units - n; start >= 0; --start) {
        int64_t k = 0;
        for (; k < n; ++k) {
            char16_t a = unitAt(p, start + k);
            char16_t b = str[k].unicode();
            if (IsIgnoreCase ? fold(a) != fold(b) : a != b) break;
        }
        if (k == n) return static_cast<int>(start + 1);
    }
    return -1;
}

#include "cStringBulider.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr int kClearedRoom = 128;
constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();

char16_t fold(char16_t u) {
    if (u < 0x80) return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u + 32) : u;
    return QChar(u).toLower().unicode();
}

void checkSize(int64_t bytes) {
    if (bytes > kMaxBytes) throw std::overflow_error("cStringBulider: content exceeds 2^31 - 1 bytes");
}

} // namespace

void cStringBulider::Capacity(int size) {
    if (size < 1) return;
    if (m_byteMode)
        m_bytes.reserve(std::max<qsizetype>(m_bytes.capacity(), qsizetype{size} * 2));
    else
        m_text.reserve(std::max<qsizetype>(m_text.capacity(), size));
}

int cStringBulider::Length() const {
    return static_cast<int>(m_byteMode ? m_bytes.size() : m_text.size());
}

void cStringBulider::Clear() {
    m_text = QString();
    m_bytes = QByteArray();
    Capacity(kClearedRoom);
}

void cStringBulider::Append(QStringView str) {
    if (m_byteMode) {
        checkSize(int64_t{m_bytes.size()} + int64_t{str.size()} * 2);
        m_bytes.append(reinterpret_cast<const char*>(str.utf16()), str.size() * 2);
    } else {
        checkSize((int64_t{m_text.size()} + str.size()) * 2);
        m_text.append(str);
    }
}

void cStringBulider::AppendBytes(const QByteArray& byts) {
    if (!m_byteMode) {
        m_bytes = QByteArray(reinterpret_cast<const char*>(m_text.utf16()), m_text.size() * 2);
        m_text = QString();
        m_byteMode = true;
    }
    checkSize(int64_t{m_bytes.size()} + byts.size());
    m_bytes.append(byts);
}

void cStringBulider::Remove(int sIdx, int rlen) {
    if (sIdx < 0) sIdx = 0;
    const int len = Length();
    if (rlen < 0 || sIdx >= len) return;
    if (sIdx == 0 && rlen >= len) {
        Clear();
        return;
    }
    if (m_byteMode) {
        // The bounds above count bytes; the cut is made in the content read as text.
        const QString s = ToString();
        Clear();
        if (sIdx > 0) Append(QStringView(s).left(sIdx));
        if (int64_t{sIdx} + rlen < len) Append(QStringView(s).mid(sIdx + rlen));
        return;
    }
    // Qt drops a prefix by moving the start of its data: consuming from the front copies nothing.
    m_text.remove(sIdx, std::min<qsizetype>(rlen, len - sIdx));
}

void cStringBulider::removeByt(int /*sIdx*/, int rlen) {
    if (rlen < 0) Clear();
}

QByteArray cStringBulider::ToBytes() const {
    if (m_byteMode) return m_bytes;
    return QByteArray(reinterpret_cast<const char*>(m_text.utf16()), m_text.size() * 2);
}

QString cStringBulider::ToString() const {
    if (!m_byteMode) return m_text;
    if (m_bytes.size() < 2) return QString();
    QString s(m_bytes.size() / 2, Qt::Uninitialized);
    std::memcpy(s.data(), m_bytes.constData(), static_cast<size_t>(s.size()) * 2);
    return s;
}

QStringView cStringBulider::units() const {
    if (!m_byteMode) return m_text;
    // Byte mode: the bytes read as units (alignment of QByteArray data suits char16_t).
    return QStringView(reinterpret_cast<const char16_t*>(m_bytes.constData()), m_bytes.size() / 2);
}

int cStringBulider::IndexOf(QStringView str, bool IsIgnoreCase) const {
    const QStringView content = units();
    if (content.isEmpty()) return -1;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char16_t u = content[i].unicode();
        for (QChar c : str) {
            const bool same = IsIgnoreCase ? fold(u) == fold(c.unicode()) : u == c.unicode();
            if (same) return static_cast<int>(i + 1);
        }
    }
    return static_cast<int>(content.size() + 1);
}

int cStringBulider::LastIndexOf(QStringView str, bool IsIgnoreCase) const {
    const QStringView content = units();
    const qsizetype n = str.size();
    if (content.isEmpty() || n == 0 || n > content.size()) return -1;
    for (qsizetype start = content.size() - n; start >= 0; --start) {
        qsizetype k = 0;
        for (; k < n; ++k) {
            const char16_t a = content[start + k].unicode();
            const char16_t b = str[k].unicode();
            if (IsIgnoreCase ? fold(a) != fold(b) : a != b) break;
        }
        if (k == n) return static_cast<int>(start + 1);
    }
    return -1;
}

#include "HexReceiveBuffer.h"

#include <algorithm>
#include <utility>

void HexReceiveBuffer::Append(QByteArrayView bytes) {
    // Appending a view grows the array to the exact size, which copies everything received so
    // far on every arrival; room is made in doubling steps instead, so a long message costs
    // linear time.
    const qsizetype needed = m_bytes.size() + bytes.size();
    if (needed > m_bytes.capacity()) m_bytes.reserve(std::max(needed, 2 * m_bytes.capacity()));
    m_bytes.append(bytes);
}

void HexReceiveBuffer::Reserve(qint64 digits) {
    const qint64 needed = m_start + (digits + 1) / 2;
    if (needed > m_bytes.capacity()) m_bytes.reserve(needed);
}

QByteArray HexReceiveBuffer::Take(qint64 digits) {
    const qint64 count = byteAt(digits);
    if (m_start == 0 && count == m_bytes.size()) return std::exchange(m_bytes, QByteArray());
    QByteArray front = m_bytes.mid(m_start, count);
    Remove(2 * count);
    return front;
}

qint64 HexReceiveBuffer::byteAt(qint64 digit) const {
    return std::clamp<qint64>((digit + 1) / 2, 0, m_bytes.size() - m_start);
}

void HexReceiveBuffer::Remove(qint64 digits) {
    if (digits <= 0) return;
    m_start += byteAt(digits);
    if (m_start == m_bytes.size()) {
        Clear();
    } else if (m_start >= 32768 && m_start * 2 >= m_bytes.size()) {
        // Dropped when it is at least half of the buffer, so each byte is moved at most once on
        // average. The rest moves into a block of its own size: the room a message of megabytes
        // needed is not kept for the small remainder.
        m_bytes = m_bytes.sliced(m_start);
        m_start = 0;
    }
}

void HexReceiveBuffer::Clear() {
    m_bytes.clear();
    m_start = 0;
}

QByteArray HexReceiveBuffer::Bytes(qint64 fromDigit, qint64 digits) const {
    const qint64 from = byteAt(fromDigit);
    const qint64 count = std::clamp<qint64>(digits / 2, 0, m_bytes.size() - m_start - from);
    return m_bytes.mid(m_start + from, count);
}

QString HexReceiveBuffer::Text(qint64 fromDigit, qint64 digits) const {
    const qint64 from = byteAt(fromDigit);
    const qint64 available = m_bytes.size() - m_start - from;
    const qint64 count = digits < 0 ? available : std::min<qint64>(digits / 2, available);
    return QString::fromLatin1(m_bytes.mid(m_start + from, count).toHex().toUpper());
}

qint64 HexReceiveBuffer::IndexOf(QByteArrayView hex, qint64 fromDigit) const {
    if (hex.isEmpty() || hex.size() % 2) return -1;
    const QByteArray pattern = QByteArray::fromHex(hex.toByteArray());
    if (pattern.size() * 2 != hex.size()) return -1; // not hex digits
    const qint64 from = byteAt(fromDigit);
    const QByteArrayView content = QByteArrayView(m_bytes).sliced(m_start);
    const qsizetype at = content.indexOf(pattern, from);
    return at < 0 ? -1 : at * 2;
}

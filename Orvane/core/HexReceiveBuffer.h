#pragma once
// The receive buffer of a connection, seen as hex text: every received byte counts as two
// upper-case hexadecimal digits, consumed from the front. Lengths and positions count hex
// digits, two per byte, and always fall on byte boundaries (an odd position is rounded up).
//
// The bytes themselves are kept, not their digits: appending and removing from the front cost
// time in proportion to the bytes they touch (the consumed prefix is dropped in bulk), and hex
// text is written only when asked for, so a long message costs linear time.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class HexReceiveBuffer {
public:
    void Append(QByteArrayView bytes);
    qint64 Length() const { return (m_bytes.size() - m_start) * 2; }
    // Makes room for the content to grow to `digits` hex digits (a body or frame whose length is
    // announced), so that appending up to there moves nothing and takes no more than that.
    void Reserve(qint64 digits);
    // Drops `digits` hex digits from the front (all when there are fewer).
    void Remove(qint64 digits);
    // The bytes of the first `digits` hex digits (clipped to the content), removed from the
    // buffer. Taking all of the content moves it out without a copy, and leaves no room behind.
    QByteArray Take(qint64 digits);
    // Empties the buffer and lets go of its memory.
    void Clear();

    // The bytes of `digits` hex digits from `fromDigit` on (clipped to the content).
    QByteArray Bytes(qint64 fromDigit, qint64 digits) const;
    // The hex text of the same span; all of it by default.
    QString Text(qint64 fromDigit = 0, qint64 digits = -1) const;
    // Position of the first occurrence of the hex text `hex` (digits of either case) that begins
    // on a byte boundary at or after `fromDigit`, or -1.
    qint64 IndexOf(QByteArrayView hex, qint64 fromDigit) const;

private:
    // Byte index of a digit position, rounded up to a whole byte and clipped to the content.
    qint64 byteAt(qint64 digit) const;

    QByteArray m_bytes;
    qint64 m_start = 0;
};

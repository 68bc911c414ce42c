#pragma once
// The receive buffer of a connection: every received byte as two upper-case hexadecimal digits,
// consumed from the front. Lengths and positions count hex digits, two per byte.
//
// Appending costs time in proportion to the new bytes only, and so does removing from the front
// (the consumed prefix is dropped in bulk, not per call), so a long message costs linear time.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class HexReceiveBuffer {
public:
    void Append(QByteArrayView bytes);
    qint64 Length() const { return m_hex.size() - m_start; }
    // Drops `digits` hex digits from the front (all when there are fewer).
    void Remove(qint64 digits);
    void Clear();

    // The bytes of `digits` hex digits from `fromDigit` on (clipped to the content).
    QByteArray Bytes(qint64 fromDigit, qint64 digits) const;
    // The hex text of the same span; all of it by default.
    QString Text(qint64 fromDigit = 0, qint64 digits = -1) const;
    // Position of the first occurrence of the hex text `hex` that begins on a byte boundary (an
    // even digit position) at or after `fromDigit`, or -1.
    qint64 IndexOf(QByteArrayView hex, qint64 fromDigit) const;

private:
    QByteArray m_hex;
    qint64 m_start = 0;
};

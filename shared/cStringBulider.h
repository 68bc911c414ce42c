#pragma once
// cStringBulider: a growable text buffer of UTF-16 units with byte access.
//
// Positions returned by the searches count characters from 1; -1 means "not found".
// Growth is geometric and removing from the front moves nothing, so building a long text piece
// by piece, and consuming it from the front, cost linear time. ToString shares the buffer
// instead of copying it.

#include <QByteArray>
#include <QString>
#include <QStringView>

class cStringBulider {
public:
    cStringBulider() = default;

    // Grows the buffer to hold at least `size` characters; never shrinks it.
    void Capacity(int size);

    // Characters of content; in byte mode (after AppendBytes) the content's length in bytes.
    int Length() const;

    // Empties the builder and restarts it with room for 128 characters.
    void Clear();

    // Appends the text. A content beyond 2^31 - 1 bytes throws std::overflow_error.
    void Append(QStringView str);
    void Append(const QString& str) { Append(QStringView(str)); }
    void Append(QChar ch) { Append(QStringView(&ch, 1)); }

    // Removes `rlen` characters that follow the first `sIdx` characters. A negative `sIdx` counts
    // as 0; a start at or beyond the end, or a negative `rlen`, removes nothing.
    void Remove(int sIdx, int rlen);

    // Clears the builder when rlen is negative; does nothing otherwise.
    void removeByt(int sIdx, int rlen);

    // Appends raw bytes and switches the builder to byte mode for good: from then on the content
    // is a byte string (text appends its UTF-16 units, low byte first).
    void AppendBytes(const QByteArray& byts);

    // The content's bytes (UTF-16 units, low byte first, outside byte mode).
    QByteArray ToBytes() const;

    // The content as text (in byte mode, its bytes read as UTF-16 units; an odd last byte is left out).
    QString ToString() const;

    // 1-based position of the first character that is any of the characters of `str`;
    // Length() + 1 when there is none; -1 on an empty builder.
    int IndexOf(QStringView str, bool IsIgnoreCase) const;

    // 1-based position of the last occurrence of `str`, or -1.
    int LastIndexOf(QStringView str, bool IsIgnoreCase) const;

private:
    QStringView units() const;

    // Outside byte mode the content lives in m_text; in byte mode in m_bytes.
    QString m_text;
    QByteArray m_bytes;
    bool m_byteMode = false;
};

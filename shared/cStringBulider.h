#pragma once
// cStringBulider: a growable text buffer of UTF-16 units with byte access.
//
// Positions returned by the searches count characters from 1; -1 means "not found".
// Growth is geometric, so building a long text piece by piece costs linear time.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

class cStringBulider {
public:
    cStringBulider() = default;

    // Grows the buffer to hold at least `size` characters; never shrinks it.
    void Capacity(int size);

    // Characters of content; in byte mode (after AppendBytes) the content's length in bytes.
    int Length() const;

    // Empties the builder and restarts it with room for 128 characters.
    void Clear();

    void Append(QStringView str);
    void Append(const QString& str) { Append(QStringView(str)); }
    void Append(QChar ch) { Append(QStringView(&ch, 1)); }

    // Removes `rlen` characters that follow the first `sIdx` characters. A negative `sIdx` counts
    // as 0; a start at or beyond the end, or a negative `rlen`, removes nothing.
    void Remove(int sIdx, int rlen);

    // Clears the builder when rlen is negative; does nothing otherwise.
    void removeByt(int sIdx, int rlen);

    // Appends raw bytes and switches the builder to byte mode for good.
    void AppendBytes(const QByteArray& byts);

    QByteArray ToBytes() const;
    QString ToString() const;

    // 1-based position of the first character that is any of the characters of `str`;
    // Length() + 1 when there is none; -1 on an empty builder.
    int IndexOf(QStringView str, bool IsIgnoreCase) const;

    // 1-based position of the last occurrence of `str`, or -1.
    int LastIndexOf(QStringView str, bool IsIgnoreCase) const;

private:
    const char* content() const { return m_buf.data() + m_start; }
    void appendRaw(const char* data, int64_t n);
    void reserveBytes(int64_t needed);

    // The content lies at m_buf[m_start, m_start + m_used); m_start lets Remove(0, n) drop a
    // prefix without copying the rest each time.
    std::vector<char> m_buf;
    int64_t m_start = 0;
    int64_t m_used = 0;
    bool m_byteMode = false;
};

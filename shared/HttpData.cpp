#include "HttpData.h"

#include "cStringBulider.h"
#include "codepage.h"

#include <QList>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace HttpData {
namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The byte of the escape whose "%" stands at text[i], or -1.
int escapedByte(QStringView text, qsizetype i) {
    if (i + 2 >= text.size()) return -1;
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

// Decoding never makes a text longer, so the output is written into one buffer of the input's
// length, and runs without "+" or "%" are copied whole: values of megabytes take linear time.
QString urlDecode(QStringView text) {
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    auto* o = reinterpret_cast<char16_t*>(out.data());
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = p[i];
        if (c != u'+' && c != u'%') {
            qsizetype j = i + 1;
            while (j < n && p[j] != u'+' && p[j] != u'%')
                ++j;
            std::memcpy(o, p + i, static_cast<size_t>(j - i) * 2);
            o += j - i;
            i = j;
            continue;
        }
        if (c == u'+') {
            *o++ = u' ';
            ++i;
            continue;
        }
        const int b0 = escapedByte(text, i);
        if (b0 < 0) {
            *o++ = c;
            ++i;
            continue;
        }
        if (b0 < 0x80) {
            *o++ = static_cast<char16_t>(b0);
            i += 3;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        if (b0 >= 0xC0 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF7) {
            len = 4;
            cp = b0 & 0x07;
        }
        // The trail bytes are the hex pairs of the escapes that follow, three characters apart.
        bool valid = len > 0;
        for (int k = 1; valid && k < len; ++k) {
            const int b = escapedByte(text, i + 3 * k);
            valid = b >= 0 && (b & 0xC0) == 0x80;
            if (valid) cp = (cp << 6) | static_cast<char32_t>(b & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (!valid) {
            *o++ = QChar::ReplacementCharacter;
            i += 3;
            continue;
        }
        if (QChar::requiresSurrogates(cp)) {
            *o++ = QChar::highSurrogate(cp);
            *o++ = QChar::lowSurrogate(cp);
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
        i += 3 * len;
    }
    out.truncate(o - reinterpret_cast<const char16_t*>(out.constData()));
    return out;
}

// The two-character escape of a unit, or nullptr when it has none.
const char16_t* shortEscape(char16_t u) {
    switch (u) {
    case u'\t':
        return u"\\t";
    case u'\n':
        return u"\\n";
    case u'\r':
        return u"\\r";
    case u'\\':
        return u"\\\\";
    case u'"':
        return u"\\\"";
    case u'/':
        return u"\\/";
    default:
        return nullptr;
    }
}

bool asciiSingleByte(const uint8_t* widths) {
    for (char16_t u = 0; u < 128; ++u)
        if (widths[u] != 1) return false;
    return true;
}

void appendHex4(cStringBulider& out, char16_t u) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    const char16_t esc[6] = {
        u'\\', u'u', digits[(u >> 12) & 15], digits[(u >> 8) & 15], digits[(u >> 4) & 15], digits[u & 15]};
    out.Append(QStringView(esc, 6));
}

} // namespace

QStringView TrimSpaces(QStringView v) {
    qsizetype b = 0, e = v.size();
    while (b < e && v[b] == u' ')
        ++b;
    while (e > b && v[e - 1] == u' ')
        --e;
    return v.mid(b, e - b);
}

QString GetUrlParam(const QString& text, const QString& name) {
    QStringView region(text);
    const qsizetype q = text.indexOf(u'?');
    if (q >= 0) {
        region = region.mid(q + 1);
    } else if (text.startsWith(u'/')) {
        return QString();
    }
    // Only "<name>=" standing at the start of a piece matches, and the last such piece wins.
    // The text is searched for "=" alone (a vectorised search; values rarely hold one), and each
    // "=" found is checked for the name before it: nothing is split off or copied, and a text of
    // millions of pieces costs one pass.
    const qsizetype n = name.size();
    qsizetype found = -1;
    for (qsizetype eq = region.indexOf(u'=', n); eq >= 0; eq = region.indexOf(u'=', eq + 1)) {
        const qsizetype start = eq - n;
        if ((start == 0 || region[start - 1] == u'&') && region.mid(start, n) == name) found = eq + 1;
    }
    if (found < 0) return QString();
    qsizetype end = region.indexOf(u'&', found);
    if (end < 0) end = region.size();
    return urlDecode(TrimSpaces(region.mid(found, end - found)));
}

QString UrlDecode(const QString& text) {
    return urlDecode(text);
}

QString JsonEscape(const QString& text) {
    if (text.isEmpty()) return QString();
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    const uint8_t* widths = codepage::ansiWidths();
    // The exact length first: one allocation instead of a series of growing copies, which
    // matters for texts of megabytes. Kept free of branches, as most characters pass unchanged.
    // Extra units per ASCII character: 1 for a short escape, 5 for another control character.
    static constexpr auto kExtra = [] {
        std::array<uint8_t, 128> extra{};
        for (char16_t c = 0; c < 0x20; ++c)
            extra[c] = 5;
        for (char16_t c : {u'\t', u'\n', u'\r', u'\\', u'"', u'/'})
            extra[c] = 1;
        return extra;
    }();
    // Most texts need no escape at all; one pass without branches tells, and such a text is
    // handed back as it is.
    {
        bool maybe = false;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = p[i];
            maybe |= (u >= 0x80) | (u < 0x20) | (u == u'\\') | (u == u'"') | (u == u'/');
        }
        if (!maybe && asciiSingleByte(widths)) return text;
    }
    // ASCII, the usual case, is single-byte in every ANSI code page; the table is asked only for
    // the rest (and for everything in a code page that would say otherwise).
    const bool asciiSingle = asciiSingleByte(widths);
    int64_t length = n;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 128 && kExtra[u])
            length += kExtra[u];
        else if (u >= 128 || !asciiSingle)
            length += (widths[u] == 2) * 5;
    }
    if (length == n) return text; // nothing to escape
    cStringBulider out;
    if (length < std::numeric_limits<int>::max()) out.Capacity(static_cast<int>(length + 1));
    qsizetype run = 0; // start of the pending run of characters that pass unchanged
    auto flush = [&](qsizetype end) {
        if (end > run) out.Append(QStringView(p + run, end - run));
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (const char16_t* esc = shortEscape(u)) {
            flush(i);
            out.Append(QStringView(esc, 2));
            run = i + 1;
        } else if (u < 0x20 || widths[u] == 2) {
            flush(i);
            appendHex4(out, u);
            run = i + 1;
        }
    }
    flush(n);
    return out.ToString();
}

bool HasWideChars(const QString& text) {
    const uint8_t* widths = codepage::ansiWidths();
    for (QChar c : text) {
        if (widths[c.unicode()] == 2) return true;
    }
    return false;
}

} // namespace HttpData

#include "HttpData.h"

#include "cStringBulider.h"
#include "codepage.h"

#include <QList>

#include <cstdint>
#include <limits>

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
int escapedByte(const QString& text, qsizetype i) {
    if (i + 2 >= text.size()) return -1;
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

QString trimSpaces(QStringView v) {
    qsizetype b = 0, e = v.size();
    while (b < e && v[b] == u' ')
        ++b;
    while (e > b && v[e - 1] == u' ')
        --e;
    return v.mid(b, e - b).toString();
}

// Characters that the escape of this unit takes.
int escapedLength(char16_t u) {
    switch (u) {
    case u'\t':
    case u'\n':
    case u'\r':
    case u'\\':
    case u'"':
    case u'/':
        return 2;
    default:
        return codepage::ansiWidth(u) == 2 ? 6 : 1;
    }
}

void appendHex4(cStringBulider& out, char16_t u) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    const char16_t esc[6] = {
        u'\\', u'u', digits[(u >> 12) & 15], digits[(u >> 8) & 15], digits[(u >> 4) & 15], digits[u & 15]};
    out.Append(QStringView(esc, 6));
}

} // namespace

QString GetUrlParam(const QString& text, const QString& name) {
    QStringView region(text);
    const qsizetype q = text.indexOf(u'?');
    if (q >= 0) {
        region = region.mid(q + 1);
    } else if (text.startsWith(u'/')) {
        return QString();
    }
    const QString prefix = name + u'=';
    QString result;
    for (QStringView piece : region.split(u'&')) {
        if (piece.startsWith(prefix)) result = UrlDecode(trimSpaces(piece.mid(prefix.size())));
    }
    return result;
}

QString UrlDecode(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c == u'+') {
            out += u' ';
            ++i;
            continue;
        }
        const int b0 = c == u'%' ? escapedByte(text, i) : -1;
        if (b0 < 0) {
            out += c;
            ++i;
            continue;
        }
        if (b0 < 0x80) {
            out += QChar(static_cast<char16_t>(b0));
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
            out += QChar(QChar::ReplacementCharacter);
            i += 3;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        i += 3 * len;
    }
    return out;
}

QString JsonEscape(const QString& text) {
    if (text.isEmpty()) return QString();
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    // The exact length first: one allocation instead of a series of growing copies, which
    // matters for texts of megabytes.
    int64_t length = 0;
    for (qsizetype i = 0; i < n; ++i)
        length += escapedLength(p[i]);
    cStringBulider out;
    if (length < std::numeric_limits<int>::max()) out.Capacity(static_cast<int>(length + 1));
    qsizetype run = 0; // start of the pending run of characters that pass unchanged
    auto flush = [&](qsizetype end) {
        if (end > run) out.Append(QStringView(p + run, end - run));
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        const char16_t* esc = nullptr;
        switch (u) {
        case u'\t':
            esc = u"\\t";
            break;
        case u'\n':
            esc = u"\\n";
            break;
        case u'\r':
            esc = u"\\r";
            break;
        case u'\\':
            esc = u"\\\\";
            break;
        case u'"':
            esc = u"\\\"";
            break;
        case u'/':
            esc = u"\\/";
            break;
        default:
            break;
        }
        if (esc) {
            flush(i);
            out.Append(QStringView(esc, 2));
            run = i + 1;
        } else if (codepage::ansiWidth(u) == 2) {
            flush(i);
            appendHex4(out, u);
            run = i + 1;
        }
    }
    flush(n);
    return out.ToString();
}

bool HasWideChars(const QString& text) {
    for (QChar c : text) {
        if (codepage::ansiWidth(c.unicode()) == 2) return true;
    }
    return false;
}

} // namespace HttpData

#include "codepage.h"

#include <QMutex>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <memory>

namespace codepage {
namespace {

constexpr const char* kUnicode = "UTF-16LE";

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_cd; }
    void reset() { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t m_cd;
};

// Runs the whole input through cd. A sequence that cannot be converted is replaced by
// `replacement` (already in the target encoding) and `skip(in, left)` input bytes are dropped.
template <typename Skip>
QByteArray convertAll(Converter& cv, const char* in, size_t inLeft, const QByteArray& replacement,
                      Skip skip) {
    QByteArray out;
    out.resize(static_cast<qsizetype>(inLeft * 2 + 16));
    size_t used = 0;
    auto* src = const_cast<char*>(in);
    while (true) {
        char* dst = out.data() + used;
        size_t outLeft = static_cast<size_t>(out.size()) - used;
        size_t rc = inLeft ? iconv(cv.handle(), &src, &inLeft, &dst, &outLeft)
                           : iconv(cv.handle(), nullptr, nullptr, &dst, &outLeft);
        used = static_cast<size_t>(dst - out.data());
        if (rc != static_cast<size_t>(-1)) {
            if (inLeft == 0) break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // EILSEQ (invalid input) or EINVAL (incomplete sequence at the end).
        if (static_cast<size_t>(out.size()) - used < static_cast<size_t>(replacement.size()))
            out.resize(out.size() * 2 + replacement.size());
        memcpy(out.data() + used, replacement.constData(), static_cast<size_t>(replacement.size()));
        used += static_cast<size_t>(replacement.size());
        size_t n = errno == EINVAL ? inLeft : skip(src, inLeft);
        src += n;
        inLeft -= n;
        cv.reset();
    }
    out.truncate(static_cast<qsizetype>(used));
    return out;
}

// Bytes of one code point at the front of UTF-16LE input (a lone surrogate counts as one unit).
size_t utf16CodePointBytes(const char* p, size_t left) {
    if (left < 2) return left;
    auto u =
        static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
    if (QChar::isHighSurrogate(u) && left >= 4) {
        auto v =
            static_cast<char16_t>(static_cast<unsigned char>(p[2]) | (static_cast<unsigned char>(p[3]) << 8));
        if (QChar::isLowSurrogate(v)) return 4;
    }
    return 2;
}

QByteArray encodeWith(QStringView text, const char* charset, bool* ok) {
    Converter cv(charset, kUnicode);
    if (ok) *ok = cv.valid();
    if (!cv.valid()) return {};
    if (text.isEmpty()) return {};
    QByteArray question;
    {
        Converter q(charset, kUnicode);
        const char16_t mark = u'?';
        question = convertAll(q, reinterpret_cast<const char*>(&mark), 2, QByteArray("?"),
                              [](const char*, size_t l) { return l; });
    }
    return convertAll(cv, reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2,
                      question, utf16CodePointBytes);
}

QString decodeWith(const QByteArray& bytes, const char* charset, bool* ok) {
    Converter cv(kUnicode, charset);
    if (ok) *ok = cv.valid();
    if (!cv.valid() || bytes.isEmpty()) return {};
    static const QByteArray replacement("\xFD\xFF", 2); // U+FFFD, little-endian
    QByteArray units = convertAll(cv, bytes.constData(), static_cast<size_t>(bytes.size()), replacement,
                                  [](const char*, size_t) { return size_t{1}; });
    return QString(reinterpret_cast<const QChar*>(units.constData()), units.size() / 2);
}

// Per-unit widths and codes of one code page, built once.
struct Table {
    std::array<int16_t, 65536> code{};
    std::array<uint8_t, 65536> width{};
    bool asciiCompatible = false; // units below 0x80 are the bytes of the same value
};

std::unique_ptr<Table> buildTable(const QByteArray& name) {
    auto t = std::make_unique<Table>();
    Converter cv(name.constData(), kUnicode);
    for (uint32_t u = 0; u < 65536; ++u) {
        t->code[u] = 63;
        t->width[u] = 1;
        if (!cv.valid() || (u >= 0xD800 && u <= 0xDFFF)) continue;
        const char16_t unit = static_cast<char16_t>(u);
        char in[2];
        memcpy(in, &unit, 2);
        char out[8];
        char* src = in;
        char* dst = out;
        size_t inLeft = 2, outLeft = sizeof out;
        cv.reset();
        if (iconv(cv.handle(), &src, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) continue;
        size_t n = sizeof out - outLeft;
        if (n == 1) {
            t->code[u] = static_cast<int16_t>(static_cast<unsigned char>(out[0]));
        } else if (n == 2) {
            t->width[u] = 2;
            t->code[u] = static_cast<int16_t>(static_cast<uint16_t>(
                (static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1])));
        }
        // Wider sequences (a multi-byte set with 3- or 4-byte forms) are not double-byte characters.
    }
    t->asciiCompatible = true;
    for (int u = 0; u < 0x80; ++u)
        t->asciiCompatible = t->asciiCompatible && t->width[u] == 1 && t->code[u] == u;
    return t;
}

bool isAscii(QStringView text) {
    char16_t any = 0;
    for (QChar c : text)
        any |= c.unicode();
    return any < 0x80;
}

bool isAscii(const QByteArray& bytes) {
    unsigned char any = 0;
    for (char c : bytes)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

QMutex g_mutex;
QByteArray g_override;
std::map<QByteArray, std::unique_ptr<Table>> g_tables;
std::atomic<const Table*> g_current{nullptr};

QByteArray environmentName() {
    const char* env = std::getenv("ORVANE_ANSI_CODEPAGE");
    return (env && *env) ? QByteArray(env) : QByteArray("CP936");
}

const Table& currentTable() {
    if (const Table* t = g_current.load(std::memory_order_acquire)) return *t;
    QMutexLocker lock(&g_mutex);
    QByteArray name = g_override.isEmpty() ? environmentName() : g_override;
    auto& slot = g_tables[name];
    if (!slot) slot = buildTable(name);
    g_current.store(slot.get(), std::memory_order_release);
    return *slot;
}

} // namespace

QByteArray ansiName() {
    QMutexLocker lock(&g_mutex);
    return g_override.isEmpty() ? environmentName() : g_override;
}

void setAnsiName(const QByteArray& name) {
    QMutexLocker lock(&g_mutex);
    g_override = name;
    g_current.store(nullptr, std::memory_order_release);
}

// Plain ASCII text, the common case of files and replies, needs no converter in a code page
// that keeps ASCII as it is; Qt's Latin-1 routines copy it at memory speed.
QByteArray toAnsi(QStringView text) {
    if (currentTable().asciiCompatible && isAscii(text)) return text.toLatin1();
    return encodeWith(text, ansiName().constData(), nullptr);
}

QString fromAnsi(const QByteArray& bytes) {
    if (currentTable().asciiCompatible && isAscii(bytes)) return QString::fromLatin1(bytes);
    return decodeWith(bytes, ansiName().constData(), nullptr);
}

int ansiWidth(char16_t unit) {
    return currentTable().width[unit];
}

QStringView leftAnsiBytes(QStringView text, qsizetype maxBytes) {
    qsizetype units = 0;
    for (qsizetype used = 0; units < text.size(); ++units) {
        const char16_t u = text[units].unicode();
        const bool pair = QChar::isHighSurrogate(u) && units + 1 < text.size() &&
                          QChar::isLowSurrogate(text[units + 1].unicode());
        const int width = pair ? 1 : ansiWidth(u);
        if (used + width > maxBytes) break;
        used += width;
        if (pair) ++units;
    }
    return text.left(units);
}

const uint8_t* ansiWidths() {
    return currentTable().width.data();
}

int16_t ansiCode(char16_t unit) {
    return currentTable().code[unit];
}

QByteArray encode(QStringView text, const QByteArray& charset, bool* ok) {
    return encodeWith(text, charset.constData(), ok);
}

QString decode(const QByteArray& bytes, const QByteArray& charset, bool* ok) {
    return decodeWith(bytes, charset.constData(), ok);
}

bool isKnownCharset(const QByteArray& charset) {
    if (charset.isEmpty()) return false;
    Converter cv(charset.constData(), kUnicode);
    return cv.valid();
}

} // namespace codepage

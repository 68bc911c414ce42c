/*
 * Implements the reader routines over the library. OpenReader tries the saved port, or else
 * searches with InitCommExt and saves the port it finds. ReadCard authenticates, clears old card
 * files, has the library write new ones, and passes them to ParseCardFiles. ParseCardFiles builds
 * a copy of the card state and commits it only when "wz.txt" was read. Library and settings errors
 * arrive as RaisedError and are caught in OpenReader, which writes them to LERROR. m_card and
 * m_exitFlag persist between commands, and m_folder must be the working folder the library writes
 * into.
 */
#include "IDCardFun.h"

#include "FileOperator.h"
#include "HttpData.h"
#include "ImgB64.h"
#include "KillFile.h"
#include "NumberText.h"
#include "RaisedError.h"
#include "cardreader.h"
#include "codepage.h"
#include "support/IniOperator.h"

#include <QStringList>

namespace kestimo {
namespace {

// The error a library that cannot be loaded raises at its first call.
constexpr int kDllLoadError = 48;

// Bounds on what is read of the card files; a real reader writes a few KiB at most.
constexpr qint64 kMaxTextFileBytes = 64 * 1024;
// Larger than the text bound: the fingerprint file is read whole, up to 1 MiB.
constexpr qint64 kMaxFingerprintBytes = 1024 * 1024;

// Where each field of "wz.txt" stands, counted in characters from 0, and how long it is.
struct FieldPlace {
    // A pointer to member, so one loop can fill each field from its table entry.
    QString CardState::*field;
    int start;
    int length;
};
// The places run on without gaps: 0+15=15, 15+1=16, 16+2=18, and so on up to 102+8=110 characters.
const FieldPlace kWzFields[] = {
    {&CardState::name, 0, 15},       {&CardState::sex, 15, 1},       {&CardState::nation, 16, 2},
    {&CardState::birth, 18, 8},      {&CardState::address, 26, 35},  {&CardState::cardNo, 61, 18},
    {&CardState::publisher, 79, 15}, {&CardState::validFrom, 94, 8}, {&CardState::validUntil, 102, 8},
};

// A UTF-16 little-endian file without byte-order mark, two bytes a unit; empty when missing.
QString utf16le(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() / 2);
    // Low byte first; a trailing odd byte is dropped because i+1 must stay inside, so 5 bytes give
    // 2 characters.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t(quint8(bytes[i]) | quint8(bytes[i + 1]) << 8));
    return text;
}

QString readUtf16le(const QString& path) {
    QByteArray bytes;
    // Success is not checked; the bytes start empty, so a missing file yields empty text.
    FileOperator::ReadFileBytes(path, kMaxTextFileBytes, bytes);
    return utf16le(bytes);
}

QString trimmed(QStringView text) {
    return HttpData::TrimSpaces(text).toString();
}

// The saved port as a whole number, as the conversion of the settings text gives it.
int portNumber(const QString& text) {
    // An empty setting gives port 0, which OpenReader treats as "search".
    if (text.isEmpty()) return 0;
    const auto number = NumberText::read(text);
    // A text such as "COM3" is no number and records "13Type mismatch".
    if (!number) throw RaisedError(13, QStringLiteral("Type mismatch"));
    const auto whole = NumberText::toLong(*number);
    // A number past the int range, such as 99999999999, records "6Overflow".
    if (!whole) throw RaisedError(6, QStringLiteral("Overflow"));
    return *whole;
}

} // namespace

const QStringList& IDCardFun::CardFiles() {
    // Built once, on first use; ReadCard, ParseCardFiles and the tests all walk this same list.
    static const QStringList files = {QStringLiteral("wz.txt"), QStringLiteral("xp.wlt"),
                                      QStringLiteral("zp.bmp"), QStringLiteral("newadd.txt"),
                                      QStringLiteral("FP.dat")};
    return files;
}

IDCardFun::IDCardFun(cardreader::Library& reader, const IniOperator& ini, QString folder)
    : m_reader(reader), m_ini(ini), m_folder(std::move(folder)) {}

void IDCardFun::fetchSamId() {
    // The buffer is pre-filled with spaces; after the ANSI conversion, NULs are removed and the
    // padding is trimmed away.
    QByteArray buffer(cardreader::kSamIdBufferSize, ' ');
    m_reader.GetSAMID(buffer);
    m_card.samId = trimmed(codepage::fromAnsi(buffer).remove(QChar(0)));
}

// Gives error 48 with the library's own load error, so a missing library is recorded, not taken
// for a missing reader.
void IDCardFun::requireLibrary() const {
    if (!m_reader.isLoaded())
        throw RaisedError(kDllLoadError, QStringLiteral("Error in loading DLL: ") + m_reader.error());
}

void IDCardFun::removeCardFiles() const {
    for (const QString& name : CardFiles())
        KillFile(m_folder + u'/' + name);
}

bool IDCardFun::OpenReader() {
    try {
        // portNumber may throw here before any library call, so the catch leaves the saved setting
        // as it was.
        m_card.port = portNumber(m_ini.ReadIni(QStringLiteral("SETTINGS"), QStringLiteral("DEVICEPORTNO")));
        if (m_card.port != 0) {
            requireLibrary();
            // Only an answer of 1 counts as open; anything else falls through to the search.
            if (m_reader.InitComm(m_card.port) == 1) {
                fetchSamId();
                return true;
            }
        }
        // The flag is set before requireLibrary, so a search that fails on a missing library still
        // ends the program.
        m_exitFlag = true;
        requireLibrary();
        m_card.port = m_reader.InitCommExt();
        // Saved even when it is 0, so the next start searches again instead of trying a stale
        // port.
        m_ini.WriteIni(QStringLiteral("SETTINGS"), QStringLiteral("DEVICEPORTNO"),
                       QString::number(m_card.port));
        if (m_card.port == 0) return false;
        fetchSamId();
        return true;
    } catch (const RaisedError& e) {
        // Clearing the port keeps CloseReader from calling into the library for a reader that
        // never opened.
        m_card.port = 0;
        m_ini.WriteLastError(e.number, e.description);
        return false;
    }
}

void IDCardFun::CloseReader() {
    // The port is cleared before CloseComm, so a second close does nothing and writes no second
    // CLOSED.
    if (m_card.port == 0) return;
    m_card.port = 0;
    const int rc = m_reader.CloseComm();
    // Recorded as the library's result, a dash, then the time.
    m_ini.WriteIni(QStringLiteral("INFOS"), QStringLiteral("CLOSED"), QString::number(rc) + u'-' + NowText());
}

bool IDCardFun::ReadCard() {
    m_ini.WriteIni(QStringLiteral("INFOS"), QStringLiteral("LRT"), NowText());
    // A failed authentication touches neither the files nor the card fields, only readResult.
    if (m_reader.Authenticate() != 1) {
        m_card.readResult = 0;
        return false;
    }
    // Only what the library writes for this card may be taken for it: what a read that never
    // finished left goes first.
    removeCardFiles();
    // Only the answer to Read_Content(1) decides the read; the answer of the call with 3 is not
    // used.
    const bool read = m_reader.Read_Content(1) == 1;
    m_reader.Read_Content(3);
    if (!read) {
        // Removes whatever a failed read wrote, so it can never be parsed as a later card.
        removeCardFiles();
        m_card.readResult = 0;
        return false;
    }
    // Fails only when "wz.txt" is missing, and ParseCardFiles has then already removed the card
    // files.
    if (!ParseCardFiles(m_folder)) {
        m_card.readResult = 0;
        return false;
    }
    m_card.readResult = 1;
    // readTime and LRST each take their own NowText, so they may differ by a second.
    m_card.readTime = NowText();
    m_ini.WriteIni(QStringLiteral("INFOS"), QStringLiteral("LRST"), NowText());
    return true;
}

bool IDCardFun::ParseCardFiles(const QString& folder) {
    QByteArray wz;
    const bool text = FileOperator::ReadFileBytes(folder + QStringLiteral("/wz.txt"), kMaxTextFileBytes, wz);
    if (text) {
        // A copy, so port, SAM id and readResult carry over while every card field is replaced
        // together at 448.
        CardState card = m_card;
        const QString fields = utf16le(wz);
        for (const FieldPlace& place : kWzFields)
            card.*place.field = trimmed(QStringView(fields).mid(place.start).left(place.length));

        // The library turns "xp.wlt" into "zp.bmp"; its answer is ignored, and a missing "zp.bmp"
        // ends in the catch below with no photo.
        m_reader.GetBmpPhoto(folder + QStringLiteral("/xp.wlt"));
        try {
            card.photo = FileOperator::FileToBase64(folder + QStringLiteral("/zp.bmp"));
        } catch (const RaisedError&) {
            card.photo.clear();
        }

        // The NUL characters are removed before trimming, since trimming alone would keep them.
        card.recentAddress = trimmed(readUtf16le(folder + QStringLiteral("/newadd.txt")).remove(QChar(0)));

        QByteArray fingerprints;
        // A missing "FP.dat" leaves the bytes empty, and so the fingerprints text is empty too.
        FileOperator::ReadFileBytes(folder + QStringLiteral("/FP.dat"), kMaxFingerprintBytes, fingerprints);
        card.fingerprints = Bytes2HexStr(fingerprints);
        m_card = std::move(card);
    }
    // Runs whether or not "wz.txt" was there, so no card file outlives the parse.
    for (const QString& name : CardFiles())
        KillFile(folder + u'/' + name);
    return text;
}

QString Bytes2HexStr(const QByteArray& bytes) {
    // toHex gives lower-case digits, which toUpper turns into "0AFF" for the bytes 0x0A and 0xFF.
    return QString::fromLatin1(bytes.toHex().toUpper());
}

} // namespace kestimo

/*
 * Builds the exchange-folder paths of pages, camera pictures and QR results, and prepares decoded
 * QR text and the content of its file. It also writes the [SCANSTAT] keys through WriteIni;
 * exchange::WriteScanStatus decides the order of the keys, and this file only supplies the writer
 * that turns each value into decimal text.
 */
#include "ExchangeFiles.h"

#include "FileOperator.h"
#include "HttpData.h"
#include "support/ExchangeFolder.h"
#include "support/iniOperation.h"

namespace vevudu {

QString PagePath(int n) {
    return ExchangeFolder() + u'/' + exchange::PageName(n);
}

QString CapturePath(int n) {
    return ExchangeFolder() + u'/' + exchange::CaptureName(n);
}

QString QRValuePath(int n) {
    return ExchangeFolder() + u'/' + exchange::QRValueName(n);
}

QString DecodedText(const QString& text) {
    QString out = text;
    // NULs become blanks before trimming, so NULs at either end are trimmed too. Only blanks are
    // trimmed, not tabs: "\0 ab \0" gives "ab".
    out.replace(QChar(0), u' ');
    qsizetype start = 0, end = out.size();
    while (start < end && out[start] == u' ')
        ++start;
    while (end > start && out[end - 1] == u' ')
        --end;
    return out.mid(start, end - start);
}

QString QRValueText(const QString& text) {
    // JsonEscape leaves characters that are not double-byte in the code page as they are; those
    // beyond ASCII would not survive the file's code page.
    const QString escaped = HttpData::JsonEscape(text);
    QString out = QStringLiteral("[\"");
    out.reserve(escaped.size() + 4);
    for (QChar c : escaped) {
        if (c.unicode() < 0x80)
            out += c;
        else
            out += QString::asprintf("\\u%04X", unsigned(c.unicode()));
    }
    return out + QStringLiteral("\"]");
}

bool WriteQRValue(int n, const QString& text) {
    return FileOperator::WriteTextFile(QRValuePath(n), QRValueText(text));
}

void WriteScanStatus(const exchange::ScanStatus& status, const std::optional<exchange::ScanStatus>& before) {
    exchange::WriteScanStatus(
        [](const QString& key, int32_t value) { WriteIni(exchange::kSection, key, QString::number(value)); },
        status, before);
}

void WriteScanState(exchange::ScanState state) {
    WriteIni(exchange::kSection, exchange::kScanState, QString::number(exchange::ValueOf(state)));
}

} // namespace vevudu

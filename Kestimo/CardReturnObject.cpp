/*
 * Builds the JSON texts the program leaves as its answer by joining strings rather than through a
 * JSON library. Each form writes "RSTAT" first and then appends members in a fixed order through
 * member(), which inserts text unchanged, or escaped(), which first passes it through
 * HttpData::JsonEscape. NowText supplies the local time that the forms carry as "DT".
 */
#include "CardReturnObject.h"

#include "HttpData.h"

#include <QDateTime>

namespace kestimo {
namespace {

// Starts with a comma, so it only ever follows a first member: member("DT", "x") gives ,"DT":"x".
// The text goes in unchanged, so it must hold no quote or backslash of its own.
QString member(const char* name, const QString& text) {
    return QStringLiteral(",\"") + QLatin1String(name) + QStringLiteral("\":\"") + text + u'"';
}

QString escaped(const char* name, const QString& text) {
    return member(name, HttpData::JsonEscape(text));
}

} // namespace

QString NowText() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// RSTAT is the bare digit 1 or 0, and the SAM id goes in unescaped.
QString FindForm(bool open, const QString& samId) {
    return QStringLiteral("{\"RSTAT\":") + (open ? u'1' : u'0') + member("IDC_SAMID", samId) + u'}';
}

QString NoDeviceForm(const QString& now) {
    return QStringLiteral("{\"RSTAT\":-1,\"message\":\"no device\"") + member("DT", now) + u'}';
}

QString ClosedForm(const QString& now) {
    return QStringLiteral("{\"RSTAT\":2,\"message\":\"closed\"") + member("DT", now) + u'}';
}

QString OtherCommandForm() {
    return QStringLiteral("{\"RSTAT\":0}");
}

// readResult goes in as a number, and only the photo, the SAM id and now skip escaping.
QString FullCardForm(const CardState& card, const QString& now) {
    return QStringLiteral("{\"RSTAT\":") + QString::number(card.readResult) + escaped("IDC_NAME", card.name) +
           escaped("IDC_SEX", card.sex) + escaped("IDC_MINZU", card.nation) +
           escaped("IDC_BIRTH", card.birth) + escaped("IDC_ADDRESS", card.address) +
           escaped("IDC_CARDNO", card.cardNo) + escaped("IDC_PUBLISHER", card.publisher) +
           escaped("IDC_YXQS", card.validFrom) + escaped("IDC_YXQE", card.validUntil) +
           escaped("IDC_RECENTADDR", card.recentAddress) + member("IDC_PHOTOB64", card.photo) +
           escaped("IDC_FP", card.fingerprints) + member("IDC_SAMID", card.samId) +
           escaped("IDC_READTIME", card.readTime) + member("DT", now) + u'}';
}

} // namespace kestimo

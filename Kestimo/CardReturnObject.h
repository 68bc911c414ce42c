#pragma once
// The card program's answers, the texts it leaves as its mailbox's answer, and the card state
// they are made of.

#include <QString>

namespace kestimo {

// What the program knows of the reader and of the last card it read; texts are empty in a fresh
// process. A read that fails changes only readResult.
struct CardState {
    int port = 0;          // the open port; 0 when none is open
    QString samId;         // "IDC_SAMID"
    int readResult = 0;    // "RSTAT": 1 when the last read got a card, 0 when not
    QString name;          // "IDC_NAME"
    QString sex;           // "IDC_SEX", the code as the card holds it
    QString nation;        // "IDC_MINZU", the code as the card holds it
    QString birth;         // "IDC_BIRTH"
    QString address;       // "IDC_ADDRESS"
    QString cardNo;        // "IDC_CARDNO"
    QString publisher;     // "IDC_PUBLISHER"
    QString validFrom;     // "IDC_YXQS"
    QString validUntil;    // "IDC_YXQE"
    QString recentAddress; // "IDC_RECENTADDR"
    QString photo;         // "IDC_PHOTOB64": base64 of the photo's BMP file
    QString fingerprints;  // "IDC_FP": the fingerprint bytes as upper-case hex
    QString readTime;      // "IDC_READTIME"
};

// The local time now as "yyyy-MM-dd HH:mm:ss".
QString NowText();

// {"RSTAT":<1 when open, else 0>,"IDC_SAMID":"<samId>"}
QString FindForm(bool open, const QString& samId);
// {"RSTAT":-1,"message":"no device","DT":"<now>"}
QString NoDeviceForm(const QString& now);
// {"RSTAT":2,"message":"closed","DT":"<now>"}
QString ClosedForm(const QString& now);
// {"RSTAT":0}
QString OtherCommandForm();
// Every member of the card: "RSTAT" (a number), then "IDC_NAME" … "IDC_READTIME" and "DT" (texts);
// the texts read from the card and the read time are JSON-escaped, the photo, the SAM id and
// "DT" are inserted as they are.
QString FullCardForm(const CardState& card, const QString& now);

} // namespace kestimo

/*
 * Checks each answer form character for character, and that the full card form parses back as JSON
 * with its escaped texts intact.
 */
#include "CardReturnObject.h"

#include "codepage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace kestimo;

// A fixed time, so "DT" in each expected text is known.
const QString kNow = QStringLiteral("2024-05-06 07:08:09");

TEST(CardReturnObjectTest, TheShortForms) {
    struct Case {
        QString text;
        QString expected;
    };
    // The second case shows that an empty SAM id still gives the member, as "".
    const Case cases[] = {
        {FindForm(true, QStringLiteral("05.01-1")), QStringLiteral(R"({"RSTAT":1,"IDC_SAMID":"05.01-1"})")},
        {FindForm(false, QString()), QStringLiteral(R"({"RSTAT":0,"IDC_SAMID":""})")},
        {NoDeviceForm(kNow),
         QStringLiteral(R"({"RSTAT":-1,"message":"no device","DT":"2024-05-06 07:08:09"})")},
        {ClosedForm(kNow), QStringLiteral(R"({"RSTAT":2,"message":"closed","DT":"2024-05-06 07:08:09"})")},
        {OtherCommandForm(), QStringLiteral(R"({"RSTAT":0})")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(CardReturnObjectTest, TheFullCardFormEscapesWhatTheCardHolds) {
    // The ANSI code page is set for this test and reset at its end, so other tests are unaffected.
    codepage::setAnsiName("CP936");
    CardState card;
    card.readResult = 1;
    card.name = QStringLiteral(u"张三");
    card.sex = QStringLiteral("1");
    card.nation = QStringLiteral("01");
    card.birth = QStringLiteral("19900101");
    // A quote and a backslash, to check that the address is escaped.
    card.address = QStringLiteral(u"A\"B\\C");
    card.cardNo = QStringLiteral("11010119900101123X");
    card.publisher = QStringLiteral("P");
    card.validFrom = QStringLiteral("20200101");
    card.validUntil = QStringLiteral("20400101");
    // The escaping also turns the slash into \/, as the expected text shows.
    card.recentAddress = QStringLiteral("R/1");
    // The photo is not escaped, so its '+' stays as it is.
    card.photo = QStringLiteral("Qk0+");
    card.fingerprints = QStringLiteral("0AFF");
    card.samId = QStringLiteral("S-1");
    card.readTime = QStringLiteral("2024-05-06 07:08:00");
    const QString text = FullCardForm(card, kNow);
    EXPECT_EQ(text, QStringLiteral(
                        R"({"RSTAT":1,"IDC_NAME":"\u5F20\u4E09","IDC_SEX":"1","IDC_MINZU":"01",)"
                        R"("IDC_BIRTH":"19900101","IDC_ADDRESS":"A\"B\\C","IDC_CARDNO":"11010119900101123X",)"
                        R"("IDC_PUBLISHER":"P","IDC_YXQS":"20200101","IDC_YXQE":"20400101",)"
                        R"("IDC_RECENTADDR":"R\/1","IDC_PHOTOB64":"Qk0+","IDC_FP":"0AFF","IDC_SAMID":"S-1",)"
                        R"("IDC_READTIME":"2024-05-06 07:08:00","DT":"2024-05-06 07:08:09"})"));
    // Parsing back proves that the escapes restore the original texts.
    const QJsonObject parsed = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(parsed.value(QStringLiteral("IDC_NAME")).toString(), QStringLiteral(u"张三"));
    EXPECT_EQ(parsed.value(QStringLiteral("IDC_ADDRESS")).toString(), QStringLiteral(u"A\"B\\C"));

    // A fresh state, with empty texts and RSTAT 0, must still give a JSON object.
    const CardState fresh;
    EXPECT_TRUE(QJsonDocument::fromJson(FullCardForm(fresh, kNow).toUtf8()).isObject());
    codepage::setAnsiName(QByteArray());
}

} // namespace

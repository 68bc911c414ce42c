/*
 * Unit tests for command-line parsing and the exchange-file text helpers, run without any scanner
 * or fixture. Table-driven cases feed a "/scan" line, or one built from a ScanOrder, to
 * ScanArgs::parse, and expectArgs compares every parsed field with an Expected row. Other tests
 * check JobOf's exact-string matching, the JSON text written for QR values, and how DecodedText
 * cleans decoded text.
 */
#include "ScanArgs.h"
#include "ExchangeFiles.h"
#include "VevuduExchange.h"

#include <gtest/gtest.h>

namespace {

using vevudu::ScanArgs;
using enum vevudu::ScanMode;
using vevudu::ScanMode;

// Builds "/scan", the caller marker, then the words, as ScanRunFixture::scanLine does, since these
// plain tests have no fixture.
QString scanLine(const QString& rest) {
    return QStringLiteral("/scan ") + vevudu::exchange::kCallerMarker + u' ' + rest;
}

// What a parsed command line is expected to hold.
struct Expected {
    ScanMode mode;
    bool hideUI;
    double resolution;
    std::optional<int> source;
    bool qr, multi;
};

// ASSERT_TRUE here only ends this helper, so a failed parse skips the field checks and the loop
// moves on to the next case.
void expectArgs(const std::optional<ScanArgs>& args, const Expected& e) {
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(args->mode, e.mode);
    EXPECT_EQ(args->hideUI, e.hideUI);
    EXPECT_EQ(args->resolution, e.resolution);
    EXPECT_EQ(args->sourceIndex, e.source);
    EXPECT_EQ(args->qrCode, e.qr);
    EXPECT_EQ(args->multi, e.multi);
}

TEST(ScanArgsTest, WordsOfTheScanForm) {
    struct Case {
        QString line;
        Expected expected;
    };
    // These cases show parse's leniency: mode 9 reads as OnePage, hide "x" as true, a non-number
    // as 0, and a fractional source rounds half to even (2.5 to 2, 3.5 to 4); a source of 1e12
    // gives no index, and words past the seventh are ignored.
    const Case cases[] = {
        {scanLine("1 1 0 -1 0 0"), {OnePage, true, 0, -1, false, false}},
        {scanLine("2 0 300 1 1 0"), {Feeder, false, 300, 1, true, false}},
        {scanLine("3 1 0 -1 1"), {Camera, true, 0, -1, true, false}}, // seven words: no multi
        {scanLine("3 1 0 -1 1 1"), {Camera, true, 0, -1, true, true}},
        {scanLine("3 1 0 -1 0 1.0"), {Camera, true, 0, -1, false, true}},
        {scanLine("9 x 150.5 2.5 01 2"), {OnePage, true, 150.5, 2, false, false}}, // 2.5 to even
        {scanLine("1 1 abc abc 1 0"), {OnePage, true, 0, 0, true, false}},         // no number: 0
        {scanLine("1 1 0 3.5 0 0 extra words"), {OnePage, true, 0, 4, false, false}},
        {scanLine("1 1 0 1e12 0 0"), {OnePage, true, 0, std::nullopt, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        expectArgs(ScanArgs::parse(c.line), c.expected);
    }
}

TEST(ScanArgsTest, RefusedCommandLines) {
    QString marker = vevudu::exchange::kCallerMarker;
    // Swaps the character at index 20 for 'x' or 'y', whichever it is not, so the marker differs
    // in exactly one place; this needs a marker longer than 20 characters.
    marker[20] = marker[20] == u'x' ? u'y' : u'x';
    for (const QString& line :
         {scanLine("1 1 0 -1"), // six words
          QStringLiteral("/scan ") + marker + QStringLiteral(" 1 1 0 -1 0 0"),
          QStringLiteral("/SCAN ") + vevudu::exchange::kCallerMarker + QStringLiteral(" 1 1 0 -1 0 0"),
          u' ' + scanLine("1 1 0 -1 0 0"), QStringLiteral("/select x"), QString()})
        EXPECT_FALSE(ScanArgs::parse(line).has_value()) << line.toStdString();
}

// What the service asks for is what the program reads.
TEST(ScanArgsTest, TheProgramReadsTheOrderTheServiceBuilds) {
    struct Case {
        vevudu::ScanOrder order;
        Expected expected;
    };
    // Build then parse does not copy every field: order hide 1 gives hideUI false while 0 and 2
    // give true, qr and multi 2 read as false, and resolution -7 and source 25 pass through
    // unchanged.
    const Case cases[] = {
        {{}, {OnePage, true, 0, -1, false, false}},
        {{3, 1, 0, -1, 1, 1}, {Camera, false, 0, -1, true, true}},
        {{2, 2, 300, 4, 2, 2}, {Feeder, true, 300, 4, false, false}},
        {{5, 0, -7, 25, 0, 0}, {OnePage, true, -7, 25, false, false}},
    };
    for (const Case& c : cases) {
        const QString line = ScanArgs::build(c.order);
        SCOPED_TRACE(line.toStdString());
        expectArgs(ScanArgs::parse(line), c.expected);
    }
}

TEST(ScanArgsTest, JobOfTheCommandLine) {
    using vevudu::Job;
    // JobOf matches whole strings only: any trailing space or change of case gives Other, and an
    // empty line means SelectSource.
    EXPECT_EQ(vevudu::JobOf(QStringLiteral("/getscanerlist")), Job::ListSources);
    EXPECT_EQ(vevudu::JobOf(QStringLiteral("/select")), Job::SelectSource);
    EXPECT_EQ(vevudu::JobOf(QString()), Job::SelectSource);
    for (const char* other : {"/getscanerlist ", "/select ", "/Select", "/scan", " "})
        EXPECT_EQ(vevudu::JobOf(QString::fromLatin1(other)), Job::Other) << other;
}

TEST(ExchangeFilesTest, QRFileHoldsTheTextAsAJsonString) {
    struct Case {
        QString text;
        QString file;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral(R"(["plain"])")},
        {QStringLiteral("a\"b\\c/d"), QStringLiteral(R"(["a\"b\\c\/d"])")},
        // Chinese is double-byte in the code page: JsonEscape writes \u escapes.
        {QStringLiteral("扫描\"码\""), QStringLiteral(R"(["\u626B\u63CF\"\u7801\""])")},
        // Characters the code page lacks keep their value as escapes instead of turning into "?".
        {QStringLiteral("ø😀"), QStringLiteral(R"(["\u00F8\uD83D\uDE00"])")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vevudu::QRValueText(c.text), c.file) << c.text.toStdString();
}

TEST(ExchangeFilesTest, DecodedTextLosesNulsAndOuterBlanks) {
    // The NUL turns into a space and outer spaces are trimmed, while tabs survive; a string of
    // only NULs ends up empty.
    EXPECT_EQ(vevudu::DecodedText(QString(reinterpret_cast<const QChar*>(u"  a\0b  "), 7)),
              QStringLiteral("a b"));
    EXPECT_EQ(vevudu::DecodedText(QStringLiteral("\tx\t")), QStringLiteral("\tx\t"));
    EXPECT_EQ(vevudu::DecodedText(QString(3, QChar(0))), QString());
}

} // namespace

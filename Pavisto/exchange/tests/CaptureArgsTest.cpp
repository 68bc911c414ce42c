// The command line as the service writes it and as the program reads it.
#include "CaptureArgs.h"

#include <gtest/gtest.h>

namespace {

using pavisto::CaptureArgs;
using pavisto::exchange::CaptureMode;

// The prefix that every accepted non-empty line begins with.
const QString kHead = QStringLiteral("/capture ") + QLatin1String(pavisto::kCallerMarker);

TEST(CaptureArgsTest, WordsAndDefaults) {
    struct Case {
        QString line;
        bool accepted;
        const char* mode;
        const char* colour;
        const char* wmin;
        const char* type;
    };
    // The line " 3  0 " after the head splits into six words with word 3 and word 5 empty, so
    // MColor and picType come back empty. A marker followed by "X" still passes the prefix check.
    // A lowercased marker, "/CAPTURE" or a doubled blank fails the exact comparison.
    const Case cases[] = {
        {"", true, "0", "#000", "0", "png"}, // the editor at once, all defaults
        {kHead + " 2 #fff 1 gif", true, "2", "#fff", "1", "gif"},
        {kHead + " 2", true, "0", "#000", "0", "png"},        // three words: defaults
        {kHead + " 2 #fff 1", true, "0", "#000", "0", "png"}, // five words: defaults
        {kHead + " 3  0 ", true, "3", "", "0", ""},           // the service's line with empty values
        {kHead + " 2 #fff 1 jpg extra", true, "2", "#fff", "1", "jpg"},
        {kHead + "X 2 #fff 1 gif", true, "2", "#fff", "1", "gif"}, // anything may follow the marker
        {kHead + " 2 a b 1 gif", true, "2", "a", "b", "1"},        // a blank in a value shifts the words
        {"/capture " + QString::fromLatin1(pavisto::kCallerMarker).toLower() + " 2 #fff 1 gif", false, "0",
         "#000", "0", "png"},
        {"/CAPTURE " + QLatin1String(pavisto::kCallerMarker) + " 2 #fff 1 gif", false, "0", "#000", "0",
         "png"},
        {"/capture  " + QLatin1String(pavisto::kCallerMarker) + " 2 #fff 1 gif", false, "0", "#000", "0",
         "png"},
        {"-platform offscreen", false, "0", "#000", "0", "png"},
    };
    for (const Case& c : cases) {
        const CaptureArgs args = CaptureArgs::Parse(c.line);
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(args.accepted, c.accepted);
        EXPECT_EQ(args.MODE, QLatin1String(c.mode));
        EXPECT_EQ(args.MColor, QLatin1String(c.colour));
        EXPECT_EQ(args.WMin, QLatin1String(c.wmin));
        EXPECT_EQ(args.picType, QLatin1String(c.type));
    }
}

// MODE is compared as exact text with "1", "2" and "3", so "02", "3.0" and "-1" all fall to the
// editor.
TEST(CaptureArgsTest, OnlyTheThreeNamedModesLeaveTheEditor) {
    const struct {
        const char* mode;
        CaptureMode kind;
    } cases[] = {
        {"1", CaptureMode::Prompt},  {"2", CaptureMode::WholeScreen}, {"3", CaptureMode::WebPage},
        {"0", CaptureMode::Editor},  {"4", CaptureMode::Editor},      {"", CaptureMode::Editor},
        {"02", CaptureMode::Editor}, {"3.0", CaptureMode::Editor},    {"-1", CaptureMode::Editor},
    };
    for (const auto& c : cases) {
        const CaptureArgs args = CaptureArgs::Parse(kHead + " " + c.mode + " #000 0 png");
        EXPECT_EQ(args.Mode(), c.kind) << c.mode;
    }
    // With only three words MODE keeps its default "0", which maps to the editor.
    EXPECT_EQ(CaptureArgs::Parse(kHead + " 2").Mode(), CaptureMode::Editor) << "too few words";
}

TEST(CaptureArgsTest, TheServiceLineReadsBack) {
    // A blank inside the marker would split it into two words and shift every value by one.
    EXPECT_EQ(std::string(pavisto::kCallerMarker).size(), 35u);
    EXPECT_EQ(std::string(pavisto::kCallerMarker).find(' '), std::string::npos);
    // Empty values leave a doubled blank and a trailing blank, which Parse reads back as empty
    // words.
    const QString line = CaptureArgs::CommandLine(1, QString(), 0, QString());
    EXPECT_EQ(line, kHead + " 1  0 ");
    // A line built by CommandLine parses back to the same four values.
    const CaptureArgs args = CaptureArgs::Parse(CaptureArgs::CommandLine(3, "#123", 1, "png"));
    EXPECT_TRUE(args.accepted);
    EXPECT_EQ(args.MODE, "3");
    EXPECT_EQ(args.MColor, "#123");
    EXPECT_EQ(args.WMin, "1");
    EXPECT_EQ(args.picType, "png");
}

} // namespace

#include "xml.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(XmlTest, MalformedPathsAreErrors) {
    xml::Document doc;
    ASSERT_TRUE(doc.appendElement({}, "Root"));
    for (const char* path : {"/Root/[", "/Root/STAT[", "", "1 + 1", "string(/Root)", "/Root/@", "//*["}) {
        EXPECT_THROW(doc.text(QString::fromLatin1(path)), xml::PathError) << path;
        EXPECT_THROW(doc.setText(QString::fromLatin1(path), "x"), xml::PathError) << path;
    }
    EXPECT_NO_THROW(doc.text("/Root/Missing"));
}

TEST(XmlTest, ElementsAreCreatedOnlyWhereXmlAllowsThem) {
    xml::Document doc;
    struct Case {
        const char* parent;
        const char16_t* name;
        bool created;
    };
    const Case cases[] = {
        {"", u"Root", true},
        {"", u"Second", false}, // one root element
        {"/Root", u"STAT", true},
        {"/Root", u"Item[1]", false},
        {"/Root", u"1st", false},
        {"/Root", u"", false},
        {"/Root", u"\u59D3\u540D", true},
        {"/Missing", u"X", false},
        {"/Root/STAT", u"a.b-c_d", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doc.appendElement(QString::fromLatin1(c.parent), QString::fromUtf16(c.name)), c.created)
            << c.parent << "/" << QString::fromUtf16(c.name).toStdString();
    EXPECT_TRUE(doc.matches(QString::fromUtf16(u"/Root/\u59D3\u540D")));
    EXPECT_FALSE(doc.matches("/Second"));
}

TEST(XmlTest, TextsSurviveASaveAndLoad) {
    QTemporaryDir dir;
    const QString file = dir.filePath("config.xml");
    xml::Document doc;
    ASSERT_TRUE(doc.appendElement({}, "Root"));
    ASSERT_TRUE(doc.appendElement("/Root", "A"));
    ASSERT_TRUE(doc.appendElement("/Root", "B"));
    const QString odd = QString::fromUtf16(u"<&>\"' \u4E2D\x01\t\r\n end");
    ASSERT_TRUE(doc.setText("/Root/A", odd));
    ASSERT_TRUE(doc.setText("/Root/B", "  spaced  "));
    ASSERT_TRUE(doc.setAttribute("/Root/B", "v", "1&2"));
    ASSERT_TRUE(doc.save(file));

    xml::Document again;
    ASSERT_TRUE(again.load(file));
    EXPECT_EQ(again.text("/Root/A"), odd);
    EXPECT_EQ(again.text("/Root/B"), QStringLiteral("  spaced  "));
    EXPECT_EQ(again.attribute("/Root/B", "v"), QStringLiteral("1&2"));
    EXPECT_EQ(again.text("/Root/B/@v"), QStringLiteral("1&2"));
    EXPECT_EQ(again.text("/Root"), odd + "  spaced  "); // descendants joined
    EXPECT_EQ(again.attribute("/Root/B", "w"), std::nullopt);
}

TEST(XmlTest, LoadFailuresLeaveAnEmptyDocument) {
    QTemporaryDir dir;
    QFile bad(dir.filePath("bad.xml"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<Root><STAT>1</STAT>");
    bad.close();
    xml::Document doc;
    ASSERT_TRUE(doc.appendElement({}, "Root"));
    EXPECT_FALSE(doc.load(bad.fileName()));
    EXPECT_FALSE(doc.matches("/Root"));
    ASSERT_TRUE(doc.appendElement({}, "Root"));
    EXPECT_FALSE(doc.load(dir.filePath("missing.xml")));
    EXPECT_FALSE(doc.matches("/Root"));
}

} // namespace

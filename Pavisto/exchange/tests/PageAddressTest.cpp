// The page address as the service writes it to the exchange file (in the default code page,
// CP936): what a browser would load for the address the page gave, in text the file can hold.
#include "PageAddress.h"

#include "codepage.h"

#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using pavisto::PageAddress;

TEST(PageAddressTest, TheTextNamesThePageInTheCodePage) {
    const struct {
        QString given, written;
    } cases[] = {
        {"http://a.test/p?x=1&y=?", "http://a.test/p?x=1&y=?"},
        // Line breaks and other control characters are left out wherever they stand.
        {"http://a.test/p?c=00aa\r\n00", "http://a.test/p?c=00aa00"},
        {"\thttp://a.test/\x01p\x7f?q\n", "http://a.test/p?q"},
        {QString("http://a.test/?n=") + QChar(0) + "x", "http://a.test/?n=x"},
        // What the code page holds stays as it is; anything else is its UTF-8, percent-encoded.
        {"http://例子.test/?c=中€é", "http://例子.test/?c=中€é"},
        {"http://a.test/?e=😀", "http://a.test/?e=%F0%9F%98%80"},
        {"http://a.test/한?s=ß✓", "http://a.test/%ED%95%9C?s=%C3%9F%E2%9C%93"},
        {"http://😀.test/", "http://%F0%9F%98%80.test/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString written = PageAddress::ForExchange(c.given);
        EXPECT_EQ(written, c.written) << c.given.toStdString();
        // The file holds it unchanged, and it names the page the given address names.
        EXPECT_EQ(codepage::fromAnsi(codepage::toAnsi(written)), written);
        QString clean = c.given;
        clean.remove(QRegularExpression("[\\x00-\\x1f\\x7f]"));
        EXPECT_EQ(QUrl(written).toEncoded(), QUrl(clean).toEncoded()) << c.given.toStdString();
    }
}

// Bytes are counted as the file holds them: two for a double-byte character, three for each
// percent-encoded byte.
TEST(PageAddressTest, AnAddressBeyondTheBoundIsNotWrittenAtAll) {
    const QString head = "http://a.test/?";
    const int room = PageAddress::kMaxBytes - int(head.size());
    const struct {
        QString tail;
        bool kept;
    } cases[] = {
        {QString(room, u'q'), true},
        {QString(room + 1, u'q'), false},
        {QString(room / 2, u'中'), true},
        {QString(room / 2 + 1, u'中'), false},
        {QString(room - 12, u'q') + "😀", true},
        {QString(room - 11, u'q') + "😀", false},
        {QString(room, u'q') + "\r\n", true},
    };
    for (const auto& c : cases) {
        const QString written = PageAddress::ForExchange(head + c.tail);
        EXPECT_EQ(!written.isEmpty(), c.kept) << c.tail.size();
        EXPECT_LE(codepage::toAnsi(written).size(), PageAddress::kMaxBytes);
    }
}

} // namespace

#include "ImgB64.h"
#include "FileOperator.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ImgB64Test, Rfc4648Vectors) {
    struct Case {
        const char* bytes;
        const char* base64;
    };
    const Case cases[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImgB64().BytesEncode(QByteArray(c.bytes)), QLatin1String(c.base64)) << c.bytes;
        EXPECT_EQ(FileOperator::BytesToBase64(QByteArray(c.bytes)), QLatin1String(c.base64)) << c.bytes;
    }
    // Every byte value, through the whole alphabet.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    EXPECT_EQ(ImgB64().BytesEncode(all), QString::fromLatin1(all.toBase64()));
}

TEST(ImgB64Test, FilesAreEncodedWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("pic.bin");
    QByteArray bytes(10000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    writeFile(path, bytes);
    const QString text = FileOperator::FileToBase64(path);
    EXPECT_EQ(text.size(), 13336);
    EXPECT_EQ(QByteArray::fromBase64(text.toLatin1()), bytes);
}

TEST(ImgB64Test, NothingToEncodeIsAnError) {
    QTemporaryDir dir;
    writeFile(dir.filePath("empty"), QByteArray());
    struct Case {
        const char* what;
        std::function<QString()> call;
        int number;
    };
    const Case cases[] = {
        {"empty array", [] { return ImgB64().BytesEncode(QByteArray()); }, 9},
        {"empty array via FileOperator", [] { return FileOperator::BytesToBase64(QByteArray()); }, 9},
        {"missing file", [&] { return ImgB64().ImgEncode(dir.filePath("missing")); }, 53},
        {"folder", [&] { return FileOperator::FileToBase64(dir.path()); }, 53},
        {"empty file", [&] { return FileOperator::FileToBase64(dir.filePath("empty")); }, 9},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ImgB64Error& e) {
            EXPECT_EQ(e.number, c.number) << c.what;
            EXPECT_FALSE(e.description.isEmpty()) << c.what;
        }
    }
}

TEST(ImgB64Test, MakeImgReplacesTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.jpg");
    writeFile(path, QByteArray("a much longer old picture"));
    ImgB64().MakeImg(path, QStringLiteral("Zm9v\r\nYmFy"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("foobar"));
    f.close();
    ImgB64().MakeImg(path, QStringLiteral("not base64!"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("foobar"));
}

} // namespace

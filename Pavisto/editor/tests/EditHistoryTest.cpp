// The snapshot history: sequences of pushes, undos and redos, exact restoring, and the bound on
// what a drawing costs; the property bag that keeps each picture.
#include "EditHistory.h"
#include "support/EditPropertyBag.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace pavisto;

namespace {

// A picture that every other picture differs from: noise, so that no tile compresses to nothing.
QImage noise(QSize size, QImage::Format format = QImage::Format_RGB32, quint32 seed = 7) {
    QImage picture(size, format);
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> colours;
        for (int i = 0; i < 256; ++i)
            colours.append(qRgb(i, 255 - i, (i * 7) % 256));
        picture.setColorTable(colours);
    }
    QRandomGenerator random(seed);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* line = picture.scanLine(y);
        for (qsizetype i = 0; i < picture.bytesPerLine(); ++i)
            line[i] = uchar(random.generate());
    }
    return picture;
}

// `base` with a square of colour `id` drawn at a place of its own: picture number `id`.
QImage drawn(const QImage& base, int id) {
    QImage picture = base.copy();
    QPainter painter(&picture);
    painter.fillRect(QRect(20 + 37 * id % 200, 10 + 23 * id % 120, 30, 30),
                     QColor::fromHsv(id * 40 % 360, 255, 255));
    return picture;
}

} // namespace

TEST(EditHistoryTest, SequencesMoveThePositionAndShowTheirEntries) {
    // Each step: an operation and what follows it: HistoryPos and the picture shown (its number),
    // or -1 when the step shows no picture.
    struct Step {
        std::string op; // "push N", "undo", "redo", "setpos N", "cut"
        int pos;
        int shown;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"push three, undo twice, push drops the redo tail",
         {{"push 1", 2, 1},
          {"push 2", 3, 2},
          {"push 3", 4, 3},
          {"undo", 3, 2},
          {"undo", 2, 1},
          {"push 4", 3, 4},
          {"redo", 3, -1},
          {"undo", 2, 1},
          {"redo", 3, 4}}},
        {"undo at the start asks for the reset, then only the clean screenshot is left",
         {{"undo", 0, -1}, {"cut", 1, 0}, {"redo", 1, -1}}},
        {"redo at the newest entry does nothing", {{"push 1", 2, 1}, {"redo", 2, -1}, {"undo", 1, 0}}},
        {"re-selection without a committed text resets",
         {{"push 1", 2, 1}, {"push 2", 3, 2}, {"setpos 1", 1, -1}, {"undo", 0, -1}, {"cut", 1, 0}}},
        {"re-selection with a committed text keeps it as entry 2",
         {{"push 1", 2, 1},
          {"push 2", 3, 2},
          {"setpos 1", 1, -1},
          {"push 5", 2, 5},
          {"undo", 1, 0},
          {"redo", 2, 5},
          {"redo", 2, -1}}},
        {"cut keeps the clean screenshot",
         {{"push 1", 2, 1}, {"push 2", 3, 2}, {"cut", 1, 0}, {"redo", 1, -1}}},
    };
    const QImage clean = noise({300, 200});
    for (const Case& c : cases) {
        EditHistory history(64);
        history.Start(clean);
        std::map<int, QImage> pictures{{0, clean}};
        int shown = 0; // the picture shown, by number
        for (const Step& step : c.steps) {
            std::istringstream words(step.op);
            std::string op;
            int n = 0;
            words >> op >> n;
            bool showsEntry = false;
            if (op == "push") {
                pictures[n] = drawn(history.Picture(), n);
                history.PushSnapshot(pictures[n]);
                showsEntry = true;
            } else if (op == "undo") {
                showsEntry = history.Undo().has_value();
            } else if (op == "redo") {
                showsEntry = history.Redo().has_value();
            } else if (op == "setpos") {
                history.SetHistoryPos(n);
            } else if (op == "cut") {
                history.CutToFirst();
                showsEntry = true;
            }
            EXPECT_EQ(history.HistoryPos(), step.pos) << c.what << ": " << step.op;
            EXPECT_EQ(showsEntry, step.shown >= 0) << c.what << ": " << step.op;
            const int expected = step.shown >= 0 ? step.shown : shown;
            EXPECT_TRUE(history.Picture() == pictures[expected])
                << c.what << ": " << step.op << " shows the wrong picture";
            shown = expected;
        }
    }
}

TEST(EditHistoryTest, EveryEntryComesBackExactly) {
    struct Case {
        QImage::Format format;
        QSize size;
    };
    const Case cases[] = {
        {QImage::Format_RGB32, {333, 211}},   // tiles cut short at the right and bottom
        {QImage::Format_Indexed8, {130, 70}}, // one byte per pixel, with a colour table
        {QImage::Format_Mono, {45, 30}},      // pixels smaller than a byte
    };
    for (const Case& c : cases) {
        EditHistory history(64);
        std::vector<QImage> pictures{noise(c.size, c.format)};
        history.Start(pictures.back());
        for (int id = 1; id <= 6; ++id) {
            QImage next = pictures.back().copy();
            // A change that spans tiles: a band across the picture.
            for (int y = id * 5; y < id * 5 + 3 && y < next.height(); ++y) {
                std::fill_n(next.scanLine(y), next.bytesPerLine(), uchar(id * 31));
            }
            pictures.push_back(next);
            history.PushSnapshot(next);
        }
        // Entry n is pictures[n - 1]; walk down to entry 1 and up again.
        const int newest = int(pictures.size());
        for (int entry = newest - 1; entry >= 1; --entry) {
            ASSERT_TRUE(history.Undo().has_value());
            EXPECT_TRUE(history.Picture() == pictures[size_t(entry - 1)])
                << "format " << c.format << " undo to entry " << entry;
        }
        for (int entry = 2; entry <= newest; ++entry) {
            ASSERT_TRUE(history.Redo().has_value());
            EXPECT_TRUE(history.Picture() == pictures[size_t(entry - 1)])
                << "format " << c.format << " redo to entry " << entry;
        }
        history.CutToFirst();
        EXPECT_TRUE(history.Picture() == pictures.front()) << "format " << c.format;
    }
}

// The fault this layout mends: a whole-screen picture per drawing, without bound.
TEST(EditHistoryTest, ADrawingCostsOnlyTheTilesItTouched) {
    const QImage clean = noise({1920, 1080});
    EditHistory history;
    history.Start(clean);
    const qsizetype first = history.StoredBytes();
    const qsizetype tileBytes = qsizetype(EditHistory::DefaultTileSide) * EditHistory::DefaultTileSide * 4;
    QImage picture = clean;
    constexpr int Drawings = 30;
    for (int i = 0; i < Drawings; ++i) {
        QPainter(&picture).fillRect(QRect(17 * i % 1800, 9 * i % 1000, 50, 50),
                                    QColor::fromHsv(i * 3 % 360, 200, 200));
        history.PushSnapshot(picture);
    }
    // A 50 × 50 square touches at most four tiles; noise does not compress, so each costs about
    // its raw size.
    EXPECT_LE(history.StoredBytes() - first, Drawings * 4 * (tileBytes + 1024));
    EXPECT_EQ(history.Count(), Drawings + 1);
}

TEST(EditPropertyBagTest, ReadPGivesBackWhatWritePStored) {
    QImage transparent(5, 4, QImage::Format_ARGB32);
    transparent.fill(qRgba(10, 20, 30, 40));
    const QImage cases[] = {
        noise({3, 2}, QImage::Format_RGB888), // scan lines padded to 4 bytes
        transparent,
        noise({17, 9}, QImage::Format_Indexed8),
        noise({33, 5}, QImage::Format_Mono),
        noise({640, 480}),
        QImage(),
    };
    const EditPropertyBag bag;
    for (const QImage& picture : cases) {
        for (auto packing : {EditPropertyBag::Packing::Raw, EditPropertyBag::Packing::Zlib}) {
            const QImage back = bag.ReadP(bag.WriteP(picture, packing));
            EXPECT_EQ(back.isNull(), picture.isNull());
            EXPECT_EQ(back.format(), picture.format());
            EXPECT_TRUE(back == picture) << "format " << picture.format() << " packing " << int(packing);
        }
    }
}

TEST(EditPropertyBagTest, BytesThatAreNoBagReadAsNoPicture) {
    const EditPropertyBag bag;
    QByteArray cut = bag.WriteP(noise({20, 20}));
    cut.chop(10);
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a bag at all"), cut}) {
        EXPECT_TRUE(bag.ReadP(bytes).isNull());
    }
}

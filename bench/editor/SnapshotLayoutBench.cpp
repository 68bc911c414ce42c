// How to keep the editor's history: bytes per entry and the time to store and restore one, for
// whole-screen snapshots (raw scan lines, zlib at level 1, PNG) and for the tiled layout that keeps
// only the tiles a drawing touched (tile sides 64, 128 and 256, raw or zlib), after 100 drawings.
//
// Run: snapshot_layout_bench (no X server needed: it uses the offscreen platform).
#include "BenchDesktop.h"

#include "EditHistory.h"
#include "support/EditPropertyBag.h"

#include <QBuffer>
#include <QGuiApplication>

using namespace editorbench;
using namespace pavisto;

namespace {

double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Drawing number `i` of a session on `picture`: rectangles, ellipses, arrows and brush strokes
// of the sizes people draw, spread over the screen.
void Draw(QImage& picture, int i) {
    QRandomGenerator random(quint32(1000 + i));
    const int w = picture.width();
    const int h = picture.height();
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromHsv(int(random.bounded(360)), 255, 230), 3 + 2 * (i % 3)));
    const QRect box(int(random.bounded(w * 3 / 4)), int(random.bounded(h * 3 / 4)),
                    40 + int(random.bounded(w / 4)), 30 + int(random.bounded(h / 4)));
    switch (i % 4) {
    case 0:
        p.drawRect(box);
        break;
    case 1:
        p.drawEllipse(box);
        break;
    case 2:
        p.drawLine(box.topLeft(), box.bottomRight());
        break;
    default: {
        QPointF at = box.topLeft();
        for (int s = 0; s < 30; ++s) {
            const QPointF next = at + QPointF(double(random.bounded(21)) - 6, double(random.bounded(21)) - 8);
            p.drawLine(at, next);
            at = next;
        }
    }
    }
}

void WholeScreen(const QImage& screen) {
    const EditPropertyBag bag;
    struct Layout {
        const char* name;
        std::function<QByteArray(const QImage&)> write;
        std::function<QImage(const QByteArray&)> read;
    };
    const Layout layouts[] = {
        {"raw scan lines", [&](const QImage& i) { return bag.WriteP(i, EditPropertyBag::Packing::Raw); },
         [&](const QByteArray& b) { return bag.ReadP(b); }},
        {"zlib level 1", [&](const QImage& i) { return bag.WriteP(i, EditPropertyBag::Packing::Zlib); },
         [&](const QByteArray& b) { return bag.ReadP(b); }},
        {"PNG",
         [](const QImage& i) {
             QByteArray bytes;
             QBuffer buffer(&bytes);
             buffer.open(QIODevice::WriteOnly);
             i.save(&buffer, "PNG");
             return bytes;
         },
         [](const QByteArray& b) { return QImage::fromData(b, "PNG"); }},
    };
    for (const Layout& layout : layouts) {
        QElapsedTimer t;
        t.start();
        const QByteArray bytes = layout.write(screen);
        const double write = ms(t);
        t.restart();
        const QImage back = layout.read(bytes);
        const double read = ms(t);
        std::printf("  whole screen, %-15s %8.1f MB per entry, 100 entries %7.0f MB, store %6.1f ms, restore "
                    "%6.1f ms%s\n",
                    layout.name, double(bytes.size()) / 1e6, 100 * double(bytes.size()) / 1e6, write, read,
                    back.convertToFormat(QImage::Format_RGB32) == screen ? "" : "  (NOT EXACT)");
    }
}

void Tiled(const QImage& screen, int side, EditPropertyBag::Packing packing) {
    EditHistory history(side, packing);
    QElapsedTimer t;
    t.start();
    history.Start(screen);
    const double start = ms(t);
    const qsizetype first = history.StoredBytes();
    std::vector<QImage> entries{screen};
    std::vector<double> push;
    QImage picture = screen;
    for (int i = 0; i < 100; ++i) {
        Draw(picture, i);
        t.restart();
        history.PushSnapshot(picture);
        push.push_back(ms(t));
        entries.push_back(picture);
    }
    std::vector<double> restore;
    bool exact = true;
    for (int pos = 100; pos >= 1; --pos) {
        t.restart();
        const bool shown = history.Undo().has_value();
        restore.push_back(ms(t));
        exact = exact && shown && history.Picture() == entries[size_t(pos - 1)];
    }
    for (int pos = 2; pos <= 101; ++pos) {
        t.restart();
        const bool shown = history.Redo().has_value();
        restore.push_back(ms(t));
        exact = exact && shown && history.Picture() == entries[size_t(pos - 1)];
    }
    std::printf("  tiles %3d, %-4s start %4.0f ms, 100 drawings +%6.1f MB (%.2f MB each); push median "
                "%5.2f max %6.2f ms; undo/redo median %5.2f max %6.2f ms%s\n",
                side, packing == EditPropertyBag::Packing::Raw ? "raw" : "zlib", start,
                double(history.StoredBytes() - first) / 1e6, double(history.StoredBytes() - first) / 1e8,
                Median(push), Percentile(push, 1), Median(restore), Percentile(restore, 1),
                exact ? "" : "  (NOT EXACT)");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        std::printf("%d x %d desktop\n", size.width(), size.height());
        const QImage screen = DesktopPicture(size);
        WholeScreen(screen);
        for (int side : {64, 128, 256}) {
            for (auto packing : {EditPropertyBag::Packing::Raw, EditPropertyBag::Packing::Zlib}) {
                Tiled(screen, side, packing);
            }
        }
    }
    return 0;
}

#include "imaging.h"

#include <gif_lib.h>

#include <QHash>

#include <array>
#include <cmath>
#include <vector>

namespace imaging {
namespace {

constexpr int kMaxColours = 256;
constexpr int kMaxSide = 0xFFFF; // a GIF's sides are 16-bit numbers

int appendOutput(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// Indices into an exact palette when the picture has at most 256 colours (drawings, grey
// pictures, screen shots keep their colours exactly); false as soon as a 257th colour shows.
bool exactPalette(const QImage& rgb, std::vector<GifByteType>& indices,
                  std::array<GifColorType, kMaxColours>& palette, int& count) {
    QHash<QRgb, int> seen;
    count = 0;
    QRgb last = 0;
    int lastIndex = -1;
    size_t at = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = line[x] & 0xFFFFFF;
            if (lastIndex < 0 || c != last) {
                auto it = seen.constFind(c);
                if (it == seen.cend()) {
                    if (count == kMaxColours) return false;
                    palette[size_t(count)] = {GifByteType(qRed(c)), GifByteType(qGreen(c)),
                                              GifByteType(qBlue(c))};
                    it = seen.insert(c, count++);
                }
                last = c;
                lastIndex = it.value();
            }
            indices[at++] = GifByteType(lastIndex);
        }
    }
    return true;
}

// Colours of a picture counted in cells of 6 bits per channel, with the sums of their exact
// values: enough to place 256 colours well, and a fraction of the pixels' number.
struct Histogram {
    static constexpr int kBits = 6;
    static constexpr int kCells = 1 << (3 * kBits);
    static int cellOf(int r, int g, int b) {
        constexpr int drop = 8 - kBits;
        return ((r >> drop) << (2 * kBits)) | ((g >> drop) << kBits) | (b >> drop);
    }
    std::vector<uint32_t> count = std::vector<uint32_t>(kCells);
    std::vector<std::array<double, 3>> sum = std::vector<std::array<double, 3>>(kCells);
    std::vector<int> used; // cells holding pixels
};

// The palette entry nearest to each used cell's mean colour.
void nearestEntries(const Histogram& h, const std::vector<std::array<double, 3>>& palette,
                    std::vector<int>& entry) {
    for (int cell : h.used) {
        const double n = h.count[size_t(cell)];
        const auto& s = h.sum[size_t(cell)];
        const double r = s[0] / n, g = s[1] / n, b = s[2] / n;
        double best = 1e30;
        for (size_t j = 0; j < palette.size(); ++j) {
            const double d = (palette[j][0] - r) * (palette[j][0] - r) +
                             (palette[j][1] - g) * (palette[j][1] - g) +
                             (palette[j][2] - b) * (palette[j][2] - b);
            if (d < best) {
                best = d;
                entry[size_t(cell)] = int(j);
            }
        }
    }
}

// 256 colours for a picture with more: giflib's median cut places them, a few rounds of moving
// each colour to the mean of the pixels nearest to it (Lloyd's method, over the histogram) take
// them where the picture's colours lie, and each pixel gets the colour nearest to its own. A
// median cut alone leaves every pixel in its box, often beside a nearer colour.
bool quantise(const QImage& rgb, std::vector<GifByteType>& indices,
              std::array<GifColorType, kMaxColours>& palette, int& count) {
    const size_t pixels = indices.size();
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels);
    Histogram h;
    size_t at = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x, ++at) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            red[at] = GifByteType(r);
            green[at] = GifByteType(g);
            blue[at] = GifByteType(b);
            const auto cell = size_t(Histogram::cellOf(r, g, b));
            if (h.count[cell]++ == 0) h.used.push_back(int(cell));
            h.sum[cell][0] += r;
            h.sum[cell][1] += g;
            h.sum[cell][2] += b;
        }
    }
    count = kMaxColours;
    if (GifQuantizeBuffer(unsigned(rgb.width()), unsigned(rgb.height()), &count, red.data(), green.data(),
                          blue.data(), indices.data(), palette.data()) != GIF_OK ||
        count < 1 || count > kMaxColours)
        return false;

    std::vector<std::array<double, 3>> colours(static_cast<size_t>(count));
    for (size_t j = 0; j < colours.size(); ++j)
        colours[j] = {double(palette[j].Red), double(palette[j].Green), double(palette[j].Blue)};
    std::vector<int> entry(Histogram::kCells);
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        nearestEntries(h, colours, entry);
        std::vector<std::array<double, 4>> acc(colours.size(), {0, 0, 0, 0});
        for (int cell : h.used) {
            auto& a = acc[size_t(entry[size_t(cell)])];
            for (int c = 0; c < 3; ++c)
                a[size_t(c)] += h.sum[size_t(cell)][size_t(c)];
            a[3] += h.count[size_t(cell)];
        }
        for (size_t j = 0; j < colours.size(); ++j)
            if (acc[j][3] > 0)
                colours[j] = {acc[j][0] / acc[j][3], acc[j][1] / acc[j][3], acc[j][2] / acc[j][3]};
    }
    nearestEntries(h, colours, entry);
    for (size_t j = 0; j < colours.size(); ++j)
        palette[j] = {GifByteType(std::lround(colours[j][0])), GifByteType(std::lround(colours[j][1])),
                      GifByteType(std::lround(colours[j][2]))};
    for (size_t i = 0; i < pixels; ++i)
        indices[i] = GifByteType(entry[size_t(Histogram::cellOf(red[i], green[i], blue[i]))]);
    return true;
}

} // namespace

QByteArray encodeGif(const QImage& picture) {
    if (picture.isNull() || picture.width() > kMaxSide || picture.height() > kMaxSide) return {};
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::vector<GifByteType> indices(size_t(rgb.width()) * size_t(rgb.height()));
    std::array<GifColorType, kMaxColours> palette{};
    int count = 0;
    if (!exactPalette(rgb, indices, palette, count) && !quantise(rgb, indices, palette, count)) return {};

    // A GIF colour table holds a power of two of entries.
    const int bits = std::max(1, GifBitSize(count));
    ColorMapObject* map = GifMakeMapObject(1 << bits, palette.data());
    if (!map) return {};

    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendOutput, &error);
    bool ok = gif != nullptr;
    ok = ok && EGifPutScreenDesc(gif, rgb.width(), rgb.height(), bits, 0, map) == GIF_OK;
    ok = ok && EGifPutImageDesc(gif, 0, 0, rgb.width(), rgb.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < rgb.height(); ++y)
        ok = EGifPutLine(gif, indices.data() + size_t(y) * size_t(rgb.width()), rgb.width()) == GIF_OK;
    if (gif && EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    GifFreeMapObject(map);
    return ok ? out : QByteArray();
}

} // namespace imaging

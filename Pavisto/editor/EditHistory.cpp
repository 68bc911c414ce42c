#include "EditHistory.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace pavisto {

namespace {

// The bytes of `rect`'s part of one scan line: its offset and length. Tiles of pictures whose pixels
// are smaller than a byte always start at 0 (they are one tile).
std::pair<qsizetype, size_t> lineSpan(const QImage& picture, const QRect& rect) {
    return {qsizetype(rect.x()) * picture.depth() / 8,
            (size_t(rect.width()) * size_t(picture.depth()) + 7) / 8};
}

// Whether the pixels of `rect` are the same in both pictures (same size and format).
bool sameTile(const QImage& a, const QImage& b, const QRect& rect) {
    const auto [offset, length] = lineSpan(a, rect);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        if (std::memcmp(a.constScanLine(y) + offset, b.constScanLine(y) + offset, length) != 0) return false;
    }
    return true;
}

} // namespace

EditHistory::EditHistory(int tileSide) : m_tileSide(tileSide > 0 ? tileSide : DefaultTileSide) {}

std::vector<QRect> EditHistory::tileRects(QSize size, QImage::Format format) const {
    std::vector<QRect> rects;
    // A picture whose pixels are not whole bytes is kept as one tile.
    const int side = QImage::toPixelFormat(format).bitsPerPixel() % 8 == 0
                         ? m_tileSide
                         : std::max({1, size.width(), size.height()});
    for (int y = 0; y < size.height(); y += side) {
        for (int x = 0; x < size.width(); x += side) {
            rects.emplace_back(x, y, std::min(side, size.width() - x), std::min(side, size.height() - y));
        }
    }
    return rects;
}

EditHistory::Entry EditHistory::makeEntry(const QImage& picture) const {
    Entry entry{picture.size(), picture.format(), {}};
    const std::vector<QRect> rects = tileRects(picture.size(), picture.format());
    const bool comparable = !m_known.isNull() && m_knownEntry.size == picture.size() &&
                            m_knownEntry.format == picture.format() &&
                            m_knownEntry.tiles.size() == rects.size();
    const bool identical = comparable && m_known.constBits() == picture.constBits();
    entry.tiles.reserve(rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        if (comparable && (identical || sameTile(m_known, picture, rects[i]))) {
            entry.tiles.push_back(m_knownEntry.tiles[i]);
        } else {
            entry.tiles.push_back(
                std::make_shared<const QByteArray>(HistoryBag.WriteP(picture.copy(rects[i]))));
        }
    }
    return entry;
}

void EditHistory::Start(const QImage& clean) {
    m_known = QImage();
    m_knownEntry = {};
    History.clear();
    m_pos = 0;
    PushSnapshot(clean);
}

void EditHistory::PushSnapshot(const QImage& picture) {
    m_pos = std::max(m_pos, 0) + 1;
    Entry entry = makeEntry(picture);
    History.resize(size_t(m_pos - 1));
    History.push_back(entry);
    m_known = picture;
    m_knownEntry = std::move(entry);
}

std::optional<QImage> EditHistory::Undo() {
    m_pos -= 1;
    if (m_pos < 1) return std::nullopt;
    return restore(m_pos);
}

std::optional<QImage> EditHistory::Redo() {
    m_pos += 1;
    if (m_pos < 1 || m_pos > Count()) {
        m_pos -= 1;
        return std::nullopt;
    }
    return restore(m_pos);
}

QImage EditHistory::CutToFirst() {
    if (History.empty()) return {};
    History.resize(1);
    m_pos = 1;
    return restore(1);
}

QImage EditHistory::restore(int pos) {
    const Entry& target = History[size_t(pos - 1)];
    const bool fromKnown = !m_known.isNull() && m_knownEntry.size == target.size &&
                           m_knownEntry.format == target.format &&
                           m_knownEntry.tiles.size() == target.tiles.size();
    QImage picture = fromKnown ? m_known : QImage(target.size, target.format);
    const std::vector<QRect> rects = tileRects(target.size, target.format);
    for (size_t i = 0; i < rects.size() && i < target.tiles.size(); ++i) {
        if (fromKnown && target.tiles[i] == m_knownEntry.tiles[i]) continue;
        const QImage tile = HistoryBag.ReadP(*target.tiles[i]);
        if (tile.size() != rects[i].size() || tile.format() != target.format) continue;
        if (!tile.colorTable().isEmpty()) picture.setColorTable(tile.colorTable());
        const auto [offset, length] = lineSpan(picture, rects[i]);
        for (int y = 0; y < rects[i].height(); ++y) {
            std::memcpy(picture.scanLine(rects[i].y() + y) + offset, tile.constScanLine(y), length);
        }
    }
    m_known = picture;
    m_knownEntry = target;
    return picture;
}

qsizetype EditHistory::StoredBytes() const {
    std::unordered_set<const QByteArray*> seen;
    qsizetype bytes = 0;
    for (const Entry& entry : History) {
        for (const Tile& tile : entry.tiles) {
            if (seen.insert(tile.get()).second) bytes += tile->size();
        }
    }
    return bytes;
}

} // namespace pavisto

/*
 * Keeps the undo history as one vector of tile pointers per entry, where null means the clean
 * screenshot's tile and equal pointers mean shared bytes. PushSnapshot compares each tile of the
 * new picture with the picture shown, stores only the changed tiles and patches the shown picture
 * in place; restore visits only tiles whose pointers differ from the shown entry and copies either
 * the clean tile or a decoded stored one. Start must run before any push; a push of another size
 * or format is ignored.
 */
#include "EditHistory.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace pavisto {

namespace {

// The bytes of `rect`'s part of one scan line: its offset and length. Tiles of pictures whose
// pixels are smaller than a byte always start at 0 (such a picture is one tile).
std::pair<qsizetype, size_t> lineSpan(const QImage& picture, const QRect& rect) {
    // Offset and length in bytes, the length rounded up to whole bytes; e.g. a 32-bit picture,
    // rect x 128 and width 100 give offset 512 and length 400.
    return {qsizetype(rect.x()) * picture.depth() / 8,
            (size_t(rect.width()) * size_t(picture.depth()) + 7) / 8};
}

bool sameTile(const QImage& a, const QImage& b, const QRect& rect) {
    const auto [offset, length] = lineSpan(a, rect);
    // Only the rect's bytes of each row are compared, so line padding and neighbouring tiles play
    // no part.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        if (std::memcmp(a.constScanLine(y) + offset, b.constScanLine(y) + offset, length) != 0) return false;
    }
    return true;
}

void copyTile(QImage& to, const QImage& from, const QRect& rect, QPoint fromOrigin) {
    const auto [offset, length] = lineSpan(to, rect);
    // The source offset is computed apart from the target's because a decoded tile is read from
    // its own origin (0, 0) while the target sits at rect.
    const qsizetype fromOffset = qsizetype(fromOrigin.x()) * from.depth() / 8;
    for (int y = 0; y < rect.height(); ++y) {
        std::memcpy(to.scanLine(rect.y() + y) + offset, from.constScanLine(fromOrigin.y() + y) + fromOffset,
                    length);
    }
}

} // namespace

EditHistory::EditHistory(int tileSide, EditPropertyBag::Packing packing)
    : m_tileSide(tileSide > 0 ? tileSide : DefaultTileSide), m_packing(packing) {}

void EditHistory::Start(const QImage& clean) {
    m_clean = clean;
    m_shown = clean;
    m_tiles.clear();
    // A picture whose pixels are smaller than a byte is kept as one tile.
    const QSize size = clean.size();
    // E.g. a 1-bit 1920x1080 picture gets side 1920, hence one tile; a 32-bit picture 1000 wide
    // with side 128 gets 8 columns, the last trimmed to 104 pixels.
    const int side = clean.depth() % 8 == 0 ? m_tileSide : std::max({1, size.width(), size.height()});
    for (int y = 0; y < size.height(); y += side) {
        for (int x = 0; x < size.width(); x += side) {
            m_tiles.emplace_back(x, y, std::min(side, size.width() - x), std::min(side, size.height() - y));
        }
    }
    // Entry 1's tiles are all null: it is the clean picture itself, which StoredBytes does not
    // count.
    History.assign(1, Entry(m_tiles.size()));
    m_shownEntry = History.front();
    m_pos = 1;
}

void EditHistory::PushSnapshot(const QImage& picture) {
    // Before Start, or with a picture of another size or format, the push does nothing.
    if (History.empty() || picture.size() != m_shown.size() || picture.format() != m_shown.format()) return;
    Entry entry(m_tiles.size());
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        const QRect& rect = m_tiles[i];
        if (sameTile(m_shown, picture, rect)) {
            // An unchanged tile shares the pointer of the shown entry, so restore later skips it
            // and StoredBytes counts it once.
            entry[i] = m_shownEntry[i];
        } else {
            entry[i] = std::make_shared<const QByteArray>(HistoryBag.WriteP(picture.copy(rect), m_packing));
            // The shown picture is patched tile by tile, so it ends equal to the pushed picture
            // without a whole copy.
            copyTile(m_shown, picture, rect, rect.topLeft());
        }
    }
    // std::max covers a HistoryPos taken to 0 or below by Undo or SetHistoryPos; e.g. position 3
    // of 5 entries becomes 4, entries 4 and 5 are dropped and the new one becomes entry 4.
    m_pos = std::max(m_pos, 0) + 1;
    History.resize(size_t(m_pos - 1));
    History.push_back(entry);
    m_shownEntry = std::move(entry);
}

std::optional<std::vector<QRect>> EditHistory::Undo() {
    // The decrement stays even when it fails, so HistoryPos can reach 0, where the editor calls
    // CutToFirst.
    m_pos -= 1;
    if (m_pos < 1) return std::nullopt;
    return restore(m_pos);
}

std::optional<std::vector<QRect>> EditHistory::Redo() {
    m_pos += 1;
    // Unlike Undo, Redo puts HistoryPos back when there is no entry to move to.
    if (m_pos < 1 || m_pos > Count()) {
        m_pos -= 1;
        return std::nullopt;
    }
    return restore(m_pos);
}

std::vector<QRect> EditHistory::CutToFirst() {
    // Before Start there is no entry to keep, so nothing changed.
    if (History.empty()) return {};
    History.resize(1);
    m_pos = 1;
    return restore(1);
}

std::vector<QRect> EditHistory::restore(int pos) {
    const Entry& target = History[size_t(pos - 1)];
    std::vector<QRect> changed;
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        // Equal pointers, both null included, mean the shown picture already holds this tile.
        if (target[i] == m_shownEntry[i]) continue;
        const QRect& rect = m_tiles[i];
        if (!target[i]) {
            copyTile(m_shown, m_clean, rect, rect.topLeft());
        } else {
            const QImage tile = HistoryBag.ReadP(*target[i]);
            if (tile.size() != rect.size() || tile.format() != m_shown.format()) continue;
            copyTile(m_shown, tile, rect, QPoint(0, 0));
        }
        changed.push_back(rect);
    }
    // From here on, the next push or restore compares against this entry's tiles.
    m_shownEntry = target;
    return changed;
}

qsizetype EditHistory::StoredBytes() const {
    // Pointers already seen are skipped, so a tile shared by many entries counts once; null tiles
    // add nothing.
    std::unordered_set<const QByteArray*> seen;
    qsizetype bytes = 0;
    for (const Entry& entry : History) {
        for (const Tile& tile : entry) {
            if (tile && seen.insert(tile.get()).second) bytes += tile->size();
        }
    }
    return bytes;
}

} // namespace pavisto

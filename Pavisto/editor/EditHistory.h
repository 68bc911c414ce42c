#pragma once
// The capture editor's undo history: pictures of the whole screen, numbered from 1; entry 1 is the
// clean screenshot. HistoryPos is the entry shown; entries after it are what redo can bring back.
//
// Every entry restores exactly the picture pushed for it. Entry 1 is kept as grabbed. Every later
// entry is kept as square tiles: a tile whose pixels equal the same tile of the picture shown
// before the push is shared with that picture's entry, the others are stored as property bags
// (EditPropertyBag) of their part of the picture. A drawing therefore costs the tiles it touched,
// however large the screen. The history keeps the picture of the entry shown and turns it into
// another entry in place, decoding only the tiles in which the two differ.

#include "support/EditPropertyBag.h"

#include <QImage>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

namespace pavisto {

class EditHistory {
public:
    // `tileSide`: the side of the square tiles in pixels; `packing`: how a tile's pixels are kept.
    explicit EditHistory(int tileSide = DefaultTileSide,
                         EditPropertyBag::Packing packing = EditPropertyBag::Packing::Zlib);

    // One entry, the clean screenshot, shown; HistoryPos 1.
    void Start(const QImage& clean);

    // Gives the picture shown memory of its own now, apart from the clean screenshot, so that the
    // first push does not have to copy the screenshot.
    void SeparateShown() { m_shown.detach(); }

    // HistoryPos + 1; drops every entry from there on (what redo could have brought back) and
    // stores `picture` (of the same size and format as the clean screenshot) as the entry at the
    // new HistoryPos, which is then shown.
    void PushSnapshot(const QImage& picture);

    // HistoryPos − 1. When that is still an entry, it is shown and the result holds the parts of
    // the screen in which Picture() changed; nullopt when HistoryPos reached 0, where the editor
    // resets its selection (and calls CutToFirst).
    std::optional<std::vector<QRect>> Undo();

    // HistoryPos + 1 and the entry shown, with the parts that changed; nullopt, HistoryPos
    // unchanged, when there is no entry after HistoryPos.
    std::optional<std::vector<QRect>> Redo();

    // Keeps entry 1 only, HistoryPos 1, and shows the clean screenshot; the parts that changed.
    std::vector<QRect> CutToFirst();

    // The picture of the entry shown: the last one pushed or restored.
    const QImage& Picture() const { return m_shown; }
    int HistoryPos() const { return m_pos; }
    // Moves the index only; the picture shown stays as it is.
    void SetHistoryPos(int pos) { m_pos = pos; }
    // The number of entries.
    int Count() const { return int(History.size()); }
    // The bytes the stored tiles hold, each shared tile counted once; entry 1 is not counted.
    qsizetype StoredBytes() const;

    static constexpr int DefaultTileSide = 128;

private:
    // A tile of an entry: its property bag, or none for the clean screenshot's own tile.
    using Tile = std::shared_ptr<const QByteArray>;
    using Entry = std::vector<Tile>;

    std::vector<QRect> restore(int pos);

    int m_tileSide;
    EditPropertyBag::Packing m_packing;
    EditPropertyBag HistoryBag;
    std::vector<Entry> History; // History[0] is entry 1
    int m_pos = 0;
    QImage m_clean;
    std::vector<QRect> m_tiles; // the place of every tile, the same for every entry
    QImage m_shown;
    Entry m_shownEntry;
};

} // namespace pavisto

#pragma once
// The capture editor's undo history: pictures of the whole screen, numbered from 1; entry 1 is the
// clean screenshot. HistoryPos is the entry shown; entries after it are what redo can bring back.
//
// Every entry restores exactly the picture pushed for it. An entry is kept as square tiles, each
// a property bag (EditPropertyBag) of its part of the picture; a tile whose pixels equal the same
// tile of the picture shown before is shared with it, not stored again. A drawing therefore costs
// the tiles it touched, however large the screen, and undo or redo decodes only the tiles in which
// two entries differ.

#include "support/EditPropertyBag.h"

#include <QImage>

#include <memory>
#include <optional>
#include <vector>

namespace pavisto {

class EditHistory {
public:
    // `tileSide`: the side of the square tiles in pixels.
    explicit EditHistory(int tileSide = DefaultTileSide);

    // One entry, the clean screenshot; HistoryPos 1.
    void Start(const QImage& clean);

    // HistoryPos + 1; drops every entry from there on (what redo could have brought back) and
    // stores `picture` as the entry at the new HistoryPos.
    void PushSnapshot(const QImage& picture);

    // HistoryPos − 1 and the picture of that entry; nullopt when HistoryPos reached 0, where the
    // editor resets its selection (and calls CutToFirst).
    std::optional<QImage> Undo();

    // HistoryPos + 1 and the picture of that entry; nullopt, HistoryPos unchanged, when there is no
    // entry after HistoryPos.
    std::optional<QImage> Redo();

    // Keeps entry 1 only, HistoryPos 1; the clean screenshot.
    QImage CutToFirst();

    int HistoryPos() const { return m_pos; }
    // Moves the index only; the picture shown stays as it is.
    void SetHistoryPos(int pos) { m_pos = pos; }
    // The number of entries.
    int Count() const { return int(History.size()); }
    // The bytes the entries hold, each shared tile counted once.
    qsizetype StoredBytes() const;

    static constexpr int DefaultTileSide = 128;

private:
    using Tile = std::shared_ptr<const QByteArray>;
    struct Entry {
        QSize size;
        QImage::Format format = QImage::Format_Invalid;
        std::vector<Tile> tiles;
    };

    std::vector<QRect> tileRects(QSize size, QImage::Format format) const;
    Entry makeEntry(const QImage& picture) const;
    QImage restore(int pos);

    int m_tileSide;
    EditPropertyBag HistoryBag;
    std::vector<Entry> History; // History[0] is entry 1
    int m_pos = 0;
    // The picture last pushed or restored and the tiles it is made of: the base against which a
    // push finds the unchanged tiles and a restore finds the tiles to decode.
    QImage m_known;
    Entry m_knownEntry;
};

} // namespace pavisto

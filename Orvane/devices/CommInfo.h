#pragma once
// CommInfo: the state record of one serial port name of the serial control. Says which back end
// and which control element serve the port, who opened it (the owner key), how its bytes turn
// into text, which connection gets its events, and buffers what arrived until a page takes it:
// the received text (data cache) and the line-state entries (state cache).
//
// Used on the service's main thread only. Properties are a getter and a setter of the same name.

#include "cStringBulider.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class CommInfo {
public:
    // The data cache keeps at most this many characters: the newest.
    static constexpr int kDataCacheLimit = 50000;
    // The state cache is cut back once it grows beyond this many characters ...
    static constexpr int kStateCacheLimit = 100;
    // ... to the entries that begin within its last this-many-plus-one characters.
    static constexpr int kStateCacheKeep = 80;
    // The read counter runs 1 .. kReadCounterMax, then 0 again.
    static constexpr int kReadCounterMax = 1000;
    // A port is idle when its last activity lies more than this many seconds back.
    static constexpr int kIdleSeconds = 5;

    // The local clock, to whole seconds; tests give one of their own.
    using Clock = std::function<QDateTime()>;

    // Empty texts, zero numbers, empty caches; last activity: now.
    explicit CommInfo(Clock clock = {});

    // Receive delay in milliseconds: 0 sends each arrival at once, more batches arrivals.
    int WebSocket_sDelay() const { return m_wsDelay; }
    void WebSocket_sDelay(int ws_sd) { m_wsDelay = ws_sd; }

    // Index of the connection slot that gets the port's events; -1 for a port opened over plain
    // HTTP, whose data waits for a read or a poll.
    int WebSocket_id() const { return m_wsId; }
    void WebSocket_id(int ws_id) { m_wsId = ws_id; }

    // Index of the port's element in the control array of its back end.
    int Ctrl_ID() const { return m_ctrlId; }
    void Ctrl_ID(int cc_id) { m_ctrlId = cc_id; }

    // The port name as opened; setting it sets the read counter to 0.
    QString ComName() const { return m_comName; }
    void ComName(const QString& v_comName);

    // The back end: "sp" (Zorlin's control) or "ms" (the Comm control).
    QString comType() const { return m_comType; }
    void comType(const QString& v_comType) { m_comType = v_comType; }

    // The owner key ("" for no owner); setting it sets the read counter to 0.
    QString ComIID() const { return m_comIID; }
    void ComIID(const QString& v_comIID);

    // How bytes and text convert: "hex", "unicode" or a character-set name. An empty text is
    // stored as "utf-8"; anything else unchanged.
    QString DataType() const { return m_dataType; }
    void DataType(const QString& v_comDataType);

    // Empties the data cache (nothing else).
    void ClearCache();

    // Appends received text to the data cache, which then keeps its last kDataCacheLimit characters.
    void ComDataCache(const QString& v_comdata);

    // Appends a line-state entry (";" number "," text) unless the cache already ends with it;
    // beyond kStateCacheLimit characters the cache keeps the entries that begin in its last
    // kStateCacheKeep + 1 characters.
    void ComStateCache(const QString& v_comstate);

    // The owner check of both takes: a caller is refused when comid and the owner key are both
    // non-empty and differ (exact comparison). A refused caller gets gCode 2 and ""; nothing
    // changes. gCode is written only on refusal.

    // Takes the state cache: its entries without the leading ";" ("1,CTS;2,DSR"), or "" when it
    // is empty. rid is not used.
    QString GetState(const QString& comid, int& rid, int& gCode);

    // Takes the data cache and counts the take (last activity: now). With rid -1, or rid at
    // least the read counter, the result is what was cached since the previous take; a caller
    // whose rid is behind the counter first gets the previous take's text again. When something
    // was cached, rid becomes the new counter value.
    QString GetData(const QString& comid, int& rid, int& gCode);

    // Accepts one piece of a text sent in pieces numbered from 1 (sdi; sdl pieces; sIID the
    // text's id); sdi 0 is a text sent whole. Returns the whole text once its last piece came,
    // else "". A piece out of order is refused ("", nothing changes).
    QString CalcSendData(const QString& sdat, int sdi, int sdl, const QString& sIID);

    // Last activity := now.
    void ActUpdate();

    // True when the last activity lies more than kIdleSeconds whole seconds back.
    bool IsTimeOut() const;

    // The read counter, for inspection.
    int ReadCounter() const { return m_readCounter; }

    // What the data cache holds, left in place, for inspection.
    QString CachedData() const { return m_dataCache ? m_dataCache->ToString() : QString(); }

private:
    bool refused(const QString& comid, int& gCode) const;
    QDateTime now() const;

    QString m_comName;
    QString m_comType;
    std::optional<cStringBulider> m_dataCache;
    std::optional<cStringBulider> m_stateCache;
    int m_ctrlId = 0;
    QString m_comIID;
    QDateTime m_lastActivity;
    int m_readCounter = 0;
    QString m_lastText;
    QString m_dataType;
    std::optional<cStringBulider> m_sendBuffer;
    int m_lastPieceIndex = 0;
    QString m_lastPieceId;
    int m_wsId = 0;
    int m_wsDelay = 0;
    Clock m_clock;
};

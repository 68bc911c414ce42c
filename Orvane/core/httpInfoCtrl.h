#pragma once
// httpInfoCtrl: the request object of one connection slot.
//
// Every chunk of bytes received on the slot's socket goes to pushData. From them the object
// parses one plain HTTP request (method, head, target, named headers, POST body), or recognises a
// WebSocket upgrade, answers it and from then on turns incoming frames into text messages, raised
// as WSDataIn. Everything to be written to the socket (the handshake reply and every outgoing
// frame) is raised as WSDataSend; the object never touches the socket itself.
//
// Components read the command and its parameters through it. The members that take `pStr` serve
// both kinds of request: a WebSocket message passes its text, an empty `pStr` stands for the
// plain HTTP request itself.
//
// Limits: a head above 64 KiB, a body above 16 MiB, a WebSocket message above 16 MiB or a frame
// announcing 2^31 bytes or more make the object refuse the connection (IsRefused; on a WebSocket
// a close frame with code 1009 is raised as well). A control frame that breaks RFC 6455 (a
// payload above 125 bytes, fragmented, or a close whose payload is one byte or whose status code
// may not be sent) is answered with a close frame with code 1002 and refused likewise. Nothing
// is parsed after that until Clear.

#include "HexReceiveBuffer.h"
#include "mWSProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class httpInfoCtrl : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
    // Outgoing text is cut into frames of at most this many UTF-16 units.
    static constexpr int kPieceUnits = 18000;
    // Close code sent when a peer exceeds a limit ("message too big").
    static constexpr int kCloseTooBig = 1009;
    // Close code sent for a control frame that breaks the protocol.
    static constexpr int kCloseProtocolError = 1002;
    // The largest payload of a control frame.
    static constexpr int kMaxControlPayload = 125;

    explicit httpInfoCtrl(QObject* parent = nullptr);

    // Set to true on creation and by Clear; nothing reads it.
    bool sckSendOK() const { return m_sckSendOK; }
    void setSckSendOK(bool kval) { m_sckSendOK = kval; }

    // The client key: the stored key; when none is stored on a plain HTTP request, the request's
    // "OVLID" parameter (not stored).
    QString WsKey() const;
    void setWsKey(const QString& kval) { m_wsKey = kval; }

    // Index of the slot's socket; the listener sets it before every pushData.
    int SocketID() const { return m_socketId; }
    void setSocketID(int skid) { m_socketId = skid; }

    // Takes the received bytes (the caller's array is emptied): buffers them, parses the head
    // once it is complete and answers an upgrade; on a WebSocket, reads every complete frame.
    // Called again while a message it raised is being handled (a handler that waits), it only
    // buffers: the running pass reads the new frames after the current one, in order.
    void pushData(QByteArray& bytes);

    // Sends the text as WebSocket text frames, cut every kPieceUnits UTF-16 units (never inside
    // a surrogate pair). True; the listener does not report whether the bytes reached the page.
    bool wsSend(const QString& sdat);

    // While paused, frames stay in the receive buffer: the next message (and the answer to a
    // control frame) waits. The listener pauses a connection while it answers a message, so that
    // the next one is read only after that reply. ResumeMessages reads on at once; Clear ends a
    // pause.
    void PauseMessages() { m_paused = true; }
    void ResumeMessages();

    // The request target as it stands in the request line, path and query together.
    QString Query() const;
    bool isWebsocket() const { return m_isWebsocket; }
    // The value of the first header whose name begins with `name` (exact letter case); empty when
    // there is none.
    QString Headers(const QString& name) const;
    // The head as text (ANSI code page), with whatever body bytes had arrived with it; empty until
    // the head is complete.
    QString header() const { return m_header; }
    // The target up to its first "?".
    QString path();

    // The command: with a message text its "act" parameter, else the path without its leading "/"
    // and with every other "/" replaced by "-".
    QString act(const QString& pStr = QString());
    // Segment idx of the command (0 the component, 1 the sub-command); empty when there is none.
    QString GetPath(int idx, const QString& pStr = QString());
    // Params(name, pStr) as a whole number: a number rounds half to even (0 outside 32 bits),
    // "true" in any letter case gives 1, anything else defVal.
    int GetLong(const QString& name, const QString& pStr, int defVal);
    // A named parameter: from the message text alone when one is given, else from the query and,
    // when that gives nothing, from the POST body.
    QString Params(const QString& name, const QString& pStr = QString()) const;

    // True when the request can be answered: the head is complete and, for POST, the body has
    // reached its Content-Length.
    bool IsOk() const;
    QString Method() const { return m_method; }
    // Everything received after the head, as UTF-8.
    QString PostData() const;

    // Back to "waiting for a head", with the time stamp now. The socket index stays.
    void Clear();

    // UTF-8 bytes of a reply text; an empty text gives CR LF.
    QByteArray ResponseBytes(const QString& responseStr) const;

    // More than 5 seconds since the last Clear on a connection that is not a WebSocket.
    bool IsTimeOut() const;

    // True once the peer exceeded a limit: the listener closes the connection.
    bool IsRefused() const { return m_refused; }

    // Replaces the clock of the time stamp (tests).
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    // One complete WebSocket message.
    void WSDataIn(const QString& dat);
    // Bytes to write to this object's socket unchanged.
    void WSDataSend(const QByteArray& dat);

private:
    // Both header lookups take the head text; positions beyond 32,767 count as missing.
    QString GetHeader(const QString& name) const;
    QString target() const;
    bool findHeadEnd();
    void parseHead();
    void runFrameLoop();
    bool takeFrameHeader();
    void handleFrame(QByteArray payload);
    void refuse(int closeCode = kCloseTooBig);
    qint64 bodyDigits() const;
    QDateTime now() const;

    QString m_method;
    HexReceiveBuffer m_recv;
    QString m_header;
    qint32 m_contentLength = 0;
    QDateTime m_timeStamp;
    QString m_path;
    bool m_isWebsocket = false;
    QString m_wsKey;
    bool m_framePending = false;
    int m_socketId = 0;
    WsFrameHeader m_frame;
    QByteArray m_message; // the bytes of the message being assembled, decoded when it ends
    bool m_sckSendOK = true;

    // Where the search for the end of the head goes on, and the first CR LF CR LF found (-1).
    qint64 m_scanFrom = 0;
    qint64 m_firstBreak = -1;
    bool m_refused = false;
    bool m_closeSeen = false;
    bool m_inFrameLoop = false;
    bool m_paused = false;
    // Changes with every Clear, so that a pass interrupted by one stops.
    quint64 m_generation = 0;
    mutable qint64 m_postCacheLength = -1;
    mutable QString m_postCache;
    std::function<QDateTime()> m_clock;
};

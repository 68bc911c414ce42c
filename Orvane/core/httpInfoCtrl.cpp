#include "httpInfoCtrl.h"

#include "Encoding.h"
#include "HttpData.h"
#include "NumberText.h"
#include "codepage.h"
#include "mSHA1.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// CR LF CR LF as it stands in the receive buffer.
constexpr QByteArrayView kHeadEnd = "0D0A0D0A";

// Lookups in the head were made with 16-bit positions.
constexpr qsizetype kMaxHeaderPos = 32767;

// The decimal number at the start of a header value ("12abc" gives 12), 0 when there is none.
qint32 leadingNumber(const QString& value) {
    static const QRegularExpression re(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)"));
    const QRegularExpressionMatch m = re.match(value);
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const double v = m.captured(0).trimmed().toDouble(&ok);
    return ok ? NumberText::toLong(v).value_or(0) : 0;
}

QByteArray closeFrameWithCode(int code) {
    QByteArray payload;
    payload.append(char((code >> 8) & 0xFF)).append(char(code & 0xFF));
    return PackData(payload, WsClose, true, 0);
}

// The status codes a peer may send in a close frame (RFC 6455 section 7.4 and the codes
// registered since); 1004 is reserved, 1005, 1006 and 1015 stand for conditions and are never sent.
bool sendableCloseCode(int code) {
    return (code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006) ||
           (code >= 3000 && code <= 4999);
}

} // namespace

httpInfoCtrl::httpInfoCtrl(QObject* parent) : QObject(parent) {}

QDateTime httpInfoCtrl::now() const {
    QDateTime t = m_clock ? m_clock() : QDateTime::currentDateTime();
    // The time stamp keeps whole seconds, so ages count whole seconds of the clock.
    return t.addMSecs(-t.time().msec());
}

QString httpInfoCtrl::WsKey() const {
    if (m_wsKey.isEmpty() && !m_isWebsocket) return Params(QStringLiteral("OVLID"));
    return m_wsKey;
}

void httpInfoCtrl::pushData(QByteArray& bytes) {
    QByteArray taken = std::move(bytes);
    bytes = QByteArray();
    if (m_refused || m_closeSeen) return;
    m_recv.Append(taken);
    taken = QByteArray();

    if (m_isWebsocket) {
        runFrameLoop();
        return;
    }
    if (!m_method.isEmpty()) {
        if (bodyDigits() / 2 > kMaxBodyBytes) refuse();
        return;
    }
    if (!findHeadEnd()) {
        if (m_recv.Length() / 2 > kMaxHeadBytes + 3) refuse();
        return;
    }
    parseHead();
}

bool httpInfoCtrl::findHeadEnd() {
    // Only what is new since the last arrival is searched. Matches count on byte boundaries only: a
    // match straddling two bytes' digits is no CR LF CR LF. One at the very start does not end a
    // head.
    for (;;) {
        const qint64 at = m_recv.IndexOf(kHeadEnd, m_scanFrom);
        if (at < 0) break;
        if (m_firstBreak < 0) m_firstBreak = at;
        m_scanFrom = at + 2;
        if (at >= 2) {
            if (at / 2 + 4 > kMaxHeadBytes) {
                refuse();
                return false;
            }
            return true;
        }
    }
    m_scanFrom = std::max<qint64>(m_scanFrom, m_recv.Length() - (kHeadEnd.size() - 2));
    return false;
}

void httpInfoCtrl::parseHead() {
    m_header = codepage::fromAnsi(m_recv.Bytes(0, m_recv.Length()));

    const qsizetype sp = m_header.indexOf(QStringLiteral(" /"));
    if (sp >= 1) m_method = m_header.left(sp);

    if (!GetHeader(QStringLiteral("Sec-WebSocket-Key")).isEmpty()) {
        m_method = QStringLiteral("WS");
        m_isWebsocket = true;
        m_wsKey = GetPath(1);
        const QString reply = GetWsHandshake(m_header);
        m_recv.Clear();
        m_firstBreak = -1;
        m_framePending = false;
        emit WSDataSend(ResponseBytes(reply));
        return;
    }

    if (m_method == QStringLiteral("POST")) {
        m_contentLength = leadingNumber(GetHeader(QStringLiteral("Content-Length")));
        if (m_contentLength > kMaxBodyBytes) {
            refuse();
            return;
        }
        m_recv.Reserve(m_firstBreak + kHeadEnd.size() + 2 * qint64(std::max(m_contentLength, 0)));
    }
    if (bodyDigits() / 2 > kMaxBodyBytes) refuse();
}

qint64 httpInfoCtrl::bodyDigits() const {
    if (m_firstBreak < 0) return 0;
    return std::max<qint64>(0, m_recv.Length() - (m_firstBreak + kHeadEnd.size()));
}

void httpInfoCtrl::refuse(int closeCode) {
    m_refused = true;
    m_recv.Clear();
    m_framePending = false;
    m_message.clear();
    if (m_isWebsocket) emit WSDataSend(closeFrameWithCode(closeCode));
}

// The frame loop. Control frames are answered and never join the message being assembled; data
// frames are collected as bytes and the message is decoded from UTF-8 as a whole once it ends.
void httpInfoCtrl::runFrameLoop() {
    if (m_inFrameLoop) return; // the pass on the stack reads the new bytes next
    m_inFrameLoop = true;
    const quint64 generation = m_generation;

    while (!m_refused && !m_closeSeen && !m_paused) {
        if (!m_framePending && !takeFrameHeader()) break;
        if (m_refused) break;
        const qint64 frameDigits = 2 * (qint64(m_frame.DataOffset) + m_frame.PayloadLen);
        if (m_recv.Length() < frameDigits) break;
        QByteArray payload = PickData(m_recv.Take(frameDigits), m_frame);
        m_framePending = false;
        handleFrame(std::move(payload));
        if (m_generation != generation) return; // cleared meanwhile: the slot serves another connection
    }
    m_inFrameLoop = false;
}

bool httpInfoCtrl::takeFrameHeader() {
    // A frame is looked at once at least 6 bytes are there and then once its whole header is.
    if (m_recv.Length() <= 10) return false;
    const QByteArray two = m_recv.Bytes(0, 4);
    const int headerSize = WsHeaderSize(uint8_t(two[0]), uint8_t(two[1]));
    if (m_recv.Length() < 2 * headerSize) return false;
    m_frame = AnalyzeHeader(m_recv.Bytes(0, 2 * headerSize));
    m_framePending = true;

    const bool control = m_frame.Opcode >= 8;
    if (control && (m_frame.AnnouncedLen > quint64(kMaxControlPayload) || !m_frame.FIN)) {
        refuse(kCloseProtocolError);
        return true;
    }
    const quint64 total = m_frame.AnnouncedLen + (control ? 0 : quint64(m_message.size()));
    if (m_frame.AnnouncedLen >= (quint64(1) << 31) || total > quint64(kMaxMessageBytes)) {
        refuse();
        return true;
    }
    m_recv.Reserve(2 * (qint64(m_frame.DataOffset) + m_frame.PayloadLen));
    return true;
}

void httpInfoCtrl::handleFrame(QByteArray payload) {
    switch (m_frame.Opcode) {
    case WsPing:
        emit WSDataSend(payload.isEmpty() ? PongFrame() : PackData(payload, WsPong, true, 0));
        return;
    case WsPong:
        return;
    case WsClose: {
        // Answered with its status code (no reason), or with 1002 for a code that may not be sent;
        // the listener closes the connection after the reply. Nothing after a close is read.
        m_closeSeen = true;
        m_recv.Clear();
        if (payload.isEmpty()) {
            emit WSDataSend(CloseFrame());
            return;
        }
        const int code = payload.size() >= 2 ? (uint8_t(payload[0]) << 8 | uint8_t(payload[1])) : 0;
        emit WSDataSend(sendableCloseCode(code) ? PackData(payload.left(2), WsClose, true, 0)
                                                : closeFrameWithCode(kCloseProtocolError));
        return;
    }
    default:
        break;
    }
    m_message.append(payload);
    if (!m_frame.FIN) return;
    const QString text = Utf8Decode(m_message);
    m_message = QByteArray();
    emit WSDataIn(text);
}

void httpInfoCtrl::ResumeMessages() {
    m_paused = false;
    if (m_isWebsocket) runFrameLoop();
}

bool httpInfoCtrl::wsSend(const QString& sdat) {
    const qsizetype n = sdat.size();
    if (n <= kPieceUnits) {
        emit WSDataSend(PackString(sdat, WsText, true, 0));
        return true;
    }
    qsizetype pos = 0;
    for (int piece = 0; pos < n; ++piece) {
        qsizetype len = std::min<qsizetype>(kPieceUnits, n - pos);
        // A cut between the halves of a surrogate pair would turn the character into two
        // replacement characters; the piece ends before the pair instead.
        if (pos + len < n && sdat[pos + len - 1].isHighSurrogate() && sdat[pos + len].isLowSurrogate()) --len;
        const bool last = pos + len >= n;
        emit WSDataSend(PackString(QStringView(sdat).mid(pos, len), WsText, last, piece));
        pos += len;
    }
    return true;
}

QString httpInfoCtrl::GetHeader(const QString& name) const {
    const qsizetype pos = m_header.indexOf(u'\n' + name);
    if (pos < 0 || pos + 1 > kMaxHeaderPos) return QString();
    const qsizetype colon = m_header.indexOf(u':', pos + 1 + name.size());
    if (colon < 0) return QString();
    qsizetype end = m_header.indexOf(QStringLiteral("\r\n"), colon + 1);
    if (end < 0) end = m_header.size();
    return HttpData::TrimSpaces(QStringView(m_header).mid(colon + 1, end - colon - 1)).toString();
}

QString httpInfoCtrl::target() const {
    qsizetype end = m_header.indexOf(QStringLiteral("HTTP/"));
    if (end < 0) end = m_header.indexOf(QStringLiteral("\r\n"));
    if (end < 0 || end + 1 > kMaxHeaderPos) return QString();
    const QStringView line = QStringView(m_header).left(end);
    const qsizetype sp = line.indexOf(u' ');
    if (sp < 0) return QString();
    return HttpData::TrimSpaces(line.mid(sp)).toString();
}

QString httpInfoCtrl::Query() const {
    return target();
}

QString httpInfoCtrl::Headers(const QString& name) const {
    return GetHeader(name);
}

QString httpInfoCtrl::path() {
    const QString t = target();
    const qsizetype q = t.indexOf(u'?');
    m_path = q < 0 ? t : t.left(q);
    return m_path;
}

QString httpInfoCtrl::act(const QString& pStr) {
    if (!pStr.isEmpty()) return Params(QStringLiteral("act"), pStr);
    QString p = path();
    if (p.startsWith(u'/')) p.remove(0, 1);
    p.replace(u'/', u'-');
    return p;
}

QString httpInfoCtrl::GetPath(int idx, const QString& pStr) {
    if (idx < 0) return QString();
    if (!pStr.isEmpty()) return Params(QStringLiteral("act"), pStr).split(u'-').value(idx);
    return path().split(u'/').value(idx + 1);
}

int httpInfoCtrl::GetLong(const QString& name, const QString& pStr, int defVal) {
    const QString v = Params(name, pStr);
    if (const std::optional<double> d = NumberText::read(v)) return NumberText::toLong(*d).value_or(0);
    if (v.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) return 1;
    return defVal;
}

QString httpInfoCtrl::Params(const QString& name, const QString& pStr) const {
    if (!pStr.isEmpty()) return HttpData::GetUrlParam(pStr, name);
    const QString v = HttpData::GetUrlParam(Query(), name);
    if (!v.isEmpty()) return v;
    return HttpData::GetUrlParam(PostData(), name);
}

bool httpInfoCtrl::IsOk() const {
    if (m_method.isEmpty()) return false;
    if (m_method == QStringLiteral("POST")) return bodyDigits() / 2 >= m_contentLength;
    return true;
}

QString httpInfoCtrl::PostData() const {
    const qint64 digits = bodyDigits();
    if (m_method.isEmpty() || digits == 0) return QString();
    // Decoded once per length of the buffer: components read several parameters of one body.
    if (m_postCacheLength != m_recv.Length()) {
        m_postCache = Utf8Decode(m_recv.Bytes(m_firstBreak + kHeadEnd.size(), digits));
        m_postCacheLength = m_recv.Length();
    }
    return m_postCache;
}

void httpInfoCtrl::Clear() {
    m_contentLength = 0;
    m_header.clear();
    m_method.clear();
    m_path.clear();
    m_framePending = false;
    m_recv.Clear();
    m_message = QByteArray();
    m_timeStamp = now();
    m_isWebsocket = false;
    m_wsKey.clear();
    m_sckSendOK = true;
    m_scanFrom = 0;
    m_firstBreak = -1;
    m_refused = false;
    m_closeSeen = false;
    m_inFrameLoop = false;
    m_paused = false;
    m_postCacheLength = -1;
    m_postCache.clear();
    ++m_generation;
}

QByteArray httpInfoCtrl::ResponseBytes(const QString& responseStr) const {
    if (responseStr.isEmpty()) return QByteArrayLiteral("\r\n");
    return Utf8Encode(responseStr);
}

bool httpInfoCtrl::IsTimeOut() const {
    if (m_isWebsocket) return false;
    if (!m_timeStamp.isValid()) return true;
    return m_timeStamp.secsTo(now()) > 5;
}

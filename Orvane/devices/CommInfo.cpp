#include "CommInfo.h"

#include <QTime>

namespace {

cStringBulider& builder(std::optional<cStringBulider>& b) {
    if (!b) b.emplace();
    return *b;
}

bool isEmpty(const std::optional<cStringBulider>& b) {
    return !b || b->Length() == 0;
}

QDateTime toWholeSeconds(QDateTime t) {
    const QTime time = t.time();
    t.setTime(QTime(time.hour(), time.minute(), time.second()));
    return t;
}

// The local clock to whole seconds. Reading the local time consults the time-zone file every
// time; the takes of a busy port come many times a second and need it once per second.
QDateTime localNow() {
    thread_local qint64 second = -1;
    thread_local QDateTime local;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != second) {
        second = now;
        local = QDateTime::fromSecsSinceEpoch(now);
    }
    return local;
}

} // namespace

CommInfo::CommInfo(Clock clock) : m_clock(std::move(clock)) {
    m_lastActivity = now();
}

void CommInfo::ComName(const QString& v_comName) {
    m_comName = v_comName;
    m_readCounter = 0;
}

void CommInfo::ComIID(const QString& v_comIID) {
    m_comIID = v_comIID;
    m_readCounter = 0;
}

void CommInfo::DataType(const QString& v_comDataType) {
    m_dataType = v_comDataType.isEmpty() ? QStringLiteral("utf-8") : v_comDataType;
}

void CommInfo::ClearCache() {
    if (m_dataCache) m_dataCache->Clear();
}

void CommInfo::ComDataCache(const QString& v_comdata) {
    cStringBulider& cache = builder(m_dataCache);
    cache.Append(v_comdata);
    if (cache.Length() > kDataCacheLimit) cache.Remove(0, cache.Length() - kDataCacheLimit);
}

void CommInfo::ComStateCache(const QString& v_comstate) {
    cStringBulider& cache = builder(m_stateCache);
    if (cache.Length() < v_comstate.size() || !cache.ToString().endsWith(v_comstate))
        cache.Append(v_comstate);
    if (cache.Length() <= kStateCacheLimit) return;
    const QString text = cache.ToString();
    cache.Clear();
    const qsizetype from = std::max<qsizetype>(0, text.size() - kStateCacheKeep - 1);
    const qsizetype entry = text.indexOf(u';', from);
    if (entry >= 0) cache.Append(QStringView(text).mid(entry));
}

bool CommInfo::refused(const QString& comid, int& gCode) const {
    if (comid.isEmpty() || m_comIID.isEmpty() || comid == m_comIID) return false;
    gCode = 2;
    return true;
}

QString CommInfo::GetState(const QString& comid, int& /*rid*/, int& gCode) {
    if (refused(comid, gCode) || isEmpty(m_stateCache)) return {};
    QString text = m_stateCache->ToString();
    m_stateCache->Clear();
    if (text.startsWith(u';')) text.remove(0, 1);
    return text;
}

QString CommInfo::GetData(const QString& comid, int& rid, int& gCode) {
    if (refused(comid, gCode)) return {};
    ActUpdate();
    QString result;
    if (rid >= m_readCounter || rid == -1)
        m_lastText.clear();
    else
        result = m_lastText;
    if (!isEmpty(m_dataCache)) {
        result += m_dataCache->ToString();
        m_lastText = result;
        m_dataCache->Clear();
        m_readCounter = m_readCounter >= kReadCounterMax ? 0 : m_readCounter + 1;
        rid = m_readCounter;
    }
    return result;
}

QString CommInfo::CalcSendData(const QString& sdat, int sdi, int sdl, const QString& sIID) {
    const bool accepted = sdi == 0 || (sIID == m_lastPieceId && sdi == m_lastPieceIndex + 1) ||
                          (sIID != m_lastPieceId && sdi == 1);
    if (!accepted) return {};
    m_lastPieceId = sIID;
    m_lastPieceIndex = sdi;
    cStringBulider& buffer = builder(m_sendBuffer);
    if (sdi == 0 || sdi == 1) buffer.Clear();
    buffer.Append(sdat);
    return sdi == sdl ? buffer.ToString() : QString();
}

void CommInfo::ActUpdate() {
    m_lastActivity = now();
}

bool CommInfo::IsTimeOut() const {
    return m_lastActivity.secsTo(now()) > kIdleSeconds;
}

QDateTime CommInfo::now() const {
    return m_clock ? toWholeSeconds(m_clock()) : localNow();
}

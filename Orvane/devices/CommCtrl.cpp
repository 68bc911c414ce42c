// Ports, records and elements of the serial control, and the sub-commands behind them.
#include "CommCtrl.h"

#include "DevuzControl.h"
#include "HttpData.h"
#include "serial.h"

namespace {

const QString kZorlin = QStringLiteral("sp");
const QString kCommControl = QStringLiteral("ms");
const QString kKeepSettings = QStringLiteral("X");

// The number at the start of `text`; 0 when it does not start with a digit. A number too large
// for an int counts as INT_MAX.
int leadingNumber(QStringView text) {
    qint64 n = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') break;
        n = std::min<qint64>(n * 10 + (c.unicode() - u'0'), std::numeric_limits<int>::max());
    }
    return int(n);
}

bool isComName(const QString& name) {
    return name.left(3).compare(QStringLiteral("COM"), Qt::CaseInsensitive) == 0;
}

} // namespace

CommCtrl::CommCtrl(QObject* parent) : QObject(parent) {
    m_timerSend.setInterval(100);
    m_timerSend.setSingleShot(true);
    connect(&m_timerSend, &QTimer::timeout, this, &CommCtrl::onTimerSend);
    // Element 0 of each array is there from the start and never serves a port; it only sets
    // where the indices of the ports' elements begin. Zorlin's is created with the first port's
    // element: creating a control may register the class, which the mere making of the serial
    // control should not do.
    m_dEvuz1.emplace(0, nullptr);
    m_MSComm1.emplace(0, new serial::MSComm(this));
}

CommCtrl::~CommCtrl() = default;

// ---------------------------------------------------------------------------------------------
// Records

std::shared_ptr<CommInfo> CommCtrl::record(const QString& comName) const {
    if (comName.isEmpty()) return {};
    return m_ports.Item(comName).value<std::shared_ptr<CommInfo>>();
}

std::shared_ptr<CommInfo> CommCtrl::Record(const QString& comName) const {
    return record(comName);
}

void CommCtrl::addRecord(const QString& comName, const std::shared_ptr<CommInfo>& info) {
    m_ports.Item(comName, QVariant::fromValue(info));
}

void CommCtrl::removeRecord(const QString& comName) {
    if (m_ports.Exists(comName)) m_ports.Remove(comName);
}

void CommCtrl::dropRecord(const QString& comName, const CommInfo& info) {
    if (info.comType() == kZorlin)
        unloadDevuz(info.Ctrl_ID());
    else
        unloadMSComm(info.Ctrl_ID());
    removeRecord(comName);
}

// The record of a Comm-control element: found by the element's port number among the records of
// that back end, whatever the letter case of their names (com3 and COM3 alike), and by index
// where two names share the number.
std::shared_ptr<CommInfo> CommCtrl::commControlRecord(int index) const {
    const auto element = m_MSComm1.find(index);
    if (element == m_MSComm1.end() || m_ports.count() == 0) return {};
    const int port = element->second->CommPort();
    std::shared_ptr<CommInfo> found;
    for (const QString& key : m_ports.Keys()) {
        std::shared_ptr<CommInfo> info = record(key);
        if (!info || info->comType() != kCommControl || !isComName(info->ComName()) ||
            leadingNumber(QStringView(info->ComName()).mid(3)) != port)
            continue;
        if (info->Ctrl_ID() == index) return info;
        if (!found) found = info;
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Elements

int CommCtrl::loadDevuz() {
    ensureDevuz(0);
    const int index = m_dEvuz1.rbegin()->first + 1;
    ensureDevuz(index);
    return index;
}

// Creates the element at `index` when it is missing, or when the control could not be created
// before (the library was not yet in place): a port keeps its index either way.
DevuzControl* CommCtrl::ensureDevuz(int index) {
    std::unique_ptr<DevuzControl>& slot = m_dEvuz1[index];
    if (!slot || !slot->valid()) {
        const QString tag = slot ? slot->Tag : QString();
        slot = std::make_unique<DevuzControl>(
            [this, index](const QString& buffer) { OnDataIn(index, buffer); },
            [this, index](int evv, const QString& mStat) { OnComStateChange(index, evv, mStat); });
        slot->Tag = tag;
    }
    return slot.get();
}

void CommCtrl::unloadDevuz(int index) {
    if (index != 0) m_dEvuz1.erase(index);
}

int CommCtrl::loadMSComm() {
    const int index = m_MSComm1.rbegin()->first + 1;
    auto* element = new serial::MSComm(this);
    connect(element, &serial::MSComm::OnComm, this, [this, index] { OnComm(index); });
    m_MSComm1.emplace(index, element);
    return index;
}

void CommCtrl::unloadMSComm(int index) {
    const auto it = m_MSComm1.find(index);
    if (index == 0 || it == m_MSComm1.end()) return;
    serial::MSComm* element = it->second;
    m_MSComm1.erase(it);
    element->setPortOpen(false);
    element->disconnect(this);
    // The caller may be running inside this element's own event.
    element->deleteLater();
}

DevuzControl* CommCtrl::DevuzElement(int index) const {
    const auto it = m_dEvuz1.find(index);
    return it == m_dEvuz1.end() ? nullptr : it->second.get();
}

serial::MSComm* CommCtrl::MSCommElement(int index) const {
    const auto it = m_MSComm1.find(index);
    return it == m_MSComm1.end() ? nullptr : it->second;
}

QList<int> CommCtrl::LoadedElements(const QString& comType) const {
    QList<int> indices;
    if (comType == kCommControl) {
        for (const auto& [index, element] : m_MSComm1)
            indices << index;
    } else {
        for (const auto& [index, element] : m_dEvuz1)
            indices << index;
    }
    return indices;
}

// ---------------------------------------------------------------------------------------------
// open

bool CommCtrl::OpenComPort(const QString& comName, QString settings, const QString& dataType,
                           const QString& clientKey, int& stat, int rto, bool rts, const QString& comType,
                           int socketIndex, int delay) {
    if (comName.isEmpty() || !KnownDataType(dataType)) return false;
    if (settings.isEmpty()) settings = kKeepSettings;
    const QString requested = comType == kCommControl ? kCommControl : kZorlin;

    std::shared_ptr<CommInfo> info = record(comName);
    const bool neverOpened = !info || m_unopened.contains(comName);
    if (info && info->comType() != requested) {
        // Whoever opens a port through the other back end takes it; the previous owner is not asked.
        if (info->comType() == kZorlin) {
            if (DevuzControl* element = DevuzElement(info->Ctrl_ID())) element->CloseCom();
        }
        dropRecord(comName, *info);
        info.reset();
    }

    bool opened = false;
    if (info) {
        if (info->comType() == kZorlin) {
            opened = reopenDevuz(*info, settings, dataType, clientKey, rto, rts, delay);
        } else {
            opened = reopenMSComm(*info, settings, dataType, clientKey, stat, rts);
            if (stat == 2) return false;
        }
    } else {
        const bool commControl = requested == kCommControl && isComName(comName) &&
                                 leadingNumber(QStringView(comName).mid(3)) < kCommControlPorts;
        info = std::make_shared<CommInfo>(m_clock);
        info->ComName(comName);
        info->ComIID(clientKey);
        info->DataType(dataType);
        if (commControl) {
            const int index = loadMSComm();
            info->comType(kCommControl);
            info->Ctrl_ID(index);
            addRecord(comName, info);
            serial::MSComm* element = MSCommElement(index);
            // "COM" without a number names no port: the element must not fall back to port 1.
            const bool named = element->setCommPort(leadingNumber(QStringView(comName).mid(3)));
            element->setRThreshold(1);
            element->setRTSEnable(rts);
            if (settings != kKeepSettings) element->setSettings(settings);
            opened = named && element->setPortOpen(true) && element->PortOpen();
        } else {
            const int index = loadDevuz();
            info->comType(kZorlin);
            info->Ctrl_ID(index);
            addRecord(comName, info);
            DevuzControl* element = DevuzElement(index);
            element->Tag = comName;
            if (rto != kDefaultReadTimeout) element->ReadTimeout(rto);
            element->RTS(rts ? 1 : 0);
            element->InitComm(comName, settings);
            info->WebSocket_sDelay(delay);
            opened = element->Handle() != 0;
        }
        if (opened) info->ActUpdate();
    }
    info->WebSocket_id(socketIndex);
    if (neverOpened) noteUnopened(comName, opened);
    return opened;
}

void CommCtrl::noteUnopened(const QString& comName, bool opened) {
    m_unopened.removeOne(comName);
    if (opened) return;
    m_unopened.append(comName);
    while (m_unopened.size() > kMaxUnopenedNames) {
        const QString oldest = m_unopened.takeFirst();
        if (const std::shared_ptr<CommInfo> info = record(oldest)) dropRecord(oldest, *info);
    }
}

bool CommCtrl::reopenDevuz(CommInfo& info, const QString& settings, const QString& dataType,
                           const QString& clientKey, int rto, bool rts, int delay) {
    DevuzControl* element = ensureDevuz(info.Ctrl_ID());
    element->Tag = info.ComName();
    if (element->Handle() != 0) element->CloseCom();
    // An "sp" port goes to whoever opens it; what its previous owner had not taken is dropped.
    info.DataType(dataType);
    info.ComIID(clientKey);
    info.ClearCache();
    element->ReadTimeout(rto);
    element->RTS(rts ? 1 : 0);
    element->InitComm(info.ComName(), settings);
    info.WebSocket_sDelay(delay);
    if (element->Handle() == 0) return false;
    info.ActUpdate();
    return true;
}

bool CommCtrl::reopenMSComm(CommInfo& info, const QString& settings, const QString& dataType,
                            const QString& clientKey, int& stat, bool rts) {
    serial::MSComm* element = MSCommElement(info.Ctrl_ID());
    if (!element) return false;
    if (element->PortOpen()) {
        if (!info.ComIID().isEmpty() && !clientKey.isEmpty() && info.ComIID() != clientKey &&
            !info.IsTimeOut()) {
            stat = 2;
            return false;
        }
        element->setPortOpen(false);
    }
    info.DataType(dataType);
    info.ComIID(clientKey);
    element->setRTSEnable(rts);
    if (settings != kKeepSettings) element->setSettings(settings);
    element->setRThreshold(1);
    if (!element->setPortOpen(true) || !element->PortOpen()) return false;
    info.ActUpdate();
    return true;
}

// ---------------------------------------------------------------------------------------------
// close, send, read

void CommCtrl::CloseComPort(const QString& comName, const QString& clientKey) {
    const std::shared_ptr<CommInfo> info = record(comName);
    if (!info) return;
    if (!info->ComIID().isEmpty() && !clientKey.isEmpty() && info->ComIID() != clientKey) return;
    if (info->comType() == kZorlin) {
        DevuzControl* element = DevuzElement(info->Ctrl_ID());
        if (element && element->Handle() != 0) element->CloseCom();
    } else if (serial::MSComm* element = MSCommElement(info->Ctrl_ID()); element && element->PortOpen()) {
        element->setPortOpen(false);
    }
}

int CommCtrl::SendComData(const QString& comName, const QString& text) {
    const std::shared_ptr<CommInfo> info = record(comName);
    if (!info) return 0;
    const QString whole = info->CalcSendData(text, 0, 0, QString());
    if (whole.isEmpty()) return 1;
    const QString hex = SendConversion(whole, info->DataType());
    if (info->comType() == kZorlin) {
        if (DevuzControl* element = DevuzElement(info->Ctrl_ID())) element->Write(hex);
        return 1;
    }
    serial::MSComm* element = MSCommElement(info->Ctrl_ID());
    if (!element || !element->PortOpen()) return 0;
    element->setOutput(HexStr2Bytes(hex));
    return 1;
}

QString CommCtrl::ReadComData(const QString& comName, const QString& clientKey) {
    const std::shared_ptr<CommInfo> info = record(comName);
    if (!info) return {};
    int rid = -1;
    int gCode = 0;
    return info->GetData(clientKey, rid, gCode);
}

QString CommCtrl::ReadComState(const QString& comName, const QString& clientKey) {
    const std::shared_ptr<CommInfo> info = record(comName);
    if (!info) return {};
    int rid = -1;
    int gCode = 0;
    return info->GetState(clientKey, rid, gCode);
}

QString CommCtrl::PortEvent(const QString& comNo, const QString& clientKey) {
    const QString state = ReadComState(comNo, clientKey);
    const QString data = ReadComData(comNo, clientKey);
    // Without data there is no event, and the state taken with it is dropped.
    if (data.isEmpty()) return {};
    return SerialEvent(comNo, HttpData::JsonEscape(data), HttpData::JsonEscape(state));
}

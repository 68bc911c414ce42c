#pragma once
// CommCtrl: the serial control of the service, behind the component word "vexor". Pages open,
// close, send to and read serial ports through it, list the machine's ports, and receive what a
// port gets as events "Vexor-OnDataIn_<port>": pushed to the owner's WebSocket (the CommDataIn
// signal) or kept until the page polls.
//
// Two back ends serve ports: Zorlin's dEvuz control ("sp"; one element of the array dEvuz1 per
// port, created by class id) for every port name, and the Comm control ("ms"; one element of
// MSComm1 per port) for a name "COM" + a number below 16 when the page asks for it. Element 0 of
// each array is never used for a port; a port's element index is the Ctrl_ID of its record.
//
// Port records (CommInfo) are kept by port name, exactly as opened (com3 and COM3 are two
// records), from the first open of a name for the life of the control; an open through the other
// back end replaces the record. Pages may try any number of names, so of the names that have
// never opened only the kMaxUnopenedNames tried last keep their record and element.
//
// Only terminal devices are opened: a name that stands for anything else fails the open without
// the device being opened (both back ends resolve names through platform/serial).
//
// Everything runs on the thread that created the control, which must run a Qt event loop.

#include "CommInfo.h"
#include "HashTable.h"
#include "cStringBulider.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

class DevuzControl;
class httpInfoCtrl;
namespace serial {
class MSComm;
}

class CommCtrl : public QObject {
    Q_OBJECT
public:
    // Defaults of "open".
    static constexpr int kDefaultReadTimeout = 100;
    // Ports "COM" + a number below this may use the Comm control.
    static constexpr int kCommControlPorts = 16;
    // Names that never opened and still keep their record and element.
    static constexpr int kMaxUnopenedNames = 64;

    explicit CommCtrl(QObject* parent = nullptr);
    ~CommCtrl() override;

    // The entry of the component "vexor": runs the sub-command (the command's second segment, in
    // lower case) "open", "close", "send", "read" or "comlist" and returns its reply; any other
    // answers {"act":"<act>","STAT":-1,"msg":"no command."}. wsDat is the WebSocket message, or
    // empty for a plain HTTP request.
    QString DoCommMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat);

    // The pending event of port comNo for the client of this request (its key), taken from the
    // port's caches, or "" when there is no data for it.
    QString GetCommEvData(httpInfoCtrl& curHttpInfo, const QString& comNo);

    // Hex text: two upper-case digits per byte, no separators.
    static QString Bytes2HexStr(const QByteArray& pbArrayInput);
    // Byte i from the characters 2i and 2i+1; a pair that is no hex number gives 0; a last single
    // digit is dropped.
    static QByteArray HexStr2Bytes(const QString& strIn);
    // One or two upper-case hex digits, no leading zero.
    static QString Byt2Hex(quint8 bytX);
    // Hex digits of either case read as a number; 0 when the text is none or exceeds 255.
    static quint8 Hex2Byt(const QString& strHex);

    // A page's text as hex text for a port of data type `dataType`: "hex" removes the blanks,
    // "unicode" encodes in the ANSI code page, anything else is a character set (TextToHex).
    static QString SendConversion(const QString& text, const QString& dataType);
    // Hex text from a port as text for the page: "hex" gives it unchanged ("00" for none),
    // "unicode" decodes from the ANSI code page, anything else is a character set (HexToText).
    static QString ReceiveConversion(const QString& hex, const QString& dataType);
    // Text to hex text in a character set that iconv knows, without a byte-order mark ("utf-16"
    // and "utf-32" are little-endian, as on the platform the pages were written for); an unknown
    // set gives "".
    static QString TextToHex(const QString& text, const QString& charset);
    static QString HexToText(const QString& hex, const QString& charset);
    // True for the data types a port can be opened with: "hex", "unicode", none (taken as
    // "utf-8"), and the character sets iconv converts both ways. Any other would turn every text
    // sent into nothing and drop what the port receives.
    static bool KnownDataType(const QString& dataType);

    // The sub-commands without the request object.

    // Opens port comName for client key clientKey through back end comType ("ms" or anything
    // else for "sp") and records socketIndex (-1 for plain HTTP) and the receive delay. stat
    // becomes 2 when a Comm-control port is held by another client active in the last 5 seconds.
    // An empty name or a data type that is not KnownDataType fails before anything changes: a
    // port that is open stays open, with its owner and data type.
    bool OpenComPort(const QString& comName, QString settings, const QString& dataType,
                     const QString& clientKey, int& stat, int rto, bool rts, const QString& comType,
                     int socketIndex, int delay);
    // Closes the port when the client owns it, or either side has no key. The record stays.
    void CloseComPort(const QString& comName, const QString& clientKey);
    // Sends the text converted by the port's data type; the reply's STAT.
    int SendComData(const QString& comName, const QString& text);
    // Takes the text received since the last take, for the owner (or anyone on a port without
    // owner, or a client without key); "" for others.
    QString ReadComData(const QString& comName, const QString& clientKey);
    // Takes the line-state entries, likewise.
    QString ReadComState(const QString& comName, const QString& clientKey);
    // GetCommEvData for the client key clientKey.
    QString PortEvent(const QString& comNo, const QString& clientKey);

    // Events of the elements, told the element's index: Zorlin's received bytes (hex text) and
    // line-state changes, and the Comm control's OnComm.
    void OnDataIn(int index, const QString& buffer);
    void OnComStateChange(int index, int evv, const QString& mStat);
    void OnComm(int index);

    // Inspection.
    std::shared_ptr<CommInfo> Record(const QString& comName) const;
    // Indices of the loaded elements of "sp" (dEvuz1) or "ms" (MSComm1), ascending.
    QList<int> LoadedElements(const QString& comType) const;
    DevuzControl* DevuzElement(int index) const;
    serial::MSComm* MSCommElement(int index) const;
    QTimer& TimerSend() { return m_timerSend; }
    // The clock of the records made from now on (tests).
    void SetClock(CommInfo::Clock clock) { m_clock = std::move(clock); }

signals:
    // An event for the owner of a port: dat the event text; wsIdx the port's socket index, which
    // the handler may change to the slot where it found the owner (kept for the port); wsSend,
    // false when raised, set by the handler when the event was written to a WebSocket; WsKey the
    // owner key. Handled at once, on this thread (a direct connection).
    void CommDataIn(const QString& dat, int& wsIdx, bool& wsSend, const QString& WsKey);

private:
    std::shared_ptr<CommInfo> record(const QString& comName) const;
    void addRecord(const QString& comName, const std::shared_ptr<CommInfo>& info);
    void removeRecord(const QString& comName);
    // Unloads the element of the record and removes the record.
    void dropRecord(const QString& comName, const CommInfo& info);
    std::shared_ptr<CommInfo> commControlRecord(int index) const;

    // Notes the outcome of an open of a name that had never opened before; forgets the records
    // and elements of the oldest such names beyond kMaxUnopenedNames.
    void noteUnopened(const QString& comName, bool opened);

    int loadDevuz();
    DevuzControl* ensureDevuz(int index);
    void unloadDevuz(int index);
    int loadMSComm();
    void unloadMSComm(int index);

    bool reopenDevuz(CommInfo& info, const QString& settings, const QString& dataType,
                     const QString& clientKey, int rto, bool rts, int delay);
    bool reopenMSComm(CommInfo& info, const QString& settings, const QString& dataType,
                      const QString& clientKey, int& stat, bool rts);

    // Raises CommDataIn for the record and keeps a changed socket index; true when delivered.
    bool raiseEvent(CommInfo& info, const QString& dat);
    void onTimerSend();

    HashTable m_ports;
    QStringList m_unopened; // names whose opens all failed so far, the oldest first
    std::map<int, std::unique_ptr<DevuzControl>> m_dEvuz1;
    std::map<int, serial::MSComm*> m_MSComm1;
    cStringBulider m_batch;
    QTimer m_timerSend;
    CommInfo::Clock m_clock;
};

// The serial event text: {"act":"Vexor-OnDataIn_<port>","COMN":"<port>","STAT":1,"data":"<data>",
// "MSTAT":"<state>","RID":0,"DT":"<now>"}; data and state are inserted as given (escaped by
// the caller where needed).
QString SerialEvent(const QString& port, const QString& data, const QString& state);

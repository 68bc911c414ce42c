#include "VevuduCtrl.h"

#include "Common.h"
#include "FileOperator.h"
#include "HttpData.h"
#include "ImageUtils.h"
#include "ImgB64.h"
#include "PrivateFolder.h"
#include "ScanArgs.h"
#include "httpInfoCtrl.h"
#include "launcher.h"

#include <QBuffer>
#include <QImageReader>

namespace {

namespace exchange = vevudu::exchange;
using exchange::kSection;
using exchange::ScanState;

QString number(int value) {
    return QString::number(value);
}

// The start of every event, up to its STAT: the run's ScanState.
QString eventHead(ScanState state) {
    return QStringLiteral("{\"act\":\"Vevudu-OnDataIn\",\"STAT\":") + number(exchange::ValueOf(state));
}

} // namespace

VevuduCtrl::VevuduCtrl(QObject* parent, Launcher launch, exchange::KeyReader readKey, ServingCheck serving)
    : QObject(parent), m_launch(std::move(launch)), m_readKey(std::move(readKey)),
      m_serving(std::move(serving)), m_folder(FileOperator::MakeAppDriveDir(exchange::kFolder)),
      m_watch(m_folder, exchange::kLockFile) {
    if (!m_launch)
        m_launch = [](const Account& account, const QString& program, const QString& parameters,
                      launcher::Started& started) {
            return launcher::startFor(account, FileOperator::GetFullPath(program), parameters, &started);
        };
    if (!m_readKey) m_readKey = [this](const QString& key) { return m_ini.GetLong(kSection, key); };
    if (!m_serving) m_serving = [this] { return m_watch.serving(); };
    PrivateFolder::Restrict(m_folder, false);
    launcher::addWritableFolder(m_folder, launcher::FolderKind::Exchange, {exchange::kQRFolder});
    m_ini.path(m_folder + u'/' + exchange::kFile);
    m_TimerSST.setInterval(kPollInterval);
    connect(&m_TimerSST, &QTimer::timeout, this, &VevuduCtrl::TimerSST_Timer);
}

QString VevuduCtrl::GEVTS() {
    return std::exchange(m_pending, QString());
}

QString VevuduCtrl::DoScanMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat) {
    m_socketIndex = curHttpInfo.isWebsocket() ? curHttpInfo.SocketID() : -1;
    const QString command = curHttpInfo.GetPath(1, wsDat).toLower();
    if (command != QLatin1String("scan") && command != QLatin1String("getlist") &&
        command != QLatin1String("select"))
        return QString();
    // The folder is the program's user's before this run's keys are written into it: a change of
    // user gives a new one. One that cannot be made safe is not used.
    const Account account = launcher::accountForStart();
    if (account) {
        if (const int error = launcher::handOverFolder(m_folder, *account))
            return QStringLiteral("{\"act\":\"") + curHttpInfo.act(wsDat) + QStringLiteral("\",\"STAT\":") +
                   number(error) +
                   (command == QLatin1String("getlist") ? QStringLiteral(",\"SLIST\":[]}") : u"}"_qs);
    }
    if (command == QLatin1String("scan")) return scan(curHttpInfo, wsDat, account);
    if (command == QLatin1String("select")) {
        launcher::Started started;
        const int r = m_launch(account, kProgram, vevudu::kSelectSourceLine, started);
        return QStringLiteral("{\"act\":\"") + curHttpInfo.act(wsDat) + QStringLiteral("\",\"STAT\":") +
               number(r) + u'}';
    }
    return getList(curHttpInfo, wsDat, account);
}

QString VevuduCtrl::scan(httpInfoCtrl& http, const QString& wsDat, const Account& account) {
    vevudu::ScanOrder order;
    order.MODE = http.GetLong(QStringLiteral("MODE"), wsDat, order.MODE);
    order.QRCODE = http.GetLong(QStringLiteral("QRCODE"), wsDat, order.QRCODE);
    order.SSET = http.GetLong(QStringLiteral("SSET"), wsDat, order.SSET);
    order.RESOLUTION = http.GetLong(QStringLiteral("RESOLUTION"), wsDat, order.RESOLUTION);
    order.IsMulti = http.GetLong(QStringLiteral("IsMulti"), wsDat, order.IsMulti);
    order.SSI = http.GetLong(QStringLiteral("SSI"), wsDat, order.SSI);

    // The program of an open run that still runs keeps reporting that run, counting on: starting
    // the count again would send its pages once more, and a cleared file would lose the report
    // that ends it. Its pages keep their own MODE and QRCODE.
    if (!m_TimerSST.isActive() || !m_serving()) {
        m_mode = order.MODE;
        m_qrCode = order.QRCODE;
        m_pending.clear();
        m_state = ScanState::NotReported;
        m_pageCounter = -1;
        m_watch.begin();
        m_ini.SetLong(kSection, exchange::kScanState, exchange::ValueOf(ScanState::NotReported));
        m_ini.SetLong(kSection, exchange::kPageCount, 0);
    }

    launcher::Started started;
    const int r = m_launch(account, kProgram, vevudu::ScanArgs::build(order), started);
    if (r == 0) {
        m_watch.add(started);
        m_TimerSST.start();
    }
    return QStringLiteral("{\"act\":\"") + http.act(wsDat) + QStringLiteral("\",\"STAT\":") + number(r) +
           u'}';
}

QString VevuduCtrl::readList() const {
    return HttpData::JsonEscape(m_ini.ReadIni(kSection, exchange::kSourceList))
        .replace(u'|', QStringLiteral("\",\""));
}

QString VevuduCtrl::getList(httpInfoCtrl& http, const QString& wsDat, const Account& account) {
    m_ini.WriteIni(kSection, exchange::kSourceList, QString());
    launcher::Started started;
    const int r = m_launch(account, kProgram, vevudu::kListSourcesLine, started);
    QString list;
    if (r == 0) {
        list = readList();
        for (int waits = 0; list.isEmpty() && waits < kListWaits; ++waits) {
            Delay(kListPause);
            list = readList();
        }
    }
    if (list == QLatin1String("0")) list.clear();
    if (!list.isEmpty()) list = u'"' + list + u'"';
    return QStringLiteral("{\"act\":\"") + http.act(wsDat) + QStringLiteral("\",\"STAT\":") + number(r) +
           QStringLiteral(",\"SLIST\":[") + list + QStringLiteral("]}");
}

void VevuduCtrl::TimerSST_Timer() {
    if (!m_pending.isEmpty()) return;
    // Read as the program writes: a report half written is read again on the next tick.
    auto status = exchange::ReadScanStatus(m_readKey);
    if (!status) return;
    if (!exchange::EndsRun(*status) && !m_serving()) {
        // No instance serves the run any more. Whatever one wrote before it let go is in the
        // file by now (the scanner gives up its lock just before its last report): read once
        // more, and a run still left open fails.
        status = exchange::ReadScanStatus(m_readKey);
        if (!status) return;
        if (!exchange::EndsRun(*status))
            status = exchange::ScanStatus{ScanState::Failed, exchange::kNoMoreImages, 0};
    }
    m_state = status->state;
    m_tstat = status->tstat;
    if (m_state == ScanState::Failed) {
        m_pending = eventHead(m_state) + u'}';
        m_TimerSST.stop();
    } else if (m_state == ScanState::ImagesReady) {
        if (m_pageCounter < status->count - 1) {
            m_pending = imageEvent(++m_pageCounter);
        } else if (m_tstat < exchange::kMoreImagesFollow) {
            m_pending = eventHead(m_state) + QStringLiteral(",\"TSTAT\":") + number(m_tstat) +
                        QStringLiteral(",\"QRCODE\":[],\"CIMG\":\"\"}");
            m_TimerSST.stop();
        }
    } else if (m_state != ScanState::NotReported && m_state != ScanState::Accepted) {
        m_pending = eventHead(m_state) + QStringLiteral(",\"TSTAT\":") + number(m_tstat) +
                    QStringLiteral(",\"CIMG\":\"\"}");
        m_TimerSST.stop();
    }
    if (!m_TimerSST.isActive()) m_picture = QImage(); // the run is over
    if (!m_pending.isEmpty() && m_socketIndex >= 1) emit ScanStateChange(GEVTS(), QString(), m_socketIndex);
}

QString VevuduCtrl::imageEvent(int n) {
    const QString name = vevudu::ScanMode(m_mode) == vevudu::ScanMode::Camera ? exchange::CaptureName(n)
                                                                              : exchange::PageName(n);
    const QString cimg = pictureBase64(m_folder + u'/' + name);
    QString qr;
    if (m_qrCode == 1) qr = FileOperator::ReadTextFile(m_folder + u'/' + exchange::QRValueName(n));
    if (qr.isEmpty()) qr = QStringLiteral("[]");
    return eventHead(ScanState::ImagesReady) + QStringLiteral(",\"TSTAT\":") + number(m_tstat) +
           QStringLiteral(",\"MODE\":") + number(m_mode) + QStringLiteral(",\"QRCODE\":") + qr +
           QStringLiteral(",\"CIMG\":\"") + cimg + QStringLiteral("\",\"Page\":") + number(n) + u'}';
}

QString VevuduCtrl::pictureBase64(const QString& path) {
    QByteArray bytes;
    if (!FileOperator::ReadFileBytes(path, kMaxPictureBytes, bytes)) return QString();
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // A page scanned at a high resolution is larger than Qt's default limit.
        reader.setAllocationLimit(kMaxPictureMegabytes);
        // Into the picture of the page before: pages of one size reuse its memory.
        if (!reader.read(&m_picture)) m_picture = QImage();
    }
    bytes = QByteArray();
    const QByteArray jpeg = ImageUtils::PictureToBytes(m_picture, 90, QStringLiteral("jpg"));
    try {
        return FileOperator::BytesToBase64(jpeg);
    } catch (const ImgB64Error&) {
        return QString(); // nothing could be encoded
    }
}

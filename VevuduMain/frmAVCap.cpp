#include "frmAVCap.h"

#include "CameraRules.h"
#include "ExchangeFiles.h"
#include "KillFile.h"
#include "ProgramState.h"
#include "support/iniOperation.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QtDebug>

namespace vevudu {

namespace {

using exchange::ScanState;

constexpr int kPreviewInterval = 120;
constexpr int kQRInterval = 700;

// The places of the controls inside the panel, in pixels.
constexpr int kMargin = 8;
constexpr int kComboHeight = 24;
constexpr int kButtonGap = 4;
constexpr QRect kComboCamera{kMargin, 16, CameraRules::kPanelWidth - 2 * kMargin, kComboHeight};
constexpr QRect kComboPreview{kMargin, 48, CameraRules::kPanelWidth - 2 * kMargin, kComboHeight};
constexpr int kHalf = (CameraRules::kPanelWidth - 2 * kMargin - kButtonGap) / 2;
constexpr QRect kCommandRotate{kMargin, 82, kHalf, 30};
constexpr QRect kCommandProperty{kMargin + kHalf + kButtonGap, 82,
                                 CameraRules::kPanelWidth - 2 * kMargin - kHalf - kButtonGap, 30};
constexpr QRect kCommandSave{kMargin, 122, CameraRules::kPanelWidth - 2 * kMargin, 44};

QFont uiFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(9);
    return font;
}

// Bold 12-point 宋体; where it is missing, the Song-style CJK font of the system.
QFont saveFont() {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(12);
    font.setBold(true);
    return font;
}

} // namespace

void PreviewBox::setPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

void PreviewBox::setMessage(const QString& message) {
    m_message = message;
    update();
}

void PreviewBox::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inside = contentsRect();
    if (!m_picture.isNull()) {
        // Stretched over the whole box; the aspect ratio is not kept.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(inside, m_picture);
    }
    if (!m_message.isEmpty()) {
        painter.fillRect(inside, palette().window());
        painter.drawText(inside.adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap, m_message);
    }
}

frmAVCap::frmAVCap(QWidget* parent, exchange::KeyWriter writeKey)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_writeKey(std::move(writeKey)) {
    if (!m_writeKey)
        m_writeKey = [](const QString& key, int32_t value) {
            WriteIni(exchange::kSection, key, QString::number(value));
        };
    setWindowTitle(QStringLiteral("抓取图像"));
    setFont(uiFont());
    setMinimumSize(CameraRules::kMinimumSize);

    PicturePreview = new PreviewBox(this);
    PicturePreview->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Frame1 = new QGroupBox(this);
    ComboCamera = new QComboBox(Frame1);
    ComboCamera->setGeometry(kComboCamera);
    ComboPreview = new QComboBox(Frame1);
    ComboPreview->setGeometry(kComboPreview);
    CommandRotate = new QPushButton(Frame1);
    CommandRotate->setGeometry(kCommandRotate);
    CommandProperty = new QPushButton(QStringLiteral("属性设置"), Frame1);
    CommandProperty->setGeometry(kCommandProperty);
    CommandSave = new QPushButton(QStringLiteral("抓拍提交"), Frame1);
    CommandSave->setGeometry(kCommandSave);
    CommandSave->setFont(saveFont());
    CommandSave->setDefault(true);
    CommandSave->hide();
    // Enter always captures: a focused rotate or property button does not take it.
    CommandRotate->setAutoDefault(false);
    CommandProperty->setAutoDefault(false);

    TimerPreview.setInterval(kPreviewInterval);
    timerQRCode.setInterval(kQRInterval);
    // activated: a choice of the user; a choice made by the code runs its handler itself.
    connect(ComboCamera, &QComboBox::activated, this, &frmAVCap::ComboCamera_Click);
    connect(ComboPreview, &QComboBox::activated, this, &frmAVCap::ComboPreview_Click);
    connect(CommandRotate, &QPushButton::clicked, this, &frmAVCap::CommandRotate_Click);
    connect(CommandProperty, &QPushButton::clicked, this, &frmAVCap::CommandProperty_Click);
    connect(CommandSave, &QPushButton::clicked, this, &frmAVCap::CommandSave_Click);
    connect(&TimerPreview, &QTimer::timeout, this, &frmAVCap::TimerPreview_Timer);
    connect(&timerQRCode, &QTimer::timeout, this, &frmAVCap::timerQRCode_Timer);

    resize(CameraRules::kOpeningSize);
    // Centred on the screen: a position of our own, as the dialog's own placement shifts the
    // window up and left by a guess at the window manager's frame.
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    Load();
}

frmAVCap::~frmAVCap() {
    dyp::dypReleaseDevices();
}

void frmAVCap::Load() {
    m_cameraIndex = -1;
    State().captureState = ScanState::Accepted;
    CommandRotate->setText(CameraRules::RotateCaption(m_rotation));
    const int count = dyp::dypListDevices();
    if (count < 1) return;
    const QString saved = ReadIni(exchange::kDeviceSection, exchange::kCameraKey);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << dyp::CameraName(i);
    ComboCamera->addItems(names);
    ComboCamera->setCurrentIndex(CameraRules::ChooseCamera(names, saved));
    ComboCamera_Click();
    dyp::dypSetRotate(m_cameraIndex, m_rotation);
    TimerPreview.start();
    if (State().qrFlag) {
        setWindowTitle(QStringLiteral("二维码识别中..."));
        timerQRCode.start();
    } else {
        CommandSave->show();
    }
}

void frmAVCap::ComboCamera_Click() {
    if (m_cameraIndex >= 0) dyp::dypCloseDevice(m_cameraIndex);
    m_cameraIndex = ComboCamera->currentIndex();
    const QString text = ComboCamera->currentText();
    WriteIni(exchange::kDeviceSection, exchange::kCameraKey, text.trimmed());
    dyp::dypOpenDevice(m_cameraIndex);
    m_formats = dyp::CameraFormats(m_cameraIndex);
    const QString savedFormat = ReadIni(exchange::kDeviceSection, exchange::FormatKey(text));
    QStringList captions;
    for (const dyp::FormatEntry& entry : m_formats)
        captions << entry.caption;
    ComboPreview->clear();
    ComboPreview->addItems(captions);
    // A list filled by code shows no choice until one is made.
    ComboPreview->setCurrentIndex(-1);
    const int chosen = CameraRules::SavedFormatIndex(captions, savedFormat);
    if (chosen >= 0) {
        ComboPreview->setCurrentIndex(chosen);
        ComboPreview_Click();
    }
    if (m_lost) {
        // Another camera after the last one was lost: the preview runs again.
        m_lost = false;
        PicturePreview->setMessage({});
        TimerPreview.start();
        if (State().qrFlag) timerQRCode.start();
    }
}

void frmAVCap::ComboPreview_Click() {
    const int chosen = ComboPreview->currentIndex();
    if (chosen < 0 || chosen >= m_formats.size()) return;
    WriteIni(exchange::kDeviceSection, exchange::FormatKey(ComboCamera->currentText()),
             ComboPreview->currentText().trimmed());
    if (m_cameraIndex < 0) return;
    dyp::dypCloseDevice(m_cameraIndex);
    dyp::OpenCameraFormat(m_cameraIndex, m_formats[chosen]);
}

void frmAVCap::CommandRotate_Click() {
    m_rotation = CameraRules::NextRotation(m_rotation);
    CommandRotate->setText(CameraRules::RotateCaption(m_rotation));
    if (m_cameraIndex >= 0) dyp::dypSetRotate(m_cameraIndex, m_rotation);
}

void frmAVCap::CommandProperty_Click() {
    if (m_cameraIndex >= 0) dyp::dypOpenPropertyPage(m_cameraIndex, this);
}

void frmAVCap::TimerPreview_Timer() {
    if (m_cameraIndex < 0) return;
    const camera::Frame frame = dyp::dypGetPreviewImage(m_cameraIndex);
    if (frame.isNull()) {
        const QString why = dyp::dypLostReason(m_cameraIndex);
        if (!why.isEmpty()) StopPreview(why);
        return;
    }
    // The same frame again (a still camera): nothing to draw.
    if (frame.bits.constData() == m_shown.bits.constData()) return;
    m_shown = frame;
    PicturePreview->setPicture(CameraRules::FrameToImage(frame));
}

void frmAVCap::StopPreview(const QString& why) {
    qWarning().noquote() << "VevuduMain: the camera is gone:" << why;
    m_lost = true;
    TimerPreview.stop();
    timerQRCode.stop();
    m_shown = {};
    PicturePreview->setMessage(
        QStringLiteral("摄像头已断开，预览已停止。\n请重新连接摄像头后再选择它，或关闭本窗口。"));
}

void frmAVCap::CommandSave_Click() {
    KillFile(QRValuePath(m_captureCount));
    if (m_cameraIndex < 0) return;
    // Width, height and pixels come in one piece, so a frame whose size changed since the last
    // one can never overrun what is written.
    const camera::Frame frame = dyp::dypGetPreviewImage(m_cameraIndex);
    if (frame.isNull()) return;
    PictureResult = CameraRules::FrameToImage(frame);
    // A picture that did not reach the folder is not reported.
    if (!camera::writeBmp(frame, CapturePath(m_captureCount))) return;
    Captured();
}

void frmAVCap::timerQRCode_Timer() {
    const QString path = CapturePath(m_captureCount);
    if (m_cameraIndex < 0) {
        timerQRCode.stop();
        return;
    }
    // Only a picture saved by this try is read: a file left from an earlier try or run is not.
    if (dyp::dypSaveImage(m_cameraIndex, path) != 1) return;
    QString text;
    if (dyp::dypQRScan(path, text) != 1) return;
    WriteQRValue(m_captureCount, DecodedText(text));
    Captured();
}

void frmAVCap::Captured() {
    State().captureState = ScanState::ImagesReady;
    ++m_captureCount;
    if (State().multiFlag) {
        // Count, TSTAT 6, then ScanState: the service never pairs the new picture with a TSTAT
        // that would end the run.
        exchange::WriteScanStatus(m_writeKey,
                                  {ScanState::ImagesReady, exchange::kMoreImagesFollow, m_captureCount});
        return;
    }
    // Single mode: the picture's report is the run's last one, written by the closing.
    close();
}

void frmAVCap::closeEvent(QCloseEvent* event) {
    event->accept();
    if (m_closed) return;
    m_closed = true;
    TimerPreview.stop();
    timerQRCode.stop();
    if (m_cameraIndex >= 0) dyp::dypCloseDevice(m_cameraIndex);
    // The report that ends the run comes last: a page may start the next run as soon as it sees
    // it, and that run must find the camera and the program's lock free.
    emit ending();
    if (State().captureState == ScanState::Accepted) {
        State().captureState = ScanState::ClosedWithoutPicture;
        m_writeKey(exchange::kScanState, exchange::ValueOf(ScanState::ClosedWithoutPicture));
    } else if (!State().multiFlag) {
        exchange::WriteScanStatus(m_writeKey,
                                  {ScanState::ImagesReady, exchange::kNoMoreImages, m_captureCount});
    } else {
        m_writeKey(exchange::kTstat, exchange::kNoMoreImages);
    }
    emit closed();
}

void frmAVCap::keyPressEvent(QKeyEvent* event) {
    // Escape would hide the dialog without closing it, and so without the closing reports.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

void frmAVCap::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (isMinimized()) return;
    const CameraRules::Layout layout = CameraRules::ResizeLayout(size(), CameraRules::kPanelWidth);
    PicturePreview->setGeometry(layout.preview);
    Frame1->setGeometry(layout.panel);
}

} // namespace vevudu

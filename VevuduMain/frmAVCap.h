#pragma once
// frmAVCap: the camera window. It shows the live picture of the chosen camera, lets the user
// choose the camera and its format, turn the picture and open the camera's property page, and
// captures pictures into the exchange folder: on the capture button or Enter, or in QR mode by
// itself whenever a QR code is read in the picture. Each picture is reported in Vevudu.cfg; in
// single mode the window closes after the first one. Closing the window reports the end of the
// run and emits closed().

#include "VevuduExchange.h"
#include "dyp.h"

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QTimer>

class QComboBox;
class QGroupBox;
class QPushButton;

namespace vevudu {

// The live picture, stretched to the whole box; a message in its place once the camera is gone.
class PreviewBox : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
    void setPicture(const QImage& picture);
    void setMessage(const QString& message);
    const QImage& picture() const { return m_picture; }
    const QString& message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    QString m_message;
};

class frmAVCap : public QDialog {
    Q_OBJECT
public:
    // Runs the load of the window (lists the cameras, opens the chosen one, starts the timers).
    // The keys of [SCANSTAT] are written through `writeKey`, by default into Vevudu.cfg.
    explicit frmAVCap(QWidget* parent = nullptr, exchange::KeyWriter writeKey = {});
    ~frmAVCap() override;

    // The controls and state, by their names.
    PreviewBox* PicturePreview;
    QGroupBox* Frame1;
    QComboBox* ComboCamera;
    QComboBox* ComboPreview;
    QPushButton* CommandRotate;
    QPushButton* CommandProperty;
    QPushButton* CommandSave;
    QImage PictureResult;
    QTimer TimerPreview;
    QTimer timerQRCode;

    int CameraIndex() const { return m_cameraIndex; }
    int Rotation() const { return m_rotation; }
    int CaptureCount() const { return m_captureCount; }
    const QList<dyp::FormatEntry>& Formats() const { return m_formats; }

    // The button and list handlers, run by the controls and callable as the steps do.
    void ComboCamera_Click();
    void ComboPreview_Click();
    void CommandRotate_Click();
    void CommandProperty_Click();
    void CommandSave_Click();

signals:
    // The run is about to report its end, with the camera already let go: whatever the next run
    // must find free (the program's instance lock) is given up now, as a page may start that run
    // as soon as it sees the report.
    void ending();
    // The window closed and reported the end of its run.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Load();
    void TimerPreview_Timer();
    void timerQRCode_Timer();
    // One picture is in the exchange folder: count it, report it, and close in single mode.
    void Captured();
    void StopPreview(const QString& why);

    exchange::KeyWriter m_writeKey;
    int m_cameraIndex = -1;
    QList<dyp::FormatEntry> m_formats;
    int m_rotation = 0;
    int m_captureCount = 0;
    camera::Frame m_shown; // the frame PicturePreview shows, to skip drawing it again
    bool m_lost = false;   // the camera went away; the preview stopped
    bool m_closed = false;
};

} // namespace vevudu

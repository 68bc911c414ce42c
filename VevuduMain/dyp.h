#pragma once
// dyp: the camera and QR calls of the program. Cameras are reached by their index in the list
// that dypListDevices made last; an index outside it does nothing and answers 0, "" or nothing.

#include "camera.h"

#include <QList>
#include <QString>

class QWidget;

namespace vevudu::dyp {

// One entry of a camera's format table: the format and the caption it is chosen by.
struct FormatEntry {
    camera::Format format;
    QString caption; // "<name> @ <width> * <height>"
};

// A camera's name is cut to this many bytes in the ANSI code page.
inline constexpr int kMaxCameraNameBytes = 255;

// Lists the cameras afresh (the cameras of an earlier list are closed); their number.
int dypListDevices();
// The camera's name: at most kMaxCameraNameBytes of it, never half a character.
QString CameraName(int index);
// The camera's formats, at most 64, with their captions.
QList<FormatEntry> CameraFormats(int index);

// Opens the camera in its default format; 1 when it is open.
int dypOpenDevice(int index);
// Opens the camera in the entry's format; 1 when it is open.
int OpenCameraFormat(int index, const FormatEntry& entry);
void dypCloseDevice(int index);
// Later frames are turned clockwise by `degrees` (0, 90, 180, 270).
void dypSetRotate(int index, int degrees);
// Shows the camera's property page, owned by `owner`.
void dypOpenPropertyPage(int index, QWidget* owner);

// The current frame together with its width and height, so that a size that changed since the
// last frame always comes with pixels of that size; null when there is none.
camera::Frame dypGetPreviewImage(int index);
// Writes the current frame to `path` as a BMP picture; 1 when written.
int dypSaveImage(int index, const QString& path);
// Why the camera stopped delivering frames while open (it was unplugged); "" otherwise.
QString dypLostReason(int index);
// Closes and forgets every camera of the list.
void dypReleaseDevices();

// dypQRScan: 1 when a QR code was found in the picture file, with its text (as the code holds
// it) in `text`; 0 otherwise, `text` unchanged.
int dypQRScan(const QString& imagePath, QString& text);

} // namespace vevudu::dyp

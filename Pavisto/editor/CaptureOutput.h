#pragma once
// What the capture editor hands out: the cut of the selection from the annotated picture, encoded
// in the run's picture type into the exchange file cap.jpg, a copy saved where the user chooses,
// and the cut on the clipboard.

#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

class QWidget;

namespace pavisto::CaptureOutput {

// The selection in whole pixels: left, top, left + width and top + height, each rounded after
// the addition with halves to the even neighbour. The result's width and height are
// right − left and bottom − top.
QRect CutRect(const QRectF& selection);

// What a cut left behind.
struct Cut {
    QImage PicCutResult;     // the cut picture, kept until the next cut
    QString LastImageBase64; // base64 text of its encoded bytes (empty when encoding failed)
};

// Cuts `rect` out of `working` (parts outside the picture come out black), encodes the cut in
// `picType` at `quality` (PNG, GIF, anything else JPEG) and replaces the exchange file cap.jpg
// with the bytes, whatever its name says. A failing step leaves its result empty and the next
// one runs.
Cut ScrnCap(const QImage& working, const QRect& rect, const QString& picType, int quality);

// The name the save dialog proposes: the program's name and the local date and time as
// yyyyMMddHHmmss.
QString SaveName(const QDateTime& now);

// The picture type of a saved file by the last four characters of its path, in any letter case:
// ".png" gives "png", ".gif" gives "gif", anything else "jpg".
QString PicTypeFromPath(const QString& path);

// The save dialog's file types, in the order the dialog lists them; the first is chosen.
QStringList SaveFilters();

// Asks for a file with the save dialog ("截屏图像保存为", the proposed name SaveName(now), the
// default extension `picType`), asks "该文件已存在，是否覆盖！" before replacing an existing file
// (No shows the dialog again), and writes `cut` there in the type its extension names, at
// `quality`. True when the file was written. False when the dialog was cancelled, and false after
// telling the user when the picture could not be encoded or the file not written (a folder that
// cannot be written, a full disk): the editor then stays open as after a cancel.
bool CutdSave(QWidget* owner, const QImage& cut, const QString& picType, int quality);

// Puts the cut on the clipboard as a picture.
void CopyToClipboard(const QImage& cut);

} // namespace pavisto::CaptureOutput

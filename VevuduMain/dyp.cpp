/*
 * Keeps one process-wide list of cameras, which dypListDevices fills afresh and dypReleaseDevices
 * empties. Every index-based call goes through at(), which turns an index outside the list into
 * null, so the call answers 0, an empty value or nothing. Calls made before dypListDevices find
 * the list empty. dypQRScan stands apart from the list and decodes a picture file into text.
 */
#include "dyp.h"

#include "codepage.h"
#include "qr.h"

#include <memory>
#include <vector>

namespace vevudu::dyp {

namespace {

std::vector<std::unique_ptr<camera::Camera>>& devices() {
    // A function-local static is built on first use.
    static std::vector<std::unique_ptr<camera::Camera>> list;
    return list;
}

camera::Camera* at(int index) {
    auto& list = devices();
    // The sign is tested before the size_t cast; otherwise -1 would wrap to a huge value.
    return index >= 0 && size_t(index) < list.size() ? list[size_t(index)].get() : nullptr;
}

} // namespace

int dypListDevices() {
    // The assignment destroys the cameras of the previous list, so an index kept from that list
    // may now name a different camera.
    devices() = camera::listCameras();
    return int(devices().size());
}

QString CameraName(int index) {
    camera::Camera* cam = at(index);
    // Cut as Vevudu.cfg gives a value back, so that the name saved as DVICEID is read back whole
    // and chooses the camera again.
    return cam ? codepage::leftAnsiBytes(cam->name(), kMaxCameraNameBytes).toString() : QString();
}

QList<FormatEntry> CameraFormats(int index) {
    QList<FormatEntry> table;
    if (camera::Camera* cam = at(index))
        for (const camera::Format& format : cam->formats())
            table << FormatEntry{format, camera::formatCaption(format)};
    return table;
}

int dypOpenDevice(int index) {
    camera::Camera* cam = at(index);
    return cam && cam->open() ? 1 : 0;
}

int OpenCameraFormat(int index, const FormatEntry& entry) {
    camera::Camera* cam = at(index);
    return cam && cam->open(entry.format) ? 1 : 0;
}

void dypCloseDevice(int index) {
    if (camera::Camera* cam = at(index)) cam->close();
}

void dypSetRotate(int index, int degrees) {
    if (camera::Camera* cam = at(index)) cam->setRotation(degrees);
}

void dypOpenPropertyPage(int index, QWidget* owner) {
    if (camera::Camera* cam = at(index)) camera::showPropertyPage(*cam, owner);
}

camera::Frame dypGetPreviewImage(int index) {
    camera::Camera* cam = at(index);
    // The default Frame is the null frame, which FrameToImage turns into a null picture.
    return cam ? cam->currentFrame() : camera::Frame{};
}

int dypSaveImage(int index, const QString& path) {
    camera::Camera* cam = at(index);
    return cam && cam->saveFrame(path) ? 1 : 0;
}

QString dypLostReason(int index) {
    camera::Camera* cam = at(index);
    // The error text is given only in the Lost state, so a camera that is open or closed normally
    // answers "".
    return cam && cam->state() == camera::State::Lost ? cam->errorText() : QString();
}

void dypReleaseDevices() {
    devices().clear();
}

int dypQRScan(const QString& imagePath, QString& text) {
    const auto decoded = qr::decodeFile(imagePath);
    if (!decoded) return 0;
    // The decoded bytes are read as UTF-8. `text` is assigned only after a successful decode.
    text = QString::fromUtf8(*decoded);
    return 1;
}

} // namespace vevudu::dyp

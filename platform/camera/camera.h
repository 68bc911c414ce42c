#pragma once
// Cameras: the machine's video capture devices (V4L2), or virtual cameras that play picture files,
// behind one contract. Which source is used is a setting:
//
//   ORVANE_VIRTUAL_CAMERAS   a folder of virtual cameras; when it is set (not empty) only these are
//                            listed and the machine's devices are not. Unset: the V4L2 devices.
//
// A virtual camera is a sub-folder of that folder; the cameras are listed in the order of their
// folder names. A sub-folder holds the pictures the camera plays in a loop (PNG, JPEG or BMP
// files, in file-name order, each scaled to the open format's size) and optionally a file
// "camera.txt" of "key=value" lines:
//
//   name=USB ZM Camera       the camera's name (default: the sub-folder's name)
//   interval=100             milliseconds each picture is shown (default 100)
//   format=MJPG 1280 720     a format: name, width, height; repeatable, the first one is the
//                            default format (default: one format "RGB3" of the first picture's size)
//
// Pictures that are added, replaced or changed while the camera is open are picked up, so a test
// can put something in front of the camera. A camera whose sub-folder disappears behaves as an
// unplugged device. Every call is made on one thread (the program's main thread); nothing here
// blocks for longer than a device call, and frames arrive through the thread's event loop.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QWidget;

namespace camera {

// A camera lists at most this many formats.
inline constexpr int kMaxFormats = 64;

// A picture format of a camera: the camera's name for its pixel encoding (a V4L2 four-character
// code such as "YUYV" or "MJPG") and the frame size in pixels.
struct Format {
    QString name;
    int width = 0;
    int height = 0;

    bool operator==(const Format&) const = default;
};

// "<name> @ <width> * <height>", the numbers in decimal: the caption a user chooses a format by.
QString formatCaption(const Format& format);

// One frame in the layout of a 24-bit device-independent bitmap: rows from the bottom of the
// picture to its top; each pixel three bytes blue, green, red; each row padded with zero bytes to
// a multiple of four bytes. `bits` holds exactly stride(width) * height bytes, so the size always
// travels with the pixels it describes.
struct Frame {
    int width = 0;
    int height = 0;
    QByteArray bits;

    bool isNull() const { return width <= 0 || height <= 0 || bits.isEmpty(); }
    // Bytes per row of a frame `width` pixels wide.
    static qsizetype stride(int width) { return (qsizetype(width) * 3 + 3) & ~qsizetype(3); }
};

// The frame as the bytes of a BMP file (file header, 40-byte information header, the rows as
// they are), which every picture reader loads. Empty for a null frame.
QByteArray bmpFile(const Frame& frame);

// Writes the frame to `path` as a BMP file, readable and writable by its owner only, replacing
// the file in one step: a reader sees the old file or the new one, and a link at that name is
// replaced, never followed. False for a null frame or when the file cannot be written.
bool writeBmp(const Frame& frame, const QString& path);

// A setting of the device that the property page offers: brightness, contrast and the like.
struct Control {
    enum class Kind { Integer, Boolean, Menu };
    quint32 id = 0;
    QString name;
    Kind kind = Kind::Integer;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    int defaultValue = 0;
    int value = 0;
    // Menu: the item names for the values minimum..maximum, an empty name where the device has
    // no item.
    QStringList items;
};

enum class State {
    Closed, // not open, or closed
    Open,   // open; frames arrive
    Lost    // the device went away while open (unplugged); errorText says so. close() resets it
};

// One camera of the list. Objects live as long as the list that made them.
class Camera {
public:
    virtual ~Camera() = default;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // The name the device gives itself.
    virtual QString name() const = 0;
    // The formats the camera offers, at most kMaxFormats, the same list at every call; works
    // whether the camera is open or not. Empty when the device cannot be asked.
    virtual QList<Format> formats() = 0;

    // Opens the camera in its default format, or in `format`. An open camera is closed first.
    // False, with errorText set, when the device cannot be opened in it.
    virtual bool open() = 0;
    virtual bool open(const Format& format) = 0;
    // Closes the camera; the state becomes Closed. Closing a closed camera does nothing.
    virtual void close() = 0;
    virtual State state() const = 0;
    // Why the last step failed, or why the camera was lost; empty when nothing failed.
    virtual QString errorText() const = 0;

    // Later frames are turned clockwise by `degrees`, taken modulo 360 and down to a quarter turn
    // (0, 90, 180, 270). A turn of 90 or 270 swaps the frame's width and height. 0 at creation;
    // kept across open and close.
    void setRotation(int degrees);
    int rotation() const { return m_rotation; }

    // The latest frame, turned by the rotation, with its own width and height. Null while the
    // camera is not open, before its first frame and after it was lost.
    virtual Frame currentFrame() = 0;
    // writeBmp of the current frame. False when there is no frame or the file cannot be written.
    bool saveFrame(const QString& path);

    // The device's settings with their current values; an empty list when it has none.
    virtual QList<Control> controls() = 0;
    // Sets one setting; it applies to the next frames. False when the device refuses.
    virtual bool setControl(quint32 id, int value) = 0;

protected:
    Camera() = default;

private:
    int m_rotation = 0;
};

// The cameras of the source the setting chooses, in a fixed order (see the top of this file):
// the V4L2 capture devices /dev/video* in number order (nodes that cannot capture video are left
// out), or the virtual cameras. An empty list when there is none.
std::vector<std::unique_ptr<Camera>> listCameras();

// Opens the property page of `camera`: a small dialog, owned by `parent` and not modal, with one
// slider, check box or list per control and a close button; a change applies to the camera at
// once. The dialog deletes itself when closed. Returns the dialog.
QWidget* showPropertyPage(Camera& camera, QWidget* parent);

} // namespace camera

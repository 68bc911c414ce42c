#pragma once
// Inside the camera layer: the two sources, the device calls of the V4L2 source (replaceable, so
// that its paths can be driven without a device), and the frame work both sources share.

#include "camera.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <sys/types.h>

namespace camera::detail {

// A table that maps every 8-bit sample value to a new one (brightness, contrast).
using SampleTable = std::array<unsigned char, 256>;

// Packs a picture of `width` × `height` pixels, rows top first, each pixel R, G, B, rows
// `stride` bytes apart, into a Frame (see camera.h) turned clockwise by `rotation` (0, 90, 180
// or 270), passing every sample through `table` when one is given.
Frame packRgb24(const unsigned char* rgb, int width, int height, qsizetype stride, int rotation,
                const SampleTable* table = nullptr);

// Writes `bytes` to `path` as camera.h's writeBmp promises: a new file of mode 0600 made beside
// it and renamed over the name. False when any step fails; no temporary file stays behind.
bool writePrivateFile(const QString& path, const QByteArray& bytes);

// The virtual cameras of `folder` (see camera.h).
std::vector<std::unique_ptr<Camera>> listVirtualCameras(const QString& folder);

// The calls through which the V4L2 source reaches its devices. Each answers as the system call of
// that name does: -1 (MAP_FAILED for mmap) with errno set on failure.
class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    // Opens a device node; a node that is no character device is refused (ENODEV). The
    // descriptor is readable (for poll) when a captured buffer waits to be dequeued.
    virtual int open(const QByteArray& path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(std::size_t length, int fd, off_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
};

// The system's calls.
V4l2Io& systemIo();

// One ioctl through `io`, repeated while it is interrupted (EINTR). 0 on success; otherwise the
// errno, with `error` (when given) set to "<name>: <reason>" for the request's name.
int xioctl(V4l2Io& io, int fd, unsigned long request, const char* name, void* arg, QString* error);

// The V4L2 capture devices "video<n>" of `folder`, in the order of n, reached through `io`. A
// node that cannot be opened, or cannot capture video by streaming, is left out.
std::vector<std::unique_ptr<Camera>> listV4l2Cameras(const QString& folder, V4l2Io& io);

} // namespace camera::detail

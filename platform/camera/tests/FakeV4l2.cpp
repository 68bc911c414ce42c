/*
 * Answers the camera layer's device calls from in-memory device descriptions, so capture paths can
 * run with no hardware. open hands out a fresh eventfd and makes its device the current one; ioctl
 * first applies the test's planned interrupt, unplug and fixed failures, then answer() plays the
 * driver for formats, sizes, buffers, streaming and controls. Buffers are plain byte arrays that
 * mmap returns directly, located by offsets a fixed spacing apart. deliver fills a queued buffer
 * and bumps the eventfd so poll sees it, and an empty DQBUF drains it again. Only the descriptor
 * of the latest open owns buffers and stream state; closing it drops them.
 */
#include "FakeV4l2.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Buffer offsets lie this far apart, so mmap can turn an offset back into an index: buffer 2 sits
// at offset 0x200000.
constexpr off_t kBufferSpacing = 0x100000;
// REQBUFS grants at most this many buffers, whatever count is asked for.
constexpr quint32 kMaxBuffers = 4;

// Fills a fixed V4L2 text field and cuts the text to size - 1 bytes, so the field always ends in a
// zero: a 32-byte field holds at most 31 bytes of text.
void copyText(__u8* to, std::size_t size, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::memset(to, 0, size);
    std::memcpy(to, bytes.constData(), std::min(size - 1, std::size_t(bytes.size())));
}
} // namespace

FakeV4l2::FakeV4l2() = default;

// Releases the eventfds that the code under test left open.
FakeV4l2::~FakeV4l2() {
    for (const auto& [fd, device] : m_open)
        ::close(fd);
}

void FakeV4l2::addDevice(const QByteArray& node, const Device& device) {
    m_devices[node] = device;
}

// Only the file name is matched, so "/dev/video0" and "x/video0" both reach "video0"; unknown
// names fail with ENOENT, and the flags are ignored. Reopening the same device keeps its chosen
// format, while switching devices resets to the new device's first encoding and first size, so
// every device needs at least one encoding with at least one size.
int FakeV4l2::open(const QByteArray& path, int) {
    const QByteArray node = path.mid(path.lastIndexOf('/') + 1);
    auto found = m_devices.find(node);
    if (found == m_devices.end()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_open[fd] = &found->second;
    if (m_device != &found->second) {
        m_device = &found->second;
        const Encoding& first = m_device->encodings.front();
        m_pixelformat = first.pixelformat;
        m_size = first.sizes.front();
    }
    m_fd = fd;
    return fd;
}

// An unknown descriptor fails with EBADF. Closing the latest-open descriptor drops its buffers,
// done list and streaming state.
int FakeV4l2::close(int fd) {
    if (!m_open.erase(fd)) {
        errno = EBADF;
        return -1;
    }
    if (fd == m_fd) {
        m_buffers.clear();
        m_done.clear();
        m_streaming = false;
        m_fd = -1;
    }
    return ::close(fd);
}

// The offset names the buffer, and the asked length must fit within it. The array's own storage is
// returned, so bytes written by deliver show through the mapping; for the same reason munmap has
// nothing to undo.
void* FakeV4l2::mmap(std::size_t length, int, off_t offset) {
    const auto index = std::size_t(offset / kBufferSpacing);
    if (index >= m_buffers.size() || length > std::size_t(m_buffers[index].bytes.size())) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return m_buffers[index].bytes.data();
}

int FakeV4l2::munmap(void*, std::size_t) {
    return 0;
}

// YUYV takes 2 bytes per pixel and any other encoding 3: 640 × 480 YUYV gives 614400 bytes.
quint32 FakeV4l2::frameBytes() const {
    const quint32 pixels = quint32(m_size.width() * m_size.height());
    return m_pixelformat == V4L2_PIX_FMT_YUYV ? pixels * 2 : pixels * 3;
}

// Adding to the eventfd counter makes the descriptor readable for poll.
void FakeV4l2::wake() {
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

// One read of an eventfd without EFD_SEMAPHORE resets its counter to zero, so the descriptor stops
// being readable.
void FakeV4l2::drainWake() {
    quint64 count;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
}

// Fills the lowest-index queued buffer. At most the buffer's length is copied, but `used` records
// the full delivered size. Done buffers queue up oldest first for DQBUF.
bool FakeV4l2::deliver(const QByteArray& bytes, quint32 flags) {
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        Buffer& buffer = m_buffers[i];
        if (!buffer.queued) continue;
        buffer.queued = false;
        std::memcpy(buffer.bytes.data(), bytes.constData(), std::min(bytes.size(), buffer.bytes.size()));
        buffer.used = quint32(bytes.size());
        buffer.flags = flags;
        m_done << int(i);
        wake();
        return true;
    }
    return false;
}

// A reader is woken only when a descriptor is current; later calls on that descriptor see ENODEV.
void FakeV4l2::unplug() {
    m_gone = true;
    if (m_fd >= 0) wake();
}

// Checks run in order: unknown descriptor, then the one-shot interrupt (used up before any other
// check), then unplug, which hits only the latest-open descriptor, then fixed failures, and only
// then the driver's answer.
int FakeV4l2::ioctl(int fd, unsigned long request, void* arg) {
    if (!m_open.count(fd)) {
        errno = EBADF;
        return -1;
    }
    if (m_interrupt == request) {
        m_interrupt = 0;
        ++m_interrupted;
        errno = EINTR;
        return -1;
    }
    int error = m_gone && fd == m_fd ? ENODEV : 0;
    if (!error && m_failures.count(request)) error = m_failures[request];
    if (!error) error = answer(request, arg);
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

int FakeV4l2::answer(unsigned long request, void* arg) {
    switch (request) {
    // A non-capture device reports metadata capture in device_caps, yet capabilities still include
    // video capture, so only device_caps tells the two kinds of device apart.
    case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(arg);
        std::memset(caps, 0, sizeof *caps);
        copyText(caps->driver, sizeof caps->driver, QStringLiteral("fake"));
        copyText(caps->card, sizeof caps->card, m_device->card);
        caps->device_caps =
            (m_device->capture ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_META_CAPTURE) | V4L2_CAP_STREAMING;
        caps->capabilities = caps->device_caps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        // An index past the list ends the enumeration with EINVAL, as drivers do.
        if (desc->index >= m_device->encodings.size()) return EINVAL;
        const Encoding& encoding = m_device->encodings[desc->index];
        desc->pixelformat = encoding.pixelformat;
        desc->flags = encoding.compressed ? V4L2_FMT_FLAG_COMPRESSED : 0;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        for (const Encoding& encoding : m_device->encodings) {
            if (encoding.pixelformat != size->pixel_format) continue;
            // A range encoding answers one stepwise entry from sizes[0] to sizes[1] in steps of 2;
            // any index above 0 is EINVAL.
            if (encoding.range) {
                if (size->index > 0) return EINVAL;
                size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                size->stepwise = {
                    quint32(encoding.sizes[0].width()),  quint32(encoding.sizes[1].width()),  2,
                    quint32(encoding.sizes[0].height()), quint32(encoding.sizes[1].height()), 2};
                return 0;
            }
            if (size->index >= encoding.sizes.size()) return EINVAL;
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete = {quint32(encoding.sizes[size->index].width()),
                              quint32(encoding.sizes[size->index].height())};
            return 0;
        }
        // A pixel format that no encoding offers gets EINVAL.
        return EINVAL;
    }
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        // S_FMT is refused while buffers are allocated; TRY_FMT never is. An unknown encoding
        // falls back to the first, and an unlisted size to the chosen encoding's first size:
        // asking 800 × 600 where only 640 × 480 is listed yields 640 × 480.
        if (request == VIDIOC_S_FMT && !m_buffers.empty()) return EBUSY;
        const Encoding* chosen = &m_device->encodings.front();
        for (const Encoding& encoding : m_device->encodings)
            if (encoding.pixelformat == format->fmt.pix.pixelformat) chosen = &encoding;
        QSize size = chosen->sizes.front();
        for (const QSize& offered : chosen->sizes)
            if (offered == QSize(int(format->fmt.pix.width), int(format->fmt.pix.height))) size = offered;
        if (request == VIDIOC_TRY_FMT) {
            format->fmt.pix.pixelformat = chosen->pixelformat;
            format->fmt.pix.width = quint32(size.width());
            format->fmt.pix.height = quint32(size.height());
            return 0;
        }
        m_pixelformat = chosen->pixelformat;
        m_size = size;
        // S_FMT stores its choice, then falls into G_FMT so the caller receives the complete
        // applied format.
        [[fallthrough]];
    }
    case VIDIOC_G_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        format->fmt.pix.pixelformat = m_pixelformat;
        format->fmt.pix.width = quint32(m_size.width());
        format->fmt.pix.height = quint32(m_size.height());
        format->fmt.pix.field = V4L2_FIELD_NONE;
        // Agrees with frameBytes: 2 or 3 bytes per pixel, with no row padding.
        format->fmt.pix.bytesperline =
            m_pixelformat == V4L2_PIX_FMT_YUYV ? quint32(m_size.width()) * 2 : quint32(m_size.width()) * 3;
        format->fmt.pix.sizeimage = frameBytes();
        format->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* buffers = static_cast<v4l2_requestbuffers*>(arg);
        // Refused while streaming. A count of 0 frees all buffers; each new buffer is sized for
        // the current format.
        if (m_streaming) return EBUSY;
        m_buffers.clear();
        m_done.clear();
        buffers->count = std::min(buffers->count, kMaxBuffers);
        for (quint32 i = 0; i < buffers->count; ++i)
            m_buffers.push_back({QByteArray(frameBytes(), '\0')});
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        // Both report length and offset for mmap; QBUF also marks the buffer as queued, so deliver
        // may fill it.
        if (buffer->index >= m_buffers.size()) return EINVAL;
        buffer->length = quint32(m_buffers[buffer->index].bytes.size());
        buffer->m.offset = quint32(buffer->index * kBufferSpacing);
        if (request == VIDIOC_QBUF) m_buffers[buffer->index].queued = true;
        return 0;
    }
    case VIDIOC_DQBUF: {
        // Counted even when nothing is ready, so a test can see how often the layer dequeued. An
        // empty queue drains the wake-up and answers EAGAIN, as a nonblocking driver would.
        ++m_dequeues;
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (m_done.isEmpty()) {
            drainWake();
            return EAGAIN;
        }
        const int index = m_done.takeFirst();
        buffer->index = quint32(index);
        buffer->bytesused = m_buffers[size_t(index)].used;
        buffer->flags = m_buffers[size_t(index)].flags;
        return 0;
    }
    case VIDIOC_STREAMON:
        m_streaming = true;
        return 0;
    // Done and queued marks are forgotten, but buffers stay allocated, so each must be queued
    // again before it can receive a frame.
    case VIDIOC_STREAMOFF:
        m_streaming = false;
        m_done.clear();
        for (Buffer& buffer : m_buffers)
            buffer.queued = false;
        return 0;
    case VIDIOC_QUERYCTRL: {
        auto* query = static_cast<v4l2_queryctrl*>(arg);
        // With NEXT_CTRL, the first control in list order whose id exceeds the given one answers,
        // so a walk visits every control only when the list is sorted by id. Step is always 1 and
        // the default is the minimum.
        const bool next = query->id & V4L2_CTRL_FLAG_NEXT_CTRL;
        const quint32 id = query->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
        for (const Control& control : m_device->controls) {
            if (next ? control.id <= id : control.id != id) continue;
            std::memset(query, 0, sizeof *query);
            query->id = control.id;
            query->type = control.type;
            copyText(query->name, sizeof query->name, control.name);
            query->minimum = control.minimum;
            query->maximum = control.maximum;
            query->step = 1;
            query->default_value = control.minimum;
            query->flags = control.flags;
            return 0;
        }
        return EINVAL;
    }
    case VIDIOC_QUERYMENU: {
        auto* item = static_cast<v4l2_querymenu*>(arg);
        for (const Control& control : m_device->controls) {
            if (control.id != item->id) continue;
            // Menu indices count from the control's minimum: minimum 1 with index 2 reads
            // items[1]. Empty names answer EINVAL, leaving gaps in the menu.
            const qsizetype at = qsizetype(item->index) - control.minimum;
            if (at < 0 || at >= control.items.size() || control.items[at].isEmpty()) return EINVAL;
            copyText(item->name, sizeof item->name, control.items[at]);
            return 0;
        }
        return EINVAL;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
        auto* value = static_cast<v4l2_control*>(arg);
        for (Control& control : m_device->controls) {
            if (control.id != value->id) continue;
            if (request == VIDIOC_G_CTRL) {
                value->value = control.value;
                return 0;
            }
            // Values outside minimum..maximum fail with ERANGE; an unknown id fails with EINVAL.
            if (value->value < control.minimum || value->value > control.maximum) return ERANGE;
            control.value = value->value;
            return 0;
        }
        return EINVAL;
    }
    // Any request not handled here fails with ENOTTY, as an unsupported ioctl does.
    default:
        return ENOTTY;
    }
}

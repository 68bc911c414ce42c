// V4L2 capture devices. Formats are the device's own pixel encodings; frames are read when the
// device says one is ready, kept as the latest raw buffer, and converted to RGB by libv4lconvert
// only when someone asks for the current frame.
#include "sources.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camera::detail {

namespace {

// Passes each call straight to the system. The open step also refuses anything that is not a
// character device.
class SystemIo final : public V4l2Io {
public:
    int open(const QByteArray& path, int flags) override {
        // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
        const int fd = ::open(path.constData(), flags | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        // A regular file is closed again and reported as ENODEV. errno is set after close() so
        // that close cannot overwrite it.
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
            ::close(fd);
            errno = ENODEV;
            return -1;
        }
        return fd;
    }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    // MAP_SHARED maps the driver's own buffer memory, so what the device writes can be read here.
    void* mmap(std::size_t length, int fd, off_t offset) override {
        return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
};

// libv4lconvert asks the device about its formats and controls through these, so that it sees
// the same device as we do.
int libIoctl(void* io, int fd, unsigned long request, void* arg) {
    // `io` is the pointer given to v4lconvert_create_with_dev_ops, which is the camera's V4l2Io.
    return static_cast<V4l2Io*>(io)->ioctl(fd, request, arg);
}
// Frames come only through mapped buffers, so reads through the library fail with ENOSYS.
ssize_t libNoTransfer(void*, int, void*, size_t) {
    errno = ENOSYS;
    return -1;
}
ssize_t libNoWrite(void*, int, const void*, size_t) {
    errno = ENOSYS;
    return -1;
}
// Only ioctl, read and write are filled in. ioctl is routed to the shared V4l2Io, and the other
// two refuse.
const libv4l_dev_ops kLibOps = {nullptr, nullptr, libIoctl, libNoTransfer, libNoWrite, nullptr,
                                nullptr, nullptr, nullptr,  nullptr,       nullptr,    nullptr};

// This is the number of buffers asked for. The driver may grant another count, and start() goes by
// the granted one.
constexpr unsigned kBufferCount = 4;
// Consecutive wake-ups without a frame after which a device is taken for lost: a descriptor that
// keeps signalling without delivering would otherwise keep the thread busy.
constexpr int kMaxIdleWakeups = 100;
// This bounds how many indexes controls() queries for one menu, whatever minimum..maximum range
// the driver reports.
constexpr int kMaxMenuItems = 64;

// Bytes are read from the lowest one up, the order v4l2_fourcc packs them in. Padding spaces are
// trimmed.
QString fourcc(quint32 code) {
    QString text;
    for (int i = 0; i < 4; ++i)
        text += QChar::fromLatin1(char((code >> (8 * i)) & 0xff));
    return text.trimmed();
}

// This is the reverse of fourcc(). Names shorter than four characters are padded with spaces, and
// longer ones are cut to four.
quint32 codeOf(const QString& name) {
    const QByteArray bytes = name.toLatin1().leftJustified(4, ' ', true);
    return v4l2_fourcc(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// V4L2 text fields need not end in a zero when full, so the length is bounded by the field's size.
QString fixedText(const __u8* text, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text),
                             qsizetype(strnlen(reinterpret_cast<const char*>(text), size)));
}

// Encodings are walked by index until the driver refuses one, which marks the end of the list.
// kMaxFormats is checked in both loops and in add(), and duplicate formats are skipped.
QList<Format> enumerateFormats(V4l2Io& io, int fd) {
    QList<Format> formats;
    auto add = [&](const Format& format) {
        if (formats.size() < kMaxFormats && !formats.contains(format)) formats << format;
    };
    for (quint32 i = 0; formats.size() < kMaxFormats; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The end of the list is normal, so no error text is kept.
        if (xioctl(io, fd, VIDIOC_ENUM_FMT, "VIDIOC_ENUM_FMT", &desc, nullptr) != 0) break;
        // Of the compressed streams libv4lconvert decodes only JPEG.
        if ((desc.flags & V4L2_FMT_FLAG_COMPRESSED) && desc.pixelformat != V4L2_PIX_FMT_MJPEG &&
            desc.pixelformat != V4L2_PIX_FMT_JPEG)
            continue;
        const QString name = fourcc(desc.pixelformat);
        const qsizetype before = formats.size();
        // Discrete sizes are all added. A stepwise or continuous range contributes only its two
        // ends and ends the walk.
        for (quint32 j = 0; formats.size() < kMaxFormats; ++j) {
            v4l2_frmsizeenum size{};
            size.index = j;
            size.pixel_format = desc.pixelformat;
            if (xioctl(io, fd, VIDIOC_ENUM_FRAMESIZES, "VIDIOC_ENUM_FRAMESIZES", &size, nullptr) != 0) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add({name, int(size.discrete.width), int(size.discrete.height)});
                continue;
            }
            // A range: its two ends.
            add({name, int(size.stepwise.min_width), int(size.stepwise.min_height)});
            add({name, int(size.stepwise.max_width), int(size.stepwise.max_height)});
            break;
        }
        // Sizes that were all duplicates count as none too. The fallback is kept only if TRY_FMT
        // leaves the encoding as asked, since the driver may substitute another.
        if (formats.size() == before) {
            // No sizes listed: the size the device would use for this encoding.
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(io, fd, VIDIOC_G_FMT, "VIDIOC_G_FMT", &format, nullptr) == 0) {
                format.fmt.pix.pixelformat = desc.pixelformat;
                if (xioctl(io, fd, VIDIOC_TRY_FMT, "VIDIOC_TRY_FMT", &format, nullptr) == 0 &&
                    format.fmt.pix.pixelformat == desc.pixelformat)
                    add({name, int(format.fmt.pix.width), int(format.fmt.pix.height)});
            }
        }
    }
    return formats;
}

// Holds one device node. start() maps and queues the buffers, onReadable copies out the newest
// filled buffer, and currentFrame converts and packs it on demand. release() undoes all of this.
class V4l2Camera final : public Camera {
public:
    V4l2Camera(V4l2Io& io, const QByteArray& path, const QString& name, const QList<Format>& formats)
        : m_io(io), m_path(path), m_name(name), m_formats(formats) {}
    ~V4l2Camera() override { release(); }

    QString name() const override { return m_name; }
    // The list is the one found at listing time and is not queried again.
    QList<Format> formats() override { return m_formats; }
    bool open() override { return start(nullptr); }
    bool open(const Format& format) override { return start(&format); }

    // Unlike fail() and lose(), close() also clears the error text.
    void close() override {
        release();
        m_state = State::Closed;
        m_error.clear();
    }

    State state() const override { return m_state; }
    QString errorText() const override { return m_error; }

    // Two caches avoid repeated work. The sequence numbers allow one conversion per captured
    // buffer, and m_frameRotation allows one packing per rotation. Two calls after one delivery
    // therefore convert once.
    Frame currentFrame() override {
        if (m_state != State::Open) return {};
        if (m_rgbSequence != m_rawSequence) {
            // The sequence is taken before converting, so a buffer that fails is not retried on
            // later calls.
            m_rgbSequence = m_rawSequence;
            v4l2_format rgb = m_format;
            rgb.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
            // RGB24 lines are packed tightly. A 4x2 frame, for example, has 12 bytes per line and
            // 24 in all.
            rgb.fmt.pix.bytesperline = m_format.fmt.pix.width * 3;
            rgb.fmt.pix.sizeimage = rgb.fmt.pix.bytesperline * m_format.fmt.pix.height;
            m_scratch.resize(rgb.fmt.pix.sizeimage);
            const int written =
                v4lconvert_convert(m_convert, &m_format, &rgb, reinterpret_cast<unsigned char*>(m_raw.data()),
                                   int(m_raw.size()), m_scratch.data(), int(m_scratch.size()));
            // A frame that does not convert (a damaged JPEG) is skipped; the one before stays.
            if (written == int(m_scratch.size())) {
                m_rgb.swap(m_scratch);
                // The rows are new, so the frame has to be packed again even if the rotation is
                // unchanged.
                m_frameRotation = -1;
            }
        }
        // m_rgb stays empty until the first buffer converts, so until then the frame is null.
        if (m_rgb.empty()) return {};
        if (m_frameRotation != rotation()) {
            const int width = int(m_format.fmt.pix.width);
            // Builds the Frame from the top-first RGB rows at the current rotation.
            m_frame = packRgb24(m_rgb.data(), width, int(m_format.fmt.pix.height), qsizetype(width) * 3,
                                rotation());
            m_frameRotation = rotation();
        }
        return m_frame;
    }

    // V4L2_CTRL_FLAG_NEXT_CTRL asks for the control after `id`, so the walk visits each control
    // once. The guard caps it at 256 queries.
    QList<Control> controls() override {
        QList<Control> list;
        if (m_fd < 0) return list;
        quint32 next = V4L2_CTRL_FLAG_NEXT_CTRL;
        for (int guard = 0; guard < 256; ++guard) {
            v4l2_queryctrl query{};
            query.id = next;
            if (xioctl(m_io, m_fd, VIDIOC_QUERYCTRL, "VIDIOC_QUERYCTRL", &query, nullptr) != 0) break;
            // `next` is set before any `continue`, so skipped controls still move the walk
            // forward.
            next = query.id | V4L2_CTRL_FLAG_NEXT_CTRL;
            Control control;
            switch (query.type) {
            case V4L2_CTRL_TYPE_INTEGER:
                control.kind = Control::Kind::Integer;
                break;
            case V4L2_CTRL_TYPE_BOOLEAN:
                control.kind = Control::Kind::Boolean;
                break;
            case V4L2_CTRL_TYPE_MENU:
            case V4L2_CTRL_TYPE_INTEGER_MENU:
                control.kind = Control::Kind::Menu;
                break;
            default:
                continue;
            }
            if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) continue;
            control.id = query.id;
            control.name = fixedText(query.name, sizeof query.name);
            control.minimum = query.minimum;
            control.maximum = query.maximum;
            // A driver step of 0 is raised to 1.
            control.step = std::max(1, query.step);
            control.defaultValue = query.default_value;
            v4l2_control value{};
            value.id = query.id;
            // If the current value cannot be read, the default is shown instead.
            control.value = xioctl(m_io, m_fd, VIDIOC_G_CTRL, "VIDIOC_G_CTRL", &value, nullptr) == 0
                                ? value.value
                                : query.default_value;
            if (control.kind == Control::Kind::Menu) {
                // An index the driver refuses still adds an empty item, so item i stays tied to
                // value minimum + i. Integer menus show the item's number.
                for (int i = query.minimum; i <= query.maximum && i - query.minimum < kMaxMenuItems; ++i) {
                    v4l2_querymenu item{};
                    item.id = query.id;
                    item.index = quint32(i);
                    QString text;
                    if (xioctl(m_io, m_fd, VIDIOC_QUERYMENU, "VIDIOC_QUERYMENU", &item, nullptr) == 0)
                        text = query.type == V4L2_CTRL_TYPE_MENU ? fixedText(item.name, sizeof item.name)
                                                                 : QString::number(item.value);
                    control.items << text;
                }
                // The maximum is cut to the listed items. A range of 0..100, for example, becomes
                // 0..63 after 64 items.
                control.maximum = control.minimum + int(control.items.size()) - 1;
            }
            list << control;
        }
        return list;
    }

    // The driver checks the value's range. Its refusal is kept in m_error.
    bool setControl(quint32 id, int value) override {
        if (m_fd < 0) return false;
        v4l2_control control{};
        control.id = id;
        control.value = value;
        return xioctl(m_io, m_fd, VIDIOC_S_CTRL, "VIDIOC_S_CTRL", &control, &m_error) == 0;
    }

private:
    struct Buffer {
        void* start = nullptr;
        std::size_t length = 0;
    };

    // Returns false so that start() can finish with `return fail(...)`.
    bool fail(const QString& why) {
        release();
        m_state = State::Closed;
        m_error = why;
        qWarning().noquote() << "camera" << m_name << why;
        return false;
    }

    // Releasing first lets a reopen with another format begin from nothing. Each failure below
    // goes through fail(), which undoes whatever was set up so far.
    bool start(const Format* format) {
        release();
        m_error.clear();
        m_state = State::Closed;
        m_fd = m_io.open(m_path, O_RDWR | O_NONBLOCK);
        if (m_fd < 0)
            return fail(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(m_path), qt_error_string(errno)));
        QString why;
        v4l2_format chosen{};
        chosen.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_io, m_fd, VIDIOC_G_FMT, "VIDIOC_G_FMT", &chosen, &why) != 0) return fail(why);
        // The device's own format, unless it is one that cannot be turned into pictures (a video
        // stream): then the first format offered.
        const QString current = fourcc(chosen.fmt.pix.pixelformat);
        // With no format asked for, the device's current format is kept if it is listed, and then
        // S_FMT is not called. Otherwise the first listed format is used.
        if (!format && !m_formats.isEmpty() &&
            std::none_of(m_formats.cbegin(), m_formats.cend(),
                         [&](const Format& f) { return f.name == current; }))
            format = &m_formats.first();
        if (format) {
            chosen.fmt.pix.pixelformat = codeOf(format->name);
            chosen.fmt.pix.width = quint32(format->width);
            chosen.fmt.pix.height = quint32(format->height);
            // Zero line and image sizes let the driver compute them for the new width and height.
            chosen.fmt.pix.bytesperline = 0;
            chosen.fmt.pix.sizeimage = 0;
            chosen.fmt.pix.field = V4L2_FIELD_ANY;
            // The driver may adjust the size. `chosen` then holds its answer, and m_format keeps
            // that answer.
            if (xioctl(m_io, m_fd, VIDIOC_S_FMT, "VIDIOC_S_FMT", &chosen, &why) != 0) return fail(why);
        }
        if (chosen.fmt.pix.width == 0 || chosen.fmt.pix.height == 0)
            return fail(QStringLiteral("the device reports an empty frame size"));
        m_format = chosen;
        // The converter is created once the format is fixed. Its queries go through m_io via
        // kLibOps.
        m_convert = v4lconvert_create_with_dev_ops(m_fd, &m_io, &kLibOps);
        if (!m_convert) return fail(QStringLiteral("libv4lconvert cannot serve the device"));

        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_io, m_fd, VIDIOC_REQBUFS, "VIDIOC_REQBUFS", &request, &why) != 0) return fail(why);
        if (request.count == 0) return fail(QStringLiteral("the device gives no capture buffers"));
        // From here on, release() frees the driver's buffers even if a later step fails.
        m_requested = true;
        for (quint32 i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.index = i;
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(m_io, m_fd, VIDIOC_QUERYBUF, "VIDIOC_QUERYBUF", &buffer, &why) != 0) return fail(why);
            // The offset reported by QUERYBUF selects this buffer's memory in mmap.
            void* start = m_io.mmap(buffer.length, m_fd, off_t(buffer.m.offset));
            if (start == MAP_FAILED) return fail(QStringLiteral("mmap: %1").arg(qt_error_string(errno)));
            m_buffers.push_back({start, buffer.length});
        }
        // Every buffer is queued before STREAMON so that the device has somewhere to write.
        for (quint32 i = 0; i < m_buffers.size(); ++i)
            if (!queue(i, &why)) return fail(why);
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_io, m_fd, VIDIOC_STREAMON, "VIDIOC_STREAMON", &type, &why) != 0) return fail(why);
        m_streaming = true;
        // The descriptor turns readable when a filled buffer is waiting. The notifier is also the
        // connection's context, so the connection ends with it.
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { onReadable(); });
        m_state = State::Open;
        return true;
    }

    bool queue(quint32 index, QString* why) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        return xioctl(m_io, m_fd, VIDIOC_QBUF, "VIDIOC_QBUF", &buffer, why) == 0;
    }

    // Takes every finished buffer; only the newest is kept, the others go straight back.
    void onReadable() {
        // The descriptor is non-blocking, so EAGAIN means no more filled buffers. Any other error
        // loses the device; ENODEV after unplugging is one.
        int latest = -1;
        quint32 latestBytes = 0;
        QString why;
        for (;;) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            const int error = xioctl(m_io, m_fd, VIDIOC_DQBUF, "VIDIOC_DQBUF", &buffer, &why);
            if (error == EAGAIN) break;
            if (error != 0) return lose(why);
            // A bad index would read past m_buffers.
            if (buffer.index >= m_buffers.size()) return lose(QStringLiteral("VIDIOC_DQBUF: unknown buffer"));
            const bool usable = !(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.bytesused > 0 &&
                                buffer.bytesused <= m_buffers[buffer.index].length;
            if (!usable) {
                if (!queue(buffer.index, &why)) return lose(why);
                continue;
            }
            // The previous newest buffer goes back as soon as a newer one arrives, so at most one
            // is held at a time.
            if (latest >= 0 && !queue(quint32(latest), &why)) return lose(why);
            latest = int(buffer.index);
            latestBytes = buffer.bytesused;
        }
        // Only consecutive empty wake-ups count, because any frame resets the counter.
        if (latest < 0) {
            if (++m_idleWakeups >= kMaxIdleWakeups)
                lose(QStringLiteral("the device signals but delivers no frames"));
            return;
        }
        m_idleWakeups = 0;
        // The bytes are copied before the buffer is queued again, since the driver may refill it
        // once it is queued.
        m_raw = QByteArray(static_cast<const char*>(m_buffers[size_t(latest)].start), qsizetype(latestBytes));
        ++m_rawSequence;
        if (!queue(quint32(latest), &why)) lose(why);
    }

    // Lost differs from Closed only in state. The descriptor is released at once either way.
    void lose(const QString& why) {
        qWarning().noquote() << "camera" << m_name << "lost:" << why;
        release();
        m_state = State::Lost;
        m_error = why;
    }

    // Each step checks its own flag or member, so a second call finds nothing left to undo. The
    // return values of these calls are not checked.
    void release() {
        if (m_notifier) {
            m_notifier->setEnabled(false);
            // A release from inside the notifier's own signal must not delete it under Qt's feet.
            m_notifier.release()->deleteLater();
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_streaming) m_io.ioctl(m_fd, VIDIOC_STREAMOFF, &type);
        m_streaming = false;
        for (const Buffer& buffer : m_buffers)
            m_io.munmap(buffer.start, buffer.length);
        m_buffers.clear();
        if (m_requested) {
            v4l2_requestbuffers none{};
            none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            none.memory = V4L2_MEMORY_MMAP;
            // REQBUFS with a count of 0 frees the driver's buffers.
            m_io.ioctl(m_fd, VIDIOC_REQBUFS, &none);
            m_requested = false;
        }
        if (m_convert) v4lconvert_destroy(m_convert);
        m_convert = nullptr;
        if (m_fd >= 0) m_io.close(m_fd);
        m_fd = -1;
        m_raw.clear();
        m_rgb.clear();
        m_scratch.clear();
        m_frame = {};
        // Both sequences become equal, so currentFrame does not convert an empty raw buffer.
        m_rawSequence = m_rgbSequence = 0;
        m_frameRotation = -1;
        m_idleWakeups = 0;
    }

    V4l2Io& m_io;
    QByteArray m_path;
    QString m_name;
    QList<Format> m_formats;
    State m_state = State::Closed;
    QString m_error;
    // -1 means closed. controls() and setControl() test for it.
    int m_fd = -1;
    v4lconvert_data* m_convert = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<Buffer> m_buffers;
    bool m_requested = false;
    bool m_streaming = false;
    int m_idleWakeups = 0;
    v4l2_format m_format{};
    QByteArray m_raw; // the newest captured buffer, as the device encoded it
    quint64 m_rawSequence = 0;
    std::vector<unsigned char> m_rgb; // the newest frame that converted, RGB rows top first
    // The conversion target is swapped in only on success, so m_rgb keeps the last good frame.
    std::vector<unsigned char> m_scratch;
    quint64 m_rgbSequence = 0;
    Frame m_frame;
    // -1 never equals a rotation, so it forces the next currentFrame to pack.
    int m_frameRotation = -1;
};

} // namespace

// One instance is shared by all callers. It holds no state of its own.
V4l2Io& systemIo() {
    static SystemIo io;
    return io;
}

// Retries on EINTR and returns 0 on success or the errno code otherwise. The "NAME: reason" text
// is written only when `error` is given.
int xioctl(V4l2Io& io, int fd, unsigned long request, const char* name, void* arg, QString* error) {
    int rc;
    do {
        rc = io.ioctl(fd, request, arg);
    } while (rc == -1 && errno == EINTR);
    if (rc != -1) return 0;
    // A failure that leaves errno at 0 is reported as EIO, so a failure never returns 0.
    const int code = errno ? errno : EIO;
    if (error) *error = QStringLiteral("%1: %2").arg(QLatin1String(name), qt_error_string(code));
    return code;
}

// Only names of the form video<number> count, and they are sorted by that number: video2 comes
// before video10, and videoX is skipped. Each camera keeps `io` by reference, so `io` has to
// outlive the cameras.
std::vector<std::unique_ptr<Camera>> listV4l2Cameras(const QString& folder, V4l2Io& io) {
    static const QRegularExpression nodeName(QStringLiteral("^video(\\d+)$"));
    QList<std::pair<int, QString>> nodes;
    // QDir::System is needed for device nodes to be listed.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = nodeName.match(name);
        if (match.hasMatch()) nodes << std::pair{match.captured(1).toInt(), name};
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::unique_ptr<Camera>> cameras;
    for (const auto& [number, name] : nodes) {
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        const int fd = io.open(path, O_RDWR | O_NONBLOCK);
        // Nodes that do not open, such as plain files through SystemIo, are skipped without a
        // message.
        if (fd < 0) continue;
        v4l2_capability caps{};
        QString why;
        if (xioctl(io, fd, VIDIOC_QUERYCAP, "VIDIOC_QUERYCAP", &caps, &why) != 0) {
            qWarning().noquote() << path << why;
            io.close(fd);
            continue;
        }
        // device_caps describes this node alone. A node without capture on a capture device is
        // therefore left out.
        const quint32 can = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if ((can & V4L2_CAP_VIDEO_CAPTURE) && (can & V4L2_CAP_STREAMING)) {
            const QList<Format> formats = enumerateFormats(io, fd);
            cameras.push_back(
                std::make_unique<V4l2Camera>(io, path, fixedText(caps.card, sizeof caps.card), formats));
        }
        // Formats were read while the node was open. The camera opens it again on its own when it
        // starts.
        io.close(fd);
    }
    return cameras;
}

} // namespace camera::detail

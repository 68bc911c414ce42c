#pragma once
// A stand-in for V4L2 capture devices, which this machine does not have: it answers the device
// calls of the camera layer as a capture driver does (formats, sizes, buffers, controls) and lets
// a test deliver frames, interrupt calls and unplug the device. Frames become ready through an
// eventfd, so the layer's descriptor wake-ups are real.

#include "sources.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <map>
#include <vector>

class FakeV4l2 final : public camera::detail::V4l2Io {
public:
    struct Encoding {
        quint32 pixelformat = 0;
        bool compressed = false;
        bool range = false; // sizes hold the two ends of a stepwise range
        std::vector<QSize> sizes;
    };
    struct Control {
        quint32 id = 0;
        QString name;
        quint32 type = 0; // V4L2_CTRL_TYPE_*
        int minimum = 0;
        int maximum = 0;
        int value = 0;
        quint32 flags = 0;
        QStringList items; // menu item names for minimum..maximum
    };
    struct Device {
        QString card;
        bool capture = true;
        std::vector<Encoding> encodings;
        std::vector<Control> controls;
    };

    FakeV4l2();
    ~FakeV4l2() override;

    // A device answered for any path whose file name is `node` ("video0").
    void addDevice(const QByteArray& node, const Device& device);

    // Fills the first queued buffer with `bytes` and marks it done; false when none is queued.
    bool deliver(const QByteArray& bytes, quint32 flags = 0);
    // From now on every call on the open device fails with ENODEV, and it wakes its reader.
    void unplug();
    // The next call of `request` fails with EINTR once.
    void interruptNext(unsigned long request) { m_interrupt = request; }
    // Every later call of `request` fails with `error`.
    void failAlways(unsigned long request, int error) { m_failures[request] = error; }

    QSize currentSize() const { return m_size; }
    quint32 currentEncoding() const { return m_pixelformat; }
    int openDescriptors() const { return int(m_open.size()); }
    int interruptedCalls() const { return m_interrupted; }
    int dequeueCalls() const { return m_dequeues; }
    std::vector<Control>& controls() { return m_device->controls; }

    int open(const QByteArray& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(std::size_t length, int fd, off_t offset) override;
    int munmap(void* address, std::size_t length) override;

private:
    struct Buffer {
        QByteArray bytes;
        bool queued = false;
        quint32 used = 0;
        quint32 flags = 0;
    };

    int answer(unsigned long request, void* arg);
    quint32 frameBytes() const;
    void wake();
    void drainWake();

    std::map<QByteArray, Device> m_devices;
    std::map<int, Device*> m_open; // eventfd → device
    Device* m_device = nullptr;    // the device of the latest open
    int m_fd = -1;
    quint32 m_pixelformat = 0;
    QSize m_size;
    std::vector<Buffer> m_buffers;
    QList<int> m_done; // buffer indices, oldest first
    bool m_streaming = false;
    bool m_gone = false;
    unsigned long m_interrupt = 0;
    std::map<unsigned long, int> m_failures;
    int m_interrupted = 0;
    int m_dequeues = 0;
};

// The virtual cameras: folders of pictures played in a loop (see camera.h).
#include "sources.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <sys/stat.h>

namespace camera::detail {

namespace {

// More pictures than this are ignored: every picture is kept decoded at the format's size.
constexpr int kMaxPictures = 32;
// Milliseconds that each picture stays in view, unless camera.txt sets interval; currentFrame()
// divides the clock's elapsed milliseconds by it.
constexpr int kDefaultInterval = 100;

// Ids of the two controls that controls() lists and setControl() accepts.
constexpr quint32 kBrightness = 1;
constexpr quint32 kContrast = 2;

// What stat tells about a file: enough to notice that it was replaced or changed.
struct Stamp {
    // False when stat failed; such a stamp equals a default Stamp, so a picture that is still
    // missing compares equal to its initial stamp and is not loaded.
    bool exists = false;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    qint64 size = 0;
    quint64 inode = 0;

    bool operator==(const Stamp&) const = default;
};

// Any stat failure yields the default Stamp; the modification time keeps its nanoseconds so two
// writes within one second still differ, and size and inode also tell a replaced file apart.
Stamp stampOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, st.st_ino};
}

// Full paths of readable png, jpg, jpeg and bmp files, sorted by name ignoring case and cut after
// kMaxPictures; this order is the play order.
QStringList pictureFiles(const QString& folder) {
    const QStringList names = QDir(folder).entryList(
        {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.bmp")},
        QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    QStringList paths;
    for (const QString& name : names) {
        if (paths.size() == kMaxPictures) break;
        paths << folder + u'/' + name;
    }
    return paths;
}

// One camera over one folder. The constructor reads settings and formats, open() fixes a format
// and starts the clock, and each currentFrame() call first re-checks the folder through refresh(),
// then picks the picture for the elapsed time.
class VirtualCamera final : public Camera {
public:
    // With no valid format line in camera.txt, one RGB3 format is taken from the size of the first
    // picture by name; when that size cannot be read either, the camera has no format and open()
    // fails.
    VirtualCamera(const QString& folder) : m_folder(folder) {
        m_name = QFileInfo(folder).fileName();
        QFile config(folder + QStringLiteral("/camera.txt"));
        if (config.open(QIODevice::ReadOnly)) {
            const QStringList lines = QString::fromUtf8(config.readAll()).split(u'\n');
            for (const QString& line : lines)
                readSetting(line);
        }
        if (m_formats.isEmpty()) {
            const QStringList pictures = pictureFiles(folder);
            const QSize size = pictures.isEmpty() ? QSize() : QImageReader(pictures.first()).size();
            if (size.isValid()) m_formats << Format{QStringLiteral("RGB3"), size.width(), size.height()};
        }
    }

    QString name() const override { return m_name; }
    QList<Format> formats() override { return m_formats; }

    // The first format is the first valid format line of camera.txt, or else the size of the first
    // picture.
    bool open() override {
        if (m_formats.isEmpty()) {
            close();
            m_error = QStringLiteral("%1: no format and no picture").arg(m_folder);
            return false;
        }
        return open(m_formats.first());
    }

    // Only a listed format is accepted; close() runs first, so a refused open leaves the camera
    // Closed with m_error set. m_format must be set before refresh(), because load() scales each
    // picture to it.
    bool open(const Format& format) override {
        close();
        if (format.width <= 0 || format.height <= 0 || !m_formats.contains(format)) {
            m_error = QStringLiteral("%1: no format %2").arg(m_folder, formatCaption(format));
            return false;
        }
        if (!QFileInfo(m_folder).isDir()) {
            m_error = QStringLiteral("%1: no such camera folder").arg(m_folder);
            return false;
        }
        m_format = format;
        m_state = State::Open;
        m_clock.start();
        refresh();
        return true;
    }

    // Resetting the folder stamp and the picture list makes the next refresh() rebuild the list
    // and decode every picture again; brightness, contrast and the table are kept.
    void close() override {
        m_state = State::Closed;
        m_error.clear();
        m_pictures.clear();
        m_playable.clear();
        m_folderStamp = {};
        m_cache = {};
    }

    State state() const override { return m_state; }
    QString errorText() const override { return m_error; }

    // Answers an empty frame when not open, when the folder is gone or when no picture is
    // readable. For example, with interval 100 and 4 playable pictures, at 1250 ms the index is
    // 1250 / 100 = 12 and 12 % 4 = 0, so the first picture shows. The frame is packed again only
    // when the index, the rotation or the generation has changed.
    Frame currentFrame() override {
        if (m_state != State::Open) return {};
        if (!refresh() || m_playable.empty()) return {};
        const int index = int(m_clock.elapsed() / m_interval % qint64(m_playable.size()));
        if (m_cache.frame.isNull() || m_cache.index != index || m_cache.rotation != rotation() ||
            m_cache.generation != m_generation) {
            const QImage& image = *m_playable[size_t(index)];
            // At brightness 0 and contrast 128 the table maps every value v to (v-128)*128/128+128
            // = v, so no table is passed.
            const bool plain = m_brightness == 0 && m_contrast == kContrastDefault;
            m_cache.frame = packRgb24(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                                      rotation(), plain ? nullptr : &m_table);
            m_cache.index = index;
            m_cache.rotation = rotation();
            m_cache.generation = m_generation;
        }
        return m_cache.frame;
    }

    // The bounds -64 to 64 and 0 to 255 given here are the ones setControl() checks.
    QList<Control> controls() override {
        Control brightness{
            kBrightness, QStringLiteral("Brightness"), Control::Kind::Integer, -64, 64, 1, 0, m_brightness,
            {}};
        Control contrast{kContrast,
                         QStringLiteral("Contrast"),
                         Control::Kind::Integer,
                         0,
                         255,
                         1,
                         kContrastDefault,
                         m_contrast,
                         {}};
        return {brightness, contrast};
    }

    // An unknown id or an out-of-range value is refused with nothing changed. The table maps v to
    // (v-128)*contrast/128+128+brightness, clamped to 0..255. For example, with contrast 192,
    // brightness 10 and v 200: 72*192/128 = 108, and 108+128+10 = 246. Bumping m_generation makes
    // currentFrame() pack its frame again.
    bool setControl(quint32 id, int value) override {
        if (id == kBrightness && value >= -64 && value <= 64) {
            m_brightness = value;
        } else if (id == kContrast && value >= 0 && value <= 255) {
            m_contrast = value;
        } else {
            return false;
        }
        for (int v = 0; v < 256; ++v)
            m_table[size_t(v)] = static_cast<unsigned char>(
                std::clamp((v - 128) * m_contrast / kContrastDefault + 128 + m_brightness, 0, 255));
        ++m_generation;
        return true;
    }

private:
    static constexpr int kContrastDefault = 128;

    // One entry per listed file; stamp is the state of the file when image was loaded, so a
    // different stamp means a reload.
    struct Picture {
        QString path;
        Stamp stamp;
        QImage image; // RGB888 at the format's size
    };

    // Lines without '=' or with an empty key are ignored, and trimming drops a trailing carriage
    // return. A format line needs exactly three words: a name, then width and height from 1 to
    // 16384. It is kept only while fewer than kMaxFormats formats are listed.
    void readSetting(const QString& line) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) return;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("name") && !value.isEmpty()) {
            m_name = value;
        } else if (key == QLatin1String("interval")) {
            bool ok = false;
            const int ms = value.toInt(&ok);
            if (ok && ms > 0) m_interval = ms;
        } else if (key == QLatin1String("format") && m_formats.size() < kMaxFormats) {
            const QStringList words = value.split(u' ', Qt::SkipEmptyParts);
            bool okWidth = false;
            bool okHeight = false;
            const int width = words.size() == 3 ? words[1].toInt(&okWidth) : 0;
            const int height = words.size() == 3 ? words[2].toInt(&okHeight) : 0;
            if (okWidth && okHeight && width > 0 && height > 0 && width <= 16384 && height <= 16384)
                m_formats << Format{words[0], width, height};
        }
    }

    // A file that cannot be decoded gives a null image. Any other image is stretched to the
    // format's exact size, ignoring its aspect ratio, and stored as RGB888, which currentFrame()
    // packs byte by byte.
    QImage load(const QString& path) const {
        QImage image = QImageReader(path).read();
        if (image.isNull()) return {};
        const QSize size(m_format.width, m_format.height);
        if (image.size() != size) image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image.convertToFormat(QImage::Format_RGB888);
    }

    // Takes in pictures that were added, removed, replaced or changed since the last look; false
    // when the camera's folder is gone, which loses the camera.
    bool refresh() {
        const Stamp folder = stampOf(m_folder);
        if (!folder.exists) {
            m_state = State::Lost;
            m_error = QStringLiteral("%1: the camera is gone").arg(m_folder);
            m_pictures.clear();
            m_playable.clear();
            m_cache = {};
            return false;
        }
        bool changed = false;
        // The folder's own stamp changes when entries are added, removed or renamed. Only then is
        // the list rebuilt; pictures found again by path keep their stamp and image, so they are
        // not decoded twice.
        if (folder != m_folderStamp) {
            m_folderStamp = folder;
            const QStringList paths = pictureFiles(m_folder);
            std::vector<Picture> next;
            for (const QString& path : paths) {
                auto old = std::find_if(m_pictures.begin(), m_pictures.end(),
                                        [&](const Picture& p) { return p.path == path; });
                next.push_back(old != m_pictures.end() ? std::move(*old) : Picture{path, {}, {}});
            }
            changed = true; // m_playable points into the list just replaced
            m_pictures = std::move(next);
        }
        // Each picture is stat'ed on every call, so a file rewritten in place is reloaded even
        // when the folder stamp stays the same.
        for (Picture& picture : m_pictures) {
            const Stamp stamp = stampOf(picture.path);
            if (stamp == picture.stamp) continue;
            picture.stamp = stamp;
            picture.image = load(picture.path);
            changed = true;
        }
        if (changed) {
            // Any change bumps the generation, so currentFrame() packs again even when its index
            // is unchanged.
            ++m_generation;
            // A picture that cannot be read (half written, not a picture) is not played until
            // it changes again.
            m_playable.clear();
            for (const Picture& picture : m_pictures)
                if (!picture.image.isNull()) m_playable.push_back(&picture.image);
        }
        return true;
    }

    QString m_folder;
    QString m_name;
    int m_interval = kDefaultInterval;
    QList<Format> m_formats;
    Format m_format;
    State m_state = State::Closed;
    QString m_error;
    QElapsedTimer m_clock;
    Stamp m_folderStamp;
    std::vector<Picture> m_pictures;
    std::vector<const QImage*> m_playable; // the readable pictures of m_pictures, in their order
    int m_brightness = 0;
    int m_contrast = kContrastDefault;
    // Filled by setControl(); read only when brightness or contrast differ from 0 and 128.
    SampleTable m_table{};
    quint64 m_generation = 0;
    // The last packed frame with the index, rotation and generation it was made from.
    struct {
        Frame frame;
        int index = -1;
        int rotation = -1;
        quint64 generation = 0;
    } m_cache;
};

} // namespace

// One camera per subfolder, sorted by name. Construction reads camera.txt and perhaps the first
// picture's size, but no picture is decoded before open().
std::vector<std::unique_ptr<Camera>> listVirtualCameras(const QString& folder) {
    std::vector<std::unique_ptr<Camera>> cameras;
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        cameras.push_back(std::make_unique<VirtualCamera>(folder + u'/' + name));
    return cameras;
}

} // namespace camera::detail

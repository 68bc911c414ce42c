// A card reader that exists only in files, for tests and demonstrations: a reader library (see
// cardreader.h) whose reader and card come from the fixture folder that the setting
// ORVANE_CARDREADER_FIXTURE names. The fixture is read again at every call, so a test changes
// the card between calls by changing the folder:
//
//   reader.txt      lines "port=<number>" (the port the reader answers on) and "samid=<text>",
//                   UTF-8; without the file, or with port 0, no reader is attached
//   card/           present while a card lies on the reader:
//     card.txt      lines "<field>=<value>", UTF-8, for the fields name, sex, nation, birth,
//                   address, number, authority, from and until
//     photo.ppm     the photo, a binary PPM picture (P6, maximum value 255)
//     newadd.txt    (when the card holds one) the latest address, UTF-8
//     FP.dat        (when the card holds fingerprints) the fingerprint bytes
//     fault.txt     (when its read is to go wrong) "away": the card is taken away while it is
//                   read, after its text fields (Read_Content(1) writes "wz.txt" alone and
//                   answers 0, Read_Content(3) answers 0); "nofiles": Read_Content answers 1 but
//                   writes nothing
//
// As a reader would, it writes "wz.txt" (the fields in UTF-16 little endian at their fixed
// positions), "xp.wlt" (the photo in its own form: "WLT1", width and height as 16-bit little
// endian numbers, then the RGB bytes row by row from the top) and "FP.dat" for Read_Content(1),
// "newadd.txt" (UTF-16 little endian, filled up with NUL characters) for Read_Content(3), and
// turns "xp.wlt" into a 24-bit "zp.bmp" in GetBmpPhoto.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QtEndian>

#include <cctype>
#include <cstring>
#include <optional>

namespace {

bool g_open = false;

// Where each field of "wz.txt" stands (in characters) and how long it is.
struct Field {
    const char* key;
    int length;
};
constexpr Field kFields[] = {{"name", 15},   {"sex", 1},        {"nation", 2}, {"birth", 8}, {"address", 35},
                             {"number", 18}, {"authority", 15}, {"from", 8},   {"until", 8}};
constexpr int kWzCharacters = 128;
constexpr int kNewAddressCharacters = 70;

QString fixture() {
    return qEnvironmentVariable("ORVANE_CARDREADER_FIXTURE");
}

QHash<QString, QString> keyValues(const QString& path) {
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return values;
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)).trimmed(), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

int readerPort() {
    return keyValues(fixture() + QStringLiteral("/reader.txt")).value(QStringLiteral("port")).toInt();
}

QString cardFolder() {
    const QString folder = fixture() + QStringLiteral("/card");
    return QFileInfo(folder).isDir() ? folder : QString();
}

// What "card/fault.txt" asks for; empty for a read that goes well.
QByteArray fault(const QString& card) {
    QFile file(card + QStringLiteral("/fault.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Picture {
    int width = 0;
    int height = 0;
    QByteArray rgb; // rows from the top, 3 bytes a pixel
};

std::optional<Picture> readPpm(const QByteArray& bytes) {
    qsizetype at = 0;
    auto token = [&]() -> QByteArray {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
                ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        const qsizetype start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        return bytes.mid(start, at - start);
    };
    if (token() != "P6") return std::nullopt;
    Picture p;
    p.width = token().toInt();
    p.height = token().toInt();
    if (token() != "255" || p.width <= 0 || p.height <= 0 || p.width > 4096 || p.height > 4096)
        return std::nullopt;
    ++at; // the one blank after the maximum value
    p.rgb = bytes.mid(at, qsizetype(p.width) * p.height * 3);
    if (p.rgb.size() != qsizetype(p.width) * p.height * 3) return std::nullopt;
    return p;
}

QByteArray wltOf(const Picture& p) {
    QByteArray wlt("WLT1");
    char size[4];
    qToLittleEndian<quint16>(quint16(p.width), size);
    qToLittleEndian<quint16>(quint16(p.height), size + 2);
    return wlt + QByteArray(size, 4) + p.rgb;
}

std::optional<Picture> pictureOfWlt(const QByteArray& wlt) {
    if (wlt.size() < 8 || !wlt.startsWith("WLT1")) return std::nullopt;
    Picture p;
    p.width = qFromLittleEndian<quint16>(wlt.constData() + 4);
    p.height = qFromLittleEndian<quint16>(wlt.constData() + 6);
    p.rgb = wlt.mid(8);
    if (p.width == 0 || p.height == 0 || p.rgb.size() != qsizetype(p.width) * p.height * 3)
        return std::nullopt;
    return p;
}

// A 24-bit BMP: rows from the bottom, B G R, each row filled up to a multiple of 4 bytes.
QByteArray bmpOf(const Picture& p) {
    const int rowBytes = (p.width * 3 + 3) / 4 * 4;
    const quint32 pixelBytes = quint32(rowBytes) * quint32(p.height);
    QByteArray bmp(54, '\0');
    char* h = bmp.data();
    h[0] = 'B';
    h[1] = 'M';
    qToLittleEndian<quint32>(54 + pixelBytes, h + 2);
    qToLittleEndian<quint32>(54, h + 10);
    qToLittleEndian<quint32>(40, h + 14);
    qToLittleEndian<qint32>(p.width, h + 18);
    qToLittleEndian<qint32>(p.height, h + 22);
    qToLittleEndian<quint16>(1, h + 26);
    qToLittleEndian<quint16>(24, h + 28);
    qToLittleEndian<quint32>(pixelBytes, h + 34);
    for (int y = p.height - 1; y >= 0; --y) {
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < p.width; ++x) {
            const char* rgb = p.rgb.constData() + (qsizetype(y) * p.width + x) * 3;
            row[x * 3] = rgb[2];
            row[x * 3 + 1] = rgb[1];
            row[x * 3 + 2] = rgb[0];
        }
        bmp += row;
    }
    return bmp;
}

} // namespace

extern "C" {

int InitComm(int port) {
    const int attached = readerPort();
    g_open = attached > 0 && port == attached;
    return g_open ? 1 : 0;
}

int InitCommExt() {
    const int attached = readerPort();
    g_open = attached > 0;
    return g_open ? attached : 0;
}

int GetSAMID(char* buffer) {
    if (!g_open || !buffer) return 0;
    const QByteArray id =
        keyValues(fixture() + QStringLiteral("/reader.txt")).value(QStringLiteral("samid")).toLatin1();
    const qsizetype n = std::min<qsizetype>(id.size(), 99);
    std::memcpy(buffer, id.constData(), size_t(n));
    buffer[n] = '\0';
    return 1;
}

int Authenticate() {
    return g_open && !cardFolder().isEmpty() ? 1 : 0;
}

int Read_Content(int active) {
    const QString card = cardFolder();
    if (!g_open || card.isEmpty()) return 0;
    const QByteArray wrong = fault(card);
    if (wrong == "nofiles") return 1;
    if (active == 1) {
        const QHash<QString, QString> values = keyValues(card + QStringLiteral("/card.txt"));
        QString wz;
        for (const Field& f : kFields)
            wz += values.value(QLatin1String(f.key)).left(f.length).leftJustified(f.length, u' ');
        if (!writeFile(QStringLiteral("wz.txt"), utf16le(wz.leftJustified(kWzCharacters, u' ')))) return 0;
        if (wrong == "away") return 0;
        if (const auto photo = readPpm(readFile(card + QStringLiteral("/photo.ppm"))))
            writeFile(QStringLiteral("xp.wlt"), wltOf(*photo));
        const QByteArray fingerprints = readFile(card + QStringLiteral("/FP.dat"));
        if (!fingerprints.isEmpty()) writeFile(QStringLiteral("FP.dat"), fingerprints);
        return 1;
    }
    if (active == 3) {
        if (wrong == "away") return 0;
        QFile latest(card + QStringLiteral("/newadd.txt"));
        if (!latest.open(QIODevice::ReadOnly)) return 0;
        const QString text = QString::fromUtf8(latest.readAll()).trimmed();
        return writeFile(QStringLiteral("newadd.txt"),
                         utf16le(text.leftJustified(kNewAddressCharacters, QChar(0))))
                   ? 1
                   : 0;
    }
    return 0;
}

int GetBmpPhoto(const char* wlt) {
    if (!wlt) return 0;
    const QString path = QFile::decodeName(wlt);
    const auto picture = pictureOfWlt(readFile(path));
    if (!picture) return 0;
    return writeFile(QFileInfo(path).dir().filePath(QStringLiteral("zp.bmp")), bmpOf(*picture)) ? 1 : 0;
}

int CloseComm() {
    g_open = false;
    return 1;
}

} // extern "C"

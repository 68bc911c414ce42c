// The machine's serial devices, read from sysfs.
#include "serial.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace serial {
namespace {

QString readAttribute(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Attributes end in a line feed; a string attribute may also hold a trailing zero.
    QByteArray bytes = f.read(4096);
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0) bytes.truncate(zero);
    return QString::fromUtf8(bytes).trimmed();
}

// The name a symbolic link points at, without its folders (subsystem and driver links); empty
// when `path` is no link. Works for links whose target lies outside a copied tree.
QString linkTargetName(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) return {};
    return QFileInfo(info.symLinkTarget()).fileName();
}

// "0x1a86" or "1a86" as four upper-case hex digits.
QString hex4(QString text) {
    if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) text = text.mid(2);
    return text.toUpper().rightJustified(4, u'0');
}

struct Hardware {
    QString id;
    QString usbProduct;
    bool usb = false;
};

// Walks from the tty's device up its ancestors to the first one that says what hardware it is.
Hardware findHardware(const QString& deviceFolder, const QString& devicesRoot) {
    Hardware hw;
    QString folder = QFileInfo(deviceFolder).canonicalFilePath();
    const QString modalias = readAttribute(deviceFolder + QStringLiteral("/modalias"));
    while (!folder.isEmpty() && folder.startsWith(devicesRoot + u'/')) {
        const QString vid = readAttribute(folder + QStringLiteral("/idVendor"));
        const QString pid = readAttribute(folder + QStringLiteral("/idProduct"));
        if (!vid.isEmpty() && !pid.isEmpty()) {
            hw.usb = true;
            hw.id = QStringLiteral("USB\\VID_%1&PID_%2").arg(hex4(vid), hex4(pid));
            hw.usbProduct = readAttribute(folder + QStringLiteral("/product"));
            return hw;
        }
        const QString subsystem = linkTargetName(folder + QStringLiteral("/subsystem"));
        if (subsystem == QStringLiteral("pnp")) {
            // A PnP device may list several ids, one a line; the first is its own.
            const QString id = readAttribute(folder + QStringLiteral("/id")).section(u'\n', 0, 0).trimmed();
            if (!id.isEmpty()) {
                hw.id = QStringLiteral("ACPI\\") + id.toUpper();
                return hw;
            }
        }
        if (subsystem == QStringLiteral("pci")) {
            const QString ven = readAttribute(folder + QStringLiteral("/vendor"));
            const QString dev = readAttribute(folder + QStringLiteral("/device"));
            if (!ven.isEmpty() && !dev.isEmpty()) {
                hw.id = QStringLiteral("PCI\\VEN_%1&DEV_%2").arg(hex4(ven), hex4(dev));
                return hw;
            }
        }
        folder = QFileInfo(folder).path();
    }
    hw.id = modalias;
    return hw;
}

QString describe(const Hardware& hw, const QString& driver) {
    if (!hw.usbProduct.isEmpty()) return hw.usbProduct;
    if (driver.isEmpty()) return {};
    if (!hw.usb) return QStringLiteral("Communications Port");
    return driver == QStringLiteral("cdc_acm") ? QStringLiteral("USB Serial Device")
                                               : QStringLiteral("USB Serial Port");
}

// The first alias that stands for the device, by path or, for a link such as
// /dev/serial/by-id/..., by the device it leads to.
QString aliasOf(const QString& device, const QList<PortAlias>& aliases) {
    const QString canonical = QFileInfo(device).canonicalFilePath();
    for (const PortAlias& a : aliases) {
        if (a.device == device) return a.name;
        if (!canonical.isEmpty() && QFileInfo(a.device).canonicalFilePath() == canonical) return a.name;
    }
    return {};
}

// The name the naming rule gives the device ttyS<n>: COM<n+1>, when that name still leads to it
// (an alias may have taken the name for another device); empty for other devices.
QString comNameOf(const QString& kernelName, const QString& device) {
    static const QRegularExpression uart(QStringLiteral("^ttyS(0|[1-9][0-9]{0,4})$"));
    const QRegularExpressionMatch m = uart.match(kernelName);
    if (!m.hasMatch()) return {};
    const QString name = QStringLiteral("COM%1").arg(m.captured(1).toInt() + 1);
    return resolvePortName(name).device == device ? name : QString();
}

QStringView withoutLeadingZeros(QStringView digits) {
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    return digits;
}

// ttyS2 before ttyS10: runs of digits compare by their value, the rest by character.
bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const QStringView da = withoutLeadingZeros(QStringView(a).mid(i, ei - i));
            const QStringView db = withoutLeadingZeros(QStringView(b).mid(j, ej - j));
            if (da.size() != db.size()) return da.size() < db.size();
            if (const int c = da.compare(db); c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

} // namespace

QList<PortInfo> listPorts() {
    const QString root = sysfsRoot();
    const QString classTty = root + QStringLiteral("/class/tty");
    const QString devicesRoot = QFileInfo(root + QStringLiteral("/devices")).canonicalFilePath();
    QStringList names = QDir(classTty).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(names.begin(), names.end(), naturalLess);

    const QList<PortAlias> aliases = portAliases();
    // The kernel's console is no port for pages, also when it is a serial port.
    const QStringList consoles = readAttribute(classTty + QStringLiteral("/console/active"))
                                     .simplified()
                                     .split(u' ', Qt::SkipEmptyParts);
    QList<PortInfo> result;
    for (const QString& name : names) {
        if (consoles.contains(name)) continue;
        const QString entry = classTty + u'/' + name;
        const QString deviceLink = entry + QStringLiteral("/device");
        if (!QFileInfo(deviceLink).exists()) continue;
        // The UART layer lists every port it reserved; type 0 means no UART answered there.
        if (QFileInfo::exists(entry + QStringLiteral("/type")) &&
            readAttribute(entry + QStringLiteral("/type")).toInt() == 0)
            continue;

        PortInfo port;
        port.device = QStringLiteral("/dev/") + name;
        QString pageName = aliasOf(port.device, aliases);
        if (pageName.isEmpty()) pageName = comNameOf(name, port.device);
        port.portName = pageName.isEmpty() ? name : pageName;
        const Hardware hw = findHardware(deviceLink, devicesRoot.isEmpty() ? root : devicesRoot);
        port.hardwareId = hw.id;
        const QString description = describe(hw, linkTargetName(deviceLink + QStringLiteral("/driver")));
        if (!description.isEmpty())
            port.friendlyName = description + QStringLiteral(" (") + port.portName + u')';
        result.append(port);
    }
    return result;
}

} // namespace serial

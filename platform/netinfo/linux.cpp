#include "netinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libudev.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace netinfo {
namespace {

QString readLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(f.readLine()).trimmed();
}

// "02:fc:00:00:00:01" → "02:FC:00:00:00:01"; empty for a missing or all-zero address.
QString normalMac(const QString& raw) {
    const QStringList pairs = raw.split(u':', Qt::SkipEmptyParts);
    bool nonZero = false;
    QStringList out;
    for (const QString& p : pairs) {
        bool ok = false;
        const uint v = p.toUInt(&ok, 16);
        if (!ok || v > 0xFF) return QString();
        nonZero |= v != 0;
        out << QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
    }
    return nonZero ? out.join(u':') : QString();
}

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_hwdb* h) const { udev_hwdb_unref(h); }
};

class HardwareDatabase {
public:
    HardwareDatabase() : m_udev(udev_new()) {
        if (m_udev) m_hwdb.reset(udev_hwdb_new(m_udev.get()));
    }

    // The model name the database gives for a modalias, or empty.
    QString model(const QByteArray& modalias) const {
        if (!m_hwdb || modalias.isEmpty()) return QString();
        udev_list_entry* entry = udev_hwdb_get_properties_list_entry(m_hwdb.get(), modalias.constData(), 0);
        for (; entry; entry = udev_list_entry_get_next(entry)) {
            if (qstrcmp(udev_list_entry_get_name(entry), "ID_MODEL_FROM_DATABASE") == 0)
                return QString::fromUtf8(udev_list_entry_get_value(entry));
        }
        return QString();
    }

private:
    std::unique_ptr<udev, UdevDeleter> m_udev;
    std::unique_ptr<udev_hwdb, UdevDeleter> m_hwdb;
};

// Walks from the interface's device up through its parents, as udev does for network devices,
// and takes the first model the database knows.
QString describe(const HardwareDatabase& hwdb, const QString& sysfsRoot, const QString& ifDir) {
    const QString devices = QFileInfo(sysfsRoot + QStringLiteral("/devices")).canonicalFilePath();
    QString dir = QFileInfo(ifDir + QStringLiteral("/device")).canonicalFilePath();
    while (!dir.isEmpty() && !devices.isEmpty() && dir.startsWith(devices + u'/')) {
        const QString model = hwdb.model(readLine(dir + QStringLiteral("/modalias")).toLatin1());
        if (!model.isEmpty()) return model;
        dir = QFileInfo(dir).path();
    }
    return QString();
}

} // namespace

AddressTable systemAddresses() {
    AddressTable table;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return table;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const QString name = QString::fromLocal8Bit(a->ifa_name);
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                table[name].ipv4 << QString::fromLatin1(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
                table[name].ipv6 << QString::fromLatin1(text);
        }
    }
    freeifaddrs(list);
    return table;
}

QList<Adapter> listAdapters(const QString& sysfsRoot, const AddressTable& addresses) {
    const QString netDir = sysfsRoot + QStringLiteral("/class/net");
    struct Row {
        int index;
        Adapter adapter;
    };
    std::vector<Row> rows;
    const HardwareDatabase hwdb;
    const QStringList names =
        QDir(netDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString ifDir = netDir + u'/' + name;
        Adapter a;
        a.name = name;
        a.mac = normalMac(readLine(ifDir + QStringLiteral("/address")));
        if (a.mac.isEmpty()) continue;
        const InterfaceAddresses ips = addresses.value(name);
        a.ip = !ips.ipv4.isEmpty() ? ips.ipv4.first() : !ips.ipv6.isEmpty() ? ips.ipv6.first() : QString();
        a.description = describe(hwdb, sysfsRoot, ifDir);
        if (a.description.isEmpty()) a.description = name;
        bool ok = false;
        int index = readLine(ifDir + QStringLiteral("/ifindex")).toInt(&ok);
        rows.push_back({ok ? index : INT_MAX, a});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.index < y.index; });
    QList<Adapter> out;
    for (const Row& r : rows)
        out << r.adapter;
    return out;
}

QList<Adapter> listAdapters() {
    return listAdapters(QStringLiteral("/sys"), systemAddresses());
}

} // namespace netinfo

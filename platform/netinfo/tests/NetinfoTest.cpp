#include "netinfo.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A small sysfs tree laid out as the kernel does: class/net/<if> links to the interface's folder
// under devices/, whose "device" link points at its device.
class SysfsFixture {
public:
    SysfsFixture() { EXPECT_TRUE(m_dir.isValid()); }
    QString root() const { return m_dir.path(); }

    void write(const QString& relPath, const QByteArray& content) {
        const QString path = root() + u'/' + relPath;
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, content);
    }

    // deviceDir is relative to devices/ and may be empty for a virtual interface.
    void addInterface(const QString& name, int ifindex, const QByteArray& mac, const QString& deviceDir) {
        const QString ifRel = (deviceDir.isEmpty() ? QStringLiteral("devices/virtual")
                                                   : QStringLiteral("devices/") + deviceDir) +
                              QStringLiteral("/net/") + name;
        write(ifRel + QStringLiteral("/address"), mac + '\n');
        write(ifRel + QStringLiteral("/ifindex"), QByteArray::number(ifindex) + '\n');
        QDir().mkpath(root() + QStringLiteral("/class/net"));
        QFile::link(root() + u'/' + ifRel, root() + QStringLiteral("/class/net/") + name);
        if (!deviceDir.isEmpty())
            QFile::link(root() + QStringLiteral("/devices/") + deviceDir,
                        root() + u'/' + ifRel + QStringLiteral("/device"));
    }

private:
    QTemporaryDir m_dir;
};

TEST(NetinfoTest, FixtureRowsFollowTheRules) {
    SysfsFixture fx;
    // A PCI card: the database knows it by its full modalias (vendor, device and subsystem).
    fx.write("devices/pci0000:00/0000:00:03.0/modalias",
             "pci:v00008086d0000100Esv00008086sd00001376bc02sc00i00\n");
    fx.addInterface("enp0s3", 2, "08:00:27:ab:cd:ef", "pci0000:00/0000:00:03.0");
    // A virtio device the database does not know, on a PCI parent it does: the parent names it.
    fx.write("devices/pci0000:00/0000:00:04.0/modalias",
             "pci:v00001AF4d00001041sv00001AF4sd00001041bc02sc00i00\n");
    fx.write("devices/pci0000:00/0000:00:04.0/virtio2/modalias", "virtio:d00000001v00001AF4\n");
    fx.addInterface("eth0", 5, "02:fc:00:00:00:01", "pci0000:00/0000:00:04.0/virtio2");
    // A USB adapter.
    fx.write("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/modalias",
             "usb:v0BDAp8179d0000dc00dsc00dp00icFFiscFFipFFin00\n");
    fx.addInterface("wlan0", 3, "00:e0:4c:01:02:03", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    // Virtual interfaces: one with a MAC address, loopback with a zero one, a tunnel with none.
    fx.addInterface("br0", 4, "de:ad:be:ef:00:01", "");
    fx.addInterface("lo", 1, "00:00:00:00:00:00", "");
    fx.addInterface("tun0", 6, "", "");

    netinfo::AddressTable ips;
    ips["enp0s3"] = {{"10.0.0.5", "10.0.0.6"}, {"fe80::a00:27ff:feab:cdef"}};
    ips["wlan0"] = {{}, {"fd00::7", "fe80::1"}};
    ips["lo"] = {{"127.0.0.1"}, {"::1"}};

    const QList<netinfo::Adapter> rows = netinfo::listAdapters(fx.root(), ips);
    ASSERT_EQ(rows.size(), 4);
    struct Expect {
        const char* name;
        const char* mac;
        const char* ip;
        const char* description;
    };
    const Expect expected[] = {
        {"enp0s3", "08:00:27:AB:CD:EF", "10.0.0.5",
         "82540EM Gigabit Ethernet Controller (PRO/1000 GT Desktop Adapter)"},
        {"wlan0", "00:E0:4C:01:02:03", "fd00::7", "RTL8188EUS 802.11n Wireless Network Adapter"},
        {"br0", "DE:AD:BE:EF:00:01", "", "br0"},
        {"eth0", "02:FC:00:00:00:01", "", "Virtio 1.0 network device"},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rows[i].name, QString::fromLatin1(expected[i].name));
        EXPECT_EQ(rows[i].mac, QString::fromLatin1(expected[i].mac));
        EXPECT_EQ(rows[i].ip, QString::fromLatin1(expected[i].ip));
        EXPECT_EQ(rows[i].description, QString::fromLatin1(expected[i].description));
    }
}

TEST(NetinfoTest, MissingSysfsGivesNoRows) {
    EXPECT_TRUE(netinfo::listAdapters(QStringLiteral("/nonexistent-sysfs"), {}).isEmpty());
}

// This machine's interfaces, checked against what Qt reports of them.
TEST(NetinfoTest, RealInterfacesMatchTheSystem) {
    const QList<netinfo::Adapter> rows = netinfo::listAdapters();
    int expectedRows = 0;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const QString mac = iface.hardwareAddress().toUpper();
        const bool listed = !mac.isEmpty() && mac != QStringLiteral("00:00:00:00:00:00");
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const netinfo::Adapter& a) { return a.name == iface.name(); });
        SCOPED_TRACE(iface.name().toStdString());
        EXPECT_EQ(row != rows.end(), listed);
        if (!listed || row == rows.end()) continue;
        ++expectedRows;
        EXPECT_EQ(row->mac, mac);
        EXPECT_FALSE(row->description.isEmpty());
        QStringList v4, v6;
        for (const QNetworkAddressEntry& e : iface.addressEntries()) {
            QHostAddress a = e.ip();
            a.setScopeId(QString());
            (a.protocol() == QAbstractSocket::IPv4Protocol ? v4 : v6) << a.toString();
        }
        if (!v4.isEmpty())
            EXPECT_TRUE(v4.contains(row->ip)) << row->ip.toStdString();
        else if (!v6.isEmpty())
            EXPECT_TRUE(v6.contains(row->ip)) << row->ip.toStdString();
        else
            EXPECT_TRUE(row->ip.isEmpty());
    }
    EXPECT_EQ(rows.size(), expectedRows);
}

} // namespace

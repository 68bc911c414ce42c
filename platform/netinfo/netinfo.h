#pragma once
// The machine's network adapters: name, MAC address, first IP address and a description.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace netinfo {

struct Adapter {
    QString name;        // interface name (eth0)
    QString mac;         // upper-case hex pairs joined by ":" (02:FC:00:00:00:01)
    QString ip;          // first IPv4 address, else first IPv6 address, else empty
    QString description; // model name from the udev hardware database when known, else the name
};

struct InterfaceAddresses {
    QStringList ipv4;
    QStringList ipv6; // without a scope suffix
};

// Addresses by interface name, in the order the system reports them.
using AddressTable = QHash<QString, InterfaceAddresses>;

// The addresses of this machine's interfaces (getifaddrs).
AddressTable systemAddresses();

// One row per interface under <sysfsRoot>/class/net whose MAC address is present and not all
// zeros, ordered by interface index. The description comes from the hardware database entry of
// the first of the interface's device and its parent devices that the database knows.
QList<Adapter> listAdapters(const QString& sysfsRoot, const AddressTable& addresses);

// listAdapters("/sys", systemAddresses()).
QList<Adapter> listAdapters();

} // namespace netinfo

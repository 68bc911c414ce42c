#include "serial.h"

#include "TestSettings.h"
#include "registry.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class PortListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_settings.isValid());
        TestSettings::setSysfsRoot(QStringLiteral(SYSFS_FIXTURE));
    }

    TestSettings m_settings;
};

// The fixture holds: a built-in port (ttyS0), a reserved port without a UART (ttyS3), a PCI card
// (ttyS4), a system-on-chip UART (ttyAMA0), USB adapters with a product string (ttyUSB0,
// ttyUSB2), a modem-class adapter without one (ttyACM0), an adapter whose driver is not bound
// and that names no product (ttyUSB1), and consoles.
TEST_F(PortListTest, SerialDevicesOfTheFixtureTreeWithNamesAndHardwareIds) {
    qputenv("ORVANE_PORT_ALIASES", "COM7=/dev/ttyUSB0");
    ASSERT_TRUE(registry::setString(registry::Root::LocalMachine, serial::kAliasKey, "COM1", "/dev/ttyS0"));
    struct Row {
        const char* portName;
        const char* friendlyName;
        const char* hardwareId;
        const char* device;
    };
    const Row expected[] = {
        {"ttyACM0", "USB Serial Device (ttyACM0)", "USB\\VID_2341&PID_0043", "/dev/ttyACM0"},
        {"ttyAMA0", "Communications Port (ttyAMA0)", "amba:d00041011", "/dev/ttyAMA0"},
        {"COM1", "Communications Port (COM1)", "ACPI\\PNP0501", "/dev/ttyS0"},
        {"COM5", "Communications Port (COM5)", "PCI\\VEN_8086&DEV_A363", "/dev/ttyS4"},
        {"COM7", "USB2.0-Serial (COM7)", "USB\\VID_1A86&PID_7523", "/dev/ttyUSB0"},
        {"ttyUSB1", "", "USB\\VID_0403&PID_6001", "/dev/ttyUSB1"},
        {"ttyUSB2", "USB-Serial Controller (ttyUSB2)", "USB\\VID_067B&PID_2303", "/dev/ttyUSB2"},
    };
    const QList<serial::PortInfo> ports = serial::listPorts();
    ASSERT_EQ(ports.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const Row& row = expected[i];
        EXPECT_EQ(ports[i].portName, QString::fromLatin1(row.portName)) << row.device;
        EXPECT_EQ(ports[i].friendlyName, QString::fromLatin1(row.friendlyName)) << row.device;
        EXPECT_EQ(ports[i].hardwareId, QString::fromLatin1(row.hardwareId)) << row.device;
        EXPECT_EQ(ports[i].device, QString::fromLatin1(row.device)) << row.device;
    }
}

TEST_F(PortListTest, NamesComeInNaturalOrderAndATreeWithoutPortsGivesNone) {
    QTemporaryDir sysfs;
    ASSERT_TRUE(sysfs.isValid());
    qputenv("ORVANE_SYSFS_ROOT", sysfs.path().toLocal8Bit());
    EXPECT_TRUE(serial::listPorts().isEmpty());

    for (const char* name : {"ttyS10", "ttyS2", "ttyUSB1", "ttyS1"}) {
        const QString device = sysfs.path() + "/devices/platform/" + name;
        const QString entry = sysfs.path() + "/class/tty/" + name;
        ASSERT_TRUE(QDir().mkpath(device));
        ASSERT_TRUE(QDir().mkpath(entry));
        ASSERT_TRUE(QFile::link(device, entry + "/device"));
    }
    QStringList names;
    for (const serial::PortInfo& p : serial::listPorts())
        names << p.portName;
    EXPECT_EQ(names, QStringList({"COM2", "COM3", "COM11", "ttyUSB1"}));
}

// A port without an alias is listed under the name that reaches it: its COM name, unless an alias
// has taken that name for another device.
TEST_F(PortListTest, UartPortsAreListedUnderTheComNameThatReachesThem) {
    const struct {
        const char* aliases;
        const char* ttyS0;
        const char* ttyS4;
    } cases[] = {
        {"", "COM1", "COM5"},
        {"COM9=/dev/ttyS4", "COM1", "COM9"},
        {"COM1=/dev/ttyUSB0", "ttyS0", "COM5"},
        {"COM5=/dev/ttyS0", "COM5", "ttyS4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aliases);
        qputenv("ORVANE_PORT_ALIASES", c.aliases);
        QHash<QString, QString> nameOf;
        for (const serial::PortInfo& p : serial::listPorts()) {
            nameOf.insert(p.device, p.portName);
            if (!p.friendlyName.isEmpty()) {
                EXPECT_TRUE(p.friendlyName.endsWith(" (" + p.portName + ")")) << p.friendlyName.toStdString();
            }
            EXPECT_EQ(serial::resolvePortName(p.portName).device, p.device) << "the listed name reaches it";
        }
        EXPECT_EQ(nameOf.value("/dev/ttyS0"), QString::fromLatin1(c.ttyS0));
        EXPECT_EQ(nameOf.value("/dev/ttyS4"), QString::fromLatin1(c.ttyS4));
    }
}

} // namespace

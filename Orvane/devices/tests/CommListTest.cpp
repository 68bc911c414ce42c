#include "CommList.h"

#include "TestSettings.h"

#include <gtest/gtest.h>

namespace {

class CommListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_settings.isValid()); }
    TestSettings m_settings;
};

// The fixture tree (see platform/serial's port list test) in natural order: ttyACM0, ttyAMA0,
// ttyS0 and ttyS4 (as COM1 and COM5), ttyUSB0, then ttyUSB1, which has no friendly name and so ends the list
// before ttyUSB2. Values are escaped: backslashes doubled.
TEST_F(CommListTest, PortsOfTheFixtureTreeAsJsonUpToTheFirstWithoutAFriendlyName) {
    qputenv("ORVANE_SYSFS_ROOT", SYSFS_FIXTURE);
    qputenv("ORVANE_PORT_ALIASES", "COM7=/dev/ttyUSB0");
    const QStringList objects = {
        R"j({"PName":"ttyACM0","FName":"USB Serial Device (ttyACM0)","HWID":"USB\\VID_2341&PID_0043"})j",
        R"j({"PName":"ttyAMA0","FName":"Communications Port (ttyAMA0)","HWID":"amba:d00041011"})j",
        R"j({"PName":"COM1","FName":"Communications Port (COM1)","HWID":"ACPI\\PNP0501"})j",
        R"j({"PName":"COM5","FName":"Communications Port (COM5)","HWID":"PCI\\VEN_8086&DEV_A363"})j",
        R"j({"PName":"COM7","FName":"USB2.0-Serial (COM7)","HWID":"USB\\VID_1A86&PID_7523"})j",
    };
    EXPECT_EQ(CommList::ListComPorts(), u'[' + objects.join(u',') + u']');
}

TEST_F(CommListTest, AMachineWithoutSerialPortsGivesAnEmptyArray) {
    QTemporaryDir sysfs;
    ASSERT_TRUE(sysfs.isValid());
    qputenv("ORVANE_SYSFS_ROOT", sysfs.path().toLocal8Bit());
    EXPECT_EQ(CommList::ListComPorts(), QStringLiteral("[]"));
}

} // namespace

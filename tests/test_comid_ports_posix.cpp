// What comid tells of the serial ports from the system's own files: the hardware behind a
// terminal in sysfs (a tree of real files and links shaped like the kernel's), the device a
// mistyped port text meant, and `comid ports -v` on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "port_advice.h"
#include "sysfs_tty.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// A sysfs in a temporary folder: devices/..., bus/<name>, class/tty/<tty>/device links.
class FakeSysfs {
public:
    FakeSysfs() { fs::create_directories(m_root.file("class/tty")); }

    // A device folder with its subsystem link and attributes; answers its path.
    std::string device(const std::string& path, const std::string& subsystem,
                       const std::map<std::string, std::string>& attributes = {}) {
        std::string folder = m_root.file("devices/" + path);
        fs::create_directories(folder);
        fs::create_directories(m_root.file("bus/" + subsystem));
        fs::create_symlink(m_root.file("bus/" + subsystem), folder + "/subsystem");
        for (const auto& attribute : attributes) {
            m_root.write("devices/" + path + "/" + attribute.first, attribute.second + "\n");
        }
        return folder;
    }
    // The driver that serves a device: its driver link, as the kernel makes it.
    void driver(const std::string& deviceFolder, const std::string& name) {
        fs::create_directories(m_root.file("bus/drivers/" + name));
        fs::create_symlink(m_root.file("bus/drivers/" + name), deviceFolder + "/driver");
    }
    void tty(const std::string& name, const std::string& deviceFolder) {
        fs::create_directories(m_root.file("class/tty/" + name));
        fs::create_symlink(deviceFolder, m_root.file("class/tty/" + name + "/device"));
    }
    std::string classTty() const { return m_root.file("class/tty"); }

private:
    TempFolder m_root;
};

TEST(SysfsTty, AUsbSerialAdapterGivesProductVidPidSerialAndLocation) {
    FakeSysfs sys;
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-1/1-1.2";
    sys.device(usb, "usb",
               {{"idVendor", "0403"},
                {"idProduct", "6001"},
                {"serial", "A50285BI"},
                {"manufacturer", "FTDI"},
                {"product", "FT232R USB UART"}});
    sys.device(usb + "/1-1.2:1.0", "usb", {{"bInterfaceNumber", "00"}});
    const std::string port = sys.device(usb + "/1-1.2:1.0/ttyUSB0", "usb-serial");
    sys.driver(port, "ftdi_sio");
    sys.tty("ttyUSB0", port);

    const comid::PortHardware hardware = comid::sysfsTtyHardware(sys.classTty(), "ttyUSB0");
    EXPECT_EQ(hardware.description, "FT232R USB UART");
    EXPECT_EQ(hardware.manufacturer, "FTDI");
    EXPECT_EQ(hardware.vidPid, "0403:6001");
    EXPECT_EQ(hardware.serialNumber, "A50285BI");
    EXPECT_EQ(hardware.location, "1-1.2:1.0");
    EXPECT_EQ(hardware.hwid, "USB VID:PID=0403:6001 SER=A50285BI LOCATION=1-1.2:1.0");
    EXPECT_EQ(hardware.driver, "ftdi_sio");
}

TEST(SysfsTty, AModemClassAdapterHangsOffItsInterfaceDirectly) {
    FakeSysfs sys;
    const std::string usb = "pci0000:00/usb2/2-3";
    sys.device(usb, "usb", {{"idVendor", "2341"}, {"idProduct", "0043"}, {"product", "Uno"}});
    sys.tty("ttyACM0", sys.device(usb + "/2-3:1.0", "usb",
                                  {{"bInterfaceNumber", "00"}, {"interface", "CDC ACM"}}));

    const comid::PortHardware hardware = comid::sysfsTtyHardware(sys.classTty(), "ttyACM0");
    EXPECT_EQ(hardware.description, "Uno - CDC ACM");
    EXPECT_EQ(hardware.serialNumber, "");  // the device gives none
    EXPECT_EQ(hardware.hwid, "USB VID:PID=2341:0043 LOCATION=2-3:1.0");
}

TEST(SysfsTty, ABuiltInPortGivesItsPnpIdAndAPortWithoutDeviceNothing) {
    FakeSysfs sys;
    sys.driver(sys.device("pnp0/00:04", "pnp", {{"id", "PNP0501"}}), "serial");
    // The serial core's own layers between the port and the hardware's driver.
    sys.driver(sys.device("pnp0/00:04/00:04:0", "serial-base"), "ctrl");
    const std::string port = sys.device("pnp0/00:04/00:04:0/00:04:0.0", "serial-base");
    sys.driver(port, "port");
    sys.tty("ttyS0", port);
    EXPECT_EQ(comid::sysfsTtyHardware(sys.classTty(), "ttyS0").hwid, "PNP0501");
    EXPECT_EQ(comid::sysfsTtyHardware(sys.classTty(), "ttyS0").driver, "serial");
    fs::create_directories(sys.classTty() + "/ttyS9");  // no device link: a port without hardware
    EXPECT_EQ(comid::sysfsTtyHardware(sys.classTty(), "ttyS9").hwid, "");
}

TEST(SuggestedDevice, IsTheNearestNameInTheFolderItNames) {
    TempFolder folder;
    folder.write("ttyUSB1", "");
    folder.write("console", "");
    EXPECT_EQ(comid::suggestedDevice(folder.file("ttyUSB0"), folder.file("ttyUSB0")),
              folder.file("ttyUSB1"));
    EXPECT_EQ(comid::suggestedDevice(folder.file("ttyusb1"), folder.file("ttyusb1")),
              folder.file("ttyUSB1"));
    EXPECT_EQ(comid::suggestedDevice(folder.file("modem"), folder.file("modem")), "");
    // Only serial ports are offered: tty19 is a virtual console, one edit from ttyS9.
    folder.write("tty19", "");
    EXPECT_EQ(comid::suggestedDevice(folder.file("ttyS9"), folder.file("ttyS9")), "");
    folder.write("ttyS0", "");
    EXPECT_EQ(comid::suggestedDevice(folder.file("ttyS9"), folder.file("ttyS9")),
              folder.file("ttyS0"));
    EXPECT_EQ(
        comid::suggestedDevice(folder.file("no/such/ttyUSB1"), folder.file("no/such/ttyUSB1")), "");
}

TEST(SuggestedDevice, FindsABareNameUnderDev) {
    if (!fs::exists("/dev/null") || fs::exists("null")) {
        GTEST_SKIP() << "needs /dev/null, and no null in the current folder";
    }
    EXPECT_EQ(comid::suggestedDevice("null", "null"), "/dev/null");
}

TEST(DeviceAccess, DescribesARealFile) {
    TempFolder folder;
    const std::string file = folder.write("device", "");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    comid::DeviceAccess access;
    ASSERT_TRUE(comid::deviceAccess(file, access));
    EXPECT_EQ(comid::describeAccess(access).substr(0, 11), "-rw------- ");
    EXPECT_TRUE(access.isOwner);
    EXPECT_EQ(access.root, ::geteuid() == 0);
    EXPECT_FALSE(comid::deviceAccess(folder.file("absent"), access));
}

}  // namespace

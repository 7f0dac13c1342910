/*
 * Runs SysfsEnumerator over a sysfs tree built in a temporary directory, and once over the
 * machine's own. SetUp writes attribute files with attr and links class entries to device
 * directories with tty, so each fixture test starts from the same five entries. The expected list
 * holds three of them, in name order.
 */
#include "serial/posix/sysfs_enumerator.h"

#include <stdlib.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/port_error.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

namespace serial::posix {
namespace {

namespace fs = std::filesystem;
using utilx::testing::IsErr;

// A small sysfs tree: two USB adapters, a built-in UART, an empty UART slot
// and a virtual terminal.
class SysfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    root_ = tmp_.path();
    // The ids sit on 1-1 while the port's device directory lies two levels further down, so the
    // enumerator has to climb to find them.
    fs::path usb = root_ / "devices/pci0000:00/0000:00:14.0/usb1";
    attr(usb / "1-1/idVendor", "0403");
    attr(usb / "1-1/idProduct", "6001");
    attr(usb / "1-1/product", "FT232R USB UART");
    attr(usb / "1-1/manufacturer", "FTDI");
    tty("ttyUSB0", usb / "1-1/1-1:1.0/ttyUSB0");

    attr(usb / "1-2/idVendor", "1a86");
    // The file must exist all the same: the climb stops at the directory that has both id files,
    // and only then is this one found unreadable.
    attr(usb / "1-2/idProduct", "zz");  // unreadable id
    attr(usb / "1-2/manufacturer", "QinHeng Electronics");
    tty("ttyACM0", usb / "1-2/1-2:1.0");

    fs::path uart = root_ / "devices/platform/serial8250";
    fs::create_directories(root_ / "bus/platform/drivers/serial8250");
    fs::create_directories(uart);
    // This link is the only source of a product text for ttyS0, as no directory above it has USB
    // ids.
    fs::create_directory_symlink(root_ / "bus/platform/drivers/serial8250", uart / "driver");
    tty("ttyS0", uart);
    attr(root_ / "class/tty/ttyS0/type", "4");
    tty("ttyS1", uart);
    // ttyS1 shares the device of ttyS0, so type 0 alone is what keeps it off the list.
    attr(root_ / "class/tty/ttyS1/type", "0");
    // No device link here, which is how a virtual terminal is told apart.
    fs::create_directories(root_ / "class/tty/tty0");
  }

  static void attr(const fs::path& p, const std::string& v) {
    fs::create_directories(p.parent_path());
    // The newline is there because sysfs ends its attributes with one, and the reader has to strip
    // it. The temporary stream is closed at the end of the statement, so the file is complete on
    // return.
    std::ofstream(p) << v << "\n";
  }
  void tty(const std::string& name, const fs::path& device) {
    fs::create_directories(device);
    fs::create_directories(root_ / "class/tty" / name);
    fs::create_directory_symlink(device, root_ / "class/tty" / name / "device");
  }

  utilx::testing::TempDir tmp_{"tunivo-sysfs"};
  fs::path root_;
};

TEST_F(SysfsTest, ListsPortsWithProductTextAndUsbIds) {
  SysfsEnumerator e(root_);
  PortList got = e.List();
  EXPECT_FALSE(got.Err) << got.Err.Text();
  // An assertion rather than an expectation, because the lines below index three elements.
  ASSERT_EQ(got.Ports.size(), 3u);

  EXPECT_EQ(got.Ports[0].Name, "ttyACM0");
  EXPECT_EQ(got.Ports[0].Product, "QinHeng Electronics");  // no product text: the maker
  EXPECT_EQ(got.Ports[0].VendorID, 0x1a86);
  // A bad product id leaves the vendor id above in place; the two are read independently.
  EXPECT_EQ(got.Ports[0].ProductID, std::nullopt);

  EXPECT_EQ(got.Ports[1].Name, "ttyS0");
  EXPECT_EQ(got.Ports[1].Product, "serial8250");  // no USB device: its driver
  EXPECT_EQ(got.Ports[1].VendorID, std::nullopt);

  EXPECT_EQ(got.Ports[2].Name, "ttyUSB0");
  EXPECT_EQ(got.Ports[2].Product, "FT232R USB UART");
  EXPECT_EQ(got.Ports[2].VendorID, 0x0403);
  EXPECT_EQ(got.Ports[2].ProductID, 0x6001);
}

TEST_F(SysfsTest, NoPortsIsAnEmptyListAndNoSysfsAnError) {
  // Removing and remaking the directory leaves a valid but empty class/tty, which has to differ
  // from a root that does not exist.
  fs::remove_all(root_ / "class/tty");
  fs::create_directories(root_ / "class/tty");
  PortList empty = SysfsEnumerator(root_).List();
  EXPECT_FALSE(empty.Err);
  EXPECT_TRUE(empty.Ports.empty());

  PortList none = SysfsEnumerator(root_ / "missing").List();
  EXPECT_THAT(none.Err, IsErr(PortErrorSentinel(PortErrorCode::ErrorEnumeratingPorts)));
}

TEST(SysfsEnumeratorTest, TheMachinesOwnSysfsLists) {
  // Whatever ports this machine has, the platform enumerator reads them.
  PortList got = NewEnumerator()->List();
  EXPECT_FALSE(got.Err) << got.Err.Text();
  for (const auto& p : got.Ports) {
    EXPECT_FALSE(p.Name.empty());
    // Holds on whatever hardware is present, since the port's own name is the last resort for
    // Product.
    EXPECT_FALSE(p.Product.empty()) << p.Name;
  }
}

}  // namespace
}  // namespace serial::posix

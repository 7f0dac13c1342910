// The Linux listing of USB adapters over a sysfs tree made by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "serialx/util/device/device.h"

namespace serialx::util::device {
namespace {

namespace fs = std::filesystem;

TEST(SysfsListerTest, FindsAdaptersByKind) {
  const fs::path root = fs::temp_directory_path() / ("usb-" + std::to_string(::getpid()));
  fs::create_directories(root);
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      fs::remove_all(p);
      fs::remove_all(p.parent_path() / ("drivers-" + std::to_string(::getpid())));
    }
  } cleanup{root};
  auto device = [&](const std::string& name, const std::string& product, const std::string& driver) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "product") << product << "\n";
    std::ofstream(root / name / "manufacturer") << "maker\n";
    if (!driver.empty()) {
      // As in sysfs: the interface is a folder of its device, and its
      // driver a link to the driver's folder.
      fs::create_directories(root / name / (name + ":1.0"));
      fs::create_directories(root / ".." / ("drivers-" + std::to_string(::getpid())) / driver);
      fs::create_symlink(root / ".." / ("drivers-" + std::to_string(::getpid())) / driver,
                         root / name / (name + ":1.0") / "driver");
    }
  };
  device("1-1", "PCAN-USB", "peak_usb");
  device("1-2", "USBCAN-II", "");
  device("1-3", "Keyboard", "usbhid");
  device("2-1", "", "peak_usb");  // a PCAN adapter known by its driver only

  SysfsLister l(root);
  auto pcan = l.Find(Kind::Pcan);
  ASSERT_TRUE(pcan);
  ASSERT_EQ(pcan->size(), 2u);
  EXPECT_EQ((*pcan)[0], (Device{"PCAN-USB", "maker", "peak_usb"}));
  EXPECT_EQ((*pcan)[1].Service, "peak_usb");
  auto usbcan = l.Find(Kind::UsbCan);
  ASSERT_TRUE(usbcan);
  ASSERT_EQ(usbcan->size(), 1u);
  EXPECT_EQ((*usbcan)[0].Name, "USBCAN-II");

  EXPECT_FALSE(SysfsLister(root / "absent").Find(Kind::Pcan));
}

}  // namespace
}  // namespace serialx::util::device

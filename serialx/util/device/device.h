#pragma once
// The USB CAN adapters plugged in, behind a small interface: on Linux read
// from sysfs, on Windows from the device setup (setupapi_lister.h), with a
// fake for tests.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "utilx/error.h"

namespace serialx::util::device {

// One USB device: Name is its product text, Desc its maker's text, Service
// the kernel driver bound to it (empty when none).
struct Device {
  std::string Name, Desc, Service;
  friend bool operator==(const Device&, const Device&) = default;
};

enum class Kind {
  Pcan,    // PCAN-USB adapters
  UsbCan,  // USB-CAN adapters of the ControlCAN library
};

// Whether a device is an adapter of the kind.
bool Matches(Kind kind, const Device& d);

class Lister {
 public:
  virtual ~Lister() = default;
  // The adapters of the kind, in a stable order.
  virtual utilx::Result<std::vector<Device>> Find(Kind kind) = 0;
};

// Reads <root>/<device>/{product,manufacturer} and the driver links of the
// device's interfaces.
class SysfsLister : public Lister {
 public:
  explicit SysfsLister(std::filesystem::path root = "/sys/bus/usb/devices") : root_(std::move(root)) {}
  utilx::Result<std::vector<Device>> Find(Kind kind) override;

 private:
  std::filesystem::path root_;
};

class FakeLister : public Lister {
 public:
  explicit FakeLister(std::vector<Device> devices) : devices_(std::move(devices)) {}
  utilx::Result<std::vector<Device>> Find(Kind kind) override;

 private:
  std::vector<Device> devices_;
};

// The process's lister (the platform's unless replaced).
std::shared_ptr<Lister> DefaultLister();
void SetDefaultLister(std::shared_ptr<Lister> l);

}  // namespace serialx::util::device

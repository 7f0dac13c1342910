#pragma once
// Serial ports from sysfs: every /sys/class/tty entry backed by a device,
// with the USB device above it (idVendor, idProduct, product, manufacturer)
// when there is one.

#include <filesystem>

#include "serial/enumerator.h"

namespace serial::posix {

class SysfsEnumerator final : public Enumerator {
 public:
  // root is where sysfs is mounted; tests pass a tree of their own.
  explicit SysfsEnumerator(std::filesystem::path root = "/sys") : root_(std::move(root)) {}
  PortList List() override;

 private:
  std::filesystem::path root_;
};

}  // namespace serial::posix

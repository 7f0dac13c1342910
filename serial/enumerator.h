#pragma once
// Lists the serial ports of the machine with the text a user recognises them
// by, and the USB ids of the adapter behind each when there is one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utilx/error.h"

namespace serial {

struct PortInfo {
  std::string Name;     // what Open takes: "ttyUSB0", "COM3"
  std::string Product;  // the product text shown beside the name
  std::optional<std::uint16_t> VendorID;
  std::optional<std::uint16_t> ProductID;
};

// The ports found, and the error that stopped the listing (the ports found
// before it stay in Ports).
struct [[nodiscard]] PortList {
  std::vector<PortInfo> Ports;
  utilx::Error Err;
};

class Enumerator {
 public:
  virtual ~Enumerator() = default;
  virtual PortList List() = 0;
};

// The platform's enumerator.
std::unique_ptr<Enumerator> NewEnumerator();

}  // namespace serial

#pragma once
// The workbooks the program carries, found by exact name ("1.12.0.2_EN.dat",
// "master.xlsx", "extends/position-table_EN.xlsx"), never through a path.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunivo::datx {

class ShippedTable {
 public:
  virtual ~ShippedTable() = default;
  virtual std::optional<std::span<const uint8_t>> File(std::string_view name) const = 0;
  virtual std::vector<std::string_view> Names() const = 0;
};

// The table embedded in the program (empty when the build carries none).
std::shared_ptr<const ShippedTable> EmbeddedShipped();

}  // namespace tunivo::datx

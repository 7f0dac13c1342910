/*
 * Supplies a table without files: a lookup gives nullopt and the name list is empty, so callers
 * need no null check.
 */
#include "tunivo/datx/shipped.h"

namespace tunivo::datx {

namespace {
class Empty final : public ShippedTable {
 public:
  std::optional<std::span<const uint8_t>> File(std::string_view) const override { return std::nullopt; }
  std::vector<std::string_view> Names() const override { return {}; }
};
}  // namespace

std::shared_ptr<const ShippedTable> EmbeddedShipped() {
  static const auto t = std::make_shared<const Empty>();
  return t;
}

}  // namespace tunivo::datx

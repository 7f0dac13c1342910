/*
 * Answers the table's lookups and listing from assert_files, through an object that holds no data
 * itself.
 */
#include "tunivo/datx/assert/shipped.h"
#include "tunivo/datx/shipped.h"

namespace tunivo::datx {

namespace {
class Embedded final : public ShippedTable {
 public:
  std::optional<std::span<const uint8_t>> File(std::string_view name) const override {
    return assert_files::ShippedFile(name);
  }
  std::vector<std::string_view> Names() const override { return assert_files::ShippedNames(); }
};
}  // namespace

std::shared_ptr<const ShippedTable> EmbeddedShipped() {
  // Built on the first call and shared by later ones.
  static const auto t = std::make_shared<const Embedded>();
  return t;
}

}  // namespace tunivo::datx

/*
 * Looks a data type up by its name in one constant table, which supplies the reply width and the
 * write codes, and decodes reply bytes accordingly. The lookup happens on each query, not at
 * construction, so an unknown name can exist and shows up as 0, false or an error.
 */
#include "serialx/types/data_type.h"

#include <array>

#include "serialx/types/errors.h"

namespace serialx::types {

const DataType DataType::Integer8("Integer8");
const DataType DataType::Integer16("Integer16");
const DataType DataType::Integer32("Integer32");
const DataType DataType::Unsigned8("Unsigned8");
const DataType DataType::Unsigned16("Unsigned16");
const DataType DataType::Unsigned32("Unsigned32");

namespace {
struct Entry {
  std::string_view name;
  int size;
  int fn;
  int usdo;
};
// The 8-bit types have size 2, so ToInt accepts exactly two bytes for them.
constexpr std::array<Entry, 6> kTable{{
    {"Integer8", 2, 0x2F, 2},
    {"Integer16", 2, 0x2B, 3},
    {"Integer32", 4, 0x23, 4},
    {"Unsigned8", 2, 0x2F, 5},
    {"Unsigned16", 2, 0x2B, 6},
    {"Unsigned32", 4, 0x23, 7},
}};

const Entry* find(std::string_view name) {
  for (const auto& e : kTable)
    if (e.name == name) return &e;
  return nullptr;
}
}  // namespace

int DataType::Size() const {
  const Entry* e = find(name_);
  return e ? e->size : 0;
}
int DataType::GetFn() const {
  const Entry* e = find(name_);
  return e ? e->fn : 0;
}
int DataType::USDOType() const {
  const Entry* e = find(name_);
  return e ? e->usdo : 0;
}
bool DataType::IsValid() const { return find(name_) != nullptr; }

utilx::Result<int64_t> DataType::ToInt(std::span<const uint8_t> bytes) const {
  const Entry* e = find(name_);
  if (!e) return utilx::Fail(ErrInvalidDataType);
  if (static_cast<int>(bytes.size()) != e->size) return utilx::Fail(ErrInvalidDataLength);
  uint64_t v = 0;
  // Goes from the last byte to the first, which ends up lowest: 34 12 gives 0x12, then 0x1234.
  for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
  // The narrow signed cast brings in the sign: FF 12 is 0x12FF, its low byte 0xFF, the result -1.
  if (name_ == "Integer8") return static_cast<int64_t>(static_cast<int8_t>(v & 0xFF));
  if (name_ == "Integer16") return static_cast<int64_t>(static_cast<int16_t>(v & 0xFFFF));
  if (name_ == "Integer32") return static_cast<int64_t>(static_cast<int32_t>(v & 0xFFFFFFFF));
  return static_cast<int64_t>(v);  // the unsigned types keep every byte they have
}

}  // namespace serialx::types

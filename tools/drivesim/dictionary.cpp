/*
 * Holds the table of integer types and the store of objects that a drive serves. Name, width and
 * range of a type come from one table, so the checks in Add and SetInt and the drive's frame
 * coding agree. Objects lie in a map ordered by index and then subindex, which lets a single
 * search tell whether an index exists at all. Lookups that fail are turned into abort codes, so
 * callers can pass an error straight on to a client.
 */
#include "tools/drivesim/dictionary.h"

#include <array>
#include <limits>

namespace drivesim {

namespace {

struct TypeInfo {
  DataType type;
  std::string_view name;
  int width;
  bool isSigned;
};

constexpr std::array<TypeInfo, 6> kTypes{{
    {DataType::Integer8, "Integer8", 1, true},
    {DataType::Integer16, "Integer16", 2, true},
    {DataType::Integer32, "Integer32", 4, true},
    {DataType::Unsigned8, "Unsigned8", 1, false},
    {DataType::Unsigned16, "Unsigned16", 2, false},
    {DataType::Unsigned32, "Unsigned32", 4, false},
}};

const TypeInfo& Info(DataType t) {
  for (const auto& i : kTypes)
    if (i.type == t) return i;
  // The table covers the whole enum, so only a value cast from outside it gets here.
  return kTypes[0];
}

}  // namespace

std::optional<DataType> ParseDataType(std::string_view name) {
  for (const auto& i : kTypes)
    if (i.name == name) return i.type;
  return std::nullopt;
}

std::string_view DataTypeName(DataType t) { return Info(t).name; }
int DataTypeWidth(DataType t) { return Info(t).width; }
bool DataTypeSigned(DataType t) { return Info(t).isSigned; }

int64_t DataTypeMin(DataType t) {
  const auto& i = Info(t);
  // The shift is done in 64 bits and width counts bytes: Integer8 gives -(1 << 7) = -128.
  return i.isSigned ? -(int64_t(1) << (i.width * 8 - 1)) : 0;
}

int64_t DataTypeMax(DataType t) {
  const auto& i = Info(t);
  // Unsigned32 needs 1 << 32 before the subtraction, which a 32-bit integer could not hold.
  return i.isSigned ? (int64_t(1) << (i.width * 8 - 1)) - 1 : (int64_t(1) << (i.width * 8)) - 1;
}

std::optional<Access> ParseAccess(std::string_view name) {
  if (name == "rw") return Access::ReadWrite;
  if (name == "ro") return Access::ReadOnly;
  if (name == "wo") return Access::WriteOnly;
  return std::nullopt;
}

utilx::Status Dictionary::Add(Object obj) {
  if (obj.kind == ObjectKind::Integer) {
    const int64_t lo = DataTypeMin(obj.type), hi = DataTypeMax(obj.type);
    if (obj.min < lo || obj.max > hi || obj.min > obj.max)
      return utilx::Fail(
          utilx::Errorf("limits %d..%d do not fit %s", obj.min, obj.max, std::string(DataTypeName(obj.type))));
    if (obj.value < lo || obj.value > hi)
      return utilx::Fail(utilx::Errorf("value %d does not fit %s", obj.value, std::string(DataTypeName(obj.type))));
  }
  const uint32_t key = obj.Key();
  // Replaces an object already stored at this address without a word, which is why ParseDictionary
  // looks for duplicates before it calls Add.
  objects_[key] = std::move(obj);
  return utilx::Ok();
}

const Object* Dictionary::Find(uint32_t key) const {
  auto it = objects_.find(key);
  return it == objects_.end() ? nullptr : &it->second;
}

Object* Dictionary::Find(uint32_t key) {
  auto it = objects_.find(key);
  return it == objects_.end() ? nullptr : &it->second;
}

bool Dictionary::HasIndex(uint16_t index) const {
  // Finds the first object at or after index:00. With only 2FE0:02 stored, the search from
  // 0x2FE000 lands on 0x2FE002 and the index matches; the comparison rejects a hit on a later
  // index.
  auto it = objects_.lower_bound(OdKey(index, 0));
  return it != objects_.end() && it->second.index == index;
}

namespace {
uint32_t Missing(const Dictionary& d, uint32_t key) {
  // If 6041:00 exists, 6041:05 gives 0x06090011; 5555:00 with no such index gives 0x06020000.
  return d.HasIndex(uint16_t(key >> 8)) ? abort_code::kSubIndexDoesNotExist : abort_code::kObjectDoesNotExist;
}
}  // namespace

std::expected<int64_t, uint32_t> Dictionary::GetInt(uint32_t key) const {
  const Object* o = Find(key);
  if (!o) return std::unexpected(Missing(*this, key));
  if (o->kind != ObjectKind::Integer) return std::unexpected(abort_code::kTypeLengthMismatch);
  return o->value;
}

std::expected<void, uint32_t> Dictionary::SetInt(uint32_t key, int64_t v) {
  Object* o = Find(key);
  if (!o) return std::unexpected(Missing(*this, key));
  if (o->kind != ObjectKind::Integer) return std::unexpected(abort_code::kTypeLengthMismatch);
  // Checks the type's range and not min and max, so a value outside the object's own limits can be
  // set this way; Drive's Write checks those limits.
  if (v < DataTypeMin(o->type) || v > DataTypeMax(o->type)) return std::unexpected(abort_code::kValueRangeExceeded);
  o->value = v;
  return {};
}

std::expected<std::vector<uint8_t>, uint32_t> Dictionary::GetBytes(uint32_t key) const {
  const Object* o = Find(key);
  if (!o) return std::unexpected(Missing(*this, key));
  if (o->kind == ObjectKind::Integer) return std::unexpected(abort_code::kTypeLengthMismatch);
  return o->bytes;
}

std::expected<void, uint32_t> Dictionary::SetBytes(uint32_t key, std::vector<uint8_t> bytes) {
  Object* o = Find(key);
  if (!o) return std::unexpected(Missing(*this, key));
  if (o->kind == ObjectKind::Integer) return std::unexpected(abort_code::kTypeLengthMismatch);
  o->bytes = std::move(bytes);
  return {};
}

std::expected<void, uint32_t> Dictionary::SetText(uint32_t key, std::string_view text) {
  // Stored without a terminating zero. SetBytes does the kind check, so a block accepts text too.
  return SetBytes(key, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace drivesim

#pragma once
// The simulated drive's object dictionary: integer objects with a data type,
// limits and access, text objects and byte blocks, addressed by index and
// subindex. It knows nothing of frames or of any file format; loaders fill it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace drivesim {

// Abort codes the drive answers with (the usual CANopen object-access codes).
namespace abort_code {
inline constexpr uint32_t kCommandNotValid = 0x05040001;
inline constexpr uint32_t kToggleNotAlternated = 0x05030000;
inline constexpr uint32_t kReadOfWriteOnly = 0x06010001;
inline constexpr uint32_t kWriteOfReadOnly = 0x06010002;
inline constexpr uint32_t kObjectDoesNotExist = 0x06020000;
inline constexpr uint32_t kTypeLengthMismatch = 0x06070010;
inline constexpr uint32_t kSubIndexDoesNotExist = 0x06090011;
inline constexpr uint32_t kValueRangeExceeded = 0x06090030;
}  // namespace abort_code

enum class DataType { Integer8, Integer16, Integer32, Unsigned8, Unsigned16, Unsigned32 };

// "Integer8" ... "Unsigned32"; nullopt for any other name (case-sensitive).
std::optional<DataType> ParseDataType(std::string_view name);
std::string_view DataTypeName(DataType t);
// Value bytes on the wire: 1, 2 or 4.
int DataTypeWidth(DataType t);
bool DataTypeSigned(DataType t);
// The full range of the type.
int64_t DataTypeMin(DataType t);
int64_t DataTypeMax(DataType t);

enum class ObjectKind { Integer, Text, Block };
enum class Access { ReadWrite, ReadOnly, WriteOnly };

std::optional<Access> ParseAccess(std::string_view name);  // "rw", "ro", "wo"

// One object address as one integer: (index << 8) | subindex.
constexpr uint32_t OdKey(uint16_t index, uint8_t sub) { return (uint32_t(index) << 8) | sub; }

struct Object {
  uint16_t index = 0;
  uint8_t sub = 0;
  ObjectKind kind = ObjectKind::Integer;
  DataType type = DataType::Unsigned16;  // integer objects only
  Access access = Access::ReadWrite;
  int64_t value = 0;           // integer objects
  int64_t min = 0, max = 0;    // integer objects; within the type's range
  std::vector<uint8_t> bytes;  // text and block objects
  std::string name;

  uint32_t Key() const { return OdKey(index, sub); }
  bool Readable() const { return access != Access::WriteOnly; }
  bool Writable() const { return access != Access::ReadOnly; }
};

class Dictionary {
 public:
  // Adds or replaces an object. Fails when an integer object's value or limits
  // lie outside its type's range, or min exceeds max.
  utilx::Status Add(Object obj);

  const Object* Find(uint32_t key) const;
  Object* Find(uint32_t key);
  // True when some object has this index (tells a missing subindex from a
  // missing object).
  bool HasIndex(uint16_t index) const;

  // Direct access for tests and the control channel: no access or limit checks
  // beyond the type's range. Fail with the abort code a drive would give.
  std::expected<int64_t, uint32_t> GetInt(uint32_t key) const;
  std::expected<void, uint32_t> SetInt(uint32_t key, int64_t v);
  std::expected<std::vector<uint8_t>, uint32_t> GetBytes(uint32_t key) const;
  std::expected<void, uint32_t> SetBytes(uint32_t key, std::vector<uint8_t> bytes);
  std::expected<void, uint32_t> SetText(uint32_t key, std::string_view text);

  const std::map<uint32_t, Object>& Objects() const { return objects_; }

 private:
  std::map<uint32_t, Object> objects_;
};

// Parses the dictionary's text form (described in dictionary_file.cpp).
// Errors name the line: "line %d: %s".
utilx::Result<Dictionary> ParseDictionary(std::string_view text);
utilx::Result<Dictionary> LoadDictionaryFile(const std::string& path);
// The dictionary shipped as dict/default.dict, built into the library.
Dictionary DefaultDictionary();

}  // namespace drivesim

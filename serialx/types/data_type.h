#pragma once
// The data type of an integer object: its width on the wire, its sign and
// the function code of an expedited write.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "utilx/error.h"

namespace serialx::types {

class DataType {
 public:
  DataType() = default;
  DataType(std::string name) : name_(std::move(name)) {}  // NOLINT: a data type is its name
  DataType(const char* name) : name_(name) {}             // NOLINT

  static const DataType Integer8, Integer16, Integer32, Unsigned8, Unsigned16, Unsigned32;

  // Value bytes a read reply hands to ToInt; 0 for an unknown name.
  int Size() const;
  // Write function code (0x23, 0x2B, 0x2F); 0 for an unknown name.
  int GetFn() const;
  // The type field of a universal-access write on CAN FD; 0 for an unknown name.
  int USDOType() const;
  bool IsValid() const;
  const std::string& String() const { return name_; }
  bool Empty() const { return name_.empty(); }

  // Decodes the value bytes of a read reply, little-endian, sign- or
  // zero-extended by type. The value is 0 on error.
  [[nodiscard]] utilx::Result<int64_t> ToInt(std::span<const uint8_t> bytes) const;

  friend bool operator==(const DataType&, const DataType&) = default;

 private:
  std::string name_;
};

// The universal-access type code of text.
inline constexpr int kUSDOTypeText = 9;

}  // namespace serialx::types

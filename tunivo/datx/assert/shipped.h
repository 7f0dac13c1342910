#pragma once

// The workbooks that ship inside the program (DATs, master.xlsx, orig.xlsx and
// the position tables under "extends/"), generated at build time and embedded.
// Lookup is by exact name only: a name is never turned into a path.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunivo::datx::assert_files {

// The bytes of one shipped file, e.g. "1.12.0.2_EN.dat", "master.xlsx",
// "extends/position-table_EN.xlsx"; nullopt for any other name.
std::optional<std::span<const uint8_t>> ShippedFile(std::string_view name);

// Every shipped name, in ascending byte order.
std::vector<std::string_view> ShippedNames();

}  // namespace tunivo::datx::assert_files

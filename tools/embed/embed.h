#pragma once

// Turns a tree of files into one C++ source: a byte array per file and a
// sorted name table with the two lookup functions of an embedded-file header.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace embed {

struct EmbedFile {
  std::string name;  // relative to the tree's root, "/"-separated
  std::vector<uint8_t> data;
};

// Every regular file below root (any depth), named relative to root with "/"
// separators, sorted by name in byte order.
utilx::Result<std::vector<EmbedFile>> CollectTree(const std::filesystem::path& root);

// The C++ source defining, in namespace ns, ShippedFile(name) and
// ShippedNames() over files; include is the header that declares them.
// Duplicate names are refused.
utilx::Result<std::string> RenderSource(std::string_view ns, std::string_view include, std::vector<EmbedFile> files);

// Writes text to path through a temporary file, leaving the old file when the
// content is unchanged (so the build does not recompile it).
utilx::Status WriteIfChanged(const std::filesystem::path& path, std::string_view text);

}  // namespace embed

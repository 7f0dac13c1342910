/*
 * Small file helpers for the log tests, which put files in place and bring contents and folder
 * listings into a form that is easy to compare.
 */
#pragma once
// Test helpers: a temporary folder and whole-file reads.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utilx/testing/temp_dir.h"

namespace tunivo::xlog::testing {

using utilx::testing::TempDir;

// A file that cannot be opened also gives an empty string, so an empty result does not prove that
// the file exists.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier contents; the unnamed stream closes at the end of its statement, so the data is
// written out on return.
inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A final newline adds no empty element: "a\nb\n" gives two lines, as "a\nb" does.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// File names in dir (not recursive), sorted.
inline std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tunivo::xlog::testing

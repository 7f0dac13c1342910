#pragma once
// Test and benchmark helper: runs the openpyxl script under testdata/ with
// the system's Python, where the Debian package installs openpyxl.

#include <optional>
#include <string>
#include <vector>

namespace xlsx::fixture {

// True when python3 can import openpyxl.
bool OpenpyxlAvailable();
// Runs testdata/<script> with args; its standard output, or nothing when it fails.
std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args);

}  // namespace xlsx::fixture

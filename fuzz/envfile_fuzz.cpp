// The environment file's parser: entries written back in their quoted form
// parse to the same entries.

#include "fuzz/common.h"
#include "tunivo/envs/envfile.h"

namespace {

// The backslash is escaped too; otherwise a value holding a backslash followed by n would read
// back as a line break.
std::string quoted(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = tunivo::envs::Parse(fuzz::AsText(data, size));
  if (!entries) {
    // Refused input is a normal outcome, but its error must begin with the line.
    FUZZ_CHECK(entries.error().Text().starts_with("line "));
    return 0;
  }
  std::string again;
  for (const auto& e : *entries) {
    // An equals sign inside a key would move the split when the rebuilt text is parsed again.
    FUZZ_CHECK(!e.Key.empty() && e.Key.find('=') == std::string::npos);
    FUZZ_CHECK(e.Value.find('\0') == std::string::npos);
    FUZZ_CHECK(e.Line >= 1);
    again += e.Key + "=" + quoted(e.Value) + "\n";
  }
  auto back = tunivo::envs::Parse(again);
  // Equal sizes keep the indexing below in bounds. Line is not compared, since rewriting puts each
  // entry on its own single line.
  FUZZ_CHECK(back && back->size() == entries->size());
  for (size_t i = 0; i < back->size(); ++i) {
    FUZZ_CHECK((*back)[i].Key == (*entries)[i].Key);
    FUZZ_CHECK((*back)[i].Value == (*entries)[i].Value);
  }
  return 0;
}

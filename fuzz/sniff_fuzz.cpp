// Content sniffing: a type for any bytes, decided by the leading bytes only.

#include "fuzz/common.h"
#include "tunivo/binx/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::string type = tunivo::binx::DetectContentType(text);
  FUZZ_CHECK(!type.empty() && type.find('/') != std::string::npos);
  FUZZ_CHECK(tunivo::binx::DetectContentType(std::span(reinterpret_cast<const std::byte*>(data), size)) == type);
  FUZZ_CHECK(tunivo::binx::DetectContentType(text.substr(0, tunivo::binx::kSniffLen)) == type);
  return 0;
}

// Unit-conversion formula texts of the workbooks' object rows.

#include "fuzz/common.h"
#include "tunivo/datx/params/formula/formula.h"
#include "utilx/json.h"

using namespace tunivo::datx::params::formula;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto f = NewFormula(text);
  if (f && *f && fuzz::ValidUtf8(text)) {
    // The record the front end gets is JSON that reads back as itself.
    const auto j = ToJson(std::shared_ptr<const Formula>(*f));
    auto back = utilx::ParseJson<nlohmann::ordered_json>(utilx::DumpJson(j));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(utilx::DumpJson(*back) == utilx::DumpJson(j));
  }
  (void)decodeUNIT(text);
  return 0;
}

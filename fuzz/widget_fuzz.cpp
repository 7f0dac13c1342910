// Widget descriptions of the workbooks' object rows, for every widget kind.
//
// Input: the kind, then the description text.

#include "fuzz/common.h"
#include "tunivo/datx/params/ux/ux.h"
#include "utilx/json.h"

using namespace tunivo::datx::params::ux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kKinds[] = {"Bit", "Bit_Group", "Droplist", "5_Segment_Code", "Checkbox", "Common", "Other"};
  fuzz::Input in(data, size);
  const char* kind = kKinds[in.Byte() % std::size(kKinds)];
  const std::string desc = in.RestText();
  CommentUX c{desc};
  auto u = c.ToUX(kind);
  // Two levels are tested, the result and the widget inside it. JSON text is UTF-8, so other
  // descriptions skip the round trip.
  if (u && *u && fuzz::ValidUtf8(desc)) {
    FUZZ_CHECK(!(*u)->Type.empty());
    const auto j = ToJson(*u);
    // The ordered type keeps the keys in their order, so the two dumps can be compared as text.
    auto back = utilx::ParseJson<nlohmann::ordered_json>(utilx::DumpJson(j));
    FUZZ_CHECK(back && utilx::DumpJson(*back) == utilx::DumpJson(j));
  }
  // Splitting may drop characters but must not add any.
  if (auto kv = toKV(desc)) FUZZ_CHECK(kv->key.size() + kv->value.size() <= desc.size());
  (void)isConditionTxt(desc);
  return 0;
}

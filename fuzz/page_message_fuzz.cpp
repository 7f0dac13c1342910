// The page's call messages as both transports read them: JSON from the page,
// its id, name and argument list, the arguments decoded into an
// operation's parameter types, and the result message written back.

#include <map>
#include <optional>

#include "fuzz/common.h"
#include "tunivo/shell/args.h"
#include "tunivo/shell/messages.h"
#include "utilx/json.h"

using tunivo::shell::Json;

namespace {

// Compact text of a message, and that it reads back as the same text.
void roundTrip(const Json& j) {
  const std::string text = tunivo::shell::DumpMessage(j);
  auto back = utilx::ParseJson<Json>(text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(tunivo::shell::DumpMessage(*back) == text);
}

template <class... A>
void decode(const Json& args) {
  auto r = tunivo::shell::DecodeArgs<A...>(args);
  if (!r) FUZZ_CHECK(!r.error().Text().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = utilx::ParseJson<Json>(fuzz::AsText(data, size));
  if (!parsed || !parsed->is_object()) return 0;
  const Json& m = *parsed;
  auto text = [&](const char* key) -> const std::string* {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const Json args = m.contains("args") ? m["args"] : Json(nullptr);
  if (!args.is_null() && !args.is_array()) return 0;
  const std::string* id = text("id");
  const std::string* name = text("name");
  if (!name) return 0;

  decode<int64_t, std::string, double, bool>(args);
  decode<std::vector<int>, std::optional<std::string>, std::map<std::string, int64_t>>(args);
  decode<uint8_t, int16_t, uint32_t, std::vector<std::string>>(args);
  decode<std::map<int, std::vector<double>>, std::optional<int64_t>>(args);

  roundTrip(tunivo::shell::EventMessage(*name, args.is_null() ? Json::array() : args));
  if (id) {
    roundTrip(tunivo::shell::ResultMessage(*id, tunivo::shell::Outcome::Of(args)));
    roundTrip(tunivo::shell::ResultMessage(*id, tunivo::shell::Outcome::Reject(*name)));
  }
  return 0;
}

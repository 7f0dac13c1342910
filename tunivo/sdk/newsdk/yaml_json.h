#pragma once
// YAML documents as JSON: the release notes the program carries and the
// update store holds are YAML; the page reads JSON.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utilx/error.h"

namespace tunivo::newsdk {

// The first document of text as JSON, keeping the order of mapping keys.
// Quoted scalars are texts. Plain scalars follow the YAML 1.2 core schema:
// null ("~", "null", nothing), booleans ("true"/"false" in any of the three
// spellings), decimal, octal ("0o") and hexadecimal ("0x") integers, decimal
// floats; anything else (dates among them) is a text. Infinities and NaN
// have no JSON form and stay texts. Mapping keys are texts. Aliases are
// refused (a small document can expand them without bound).
utilx::Result<nlohmann::ordered_json> YamlToJson(std::string_view text);

// YamlToJson, dumped as compact JSON text.
utilx::Result<std::string> YamlToJsonText(std::string_view text);

}  // namespace tunivo::newsdk

#include "tunivo/sdk/newsdk/yaml_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <regex>

#include <yaml-cpp/yaml.h>

namespace tunivo::newsdk {

namespace {

using nlohmann::ordered_json;

// Deep enough for any release notes; a deeper document is refused rather
// than walked on the stack.
constexpr int kMaxDepth = 64;

bool isNull(const std::string& s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> asBool(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

std::optional<ordered_json> asInt(const std::string& s) {
  static const std::regex dec("[-+]?[0-9]+"), oct("0o[0-7]+"), hex("0x[0-9a-fA-F]+");
  int base = 0;
  std::string_view digits = s;
  bool negative = false;
  if (std::regex_match(s, dec)) {
    base = 10;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
  } else if (std::regex_match(s, oct)) {
    base = 8;
    digits.remove_prefix(2);
  } else if (std::regex_match(s, hex)) {
    base = 16;
    digits.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // too large: a text
  if (negative) {
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return ordered_json(static_cast<int64_t>(0 - v));
  }
  return ordered_json(v);
}

std::optional<double> asFloat(const std::string& s) {
  static const std::regex flt(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (!std::regex_match(s, flt)) return std::nullopt;
  double d = 0;
  std::string_view v = s;
  if (v.front() == '+') v.remove_prefix(1);
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

ordered_json scalar(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  // A quoted or explicitly tagged text keeps its text; "!" is the tag of a
  // quoted scalar, "?" that of a plain one.
  if (n.Tag() != "?") return s;
  if (isNull(s)) return nullptr;
  if (auto b = asBool(s)) return *b;
  if (auto i = asInt(s)) return *i;
  if (auto d = asFloat(s)) return *d;
  return s;
}

utilx::Result<ordered_json> convert(const YAML::Node& n, int depth) {
  if (depth > kMaxDepth) return std::unexpected(utilx::Error::New("yaml: document nested too deeply"));
  switch (n.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return ordered_json(nullptr);
    case YAML::NodeType::Scalar:
      return scalar(n);
    case YAML::NodeType::Sequence: {
      ordered_json arr = ordered_json::array();
      for (const auto& item : n) {
        auto v = convert(item, depth + 1);
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      return arr;
    }
    case YAML::NodeType::Map: {
      ordered_json obj = ordered_json::object();
      for (const auto& kv : n) {
        if (!kv.first.IsScalar()) return std::unexpected(utilx::Error::New("yaml: a mapping key is not a scalar"));
        auto v = convert(kv.second, depth + 1);
        if (!v) return v;
        obj[kv.first.Scalar()] = std::move(*v);
      }
      return obj;
    }
  }
  return ordered_json(nullptr);
}

}  // namespace

utilx::Result<ordered_json> YamlToJson(std::string_view text) {
  // yaml-cpp resolves aliases to shared nodes, so a chain of them is walked
  // once per use: refuse them before parsing.
  {
    std::string_view t = text;
    // An alias is "*name" where a value can start; a "*" inside quotes or a
    // plain text passes. A cheap, conservative scan: '*' after ": ", "- ",
    // "[", "{", "," or at a line start.
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] != '*') continue;
      size_t j = i;
      while (j > 0 && t[j - 1] == ' ') --j;
      char before = j == 0 ? '\n' : t[j - 1];
      if (before == '\n' || before == ':' || before == '-' || before == '[' || before == '{' || before == ',')
        return std::unexpected(utilx::Error::New("yaml: aliases are not accepted"));
    }
  }
  try {
    YAML::Node root = YAML::Load(std::string(text));
    return convert(root, 0);
  } catch (const YAML::Exception& e) {
    return std::unexpected(utilx::Error::New(std::string("yaml: ") + e.what()));
  }
}

utilx::Result<std::string> YamlToJsonText(std::string_view text) {
  auto j = YamlToJson(text);
  if (!j) return std::unexpected(j.error());
  return j->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tunivo::newsdk

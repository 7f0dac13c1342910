/*
 * Picks the program's version out of its release notes: top-level keys are split into three digit
 * groups, compared group by group, and the greatest is kept. The digits stay text throughout, so a
 * long group cannot overflow an integer.
 */
#include "tunivo/sdk/newsdk/release.h"

#include "tunivo/envs/embedded.h"

namespace tunivo::newsdk {

const utilx::Error ErrNoValidVersion = utilx::Error::New("release log has no valid version");

std::optional<ReleaseVersion> ParseReleaseVersion(std::string_view key) {
  ReleaseVersion v{std::string(key), {}};
  size_t part = 0;
  for (char c : key) {
    if (c == '.') {
      // The group just closed must hold a digit, which stops "1..3" at its second dot. A third dot
      // brings part to 3 and returns before parts is indexed past its end.
      if (v.parts[part].empty() || ++part == 3) return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      v.parts[part].push_back(c);
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || v.parts[2].empty()) return std::nullopt;
  return v;
}

int VersionPartCompare(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    size_t i = s.find_first_not_of('0');
    // A group of zeros alone has no other digit to start from and becomes "0", so "000" equals
    // "0".
    return i == std::string_view::npos ? std::string_view("0") : s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros the longer group is the greater number, as 14 is over 8; at equal length
  // text order is number order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool ReleaseVersionGreater(const ReleaseVersion& a, const ReleaseVersion& b) {
  for (size_t i = 0; i < 3; ++i) {
    int c = VersionPartCompare(a.parts[i], b.parts[i]);
    if (c != 0) return c > 0;
  }
  return false;
}

utilx::Result<ReleaseVersion> LatestReleaseVersion(const nlohmann::ordered_json& notes) {
  std::optional<ReleaseVersion> best;
  if (notes.is_object()) {
    for (const auto& [key, _] : notes.items()) {
      auto v = ParseReleaseVersion(key);
      if (v && (!best || ReleaseVersionGreater(*v, *best))) best = std::move(v);
    }
  }
  if (!best) return std::unexpected(ErrNoValidVersion);
  return *best;
}

std::string ReleaseNotesName(std::string_view lang) {
  return std::string("release_notes_") + (lang == "en" ? "en" : "zh") + ".yml";
}

std::optional<std::string_view> LocalReleaseLogRaw(std::string_view lang) {
  auto f = envs::files::ShippedFile(ReleaseNotesName(lang));
  if (!f) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(f->data()), f->size());
}

}  // namespace tunivo::newsdk

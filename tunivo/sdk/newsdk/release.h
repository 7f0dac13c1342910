#pragma once
// The program's version, which it knows only from the release notes it
// carries: the greatest key of three groups of decimal digits.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utilx/error.h"

namespace tunivo::newsdk {

struct ReleaseVersion {
  std::string raw;                   // the key as written
  std::array<std::string, 3> parts;  // the digits of major, minor and patch
};

// "1.4.14" and the like; anything with a fourth part, a sign, blanks or an
// empty group is no program version.
std::optional<ReleaseVersion> ParseReleaseVersion(std::string_view key);

// Compares two digit groups as numbers of any length: leading zeros aside,
// more digits is greater, then digit by digit. <0, 0 or >0.
int VersionPartCompare(std::string_view a, std::string_view b);

// a > b, major first; the first part that differs decides.
bool ReleaseVersionGreater(const ReleaseVersion& a, const ReleaseVersion& b);

// The greatest version key among the top-level keys of notes; of two that
// compare equal the first met stays. "release log has no valid version"
// when there is none.
utilx::Result<ReleaseVersion> LatestReleaseVersion(const nlohmann::ordered_json& notes);

extern const utilx::Error ErrNoValidVersion;

// The carried release notes of a language ("en" or "zh"; anything else is
// "zh"), and the name they are carried under.
std::string ReleaseNotesName(std::string_view simpleLangLower);
std::optional<std::string_view> LocalReleaseLogRaw(std::string_view simpleLangLower);

}  // namespace tunivo::newsdk

#pragma once
// The carried environment file and what programs started by this one see of
// the environment.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tunivo::envs {

namespace files {
// The embedded file set: ".env" and the release notes
// ("release_notes_en.yml", "release_notes_zh.yml") at its root.
std::optional<std::span<const uint8_t>> ShippedFile(std::string_view name);
std::vector<std::string_view> ShippedNames();
}  // namespace files

// The name of the carried environment file in the set.
inline constexpr std::string_view kEnvFileName = ".env";

// The text of the carried environment file; none when the program lacks it.
std::optional<std::string_view> EmbeddedEnvFile();

// The process environment as "KEY=value" entries without the secret keys
// (IsSecretKey): what a program this one starts is given, so a password
// read at start never travels further.
std::vector<std::string> ChildEnvironment();

}  // namespace tunivo::envs

/*
 * Gives the carried settings file as a view of its bytes and copies the process environment
 * without its secret keys.
 */
#include "tunivo/envs/embedded.h"

#include "tunivo/envs/envfile.h"

extern char** environ;

namespace tunivo::envs {

std::optional<std::string_view> EmbeddedEnvFile() {
  auto bytes = files::ShippedFile(kEnvFileName);
  if (!bytes) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    // Without '=' eq is npos, and the whole entry counts as the key.
    if (IsSecretKey(entry.substr(0, eq))) continue;
    out.emplace_back(entry);
  }
  return out;
}

}  // namespace tunivo::envs

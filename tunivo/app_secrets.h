#pragma once
// The comparison and the remembered token behind the two secret checks.

#include <string>
#include <string_view>

namespace tunivo {

// Whether an entry equals a secret, in time that depends on neither.
bool SameSecret(std::string_view entry, std::string_view secret);

// The token that stands for a passphrase under a per-install salt.
std::string ExpertToken(std::string_view passphrase, std::string_view salt);

}  // namespace tunivo

/*
 * Looks up a record member in two passes, so an exact name wins even when a differently cased one
 * stands before it.
 */
#include "tunivo/shell/args.h"

#include "utilx/text.h"
namespace tunivo::shell {

namespace {}  // namespace

const Json* FindField(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.key() == name) return &it.value();
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (utilx::EqualFold(it.key(), name)) return &it.value();
  return nullptr;
}

}  // namespace tunivo::shell

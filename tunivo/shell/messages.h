#pragma once
// What both transports carry to the page, in one form: a call's result and a
// program event, and the per-run token that the page's messages must carry.
//
//   result  {"id", "kind": "value"|"nothing"|"error", "value" | "error"}
//   event   {"name", "args": [...]}

#include <string>
#include <string_view>

#include "tunivo/shell/args.h"

namespace tunivo::shell {

Json ResultMessage(const std::string& callId, const Outcome& out);
Json EventMessage(const std::string& name, const Json& args);

// Compact JSON text; invalid UTF-8 in a text is replaced, never thrown.
std::string DumpMessage(const Json& j);

// 64 hex digits from the system's random source.
std::string NewToken();
// Compares in constant time in the content, so timing tells a forger nothing.
bool SameToken(std::string_view a, std::string_view b);

}  // namespace tunivo::shell

#pragma once
// Opening a web address in the system browser. The address comes from the
// page, so only plain web addresses are handed on: a file: or custom-scheme
// address could start programs through the desktop's opener.

#include <string>
#include <string_view>

#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::binx {

inline const utilx::Error ErrURLRefused = utilx::Error::New("refused to open the address");

// Accepts only absolute http:// and https:// addresses (scheme in any case)
// with a host and without control characters; anything else fails with
// ErrURLRefused, saying why.
utilx::Status CheckBrowserURL(std::string_view url);

// Checks url, then runs `xdg-open <url>` through the process's Runner and
// waits for the opener within ctx.
utilx::Status OpenURL(const utilx::Context& ctx, const std::string& url);

}  // namespace tunivo::binx

/*
 * Checks a web address and, if it passes, hands it to the desktop's opener through the process's
 * Runner. OpenURL calls CheckBrowserURL first and returns its refusal unchanged, so a refused
 * address starts nothing. The check looks for control characters, then at the scheme, then at the
 * host, and the first test that fails gives the reason.
 */
#include "tunivo/binx/browser.h"

#include <fmt/format.h>

#include "tunivo/binx/runner.h"

namespace tunivo::binx {

namespace {

constexpr std::string_view kOpener = "xdg-open";

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

utilx::Status Refuse(std::string_view why) {
  return utilx::Fail(utilx::Wrap(ErrURLRefused, fmt::format("refused to open the address: {}", why)));
}

}  // namespace

utilx::Status CheckBrowserURL(std::string_view url) {
  // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and be
  // refused as below 0x20.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return Refuse("it holds a control character");
  size_t rest = 0;
  if (StartsWithNoCase(url, "http://")) rest = 7;
  else if (StartsWithNoCase(url, "https://")) rest = 8;
  else return Refuse("only http:// and https:// addresses are opened");
  std::string_view authority = url.substr(rest);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The host is what follows any user part; a port alone is no host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return Refuse("the address names no host");
  return utilx::Ok();
}

utilx::Status OpenURL(const utilx::Context& ctx, const std::string& url) {
  if (auto st = CheckBrowserURL(url); !st) return st;
  return DefaultRunner()->Run(ctx, {std::string(kOpener), url}, {});
}

}  // namespace tunivo::binx

/*
 * Turns the raw bytes of a request head into an HttpRequest and decides whether that request may
 * go on. FindHeadEnd measures the head, ParseHead takes apart what lies before the blank line, and
 * Authenticate, OriginAllowed and BodyLength then judge the parsed result. Those checks look
 * headers up by lower-case name and rely on ParseHead having stored them that way. A refusal is
 * returned as a value, so the caller has to look for one before using the result.
 */
#include "tunivo/shell/http_request.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "tunivo/shell/messages.h"
#include "utilx/text.h"

namespace tunivo::shell {

namespace {

// Changes ASCII letters only and ignores the locale, so header names compare the same on every
// system.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Header values lose spaces and tabs only.
std::string_view Trim(std::string_view s) { return utilx::Trim(s, " \t"); }

HttpRefusal BadRequest() { return {400, "bad request"}; }

// The names this server answers to: a page of any other site that resolves
// its own name to 127.0.0.1 is refused.
bool IsThisServer(std::string_view hostPort, uint16_t port) {
  const std::string h = Lower(hostPort);
  return h == fmt::format("127.0.0.1:{}", port) || h == fmt::format("localhost:{}", port);
}

}  // namespace

std::optional<std::string> Unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be there: "%41" has size 3 and passes at i = 0, while "%4" has size 2 and
      // is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      unsigned v = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      // from_chars stops at the first character that is not hex, so "%4g" parses as 4 but leaves p
      // one short of the end. A value of 0 is the escaped NUL.
      if (ec != std::errc() || p != s.data() + i + 3 || v == 0) return std::nullopt;
      out.push_back(static_cast<char>(v));
      i += 2;
    } else if (c == '\0') {  // as refused as its escaped form
      return std::nullopt;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

HeadEnd FindHeadEnd(std::string_view received, size_t maxHeaderBytes) {
  const HttpRefusal tooLarge{431, "request header too large"};
  size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (received.size() > maxHeaderBytes) return tooLarge;
    return std::optional<size_t>();
  }
  // The end may arrive in the same read that passes the bound, so finding it does not excuse an
  // oversized head. The bound counts the bytes before the blank line.
  if (end > maxHeaderBytes) return tooLarge;
  return std::optional<size_t>(end);
}

std::variant<HttpRequest, HttpRefusal> ParseHead(std::string_view head) {
  HttpRequest req;
  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  // The target is what lies between the first and the last space; in "GET / HTTP/1.1" these are at
  // 3 and 5. With a single space both searches give the same position and there is no version.
  if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) return BadRequest();
  req.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The split at '?' comes before decoding, so an escaped %3F stays part of the path.
  std::string_view rawPath = target.substr(0, target.find('?'));
  auto path = Unescape(rawPath, false);
  if (!path || !path->starts_with('/')) return BadRequest();
  req.path = *path;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    std::string_view qs = target.substr(q + 1);
    while (!qs.empty()) {
      std::string_view pair = qs.substr(0, qs.find('&'));
      // The last pair has no '&' after it, so the min keeps the extra one from running past the
      // end of qs.
      qs.remove_prefix(std::min(qs.size(), pair.size() + 1));
      auto eq = pair.find('=');
      auto k = Unescape(pair.substr(0, eq), true);
      auto v = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
      // emplace leaves an existing key alone, so the first value of a repeated key counts.
      if (k && v) req.query.emplace(*k, *v);
    }
  }
  for (std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2); !rest.empty();) {
    auto e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest.remove_prefix(e == std::string_view::npos ? rest.size() : e + 2);
    auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return BadRequest();
    auto name = Lower(h.substr(0, colon));
    // A repeated Host could smuggle a second name past the check.
    if (name == "host" && req.headers.contains(name)) return BadRequest();
    // Assignment makes the last of a repeated header win, unlike the query.
    req.headers[name] = std::string(Trim(h.substr(colon + 1)));
  }
  return req;
}

std::string TokenCookie(uint16_t port) { return fmt::format("tunivo_token_{}", port); }

Access Authenticate(const HttpRequest& req, uint16_t port, std::string_view token) {
  auto host = req.headers.find("host");
  if (host == req.headers.end() || !IsThisServer(host->second, port))
    return Access{HttpRefusal{403, "forbidden host"}, false};

  bool byQuery = false;
  bool authed = false;
  if (auto a = req.headers.find("authorization"); a != req.headers.end() && a->second.starts_with("Bearer "))
    authed = SameToken(Trim(std::string_view(a->second).substr(7)), token);
  // Tried only when the bearer token did not match, so byQuery stays false for a request that
  // carries both correctly.
  if (auto q = req.query.find("token"); !authed && q != req.query.end()) authed = byQuery = SameToken(q->second, token);
  const std::string cookie = TokenCookie(port);
  if (auto c = req.headers.find("cookie"); !authed && c != req.headers.end()) {
    std::string_view cookies = c->second;
    while (!cookies.empty() && !authed) {
      auto semi = cookies.find(';');
      std::string_view one = Trim(cookies.substr(0, semi));
      cookies.remove_prefix(semi == std::string_view::npos ? cookies.size() : semi + 1);
      auto eq = one.find('=');
      // A wrong value does not end the loop; a later cookie of the same name may still match.
      if (eq != std::string_view::npos && one.substr(0, eq) == cookie) authed = SameToken(one.substr(eq + 1), token);
    }
  }
  if (!authed) return Access{HttpRefusal{401, "missing or wrong token"}, false};
  return Access{std::nullopt, byQuery};
}

bool OriginAllowed(const HttpRequest& req, uint16_t port) {
  auto o = req.headers.find("origin");
  if (o == req.headers.end()) return true;
  std::string_view origin = o->second;
  const std::string scheme = "http://";
  if (origin.size() < scheme.size() || Lower(origin.substr(0, scheme.size())) != scheme) return false;
  // The rest must equal host and port exactly, so even a trailing slash is refused.
  return IsThisServer(origin.substr(scheme.size()), port);
}

std::variant<size_t, HttpRefusal> BodyLength(const HttpRequest& req, size_t maxBodyBytes) {
  // Checked first, so a request that sends both this header and a length is still refused.
  if (req.headers.contains("transfer-encoding")) return HttpRefusal{501, "chunked bodies not supported"};
  auto cl = req.headers.find("content-length");
  if (cl == req.headers.end()) return HttpRefusal{411, "length required"};
  size_t want = 0;
  const std::string& v = cl->second;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), want);
  // Empty text, a sign and overflow set ec; "1e2" parses as 1 and is caught by p stopping at the
  // 'e'.
  if (ec != std::errc() || p != v.data() + v.size()) return HttpRefusal{400, "bad content length"};
  if (want > maxBodyBytes) return HttpRefusal{413, "request body too large"};
  return want;
}

}  // namespace tunivo::shell

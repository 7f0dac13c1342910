#pragma once
// The loopback server's request head and its checks, without sockets: where
// the head ends, what it says, whether it names this server and carries the
// run's token, and how long a POST body it announces.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tunivo::shell {

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// An answer that ends the request: a status and its plain-text body.
struct HttpRefusal {
  int status = 400;
  std::string text;
  bool operator==(const HttpRefusal&) const = default;
};

// Where the head ends ("\r\n\r\n") in the bytes read so far: nullopt while it
// may still come, a 431 refusal once it is longer than the bound.
using HeadEnd = std::variant<std::optional<size_t>, HttpRefusal>;
HeadEnd FindHeadEnd(std::string_view received, size_t maxHeaderBytes);

// The request line and headers (the head without its blank line); the body
// stays empty. A malformed line, an escaped NUL or a second Host is a 400.
std::variant<HttpRequest, HttpRefusal> ParseHead(std::string_view head);

// Percent-decoding; NUL, raw or escaped, and malformed escapes are refused.
std::optional<std::string> Unescape(std::string_view s, bool plusIsSpace);

// The cookie that carries the token; cookies do not tell ports apart, so each
// run names its own.
std::string TokenCookie(uint16_t port);

struct Access {
  std::optional<HttpRefusal> refusal;  // 403 for a foreign host, 401 without the token
  bool byQuery = false;                // the token came as ?token=, the page gets the cookie
};

// Host must name this server (127.0.0.1 or localhost with its port); the token
// is taken from "Authorization: Bearer", then the query, then the cookie.
Access Authenticate(const HttpRequest& req, uint16_t port, std::string_view token);

// A POST's Origin, when it has one, must be this server: a page of another
// port on this host is same-site for cookies.
bool OriginAllowed(const HttpRequest& req, uint16_t port);

// The body length a POST announces, or the refusal: chunked bodies (501), no
// length (411), a malformed one (400), one over the bound (413).
std::variant<size_t, HttpRefusal> BodyLength(const HttpRequest& req, size_t maxBodyBytes);

}  // namespace tunivo::shell

/*
 * Checks the request head functions with tables of literal heads, each case naming the expected
 * value or refusal. Most tests send their text through ParseHead by way of Head and then call the
 * check under test, so they also cover the lower-casing and trimming that the checks depend on.
 * FindHeadEnd and the malformed heads are tested directly, since there a refusal can be the
 * expected answer. Nothing is shared between tests but the constant port and token.
 */
#include "tunivo/shell/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace tunivo::shell {
namespace {

// The port the checks are told they serve; the cases use port 1 where a different one is needed.
constexpr uint16_t kPort = 4711;
// Has 32 characters, so the 31-character prefix and the 33-character variant below test the length
// comparison on otherwise equal text.
const std::string kToken(32, 'a');

// For heads that must parse. A refusal is recorded as a failure without stopping the test, and an
// empty request is returned, so the caller's own expectations still run.
HttpRequest Head(std::string_view head) {
  auto r = ParseHead(head);
  if (auto* refusal = std::get_if<HttpRefusal>(&r)) ADD_FAILURE() << head << " refused: " << refusal->text;
  return std::holds_alternative<HttpRequest>(r) ? std::get<HttpRequest>(r) : HttpRequest{};
}

TEST(HttpHead, EndIsFoundWithinTheBound) {
  struct Case {
    const char* what;
    std::string received;
    size_t max;
    std::optional<size_t> end;  // when not refused
    bool tooLarge;
  };
  // The request line "GET / HTTP/1.1" is 14 bytes long, so its end is found at 14: a bound of 14
  // accepts it and 13 refuses it. Without an end, 16 received bytes under a bound of 16 still wait
  // for more, and 17 are refused.
  const Case cases[] = {
      {"nothing yet", "", 16, std::nullopt, false},
      {"half a head", "GET / HTTP/1.1\r\n", 64, std::nullopt, false},
      {"whole head", "GET / HTTP/1.1\r\n\r\nbody", 64, 14, false},
      {"head exactly at the bound", "GET / HTTP/1.1\r\n\r\n", 14, 14, false},
      {"head past the bound", "GET / HTTP/1.1\r\n\r\n", 13, std::nullopt, true},
      {"no end, bound reached", std::string(16, 'x'), 16, std::nullopt, false},
      {"no end, bound passed", std::string(17, 'x'), 16, std::nullopt, true},
      {"bare newlines do not end it", "GET / HTTP/1.1\n\n", 64, std::nullopt, false},
  };
  for (const auto& c : cases) {
    HeadEnd got = FindHeadEnd(c.received, c.max);
    if (c.tooLarge) {
      // Fatal, because std::get on the next line would throw if the variant held the other
      // alternative.
      ASSERT_TRUE(std::holds_alternative<HttpRefusal>(got)) << c.what;
      EXPECT_EQ(std::get<HttpRefusal>(got), (HttpRefusal{431, "request header too large"})) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::optional<size_t>>(got)) << c.what;
      EXPECT_EQ(std::get<std::optional<size_t>>(got), c.end) << c.what;
    }
  }
}

TEST(HttpHead, MalformedHeadsAreBadRequests) {
  // The array holds string_views so that the raw NUL case can give its length, 17; built from a
  // plain literal it would stop at the NUL after "GET /a". The cases follow the order of the
  // parser: request line, path decoding, then headers.
  const std::string_view heads[] = {
      "",
      "GET",
      "GET /",
      "GET / HTTP/2",
      "GET / FTP/1.0",
      "GET  HTTP/1.1",                         // empty target
      "GET a HTTP/1.1",                        // not a path
      "GET /a%00b HTTP/1.1",                   // escaped NUL
      {"GET /a\0b HTTP/1.1", 17},              // raw NUL
      "GET /a%4 HTTP/1.1",                     // short escape
      "GET /a%zz HTTP/1.1",                    // not hex
      "GET / HTTP/1.1\r\nNoColon",             // header without a colon
      "GET / HTTP/1.1\r\n: empty name",        // header without a name
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b",  // a second host
      "GET / HTTP/1.1\r\nHost: a\r\nhOsT: a",  // the same, in other case
  };
  for (std::string_view h : heads) {
    auto r = ParseHead(h);
    ASSERT_TRUE(std::holds_alternative<HttpRefusal>(r)) << h;
    // Every malformed head gives the same status and text, so the answer does not tell which rule
    // failed.
    EXPECT_EQ(std::get<HttpRefusal>(r), (HttpRefusal{400, "bad request"})) << h;
  }
}

TEST(HttpHead, LineQueryAndHeadersAreTakenApart) {
  // One head gathers the accepted oddities: escapes in path and query, a key without '=', an empty
  // key, a repeated key, and headers with mixed case, outer blanks or no value. The last line has
  // no line break after it, as in a head cut before its blank line.
  HttpRequest r = Head(
      "POST /a%20b/c+d?x=1&y=a+b%26c&flag&=v&bad=%00&x=2 HTTP/1.1\r\n"
      "Host: \t127.0.0.1:1 \r\n"
      "X-Mixed-Case: v:w\r\n"
      "Empty:");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/a b/c+d");  // '+' is a space only in the query
  // Pairs are split before they are decoded, so %26 in y becomes a literal '&' instead of starting
  // a new pair.
  const std::map<std::string, std::string> query = {{"x", "1"}, {"y", "a b&c"}, {"flag", ""}, {"", "v"}};
  EXPECT_EQ(r.query, query);  // the first of a repeated key stays; a bad escape drops its pair
  // Only the first colon separates name from value, which keeps "v:w" whole and the port in Host.
  const std::map<std::string, std::string> headers = {{"host", "127.0.0.1:1"}, {"x-mixed-case", "v:w"}, {"empty", ""}};
  EXPECT_EQ(r.headers, headers);
  EXPECT_TRUE(r.body.empty());
}

TEST(HttpAccess, HostAndTokenForms) {
  const std::string port = std::to_string(kPort);
  // Written out instead of calling TokenCookie, so a change of the cookie's name shows up here.
  const std::string cookie = "tunivo_token_" + port;
  struct Case {
    const char* what;
    std::string head;
    int status;  // 0: granted
    bool byQuery;
  };
  // The host cases carry the right token in the query, so that a 403 can only come from the host.
  // The token cases use a valid host for the same reason. Where two token forms are sent, byQuery
  // shows which of them granted access: a wrong bearer falls through to the query, a right one
  // leaves the query unused.
  const Case cases[] = {
      // Host forms.
      {"ip", "GET /?token=" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + port, 0, true},
      {"localhost", "GET /?token=" + kToken + " HTTP/1.1\r\nHost: localhost:" + port, 0, true},
      {"host in upper case", "GET /?token=" + kToken + " HTTP/1.1\r\nHost: LOCALHOST:" + port, 0, true},
      {"no host", "GET /?token=" + kToken + " HTTP/1.1", 403, false},
      {"host without port", "GET /?token=" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1", 403, false},
      {"other port", "GET /?token=" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:1", 403, false},
      {"foreign name", "GET /?token=" + kToken + " HTTP/1.1\r\nHost: evil.example:" + port, 403, false},
      {"name with a suffix", "GET /?token=" + kToken + " HTTP/1.1\r\nHost: localhost.evil:" + port, 403, false},
      {"ipv6 loopback", "GET /?token=" + kToken + " HTTP/1.1\r\nHost: [::1]:" + port, 403, false},
      {"host checked before the token", "GET / HTTP/1.1\r\nHost: evil.example", 403, false},
      // Token forms.
      {"no token", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port, 401, false},
      {"bearer", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " + kToken, 0, false},
      {"bearer with trailing space",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " + kToken + " ", 0, false},
      {"bearer in lower case", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: bearer " + kToken, 401,
       false},
      {"basic", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Basic " + kToken, 401, false},
      {"wrong bearer, right query",
       "GET /?token=" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer x", 0, true},
      {"right bearer and query",
       "GET /?token=" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " + kToken, 0,
       false},
      {"wrong query", "GET /?token=" + std::string(32, 'b') + " HTTP/1.1\r\nHost: 127.0.0.1:" + port, 401, false},
      {"token prefix", "GET /?token=" + kToken.substr(0, 31) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port, 401, false},
      {"token longer", "GET /?token=" + kToken + "a HTTP/1.1\r\nHost: 127.0.0.1:" + port, 401, false},
      {"query key in other case", "GET /?TOKEN=" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + port, 401, false},
      {"cookie", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nCookie: " + cookie + "=" + kToken, 0, false},
      {"cookie among others",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nCookie: a=b;  " + cookie + "=" + kToken + " ; c=d", 0, false},
      {"cookie of another run", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nCookie: tunivo_token_1=" + kToken,
       401, false},
      {"cookie wrong", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nCookie: " + cookie + "=x", 401, false},
      {"cookie without value", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nCookie: " + cookie, 401, false},
      {"second cookie of the name right",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nCookie: " + cookie + "=x; " + cookie + "=" + kToken, 0,
       false},
  };
  for (const auto& c : cases) {
    Access a = Authenticate(Head(c.head), kPort, kToken);
    if (c.status == 0) {
      // The text is streamed only when the expectation fails, which is when refusal holds a value.
      EXPECT_FALSE(a.refusal) << c.what << ": " << a.refusal->text;
      EXPECT_EQ(a.byQuery, c.byQuery) << c.what;
    } else {
      // Fatal, since the lines below dereference the refusal.
      ASSERT_TRUE(a.refusal) << c.what;
      EXPECT_EQ(a.refusal->status, c.status) << c.what;
      EXPECT_EQ(a.refusal->text, c.status == 403 ? "forbidden host" : "missing or wrong token") << c.what;
    }
  }
}

TEST(HttpAccess, OriginOfAPost) {
  const std::string port = std::to_string(kPort);
  struct Case {
    std::string origin;  // empty: no Origin header
    bool allowed;
  };
  // Scheme and host ignore case, but scheme, host and port must all match. "null" is shorter than
  // the scheme and is refused before any comparison.
  const Case cases[] = {
      {"", true},
      {"http://127.0.0.1:" + port, true},
      {"http://localhost:" + port, true},
      {"HTTP://LocalHost:" + port, true},
      {"http://127.0.0.1:1", false},
      {"https://127.0.0.1:" + port, false},
      {"http://evil.example:" + port, false},
      {"null", false},
      {"http://127.0.0.1:" + port + "/", false},
  };
  for (const auto& c : cases) {
    std::string head = "POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + port;
    // Leaves the header out altogether for the first case, which tests a missing Origin and not an
    // empty one.
    if (!c.origin.empty()) head += "\r\nOrigin: " + c.origin;
    // OriginAllowed is called on its own; it neither needs nor checks the token.
    EXPECT_EQ(OriginAllowed(Head(head), kPort), c.allowed) << c.origin;
  }
}

TEST(HttpBody, AnnouncedLength) {
  struct Case {
    std::string headers;
    std::variant<size_t, HttpRefusal> want;
  };
  // The bound passed below is 100, so 100 is the largest length accepted and 101 the first
  // refused. The padded value passes because ParseHead trims it, and the number too large for
  // size_t is malformed, a 400 and not a 413. The last case shows that a length does not rescue a
  // chunked body.
  const Case cases[] = {
      {"Content-Length: 0", size_t{0}},
      {"Content-Length: 100", size_t{100}},
      {"Content-Length:  100 ", size_t{100}},
      {"Content-Length: 101", HttpRefusal{413, "request body too large"}},
      {"", HttpRefusal{411, "length required"}},
      {"Content-Length: ", HttpRefusal{400, "bad content length"}},
      {"Content-Length: -1", HttpRefusal{400, "bad content length"}},
      {"Content-Length: 1e2", HttpRefusal{400, "bad content length"}},
      {"Content-Length: 99999999999999999999999", HttpRefusal{400, "bad content length"}},
      {"Transfer-Encoding: chunked", HttpRefusal{501, "chunked bodies not supported"}},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5", HttpRefusal{501, "chunked bodies not supported"}},
  };
  for (const auto& c : cases) {
    std::string head = "POST /bridge/call HTTP/1.1";
    if (!c.headers.empty()) head += "\r\n" + c.headers;
    // Comparing the variants checks both which alternative is held and its content.
    EXPECT_EQ(BodyLength(Head(head), 100), c.want) << c.headers;
  }
}

}  // namespace
}  // namespace tunivo::shell

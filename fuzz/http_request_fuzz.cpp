// The serve transport's request head: where it ends, its parse, the host,
// token and origin checks and the announced body length.

#include "fuzz/common.h"
#include "tunivo/shell/http_request.h"

using namespace tunivo::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint16_t port = in.U16();
  const size_t maxHead = 64 + in.Byte() * 16;
  const std::string received = in.RestText();

  const HeadEnd end = FindHeadEnd(received, maxHead);
  if (const auto* at = std::get_if<std::optional<size_t>>(&end); at && *at) {
    FUZZ_CHECK(**at + 4 <= received.size() && received.compare(**at, 4, "\r\n\r\n") == 0);
  }
  // The parse sees the head as the transport hands it over, or all of it.
  const size_t cut = received.find("\r\n\r\n");
  const std::string head = cut == std::string::npos ? received : received.substr(0, cut);
  auto parsed = ParseHead(head);
  if (auto* r = std::get_if<HttpRefusal>(&parsed)) {
    FUZZ_CHECK(r->status >= 400 && r->status < 600);
    return 0;
  }
  const HttpRequest& req = std::get<HttpRequest>(parsed);
  FUZZ_CHECK(req.path.find('\0') == std::string::npos);
  for (const auto& [name, value] : req.headers)
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  const Access a = Authenticate(req, port, "0123456789abcdef");
  if (a.refusal) FUZZ_CHECK(a.refusal->status == 401 || a.refusal->status == 403);
  (void)OriginAllowed(req, port);
  auto length = BodyLength(req, 1 << 20);
  if (const auto* n = std::get_if<size_t>(&length)) FUZZ_CHECK(*n <= (1u << 20));
  for (bool plus : {false, true}) {
    auto u = Unescape(received, plus);
    if (!u) continue;
    FUZZ_CHECK(u->size() <= received.size());
    FUZZ_CHECK(u->find('\0') == std::string::npos);
  }
  return 0;
}

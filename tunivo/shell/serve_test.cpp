/*
 * Tests the transport from outside: the fixture opens a real server on a free loopback port for
 * each test, and raw request texts go to it through plain sockets. Tests of the bridge register
 * handlers, start it, post calls on short-lived connections and read the outcome from an event
 * stream that stays open. Teardown shuts the bridge down before the transport, which refers to it,
 * and then removes the directory with the address file.
 */
#include "tunivo/shell/serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <map>

#include "utilx/task_group.h"

namespace tunivo::shell {
namespace {

using ::testing::HasSubstr;

// A plain socket client: one request, the whole answer (the server closes).
class Conn {
 public:
  // A failed connect is only kept in ok_ and shows up at the first Send. The five-second receive
  // limit lets a test fail instead of hanging when an answer stays out.
  explicit Conn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { ::close(fd_); }
  // The socket blocks, so a short count means failure and is not continued.
  bool Send(std::string_view s) { return ok_ && ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // Relies on the server closing the connection after its answer. It returns only what is read
  // now, not what ReadUntil has gathered in buf_.
  std::string ReadAll() {
    std::string out;
    char b[4096];
    for (ssize_t n; (n = ::recv(fd_, b, sizeof b, 0)) > 0;) out.append(b, size_t(n));
    return out;
  }
  // Reads until text appears (or the stream ends); returns all read so far.
  std::string ReadUntil(std::string_view text) {
    char b[4096];
    // buf_ lives on between calls, so text that arrived earlier is found without another read, and
    // the result starts at the beginning of the stream. After a timeout the text may be missing,
    // so callers have to check for it.
    while (buf_.find(text) == std::string::npos) {
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) break;
      buf_.append(b, size_t(n));
    }
    return buf_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string buf_;
};

// Status 0 means that no complete head arrived.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

Reply Parse(const std::string& raw) {
  Reply r;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200 OK" the code is the three characters from index 9.
  r.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline removes only the "\n" of each "\r\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto c = line.find(':');
    std::string k = line.substr(0, c);
    for (auto& ch : k) ch = char(std::tolower(ch));
    // Skips the colon and the one space the server writes after it. A repeated header keeps its
    // last value.
    r.headers[k] = line.substr(c + 2);
  }
  r.body = raw.substr(end + 4);
  return r;
}

// Stands behind the AssetHandler, so it sees only paths the embedded files lack, still with their
// leading slash.
class Files : public RequestHandler {
 public:
  HttpResponse Handle(const std::string& path) override {
    if (path.starts_with("/resources/")) return HttpResponse{200, {{"Content-Type", "image/png"}}, "PNG"};
    return NotFound();
  }
};

struct Serve : ::testing::Test {
  // Declared before srv and so destroyed after it, as the transport holds a reference to the
  // bridge.
  Bridge bridge;
  std::shared_ptr<ServeTransport> srv;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tunivo_serve_test_" + std::to_string(::getpid()));
  // SetUp reads this, so a derived fixture has to change it in its constructor.
  size_t maxBody = 4096;

  void SetUp() override {
    std::filesystem::create_directories(dir);
    // Static because the lookup returns spans into these strings, which must stay valid while the
    // handler copies them.
    static const std::map<std::string, std::string, std::less<>> embedded = {{"index.html", "<html>start</html>"},
                                                                             {"assets/app.js", "run()"}};
    ServeOptions o;
    o.addressFile = dir / "serve.json";
    o.maxBodyBytes = maxBody;
    o.maxHeaderBytes = 2048;
    o.files = std::make_shared<AssetHandler>(
        [](std::string_view name) -> std::optional<std::span<const uint8_t>> {
          auto it = embedded.find(name);
          if (it == embedded.end()) return std::nullopt;
          return std::span(reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size());
        },
        std::make_shared<Files>());
    auto r = ServeTransport::Open(bridge, o);
    // If this fails the test body is skipped but TearDown still runs, hence its check of srv.
    ASSERT_TRUE(r) << r.error().Text();
    srv = *r;
    // Open gave the transport its bridge; this is the other direction, without which results would
    // have no way out.
    bridge.SetTransport(srv);
  }
  // Some tests have already shut the bridge down or stopped the server, so both calls must bear
  // being repeated.
  void TearDown() override {
    bridge.Shutdown();
    if (srv) srv->Stop();
    std::filesystem::remove_all(dir);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(srv->Port()); }
  Reply Request(const std::string& raw) {
    Conn c(srv->Port());
    // EXPECT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(c.Send(raw));
    return Parse(c.ReadAll());
  }
  // extra holds whole header lines, each with its own "\r\n"; the blank line is added after it.
  std::string Post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " + srv->Token() +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
  }
};

// The bridge is never started here: every POST in the table is refused before it would reach it.
TEST_F(Serve, TokenHostAndLimits) {
  const std::string host = Host();
  const std::string tok = srv->Token();
  const std::string bearer = "Authorization: Bearer " + tok + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    // When empty, only the status is compared.
    std::string body;  // expected body, when given
  };
  // The refusals follow the order of the checks in serve. The 3000-byte header passes the limit of
  // 2048 and gives 431 although it has no token, while the 5000-byte body passes 4096 and gives
  // 413 only after token, host and origin were accepted. The wrong token has the right length and
  // the prefix only ten characters, so both content and length are tried. The cookie of another
  // run holds the right token under the name of port 1.
  const Case cases[] = {
      {"no token", "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 401, ""},
      {"wrong token", "GET /?token=" + std::string(tok.size(), '0') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 401,
       ""},
      {"token prefix", "GET /?token=" + tok.substr(0, 10) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 401, ""},
      {"token by query", "GET /?token=" + tok + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 200, "<html>start</html>"},
      {"token by cookie",
       "GET /assets/app.js HTTP/1.1\r\nHost: " + host + "\r\nCookie: a=b; tunivo_token_" + std::to_string(srv->Port()) +
           "=" + tok + "\r\n\r\n",
       200, "run()"},
      {"cookie of another run", "GET / HTTP/1.1\r\nHost: " + host + "\r\nCookie: tunivo_token_1=" + tok + "\r\n\r\n",
       401, ""},
      {"token by header, localhost",
       "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(srv->Port()) + "\r\n" + bearer + "\r\n", 200,
       "<html>start</html>"},
      {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(srv->Port()) + "\r\n" + bearer + "\r\n",
       403, ""},
      {"other port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + bearer + "\r\n", 403, ""},
      {"no host", "GET / HTTP/1.1\r\n" + bearer + "\r\n", 403, ""},
      {"two hosts", "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\n" + bearer + "\r\n", 400, ""},
      {"foreign origin", Post("/bridge/call", R"({"id":"1","name":"X"})", "Origin: http://127.0.0.1:1\r\n"), 403, ""},
      {"missing file", "GET /nope.js HTTP/1.1\r\nHost: " + host + "\r\n" + bearer + "\r\n", 404,
       "404 page not found\n"},
      {"resource through the fallback", "GET /resources/a.png HTTP/1.1\r\nHost: " + host + "\r\n" + bearer + "\r\n",
       200, "PNG"},
      {"other method", "DELETE / HTTP/1.1\r\nHost: " + host + "\r\n" + bearer + "\r\n", 405, ""},
      {"no length", "POST /bridge/call HTTP/1.1\r\nHost: " + host + "\r\n" + bearer + "\r\n", 411, ""},
      {"body too large", Post("/bridge/call", std::string(5000, ' ')), 413, ""},
      {"header too large", "GET / HTTP/1.1\r\nHost: " + host + "\r\nX: " + std::string(3000, 'x') + "\r\n\r\n", 431,
       ""},
      {"bad json", Post("/bridge/call", "{"), 400, ""},
      {"args not a list", Post("/bridge/call", R"({"id":"1","name":"X","args":{}})"), 400, ""},
      {"escaped NUL in path", "GET /a%00b HTTP/1.1\r\nHost: " + host + "\r\n" + bearer + "\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    Reply r = Request(c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.what;
    }
    // Holds for refusals as well as for good answers.
    for (auto& [k, v] : r.headers) EXPECT_FALSE(k.starts_with("access-control-")) << c.what << ": " << k;
  }
}

TEST_F(Serve, PageLoadSetsTheCookieAndTypesFiles) {
  // The token comes by query here, the one way that makes the server set the cookie.
  Reply page = Request("GET /?token=" + srv->Token() + " HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["set-cookie"],
            "tunivo_token_" + std::to_string(srv->Port()) + "=" + srv->Token() + "; Path=/; HttpOnly; SameSite=Strict");
  Reply js = Request("GET /assets/app.js HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " + srv->Token() +
                     "\r\n\r\n");
  EXPECT_EQ(js.headers["content-type"], "text/javascript; charset=utf-8");
  // This request carried the token in a header, so no cookie is set.
  EXPECT_FALSE(js.headers.contains("set-cookie"));
}

TEST_F(Serve, AddressFileIsTheUsersOnly) {
  // Can be read at once, since Open writes the file before it returns.
  std::ifstream in(dir / "serve.json");
  Json j = Json::parse(in);
  EXPECT_EQ(j["address"], srv->Address());
  EXPECT_EQ(j["token"], srv->Token());
  EXPECT_EQ(j["url"], srv->Address() + "?token=" + srv->Token());
  EXPECT_EQ(srv->Token().size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "serve.json").c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(Serve, CallsAnsweredAtOnceResultsAndEventsBySSE) {
  bridge.Register("Add", [&](int a, int b) {
    // Emitted while the call is still running, so the event must reach the stream before the
    // result 5.
    bridge.Emit("event:sum", a + b);
    return a + b;
  });
  bridge.Register("Fail", []() -> utilx::Status { return utilx::Fail(utilx::Error::New("uart not init")); });
  bool left = false;
  auto wait = bridge.Once("leave_k1", [&](const Json&) { left = true; });
  bridge.Start(nullptr);

  Conn events(srv->Port());
  ASSERT_TRUE(events.Send("GET /bridge/events HTTP/1.1\r\nHost: " + Host() + "\r\nCookie: tunivo_token_" +
                          std::to_string(srv->Port()) + "=" + srv->Token() + "\r\n\r\n"));
  // The head goes out just before the stream subscribes. A message sent in that gap waits in the
  // backlog and is handed over, so nothing below can be lost.
  EXPECT_THAT(events.ReadUntil("\r\n\r\n"), HasSubstr("Content-Type: text/event-stream"));

  EXPECT_EQ(Request(Post("/bridge/call", R"({"id":"c1","name":"Add","args":[2,3]})")).status, 204);
  EXPECT_EQ(Request(Post("/bridge/call", R"({"id":"c2","name":"Fail","args":[]})")).status, 204);
  EXPECT_EQ(Request(Post("/bridge/event", R"({"name":"leave_k1"})")).status, 204);
  // Needs no wait: the listener has to run before the 204 is sent.
  EXPECT_TRUE(left);

  // Waits for the failing call's message; the text returned also holds all that came before it on
  // this stream.
  std::string got = events.ReadUntil("\"error\":\"uart not init\"}\n\n");
  EXPECT_THAT(got, HasSubstr("event: event\ndata: {\"name\":\"event:sum\",\"args\":[5]}\n\n"));
  EXPECT_THAT(got, HasSubstr("event: result\ndata: {\"id\":\"c1\",\"kind\":\"value\",\"value\":5}\n\n"));
  EXPECT_THAT(got, HasSubstr(R"(event: result)"
                             "\n"
                             R"(data: {"id":"c2","kind":"error","error":"uart not init"})"));
  // The event went out before the call's answer, as it was emitted first.
  EXPECT_LT(got.find("event:sum"), got.find("\"c1\""));
}

TEST_F(Serve, AnAfterReplyEventFollowsItsResultOnTheStream) {
  utilx::TaskGroup tasks;
  bridge.Register("Batch", [&](std::string key) {
    // The emit runs on another task and could overtake the reply if AfterReply let it start too
    // early. key is copied because the task may outlive the call.
    Bridge::AfterReply([&, key] { tasks.Go([&, key] { bridge.Emit("w_end_" + key, true); }); });
    return key;
  });
  bridge.Start(nullptr);
  Conn events(srv->Port());
  ASSERT_TRUE(events.Send("GET /bridge/events HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " +
                          srv->Token() + "\r\n\r\n"));
  events.ReadUntil("\r\n\r\n");
  // Repeated because a wrong order would depend on timing and might not show in a single run.
  constexpr int kRuns = 40;
  for (int i = 0; i < kRuns; ++i) {
    const std::string k = "k" + std::to_string(i);
    EXPECT_EQ(Request(Post("/bridge/call", R"({"id":")" + k + R"(","name":"Batch","args":[")" + k + R"("]})")).status,
              204);
  }
  std::string got;
  // Waits for each end event in turn, whatever order they come in; the last value of got then
  // holds them all. The closing quote keeps "w_end_k1" from matching "w_end_k10".
  for (int i = 0; i < kRuns; ++i) got = events.ReadUntil("\"w_end_k" + std::to_string(i) + "\"");
  for (int i = 0; i < kRuns; ++i) {
    const std::string k = "k" + std::to_string(i);
    auto result = got.find(R"("id":")" + k + "\"");
    auto event = got.find("\"w_end_" + k + "\"");
    ASSERT_NE(result, std::string::npos) << k;
    ASSERT_NE(event, std::string::npos) << k;
    // Compares positions in the stream: the result must start before the event of the same key.
    EXPECT_LT(result, event) << k;
  }
  // The handler refers to tasks, a local, so the bridge must stop and the tasks must finish before
  // it goes out of scope.
  bridge.Shutdown();
  tasks.Wait();
}

TEST_F(Serve, ResultsBeforeTheStreamOpensAreKept) {
  bridge.Register("Now", [] { return std::string("x"); });
  bridge.Start(nullptr);
  // No stream is open yet, so the result has to be kept. Leaving out args also shows that a call
  // without them is accepted.
  EXPECT_EQ(Request(Post("/bridge/call", R"({"id":"early","name":"Now"})")).status, 204);
  Conn events(srv->Port());
  ASSERT_TRUE(events.Send("GET /bridge/events HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " +
                          srv->Token() + "\r\n\r\n"));
  EXPECT_THAT(events.ReadUntil("\"early\""), HasSubstr(R"({"id":"early","kind":"value","value":"x"})"));
}

TEST_F(Serve, StopEndsStreamsAndSilentClients) {
  Conn events(srv->Port());
  ASSERT_TRUE(events.Send("GET /bridge/events HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " +
                          srv->Token() + "\r\n\r\n"));
  // Makes sure the server has accepted the stream before Stop is called.
  events.ReadUntil("\r\n\r\n");
  Conn silent(srv->Port());
  // The server now sits in recv for this client. Without the shutdown in Stop it would stay there
  // until the default timeout of 10 s.
  ASSERT_TRUE(silent.Send("GET / HTTP/1.1\r\n"));  // never finishes its head
  srv->Stop();                                     // must not wait for either client
  // Ends because the server closed the stream; nothing was emitted, so no data line may appear.
  EXPECT_THAT(events.ReadAll(), ::testing::Not(HasSubstr("data:")));
}

// Bodies as large as the page may send.
struct ServeLargeBodies : Serve {
  // Runs before SetUp reads maxBody. The bodies below are a little over 400000 bytes: they fit in
  // 1048576, while the usual 4096 would give 413 before the parser saw them.
  ServeLargeBodies() { maxBody = 1 << 20; }
};

// A value nested this deep would overflow the stack when copied or written;
// it is refused with its reason, and the transport goes on answering.
TEST_F(ServeLargeBodies, DeeplyNestedBodiesAreRefusedAndCallsGoOn) {
  // Atomic because the handler may run on another thread than the test.
  std::atomic<int> echoed{0};
  bridge.Register("Echo", [&](Json v) {
    echoed++;
    return v;
  });
  bridge.Start(nullptr);
  Conn events(srv->Port());
  ASSERT_TRUE(events.Send("GET /bridge/events HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " +
                          srv->Token() + "\r\n\r\n"));
  events.ReadUntil("\r\n\r\n");

  // 200000 brackets each way: small in bytes, but 200000 levels deep.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Both paths are tried, though the body is parsed before the path is looked at.
  for (const auto& [path, body] : {std::pair{"/bridge/call", R"({"id":"d","name":"Echo","args":[)" + deep + "]}"},
                                   std::pair{"/bridge/event", R"({"name":"e","args":[)" + deep + "]}"}}) {
    Reply r = Request(Post(path, body));
    EXPECT_EQ(r.status, 400) << path;
    // Only the depth error passes its own text on; other parse errors answer "bad json".
    EXPECT_THAT(r.body, HasSubstr("nested deeper than")) << path;
  }
  // Neither body may have reached the handler.
  EXPECT_EQ(echoed.load(), 0);

  EXPECT_EQ(Request(Post("/bridge/call", R"({"id":"after","name":"Echo","args":[[[1]]]})")).status, 204);
  // The outer list of args holds the arguments, so Echo gets [[1]] and returns it with one level
  // less than was posted.
  EXPECT_THAT(events.ReadUntil("\"after\""), HasSubstr(R"({"id":"after","kind":"value","value":[[1]]})"));
}

}  // namespace
}  // namespace tunivo::shell

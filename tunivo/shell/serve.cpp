/*
 * Serves HTTP on loopback, one request per connection: acceptLoop hands each socket to a task, and
 * serve reads the head, checks access, then passes a POST to the bridge or answers a GET. Results
 * and events come back through Deliver and Emit, which broadcast puts into the queue of each open
 * stream or, with none open, into pending_. The accept thread, the connection tasks and
 * broadcast's callers share subs_, pending_ and openFds_, all under subMu_. Stop relies on its
 * order: it ends the acceptor, wakes the connections, waits for them, and closes the listening
 * socket and pipe last.
 */
#include "tunivo/shell/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "tunivo/shell/http_request.h"
#include "tunivo/shell/messages.h"
#include "utilx/json.h"
#include "utilx/file.h"

namespace tunivo::shell {

namespace {

// An open event stream holds one of these places for as long as it lives.
constexpr size_t kMaxConnections = 64;
// Messages one stream may lag behind before broadcast closes it. The default backlog of 1024 fits
// whole into a fresh queue.
constexpr size_t kStreamQueue = 4096;
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);

// Changes ASCII letters only, whatever the locale: 'A' (65) + 32 is 'a' (97).
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return; without it SIGPIPE could end the process. A send timeout also gives false.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Header values go out as they are, so they must hold no line breaks. The length counts bytes, and
// the body is skipped when the head could not be sent.
void SendResponse(int fd, const HttpResponse& r) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, Reason(r.status));
  for (auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", r.body.size());
  if (SendAll(fd, head)) SendAll(fd, r.body);
}

HttpResponse Plain(int status, std::string text) {
  return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text) + "\n"};
}

// The last extension decides, in any letter case: "app.js.map" gives "map", "a/B.PNG" gives "png".
std::string_view MimeOf(std::string_view name) {
  static const std::map<std::string, std::string_view, std::less<>> types = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
      {"pdf", "application/pdf"},
  };
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  auto it = types.find(Lower(name.substr(dot + 1)));
  return it == types.end() ? std::string_view("application/octet-stream") : it->second;
}

}  // namespace

HttpResponse NotFound() { return Plain(404, "404 page not found"); }

AssetHandler::AssetHandler(Lookup files, std::shared_ptr<RequestHandler> fallback)
    : files_(std::move(files)), fallback_(std::move(fallback)) {}

HttpResponse AssetHandler::Handle(const std::string& path) {
  std::string name = path.starts_with('/') ? path.substr(1) : path;
  // "/" becomes "index.html" and "/docs/" becomes "docs/index.html".
  if (name.empty() || name.ends_with('/')) name += "index.html";
  if (files_) {
    if (auto data = files_(name)) {
      return HttpResponse{200,
                          {{"Content-Type", std::string(MimeOf(name))}},
                          std::string(reinterpret_cast<const char*>(data->data()), data->size())};
    }
  }
  // The fallback gets the path as it came, with its leading slash and without an added
  // "index.html".
  return fallback_ ? fallback_->Handle(path) : NotFound();
}

ServeTransport::ServeTransport(Bridge& bridge, ServeOptions opts) : bridge_(bridge), opts_(std::move(opts)) {}

// Tasks and the acceptor use this object by plain pointer, so they must have ended before its
// members go. It also cleans up after an Open that failed halfway; descriptors still at -1 are
// skipped.
ServeTransport::~ServeTransport() { Stop(); }

std::string ServeTransport::Address() const { return fmt::format("http://127.0.0.1:{}/", port_); }
std::string ServeTransport::OpenURL() const { return Address() + "?token=" + token_; }

// The acceptor starts last, so its thread finds port, token and pipe already set. The port must be
// known before the address file is written, as the address contains it.
utilx::Result<std::shared_ptr<ServeTransport>> ServeTransport::Open(Bridge& bridge, ServeOptions opts) {
  std::shared_ptr<ServeTransport> t(new ServeTransport(bridge, std::move(opts)));
  // The text is built from errno before the return destroys t, whose closing calls could change
  // errno.
  auto sysErr = [](const char* what) {
    return utilx::Fail(utilx::Errorf("serve: %s: %s", what, std::strerror(errno)));
  };
  t->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (t->listenFd_ < 0) return sysErr("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // a free port, chosen by the system
  if (::bind(t->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return sysErr("bind");
  if (::listen(t->listenFd_, 64) < 0) return sysErr("listen");
  socklen_t len = sizeof addr;
  // Port 0 was only a request; this reads back the port that bind really took.
  if (::getsockname(t->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return sysErr("getsockname");
  t->port_ = ntohs(addr.sin_port);
  if (::pipe2(t->wakeFds_, O_CLOEXEC) < 0) return sysErr("pipe");
  t->token_ = NewToken();

  if (!t->opts_.addressFile.empty()) {
    // Only the user may read the token; written whole or not at all.
    Json j = {{"address", t->Address()}, {"token", t->token_}, {"url", t->OpenURL()}};
    if (auto st = utilx::ReplaceFile(t->opts_.addressFile, 0600, utilx::DumpJson(j, 2) + "\n"); !st)
      return utilx::Fail(utilx::Wrap(st.error(), "serve: address file: " + st.error().Text()));
  }

  // The thread gets a plain pointer: a shared one would keep the transport alive, and the
  // destructor that stops the thread would never run.
  t->acceptor_ = std::jthread([raw = t.get()] { raw->acceptLoop(); });
  return t;
}

void ServeTransport::Stop() {
  // Only the first call does the work; a later one returns at once, even if the first is still
  // waiting.
  if (stopping_.exchange(true)) return;
  if (wakeFds_[1] >= 0) {
    char b = 1;
    (void)!::write(wakeFds_[1], &b, 1);
  }
  // Once the acceptor is gone, no new connection can join openFds_ or conns_ behind the steps
  // below.
  if (acceptor_.joinable()) acceptor_.join();
  {
    // stream tests stopping_ under this lock before it subscribes, so a channel is either closed
    // here or never added.
    std::lock_guard lk(subMu_);
    for (auto& s : subs_) s->Close();
    // Wakes connections that wait for a silent client.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Waits without subMu_, since each task needs that lock to take its descriptor out of openFds_.
  conns_.Wait();
  for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ServeTransport::acceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, 1000);
    // The wake byte is never read, so the pipe stays readable; stopping_ was set before the write,
    // so the loop test then ends the loop.
    if (n <= 0 || (fds[1].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (conns_.Running() >= kMaxConnections) {
      SendResponse(fd, Plain(503, "too many connections"));
      ::close(fd);
      continue;
    }
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us.
    timeval tv{opts_.ioTimeoutMs / 1000, (opts_.ioTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    {
      // Registered before the task starts, so the task's own erase cannot come first.
      std::lock_guard lk(subMu_);
      openFds_.insert(fd);
    }
    conns_.Go([this, fd] {
      serve(fd);
      // Unread input at close makes the system reset the connection, which
      // can destroy the answer before the client reads it: read it away first.
      ::shutdown(fd, SHUT_WR);
      timeval tv{0, 200 * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char sink[4096];
      // Ends at the client's close, after 200 ms of silence, or once 1 MiB has been read.
      for (size_t total = 0; total < (1u << 20);) {
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
      }
      {
        // Erased before the close: the system may reuse a closed number, and Stop would then shut
        // down a stranger's descriptor.
        std::lock_guard lk(subMu_);
        openFds_.erase(fd);
      }
      ::close(fd);
    });
  }
}

// A client that hangs up or falls silent before its request is complete gets no answer.
void ServeTransport::serve(int fd) {
  auto refuse = [fd](const HttpRefusal& r) { SendResponse(fd, Plain(r.status, r.text)); };
  // Head: up to the blank line, bounded.
  std::string buf;
  size_t headEnd = 0;
  char chunk[4096];
  for (;;) {
    // The whole buffer is passed again after each read, so a blank line split over two reads is
    // still found.
    HeadEnd found = FindHeadEnd(buf, opts_.maxHeaderBytes);
    if (auto* r = std::get_if<HttpRefusal>(&found)) return refuse(*r);
    if (auto end = std::get<std::optional<size_t>>(found)) {
      headEnd = *end;
      break;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
  }

  auto parsedHead = ParseHead(std::string_view(buf.data(), headEnd));
  if (auto* r = std::get_if<HttpRefusal>(&parsedHead)) return refuse(*r);
  HttpRequest req = std::move(std::get<HttpRequest>(parsedHead));
  // Comes before any look at method or path, so even a 404 or 405 is given only to a request with
  // access.
  Access access = Authenticate(req, port_, token_);
  if (access.refusal) return refuse(*access.refusal);

  if (req.method == "POST") {
    if (!OriginAllowed(req, port_)) return SendResponse(fd, Plain(403, "forbidden origin"));
    // Checked before more of the body is read, so an oversized one is refused from its header
    // alone.
    auto length = BodyLength(req, opts_.maxBodyBytes);
    if (auto* r = std::get_if<HttpRefusal>(&length)) return refuse(*r);
    const size_t want = std::get<size_t>(length);
    // Body bytes may have arrived along with the head. For "GET / HTTP/1.1" headEnd is 14 and the
    // rest starts at 18, after the four bytes of the blank line.
    req.body = buf.substr(headEnd + 4);
    while (req.body.size() < want) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      req.body.append(chunk, static_cast<size_t>(n));
    }
    // Drops bytes past the stated length; with one request per connection they start no next one.
    req.body.resize(want);

    auto parsed = utilx::ParseJson<Json>(req.body);
    if (!parsed) {
      const bool deep = utilx::Is(parsed.error(), utilx::ErrJsonTooDeep);
      return SendResponse(fd, Plain(400, deep ? parsed.error().Text() : "bad json"));
    }
    Json body = std::move(*parsed);
    if (!body.is_object()) return SendResponse(fd, Plain(400, "bad json"));
    // Returns a pointer into body, so body must stay unchanged while id and name are in use. Null
    // stands for both a missing key and a value of another type.
    auto text = [&](const char* key) -> const std::string* {
      auto it = body.find(key);
      return it != body.end() && it->is_string() ? it->template get_ptr<const std::string*>() : nullptr;
    };
    // A copy, so moving args into the call leaves body and the texts found in it intact.
    Json args = body.contains("args") ? body["args"] : Json(nullptr);
    if (!args.is_null() && !args.is_array()) return SendResponse(fd, Plain(400, "args must be a list"));
    if (req.path == "/bridge/call") {
      const std::string* id = text("id");
      const std::string* name = text("name");
      if (!id || !name) return SendResponse(fd, Plain(400, "id and name must be texts"));
      bridge_.Call(*id, *name, std::move(args));
      // The 204 carries no result; that follows on the event stream through Deliver.
      return SendResponse(fd, HttpResponse{204, {}, {}});
    }
    if (req.path == "/bridge/event") {
      const std::string* name = text("name");
      if (!name) return SendResponse(fd, Plain(400, "name must be a text"));
      bridge_.PageEvent(*name, args.is_null() ? Json::array() : args);
      return SendResponse(fd, HttpResponse{204, {}, {}});
    }
    return SendResponse(fd, NotFound());
  }
  if (req.method != "GET") return SendResponse(fd, Plain(405, "method not allowed"));

  if (req.path == "/bridge/events") {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n";
    // The head names no length, so the client reads until the connection closes.
    if (SendAll(fd, head)) stream(fd);
    return;
  }
  HttpResponse r = opts_.files ? opts_.files->Handle(req.path) : NotFound();
  if (access.byQuery)  // later requests of the page (scripts, styles) carry it as a cookie
    r.headers.emplace_back("Set-Cookie",
                           fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", TokenCookie(port_), token_));
  SendResponse(fd, r);
}

void ServeTransport::stream(int fd) {
  auto ch = std::make_shared<utilx::Chan<std::string>>(kStreamQueue);
  {
    std::lock_guard lk(subMu_);
    // Checked under the lock Stop takes to close the channels; a stream added after that would not
    // be closed.
    if (stopping_.load()) return;
    // Emptying the backlog and subscribing happen under one lock, so a new message cannot overtake
    // the kept ones. The first stream to open takes the whole backlog.
    while (!pending_.empty()) {
      ch->TrySend(std::move(pending_.front()));
      pending_.pop_front();
    }
    subs_.push_back(ch);
  }
  while (!stopping_.load()) {
    auto m = ch->RecvFor(kKeepAliveEvery);
    if (!m) {
      // RecvFor comes back empty after a quiet spell as well as after a close; only the close ends
      // the stream.
      if (ch->IsClosed()) break;
      // A line starting with a colon is a comment that event-stream clients ignore. Sending it
      // also shows whether the client is still there.
      if (!SendAll(fd, ": keep-alive\n\n")) break;
      continue;
    }
    if (!SendAll(fd, *m)) break;
  }
  // Closed before the lock is taken, so a broadcast in between drops this channel instead of
  // counting it as a reader.
  ch->Close();
  std::lock_guard lk(subMu_);
  std::erase(subs_, ch);
}

void ServeTransport::broadcast(std::string message) {
  std::lock_guard lk(subMu_);
  // Must come before the empty test: a dead stream still listed would swallow a message that
  // belongs in the backlog.
  std::erase_if(subs_, [](auto& s) { return s->IsClosed(); });
  if (subs_.empty()) {
    // When full, the oldest goes first: with a backlog of 1024, message 1025 pushes out message 1.
    pending_.push_back(std::move(message));
    while (pending_.size() > opts_.backlog) pending_.pop_front();
    return;
  }
  // TrySend does not wait, so a slow reader cannot hold subMu_ and stall the others.
  for (auto& s : subs_)
    if (!s->TrySend(message)) s->Close();  // too slow a reader: it reconnects and carries on
}

void ServeTransport::Deliver(const std::string& callId, const Outcome& out) {
  // A newline ends the data field and the blank line completes the event, so the JSON has to stay
  // on one line.
  broadcast("event: result\ndata: " + DumpMessage(ResultMessage(callId, out)) + "\n\n");
}

void ServeTransport::Emit(const std::string& name, const Json& args) {
  broadcast("event: event\ndata: " + DumpMessage(EventMessage(name, args)) + "\n\n");
}

}  // namespace tunivo::shell

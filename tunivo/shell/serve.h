#pragma once
// The loopback transport: a small HTTP/1.1 server on 127.0.0.1 that serves the
// page's files and carries the bridge. Calls come in by POST and are answered
// at once; their results and the program's events go out as server-sent
// events. Every request must carry the run's token and name this server in its
// Host header; no CORS headers are sent, so other origins cannot read answers.
//
//   POST /bridge/call    {"id": text, "name": text, "args": [...]}
//   POST /bridge/event   {"name": text, "args": [...]}     (a page event)
//   GET  /bridge/events  event "result" {"id", "kind": "value"|"nothing"|"error", "value" | "error"}
//                        event "event"  {"name", "args": [...]}
//   GET  anything else   the page's files (RequestHandler)
//
// The token is accepted as "Authorization: Bearer <token>", as the query
// parameter "token", or as the cookie "tunivo_token_<port>" set when a page
// was loaded with it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tunivo/shell/bridge.h"
#include "utilx/chan.h"
#include "utilx/error.h"
#include "utilx/task_group.h"

namespace tunivo::shell {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers a GET for a path (percent-decoded, without the query).
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual HttpResponse Handle(const std::string& path) = 0;
};

// The answer for paths nobody serves.
HttpResponse NotFound();

// The page's embedded files by name ("/" is "index.html"), typed by their
// extension; paths the files lack go to the fallback (404 when none).
class AssetHandler : public RequestHandler {
 public:
  using Lookup = std::function<std::optional<std::span<const uint8_t>>(std::string_view name)>;
  AssetHandler(Lookup files, std::shared_ptr<RequestHandler> fallback);
  HttpResponse Handle(const std::string& path) override;

 private:
  Lookup files_;
  std::shared_ptr<RequestHandler> fallback_;
};

struct ServeOptions {
  std::shared_ptr<RequestHandler> files;  // nullptr: every page path is 404
  std::filesystem::path addressFile;      // written with the address and token when set
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024 * 1024;  // pictures travel as JSON lists of bytes
  int ioTimeoutMs = 10000;                 // a silent client gives its connection up
  size_t backlog = 1024;                   // messages kept while no event stream is open
};

class ServeTransport : public Transport, public std::enable_shared_from_this<ServeTransport> {
 public:
  // Binds 127.0.0.1 on a free port and starts serving; the bridge's calls and
  // page events go to bridge, which must outlive Stop.
  static utilx::Result<std::shared_ptr<ServeTransport>> Open(Bridge& bridge, ServeOptions opts);
  ~ServeTransport() override;

  uint16_t Port() const { return port_; }
  std::string Address() const;  // "http://127.0.0.1:<port>/"
  const std::string& Token() const { return token_; }
  std::string OpenURL() const;  // the address with the token, for a browser

  // Closes the socket and every event stream and joins the threads.
  void Stop();

  void Deliver(const std::string& callId, const Outcome& out) override;
  void Emit(const std::string& name, const Json& args) override;

 private:
  ServeTransport(Bridge& bridge, ServeOptions opts);
  void acceptLoop();
  void serve(int fd);
  void stream(int fd);
  void broadcast(std::string message);

  Bridge& bridge_;
  ServeOptions opts_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string token_;
  std::atomic<bool> stopping_{false};

  std::mutex subMu_;
  std::vector<std::shared_ptr<utilx::Chan<std::string>>> subs_;
  std::deque<std::string> pending_;  // while no stream is open
  std::set<int> openFds_;

  utilx::TaskGroup conns_;
  std::jthread acceptor_;
};

}  // namespace tunivo::shell

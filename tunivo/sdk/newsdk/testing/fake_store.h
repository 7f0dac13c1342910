/*
 * Runs a small HTTP server on its own thread, one connection at a time: serve accepts, handle
 * parses the request and checks its signature, then sends an object or passes the query on to
 * listing. The objects sit in a map under a mutex, while knobs and counters are atomics, so a test
 * can use them while the thread runs. SignWithKeyFile stands apart and shares nothing with the
 * store.
 */
#pragma once
// A local object store for tests: path-style requests on a loopback port,
// listings with prefix, delimiter and markers in pages of a chosen size,
// objects read whole, and requests refused unless signed with the test
// account's secret. Knobs make a page fail or an object's body lie.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>

namespace tunivo::newsdk::testing {

// A detached signature (ECDSA over SHA-256, DER) of body with the private
// key in the PEM file at keyPath.
inline std::string SignWithKeyFile(const std::string& body, const std::string& keyPath) {
  std::ifstream in(keyPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string pem = ss.str();
  // The BIO reads pem in place without a copy, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A file that cannot be read or holds no private key ends here with an empty signature.
  if (key == nullptr) return {};
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSignUpdate(md, body.data(), body.size());
  size_t len = 0;
  // The first call only asks for the greatest possible length. The second writes the signature and
  // sets len to its true length, which varies with DER, hence the resize.
  EVP_DigestSignFinal(md, nullptr, &len);
  std::string sig(len, '\0');
  EVP_DigestSignFinal(md, reinterpret_cast<unsigned char*>(sig.data()), &len);
  sig.resize(len);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return sig;
}

class FakeStore {
 public:
  // The etag and size given here change only what a listing says. Reading the object still sends
  // body, so a test can make the two disagree.
  struct Object {
    std::string body;
    std::string etag;   // as reported, quotes included; empty: the body's MD5, quoted
    int64_t size = -1;  // as listed; -1: the body's size
  };

  static constexpr const char* kKeyId = "test-key-id";
  static constexpr const char* kSecret = "test-key-secret";
  static constexpr const char* kBucket = "tunivo-test";

  explicit FakeStore(std::string bucket = kBucket) : bucket_(std::move(bucket)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // The port was left 0 in bind, so the system chose a free one; it is read back here for
    // Endpoint.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body and not in the initializer list: stop_, mu_ and objects_ are declared
    // after th_ and would not exist yet.
    th_ = std::thread([this] { serve(); });
  }
  ~FakeStore() {
    // Set before the shutdown, so that the loop in serve ends once the waiting accept returns. The
    // join then waits for a request still in hand.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    th_.join();
  }

  std::string Endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

  void Put(const std::string& key, Object o) {
    std::lock_guard lk(mu_);
    objects_[key] = std::move(o);
  }
  void Put(const std::string& key, const std::string& body) { Put(key, Object{body, "", -1}); }
  // Listings answer at most n entries (objects and prefixes) per page.
  void PageSize(size_t n) { pageSize_ = n; }
  // Object bodies go out in pieces of this many bytes with a pause between
  // them, so a download's progress can be watched.
  void Throttle(size_t chunk, int pauseMs) {
    // A chunk of 0 turns throttling off and sends the body in one reply.
    chunk_ = chunk;
    pauseMs_ = pauseMs;
  }
  // The listing page with this number (0: the first) of every listing fails.
  void FailPage(int n) { failPage_ = n; }
  // Counts requests whose headers arrived in full, refused ones included.
  int Requests() const { return requests_; }
  // Counts the 403 answers. A request for another bucket gets its 404 before the signature is
  // checked and is not counted.
  int Unsigned() const { return unsigned_; }

  static std::string MD5Hex(const std::string& s, bool upper) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), out, &len, EVP_md5(), nullptr);
    std::string h;
    for (unsigned i = 0; i < len; ++i) h += upper ? fmt::format("{:02X}", out[i]) : fmt::format("{:02x}", out[i]);
    return h;
  }

 private:
  static std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      // Needs two characters after the percent sign, otherwise it is kept as it is. A plus stays a
      // plus: "a%20b+" becomes "a b+".
      if (s[i] == '%' && i + 2 < s.size()) {
        out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }
  static std::string xmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c == '&') o += "&amp;";
      else if (c == '<') o += "&lt;";
      else if (c == '>') o += "&gt;";
      else if (c == '"') o += "&quot;";
      else o.push_back(c);
    }
    return o;
  }
  static std::string sign(const std::string& date, const std::string& resource) {
    // The two empty lines stand for Content-MD5 and Content-Type, so a client that signs either of
    // them is refused.
    std::string toSign = "GET\n\n\n" + date + "\n" + resource;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), kSecret, static_cast<int>(std::strlen(kSecret)),
         reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &len);
    // Base64 takes 4 characters for every 3 bytes begun: the 20 bytes of SHA-1 give 4 * 7 = 28.
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator.
    std::string b64(4 * ((len + 2) / 3), '\0');
    b64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac, static_cast<int>(len)));
    return fmt::format("OSS {}:{}", kKeyId, b64);
  }

  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept goes back to the loop condition, which is where the destructor's stop is
      // noticed.
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  static void sendAll(int c, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
      // up into an error return instead of a SIGPIPE that would end the test program.
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  static void reply(int c, int status, const std::string& body, const std::string& type = "application/xml") {
    sendAll(c, fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                           status, type, body.size()) +
                   body);
  }

  void handle(int c) {
    std::string req;
    char buf[4096];
    // The headers may come in several pieces; reading goes on until the blank line that ends them.
    // A client that leaves earlier gets no answer and is not counted.
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
    }
    ++requests_;
    std::string line = req.substr(0, req.find("\r\n"));
    std::string target = line.substr(line.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    std::map<std::string, std::string> headers;
    for (size_t at = req.find("\r\n") + 2; at < req.size();) {
      size_t end = req.find("\r\n", at);
      if (end == at || end == std::string::npos) break;
      std::string h = req.substr(at, end - at);
      size_t colon = h.find(':');
      std::string name = h.substr(0, colon);
      // Header names are case-insensitive in HTTP, so they are stored in lower case for the
      // lookups below.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Skips the colon and the one blank expected after it.
      headers[name] = h.substr(colon + 2);
      at = end + 2;
    }
    std::string path = target.substr(0, target.find('?'));
    std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    const std::string bucketPath = "/" + bucket_ + "/";
    if (!path.starts_with(bucketPath)) return reply(c, 404, "<Error><Code>NoSuchBucket</Code></Error>");
    // Decoded only after the query was cut off, so an encoded question mark stays part of the key.
    std::string key = decode(path.substr(bucketPath.size()));
    std::string resource = bucketPath + key;
    // A missing header reads as empty text and fails the comparison. The resource leaves out the
    // query, so prefix, delimiter and marker are not covered by the signature.
    if (headers["authorization"] != sign(headers["date"], resource)) {
      ++unsigned_;
      return reply(c, 403, "<Error><Code>SignatureDoesNotMatch</Code></Error>");
    }
    // Stays held through listing, which must not lock mu_ again.
    std::unique_lock lk(mu_);
    if (!key.empty()) {
      auto it = objects_.find(key);
      if (it == objects_.end()) return reply(c, 404, "<Error><Code>NoSuchKey</Code></Error>");
      if (chunk_ == 0) return reply(c, 200, it->second.body, "application/octet-stream");
      // Copied so the lock can be released: a slow, throttled body then does not block Put, and
      // replacing the object does not disturb it.
      const std::string body = it->second.body;
      lk.unlock();
      sendAll(c, fmt::format("HTTP/1.1 200 X\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n"
                             "Connection: close\r\n\r\n",
                             body.size()));
      // Checks stop_ between pieces, so the destructor need not wait for the whole body.
      for (size_t at = 0; at < body.size() && !stop_; at += chunk_) {
        sendAll(c, body.substr(at, chunk_));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_.load()));
      }
      return;
    }
    std::map<std::string, std::string> q;
    for (size_t at = 0; at <= query.size();) {
      size_t end = query.find('&', at);
      if (end == std::string::npos) end = query.size();
      std::string kv = query.substr(at, end - at);
      size_t eq = kv.find('=');
      // Values are decoded after the split, so an encoded "&" or "=" inside one does not break it
      // up.
      if (eq != std::string::npos) q[kv.substr(0, eq)] = decode(kv.substr(eq + 1));
      at = end + 1;
    }
    listing(c, q["prefix"], q["delimiter"], q["marker"]);
  }

  // The caller must hold mu_.
  void listing(int c, const std::string& prefix, const std::string& delim, const std::string& marker) {
    // Entries in key order: objects and rolled-up prefixes.
    std::vector<std::pair<std::string, bool>> entries;  // key, is prefix
    std::set<std::string> seen;
    for (const auto& [k, o] : objects_) {
      if (!k.starts_with(prefix)) continue;
      // Searches beyond the prefix only: with "p/" and "/", the key "p/history/1.0.0/x.exe" has
      // its next slash at index 9 and rolls up into "p/history/".
      size_t d = delim.empty() ? std::string::npos : k.find(delim, prefix.size());
      if (d != std::string::npos) {
        std::string p = k.substr(0, d + delim.size());
        if (seen.insert(p).second) entries.emplace_back(p, true);
      } else {
        entries.emplace_back(k, false);
      }
    }
    size_t start = 0;
    int page = 0;
    if (!marker.empty()) {
      while (start < entries.size() && entries[start].first <= marker) ++start;
      // Rounding up turns the entries already passed into a page number: 2 passed at 2 per page
      // gives (2 + 1) / 2 = 1, the second page.
      page = static_cast<int>((start + pageSize_ - 1) / pageSize_);
    }
    if (page == failPage_) return reply(c, 500, "<Error><Code>InternalError</Code></Error>");
    size_t end = std::min(entries.size(), start + pageSize_);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult>";
    xml += fmt::format("<IsTruncated>{}</IsTruncated>", end < entries.size() ? "true" : "false");
    // The marker is the last entry sent, and the next request skips entries up to and including
    // it, so nothing is repeated or lost.
    if (end < entries.size()) xml += "<NextMarker>" + xmlEscape(entries[end - 1].first) + "</NextMarker>";
    for (size_t i = start; i < end; ++i) {
      const auto& [k, isPrefix] = entries[i];
      if (isPrefix) {
        xml += "<CommonPrefixes><Prefix>" + xmlEscape(k) + "</Prefix></CommonPrefixes>";
        continue;
      }
      const Object& o = objects_.at(k);
      std::string etag = o.etag.empty() ? "\"" + MD5Hex(o.body, true) + "\"" : o.etag;
      int64_t size = o.size >= 0 ? o.size : static_cast<int64_t>(o.body.size());
      xml += fmt::format("<Contents><Key>{}</Key><ETag>{}</ETag><Size>{}</Size></Contents>", xmlEscape(k),
                         xmlEscape(etag), size);
    }
    xml += "</ListBucketResult>";
    reply(c, 200, xml);
  }

  std::string bucket_;
  std::atomic<size_t> chunk_{0};
  std::atomic<int> pauseMs_{0};
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread th_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  // The sorted map is what puts listings in key order, which the markers rely on.
  std::map<std::string, Object> objects_;
  std::atomic<size_t> pageSize_{1000};
  // Pages count from 0, so -1 fails none.
  std::atomic<int> failPage_{-1};
  std::atomic<int> requests_{0}, unsigned_{0};
};

}  // namespace tunivo::newsdk::testing

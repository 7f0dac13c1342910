/*
 * Turns object store calls into signed HTTP GET requests run by libcurl. The public methods build
 * a URL and the matching resource string, choose a Sink for the answer and pass both to perform,
 * which signs, sends and maps failures to errors. During the transfer onData fills the Sink,
 * either memory up to a limit or a file descriptor, while onProgress reports bytes and watches the
 * context for cancellation. Callers must check the HTTP status themselves, because perform also
 * succeeds when the store answers a request into memory with an error. Curl's process-wide setup
 * runs once and is shared by all requests.
 */
#include "tunivo/sdk/newsdk/oss.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <regex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pugixml.hpp>

#include "utilx/file.h"

namespace tunivo::newsdk {

namespace {

// Concurrent first requests still initialize curl only once. The code is kept because a failed
// setup is not retried: later requests return the same error.
std::once_flag gCurlInit;
CURLcode gCurlInitCode = CURLE_OK;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Four characters per started group of three bytes: a 20-byte SHA-1 digest gives 4 * (22 / 3) =
// 28. EVP_EncodeBlock also writes a terminating zero, which lands on the string's own terminator.
std::string base64(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// The name must be 3 to 63 characters long: lower-case letters, digits and hyphens, with no hyphen
// at either end. Callers check this before the name becomes part of a host name or path.
bool validBucket(const std::string& b) {
  static const std::regex re("[a-z0-9][a-z0-9-]{1,61}[a-z0-9]");
  return std::regex_match(b, re);
}

// Splits an endpoint into scheme and host[:port]; a bare host is https.
std::pair<std::string, std::string> splitEndpoint(std::string ep, const std::string& region) {
  // An explicit endpoint wins over the region; "cn-hangzhou" alone gives
  // "oss-cn-hangzhou.aliyuncs.com".
  if (ep.empty()) ep = region.empty() ? "" : "oss-" + region + ".aliyuncs.com";
  std::string scheme = "https";
  if (auto at = ep.find("://"); at != std::string::npos) {
    scheme = ep.substr(0, at);
    ep = ep.substr(at + 3);
  }
  while (!ep.empty() && ep.back() == '/') ep.pop_back();
  return {scheme, ep};
}

// A bucket cannot be put as a subdomain in front of an IP address, so such hosts and localhost
// carry it in the path.
bool pathStyle(const std::string& host) {
  std::string h = host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
  static const std::regex ipv4("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+");
  return h == "localhost" || std::regex_match(h, ipv4) || (!h.empty() && h.front() == '[');
}

// Borrows its pointers from perform, so it is valid only while that call runs. fn may be null, as
// it is for listings and in-memory reads.
struct Progress {
  const utilx::Context* ctx;
  const ProgressFn* fn;
  CURL* curl;
  // Starts at -1 so that a first count of 0 is still reported.
  int64_t last = -1;
};

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* p = static_cast<Progress*>(user);
  // A nonzero return makes curl abort the transfer, which perform turns into the context's own
  // error.
  if (p->ctx->Done()) return 1;
  // Curl calls this repeatedly even when no bytes arrive, so only changed counts are passed on.
  if (p->fn && *p->fn && dlnow != p->last) {
    // Curl's dltotal is 0 when the size is unknown, whereas this query gives -1, matching the rule
    // that a negative total means unknown.
    curl_off_t len = -1;
    if (curl_easy_getinfo(p->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK) len = -1;
    (void)dltotal;
    p->last = dlnow;
    (*p->fn)(static_cast<int64_t>(dlnow), static_cast<int64_t>(len));
  }
  return 0;
}

// Works in one of two modes: with fd >= 0 data goes to the file and body and max are unused;
// otherwise body must be set. err and tooLarge keep the real reason for a stop, since curl itself
// reports only a write error.
struct Sink {
  std::string* body = nullptr;
  size_t max = 0;
  int fd = -1;
  bool tooLarge = false;
  utilx::Error err;
};

// Returning fewer bytes than were offered makes curl end the transfer; both failure paths return 0
// for that reason.
size_t onData(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->fd >= 0) {
    if (auto st = utilx::WriteAll(s->fd, std::string_view(p, len)); !st) {
      s->err = st.error();
      return 0;
    }
    return len;
  }
  // Checked before appending, so body never exceeds max. With max 10 and 8 bytes held, a piece of
  // 2 fits and a piece of 3 is refused.
  if (s->body->size() + len > s->max) {
    s->tooLarge = true;
    return 0;
  }
  s->body->append(p, len);
  return len;
}

// The store's error answer: its code and message when it sent its XML.
std::string storeError(long status, const std::string& body) {
  // An answer that is not XML or has no code falls back to the status alone; otherwise the text
  // reads like "oss: http status 403: AccessDenied".
  pugi::xml_document doc;
  std::string code;
  if (doc.load_buffer(body.data(), body.size())) code = doc.child("Error").child_value("Code");
  return code.empty() ? fmt::format("oss: http status {}", status)
                      : fmt::format("oss: http status {}: {}", status, code);
}

}  // namespace

std::string UrlEncode(std::string_view s, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that values from 0x80 up give a valid index into kHex. A space
  // becomes "%20", and "/" becomes "%2F" unless keepSlash is set.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

OssClient::OssClient(OssConfig cfg) : cfg_(std::move(cfg)) {}

// Day and month names come from fixed tables because strftime would follow the locale. For 0 the
// result is "Thu, 01 Jan 1970 00:00:00 GMT".
std::string OssClient::HttpDate(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string OssClient::Authorization(std::string_view keyId, std::string_view secret, std::string_view verb,
                                     std::string_view date, std::string_view resource) {
  // No body, no content type, no x-oss- headers: those lines stay empty.
  std::string toSign = fmt::format("{}\n\n\n{}\n{}", verb, date, resource);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &len);
  return fmt::format("OSS {}:{}", keyId, base64(mac, len));
}

// The result ends in "/", so callers append an encoded key or a query directly.
std::string OssClient::BucketURL(const std::string& bucket) const {
  auto [scheme, host] = splitEndpoint(cfg_.Endpoint, cfg_.Region);
  if (pathStyle(host)) return fmt::format("{}://{}/{}/", scheme, host, bucket);
  return fmt::format("{}://{}.{}/", scheme, bucket, host);
}

namespace {

struct Request {
  std::string url;
  std::string resource;  // what is signed: "/bucket/key"
  bool toFile = false;   // an error answer must not reach the file
};

// Success means the exchange completed, not that the store agreed, so callers still compare status
// with 200. progress may be null.
utilx::Status perform(const OssConfig& cfg, const utilx::Context& ctx, const Request& req, Sink& sink,
                      const ProgressFn* progress, long& status) {
  if (auto err = ctx.Err()) return utilx::Fail(err);
  std::call_once(gCurlInit, [] { gCurlInitCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (gCurlInitCode != CURLE_OK)
    return utilx::Fail(utilx::Error::New(fmt::format("oss: {}", curl_easy_strerror(gCurlInitCode))));
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return utilx::Fail(utilx::Error::New("oss: cannot start a request"));
  CURL* c = curl.get();
  // Taken once, because the date in the signature must be the same text as the Date header.
  const std::string date = OssClient::HttpDate(std::time(nullptr));
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& h :
       {"Date: " + date, "Authorization: " + OssClient::Authorization(cfg.AccessKeyId, cfg.AccessKeySecret, "GET", date,
                                                                      req.resource)}) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) return utilx::Fail(utilx::Error::New("oss: out of memory"));
    // Appending to a non-empty list returns the same head. Calling reset() without release() first
    // would free the list that was just extended.
    headers.release();
    headers.reset(next);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  Progress prog{&ctx, progress, c};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // A stalled transfer ends: under 1 byte/s for 60 s.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Needed even when no caller wants progress: curl skips the callback by default, and
  // cancellation is noticed there.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &prog);
  // An error answer goes to the body so that its code can be read, except
  // for a download into a file, which must hold the object only.
  if (req.toFile) curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Curl holds only pointers to sink, prog, headers and errbuf, so they must all stay alive until
  // this returns.
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return utilx::Fail(utilx::Error::New(fmt::format("oss: http status {}", status)));
  }
  // The specific causes come before the general rc check, since a cancelled context, a failed
  // write or an oversized object would otherwise show up as a plain curl abort or write error.
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Err()) return utilx::Fail(ctx.Err());
  if (sink.err) return utilx::Fail(sink.err);
  if (sink.tooLarge) return utilx::Fail(utilx::Error::New("oss: object too large"));
  if (rc != CURLE_OK)
    return utilx::Fail(utilx::Error::New(fmt::format("oss: {}", errbuf[0] ? errbuf : curl_easy_strerror(rc))));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return utilx::Ok();
}

}  // namespace

utilx::Result<ListPage> ParseListPage(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return std::unexpected(utilx::Error::New("oss: listing is not XML"));
  pugi::xml_node root = doc.child("ListBucketResult");
  if (!root) return std::unexpected(utilx::Error::New("oss: listing has no result"));
  ListPage page;
  for (pugi::xml_node n : root.children()) {
    std::string_view name = n.name();
    if (name == "Contents") {
      ObjectInfo o{n.child_value("Key"), n.child_value("ETag"), 0};
      std::string size = n.child_value("Size");
      try {
        // A missing size counts as 0; text that is not a number or does not fit makes stoll throw,
        // which fails the page.
        o.Size = size.empty() ? 0 : std::stoll(size);
      } catch (...) {
        return std::unexpected(utilx::Error::New("oss: listing has a bad size"));
      }
      page.Part.Objects.push_back(std::move(o));
    } else if (name == "CommonPrefixes") {
      page.Part.Prefixes.emplace_back(n.child_value("Prefix"));
    }
  }
  page.Truncated = std::string_view(root.child_value("IsTruncated")) == "true";
  page.NextMarker = root.child_value("NextMarker");
  return page;
}

utilx::Result<Listing> OssClient::ListObjects(const utilx::Context& ctx, const std::string& bucket,
                                              const std::string& prefix, const std::string& delimiter) const {
  if (!validBucket(bucket)) return std::unexpected(utilx::Error::New("oss: invalid bucket name"));
  Listing all;
  std::string marker;
  for (int page = 0;; ++page) {
    std::string url = BucketURL(bucket) + "?prefix=" + UrlEncode(prefix, false) +
                      "&delimiter=" + UrlEncode(delimiter, false) + "&max-keys=1000";
    if (!marker.empty()) url += "&marker=" + UrlEncode(marker, false);
    std::string body;
    // Caps one page of the listing at 8 MiB; the limit is per request, not for the whole result.
    Sink sink{&body, 8u << 20};
    long status = 0;
    // Only the bucket path is signed; the prefix, delimiter and marker parameters are not part of
    // the signed text.
    if (auto st = perform(cfg_, ctx, {url, "/" + bucket + "/"}, sink, nullptr, status); !st)
      return std::unexpected(st.error());
    if (status != 200) return std::unexpected(utilx::Error::New(storeError(status, body)));
    auto p = ParseListPage(body);
    if (!p) return std::unexpected(p.error());
    for (auto& o : p->Part.Objects) all.Objects.push_back(std::move(o));
    for (auto& s : p->Part.Prefixes) all.Prefixes.push_back(std::move(s));
    if (!p->Truncated) break;
    // A store that says "more" without saying where would be asked forever.
    std::string next = p->NextMarker;
    if (next.empty() || next == marker) return std::unexpected(utilx::Error::New("oss: listing does not advance"));
    marker = std::move(next);
  }
  return all;
}

utilx::Result<std::string> OssClient::GetObject(const utilx::Context& ctx, const std::string& bucket,
                                                const std::string& key, size_t maxBytes) const {
  if (!validBucket(bucket)) return std::unexpected(utilx::Error::New("oss: invalid bucket name"));
  std::string body;
  Sink sink{&body, maxBytes};
  long status = 0;
  // The URL carries the encoded key, while the signed resource uses the raw one: "rel/a b.exe" is
  // requested as "rel/a%20b.exe".
  if (auto st = perform(cfg_, ctx, {BucketURL(bucket) + UrlEncode(key, true), "/" + bucket + "/" + key}, sink, nullptr,
                        status);
      !st)
    return std::unexpected(st.error());
  if (status != 200) return std::unexpected(utilx::Error::New(storeError(status, body)));
  return body;
}

utilx::Status OssClient::GetObjectToFile(const utilx::Context& ctx, const std::string& bucket, const std::string& key,
                                         const std::string& path, const ProgressFn& progress) const {
  if (!validBucket(bucket)) return utilx::Fail(utilx::Error::New("oss: invalid bucket name"));
  // The file is emptied before the request is sent, so after a failure the path holds an empty or
  // partial file that the caller must not use.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return utilx::Fail(utilx::Error::New(fmt::format("open {}: {}", path, std::strerror(errno))));
  Sink sink{nullptr, 0, fd};
  long status = 0;
  auto st = perform(cfg_, ctx, {BucketURL(bucket) + UrlEncode(key, true), "/" + bucket + "/" + key, true}, sink,
                    &progress, status);
  // Closed before any result is examined, so no return below leaks the descriptor.
  int closeRc = ::close(fd);
  if (!st) return st;
  // Curl's fail-on-error option covers statuses from 400 up, so something like a 302 arrives here
  // as a success and is refused.
  if (status != 200) return utilx::Fail(utilx::Error::New(storeError(status, "")));
  // Some file systems report a failed write only at close, so the file counts as complete only
  // after this check.
  if (closeRc != 0) return utilx::Fail(utilx::Error::New(fmt::format("close {}: {}", path, std::strerror(errno))));
  return utilx::Ok();
}

}  // namespace tunivo::newsdk

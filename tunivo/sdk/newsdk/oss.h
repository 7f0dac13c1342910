#pragma once
// A small client of the object store that keeps the program's updates: list
// objects under a prefix page by page, read one object, download one to a
// file with progress. Requests are signed with the account's access key
// pair (HMAC-SHA1 over the request's canonical form); the secret never
// leaves this object and is never logged.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::newsdk {

// One stored object.
struct ObjectInfo {
  std::string Key;
  std::string ETag;
  int64_t Size = 0;
};

struct OssConfig {
  std::string Region;    // the store's region id ("cn-hangzhou")
  std::string Endpoint;  // host or URL of the service; empty: the region's public endpoint
  std::string AccessKeyId;
  std::string AccessKeySecret;  // never logged
};

// What a listing gives: objects and common prefixes in the store's order.
struct Listing {
  std::vector<ObjectInfo> Objects;
  std::vector<std::string> Prefixes;
};

// (bytes transferred, total bytes); a total below 0 means unknown.
using ProgressFn = std::function<void(int64_t done, int64_t total)>;

class OssClient {
 public:
  explicit OssClient(OssConfig cfg);

  // Every page until the store reports the last; a failing page fails the
  // whole listing.
  utilx::Result<Listing> ListObjects(const utilx::Context& ctx, const std::string& bucket, const std::string& prefix,
                                     const std::string& delimiter) const;
  // One object whole; refused when it is larger than maxBytes.
  utilx::Result<std::string> GetObject(const utilx::Context& ctx, const std::string& bucket, const std::string& key,
                                       size_t maxBytes = 16u << 20) const;
  // One object streamed into the file at path (created or truncated).
  utilx::Status GetObjectToFile(const utilx::Context& ctx, const std::string& bucket, const std::string& key,
                                const std::string& path, const ProgressFn& progress) const;

  // The base URL and the host a bucket is reached at: virtual-hosted
  // ("https://bucket.host/"), or path-style ("http://127.0.0.1:9000/bucket/")
  // for an address or "localhost" endpoint.
  std::string BucketURL(const std::string& bucket) const;

  // The Authorization header of a request (exposed for tests).
  static std::string Authorization(std::string_view keyId, std::string_view secret, std::string_view verb,
                                   std::string_view date, std::string_view resource);
  // The request date in the form the store signs ("Thu, 17 Dec 2026 10:00:00 GMT").
  static std::string HttpDate(int64_t unixSeconds);

 private:
  OssConfig cfg_;
};

// Percent-encodes a key or query value (unreserved characters stay; "/" stays
// when keepSlash).
std::string UrlEncode(std::string_view s, bool keepSlash);

// One page of a listing from the store's XML answer.
struct ListPage {
  Listing Part;
  bool Truncated = false;
  std::string NextMarker;
};
utilx::Result<ListPage> ParseListPage(std::string_view xml);

}  // namespace tunivo::newsdk

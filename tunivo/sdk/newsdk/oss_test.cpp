/*
 * Checks the OSS client against a loopback store which the networked tests start for themselves:
 * they put objects in it, build a client from its endpoint and key, and compare the answers with
 * what was stored. Address building, date formatting and XML parsing are checked without a store.
 * Failures are matched by their exact text, so rewording an error message breaks these tests.
 */
#include "tunivo/sdk/newsdk/oss.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tunivo/sdk/newsdk/testing/fake_store.h"
#include "utilx/testing/temp_dir.h"

namespace tunivo::newsdk {
namespace {

using testing::FakeStore;

// With the default secret the store accepts the signature; any other one gets each request refused
// with 403.
OssClient clientOf(const FakeStore& s, const char* secret = FakeStore::kSecret) {
  return OssClient(OssConfig{"cn-test", s.Endpoint(), FakeStore::kKeyId, secret});
}

// A named host takes the bucket as a subdomain, while an IP address or localhost takes it as the
// first path segment. With no endpoint the host is built from the region.
TEST(OssClient, AddressesFollowTheEndpoint) {
  struct Case {
    const char* endpoint;
    const char* region;
    const char* want;
  };
  const Case cases[] = {
      {"oss-cn-hangzhou.aliyuncs.com", "", "https://b-1.oss-cn-hangzhou.aliyuncs.com/"},
      {"https://oss.example.com/", "", "https://b-1.oss.example.com/"},
      {"", "cn-shanghai", "https://b-1.oss-cn-shanghai.aliyuncs.com/"},
      {"http://127.0.0.1:9000", "", "http://127.0.0.1:9000/b-1/"},
      {"http://localhost:9000", "", "http://localhost:9000/b-1/"},
  };
  // OssConfig takes the region before the endpoint, the reverse of their order in Case.
  for (const Case& c : cases) EXPECT_EQ(OssClient(OssConfig{c.region, c.endpoint, "", ""}).BucketURL("b-1"), c.want);
  EXPECT_EQ(OssClient::HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The slash survives, the blank becomes %20 rather than a plus, and ü is encoded as its two
  // UTF-8 bytes.
  EXPECT_EQ(UrlEncode("a b/ü+", true), "a%20b/%C3%BC%2B");
}

TEST(OssClient, ListingsGatherEveryPageInOrder) {
  FakeStore store;
  // Under "p/" there are four entries, three objects and one rolled-up prefix, so pages of two
  // need two requests: a.exe and b.yml, then c.txt and history/.
  store.PageSize(2);
  for (const char* k : {"p/a.exe", "p/b.yml", "p/c.txt", "p/history/1.0.0/x.exe", "p/history/1.1.0/y.exe", "q/z"})
    store.Put(k, std::string("body of ") + k);
  auto all = clientOf(store).ListObjects(utilx::Context::Background(), FakeStore::kBucket, "p/", "/");
  ASSERT_TRUE(all) << all.error().Text();
  std::vector<std::string> keys;
  for (const auto& o : all->Objects) keys.push_back(o.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"p/a.exe", "p/b.yml", "p/c.txt"}));
  EXPECT_EQ(all->Prefixes, std::vector<std::string>{"p/history/"});
  EXPECT_EQ(all->Objects[0].ETag, "\"" + FakeStore::MD5Hex("body of p/a.exe", true) + "\"");
  // "body of " has 8 characters and the key 7, which makes 15.
  EXPECT_EQ(all->Objects[0].Size, 15);
  EXPECT_EQ(store.Unsigned(), 0);
}

TEST(OssClient, AFailingPageOrAWrongSecretFailsTheWholeListing) {
  FakeStore store;
  store.PageSize(1);
  for (const char* k : {"p/a", "p/b", "p/c"}) store.Put(k, "x");
  // Pages count from 0, so with one entry per page "p/a" is delivered before the second request
  // fails; the objects already gathered must not come back as a success.
  store.FailPage(1);
  auto midway = clientOf(store).ListObjects(utilx::Context::Background(), FakeStore::kBucket, "p/", "/");
  ASSERT_FALSE(midway);
  EXPECT_EQ(midway.error().Text(), "oss: http status 500: InternalError");

  // No page has the number -1, so what fails next is down to the secret alone.
  store.FailPage(-1);
  auto unsigned_ = clientOf(store, "wrong").ListObjects(utilx::Context::Background(), FakeStore::kBucket, "p/", "/");
  ASSERT_FALSE(unsigned_);
  EXPECT_EQ(unsigned_.error().Text(), "oss: http status 403: SignatureDoesNotMatch");
}

TEST(OssClient, ObjectsAreReadWholeOrStreamedToAFileWithProgress) {
  FakeStore store;
  // The blank in the key also checks that it is encoded in the address but signed in its plain
  // form.
  std::string big(300000, 'z');
  store.Put("dir/big file.bin", big);
  auto c = clientOf(store);
  auto body = c.GetObject(utilx::Context::Background(), FakeStore::kBucket, "dir/big file.bin");
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, big);
  // A body over the given limit of 1000 bytes is a failure, not a shortened text.
  EXPECT_FALSE(c.GetObject(utilx::Context::Background(), FakeStore::kBucket, "dir/big file.bin", 1000));

  utilx::testing::TempDir dir;
  const std::string path = (dir.path() / "out.bin").string();
  // Neither start value can be a real size, so a callback that is not run shows up below.
  int64_t lastDone = -1, lastTotal = -2;
  auto st = c.GetObjectToFile(utilx::Context::Background(), FakeStore::kBucket, "dir/big file.bin", path,
                              [&](int64_t done, int64_t total) {
                                lastDone = done;
                                lastTotal = total;
                              });
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(std::filesystem::file_size(path), big.size());
  EXPECT_EQ(lastDone, static_cast<int64_t>(big.size()));
  EXPECT_EQ(lastTotal, static_cast<int64_t>(big.size()));

  // A missing object leaves the file empty: an error answer never lands in it.
  auto missing = c.GetObjectToFile(utilx::Context::Background(), FakeStore::kBucket, "nope", path, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "oss: http status 404");
  // The earlier download left 300000 bytes under this path, so a size of 0 shows that the old
  // content went too.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(OssClient, ListPagesAreReadFromTheirXml) {
  auto p = ParseListPage(
      "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker>k2</NextMarker>"
      "<Contents><Key>k1</Key><ETag>\"ab\"</ETag><Size>3</Size></Contents>"
      "<Contents><Size>0</Size></Contents><CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes></ListBucketResult>");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Part.Objects.size(), 2u);
  EXPECT_EQ(p->Part.Objects[1].Key, "");  // a missing key is the empty text
  EXPECT_TRUE(p->Truncated);
  EXPECT_EQ(p->NextMarker, "k2");
  // Another root element or a size that is not a number refuses the whole page.
  EXPECT_FALSE(ParseListPage("<html/>"));
  EXPECT_FALSE(ParseListPage("<ListBucketResult><Contents><Size>x</Size></Contents></ListBucketResult>"));
}

}  // namespace
}  // namespace tunivo::newsdk

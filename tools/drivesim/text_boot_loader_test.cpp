// The text boot loader's dialogue, line by line, and how the drive enters
// and leaves it.
#include "tools/drivesim/text_boot_loader.h"

#include <gtest/gtest.h>

#include <functional>

#include "tools/drivesim/commands.h"
#include "tools/drivesim/drive.h"

namespace drivesim {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> B(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string S(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A block the loader accepts: exactly 4120 characters, all a lower-case hexadecimal digit. Another
// length would be read as a command or an identification.
const std::string kBlock(TextBootLoader::kBlock, 'a');

// Each case gets a fresh loader and feeds its lines in order, so the state reached by one line
// carries over to the next. Answers are compared whole, CR LF included. An empty expected answer
// means silence, which fits both an obeyed "go" and a muted step.
TEST(TextBootLoader, Dialogue) {
  struct Line {
    std::string in, out;
  };
  struct Case {
    const char* name;
    std::function<void(TextBootLoaderKnobs&)> knobs;
    std::vector<Line> lines;
  } cases[] = {
      {"whole download",
       nullptr,
       {{"\rhi\r", "Bootloader V1.0\r\n"},
        {"TNV-S1\r", "right\r\n"},
        {"e\r", "erased successfully.\r\n"},
        {"w\r", "switch to block receive mode...\r\n"},
        {kBlock + "\r", "programmed.\r\n"},
        {"go\r", ""}}},
      {"leading CR before the identification", nullptr, {{"\rTNV-S1\r", "right\r\n"}}},
      {"another identification", nullptr, {{"TNV-X9\r", "wrong\r\n"}, {"e\r", "not matched.\r\n"}}},
      {"block mode before the erase", nullptr, {{"TNV-S1\r", "right\r\n"}, {"w\r", "not erased.\r\n"}}},
      {"upper-case firmware is refused",
       nullptr,
       {{"TNV-S1\r", "right\r\n"},
        {"e\r", "erased successfully.\r\n"},
        {"w\r", "switch to block receive mode...\r\n"},
        {std::string(TextBootLoader::kBlock, 'A') + "\r", "verify failed.\r\n"}}},
      {"refused block",
       [](TextBootLoaderKnobs& k) { k.refuseBlock = 0; },
       {{"TNV-S1\r", "right\r\n"},
        {"e\r", "erased successfully.\r\n"},
        {"w\r", "switch to block receive mode...\r\n"},
        {kBlock + "\r", "verify failed.\r\n"},
        {"go\r", "no application.\r\n"}}},
      {"go without firmware", nullptr, {{"go\r", "no application.\r\n"}}},
      {"go answered",
       [](TextBootLoaderKnobs& k) { k.answerGo = true; },
       {{"TNV-S1\r", "right\r\n"},
        {"e\r", "erased successfully.\r\n"},
        {"w\r", "switch to block receive mode...\r\n"},
        {kBlock + "\r", "programmed.\r\n"},
        {"go\r", "no application.\r\n"}}},
      {"mute at the erase",
       [](TextBootLoaderKnobs& k) { k.muteAt = "erase"; },
       {{"TNV-S1\r", "right\r\n"}, {"e\r", ""}}},
      // A host that gave up in block mode starts over with "hi".
      {"start over in block mode",
       nullptr,
       {{"TNV-S1\r", "right\r\n"},
        {"e\r", "erased successfully.\r\n"},
        {"w\r", "switch to block receive mode...\r\n"},
        {"\rhi\r", "Bootloader V1.0\r\n"},
        {"TNV-S1\r", "right\r\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextBootLoader t;
    // Most cases pass nullptr, and calling an empty std::function would throw.
    if (c.knobs) c.knobs(t.Knobs());
    for (const auto& l : c.lines) {
      // Shortened because a block line would put over 4000 characters into a failure message.
      SCOPED_TRACE(l.in.substr(0, 12));
      EXPECT_EQ(S(t.Feed(B(l.in)).answer), l.out);
    }
  }
}

TEST(TextBootLoader, GoStartsTheNewFirmware) {
  TextBootLoader t;
  t.Knobs().newVersion = "1.12.0.9";
  for (const char* l : {"TNV-S1\r", "e\r", "w\r"}) t.Feed(B(l));
  // A block may arrive in pieces.
  t.Feed(B(kBlock.substr(0, 1000)));
  // The first 1000 characters had no CR and wait in the buffer; these 3120 complete the 4120, and
  // the CR hands them over as one line.
  EXPECT_EQ(S(t.Feed(B(kBlock.substr(1000) + "\r")).answer), "programmed.\r\n");
  auto r = t.Feed(B("go\r"));
  ASSERT_TRUE(r.start);
  EXPECT_EQ(r.start->version, "1.12.0.9");
  // The CRC covers the block's characters as text, neither decoded from hexadecimal nor with the
  // CR that ends the line.
  EXPECT_EQ(r.start->crc, ~Crc32Update(0xFFFFFFFF, B(kBlock)));
  // Crc32Update returns the unfinished value, so the published check value is complemented here.
  EXPECT_EQ(Crc32Update(0xFFFFFFFF, B("123456789")), ~0xCBF43926u) << "the CRC-32 check value";
}

// The application restarts into its boot loader on the boot-entry value;
// after "go" the application comes back with its new identity.
TEST(TextBootLoader, DriveEntersAndLeaves) {
  DriveOptions opts;
  // The times below depend on this. The first boot runs from t0 to 100 ms, so 50 ms is too early
  // and 150 ms is late enough. The "go" at 200 ms starts a second boot that ends at 300 ms,
  // between the two Silent checks at 250 and 400 ms.
  opts.bootTime = 100ms;
  opts.textBootLoader = true;
  Drive drive(DefaultDictionary(), opts);
  const Time t0{};
  // 0x2B write of 0xA5A5 to 0x2FFF:00 at station 1.
  std::vector<uint8_t> entry{0x01, 0x2B, 0xFF, 0x2F, 0x00, 0xA5, 0xA5, 0x00, 0x00};
  // The checksum is taken over the nine bytes before it and becomes the tenth.
  entry.push_back(Checksum(entry));
  ASSERT_EQ(drive.FeedSerial(entry, t0).size(), 1u) << "the write is acknowledged";
  EXPECT_FALSE(drive.InBootLoader());
  EXPECT_TRUE(drive.FeedSerial(B("\rhi\r"), t0 + 50ms).empty()) << "deaf while it boots";
  auto hi = drive.FeedSerial(B("\rhi\r"), t0 + 150ms);
  ASSERT_EQ(hi.size(), 1u);
  // A single greeting also shows that the "hi" sent during the boot was dropped, not kept for
  // later.
  EXPECT_EQ(S(hi[0].bytes), "Bootloader V1.0\r\n");
  EXPECT_TRUE(drive.InBootLoader());

  // Has to happen before "go", since the loader reads newVersion at the moment it obeys.
  drive.WithTextBootLoader([](TextBootLoader& t) { t.Knobs().newVersion = "1.12.0.9"; });
  for (const std::string& l : {std::string("TNV-S1\r"), std::string("e\r"), std::string("w\r"), kBlock + "\r"})
    ASSERT_EQ(drive.FeedSerial(B(l), t0 + 200ms).size(), 1u) << l.substr(0, 8);
  // An obeyed "go" sends no answer, unlike the four lines before it; the effect shows only in the
  // drive's state and objects.
  EXPECT_TRUE(drive.FeedSerial(B("go\r"), t0 + 200ms).empty());
  EXPECT_FALSE(drive.InBootLoader());
  auto version = drive.GetBytes(0x100A00);
  ASSERT_TRUE(version);
  EXPECT_EQ(S(*version), "1.12.0.9");
  // The complement is an unsigned 32-bit value, so widening it to int64_t keeps it positive even
  // with the top bit set. If the object were missing, the empty optional would compare unequal and
  // the check would fail.
  EXPECT_EQ(drive.GetInt(0x1F5601), int64_t(~Crc32Update(0xFFFFFFFF, B(kBlock))));
  EXPECT_TRUE(drive.Silent(t0 + 250ms)) << "the new application boots";
  EXPECT_FALSE(drive.Silent(t0 + 400ms));
}

}  // namespace
}  // namespace drivesim

// Firmware download over CAN FD: the block messages and the boot loader's
// answers as tables, the procedure byte for byte over a scripted link, then
// end to end through the PCAN-FD driver over the stand-in library, whose
// drive is the simulated drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <functional>

#include "serialx/driver/pcanfd/pcanfd.h"
#include "serialx/handler/brush_can_testing.h"
#include "serialx/handler/usdo.h"
#include "serialx/testing/scripted_driver.h"
#include "utilx/testing/matchers.h"

namespace serialx::handler {
namespace {

using namespace std::chrono_literals;
using serialx::testing::Hex;
using testing::CRCOf;
using testing::Firmware;
using testing::Names;
using testing::QuickClock;
using testing::Record;
using testing::Step;
using utilx::testing::IsOk;

// Builds each of the three block messages, then judges boot-loader answers by function, session id
// and echo. A message opens with the station, a function byte and the block's session id.
TEST(BrushCANFDFrames, BlockMessagesAndReplies) {
  // A block is 68 data messages of 60 bytes and a tail of 40: 68 x 60 + 40 = 4120.
  const Bytes data(60, 0xAB), tail(40, 0xCD);
  // The last four bytes are the block length, low byte first: 18 10 00 00 is 0x1018, or 4120. The
  // object index 0x1F50 is likewise sent as 50 1F.
  EXPECT_EQ(HexText(BlockInitiateMessage(5, 0x30)), "05063001501f000018100000");
  // Byte 3 of a data message is its number within the block, so 68 appears as 44. Four header
  // bytes and 60 of data fill the 64-byte frame exactly.
  const Bytes d = BlockDataMessage(5, 0x31, 68, data);
  ASSERT_EQ(d.size(), 64u);
  EXPECT_EQ(HexText(std::span(d).first(5)), "05073144ab");
  // Byte 3 of the end message is the length of the tail, 40 or 0x28. Header and tail make 44
  // bytes, which is no CAN FD frame length, so the message goes up to the next one, 48.
  const Bytes e = BlockEndMessage(5, 0x32, tail);
  ASSERT_EQ(e.size(), 48u);
  EXPECT_EQ(HexText(std::span(e).first(5)), "05083228cd");
  EXPECT_EQ(BlockSessionID(0), 0x30);
  EXPECT_EQ(BlockSessionID(2), 0x32);
  // The id is 0x30 plus the block's index, kept to one byte: 48 + 208 = 256 wraps to 0. Images of
  // more than 208 blocks rely on this wrap.
  EXPECT_EQ(BlockSessionID(208), 0x00);

  struct Case {
    const char* reply;
    uint8_t function, sid;
    // Compared with byte 3 of the reply: the message number for data, the tail length 40 for an
    // end. -1 can match no byte and turns the comparison off, as in the first row.
    int echo;
    BlockReply::Kind kind;
    // The abort code, taken from the seventh byte of a 7F reply. One byte short, such a reply
    // counts as unexpected and not as an abort.
    uint8_t code;
  } cases[] = {
      {"99 26 30 00", 0x26, 0x30, -1, BlockReply::Expected, 0},  // byte 0 is not examined
      {"00 26 31 00", 0x26, 0x30, -1, BlockReply::Unexpected, 0},
      {"00 28 30 06", 0x28, 0x30, 6, BlockReply::Expected, 0},
      {"00 28 30 05", 0x28, 0x30, 6, BlockReply::Unexpected, 0},
      {"00 28 30", 0x28, 0x30, -1, BlockReply::Unexpected, 0},
      {"00 7F 30 28 00 00 05", 0x28, 0x30, 40, BlockReply::Abort, 5},
      {"00 7F 30 28 00 00", 0x28, 0x30, 40, BlockReply::Unexpected, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const BlockReply r = CheckBlockReply(Hex(c.reply), c.function, c.sid, c.echo);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.code, c.code);
  }
}

// Puts each reply through both the write check and the read check, with session id 9 expected.
// Byte 1 tells the kind: 21 accepts a write, 31 carries read data, 7F is an abort that both checks
// report alike. An abort code is read low byte first and may be a single byte, so 00 00 02 06
// gives 0x06020000 and a lone 05 gives 0x00000005.
TEST(BrushCANFDFrames, BootLoaderObjectReplies) {
  struct Case {
    const char* reply;
    std::string write, read;  // "" accepted
  } cases[] = {
      {"77 21 09 01 51 1F", "", "bootloader read: unexpected SCS function code 0x21"},
      {"77 21 08 01 51 1F", "bootloader write: session ID mismatch, expected 9, got 8",
       "bootloader read: session ID mismatch, expected 9, got 8"},
      {"00 31 09 01 56 1F 07 04 78 56 34 12", "invalid function code", ""},
      {"00 31 09 01 56 1F 07 04 78 56", "invalid function code", "invalid data length"},
      {"00 32 09 01 56 1F 07 00 00 10 00 00", "invalid function code",
       "bootloader read: unexpected SCS function code 0x32"},
      {"00 7F 09 01 56 1F 05", "0x00000005", "0x00000005"},
      {"00 7F 09 01 56 1F 00 00 02 06", "0x06020000", "0x06020000"},
      {"00 21 09 01 51", "invalid data length", "invalid data length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const Bytes r = Hex(c.reply);
    EXPECT_EQ(usdo::CheckBootloaderWriteReply(r, 9).Text(), c.write);
    auto x = usdo::CheckBootloaderReadReply(r, 9);
    // The read check yields a value or an error, so a value is turned into the empty text that
    // stands for acceptance in the table.
    EXPECT_EQ(x ? std::string() : x.error().Text(), c.read);
  }
  // The table shows only that this reply is accepted; here its contents are checked. Byte 6 is the
  // type, byte 7 the length, and the data stay in the order they had on the wire.
  auto x = usdo::CheckBootloaderReadReply(Hex("00 31 09 01 56 1F 07 04 78 56 34 12"), 9);
  ASSERT_THAT(x, IsOk());
  EXPECT_EQ(x->type, 7);
  EXPECT_EQ(HexText(x->data), "78563412");
}

// A scripted link that presents itself as a CAN FD driver and records the
// identifiers of each raw write.
class ScriptedFD : public driver::FdDriverProto {
 public:
  // The scripted driver is held as a member and not inherited, because the adapter must see an FD
  // driver. Calls that matter to the script are passed on to it; the others answer at once with
  // fixed values.
  explicit ScriptedFD(std::vector<serialx::testing::Step> s)
      : inner_(std::move(s), serialx::testing::ScriptedDriver::Options{.rule = {false, false}}) {}
  utilx::Status Close() override { return inner_.Close(); }
  utilx::Status Drain() override { return utilx::Ok(); }
  utilx::Result<int> GetBaud() override { return 1000000; }
  driver::DriverRule GetRule() override { return {false, false}; }
  driver::Duration PostFrameGap() override { return {}; }
  utilx::Result<Bytes> Receive(int station) override { return inner_.Receive(station); }
  utilx::Status SetBaud(int) override { return utilx::Ok(); }
  utilx::Status SetReadTimeout(driver::Duration d) override { return inner_.SetReadTimeout(d); }
  utilx::Result<int> Write(int station, std::span<const uint8_t> f) override { return inner_.Write(station, f); }
  utilx::Result<int> GetReallyNo(const utilx::Context&) override { return 5; }
  // Differs from the station number 5 on purpose of the identifier check: the request identifier
  // 0x602 is built from this 2 and the reply identifier 0x585 from the 5, so swapping them would
  // show.
  int GetClientID() override { return 2; }
  bool IsFD() override { return true; }
  void PauseBusLoad() override {}
  void ResumeBusLoad() override {}
  // The inner script is given the data with station 0, so the identifiers can be checked only
  // through ids.
  utilx::Result<int> WriteRaw(uint32_t tx, uint32_t rx, std::span<const uint8_t> data) override {
    ids.emplace_back(tx, rx);
    return inner_.Write(0, data);
  }
  std::vector<std::pair<uint32_t, uint32_t>> ids;
  serialx::testing::ScriptedDriver inner_;
};

// The script of a download of `blocks` blocks at station 5; the adapter's
// session ids count from 1.
struct Script {
  std::vector<serialx::testing::Step> steps;
  // Raised before each object exchange, so the first one carries 1. Block messages take their ids
  // from BlockSessionID and leave this count alone.
  uint8_t sid = 0;
  void Exchange(Bytes tx, Bytes rx) {
    steps.push_back(serialx::testing::Tx{std::move(tx)});
    steps.push_back(serialx::testing::Rx{std::move(rx)});
  }
  // Scripts a read of object 0x1F56 sub 1, which serves both as the probe for the boot loader and
  // as the CRC check at the end. The length byte follows the data given, so a test can script an
  // answer of the wrong size.
  void ReadCRC(Bytes data, uint8_t type = 7) {
    ++sid;
    Bytes rx{0x00, 0x31, sid, 0x01, 0x56, 0x1F, type, uint8_t(data.size())};
    rx.insert(rx.end(), data.begin(), data.end());
    Exchange(usdo::ReadRequest(5, sid, 0x1F56, 1), rx);
  }
  // Scripts a one-byte write to the program control object 0x1F51 sub 1. In these downloads 0 asks
  // for the boot loader, 3 erases and 1 starts the application.
  void Control(uint8_t v) {
    ++sid;
    Exchange(usdo::WriteRequest(5, sid, 0x1F51, 1, 5, std::span(&v, 1)), {0x00, 0x21, sid, 0x01, 0x51, 0x1F});
  }
  // Scripts all 70 exchanges of each block. mend may alter a reply before it is stored: k is the
  // block from 0, and s is 0 for the initiate, 1 to 68 for the data and 69 for the end. fw must be
  // a whole number of blocks, since subspan may not reach past the end of the data.
  void Blocks(const std::string& fw, std::function<Bytes(size_t k, size_t s, Bytes reply)> mend = nullptr) {
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(fw.data()), fw.size());
    for (size_t k = 0; k * kFirmwareBlock < fw.size(); ++k) {
      const uint8_t bs = BlockSessionID(k);
      auto block = bytes.subspan(k * kFirmwareBlock, kFirmwareBlock);
      auto reply = [&](size_t s, Bytes r) { return mend ? mend(k, s, std::move(r)) : r; };
      Exchange(BlockInitiateMessage(5, bs), reply(0, {0x00, 0x26, bs, 0x00}));
      for (size_t s = 1; s <= 68; ++s)
        Exchange(BlockDataMessage(5, bs, uint8_t(s), block.subspan((s - 1) * 60, 60)),
                 reply(s, {0x00, 0x28, bs, uint8_t(s)}));
      // The tail starts after 68 x 60 = 4080 bytes. Its answer echoes the tail length 0x28 where a
      // data answer echoes the message number.
      Exchange(BlockEndMessage(5, bs, block.subspan(4080)), reply(69, {0x00, 0x28, bs, 0x28}));
    }
  }
};

utilx::Error Download(std::shared_ptr<driver::DriverProto> d, const std::string& fw, uint32_t crc,
                      std::vector<Step>& steps) {
  // A fresh adapter for each download starts its session ids at 1 again, as Script assumes.
  // Callers keep their own pointer to the driver to inspect it afterwards.
  Adapter a(std::move(d));
  return a.brushCANFD(utilx::Context(), 5, {"TNV-S1", fw, 0, crc}, Record(steps));
}

// One block to a drive already in its boot loader: no entry, no wait; the
// firmware's bytes as they are; the read limits as prescribed, 300 ms last.
TEST(BrushCANFD, OneBlockToADriveInItsBootLoader) {
  QuickClock quick;
  const std::string fw = Firmware(1);
  Script s;
  // Four bytes of any value show that the boot loader is running, so the script goes straight to
  // the erase with no Control(0) and no second probe.
  s.ReadCRC({0xFF, 0xFF, 0xFF, 0xFF});
  s.Control(3);
  s.Blocks(fw);
  const uint32_t crc = CRCOf(fw);
  // The CRC travels low byte first. It must equal the one given to Download, or the start that
  // follows would not be sent.
  s.ReadCRC({uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)});
  s.Control(1);
  auto drv = std::make_shared<ScriptedFD>(s.steps);
  std::vector<Step> steps;
  const auto t0 = quick.clock.Now();
  const utilx::Error err = Download(drv, fw, crc, steps);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(drv->inner_.Done()) << drv->inner_.Left();
  EXPECT_EQ(quick.clock.Now(), t0) << "no wait for a reset";
  EXPECT_THAT(Names(steps), ::testing::ElementsAre("brush_connect", "brush_connect", "brush_handshake",
                                                   "brush_erase_eeprom", "brush_write_eeprom", "brush_end"));
  EXPECT_EQ(std::get<std::string>(steps[3].data), "ready");
  // Progress is reported once a block has been acknowledged, so a single block gives one step that
  // is already complete. A CRC that agrees adds no step of its own.
  EXPECT_EQ(std::get<BrushProgressPair>(steps[4].data), (BrushProgressPair{4120, 4120}));
  EXPECT_TRUE(std::holds_alternative<double>(steps[5].data));
  for (const auto& [tx, rx] : drv->ids) {
    EXPECT_EQ(tx, 0x602u);
    EXPECT_EQ(rx, 0x585u);
  }
  const auto t = drv->inner_.ReadTimeouts();
  // Six settings for a download of more than 70 exchanges: the limit is set per phase and not per
  // message.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_THAT(t, ::testing::ElementsAre(1000ms, 500ms, 200ms, 1000ms, 1000ms, 300ms));
}

// The failures of the procedure: each is reported once with the step in
// progress, no "brush_end" follows, and the read limit ends at 300 ms.
TEST(BrushCANFD, FailuresNameTheirStep) {
  QuickClock quick;
  const std::string fw = Firmware(2);
  const uint32_t crc = CRCOf(fw);
  const Bytes crcBytes{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
  struct Case {
    const char* name;
    std::function<void(Script&)> build;
    // shown is the text handed to the step callback and returned is the error of the call itself;
    // an empty returned means that both are the same.
    std::string step, shown, returned;
    std::vector<std::string> names;
  } cases[] = {
      {"a two-byte answer is not the boot loader; it enters after the reset",
       [&](Script& s) {
         s.ReadCRC({0x01, 0x02});
         s.Control(0);
         // The second probe, after the reset, is again two bytes long. The type is right, so the
         // length alone makes it fail, and the error names both.
         s.ReadCRC({0x00, 0x00}, 7);
       },
       "brush_handshake",
       "failed to verify Bootloader state after reset: invalid device CRC response layout: dt=0x07 len=2",
       "",
       {"brush_connect", "brush_connect", "brush_handshake", "brush_handshake"}},
      {"a data reply that echoes the wrong message",
       [&](Script& s) {
         // This equals the CRC of the image about to be sent, yet the download still goes through
         // the erase and the blocks: the probe looks at the form of the answer, not at its value.
         s.ReadCRC(crcBytes);
         s.Control(3);
         Script one;
         one.Blocks(fw.substr(0, 4120), [](size_t, size_t m, Bytes r) {
           if (m == 6) r[3] = 5;
           return r;
         });
         // Keeps the initiate and data messages 1 to 6, seven exchanges of two steps each. The
         // download must stop at the sixth answer, so anything sent after it would find no step in
         // the script.
         s.steps.insert(s.steps.end(), one.steps.begin(), one.steps.begin() + 2 * 7);
       },
       "brush_write_eeprom",
       "block 1 data 6 unexpected response: 00283005",
       "",
       {"brush_connect", "brush_connect", "brush_handshake", "brush_erase_eeprom", "brush_write_eeprom"}},
      {"an abort of the second block's end",
       [&](Script& s) {
         s.ReadCRC(crcBytes);
         s.Control(3);
         s.Blocks(fw, [](size_t k, size_t m, Bytes r) {
           // k counts from 0 while the error text counts from 1, hence "block 2". The abort
           // carries that block's session id 0x31, the refused function 28 and the code 05.
           if (k == 1 && m == 69) return Hex("00 7F 31 28 00 00 05");
           return r;
         });
       },
       "brush_write_eeprom",
       "block 2 end abort: 0x05",
       "",
       {"brush_connect", "brush_connect", "brush_handshake", "brush_erase_eeprom", "brush_write_eeprom",
        "brush_write_eeprom"}},
      {"a CRC that differs: the application is not started",
       [&](Script& s) {
         s.ReadCRC(crcBytes);
         s.Control(3);
         s.Blocks(fw);
         // Read low byte first this is 0x12345678. No Control(1) follows in the script, which is
         // how the test shows that the application is not started.
         s.ReadCRC({0x78, 0x56, 0x34, 0x12});
       },
       "brush_write_eeprom",
       fmt::format("CRC mismatch: device=0x12345678, expected=0x{:08X}", crc),
       "",
       {"brush_connect", "brush_connect", "brush_handshake", "brush_erase_eeprom", "brush_write_eeprom",
        "brush_write_eeprom", "brush_write_eeprom"}},
      {"no answer to the CRC read",
       [&](Script& s) {
         s.ReadCRC(crcBytes);
         s.Control(3);
         s.Blocks(fw);
         // Written out by hand because ReadCRC would add an answer. The session id is 3: the probe
         // took 1, the erase 2 and the blocks none.
         s.steps.push_back(serialx::testing::Tx{usdo::ReadRequest(5, 3, 0x1F56, 1)});
         s.steps.push_back(serialx::testing::Silent{});
       },
       "brush_write_eeprom",
       "failed to read device CRC after download: no acknowledge from device",
       "no acknowledge from device",
       {"brush_connect", "brush_connect", "brush_handshake", "brush_erase_eeprom", "brush_write_eeprom",
        "brush_write_eeprom", "brush_write_eeprom"}},
      {"a refused erase",
       [&](Script& s) {
         s.ReadCRC(crcBytes);
         // The abort code 00 00 04 05 is read low byte first as 0x05040000. The session id 2
         // follows the probe's 1.
         s.Exchange(usdo::WriteRequest(5, 2, 0x1F51, 1, 5, Hex("03")), Hex("00 7F 02 01 51 1F 00 00 04 05"));
       },
       "brush_erase_eeprom",
       "0x05040000",
       "",
       {"brush_connect", "brush_connect", "brush_handshake", "brush_erase_eeprom"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    c.build(s);
    auto drv = std::make_shared<ScriptedFD>(s.steps);
    std::vector<Step> steps;
    const utilx::Error err = Download(drv, fw, crc, steps);
    // Nothing may be left over: this proves that the procedure got as far as the failing exchange
    // and did not give up earlier.
    EXPECT_TRUE(drv->inner_.Done()) << drv->inner_.Left();
    EXPECT_EQ(err.Text(), c.returned.empty() ? c.shown : c.returned);
    EXPECT_EQ(Names(steps), c.names);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().step, c.step);
    EXPECT_EQ(steps.back().err, c.shown);
    for (size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i].err, "") << steps[i].step;
    ASSERT_FALSE(drv->inner_.ReadTimeouts().empty());
    EXPECT_EQ(drv->inner_.ReadTimeouts().back(), 300ms);
  }
}

TEST(BrushCANFD, RefusedBeforeAnyExchange) {
  struct Case {
    const char* name;
    bool fd;
    std::string firmware, id, err;
    // How often the step callback is called. The file and its identification are checked before
    // the first step, so they report nothing; the driver is checked within "brush_connect", which
    // reports once.
    int calls;
  } cases[] = {
      {"4121 characters", true, Firmware(1, 1), "TNV-S1", "NG_SIZE_CHUNK", 0},
      {"a line break in the identification", true, Firmware(1), "TNV\rgo", "NG_FILE_FORMAT", 0},
      {"another driver", false, Firmware(1), "TNV-S1", "driver does not support FD", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<driver::DriverProto> d;
    // The two drivers count their writes in different places and the adapter's pointer type offers
    // no count, so each branch captures its own concrete driver.
    std::function<int()> writes;
    if (c.fd) {
      auto s = std::make_shared<ScriptedFD>(std::vector<serialx::testing::Step>{});
      writes = [s] { return s->inner_.Writes(); };
      d = s;
    } else {
      auto s = std::make_shared<serialx::testing::ScriptedDriver>(std::vector<serialx::testing::Step>{});
      writes = [s] { return s->Writes(); };
      d = s;
    }
    Adapter a(d);
    std::vector<Step> steps;
    const utilx::Error err = a.brushCANFD(utilx::Context(), 5, {c.id, c.firmware, 0, 0}, Record(steps));
    EXPECT_EQ(err.Text(), c.err);
    ASSERT_EQ(int(steps.size()), c.calls);
    if (c.calls) EXPECT_EQ(steps[0].step, "brush_connect");
    EXPECT_EQ(writes(), 0);
  }
}

// ---- end to end over the stand-in bus ----

class BrushOverCanFD : public testing::BrushOverBus<> {
 protected:
  // Each download is given the image's CRC, so the comparison with the drive's own CRC takes part
  // in all these tests.
  BrushOverCanFD() : BrushOverBus(true) {}

  void Open(fakecan::DriveSpec spec = {.station = kStation, .bitrate = 1000000, .dataBitrate = 5000000}) {
    // A slow drive: the reset after each object write drops a reply that
    // comes before it, and a loaded machine can delay that reset.
    spec.answerUs = 5000;
    fakecan::AddDrive(spec);
    auto lib = driver::can::testing::LoadPCanFD();
    ASSERT_TRUE(lib);
    Use(driver::pcanfd::NewDriverWith(
        lib, {.Channel = 0x51, .ClientID = 1, .NominalBaud = 1000000, .DataBaud = 5000000, .Timeout = 1s}));
  }

  // The whole download succeeds; the application runs with the new version
  // and the image's CRC as its identification.
  void ExpectWholeDownload(const std::string& fw) {
    std::vector<Step> steps;
    const utilx::Error err = Download(utilx::Context(), fw, steps);
    ASSERT_FALSE(err) << err.Text();
    std::vector<std::string> want{"brush_connect", "brush_connect", "brush_handshake", "brush_erase_eeprom"};
    // One write step per block: three blocks of 4120 characters give 12360 / 4120 = 3 entries
    // between the erase and the end.
    want.insert(want.end(), fw.size() / kFirmwareBlock, "brush_write_eeprom");
    want.push_back("brush_end");
    EXPECT_EQ(Names(steps), want);
    // The image is compared as it was given, without lower-casing: the block download sends the
    // bytes unchanged.
    ExpectRunning(fw);
  }
};

TEST_F(BrushOverCanFD, WholeDownloadFromTheApplicationAndAgain) {
  Open();
  const std::string fw = Firmware(3);
  ExpectWholeDownload(fw);
  std::vector<size_t> lengths;
  for (const auto& f : fakecan::Sent("pcan/0x51")) {
    // 0x600 plus the client id 1 that Open gives the driver, not the station number.
    EXPECT_EQ(f.id, 0x601u);
    lengths.push_back(f.len);
  }
  // Probe, entry, probe, erase; per block 12 + 68 x 64 + 48; CRC, start;
  // then the two identity reads.
  ASSERT_EQ(lengths.size(), 4 + 3 * 70 + 2 + 2);
  EXPECT_EQ(lengths[4], 12u);
  EXPECT_EQ(lengths[5], 64u);
  // The first block occupies indexes 4 to 73: the initiate, 68 data messages and then the end.
  EXPECT_EQ(lengths[4 + 69], 48u);
  ExpectWholeDownload(Firmware(1));
}

TEST_F(BrushOverCanFD, ADriveThatStartsInItsBootLoader) {
  Open({.station = kStation, .bitrate = 1000000, .dataBitrate = 5000000, .bootLoader = true});
  // The step names are the same as from the application, since entering the boot loader adds no
  // step of its own.
  ExpectWholeDownload(Firmware(2));
}

// A refused block, a wrong CRC, silence and a cancel at each stage: each
// ends with its step's error, the drive waits in its boot loader, and the
// same file then downloads whole.
TEST_F(BrushOverCanFD, FailuresLeaveTheDriveReadyForTheSameFile) {
  Open();
  const std::string fw = Firmware(2);
  struct Case {
    const char* name;
    std::string cancelAfter;  // the step after which the page leaves; "" none
    // Counted from 0, so 1 refuses the block that the error text calls block 2; -1 refuses none.
    int refuseBlock = -1;
    bool wrongCRC = false;
    // For the wrong CRC err stays empty, because the text contains the drive's value; the loop
    // checks only how it begins.
    std::string step, err;
    bool bootLoader = true;
  } cases[] = {
      {"cancel after the probe", "brush_connect", -1, false, "brush_write_eeprom", "NG_CTX_DONE"},
      {"refused second block", "", 1, false, "brush_write_eeprom", "block 2 end abort: 0x05"},
      {"cancel after the erase", "brush_erase_eeprom", -1, false, "brush_write_eeprom", "NG_CTX_DONE"},
      {"cancel after the first block", "brush_write_eeprom", -1, false, "brush_write_eeprom", "NG_CTX_DONE"},
      {"wrong CRC", "", -1, true, "brush_write_eeprom", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both faults are set afresh for each row, so that none carries over from the row before.
    ASSERT_TRUE(fakecan::RefuseBlock(kStation, c.refuseBlock));
    ASSERT_TRUE(fakecan::WrongCRC(kStation, c.wrongCRC));
    // A cancelled context stays cancelled, so each row needs its own.
    auto [ctx, cancel] = utilx::WithCancel(utilx::Context());
    std::vector<Step> steps;
    const utilx::Error err = Download(ctx, fw, steps, [&](const Step& s) {
      // A cancel during "brush_connect" does not stop the handshake or the erase; it takes effect
      // at the first block. That is why even this row ends with the drive in its boot loader.
      if (s.step == c.cancelAfter) cancel();
    });
    ASSERT_TRUE(err);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().step, c.step);
    if (c.wrongCRC) EXPECT_THAT(steps.back().err, ::testing::StartsWith("CRC mismatch: device=0x"));
    else EXPECT_EQ(steps.back().err, c.err);
    EXPECT_EQ(fakecan::InBootLoader(kStation), true);
  }
  ASSERT_TRUE(fakecan::RefuseBlock(kStation, -1));
  // The last row leaves this fault switched on, and the closing download would fail its CRC check
  // without the reset.
  ASSERT_TRUE(fakecan::WrongCRC(kStation, false));
  ExpectWholeDownload(fw);
}

TEST_F(BrushOverCanFD, ASilentDriveFailsAtTheHandshake) {
  Open();
  ASSERT_TRUE(fakecan::SetSilent(kStation, true));
  std::vector<Step> steps;
  const utilx::Error err = Download(utilx::Context(), Firmware(1), steps);
  EXPECT_TRUE(utilx::Is(err, ErrNoAcknowledge)) << err.Text();
  // Both connect steps are reported before the first answer is needed, so silence shows up at the
  // handshake, unlike the classic CAN download, which fails at "brush_connect".
  EXPECT_THAT(Names(steps), ::testing::ElementsAre("brush_connect", "brush_connect", "brush_handshake"));
  ASSERT_TRUE(fakecan::SetSilent(kStation, false));
  ExpectWholeDownload(Firmware(1));
}

}  // namespace
}  // namespace serialx::handler

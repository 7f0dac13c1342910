// Commands, watch-list takes, connection parameters, results and the
// link-quality figures.
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/uart/cmd.h"
#include "tunivo/uart/connect_param.h"
#include "tunivo/uart/quality.h"
#include "tunivo/uart/results.h"

namespace tunivo::uart {
namespace {

using namespace std::chrono_literals;

// The device takes at least two hex digits and the object at least six. Larger numbers widen the
// text instead of losing digits: 256 gives "100" before "2fff00".
TEST(Ident, PadsButNeverCuts) {
  struct Case {
    int64_t id, od;
    const char* want;
  };
  const Case cases[] = {{1, 0x100A00, "01100a00"},    {18, 0x60FF00, "1260ff00"}, {255, 0x2FFF00, "ff2fff00"},
                        {256, 0x2FFF00, "1002fff00"}, {0, 0x0100, "00000100"},    {0, 0, "00000000"},
                        {1, 0xFFFFFFFF, "01ffffffff"}};
  for (const auto& c : cases) EXPECT_EQ(RCmd(int(c.id), uint32_t(c.od)).GetIdent(), c.want);
  // Numbers no command carries still come out as printf would give them.
  EXPECT_EQ(MakeIdent(-1, 0x604100), "-1604100");
  // The minus sign uses up one of the six places, which leaves "-00010".
  EXPECT_EQ(MakeIdent(1, -0x10), "01-00010");
  EXPECT_EQ(MakeIdent(int64_t{1} << 40, 0), "10000000000000000");
}

TEST(LoopCMDs, TakesRoundTheList) {
  // Ids run from 1 to n, so the ids in a take show which places of the list it came from.
  auto cmds = [](int n) {
    std::vector<CMDPtr> v;
    for (int i = 1; i <= n; ++i) v.push_back(std::make_shared<RCmd>(i, 0));
    return v;
  };
  auto ids = [](const std::vector<CMDPtr>& v) {
    std::vector<int> out;
    for (auto& c : v) out.push_back(c->GetMcID());
    return out;
  };
  // With three commands and two per take, the cursor goes from 0 to 2, then 1, then back to 0.
  LoopCMDs three(cmds(3), 2);
  EXPECT_EQ(ids(three.PopCMDs()), (std::vector<int>{1, 2}));
  EXPECT_EQ(ids(three.PopCMDs()), (std::vector<int>{3, 1}));
  EXPECT_EQ(ids(three.PopCMDs()), (std::vector<int>{2, 3}));

  // A take larger than the list repeats commands. Five steps over two entries leave the cursor at
  // 5 % 2 = 1.
  LoopCMDs wide(cmds(2), 5);
  EXPECT_EQ(ids(wide.PopCMDs()), (std::vector<int>{1, 2, 1, 2, 1}));
  EXPECT_EQ(wide.Cursor(), 1u);

  // A take size of zero and an empty list both give an empty take, and the cursor of the empty
  // list stays at 0.
  LoopCMDs none(cmds(2), 0), empty(cmds(0), 3);
  EXPECT_TRUE(none.PopCMDs().empty());
  EXPECT_TRUE(empty.PopCMDs().empty());
  EXPECT_EQ(empty.Cursor(), 0u);
}

TEST(ParseWCmds, FillsDeviceObjectAndValueIgnoringCase) {
  // Object numbers arrive as decimal JSON numbers: 6308096 is 0x604100. The second entry spells
  // its keys in another case on purpose.
  auto r = ParseWCmds(Json::parse(R"([{"no":2,"index":6308096,"data":3.5},{"NO":1,"Index":256,"DATA":"txt"}])"));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0]->McID, 2);
  EXPECT_EQ((*r)[0]->OD, 0x604100u);
  EXPECT_EQ((*r)[0]->DATA, 3.5);
  EXPECT_EQ((*r)[1]->DATA, "txt");
  // Parsed commands have no reply channel; a caller that wants the answer must set one.
  EXPECT_TRUE((*r)[1]->GetAck().IsNil());
  // A value of the wrong type fails the whole parse, and so does a single object in place of an
  // array.
  EXPECT_FALSE(ParseWCmds(Json::parse(R"([{"no":"x"}])")).has_value());
  EXPECT_FALSE(ParseWCmds(Json::parse(R"({"no":1})")).has_value());
}

TEST(ConnectParam, MapsToClientConfig) {
  struct Case {
    const char* type;
    const char* protocol;
    const char* com;
    std::string wantType;
    bool wantRs485;
    uint16_t wantChannel;
  };
  // Protocol wins over Type, and an empty Protocol falls back to it. "pcanFD" comes out in
  // capitals while "rs232" keeps its case. The port name "usb1" matches in lower case too, and
  // "USB7" has no channel, so it gives 0.
  const Case cases[] = {
      {"RS485", "RS232", "COM3", "RS232", true, 0},    {"rs232", "", "COM3", "rs232", false, 0},
      {"CAN", "pcanFD", "usb1", "PCANFD", true, 0x52}, {"CAN", "PCANFD", "USB0", "PCANFD", true, 0x51},
      {"CAN", "PCAN", "USB7", "PCAN", true, 0},
  };
  for (const auto& c : cases) {
    ConnectParam p;
    p.Type = c.type;
    p.Protocol = c.protocol;
    p.COM = c.com;
    p.Rate = 500000;
    p.ClientID = 7;
    // The sections of all drivers checked here are filled whatever the type, so each row can read
    // every one of them.
    auto cfg = p.ToClientConfig();
    SCOPED_TRACE(std::string(c.type) + "/" + c.protocol + "/" + c.com);
    EXPECT_EQ(cfg.Type, c.wantType);
    EXPECT_EQ(cfg.RS232->Port, c.com);
    EXPECT_EQ(cfg.RS232->Rs485, c.wantRs485);
    EXPECT_EQ(cfg.RS232->InterFrameGap, serialx::driver::rs232::FrameGap::None()) << "no pause after a frame";
    EXPECT_EQ(cfg.PCAN->Channel, c.wantChannel);
    EXPECT_EQ(cfg.PCANFD->Channel, c.wantChannel);
    EXPECT_EQ(cfg.PCANFD->ClientID, 7);
    EXPECT_EQ(cfg.CXCAN->DeviceType, 4u);
    EXPECT_EQ(cfg.CXCAN->Port, c.com);
    EXPECT_EQ(cfg.CXCAN->BaudRate, 500000);
    EXPECT_EQ(cfg.PCAN->Timeout, utilx::Duration(0)) << "0 is the driver's default";
  }
}

// The names a project and a scan give one port are one port; CAN and
// Bluetooth LE links hold no serial port.
TEST(ConnectParam, SerialPorts) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/tunivo-ports-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // The link points to /dev/null, so resolving links can be tested on a machine without serial
  // ports.
  const std::string link = std::string(dir) + "/by-id";
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  struct Case {
    std::string a, b;
    bool same;
  };
  // An empty name is no port at all, so it does not even match another empty name.
  const Case cases[] = {
      {"/dev/ttyS0", "/dev/ttyS0", true}, {"ttyS0", "/dev/ttyS0", true}, {"/dev/ttyS0", "/dev/ttyS1", false},
      {link, "/dev/null", true},          {link, "/dev/zero", false},    {"", "", false},
      {"/dev/ttyS0", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameSerialPort(c.a, c.b), c.same) << c.a << " " << c.b;
  ::unlink(link.c_str());
  ::rmdir(dir);

  struct Link {
    const char* type;
    const char* protocol;
    std::optional<std::string> port;
  };
  // COM is the same in every row, so the outcome depends on the type and protocol alone. The RS232
  // row with an empty protocol is decided by its type.
  const Link links[] = {{"RS232", "RS232", "/dev/ttyUSB0"}, {"RS485", "RS232", "/dev/ttyUSB0"},
                        {"RS232", "", "/dev/ttyUSB0"},      {"CAN", "PCAN", std::nullopt},
                        {"CAN", "CXCAN", std::nullopt},     {"CANFD", "pcanFD", std::nullopt}};
  for (const auto& l : links) {
    ConnectParam p;
    p.COM = "/dev/ttyUSB0";
    p.Type = l.type;
    p.Protocol = l.protocol;
    EXPECT_EQ(SerialPortOf(p), l.port) << l.type << " " << l.protocol;
  }
}

TEST(ConnectParam, JsonHasEveryStoredKeyAndNoTimeout) {
  ConnectParam p;
  p.Timeout = 5s;
  auto j = ToJson(p);
  // Twelve keys are all the fields of ConnectParam except Timeout, so a new stored field must
  // raise this number.
  EXPECT_EQ(j.size(), 12u);
  EXPECT_FALSE(j.contains("timeout"));
  auto back = ConnectParamFromJson(Json::parse(R"({"com":"COM4","baud_rate":115200,"conn_type":"RS485"})"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->COM, "COM4");
  EXPECT_EQ(back->Rate, 115200);
  EXPECT_FALSE(ConnectParamFromJson(Json::parse(R"({"baud_rate":"fast"})")).has_value());
}

TEST(DriveRecords, McNOFallsBackToDeviceIdAndNullsAreWritten) {
  UartDTX d;
  d.McId = 3;
  EXPECT_EQ(d.GetMcNO(), 3);
  EXPECT_TRUE(ToJson(d)["mc_no"].is_null());
  // Any number that is set wins, even a negative one; the device id stands in just when McNO is
  // absent.
  d.McNO = -1;
  EXPECT_EQ(d.GetMcNO(), -1);
  SimulatedDevice s;
  EXPECT_EQ(ToJson(s).size(), 13u);
  EXPECT_TRUE(ToJson(s)["mc_no"].is_null());
}

TEST(BusLoad, Text) { EXPECT_EQ(BusLoadText(12.5, 10ms), "12.50% 10ms"); }

// The third call replaces the failed device's earlier reply without moving it behind device 2, and
// TakeAll leaves the list empty.
TEST(PendingResults, OneEntryPerIdentAtTheFirstPlace) {
  PendingResults r;
  r.Accumulate("01604100", ACK::Ok(1));
  r.Accumulate("02604100", ACK::Ok(2));
  r.Accumulate("01604100", ACK::Fail("NG_OFFLINE"));
  auto items = r.TakeAll();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Ident, "01604100");
  EXPECT_EQ(items[0].Ack, ACK::Fail("NG_OFFLINE"));
  EXPECT_EQ(items[1].Ident, "02604100");
  EXPECT_TRUE(r.TakeAll().empty());
  EXPECT_EQ(ToJson(items[1]).dump(), R"({"ident":"02604100","ack":{"ok":true,"data":2}})");
}

// Builds a record that lasts ms milliseconds. The duration is converted to whole microseconds, so
// fractions of a millisecond survive.
Ts sample(double ms, int bytes, utilx::Error err = {}) {
  const auto t0 = utilx::SteadyTime{} + 1h;
  return Ts{t0, t0 + std::chrono::microseconds(int64_t(ms * 1000)), 0x604100, err, bytes};
}

TEST(Quality, FiguresNeedMoreThanTenRecords) {
  const auto noAck = utilx::Error::New("no acknowledge from device");
  // Exactly ten records are still too few, so the figures stay 0 while the bus-load text is passed
  // through.
  std::vector<Ts> ten(10, sample(5, 10));
  auto q = ComputeQuality(ten, "12.50% 10ms", 0);
  EXPECT_EQ(q.Delay, 0);
  EXPECT_EQ(q.DataThroughput, 0);
  EXPECT_EQ(q.BusLoad, "12.50% 10ms");

  // 20 records: 15 of 2 ms, 5 of 6 ms of which the 5 are time-outs.
  std::vector<Ts> h;
  for (int i = 0; i < 15; ++i) h.push_back(sample(2, 10));
  for (int i = 0; i < 5; ++i) h.push_back(sample(6, 10, noAck));
  q = ComputeQuality(h, "", 0);
  // (15 x 2 + 5 x 6) / 20 = 3 ms, and 5 time-outs in 20 records are 25 %.
  EXPECT_DOUBLE_EQ(q.Delay, 3);
  EXPECT_DOUBLE_EQ(q.Jitter, 1.5);  // 15 x 1 + 5 x 3 over 20
  EXPECT_FLOAT_EQ(q.PacketLoss, 25);
  EXPECT_EQ(q.DataThroughput, 3333);  // 200 bytes in 60 ms
  EXPECT_EQ(ComputeQuality(h, "", 10000).DataThroughput, 10000);
  EXPECT_EQ(ToJson(q).dump(), R"({"delay":3.0,"jitter":1.5,"packet_loss":25.0,"data_throughput":3333,"bus_load":""})");
}

TEST(Quality, PacketLossIsWrittenAtSinglePrecision) {
  const auto noAck = utilx::Error::New("no acknowledge from device");
  const struct {
    int records, lost;
    const char* want;
  } cases[] = {{12, 4, "33.333332"}, {11, 1, "9.090909"}, {15, 2, "13.333333"}, {20, 5, "25.0"}, {11, 0, "0.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<Ts> h;
    for (int i = 0; i < c.records; ++i) h.push_back(sample(2, 10, i < c.lost ? noAck : utilx::Error()));
    const auto j = ToJson(ComputeQuality(h, "", 0));
    const std::string text = j.dump();
    const std::string key = R"("packet_loss":)";
    const auto at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the raw text between the key and the next comma, since parsing the number back
    // would hide surplus digits.
    EXPECT_EQ(text.substr(at + key.size(), text.find(',', at) - at - key.size()), c.want);
  }
}

TEST(Quality, HistoryKeepsTheNewest) {
  SafeRingBuffer b(100);
  EXPECT_FALSE(b.Oldest().second);
  // OD serves as a serial number here. 150 records in 100 slots overwrite the first 50, so 51 is
  // the oldest left.
  for (int i = 1; i <= 150; ++i) b.Add(Ts{{}, {}, uint32_t(i), {}, 10});
  EXPECT_EQ(b.Len(), 100u);
  EXPECT_EQ(b.Oldest().first.OD, 51u);
  EXPECT_EQ(b.Last().first.OD, 150u);
  auto v = b.Values();
  ASSERT_EQ(v.size(), 100u);
  EXPECT_EQ(v.front().OD, 51u);
  b.Reset();
  EXPECT_EQ(b.Len(), 0u);
}

TEST(Quality, ByteWindowPrunesOldSamples) {
  ByteWindow w;
  const auto now = utilx::SteadyTime{} + 1h;
  w.Add(now - 4s, 99999);
  w.Add(now - 2s, 10000);
  w.Add(now - 1s, 20000);
  w.Add(now, 0);  // ignored
  // The cutoff is now - 3 s, so the 4 s old sample is dropped and (10000 + 20000) / 3 = 10000
  // bytes per second.
  EXPECT_EQ(w.Throughput(now, 3s), 10000);
  // The cutoff moves to now - 1.5 s, which leaves 20000 / 3, rounded to 6667.
  EXPECT_EQ(w.Throughput(now + 1500ms, 3s), 6667) << "the 2 s old sample has left the window";
  // A zero window returns 0 before the division by its length.
  EXPECT_EQ(w.Throughput(now, 0s), 0);
}

}  // namespace
}  // namespace tunivo::uart

// The object frames of serial lines (10 bytes) and CAN (8 bytes) and their
// reply checks, with text and block transfers: the adapter's operations run
// against replies taken from the input.
//
// Input: framing, operation, station, object, type, value, then the replies
// (each a length byte and its bytes).

#include <limits>

#include "fuzz/common.h"
#include "fuzz/reply_driver.h"
#include "serialx/handler/adapter.h"
#include "serialx/handler/cmd.h"

namespace {

using serialx::handler::Adapter;
using serialx::handler::Checksum;
using serialx::handler::CMD;
using serialx::handler::FrameLength;

const serialx::types::DataType kTypes[] = {"Integer8",   "Integer16",  "Integer32", "Unsigned8",
                                           "Unsigned16", "Unsigned32", "Bogus",     ""};

bool inRange(const serialx::types::DataType& dt, int64_t v) {
  auto within = [v](int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
  const std::string& n = dt.String();
  if (n == "Integer8") return within(INT8_MIN, INT8_MAX);
  if (n == "Integer16") return within(INT16_MIN, INT16_MAX);
  if (n == "Integer32") return within(INT32_MIN, INT32_MAX);
  if (n == "Unsigned8") return within(0, UINT8_MAX);
  if (n == "Unsigned16") return within(0, UINT16_MAX);
  if (n == "Unsigned32") return within(0, UINT32_MAX);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::InstantClock();
  fuzz::Input in(data, size);
  const uint8_t framing = in.Byte() % 3;
  const uint8_t op = in.Byte() % 8;
  const int station = in.Byte() % 128;
  const uint32_t od = in.U32() & 0xFFFFFF;
  const auto& dt = kTypes[in.Byte() % std::size(kTypes)];
  const int64_t value = static_cast<int32_t>(in.U32());

  std::shared_ptr<fuzz::ReplyDriver> drv;
  if (framing == 0) drv = std::make_shared<fuzz::ReplyDriver>(serialx::driver::DriverRule{true, true});
  else if (framing == 1) drv = std::make_shared<fuzz::RS485ReplyDriver>();
  else drv = std::make_shared<fuzz::CANReplyDriver>();
  const serialx::driver::DriverRule rule = drv->GetRule();

  if (op == 7) {  // the reply check alone, against a read request
    const auto request = CMD::ForObject(static_cast<uint8_t>(station), serialx::handler::kFnRead, od).GetBytes(rule);
    const auto reply = in.Rest();
    Adapter a(drv);
    const utilx::Error err = a.isOK(request, reply);
    if (!err) {  // accepted: the reply names the request's object and says written
      const auto& k = a.KeyframeIndex;
      FUZZ_CHECK(reply.size() >= static_cast<size_t>(a.DataLength));
      FUZZ_CHECK(reply[k.MainIndex] == request[k.MainIndex] && reply[k.MainIndex + 1] == request[k.MainIndex + 1]);
      FUZZ_CHECK(reply[k.SubIndex] == request[k.SubIndex]);
      FUZZ_CHECK(reply[k.FnIndex] == serialx::handler::kFnWriteOK);
    }
    return 0;
  }

  for (int i = 0; i < 64 && !in.Empty(); ++i) drv->Add(in.Chunk());
  {
    Adapter a(drv);
    const utilx::Context ctx;
    switch (op) {
      case 0: {
        auto r = a.RInt(ctx, station, dt, od);
        if (r) FUZZ_CHECK(inRange(dt, *r));
        break;
      }
      case 1: {
        auto r = a.WInt(ctx, station, dt, od, value);
        if (r) FUZZ_CHECK(*r == value);
        break;
      }
      case 2:
        (void)a.GetChunkSize(ctx, station, od);
        break;
      case 3:
        (void)a.RBTxt(ctx, station, od);
        break;
      case 4: {
        auto r = a.RBTxtInChunk(ctx, station, od, station % 2);
        if (r) FUZZ_CHECK(r->Data.size() <= 7);
        break;
      }
      case 5:
        (void)a.WTxt(ctx, station, od, std::string(static_cast<size_t>(value & 0x3F), 'x'));
        break;
      case 6:
        (void)a.RTxt(ctx, station, od);
        break;
    }
  }
  // Whatever the replies, every request went out as a whole frame that
  // checks (its bytes sum to zero with the checksum).
  for (const auto& f : drv->Written()) {
    FUZZ_CHECK(static_cast<int>(f.size()) == FrameLength(rule));
    if (rule.WithCHK) FUZZ_CHECK(Checksum(f) == 0);
  }
  return 0;
}

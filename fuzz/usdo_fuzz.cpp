// Universal object access on CAN FD: the reply checks alone, the integer
// codec, and the adapter's reads and writes against replies from the input.
//
// Input: mode, client id, session id, type, then the reply (mode 0), the
// value bytes (mode 1) or the replies as length-prefixed chunks (mode 2).

#include "fuzz/common.h"
#include "fuzz/reply_driver.h"
#include "serialx/handler/adapter.h"
#include "serialx/handler/usdo.h"

namespace {

namespace usdo = serialx::handler::usdo;
using serialx::types::BulkReadItem;
using serialx::types::DataType;

const DataType kTypes[] = {"Integer8", "Integer16", "Integer32", "Unsigned8", "Unsigned16", "Unsigned32", "Text", ""};

// Takes the counter and the item list off the input first, so that the remainder can serve as one
// reply for the four checkers.
void checks(fuzz::Input& in, int client, uint8_t sid) {
  const uint8_t counter = in.Byte();
  std::vector<BulkReadItem> items(in.Byte() % 20);
  // A braced list is evaluated left to right, so the address is read before the type and a saved
  // input replays the same way.
  for (auto& it : items) it = {in.U32() & 0xFFFFFF, kTypes[in.Byte() % std::size(kTypes)]};
  const auto reply = in.Rest();

  (void)usdo::CheckWriteReply(reply, client, sid);
  const usdo::ReadReply read = usdo::CheckReadReply(reply, client, sid);
  if (const auto* x = std::get_if<usdo::Expedited>(&read)) {
    // The size test comes first because it guards the read of reply[7], the length byte; the data
    // starts right behind it.
    FUZZ_CHECK(reply.size() >= 8 && x->data.size() == reply[7]);
    FUZZ_CHECK(std::equal(x->data.begin(), x->data.end(), reply.begin() + 8));
  }
  if (auto seg = usdo::CheckSegmentReply(reply, client, counter)) {
    // The last segment may be short but not empty; one before it must be full.
    FUZZ_CHECK(seg->last ? seg->data.size() >= 1 && seg->data.size() <= usdo::kSegmentPayload
                         : seg->data.size() == usdo::kSegmentPayload);
  }
  if (auto bulk = usdo::CheckBulkReply(reply, client, sid, items)) {
    FUZZ_CHECK(bulk->size() == items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& r = (*bulk)[i];
      FUZZ_CHECK(r.Address == items[i].Address);
      // A failed item carries no value to compare.
      if (r.Error) continue;
      // An accepted value re-encodes to the low bytes of its field.
      const auto enc = usdo::EncodeInt(items[i].DataType, r.Value);
      // Fields are four bytes wide after a four-byte head, so item 2 starts at byte 12.
      FUZZ_CHECK(std::equal(enc.begin(), enc.end(), reply.begin() + 4 + 4 * i));
    }
  }
}

void codec(fuzz::Input& in, const DataType& dt) {
  const auto bytes = in.Take(in.Byte() % 6);
  auto v = usdo::DecodeRead(dt, bytes);
  if (!v) {
    // At most 5 bytes are asked for, so a refusal is accepted for lengths 0, 3 and 5.
    FUZZ_CHECK(bytes.size() != 1 && bytes.size() != 2 && bytes.size() != 4);
    return;
  }
  // At another length the re-encoded bytes could not match, as EncodeInt writes the type's own
  // width.
  if (static_cast<int>(bytes.size()) == usdo::Width(dt)) FUZZ_CHECK(usdo::EncodeInt(dt, *v) == bytes);
  // Any value goes out in the type's width and reads back as itself there.
  const int64_t w = static_cast<int32_t>(in.U32());
  const auto enc = usdo::EncodeInt(dt, w);
  FUZZ_CHECK(static_cast<int>(enc.size()) == usdo::Width(dt));
  if (!enc.empty()) {
    auto back = usdo::DecodeRead(dt, enc);
    // Compares bytes, not numbers, because a narrow type cuts the value: 300 as Unsigned8 goes out
    // as 0x2C and reads back as 44.
    FUZZ_CHECK(back && usdo::EncodeInt(dt, *back) == enc);
  }
}

// Reads the parameters of all five operations before choosing one, so the input layout does not
// depend on op.
void exchanges(fuzz::Input& in, int client, const DataType& dt) {
  const uint8_t op = in.Byte() % 5;
  const int station = in.Byte() % 128;
  const uint32_t od = in.U32() & 0xFFFFFF;
  std::vector<BulkReadItem> items(in.Byte() % 17);
  for (auto& it : items) it = {in.U32() & 0xFFFFFF, kTypes[in.Byte() % std::size(kTypes)]};
  const auto payload = in.Take(in.Byte() % 64);
  auto drv = std::make_shared<fuzz::FDReplyDriver>(client);
  // The replies are queued before the adapter makes its first request; 256 chunks bound the work
  // of one run.
  for (int i = 0; i < 256 && !in.Empty(); ++i) drv->Add(in.Chunk());
  serialx::handler::Adapter a(drv);
  const utilx::Context ctx;
  switch (op) {
    case 0:
      (void)a.RInt(ctx, station, dt, od);
      break;
    case 1:
      (void)a.RBTxt(ctx, station, od);
      break;
    case 2: {
      const auto res = a.RInts(ctx, station, items);
      // Holds even when the replies are garbage: one result per item asked for.
      FUZZ_CHECK(res.size() == items.size());
      break;
    }
    case 3: {
      // Splits the 24-bit address into its upper 16 and lower 8 bits: 0x606400 becomes 0x6064 and
      // 0x00.
      auto st = a.writeUSDO(ctx, station, static_cast<uint16_t>(od >> 8), od & 0xFF, 7, payload);
      // An oversized payload must be refused whatever the replies say; a shorter one may succeed
      // or fail with them.
      if (payload.size() > usdo::kMaxWriteData) FUZZ_CHECK(!st);
      break;
    }
    case 4:
      (void)a.WInt(ctx, station, dt, od, static_cast<int32_t>(od));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte() % 3;
  const int client = in.Byte();
  const uint8_t sid = in.Byte();
  const DataType& dt = kTypes[in.Byte() % std::size(kTypes)];
  if (mode == 0) checks(in, client, sid);
  else if (mode == 1) codec(in, dt);
  else exchanges(in, client, dt);
  return 0;
}

// The adapter's universal object access exchanges on CAN FD links.
#include <fmt/format.h>

#include "serialx/handler/adapter.h"
#include "serialx/handler/usdo.h"
#include "serialx/util/log.h"

namespace serialx::handler {

using utilx::Error;
using utilx::Fail;
using utilx::logx::ToValue;

// Callers must already hold mu_, as the read, write and bulk methods below do, so that the next
// frame received answers this request. A failed write, drain or receive goes back as its own
// error, and an empty reply becomes ErrNoAcknowledge, so the reply checkers are not handed zero
// bytes.
Result<Bytes> Adapter::usdoExchangeLocked(int station, std::span<const uint8_t> request) {
  {
    // The write lock covers the sending alone and is released before the wait for the reply; mu_
    // is what keeps whole exchanges apart.
    std::lock_guard wl(*streamWriteMu_);
    auto w = drv_->Write(station, request);
    if (!w) return Fail(w.error());
  }
  if (auto d = drv_->Drain(); !d) return Fail(d.error());
  auto r = drv_->Receive(station);
  if (!r) return Fail(r.error());
  if (r->empty()) return Fail(ErrNoAcknowledge);
  return std::move(*r);
}

Status Adapter::writeUSDO(const Context&, int station, uint16_t index, uint8_t sub, uint8_t type,
                          std::span<const uint8_t> data) {
  // The length travels in one byte and the frame holds 64: a longer write
  // would go out cut short and still be answered as written.
  if (data.size() > usdo::kMaxWriteData) return Fail(ErrInvalidDataLength);
  const int client = GetClientID();
  std::lock_guard lk(mu_);
  // Incremented under mu_ so that each exchange takes its own number. The count goes on from 255
  // to 0, and the reply must carry the same value in byte 2 to be accepted.
  const uint8_t sid = ++sid_;
  const Bytes req = usdo::WriteRequest(static_cast<uint8_t>(station), sid, index, sub, type, data);
  auto reply = usdoExchangeLocked(station, req);
  // Transport errors and refusals by the drive end in the same variable, so both are logged below
  // with the station and the object, index 0x607A with subindex 0 showing as 607A00.
  Error err = reply ? usdo::CheckWriteReply(*reply, client, sid) : reply.error();
  if (err) {
    util::LogNg("W USDO ", err,
                {{"no", ToValue(station)}, {"od", ToValue(fmt::format("{:X}", (uint32_t{index} << 8) | sub))}});
    return Fail(err);
  }
  return utilx::Ok();
}

Result<Adapter::USDOData> Adapter::readUSDO(const Context&, int station, uint16_t index, uint8_t sub) {
  const int client = GetClientID();
  std::lock_guard lk(mu_);
  const uint8_t sid = ++sid_;
  auto reply = usdoExchangeLocked(station, usdo::ReadRequest(static_cast<uint8_t>(station), sid, index, sub));
  if (!reply) return Fail(reply.error());
  auto checked = usdo::CheckReadReply(*reply, client, sid);
  if (auto* e = std::get_if<Error>(&checked)) return Fail(*e);
  if (auto* x = std::get_if<usdo::Expedited>(&checked)) return USDOData{x->type, std::move(x->data)};
  const auto seg = std::get<usdo::Segmented>(checked);
  // A total of 130 bytes takes three rounds of 60, 60 and 10 with counters 0, 1 and 2; a total of
  // 0 skips the loop and returns empty data.
  USDOData out{seg.type, {}};
  // Every segment under the same lock, so no other exchange comes between.
  for (uint8_t counter = 0; out.Data.size() < seg.total; ++counter) {
    // A segment request takes a fresh session id too, but its reply is matched by the counter.
    const uint8_t ssid = ++sid_;
    auto r = usdoExchangeLocked(station, usdo::SegmentRequest(static_cast<uint8_t>(station), ssid, counter));
    if (!r) return Fail(r.error());
    auto part = usdo::CheckSegmentReply(*r, client, counter);
    if (!part) return Fail(part.error());
    out.Data.insert(out.Data.end(), part->data.begin(), part->data.end());
    if (part->last) break;
  }
  return out;
}

// Failures never surface as one error here: the caller gets one result per item, in order, with
// the shared error copied into each. Too many items are refused before anything is sent.
std::vector<BulkReadResult> Adapter::readUSDOs(const Context& ctx, int station,
                                               const std::vector<BulkReadItem>& items) {
  if (items.empty()) return {};
  if (items.size() > static_cast<size_t>(types::kMaxBulkReadItems)) {
    std::vector<BulkReadResult> out;
    out.reserve(items.size());
    for (const auto& it : items) out.push_back({it.Address, 0, ErrTooManyItems});
    return out;
  }
  auto r = readUSDOsChunk(ctx, station, items);
  if (r) return std::move(*r);
  std::vector<BulkReadResult> out;
  out.reserve(items.size());
  for (const auto& it : items) out.push_back({it.Address, 0, r.error()});
  return out;
}

Result<std::vector<BulkReadResult>> Adapter::readUSDOsChunk(const Context&, int station,
                                                            const std::vector<BulkReadItem>& items) {
  const int client = GetClientID();
  std::lock_guard lk(mu_);
  const uint8_t sid = ++sid_;
  auto reply = usdoExchangeLocked(station, usdo::BulkRequest(static_cast<uint8_t>(station), sid, items));
  if (!reply) return Fail(reply.error());
  return usdo::CheckBulkReply(*reply, client, sid, items);
}

}  // namespace serialx::handler

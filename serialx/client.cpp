/*
 * Builds clients from a configuration or a ready parameter and passes their calls on to the
 * protocol adapter. NewClient validates the configuration, converts it to a parameter and lets
 * newClientFromParam open the matching driver, which is wrapped in an adapter that the client
 * owns. A client without an adapter answers its operations with an error instead of dereferencing
 * null, except that stopping a stream and closing succeed.
 */
#include "serialx/client.h"

#include <algorithm>
#include <cctype>

#include "serialx/driver/bluetooth/bluetooth.h"
#include "serialx/driver/cxcan/cxcan.h"
#include "serialx/driver/pcan/pcan.h"
#include "serialx/driver/pcanfd/pcanfd.h"
#include "serialx/util/device/device.h"
#include "utilx/text.h"

namespace serialx {

using handler::ErrNotSupported;
using utilx::Fail;

namespace {
utilx::Error unavailable(const char* what) {
  return utilx::Wrap(ErrNotSupported, std::string("not supported: ") + what + " driver is not available in this build");
}
utilx::Error absent() { return ErrNotSupported; }
}  // namespace

// The result starts as ErrInvalidDriverType, so a parameter that matches no branch, such as the
// empty one ToParams gives for an unusable configuration, ends as that error. Validate is not run
// here; callers that pass a parameter directly answer for its values.
Result<std::shared_ptr<Client>> newClientFromParam(const Params& params) {
  Result<std::shared_ptr<driver::DriverProto>> drv = Fail(ErrInvalidDriverType);
  if (auto* p = std::get_if<driver::rs232::Rs232Param>(&params)) {
    drv = driver::rs232::NewDriver(*p);
  } else if (auto* pc = std::get_if<driver::pcan::Config>(&params)) {
    drv = driver::pcan::NewDriver(*pc);
  } else if (auto* fd = std::get_if<driver::pcanfd::Config>(&params)) {
    drv = driver::pcanfd::NewDriver(*fd);
  } else if (auto* cx = std::get_if<driver::cxcan::Config>(&params)) {
    drv = driver::cxcan::NewDriver(*cx);
  } else if (auto* bt = std::get_if<driver::bluetooth::BluetoothParam>(&params)) {
    drv = driver::bluetooth::NewDriver(*bt);
  }
  if (!drv) return Fail(drv.error());
  // The adapter takes over this function's reference to the driver, and the client keeps a copy of
  // the parameter for GetParams.
  return std::make_shared<Client>(handler::NewAdapter(std::move(*drv)), params);
}

// Validation must come first because ToParams checks no values: a baud rate of 0 would otherwise
// reach the driver. It also gives a more exact message than ErrInvalidDriverType.
Result<std::shared_ptr<Client>> NewClient(const Config& cfg) {
  if (auto v = cfg.Validate(); !v) return Fail(v.error());
  return newClientFromParam(ToParams(cfg));
}

Result<std::shared_ptr<Client>> NewBluetoothClient(const std::string& address) {
  return newClientFromParam(driver::bluetooth::BluetoothParam{address});
}

// The whole upper-cased word is compared, so "pcan" lists the PCAN ports while "PCANFD" falls
// through to the serial ports. The CAN branches return an empty error beside their list.
COMList ListCOMs(std::string kind) {
  kind = utilx::ToUpper(kind);
  if (kind == "PCAN") return {driver::pcan::ListCOMs(*util::device::DefaultLister()), {}};
  if (kind == "CXCAN") return {driver::cxcan::ListCOMs(*util::device::DefaultLister()), {}};
  return driver::rs232::ListCOMs();
}

// Returns from the method that uses it, so it must come before any use of handler_. The argument
// is evaluated only when the adapter is absent and has to suit that method's return type.
#define SERIALX_NEED_HANDLER(ret) \
  if (!handler_) return ret

Result<int64_t> Client::RInt(const Context& ctx, int station, const DataType& dt, uint32_t od) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->RInt(ctx, station, dt, od);
}
Result<int64_t> Client::WInt(const Context& ctx, int station, const DataType& dt, uint32_t od, int64_t value) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->WInt(ctx, station, dt, od, value);
}
// Without an adapter, each requested item still gets its own entry, in request order, with its
// address, a value of 0 and the error. Callers can thus match results to items as usual; an empty
// request gives an empty list.
std::vector<BulkReadResult> Client::ReadInts(const Context& ctx, int station, const std::vector<BulkReadItem>& items) {
  if (!handler_) {
    std::vector<BulkReadResult> out;
    for (const auto& it : items) out.push_back({it.Address, 0, absent()});
    return out;
  }
  return handler_->RInts(ctx, station, items);
}
// Fails even with an adapter present and ignores its arguments, so nothing is written. Values have
// to go out one at a time through WInt.
Result<std::vector<int64_t>> Client::WriteInts(const Context&, int, const std::vector<uint32_t>&,
                                               const std::vector<int64_t>&, const std::vector<DataType>&) {
  return Fail(ErrNotSupported);
}
Result<std::string> Client::RTxt(const Context& ctx, int station, uint32_t od) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->RTxt(ctx, station, od);
}
Status Client::WTxt(const Context& ctx, int station, uint32_t od, std::string_view text) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->WTxt(ctx, station, od, text);
}
Result<Bytes> Client::RBTxt(const Context& ctx, int station, uint32_t od) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->RBTxt(ctx, station, od);
}
Result<uint32_t> Client::GetChunkSize(const Context& ctx, int station, uint32_t od) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->GetChunkSize(ctx, station, od);
}
Result<handler::Chunk> Client::RBTxtInChunk(const Context& ctx, int station, uint32_t od, int index) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->RBTxtInChunk(ctx, station, od, index);
}
// An absent adapter gives the streaming error here rather than the general one, so callers need
// only one check for missing stream support.
Result<utilx::Chan<handler::StreamFrame>> Client::SubscribeStream(const Context& ctx, int station,
                                                                  const handler::StreamOptions& opts) {
  SERIALX_NEED_HANDLER(Fail(ErrStreamUnsupported));
  return handler_->SubscribeStream(ctx, station, opts);
}
// With no adapter there is no stream to stop, so this succeeds and cleanup can call it
// unconditionally.
Status Client::StopStream() {
  SERIALX_NEED_HANDLER(utilx::Ok());
  return handler_->StopStream();
}
Status Client::WriteRaw(const Context& ctx, int station, std::span<const uint8_t> bytes) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->WriteRaw(ctx, station, bytes);
}
Status Client::Flush(const Context& ctx, int station) {
  SERIALX_NEED_HANDLER(Fail(absent()));
  return handler_->Flush(ctx, station);
}
Status Client::SkipRS485IDCheck() {
  SERIALX_NEED_HANDLER(Fail(ErrNotSupported));
  return handler_->SkipRS485IDCheck();
}
Status Client::RestoreRS485IDCheck() {
  SERIALX_NEED_HANDLER(Fail(ErrNotSupported));
  return handler_->RestoreRS485IDCheck();
}
// Bus load is an optional ability of the driver, so the driver is asked for that interface and a
// null answer becomes ErrNotSupported. The listener is moved only after both checks pass.
Status Client::RegisterBusLoadListener(Duration interval, driver::BusLoadListener listener) {
  SERIALX_NEED_HANDLER(Fail(ErrNotSupported));
  auto* b = driver::As<driver::RegisterBusLoadListenerProto>(handler_->Driver().get());
  if (!b) return Fail(ErrNotSupported);
  return b->RegisterBusLoadListener(interval, std::move(listener));
}
bool Client::IsFD() const { return handler_ && handler_->IsFD(); }
Params Client::GetParams() const { return handler_ ? params_ : Params{}; }
// The adapter is kept after closing, so later calls still reach it and its answers decide what the
// caller sees.
Status Client::Close() {
  SERIALX_NEED_HANDLER(utilx::Ok());
  return handler_->Close();
}
// Returns a copy made under the lock, so the caller's text cannot change when a listener stores a
// new reading.
std::string Client::BusLoad() const {
  std::lock_guard lk(busLoadMu_);
  return busLoad_;
}
void Client::SetBusLoad(std::string v) {
  std::lock_guard lk(busLoadMu_);
  busLoad_ = std::move(v);
}

}  // namespace serialx

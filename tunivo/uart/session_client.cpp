// The session's client: every operation of the drive link's client, refused
// once the session has closed it.
#include "tunivo/uart/session_client.h"

namespace tunivo::uart {

using utilx::Fail;

// Belongs before any use of c_, since it returns from the enclosing method. The argument is the
// refusal in that method's own return type: Fail(...) for a Result or Status, the bare error for
// Brush. A null c_ is refused like a closed one. A call already past this check when Close sets
// the flag carries on into c_.
#define UART_NEED_OPEN(ret) \
  if (closed_.load(std::memory_order_acquire) || !c_) return ret

Result<int64_t> SessionClient::RInt(const Context& ctx, int station, const serialx::DataType& dt, uint32_t od) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->RInt(ctx, station, dt, od);
}
Result<int64_t> SessionClient::WInt(const Context& ctx, int station, const serialx::DataType& dt, uint32_t od,
                                    int64_t v) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->WInt(ctx, station, dt, od, v);
}
Result<std::string> SessionClient::RTxt(const Context& ctx, int station, uint32_t od) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->RTxt(ctx, station, od);
}
Status SessionClient::WTxt(const Context& ctx, int station, uint32_t od, std::string_view text) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->WTxt(ctx, station, od, text);
}
std::vector<serialx::BulkReadResult> SessionClient::ReadInts(const Context& ctx, int station,
                                                             const std::vector<serialx::BulkReadItem>& items) {
  // Answers one record per requested item, in the same order, each with value 0 and the error:
  // three items give three refusals, and an empty request gives an empty list.
  if (closed_.load(std::memory_order_acquire) || !c_) {
    std::vector<serialx::BulkReadResult> out;
    for (const auto& it : items) out.push_back({it.Address, 0, ErrClientClosed});
    return out;
  }
  return c_->ReadInts(ctx, station, items);
}
bool SessionClient::IsFD() const { return !closed_.load() && c_ && c_->IsFD(); }
// Doesn't look at closed_: c_ stays set after Close, so the link is still asked.
std::string SessionClient::BusLoad() const { return c_ ? c_->BusLoad() : std::string(); }
Status SessionClient::Close() {
  // The exchange lets one caller through to the link; later calls get Ok even if that first close
  // failed. Setting the flag first refuses new operations while the link closes.
  if (closed_.exchange(true) || !c_) return utilx::Ok();
  return c_->Close();
}

serialx::handler::RestartResult SessionClient::Restart(const Context& ctx, int station, const serialx::DataType& dt) {
  // Spelled out because the commas in the braces would split the macro's argument.
  if (closed_.load(std::memory_order_acquire) || !c_) return {0, 0, ErrClientClosed};
  return c_->Restart(ctx, station, dt);
}

Result<std::string> SessionClient::HiBootLoader(const Context& ctx, const std::vector<int>& stations) {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->HiBootLoader(ctx, stations);
}
Error SessionClient::Brush(const Context& ctx, int station, const serialx::handler::BrushConfig& cfg,
                           const serialx::handler::BrushProgress& cb) {
  UART_NEED_OPEN(ErrClientClosed);
  return c_->Brush(ctx, station, cfg, cb);
}
Status SessionClient::SkipRS485IDCheck() {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->SkipRS485IDCheck();
}
Status SessionClient::RestoreRS485IDCheck() {
  UART_NEED_OPEN(Fail(ErrClientClosed));
  return c_->RestoreRS485IDCheck();
}
serialx::Params SessionClient::GetParams() const { return c_ ? c_->GetParams() : serialx::Params{}; }

#undef UART_NEED_OPEN

}  // namespace tunivo::uart

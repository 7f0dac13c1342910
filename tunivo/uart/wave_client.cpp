// The session client's scope-buffer and stream operations.
#include "tunivo/uart/session_client.h"

namespace tunivo::uart {

using utilx::Fail;

// The operations here forward to c_ unchanged once the client is known to be open and c_ non-null;
// otherwise they fail with ErrClientClosed, except StopStream, which succeeds.
Result<uint32_t> SessionClient::GetChunkSize(const Context& ctx, int station, uint32_t od) {
  if (Closed() || !c_) return Fail(ErrClientClosed);
  return c_->GetChunkSize(ctx, station, od);
}

Result<serialx::handler::Chunk> SessionClient::RBTxtInChunk(const Context& ctx, int station, uint32_t od, int index) {
  if (Closed() || !c_) return Fail(ErrClientClosed);
  return c_->RBTxtInChunk(ctx, station, od, index);
}

Result<utilx::Chan<serialx::handler::StreamFrame>> SessionClient::SubscribeStream(
    const Context& ctx, int station, const serialx::handler::StreamOptions& opts) {
  if (Closed() || !c_) return Fail(ErrClientClosed);
  return c_->SubscribeStream(ctx, station, opts);
}

// Success on a closed client keeps switchScopeOff and finishWaveing from reporting an error for a
// stream already gone.
Status SessionClient::StopStream() {
  // Closing the client ends its stream too.
  if (Closed() || !c_) return utilx::Ok();
  return c_->StopStream();
}

// switchScopeOff calls this between StopStream and the mode write, with a time-limited context
// independent of the capture's.
Status SessionClient::Flush(const Context& ctx, int station) {
  if (Closed() || !c_) return Fail(ErrClientClosed);
  return c_->Flush(ctx, station);
}

}  // namespace tunivo::uart

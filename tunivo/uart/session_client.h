#pragma once
// The session's view of a drive link client. Project code reads drives
// through it only, so a client the session has closed answers an error
// instead of reaching the bus.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serialx/client.h"
#include "utilx/chan.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::uart {

using utilx::Context;
using utilx::Error;
using utilx::Result;
using utilx::Status;

extern const Error ErrClientClosed;  // "client closed"

// Once closed it answers an error from every operation, however long a
// borrower still holds it. A client a caller opened for itself (a scan, a
// firmware download without a project) is wrapped the same way.
class SessionClient {
 public:
  explicit SessionClient(std::shared_ptr<serialx::Client> c) : c_(std::move(c)) {}
  virtual ~SessionClient() = default;
  virtual Result<int64_t> RInt(const Context& ctx, int station, const serialx::DataType& dt, uint32_t od);
  virtual Result<int64_t> WInt(const Context& ctx, int station, const serialx::DataType& dt, uint32_t od, int64_t v);
  virtual Result<std::string> RTxt(const Context& ctx, int station, uint32_t od);
  virtual Status WTxt(const Context& ctx, int station, uint32_t od, std::string_view text);
  virtual std::vector<serialx::BulkReadResult> ReadInts(const Context& ctx, int station,
                                                        const std::vector<serialx::BulkReadItem>& items);
  // Restarts the drive and finds the station it came back under.
  virtual serialx::handler::RestartResult Restart(const Context& ctx, int station, const serialx::DataType& dt);
  virtual bool IsFD() const;
  // The scope buffer and the drive's stream (wave_client.cpp).
  virtual Result<uint32_t> GetChunkSize(const Context& ctx, int station, uint32_t od);
  virtual Result<serialx::handler::Chunk> RBTxtInChunk(const Context& ctx, int station, uint32_t od, int index);
  virtual Result<utilx::Chan<serialx::handler::StreamFrame>> SubscribeStream(
      const Context& ctx, int station, const serialx::handler::StreamOptions& opts);
  virtual Status StopStream();
  virtual Status Flush(const Context& ctx, int station);
  // Identification and firmware download (scans, the firmware operation).
  Result<std::string> HiBootLoader(const Context& ctx, const std::vector<int>& stations);
  Error Brush(const Context& ctx, int station, const serialx::handler::BrushConfig& cfg,
              const serialx::handler::BrushProgress& cb);
  Status SkipRS485IDCheck();
  Status RestoreRS485IDCheck();
  serialx::Params GetParams() const;
  std::string BusLoad() const;
  Status Close();
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

 protected:
  std::shared_ptr<serialx::Client> c_;
  std::atomic<bool> closed_{false};
};
using SessionClientPtr = std::shared_ptr<SessionClient>;

}  // namespace tunivo::uart

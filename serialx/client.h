#pragma once
// One open connection to a drive bus. Every operation forwards to the
// protocol adapter; a client without an adapter stands for an absent one.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serialx/config.h"
#include "serialx/handler/adapter.h"

namespace serialx {

using handler::Bytes;
using types::BulkReadItem;
using types::BulkReadResult;
using types::DataType;
using utilx::Context;
using utilx::Result;
using utilx::Status;

inline const utilx::Error ErrInvalidDriverType = utilx::Error::New("invalid driver type");
// The adapter's value under the client's name: identity matches either.
inline const utilx::Error& ErrStreamUnsupported = handler::ErrStreamUnsupported;

class Client {
 public:
  Client() = default;  // absent: no adapter
  Client(std::unique_ptr<handler::Adapter> handler, Params params)
      : handler_(std::move(handler)), params_(std::move(params)) {}

  [[nodiscard]] Result<int64_t> RInt(const Context& ctx, int station, const DataType& dt, uint32_t od);
  [[nodiscard]] Result<int64_t> ReadInt(const Context& ctx, int station, uint32_t od, const DataType& dt) {
    return RInt(ctx, station, dt, od);
  }
  [[nodiscard]] Result<int64_t> WInt(const Context& ctx, int station, const DataType& dt, uint32_t od, int64_t value);
  [[nodiscard]] Result<int64_t> WriteInt(const Context& ctx, int station, uint32_t od, int64_t value,
                                         const DataType& dt) {
    return WInt(ctx, station, dt, od, value);
  }
  std::vector<BulkReadResult> ReadInts(const Context& ctx, int station, const std::vector<BulkReadItem>& items);
  [[nodiscard]] Result<std::vector<int64_t>> WriteInts(const Context& ctx, int station,
                                                       const std::vector<uint32_t>& ods,
                                                       const std::vector<int64_t>& values,
                                                       const std::vector<DataType>& types);

  [[nodiscard]] Result<std::string> RTxt(const Context& ctx, int station, uint32_t od);
  [[nodiscard]] Result<std::string> ReadText(const Context& ctx, int station, uint32_t od) {
    return RTxt(ctx, station, od);
  }
  [[nodiscard]] Status WTxt(const Context& ctx, int station, uint32_t od, std::string_view text);
  [[nodiscard]] Status WriteText(const Context& ctx, int station, uint32_t od, std::string_view text) {
    return WTxt(ctx, station, od, text);
  }
  [[nodiscard]] Result<Bytes> RBTxt(const Context& ctx, int station, uint32_t od);
  [[nodiscard]] Result<Bytes> ReadBytes(const Context& ctx, int station, uint32_t od) {
    return RBTxt(ctx, station, od);
  }
  [[nodiscard]] Result<uint32_t> GetChunkSize(const Context& ctx, int station, uint32_t od);
  [[nodiscard]] Result<handler::Chunk> RBTxtInChunk(const Context& ctx, int station, uint32_t od, int index);
  [[nodiscard]] Result<handler::Chunk> ReadBytesInChunk(const Context& ctx, int station, uint32_t od, int index) {
    return RBTxtInChunk(ctx, station, od, index);
  }

  [[nodiscard]] Result<utilx::Chan<handler::StreamFrame>> SubscribeStream(const Context& ctx, int station,
                                                                          const handler::StreamOptions& opts);
  [[nodiscard]] Status StopStream();
  [[nodiscard]] Status WriteRaw(const Context& ctx, int station, std::span<const uint8_t> bytes);
  [[nodiscard]] Status Flush(const Context& ctx, int station);

  [[nodiscard]] Result<std::string> HiBootLoader(const Context& ctx, const std::vector<int>& stations) {
    if (!handler_) return utilx::Fail(handler::ErrNotSupported);
    return handler_->HiBootLoader(ctx, stations);
  }
  [[nodiscard]] utilx::Error Brush(const Context& ctx, int station, const handler::BrushConfig& cfg,
                                   const handler::BrushProgress& cb) {
    if (!handler_) return handler::ErrNotSupported;
    return handler_->Brush(ctx, station, cfg, cb);
  }
  [[nodiscard]] handler::RestartResult Restart(const Context& ctx, int station, const DataType& dt) {
    if (!handler_) return {0, 0, handler::ErrNotSupported};
    return handler_->Restart(ctx, station, dt);
  }

  [[nodiscard]] Status SkipRS485IDCheck();
  [[nodiscard]] Status RestoreRS485IDCheck();
  [[nodiscard]] Status RegisterBusLoadListener(Duration interval, driver::BusLoadListener listener);
  bool IsFD() const;
  Params GetParams() const;
  [[nodiscard]] Status Close();

  // The latest bus-load reading the session's listener stored.
  std::string BusLoad() const;
  void SetBusLoad(std::string v);

  handler::Adapter* Handler() const { return handler_.get(); }

 private:
  std::unique_ptr<handler::Adapter> handler_;
  Params params_;
  mutable std::mutex busLoadMu_;
  std::string busLoad_;
};

// Validates, converts and opens the driver the configuration names.
[[nodiscard]] Result<std::shared_ptr<Client>> NewClient(const Config& cfg);
// Opens the driver that matches the parameter's kind.
[[nodiscard]] Result<std::shared_ptr<Client>> newClientFromParam(const Params& params);
[[nodiscard]] Result<std::shared_ptr<Client>> NewBluetoothClient(const std::string& address);

// Ports for the connection dialog: "PCAN" and "CXCAN" (any case) list the
// CAN adapters' ports, every other kind the serial ports. A listing that
// fails part way keeps the ports it found beside its error.
using driver::rs232::COMList;
[[nodiscard]] COMList ListCOMs(std::string kind);

}  // namespace serialx

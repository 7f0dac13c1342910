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

  Result<int64_t> RInt(const Context& ctx, int station, const DataType& dt, uint32_t od);
  Result<int64_t> ReadInt(const Context& ctx, int station, uint32_t od, const DataType& dt) { return RInt(ctx, station, dt, od); }
  Result<int64_t> WInt(const Context& ctx, int station, const DataType& dt, uint32_t od, int64_t value);
  Result<int64_t> WriteInt(const Context& ctx, int station, uint32_t od, int64_t value, const DataType& dt) {
    return WInt(ctx, station, dt, od, value);
  }
  std::vector<BulkReadResult> ReadInts(const Context& ctx, int station, const std::vector<BulkReadItem>& items);
  Result<std::vector<int64_t>> WriteInts(const Context& ctx, int station, const std::vector<uint32_t>& ods,
                                         const std::vector<int64_t>& values, const std::vector<DataType>& types);

  Result<std::string> RTxt(const Context& ctx, int station, uint32_t od);
  Result<std::string> ReadText(const Context& ctx, int station, uint32_t od) { return RTxt(ctx, station, od); }
  Status WTxt(const Context& ctx, int station, uint32_t od, std::string_view text);
  Status WriteText(const Context& ctx, int station, uint32_t od, std::string_view text) { return WTxt(ctx, station, od, text); }
  Result<Bytes> RBTxt(const Context& ctx, int station, uint32_t od);
  Result<Bytes> ReadBytes(const Context& ctx, int station, uint32_t od) { return RBTxt(ctx, station, od); }
  Result<uint32_t> GetChunkSize(const Context& ctx, int station, uint32_t od);
  Result<handler::Chunk> RBTxtInChunk(const Context& ctx, int station, uint32_t od, int index);
  Result<handler::Chunk> ReadBytesInChunk(const Context& ctx, int station, uint32_t od, int index) {
    return RBTxtInChunk(ctx, station, od, index);
  }

  Result<utilx::Chan<handler::StreamFrame>> SubscribeStream(const Context& ctx, int station, const handler::StreamOptions& opts);
  Status StopStream();
  Status WriteRaw(const Context& ctx, int station, std::span<const uint8_t> bytes);
  Status Flush(const Context& ctx, int station);

  Status SkipRS485IDCheck();
  Status RestoreRS485IDCheck();
  Status RegisterBusLoadListener(Duration interval, driver::BusLoadListener listener);
  bool IsFD() const;
  Params GetParams() const;
  Status Close();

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
Result<std::shared_ptr<Client>> NewClient(const Config& cfg);
// Opens the driver that matches the parameter's kind.
Result<std::shared_ptr<Client>> newClientFromParam(const Params& params);
Result<std::shared_ptr<Client>> NewBluetoothClient(const std::string& address);

// Ports for the connection dialog: "PCAN" and "CXCAN" (any case) list the
// CAN adapters' ports, every other kind the serial ports.
Result<std::map<std::string, std::string>> ListCOMs(std::string kind);

}  // namespace serialx

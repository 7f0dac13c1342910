#pragma once
// Link quality: the history of the last commands the runner carried out, the
// window of stream bytes, and the figures computed from them.

#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::uart {

struct Ts {
  utilx::SteadyTime St{};
  utilx::SteadyTime Ed{};
  uint32_t OD = 0;
  utilx::Error err;
  int DataByteSize = 0;

  double elapsed() const { return std::chrono::duration<double, std::milli>(Ed - St).count(); }
  bool isNoAckError() const;
};

// True for the drive link's no-acknowledge and time-out errors.
bool isNoAckError(const utilx::Error& err);

class SafeRingBuffer {
 public:
  explicit SafeRingBuffer(size_t size) : data_(size), size_(size) {}
  void Add(Ts t);
  size_t Cap() const { return size_; }
  size_t Len() const;
  std::pair<Ts, bool> Oldest() const;
  std::pair<Ts, bool> Last() const;
  std::vector<Ts> Values() const;
  void Reset();

 private:
  std::vector<Ts> data_;
  const size_t size_;
  size_t start_ = 0;
  size_t count_ = 0;
  mutable std::shared_mutex mu_;
};

class ByteWindow {
 public:
  void Add(utilx::SteadyTime at, int64_t size);
  // Bytes per second over the window ending at now; prunes older samples.
  int64_t Throughput(utilx::SteadyTime now, utilx::Duration window);
  void Reset();

 private:
  struct ByteSample {
    utilx::SteadyTime At;
    int64_t Size;
  };
  std::mutex mu_;
  std::deque<ByteSample> samples_;
};

struct UartQuality {
  double Delay = 0;
  double Jitter = 0;
  float PacketLoss = 0;
  int64_t DataThroughput = 0;
  std::string BusLoad;
};
nlohmann::ordered_json ToJson(const UartQuality& q);

// The figures of a history; with 10 records or fewer they stay 0. A stream
// throughput above 0 replaces the command throughput.
UartQuality ComputeQuality(const std::vector<Ts>& history, std::string busLoad, int64_t streamThroughput);

// The process-wide history of 100 commands and the stream byte window.
SafeRingBuffer& CommandHistory();
ByteWindow& StreamBytes();
// Stamped by the session's clock, which also reads the window.
void recordStreamQualityBytes(std::chrono::steady_clock::time_point at, int64_t size);

}  // namespace tunivo::uart

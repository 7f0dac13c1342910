/*
 * Keeps the records behind the link-quality figures and computes those figures. Finished commands
 * go into a ring that drops its oldest entry when full, and stream bytes go into a time window.
 * ComputeQuality works on a copied history plus a bus-load text and stream rate that the caller
 * gathers first, so it takes no lock. The ring and the window are process-wide, and each guards
 * its data with its own mutex.
 */
#include "tunivo/uart/quality.h"

#include <charconv>
#include <cmath>

namespace tunivo::uart {

// Matches on the error's text, so rewording those messages would silently change the packet loss.
bool isNoAckError(const utilx::Error& err) {
  if (!err) return false;
  const auto& t = err.Text();
  return t.find("no acknowledge") != std::string::npos || t.find("operation timeout") != std::string::npos;
}
bool Ts::isNoAckError() const { return uart::isNoAckError(err); }

void SafeRingBuffer::Add(Ts t) {
  std::unique_lock lk(mu_);
  // Also keeps the modulo below from dividing by zero. With 100 slots, start 50 and count 100, the
  // next record lands in slot (50 + 100) % 100 = 50, over the oldest, and start moves to 51.
  if (size_ == 0) return;
  data_[(start_ + count_) % size_] = std::move(t);
  if (count_ < size_) ++count_;
  else start_ = (start_ + 1) % size_;
}
size_t SafeRingBuffer::Len() const {
  std::shared_lock lk(mu_);
  return count_;
}
std::pair<Ts, bool> SafeRingBuffer::Oldest() const {
  std::shared_lock lk(mu_);
  if (count_ == 0) return {Ts{}, false};
  return {data_[start_], true};
}
std::pair<Ts, bool> SafeRingBuffer::Last() const {
  std::shared_lock lk(mu_);
  if (count_ == 0) return {Ts{}, false};
  return {data_[(start_ + count_ - 1) % size_], true};
}
std::vector<Ts> SafeRingBuffer::Values() const {
  std::shared_lock lk(mu_);
  std::vector<Ts> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) out.push_back(data_[(start_ + i) % size_]);
  return out;
}
void SafeRingBuffer::Reset() {
  std::unique_lock lk(mu_);
  data_.assign(size_, Ts{});
  start_ = count_ = 0;
}

void ByteWindow::Add(utilx::SteadyTime at, int64_t size) {
  if (size <= 0) return;
  std::lock_guard lk(mu_);
  samples_.push_back({at, size});
}
int64_t ByteWindow::Throughput(utilx::SteadyTime now, utilx::Duration window) {
  if (window <= utilx::Duration::zero()) return 0;
  std::lock_guard lk(mu_);
  const auto cutoff = now - window;
  // Removal is permanent, so a later call with a longer window cannot count these samples again.
  // One exactly at the cutoff stays.
  std::erase_if(samples_, [&](const ByteSample& s) { return s.At < cutoff; });
  int64_t sum = 0;
  for (const auto& s : samples_)
    if (s.At <= now) sum += s.Size;
  return static_cast<int64_t>(std::round(double(sum) / std::chrono::duration<double>(window).count()));
}
void ByteWindow::Reset() {
  std::lock_guard lk(mu_);
  samples_.clear();
}

namespace {
// The double whose shortest text is the float's own, so that a single
// precision figure is written with its own digits (33.333332), not with the
// digits of its widened value (33.33333206176758).
double singlePrecision(float f) {
  if (!std::isfinite(f)) return f;
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
  double d = f;
  std::from_chars(buf, end, d);
  return d;
}
}  // namespace

nlohmann::ordered_json ToJson(const UartQuality& q) {
  return {{"delay", q.Delay},
          {"jitter", q.Jitter},
          {"packet_loss", singlePrecision(q.PacketLoss)},
          {"data_throughput", q.DataThroughput},
          {"bus_load", q.BusLoad}};
}

namespace {
double round2(double v) { return std::round(v * 100) / 100; }
}  // namespace

UartQuality ComputeQuality(const std::vector<Ts>& history, std::string busLoad, int64_t streamThroughput) {
  UartQuality q;
  q.BusLoad = std::move(busLoad);
  const size_t n = history.size();
  if (n > 10) {
    double sum = 0;
    int64_t bytes = 0;
    size_t noAck = 0;
    for (const auto& t : history) {
      sum += t.elapsed();
      bytes += t.DataByteSize;
      if (t.isNoAckError()) ++noAck;
    }
    q.Delay = round2(sum / double(n));
    double dev = 0;
    // Jitter is the mean absolute deviation from the already rounded delay, not from the exact
    // mean.
    for (const auto& t : history) dev += std::fabs(t.elapsed() - q.Delay);
    q.Jitter = round2(dev / double(n));
    // Divides by the summed command times in milliseconds, not by wall-clock time, so idle gaps
    // between commands do not lower the rate.
    q.DataThroughput = sum == 0 ? 0 : static_cast<int64_t>(std::round(double(bytes) / (sum / 1000)));
    q.PacketLoss = static_cast<float>(double(noAck) / double(n) * 100);
  }
  if (streamThroughput > 0) q.DataThroughput = streamThroughput;
  return q;
}

SafeRingBuffer& CommandHistory() {
  static SafeRingBuffer h(100);
  return h;
}
ByteWindow& StreamBytes() {
  static ByteWindow w;
  return w;
}
void recordStreamQualityBytes(std::chrono::steady_clock::time_point at, int64_t size) {
  if (size > 0) StreamBytes().Add(at, size);
}

}  // namespace tunivo::uart

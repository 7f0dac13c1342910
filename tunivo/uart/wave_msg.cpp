/*
 * Turns wave messages into JSON and keeps the one pending message that producers merge into and a
 * flusher empties. Accumulate fills the slot, TakeDue takes what one flush may send, and TakeRest,
 * Clear and Drop empty it by data id or outright. One mutex guards the slot, so each call sees a
 * merge as a whole.
 */
#include "tunivo/uart/wave_msg.h"

#include <mutex>
#include <random>

namespace tunivo::uart {

nlohmann::ordered_json ToJson(const WaveMsg& m) {
  nlohmann::ordered_json j;
  j["no"] = m.No;
  j["status"] = m.Status;
  j["data_id"] = m.DataID;
  j["data"] = m.Data ? nlohmann::ordered_json(*m.Data) : nlohmann::ordered_json(nullptr);
  j["process"] = nlohmann::ordered_json::array({m.Process[0], m.Process[1]});
  j["ng"] = m.Ng;
  j["mode"] = m.Mode;
  j["scope_byte"] = m.ScopeByte;
  j["sample_period"] = m.SamplePeriod;
  j["samples"] = m.Samples;
  j["fault_code"] = m.FaultCode;
  j["finished"] = m.Finished;
  return j;
}

std::string NewWaveDataID() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // sizeof counts the terminating zero, so the last valid index is sizeof - 2, here 61 for 62
  // characters.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string s(10, ' ');
  for (auto& c : s) c = kAlphabet[pick(rng)];
  return s;
}

namespace pending_wave {
namespace {

std::mutex gMu;
std::optional<WaveMsg> gPending;

// The first whole samples of p as a message of their own; p keeps the rest.
std::optional<WaveMsg> cutWhole(WaveMsg& p) {
  const size_t len = p.Data ? p.Data->size() : 0;
  // ScopeByte must be above 0 here, which both callers check first. With 10 values and 4 to a
  // sample n is 8, and 2 stay in p.
  const size_t n = static_cast<size_t>(p.ScopeByte) * (len / static_cast<size_t>(p.ScopeByte));
  if (n == 0) return std::nullopt;
  WaveMsg out = p;
  out.Data = std::vector<int>(p.Data->begin(), p.Data->begin() + static_cast<std::ptrdiff_t>(n));
  p.Data->erase(p.Data->begin(), p.Data->begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

}  // namespace

void Accumulate(WaveMsg m) {
  std::lock_guard lk(gMu);
  // Only data are joined; the other fields come from the newer message. Another id replaces the
  // slot together with its unsent data.
  if (gPending && gPending->DataID == m.DataID && gPending->Data) {
    std::vector<int> merged = std::move(*gPending->Data);
    if (m.Data) merged.insert(merged.end(), m.Data->begin(), m.Data->end());
    m.Data = std::move(merged);
  }
  gPending = std::move(m);
}

void Clear(const std::string& dataID) {
  std::lock_guard lk(gMu);
  if (gPending && gPending->DataID == dataID) gPending.reset();
}

void Drop() {
  std::lock_guard lk(gMu);
  gPending.reset();
}

std::optional<WaveMsg> TakeDue() {
  std::lock_guard lk(gMu);
  if (!gPending) return std::nullopt;
  if (gPending->ScopeByte <= 0) {
    auto m = std::move(gPending);
    // A moved-from optional still counts as filled, so the reset empties the slot.
    gPending.reset();
    return m;
  }
  if (auto out = cutWhole(*gPending)) {
    if (gPending->Finished) gPending.reset();
    return out;
  }
  if (gPending->Finished) {
    WaveMsg m = std::move(*gPending);
    gPending.reset();
    // The empty list still carries the finish to the front end; a partial sample is dropped.
    m.Data = std::vector<int>{};
    return m;
  }
  return std::nullopt;
}

std::optional<WaveMsg> TakeRest(const std::string& dataID) {
  std::lock_guard lk(gMu);
  if (!gPending || gPending->DataID != dataID) return std::nullopt;
  WaveMsg p = std::move(*gPending);
  gPending.reset();
  if (p.ScopeByte <= 0) return std::nullopt;
  return cutWhole(p);
}

}  // namespace pending_wave
}  // namespace tunivo::uart

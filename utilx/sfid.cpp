#include "utilx/sfid.h"

#include <deque>
#include <unordered_set>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/printf.h>

#include "utilx/logx/slog.h"

namespace utilx {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

uint64_t shl(uint64_t v, unsigned n) { return n >= 64 ? 0 : v << n; }

class sfidGenerator final : public SfidGenerator {
 public:
  sfidGenerator(int64_t workerid, const SfidProfile& profile, Clock& clock)
      : profile_(profile), workerid_(workerid), clock_(clock) {}

  int64_t NextID() override {
    std::lock_guard lk(mu_);
    int64_t t = nowMs();
    if (t == lastTime_) {
      sequence_ = (sequence_ + 1) & profile_.sequenceMask;
      if (sequence_ == 0) {
        // The sequence ran over in this millisecond: wait for the next one.
        // The lock stays held so no other caller can take this millisecond.
        while (t <= lastTime_) t = nowMs();
      }
    } else {
      sequence_ = 0;
    }
    lastTime_ = t;
    uint64_t id = shl(static_cast<uint64_t>(t - SfidEpochMs), profile_.timestampShift) |
                  shl(static_cast<uint64_t>(workerid_), profile_.workeridShift) | static_cast<uint64_t>(sequence_);
    return static_cast<int64_t>(id);
  }

  std::vector<int64_t> NextIDs(int n) override {
    std::vector<int64_t> ids;
    if (n <= 0) return ids;
    ids.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ids.push_back(NextID());
    return ids;
  }

 private:
  int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Wall().time_since_epoch()).count();
  }

  std::mutex mu_;
  const SfidProfile profile_;
  int64_t lastTime_ = 0;
  const int64_t workerid_;
  int64_t sequence_ = 0;
  Clock& clock_;
};

class keyGenerator final : public KeyGenerator {
 public:
  keyGenerator(std::shared_ptr<SfidGenerator> ids, int bitn) : ids_(std::move(ids)), bitn_(bitn) {}

  std::pair<int64_t, std::string> Next() override { return nextUnique(); }
  int64_t NextID() override { return ids_->NextID(); }
  std::vector<int64_t> NextIDs(int n) override { return ids_->NextIDs(n); }
  std::string NextKey() override { return nextUnique().second; }
  std::vector<std::string> NextKeys(int n) override {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(nextUnique().second);
    return keys;
  }

 private:
  // The key text is not one-to-one: a group of 62 or 63 is written as "e"
  // or "f" over five bits, the same letters a group of 30 or 31 gives over
  // six, so two ids can share a key. A key already handed out is skipped
  // for the next id, so one generator never repeats a key.
  std::pair<int64_t, std::string> nextUnique() {
    for (;;) {
      int64_t id = ids_->NextID();
      std::string key = IdToKey(id, bitn_);
      std::lock_guard lk(mu_);
      if (!issued_.insert(key).second) continue;
      order_.push_back(key);
      if (order_.size() > kRemember) {
        issued_.erase(order_.front());
        order_.pop_front();
      }
      return {id, std::move(key)};
    }
  }

  static constexpr size_t kRemember = 1 << 16;
  std::shared_ptr<SfidGenerator> ids_;
  int bitn_;
  std::mutex mu_;
  std::unordered_set<std::string> issued_;
  std::deque<std::string> order_;
};

// Bit i of the big-endian number in bytes (0 is the lowest); 0 above the top.
unsigned bitAt(std::span<const uint8_t> bytes, size_t i) {
  size_t byte = i / 8;
  if (byte >= bytes.size()) return 0;
  return (bytes[bytes.size() - 1 - byte] >> (i % 8)) & 1u;
}

}  // namespace

std::shared_ptr<SfidGenerator> NewGenerator(int64_t workerid, const SfidProfile& profile, Clock& clock) {
  if (workerid < 0 || workerid > profile.workeridMax) {
    logx::PlainPrint(fmt::sprintf("[SFID] workerid %d is out of range [0, %d]", workerid, profile.workeridMax));
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return std::make_shared<sfidGenerator>(workerid, profile, clock);
}

std::string ToBase62(std::span<const uint8_t> bytes, int limit) {
  const size_t n = 8 * bytes.size();
  const size_t cover = (limit > 0 && static_cast<size_t>(limit) < n) ? static_cast<size_t>(limit) : n;
  std::string out;
  out.reserve((n + 4) / 5);
  size_t consumed = 0;
  while (consumed < cover) {
    unsigned v = 0;
    for (unsigned b = 0; b < 6; ++b) v |= bitAt(bytes, consumed + b) << b;
    if (v >= 62) {
      // 62 and 63 have no digit: write the low five bits and leave the sixth
      // bit to the next group.
      out.push_back(kAlphabet[v & 31]);
      consumed += 5;
    } else {
      out.push_back(kAlphabet[v]);
      consumed += 6;
    }
  }
  return out;
}

std::string IdToKey(int64_t id, int bitn) {
  std::array<uint8_t, 8> be{};
  auto u = static_cast<uint64_t>(id);
  for (int i = 7; i >= 0; --i) {
    be[static_cast<size_t>(i)] = static_cast<uint8_t>(u & 0xFF);
    u >>= 8;
  }
  return ToBase62(be, bitn);
}

std::shared_ptr<KeyGenerator> NewKeyGenerator(std::shared_ptr<SfidGenerator> ids, int bitn) {
  return std::make_shared<keyGenerator>(std::move(ids), bitn);
}

}  // namespace utilx

#include "utilx/sfid.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/printf.h>

#include "utilx/logx/slog.h"

namespace utilx {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

uint64_t shl(uint64_t v, unsigned n) { return n >= 64 ? 0 : v << n; }

// The key of a 64-bit value, as ToBase62 writes its eight big-endian bytes;
// readEnd is set to the end of the bits it read (the last group's six).
std::string Key64(uint64_t v, int limit, unsigned* readEnd = nullptr) {
  const unsigned cover = (limit > 0 && limit < 64) ? static_cast<unsigned>(limit) : 64;
  std::string out;
  unsigned consumed = 0, last = 0;
  while (consumed < cover) {
    const auto g = static_cast<unsigned>((v >> consumed) & 63);
    last = consumed;
    if (g >= 62) {
      out.push_back(kAlphabet[g & 31]);
      consumed += 5;
    } else {
      out.push_back(kAlphabet[g]);
      consumed += 6;
    }
  }
  if (readEnd != nullptr) *readEnd = std::min(last + 6, 64u);
  return out;
}

// Calls f with every value whose key could read as key: each "e" or "f" is
// either a group of six bits (30 or 31) or one of five (62 or 63, whose
// sixth bit starts the next group). Values are held to the bits the groups
// read; bits above 64 must be zero.
template <class F>
void Readings(std::string_view key, size_t k, unsigned pos, uint64_t acc, F& f) {
  if (k == key.size()) {
    f(acc);
    return;
  }
  const auto idx = static_cast<unsigned>(kAlphabet.find(key[k]));
  auto group = [&](uint64_t v, unsigned width) {
    if (pos >= 64) {
      if (v == 0) Readings(key, k + 1, pos + width, acc, f);
      return;
    }
    if (pos > 58 && (v >> (64 - pos)) != 0) return;
    Readings(key, k + 1, pos + width, acc | (v << pos), f);
  };
  group(idx, 6);
  if (idx == 30 || idx == 31) group(idx + 32, 5);
}

// Whether no smaller value writes the same key as id. The key text is not
// one-to-one: a group of 62 or 63 is written as "e" or "f" over five bits,
// the letters a group of 30 or 31 gives over six, so two ids can share a
// key. Only the smallest id of such a key owns it; a generator passes over
// the others, so its keys never repeat (nor repeat those of earlier runs)
// without remembering any. Keys without "e" or "f" read one way only.
bool OwnsKey(uint64_t id, int bitn, const std::string& key) {
  if (key.find_first_of("ef") == std::string::npos) return true;
  unsigned readEnd = 0;
  Key64(id, bitn, &readEnd);
  const uint64_t own = readEnd >= 64 ? id : id & ((uint64_t{1} << readEnd) - 1);
  bool smaller = false;
  auto check = [&](uint64_t v) {
    if (!smaller && v < own && Key64(v, bitn) == key) smaller = true;
  };
  Readings(key, 0, 0, 0, check);
  return !smaller;
}

class sfidGenerator final : public SfidGenerator {
 public:
  sfidGenerator(int64_t workerid, const SfidProfile& profile, Clock& clock)
      : profile_(profile), workerid_(workerid), clock_(clock) {}

  int64_t NextID() override {
    // The last time and sequence are one word, replaced by compare and
    // swap: callers on several threads never wait for a lock, and each id
    // still follows the one before it (the clock is read after the word).
    uint64_t old = state_.load(std::memory_order_acquire);
    for (;;) {
      const auto lastTime = static_cast<int64_t>(old >> kSeqBits);
      auto sequence = static_cast<int64_t>(old & kSeqWord);
      int64_t t = nowMs();
      if (t == lastTime) {
        sequence = (sequence + 1) & profile_.sequenceMask;
        // The sequence ran over in this millisecond: wait for the next one.
        // Whoever replaces the word first takes it; the others try again.
        if (sequence == 0)
          while (t <= lastTime) t = nowMs();
      } else {
        sequence = 0;
      }
      const uint64_t next = (static_cast<uint64_t>(t) << kSeqBits) | static_cast<uint64_t>(sequence);
      if (!state_.compare_exchange_strong(old, next, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      uint64_t id = shl(static_cast<uint64_t>(t - SfidEpochMs), profile_.timestampShift) |
                    shl(static_cast<uint64_t>(workerid_), profile_.workeridShift) | static_cast<uint64_t>(sequence);
      return static_cast<int64_t>(id);
    }
  }

  std::vector<int64_t> NextIDs(int n) override {
    std::vector<int64_t> ids;
    if (n <= 0) return ids;
    ids.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ids.push_back(NextID());
    return ids;
  }

 private:
  // The word: milliseconds since 1970 above, the sequence in the low bits
  // (the profiles' sequences have at most 12 bits; 44 bits of milliseconds
  // last until the year 2527).
  static constexpr unsigned kSeqBits = 20;
  static constexpr uint64_t kSeqWord = (uint64_t{1} << kSeqBits) - 1;
  static_assert(LargeSfidProfile.sequenceMask <= static_cast<int64_t>(kSeqWord));

  int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Wall().time_since_epoch()).count();
  }

  const SfidProfile profile_;
  const int64_t workerid_;
  Clock& clock_;
  std::atomic<uint64_t> state_{0};  // lastTime and sequence start at 0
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
  std::pair<int64_t, std::string> nextUnique() {
    for (;;) {
      int64_t id = ids_->NextID();
      std::string key = Key64(static_cast<uint64_t>(id), bitn_);
      if (OwnsKey(static_cast<uint64_t>(id), bitn_, key)) return {id, std::move(key)};
    }
  }

  std::shared_ptr<SfidGenerator> ids_;
  int bitn_;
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

std::string IdToKey(int64_t id, int bitn) { return Key64(static_cast<uint64_t>(id), bitn); }

std::shared_ptr<KeyGenerator> NewKeyGenerator(std::shared_ptr<SfidGenerator> ids, int bitn) {
  return std::make_shared<keyGenerator>(std::move(ids), bitn);
}

}  // namespace utilx

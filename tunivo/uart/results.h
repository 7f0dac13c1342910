#pragma once
// The pending results: values on their way to the front end, at most one per
// result ident, sent in batches by the session's result flusher.

#include <mutex>
#include <string>
#include <vector>

#include "serialx/types/objects.h"
#include "tunivo/uart/cmd.h"

namespace tunivo::uart {

struct IVItem {
  std::string Ident;
  ACK Ack;
};
Json ToJson(const IVItem& it);

class PendingResults {
 public:
  // A pending entry of the same ident keeps its place and takes the new reply.
  void Accumulate(std::string ident, ACK ack);
  // The whole list, leaving it empty.
  std::vector<IVItem> TakeAll();
  void Clear();
  size_t Len() const;

 private:
  mutable std::mutex mu_;
  std::vector<IVItem> items_;
};

// The process-wide list; it outlives every session.
PendingResults& Results();
inline void AccumulateIV(std::string ident, ACK ack) { Results().Accumulate(std::move(ident), std::move(ack)); }

// One "NG_OFFLINE" result per device under its statusword ident.
void broadOffline(const std::vector<int>& mcIDs);

inline constexpr uint32_t kStatusWordOD = 0x604100;
inline constexpr uint32_t kVersionOD = serialx::types::kVersionOD;

}  // namespace tunivo::uart

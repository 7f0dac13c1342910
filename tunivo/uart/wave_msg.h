#pragma once
// Waveform messages to the front end and the one pending message through
// which they are merged and paced.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tunivo::uart {

inline constexpr const char* kEventWave = "event:uart:wave";

struct WaveMsg {
  int No = 0;
  int Status = 0;
  std::string DataID;
  std::optional<std::vector<int>> Data;
  std::array<int, 2> Process{0, 0};
  std::string Ng;
  std::string Mode;
  int ScopeByte = 0;
  int SamplePeriod = 0;
  int64_t Samples = 0;
  int FaultCode = 0;
  bool Finished = false;
};
nlohmann::ordered_json ToJson(const WaveMsg& m);

// Ten letters and digits, the id of one capture's data.
std::string NewWaveDataID();

// The process-wide pending message; it outlives the sessions.
namespace pending_wave {
// Merges m into the slot: data of the same data id are appended.
void Accumulate(WaveMsg m);
// Drops the pending message when it has this data id.
void Clear(const std::string& dataID);
// Drops whatever is pending.
void Drop();
// What one flush sends, cut at a whole sample; none when nothing is due.
std::optional<WaveMsg> TakeDue();
// The whole samples of this data id still pending, taken out of the slot
// (a capture's final message must not overtake them).
std::optional<WaveMsg> TakeRest(const std::string& dataID);
}  // namespace pending_wave

}  // namespace tunivo::uart

#pragma once
// The simulated drive's one-shot scope: the scope objects the oscilloscope
// writes (channel sources, period, samples, trigger), and a capture that a
// write of 1 to the scope control (0x2300:07, continuous mode off) starts
// and ends at once: the buffer (0x2300:10) holds the samples of the sources
// placed in the channel slots, each in its source's bit length, little
// endian, and the control reads 0 again.
//
// The signals are those of the stream: channel i carries a sine, a ramp, a
// square wave or a step response depending on i, so a plot shows them apart.

#include <cstdint>
#include <vector>

#include "tools/drivesim/drive.h"

namespace drivesim {

namespace scope_od {
inline constexpr uint32_t kBuffer = 0x230010;
inline constexpr uint32_t kSamples = 0x23000A;
}  // namespace scope_od

// Adds the scope objects that the dictionary lacks.
void AddScopeObjects(Dictionary& dict);

// The buffer of one capture for the sources in dict (exposed for tests).
std::vector<uint8_t> ScopeBuffer(const Dictionary& dict);

// Adds the objects and the capture behaviour to the drive.
void AddScopeCapture(Drive& drive);

}  // namespace drivesim

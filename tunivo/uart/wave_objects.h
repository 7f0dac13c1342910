#pragma once
// The drive's scope objects that the captures use.

#include <cstdint>

namespace tunivo::uart {

inline constexpr uint32_t kScopeControlOD = 0x230007;  // 0 idle, 1 before, 2 always, 3 after the trigger
inline constexpr uint32_t kScopeBufferOD = 0x230010;
inline constexpr uint32_t kWaveingModeOD = 0x23001A;
inline constexpr uint32_t kWaveingControlOD = kScopeControlOD;
inline constexpr uint32_t kWaveingCycleOD = 0x230008;
inline constexpr uint32_t kWaveingScopeByteOD = 0x230012;
inline constexpr uint32_t kWaveingStatusOD = 0x23001B;
inline constexpr uint32_t kWaveingFaultOD = 0x23001C;
inline constexpr uint32_t kWaveingSafePeriodOD = 0x23001D;

}  // namespace tunivo::uart

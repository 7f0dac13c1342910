#pragma once
// What the classic CAN drivers share: the identifiers of requests, replies
// and start-up frames, and the error values of the adapters' libraries.

#include <cstdint>
#include <optional>

#include "serialx/types/errors.h"
#include "utilx/error.h"

namespace serialx::driver::can {

inline constexpr uint32_t kRequestBase = 0x600;  // + station: to the drive
inline constexpr uint32_t kReplyBase = 0x580;    // + station: from the drive
inline constexpr uint32_t kBootUpBase = 0x700;   // + station: a drive that has just started
inline constexpr int kMaxBootUpStation = 126;
inline constexpr size_t kFrameLen = 8;

inline uint32_t RequestID(int station) { return kRequestBase + static_cast<uint32_t>(station); }
inline uint32_t ReplyID(int station) { return kReplyBase + static_cast<uint32_t>(station); }

// The station a start-up frame announces; none for identifiers outside
// 0x700..0x77E.
inline std::optional<int> BootUpStation(uint32_t id) {
  if (id < kBootUpBase || id > kBootUpBase + kMaxBootUpStation) return std::nullopt;
  return static_cast<int>(id - kBootUpBase);
}

using types::ErrInvalidDataLength;
using types::ErrInvalidID;
using types::ErrNoAcknowledge;
inline const utilx::Error ErrNotInitialized = utilx::Error::New("not initialized");
inline const utilx::Error ErrUnknownBaudRate = utilx::Error::New("unknown baud rate");
inline const utilx::Error ErrFailedToLoadLibrary = utilx::Error::New("failed to load library");
inline const utilx::Error ErrFailedToOpenDevice = utilx::Error::New("failed to open device");
inline const utilx::Error ErrFailedToCloseDevice = utilx::Error::New("failed to close device");
inline const utilx::Error ErrFailedToInitializeChannel = utilx::Error::New("failed to initialize channel");
inline const utilx::Error ErrFailedToStartChannel = utilx::Error::New("failed to start channel");
inline const utilx::Error ErrFailedToResetChannel = utilx::Error::New("failed to reset channel");
inline const utilx::Error ErrFailedToTransmitData = utilx::Error::New("failed to transmit data");
inline const utilx::Error ErrFailedToClearBuffer = utilx::Error::New("failed to clear buffer");
inline const utilx::Error ErrFailedToReceiveData = utilx::Error::New("failed to receive data");

}  // namespace serialx::driver::can

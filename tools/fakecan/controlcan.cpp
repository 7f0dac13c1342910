// A stand-in for the USB-CAN adapter's vendor library: the C functions the
// driver binds, over the simulated bus. The device is a bus key of its own
// ("usbcan/<type>/<index>", attached while open); each channel attaches
// when started, at the rate its timing registers give.
//
// Built also with functions left out (FAKECAN_OMIT_CLOSE,
// FAKECAN_OMIT_RECEIVE), to show how the binding treats a library that
// lacks them.

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "tools/fakecan/bus.h"

namespace {

// The records as the library defines them.
struct InitConfig {
  uint32_t AccCode, AccMask, Reserved;
  uint8_t Filter, Timing0, Timing1, Mode;
};
struct CanObj {
  uint32_t ID, TimeStamp;
  uint8_t TimeFlag, SendType, RemoteFlag, ExternFlag, DataLen;
  uint8_t Data[8];
  uint8_t Reserved[3];
};

constexpr uint32_t kError = 0xFFFFFFFFu;

std::string deviceKey(uint32_t type, uint32_t index) {
  return "usbcan/" + std::to_string(type) + "/" + std::to_string(index);
}
std::string channelKey(uint32_t type, uint32_t index, uint32_t ch) {
  return deviceKey(type, index) + "/" + std::to_string(ch);
}

// Timings written by InitCAN, applied by StartCAN.
std::mutex gMu;
std::map<std::string, uint16_t> gTimings;

bool deviceOpen(uint32_t type, uint32_t index) { return fakecan::Attached(deviceKey(type, index)); }

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT uint32_t VCI_OpenDevice(uint32_t type, uint32_t index, uint32_t) {
  // A device already open refuses a second opening.
  return fakecan::Attach(deviceKey(type, index), 0) ? 1 : 0;
}

#ifndef FAKECAN_OMIT_CLOSE
EXPORT uint32_t VCI_CloseDevice(uint32_t type, uint32_t index) {
  if (!fakecan::Detach(deviceKey(type, index))) return 0;
  for (uint32_t ch : {0u, 1u}) fakecan::Detach(channelKey(type, index, ch));
  return 1;
}
#endif

EXPORT uint32_t VCI_InitCAN(uint32_t type, uint32_t index, uint32_t ch, InitConfig* cfg) {
  if (!cfg || ch > 1 || !deviceOpen(type, index)) return 0;
  std::lock_guard lk(gMu);
  gTimings[channelKey(type, index, ch)] = static_cast<uint16_t>((cfg->Timing0 << 8) | cfg->Timing1);
  return 1;
}

EXPORT uint32_t VCI_StartCAN(uint32_t type, uint32_t index, uint32_t ch) {
  if (ch > 1 || !deviceOpen(type, index)) return 0;
  uint16_t timing = 0;
  {
    std::lock_guard lk(gMu);
    auto it = gTimings.find(channelKey(type, index, ch));
    if (it == gTimings.end()) return 0;
    timing = it->second;
  }
  const std::string key = channelKey(type, index, ch);
  if (fakecan::Attached(key)) return 1;
  return fakecan::Attach(key, fakecan::RateOfTiming(timing)) ? 1 : 0;
}

EXPORT uint32_t VCI_ResetCAN(uint32_t type, uint32_t index, uint32_t ch) {
  if (!fakecan::Attached(channelKey(type, index, ch))) return 0;
  fakecan::ClearQueue(channelKey(type, index, ch));
  return 1;
}

EXPORT uint32_t VCI_Transmit(uint32_t type, uint32_t index, uint32_t ch, CanObj* objs, uint32_t n) {
  if (!objs) return 0;
  uint32_t sent = 0;
  for (uint32_t i = 0; i < n; ++i) {
    fakecan::Frame f;
    f.id = objs[i].ID;
    f.len = objs[i].DataLen > 8 ? 8 : objs[i].DataLen;
    std::memcpy(f.data, objs[i].Data, f.len);
    if (!fakecan::Send(channelKey(type, index, ch), f)) break;
    ++sent;
  }
  return sent;
}

#ifndef FAKECAN_OMIT_RECEIVE
EXPORT uint32_t VCI_Receive(uint32_t type, uint32_t index, uint32_t ch, CanObj* buf, uint32_t len, int32_t waitMs) {
  if (!buf || len == 0) return 0;
  fakecan::Frame f;
  switch (fakecan::Receive(channelKey(type, index, ch), &f, waitMs)) {
    case fakecan::Recv::Empty:
      return 0;
    case fakecan::Recv::Closed:
    case fakecan::Recv::BusError:
      // The library writes part of a record before it finds the error.
      buf[0].ID = 0x580 + 1;
      buf[0].DataLen = 8;
      return kError;
    case fakecan::Recv::Frame:
      break;
  }
  std::memset(&buf[0], 0, sizeof buf[0]);
  buf[0].ID = f.id;
  buf[0].DataLen = f.len;
  std::memcpy(buf[0].Data, f.data, f.len);
  return 1;
}
#endif

EXPORT uint32_t VCI_ClearBuffer(uint32_t type, uint32_t index, uint32_t ch) { return VCI_ResetCAN(type, index, ch); }

EXPORT uint32_t VCI_GetReceiveNum(uint32_t type, uint32_t index, uint32_t ch) {
  return static_cast<uint32_t>(fakecan::QueueLength(channelKey(type, index, ch)));
}

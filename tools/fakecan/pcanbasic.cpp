// A stand-in for the PCAN adapter's vendor library: the C functions the
// driver binds, over the simulated bus. A channel attaches when
// initialised, at the rate of its timing code.
//
// Built also with functions left out (FAKECAN_OMIT_WRITE,
// FAKECAN_OMIT_GETVALUE), to show how the binding treats a library that
// lacks them.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/fakecan/bus.h"

namespace {

struct Msg {
  uint32_t ID;
  uint8_t MSGTYPE;
  uint8_t LEN;
  uint8_t DATA[8];
};
struct Timestamp {
  uint32_t millis;
  uint16_t millis_overflow;
  uint16_t micros;
};

constexpr uint32_t kOK = 0;
constexpr uint32_t kBusHeavy = 0x08;
constexpr uint32_t kQueueEmpty = 0x20;
constexpr uint32_t kIllHandle = 0x1400;  // not a channel the library knows
constexpr uint32_t kIllParam = 0x8000;
constexpr uint32_t kInUse = 0x20000;  // the channel is held at another rate
constexpr uint32_t kInitialize = 0x4000000;

constexpr uint8_t kBusoffAutoReset = 0x07;
constexpr uint8_t kChannelCondition = 0x0D;
constexpr uint8_t kBitrateInfo = 0x18;
constexpr uint32_t kAvailable = 1, kOccupied = 2, kViewer = 3;

bool validChannel(uint16_t ch) { return ch >= 0x51 && ch <= 0x58; }

std::string key(uint16_t ch) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "pcan/0x%X", ch);
  return buf;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT uint32_t CAN_Initialize(uint16_t ch, uint16_t btr, uint8_t, uint32_t, uint16_t) {
  if (!validChannel(ch)) return kIllHandle;
  if (const uint16_t held = fakecan::Viewer(key(ch)); held && held != btr) return kInUse;
  if (!fakecan::Attach(key(ch), fakecan::RateOfTiming(btr))) return kInitialize;
  return kOK;
}

EXPORT uint32_t CAN_Uninitialize(uint16_t ch) { return fakecan::Detach(key(ch)) ? kOK : kInitialize; }

EXPORT uint32_t CAN_Reset(uint16_t ch) {
  if (!fakecan::Attached(key(ch))) return kInitialize;
  fakecan::ClearQueue(key(ch));
  return kOK;
}

EXPORT uint32_t CAN_GetStatus(uint16_t ch) { return fakecan::Attached(key(ch)) ? kOK : kInitialize; }

EXPORT uint32_t CAN_Read(uint16_t ch, Msg* msg, Timestamp* ts) {
  if (!msg) return kIllParam;
  fakecan::Frame f;
  switch (fakecan::Receive(key(ch), &f, 0)) {
    case fakecan::Recv::Closed:
      return kInitialize;
    case fakecan::Recv::BusError:
      return kBusHeavy;
    case fakecan::Recv::Empty:
      return kQueueEmpty;
    case fakecan::Recv::Frame:
      break;
  }
  std::memset(msg, 0, sizeof *msg);
  msg->ID = f.id;
  msg->LEN = f.len;
  std::memcpy(msg->DATA, f.data, f.len);
  if (ts) std::memset(ts, 0, sizeof *ts);
  return kOK;
}

#ifndef FAKECAN_OMIT_WRITE
EXPORT uint32_t CAN_Write(uint16_t ch, Msg* msg) {
  if (!msg || msg->LEN > 8) return kIllParam;
  fakecan::Frame f;
  f.id = msg->ID;
  f.len = msg->LEN;
  std::memcpy(f.data, msg->DATA, f.len);
  return fakecan::Send(key(ch), f) ? kOK : kInitialize;
}
#endif

EXPORT uint32_t CAN_GetErrorText(uint32_t st, uint16_t, char* buf) {
  if (!buf) return kIllParam;
  const char* text = nullptr;
  switch (st) {
    case kOK:
      text = "No error";
      break;
    case kBusHeavy:
      text = "Bus error: an error counter reached the 'heavy' limit";
      break;
    case 0x10:
      text = "Bus error: the CAN controller is in bus-off state";
      break;
    case kQueueEmpty:
      text = "Receive queue is empty";
      break;
    case kIllHandle:
      text = "The channel handle is not valid";
      break;
    case kInUse:
      text = "The channel is in use at another bit rate";
      break;
    case kInitialize:
      text = "A PCAN Channel has not been initialized yet or the initialization process has failed";
      break;
    default:
      return kIllParam;
  }
  std::snprintf(buf, 256, "%s", text);
  return kOK;
}

#ifndef FAKECAN_OMIT_GETVALUE
EXPORT uint32_t CAN_GetValue(uint16_t ch, uint8_t param, void* buf, uint32_t len) {
  if (!buf) return kIllParam;
  if (param == kChannelCondition && len >= 4) {
    uint32_t v = fakecan::Viewer(key(ch)) ? kViewer : fakecan::Attached(key(ch)) ? kOccupied : kAvailable;
    std::memcpy(buf, &v, 4);
    return kOK;
  }
  if (param == kBitrateInfo && len >= 2) {
    uint16_t v = fakecan::Viewer(key(ch));
    if (!v) return kInitialize;
    std::memcpy(buf, &v, 2);
    return kOK;
  }
  return kIllParam;
}
#endif

EXPORT uint32_t CAN_SetValue(uint16_t ch, uint8_t param, void* buf, uint32_t len) {
  if (!buf || len < 4) return kIllParam;
  if (param != kBusoffAutoReset) return kIllParam;
  return fakecan::Attached(key(ch)) ? kOK : kInitialize;
}

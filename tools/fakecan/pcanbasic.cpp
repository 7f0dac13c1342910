// A stand-in for the PCAN adapter's vendor library: the C functions the
// drivers bind, over the simulated bus. A channel attaches when
// initialised, at the rate of its timing code, or in CAN FD mode at the
// nominal and data rates its bit-timing text gives. An FD channel's receive
// event is an eventfd the library owns from initialising to uninitialising.
//
// Built also with functions left out (FAKECAN_OMIT_WRITE,
// FAKECAN_OMIT_GETVALUE), to show how the binding treats a library that
// lacks them.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "tools/fakecan/bus.h"

namespace {

struct Msg {
  uint32_t ID;
  uint8_t MSGTYPE;
  uint8_t LEN;
  uint8_t DATA[8];
};
struct MsgFD {
  uint32_t ID;
  uint8_t MSGTYPE;
  uint8_t DLC;
  uint8_t DATA[64];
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
constexpr uint8_t kReceiveEvent = 0x03;
constexpr uint8_t kAllowEcho = 0x2C;
constexpr uint8_t kMsgFD = 0x04, kMsgBRS = 0x08, kMsgEcho = 0x20;
constexpr uint32_t kAvailable = 1, kOccupied = 2, kViewer = 3;

bool validChannel(uint16_t ch) { return ch >= 0x51 && ch <= 0x58; }

std::string key(uint16_t ch) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "pcan/0x%X", ch);
  return buf;
}

// The receive descriptors of the FD channels, and how often one was found
// closed by someone else when the library went to close it.
std::mutex eventsMu;
std::map<uint16_t, int> events;
int foreignCloses = 0;

// "f_clock=80000000,nom_brp=1,..." into the two bit rates; 0 when a key is
// missing or a value does not make sense.
bool parseTiming(const char* text, int* nominal, int* data) {
  std::map<std::string, long long> kv;
  std::string t(text ? text : "");
  size_t pos = 0;
  while (pos < t.size()) {
    size_t comma = t.find(',', pos);
    if (comma == std::string::npos) comma = t.size();
    const std::string item = t.substr(pos, comma - pos);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) kv[item.substr(0, eq)] = std::strtoll(item.c_str() + eq + 1, nullptr, 10);
    pos = comma + 1;
  }
  auto rate = [&](const char* brp, const char* t1, const char* t2) -> long long {
    const long long b = kv.count(brp) ? kv[brp] : 0, a = kv.count(t1) ? kv[t1] : -1, c = kv.count(t2) ? kv[t2] : 0;
    const long long clock = kv.count("f_clock") ? kv["f_clock"] : 0;
    if (b <= 0 || a < 0 || c <= 0 || clock <= 0) return 0;
    return clock / (b * (1 + a + c));
  };
  *nominal = static_cast<int>(rate("nom_brp", "nom_tseg1", "nom_tseg2"));
  *data = static_cast<int>(rate("data_brp", "data_tseg1", "data_tseg2"));
  return *nominal > 0 && *data > 0;
}

uint8_t dlcOf(int n) {
  static constexpr int kLimits[] = {12, 16, 20, 24, 32, 48};
  if (n <= 8) return static_cast<uint8_t>(n);
  for (int i = 0; i < 6; ++i)
    if (n <= kLimits[i]) return static_cast<uint8_t>(9 + i);
  return 15;
}
int lengthOf(uint8_t dlc) {
  static constexpr int kLengths[] = {12, 16, 20, 24, 32, 48, 64};
  if (dlc <= 8) return dlc;
  return dlc >= 15 ? 64 : kLengths[dlc - 9];
}

int eventOf(uint16_t ch) {
  std::lock_guard lk(eventsMu);
  auto it = events.find(ch);
  return it == events.end() ? -1 : it->second;
}

// The channel's next frame into f, or the status that says why there is
// none.
uint32_t receive(uint16_t ch, fakecan::Frame* f) {
  auto got = fakecan::Receive(key(ch), f, 0);
  if (got == fakecan::Recv::Empty) {
    // An FD channel: clear the event, then look once more, since a frame
    // queued in between has signalled it again or is taken now.
    if (const int fd = eventOf(ch); fd >= 0) {
      uint64_t n = 0;
      [[maybe_unused]] auto r = ::read(fd, &n, sizeof n);
      got = fakecan::Receive(key(ch), f, 0);
    }
  }
  switch (got) {
    case fakecan::Recv::Closed:
      return kInitialize;
    case fakecan::Recv::BusError:
      return kBusHeavy;
    case fakecan::Recv::Empty:
      return kQueueEmpty;
    case fakecan::Recv::Frame:
      break;
  }
  return kOK;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT uint32_t CAN_Initialize(uint16_t ch, uint16_t btr, uint8_t, uint32_t, uint16_t) {
  if (!validChannel(ch)) return kIllHandle;
  if (const uint16_t held = fakecan::Viewer(key(ch)); held && held != btr) return kInUse;
  if (!fakecan::Attach(key(ch), fakecan::RateOfTiming(btr))) return kInitialize;
  return kOK;
}

EXPORT uint32_t CAN_InitializeFD(uint16_t ch, char* bitrateFD) {
  if (!validChannel(ch)) return kIllHandle;
  int nominal = 0, data = 0;
  if (!parseTiming(bitrateFD, &nominal, &data)) return kIllParam;
  if (!fakecan::AttachFD(key(ch), nominal, data)) return kInitialize;
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    fakecan::Detach(key(ch));
    return kInitialize;
  }
  {
    std::lock_guard lk(eventsMu);
    events[ch] = fd;
  }
  fakecan::SetNotify(key(ch), fd);
  return kOK;
}

EXPORT uint32_t CAN_Uninitialize(uint16_t ch) {
  const bool was = fakecan::Detach(key(ch));
  int fd = -1;
  {
    std::lock_guard lk(eventsMu);
    if (auto it = events.find(ch); it != events.end()) {
      fd = it->second;
      events.erase(it);
    }
  }
  if (fd >= 0 && ::close(fd) != 0 && errno == EBADF) {
    std::lock_guard lk(eventsMu);
    ++foreignCloses;
  }
  return was ? kOK : kInitialize;
}

// Tests: receive descriptors that were already closed when the library
// went to close them.
EXPORT int FAKECAN_ForeignCloses() {
  std::lock_guard lk(eventsMu);
  return foreignCloses;
}

EXPORT uint32_t CAN_ReadFD(uint16_t ch, MsgFD* msg, uint64_t* ts) {
  if (!msg) return kIllParam;
  fakecan::Frame f;
  if (const uint32_t st = receive(ch, &f); st != kOK) return st;
  std::memset(msg, 0, sizeof *msg);
  msg->ID = f.id;
  msg->MSGTYPE = static_cast<uint8_t>((f.fd ? kMsgFD : 0) | (f.brs ? kMsgBRS : 0) | (f.echo ? kMsgEcho : 0));
  msg->DLC = dlcOf(f.len);
  std::memcpy(msg->DATA, f.data, std::min<int>(f.len, 64));
  if (ts) *ts = 0;
  return kOK;
}

EXPORT uint32_t CAN_WriteFD(uint16_t ch, MsgFD* msg) {
  if (!msg || msg->DLC > 15) return kIllParam;
  fakecan::Frame f;
  f.id = msg->ID;
  f.len = static_cast<uint8_t>(lengthOf(msg->DLC));
  f.fd = (msg->MSGTYPE & kMsgFD) != 0;
  f.brs = (msg->MSGTYPE & kMsgBRS) != 0;
  std::memcpy(f.data, msg->DATA, f.len);
  return fakecan::Send(key(ch), f) ? kOK : kInitialize;
}

EXPORT uint32_t CAN_Reset(uint16_t ch) {
  if (!fakecan::Attached(key(ch))) return kInitialize;
  fakecan::ClearQueue(key(ch));
  return kOK;
}

EXPORT uint32_t CAN_GetStatus(uint16_t ch) { return fakecan::Attached(key(ch)) ? kOK : kInitialize; }

EXPORT uint32_t CAN_Read(uint16_t ch, Msg* msg, Timestamp* ts) {
  if (!msg) return kIllParam;
  fakecan::Frame f;
  if (const uint32_t st = receive(ch, &f); st != kOK) return st;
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
  if (param == kReceiveEvent && len >= sizeof(int)) {
    const int fd = eventOf(ch);
    if (fd < 0) return kInitialize;
    std::memcpy(buf, &fd, sizeof fd);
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
  if (param == kAllowEcho) {
    if (!fakecan::Attached(key(ch))) return kInitialize;
    uint32_t v = 0;
    std::memcpy(&v, buf, 4);
    fakecan::SetEcho(key(ch), v != 0);
    return kOK;
  }
  if (param != kBusoffAutoReset) return kIllParam;
  return fakecan::Attached(key(ch)) ? kOK : kInitialize;
}

#include "tunivo/sdk/dpjsdk/rates.h"

namespace tunivo::dpjsdk {

namespace {

// The drives' factory rate comes first; RS485 adapters also reach 2.5 Mbit/s.
constexpr int kRS232[] = {38400, 115200, 500000, 1000000, 19200, 9600};
constexpr int kRS485[] = {38400, 115200, 500000, 1000000, 2500000, 19200, 9600};
constexpr int kClassicCAN[] = {50000, 125000, 250000, 500000, 1000000};

}  // namespace

std::optional<std::span<const int>> BaudRates(std::string_view key) {
  if (key == "RS232") return std::span<const int>(kRS232);
  if (key == "RS485") return std::span<const int>(kRS485);
  if (key == "PCAN" || key == "CXCAN") return std::span<const int>(kClassicCAN);
  return std::nullopt;
}

}  // namespace tunivo::dpjsdk

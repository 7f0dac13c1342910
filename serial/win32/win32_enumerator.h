#pragma once
// Placeholder until the device-setup layer lists ports with their friendly
// names; it says so instead of claiming there are no ports.

#include "serial/enumerator.h"

namespace serial::win32 {

class Win32Enumerator final : public Enumerator {
 public:
  PortList List() override;
};

}  // namespace serial::win32

#pragma once
// The central over BlueZ's D-Bus interface on the system bus (the bus that
// DBUS_SYSTEM_BUS_ADDRESS names, when set). Method calls block only the
// calling task and are bounded; signals are handled on one event thread,
// whose handlers only record and hand on.

#include <memory>

#include "bluetooth/central.h"

namespace bluetooth::bluez {

std::shared_ptr<Adapter> NewAdapter();

}  // namespace bluetooth::bluez

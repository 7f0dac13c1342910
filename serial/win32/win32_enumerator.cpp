#include "serial/win32/win32_enumerator.h"

#include "serial/port_error.h"

namespace serial::win32 {

PortList Win32Enumerator::List() { return PortList{.Ports = {}, .Err = ErrFunctionNotImplemented}; }

}  // namespace serial::win32

#pragma once
// Windows helpers shared by the tool's system table and its tests.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "portmend/driver.h"

namespace portmend::driver {

// A system DLL from the system folder, never from the program's or the
// current folder.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The system's message for a Windows error code, without its final period.
std::string SystemErrorText(std::uint32_t code);

}  // namespace portmend::driver

// portmend COM3 | portmend --list COM3: puts the USB serial adapter behind a
// COM port back on the system's USB serial driver, or lists the candidates.
#include <iostream>
#include <string>
#include <vector>

#include "portmend/app.h"
#include "portmend/driver.h"
#include "portmend/win32_system.h"

int wmain(int argc, wchar_t** argv) {
  // Whatever this process loads later comes from the system folder.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::u16string u;
    for (const wchar_t* p = argv[i]; *p; ++p) u += char16_t(*p);
    args.push_back(portmend::UTF16ToUTF8(u));
  }
  std::string why;
  auto sys = portmend::driver::NewSystem(&why);
  if (!sys) {
    std::cout << "Failed: " << why << "\n" << std::flush;
    return 1;
  }
  portmend::driver::Updater updater(*sys);
  int code = portmend::Run(args, std::cout, updater);
  std::cout << std::flush;
  return code;
}

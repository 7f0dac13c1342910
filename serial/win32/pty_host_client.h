#pragma once
// Test side of scripts/windows/pty_host.py: the Linux helper that owns the
// pseudo-terminals behind the COM ports of the Wine prefix and plays their
// far side. Windows tests reach it over loopback TCP at the address in
// TUNIVO_PTY_HOST.

#include <cstdint>
#include <memory>
#include <string>

namespace serial::win32::testing {

class PtyHost {
 public:
  // Connects to the helper; nullptr (with why) when there is none.
  static std::unique_ptr<PtyHost> Connect(std::string* why);
  PtyHost(const PtyHost&) = delete;
  PtyHost& operator=(const PtyHost&) = delete;
  ~PtyHost();

  // A fresh pseudo-terminal behind com ("com5").
  bool New(const std::string& com);
  bool Send(const std::string& com, const std::string& bytes);
  // Up to n bytes the port wrote, gathered for at most ms.
  std::string Receive(const std::string& com, size_t n, int ms);
  // The rate and termios c_cflag of the line as the far side sees them.
  bool Line(const std::string& com, int* baud, unsigned* cflag);
  // Closes the far side, as a pulled cable.
  bool HangUp(const std::string& com);

 private:
  explicit PtyHost(std::uintptr_t s) : sock_(s) {}
  std::string call(const std::string& line);
  std::uintptr_t sock_;
};

// True when the program runs under Wine (ntdll exports wine_get_version).
bool UnderWine();

}  // namespace serial::win32::testing

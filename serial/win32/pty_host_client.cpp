/*
 * Lets tests drive the far side of a serial line through a line-based text protocol over TCP.
 * Connect takes the address from the environment and opens the socket, which the PtyHost then owns
 * until its destructor says QUIT and closes it. The operations build one command each; call sends
 * it and waits for a one-line reply, which starts with OK on success. Payload bytes travel as hex,
 * so a space or newline among them cannot break the framing.
 */
#include "serial/win32/pty_host_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <sstream>

namespace serial::win32::testing {

namespace {
constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so that a byte above 0x7F does not turn into a negative index; 0x0A becomes "0a".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& s) {
  std::string out;
  // Takes whole pairs only: "0a41" gives two bytes, and a single digit left at the end is dropped.
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}
}  // namespace

std::unique_ptr<PtyHost> PtyHost::Connect(std::string* why) {
  const char* addr = std::getenv("TUNIVO_PTY_HOST");
  if (addr == nullptr || *addr == '\0') {
    *why = "TUNIVO_PTY_HOST is not set (run the Windows tests through scripts/windows/test.sh)";
    return nullptr;
  }
  std::string a(addr);
  while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
  auto colon = a.rfind(':');
  if (colon == std::string::npos) {
    *why = "TUNIVO_PTY_HOST is not host:port";
    return nullptr;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    *why = "WSAStartup failed";
    return nullptr;
  }
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(std::atoi(a.c_str() + colon + 1)));
  // inet_pton accepts a dotted IPv4 address only, so a host name such as localhost ends up in this
  // branch too.
  if (s == INVALID_SOCKET || inet_pton(AF_INET, a.substr(0, colon).c_str(), &sa.sin_addr) != 1 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    *why = "cannot reach the pty host at " + a;
    return nullptr;
  }
  return std::unique_ptr<PtyHost>(new PtyHost(static_cast<std::uintptr_t>(s)));
}

PtyHost::~PtyHost() {
  if (sock_ == kNoSocket) return;
  std::string quit = "QUIT\n";
  ::send(static_cast<SOCKET>(sock_), quit.data(), static_cast<int>(quit.size()), 0);
  ::closesocket(static_cast<SOCKET>(sock_));
}

std::string PtyHost::call(const std::string& line) {
  auto s = static_cast<SOCKET>(sock_);
  std::string out = line + "\n";
  // send may take only part of the data, so the rest is offered again until the whole line is out.
  for (size_t done = 0; done < out.size();) {
    int n = ::send(s, out.data() + done, static_cast<int>(out.size() - done), 0);
    // Does not start with OK, so callers treat a lost connection like a refused command.
    if (n <= 0) return "ERR send";
    done += static_cast<size_t>(n);
  }
  std::string reply;
  char c;
  // One byte at a time, so nothing beyond the newline is taken from the socket.
  while (::recv(s, &c, 1, 0) == 1) {
    if (c == '\n') return reply;
    reply += c;
  }
  return "ERR recv";
}

bool PtyHost::New(const std::string& com) { return call("NEW " + com).starts_with("OK"); }
bool PtyHost::Send(const std::string& com, const std::string& bytes) {
  return call("SEND " + com + " " + hex(bytes)).starts_with("OK");
}
std::string PtyHost::Receive(const std::string& com, size_t n, int ms) {
  std::string r = call("RECV " + com + " " + std::to_string(n) + " " + std::to_string(ms));
  // An empty result stands for a failed command as well as for no bytes within ms.
  return r.starts_with("OK ") ? unhex(r.substr(3)) : std::string();
}
bool PtyHost::Line(const std::string& com, int* baud, unsigned* cflag) {
  std::string r = call("LINE " + com);
  if (!r.starts_with("OK ")) return false;
  std::istringstream in(r.substr(3));
  // True only if both numbers parse; *baud may already have been overwritten when this is false.
  return static_cast<bool>(in >> *baud >> *cflag);
}
bool PtyHost::HangUp(const std::string& com) { return call("HANGUP " + com).starts_with("OK"); }

bool UnderWine() {
  // ntdll is loaded in every Windows process, so looking up its handle is enough and there is no
  // reference to release.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace serial::win32::testing

/*
 * Turns the argument list into one call on the engine and its answer into text and an exit code.
 * Run chooses the mode by argument count; both modes pass the port name through NormalizeCOMPort
 * first, so the engine sees the upper-case form alone. A name that fails there ends in a usage
 * text and code 2 before the engine is asked.
 */
#include "portmend/app.h"

namespace portmend {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int listDrivers(const std::string& arg, std::ostream& out, DriverLister& lister) {
  auto com = NormalizeCOMPort(arg);
  if (!com) {
    out << "Usage: portmend --list COM3\n";
    return 2;
  }
  auto list = lister.ListCompatibleDrivers(*com);
  if (!list) {
    out << "Failed: " << list.error() << "\n";
    return 1;
  }
  // An empty list is an answer, not a failure, hence code 0.
  if (list->empty()) {
    out << "No compatible drivers were returned for " << *com << ".\n";
    return 0;
  }
  for (const auto& c : *list) {
    out << "[" << c.Index << "] " << c.Description << "\n"
        << "    Manufacturer: " << c.Manufacturer << "\n"
        << "    Provider: " << c.Provider << "\n"
        << "    INF: " << c.INFPath << "\n"
        << "    References usbser.sys: " << (c.ReferencesTarget ? "true" : "false") << "\n";
    if (!c.DetailError.empty()) out << "    Detail error: " << c.DetailError << "\n";
  }
  return 0;
}

}  // namespace

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::expected<std::string, Error> NormalizeCOMPort(const std::string& name) {
  size_t b = 0, e = name.size();
  while (b < e && isBlank(name[b])) ++b;
  while (e > b && isBlank(name[e - 1])) --e;
  std::string s = name.substr(b, e - b);
  // "COM1" is the shortest name accepted; a bare "COM" stops here.
  if (s.size() < 4) return std::unexpected(ErrInvalidCOMPort);
  for (size_t i = 0; i < s.size(); ++i) {
    // A reference, so the upper-casing changes s itself: "  com7 " is cut to "com7" and returned
    // as "COM7".
    char& c = s[i];
    if (i < 3) {
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (c != "COM"[i]) return std::unexpected(ErrInvalidCOMPort);
    } else if (c < '0' || c > '9') {
      return std::unexpected(ErrInvalidCOMPort);
    }
  }
  return s;
}

int Run(const std::vector<std::string>& args, std::ostream& out, Updater& updater) {
  if (args.size() == 2 && args[0] == "--list") {
    // Listing is an optional ability of the engine, found at run time; an engine without it gets
    // code 1, not the usage text.
    if (auto* lister = dynamic_cast<DriverLister*>(&updater)) return listDrivers(args[1], out, *lister);
    out << "Failed: driver listing is not supported\n";
    return 1;
  }
  if (args.size() == 1) {
    // A bad name falls through to the usage text below.
    if (auto com = NormalizeCOMPort(args[0])) {
      auto r = updater.UpdateToUSBSerialDevice(*com);
      if (!r) {
        out << "Failed: " << r.error() << "\n";
        return 1;
      }
      if (!r->Message.empty()) out << r->Message << "\n";
      if (r->RebootRequired) out << "Windows reports that a reboot is required.\n";
      return 0;
    }
  }
  out << "Usage: portmend COM3\n";
  return 2;
}

}  // namespace portmend

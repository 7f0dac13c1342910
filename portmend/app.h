#pragma once
// Command line, output and exit codes of the serial driver repair tool. The
// engine that talks to the system's device setup sits behind Updater (and,
// for the list mode, DriverLister), so this part is the same on every
// platform and is tested on Linux.

#include <expected>
#include <ostream>
#include <string>
#include <vector>

namespace portmend {

// An error as text; the system's own message stays inside it.
using Error = std::string;

struct UpdateResult {
  bool Updated = false;
  bool RebootRequired = false;
  std::string Message;
};

struct DriverCandidate {
  int Index = 0;
  std::string Description, Manufacturer, Provider;
  std::string INFPath;  // empty when the driver's INF file could not be found
  bool ReferencesTarget = false;
  std::string DetailError;  // why the INF file could not be found
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual std::expected<UpdateResult, Error> UpdateToUSBSerialDevice(const std::string& com) = 0;
};

class DriverLister {
 public:
  virtual ~DriverLister() = default;
  virtual std::expected<std::vector<DriverCandidate>, Error> ListCompatibleDrivers(const std::string& com) = 0;
};

inline constexpr const char* kTargetDriverFile = "usbser.sys";
inline const Error ErrInvalidCOMPort = "invalid COM port";

// The name without surrounding blanks and in upper case when it is "COM"
// (any case) followed by digits only.
std::expected<std::string, Error> NormalizeCOMPort(const std::string& name);

// The arguments after the program name; answers the exit code: 0 done (or
// nothing to do), 1 failed, 2 command line not understood.
int Run(const std::vector<std::string>& args, std::ostream& out, Updater& updater);

// Text in double quotes, as the messages show file names.
std::string Quote(const std::string& s);

}  // namespace portmend

/*
 * Runs the command line against fake engines and compares exit code, exact output and the calls
 * that reached the engine. FakeUpdater returns a preset result and logs the port it was asked for;
 * FakeListingUpdater adds the list mode and shares the same log. Tests set the preset fields
 * before calling Run.
 */
#include "portmend/app.h"

#include <gtest/gtest.h>

#include <sstream>

namespace portmend {
namespace {

class FakeUpdater : public Updater {
 public:
  // The default is a success with no message, for which Run prints nothing and answers 0.
  std::expected<UpdateResult, Error> result = UpdateResult{};
  std::vector<std::string> asked;
  std::expected<UpdateResult, Error> UpdateToUSBSerialDevice(const std::string& com) override {
    asked.push_back(com);
    return result;
  }
};

// Inherits both interfaces, which is what lets the cast in Run find the lister.
class FakeListingUpdater : public FakeUpdater, public DriverLister {
 public:
  std::expected<std::vector<DriverCandidate>, Error> list = std::vector<DriverCandidate>{};
  std::expected<std::vector<DriverCandidate>, Error> ListCompatibleDrivers(const std::string& com) override {
    // The prefix tells a list call from an update call in the shared log.
    asked.push_back("list " + com);
    return list;
  }
};

// One command line with what it must print, return and ask of the engine; an empty asked means the
// engine must not be called.
struct Case {
  const char* name;
  std::vector<std::string> args;
  int code;
  std::string out;
  std::vector<std::string> asked;
};

TEST(Run, CommandLines) {
  const Case cases[] = {
      {"no argument", {}, 2, "Usage: portmend COM3\n", {}},
      {"lower case with blanks", {"  com7 "}, 0, "", {"COM7"}},
      {"no digits", {"COM"}, 2, "Usage: portmend COM3\n", {}},
      {"trailing letter", {"COM7a"}, 2, "Usage: portmend COM3\n", {}},
      {"other port kind", {"LPT1"}, 2, "Usage: portmend COM3\n", {}},
      {"--LIST is not --list", {"--LIST", "COM3"}, 2, "Usage: portmend COM3\n", {}},
      {"three arguments", {"--list", "COM3", "x"}, 2, "Usage: portmend COM3\n", {}},
      {"list mode", {"--list", "com3"}, 0, "No compatible drivers were returned for COM3.\n", {"list COM3"}},
      {"list with a bad name", {"--list", "X"}, 2, "Usage: portmend --list COM3\n", {}},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so that the log starts empty.
    FakeListingUpdater u;
    std::ostringstream out;
    EXPECT_EQ(portmend::Run(c.args, out, u), c.code) << c.name;
    EXPECT_EQ(out.str(), c.out) << c.name;
    // Also pins the normalized name: "  com7 " must arrive as "COM7".
    EXPECT_EQ(u.asked, c.asked) << c.name;
  }
}

// Keeps the command line fixed and varies the engine's answer, to pin how Run words it.
TEST(Run, Outcomes) {
  struct Outcome {
    const char* name;
    std::expected<UpdateResult, Error> result;
    int code;
    std::string out;
  };
  const Outcome cases[] = {
      {"failure", std::unexpected(Error("administrator privileges are required")), 1,
       "Failed: administrator privileges are required\n"},
      {"updated, reboot", UpdateResult{true, true, "Updated COM3."}, 0,
       "Updated COM3.\nWindows reports that a reboot is required.\n"},
      {"nothing to do", UpdateResult{false, false, ""}, 0, ""},
  };
  for (const auto& c : cases) {
    // This fake has no list mode, which the update path must not need.
    FakeUpdater u;
    u.result = c.result;
    std::ostringstream out;
    EXPECT_EQ(portmend::Run({"COM3"}, out, u), c.code) << c.name;
    EXPECT_EQ(out.str(), c.out) << c.name;
  }
}

// Covers a candidate with an INF path and one without: the second still prints its empty INF line,
// and the detail error line appears for it alone.
TEST(Run, ListModeOutput) {
  FakeListingUpdater u;
  u.list = std::vector<DriverCandidate>{
      {0, "USB Serial Device", "Microsoft", "Microsoft", "C:\\Windows\\INF\\mdmcpq.inf", true, ""},
      {1, "Vendor Port", "Vendor", "Vendor Inc", "", false,
       "SetupDiGetDriverInfoDetailW: x; first call: y; requiredSize=1576"}};
  std::ostringstream out;
  EXPECT_EQ(portmend::Run({"--list", "COM3"}, out, u), 0);
  EXPECT_EQ(out.str(),
            "[0] USB Serial Device\n    Manufacturer: Microsoft\n    Provider: Microsoft\n"
            "    INF: C:\\Windows\\INF\\mdmcpq.inf\n    References usbser.sys: true\n"
            "[1] Vendor Port\n    Manufacturer: Vendor\n    Provider: Vendor Inc\n    INF: \n"
            "    References usbser.sys: false\n"
            "    Detail error: SetupDiGetDriverInfoDetailW: x; first call: y; requiredSize=1576\n");

  u.list = std::unexpected(Error("COM port COM3 was not found"));
  // A separate stream, as the first still holds the listing.
  std::ostringstream failed;
  EXPECT_EQ(portmend::Run({"--list", "COM3"}, failed, u), 1);
  EXPECT_EQ(failed.str(), "Failed: COM port COM3 was not found\n");

  // Not a DriverLister, so the cast in Run yields null and the mode is refused.
  FakeUpdater plain;
  std::ostringstream unsupported;
  EXPECT_EQ(portmend::Run({"--list", "COM3"}, unsupported, plain), 1);
  EXPECT_EQ(unsupported.str(), "Failed: driver listing is not supported\n");
}

}  // namespace
}  // namespace portmend

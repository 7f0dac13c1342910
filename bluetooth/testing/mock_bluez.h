#pragma once
// The BlueZ stand-in on a private bus (run_mock.py), started by a test.
// While it lives, DBUS_SYSTEM_BUS_ADDRESS names its bus, so the central
// finds it as it would find the system's Bluetooth service.

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace bluetooth::testing {

class MockBluez {
 public:
  // drivesim: the simulated drive program that "sim" drives run.
  explicit MockBluez(const std::string& drivesim = "");
  ~MockBluez();
  MockBluez(const MockBluez&) = delete;
  MockBluez& operator=(const MockBluez&) = delete;

  bool Started() const { return !bus_.empty(); }
  const std::string& BusAddress() const { return bus_; }
  // One control command and its answer (null when none came within 10 s).
  nlohmann::json Control(const nlohmann::json& cmd);
  // A drive served by a simulated drive program (args: its options).
  bool AddSimDrive(const std::string& address, const std::string& name, int rssi = -60, int mtu = 23,
                   std::vector<std::string> args = {});
  // line: "echo", "silent" or "refuse".
  bool AddDrive(const std::string& address, const std::string& name, const std::string& line, int rssi = -60,
                int mtu = 23);
  bool RemoveDrive(const std::string& address);

 private:
  std::string readLine(std::chrono::milliseconds bound);

  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::string buf_, bus_;
};

}  // namespace bluetooth::testing

#pragma once
// Connection parameters as the web UI and project files give them, their
// client configuration, and the records that describe drives.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "serialx/client.h"
#include "serialx/config.h"

namespace tunivo::uart {

struct ConnectParam {
  std::string COM;
  int Rate = 0;
  int BaudDownload = 0;
  std::string Type;
  std::string Protocol;
  std::string BleAddr;
  int No = 0;
  int NominalBaud = 0;
  int NominalSample = 0;
  int DataBaud = 0;
  int DataSample = 0;
  int ClientID = 0;
  utilx::Duration Timeout{0};  // never stored; 0 is the driver's default

  std::string GetProtocol() const { return Protocol.empty() ? Type : Protocol; }
  serialx::Config ToClientConfig() const;
};

nlohmann::ordered_json ToJson(const ConnectParam& p);
// Missing keys keep their zero values; a key of the wrong type fails.
[[nodiscard]] utilx::Result<ConnectParam> ConnectParamFromJson(const nlohmann::ordered_json& j);

// The channel handle of a PCAN port name ("USB0", "USB1"); 0 for others.
serialx::driver::pcan::TPCANHandle PcanChannel(const std::string& upperName);

// The client of the parameters, with the bus-load listener registered when
// the driver measures bus load.
[[nodiscard]] utilx::Result<std::shared_ptr<serialx::Client>> NewClient(const ConnectParam& p);
// The serial port a client of the parameters opens; none for CAN and
// Bluetooth LE links.
std::optional<std::string> SerialPortOf(const ConnectParam& p);
// Whether two port names name the same serial port: "ttyUSB0" and
// "/dev/ttyUSB0", or a link and the device it points to, are one port.
bool SameSerialPort(std::string_view a, std::string_view b);
// Registers the listener that keeps the client's bus-load text; a driver
// that refuses is only logged.
void RegisterBusLoad(const std::shared_ptr<serialx::Client>& c);
// "%.2f%% %dms" of a load and a delay.
std::string BusLoadText(double load, utilx::Duration delay);

struct UartDTX {
  std::string UUID;
  int McId = 0;
  std::optional<int> McNO;
  std::string BleName, XN, SN, Version;
  int Mach = 0, Sc = 0, BaudRate = 0;
  std::string Dat, Ng, HiBoot;

  int GetMcNO() const { return McNO ? *McNO : McId; }
};
nlohmann::ordered_json ToJson(const UartDTX& d);

struct SimulatedDevice {
  std::optional<int> McNO;
  std::string XN, Group, Series, ControlMode, Hardware, Votage, Power, Flange, Ip, Dat;
  bool FirmwareVersionLatest = false;
  bool UserCodeStandard = false;
};
nlohmann::ordered_json ToJson(const SimulatedDevice& d);

}  // namespace tunivo::uart

/*
 * Turns connection settings from JSON into a running client, and device records into JSON.
 * Settings go through ConnectParamFromJson to NewClient, which converts them with ToClientConfig
 * and then attaches the bus load display. SerialPortOf uses that same conversion, so the port it
 * names is the one a client would use, and SameSerialPort tells whether two such names mean one
 * port.
 */
#include "tunivo/uart/connect_param.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "serialx/driver/pcan/ports.h"
#include "utilx/logx/logger.h"
#include "utilx/text.h"

namespace tunivo::uart {

// Does not change the case itself; ToClientConfig upper-cases COM before calling.
serialx::driver::pcan::TPCANHandle PcanChannel(const std::string& upperName) {
  return serialx::driver::pcan::ChannelOf(upperName);
}

// Fills the section of every link kind, whatever the protocol, and leaves the choice to Type. COM
// therefore serves as serial port, PCAN channel name and CXCAN port alike.
serialx::Config ConnectParam::ToClientConfig() const {
  serialx::Config c;
  c.Type = GetProtocol();
  // The settings and the library spell this protocol differently. The match is exact, and other
  // names pass through unchanged.
  if (c.Type == "pcanFD") c.Type = "PCANFD";
  // No pause after a frame, so each request is sent once and a silent drive
  // costs one read time-out, not two.
  c.RS232 = std::make_shared<serialx::RS232Config>(
      serialx::RS232Config{COM, Rate, utilx::ToUpper(Type) != "RS232", serialx::driver::rs232::FrameGap::None()});
  c.Bluetooth = std::make_shared<serialx::BluetoothConfig>(serialx::BluetoothConfig{BleAddr});
  const auto channel = PcanChannel(utilx::ToUpper(COM));
  // Classic PCAN takes its bit rate from Rate, while the FD section below uses the nominal and
  // data rates and ignores Rate.
  c.PCAN = std::make_shared<serialx::PCANConfig>(serialx::PCANConfig{channel, Rate, Timeout});
  c.PCANFD = std::make_shared<serialx::PCANFDConfig>(
      serialx::PCANFDConfig{channel, ClientID, NominalBaud, NominalSample, DataBaud, DataSample, "", Timeout});
  c.CXCAN = std::make_shared<serialx::CXCANConfig>(serialx::CXCANConfig{4, 0, COM, Rate, Timeout});
  return c;
}

// Writes the same keys that ConnectParamFromJson reads, so the two must change together. Timeout
// is in neither.
nlohmann::ordered_json ToJson(const ConnectParam& p) {
  return {{"com", p.COM},
          {"baud_rate", p.Rate},
          {"baud_download", p.BaudDownload},
          {"conn_type", p.Type},
          {"conn_protocol", p.Protocol},
          {"ble_addr", p.BleAddr},
          {"no", p.No},
          {"nominal_baud", p.NominalBaud},
          {"nominal_sample", p.NominalSample},
          {"data_baud", p.DataBaud},
          {"data_sample", p.DataSample},
          {"client_id", p.ClientID}};
}

// A missing or null key keeps the field's default and unknown keys are ignored, but a value of the
// wrong type fails the whole object.
utilx::Result<ConnectParam> ConnectParamFromJson(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return utilx::Fail(utilx::Error::New("connect params: not an object"));
  ConnectParam p;
  // Reading goes on after a bad field and a later one replaces the error: if "com" and "no" are
  // both wrong, the message names "no".
  utilx::Error bad;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_string()) bad = utilx::Error::New(fmt::format("connect params: \"{}\" is not a text", key));
    else out = it->get<std::string>();
  };
  auto number = [&](const char* key, int& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    // Both "9600" and 9600.0 are refused, as neither is a JSON integer.
    if (!it->is_number_integer()) bad = utilx::Error::New(fmt::format("connect params: \"{}\" is not an integer", key));
    else out = it->get<int>();
  };
  text("com", p.COM);
  number("baud_rate", p.Rate);
  number("baud_download", p.BaudDownload);
  text("conn_type", p.Type);
  text("conn_protocol", p.Protocol);
  text("ble_addr", p.BleAddr);
  number("no", p.No);
  number("nominal_baud", p.NominalBaud);
  number("nominal_sample", p.NominalSample);
  number("data_baud", p.DataBaud);
  number("data_sample", p.DataSample);
  number("client_id", p.ClientID);
  if (bad) return utilx::Fail(bad);
  return p;
}

// The delay is cut to whole milliseconds, not rounded: a load of 12.5 and a delay of 1.9 ms give
// "12.50% 1ms".
std::string BusLoadText(double load, utilx::Duration delay) {
  return fmt::format("{:.2f}% {}ms", load, std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
}

void RegisterBusLoad(const std::shared_ptr<serialx::Client>& c) {
  // The listener is registered with the client itself, so an owning pointer in it could keep the
  // client alive forever. A report that comes after the client is gone is dropped.
  std::weak_ptr<serialx::Client> weak = c;
  auto st = c->RegisterBusLoadListener(std::chrono::seconds(1), [weak](double load, utilx::Duration delay) {
    if (auto client = weak.lock()) client->SetBusLoad(BusLoadText(load, delay));
  });
  // A failed registration is only logged, and NewClient still hands out the client, just without
  // load reports.
  if (!st) utilx::logx::Default()->Warn("[UART] RegisterBusLoadListener fail", utilx::logx::Args("err", st.error()));
}

utilx::Result<std::shared_ptr<serialx::Client>> NewClient(const ConnectParam& p) {
  auto c = serialx::NewClient(p.ToClientConfig());
  if (!c) return utilx::Fail(c.error());
  RegisterBusLoad(*c);
  return *c;
}

std::optional<std::string> SerialPortOf(const ConnectParam& p) {
  // Asking the library's own parameters avoids a second rule for which protocols use a serial
  // port; the other link kinds give no name.
  const serialx::Params params = serialx::ToParams(p.ToClientConfig());
  if (const auto* rs = std::get_if<serialx::driver::rs232::Rs232Param>(&params)) return rs->Com;
  return std::nullopt;
}

bool SameSerialPort(std::string_view a, std::string_view b) {
  // An empty name matches nothing, not even another empty name.
  if (a.empty() || b.empty()) return false;
#ifdef _WIN32
  // Drops the device prefix and the letter case, so \\.\COM10 and com10 are the same port.
  auto bare = [](std::string_view n) {
    if (n.starts_with("\\\\.\\")) n.remove_prefix(4);
    return utilx::ToUpper(std::string(n));
  };
  return bare(a) == bare(b);
#else
  namespace fs = std::filesystem;
  // A bare name is looked up under /dev, so ttyUSB0 and /dev/ttyUSB0 agree; a name with a slash is
  // used as given.
  auto path = [](std::string_view n) {
    return n.find('/') == std::string_view::npos ? fs::path("/dev") / n : fs::path(n);
  };
  const fs::path pa = path(a), pb = path(b);
  // A device node is one port under every name that reaches it (links such
  // as /dev/serial/by-id included).
  struct stat sa {
  }, sb{};
  if (::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0) {
    // Character devices are compared by device number, so two separate nodes for the same device
    // match although their inodes differ.
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    // Anything else is the same only if it is the same file on the same file system.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  // Reached when either path cannot be examined, for example with the adapter unplugged. Only the
  // text is compared then, so /dev/./ttyUSB0 still equals ttyUSB0, but links are not followed.
  return pa.lexically_normal() == pb.lexically_normal();
#endif
}

// A device without a McNO is written with a null "mc_no", so the key is present either way.
nlohmann::ordered_json ToJson(const UartDTX& d) {
  return {{"uuid", d.UUID},
          {"no", d.McId},
          {"mc_no", d.McNO ? nlohmann::ordered_json(*d.McNO) : nlohmann::ordered_json(nullptr)},
          {"ble_name", d.BleName},
          {"name", d.XN},
          {"sn", d.SN},
          {"version", d.Version},
          {"mach", d.Mach},
          {"sc", d.Sc},
          {"baud_rate", d.BaudRate},
          {"dat", d.Dat},
          {"ng", d.Ng},
          {"hi_boot", d.HiBoot}};
}

nlohmann::ordered_json ToJson(const SimulatedDevice& d) {
  return {{"mc_no", d.McNO ? nlohmann::ordered_json(*d.McNO) : nlohmann::ordered_json(nullptr)},
          {"xn", d.XN},
          {"group", d.Group},
          {"series", d.Series},
          {"control_mode", d.ControlMode},
          {"hardware", d.Hardware},
          {"votage", d.Votage},
          {"power", d.Power},
          {"flange", d.Flange},
          {"ip", d.Ip},
          {"dat", d.Dat},
          {"firmware_version_latest", d.FirmwareVersionLatest},
          {"user_code_standard", d.UserCodeStandard}};
}

}  // namespace tunivo::uart

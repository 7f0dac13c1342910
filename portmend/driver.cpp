/*
 * Finds the device behind a COM port and either lists its compatible drivers or installs the first
 * one whose INF refers to the target file. Updater's two methods make an Engine, which reaches the
 * system through System alone. The order is fixed: device set, device, driver list, candidates,
 * then selection and installation. Two owners release the driver list and the device set on every
 * return. LastError belongs to the call just made, so it is read before another system call.
 */
#include "portmend/driver.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace portmend::driver {
namespace {

// Keeps the system's own record beside the readable copy, because selecting a driver takes the
// record, not its text.
struct Candidate {
  int index = 0;
  DrvInfoData drv{};
  DriverCandidate out;
};

// Text up to the first NUL.
std::string unitsText(const char16_t* units, size_t max) {
  // The limit stops the scan in a field that has no terminator.
  size_t n = 0;
  while (n < max && units[n] != 0) ++n;
  return UTF16ToUTF8(std::u16string(units, n));
}

// Joins byte pairs low byte first, up to a zero unit or the end: 43 00 4F 00 4D 00 00 00 gives
// "COM". An odd last byte is ignored.
std::string bytesText(const std::uint8_t* data, size_t bytes) {
  std::u16string u;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c = char16_t(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    u += c;
  }
  return UTF16ToUTF8(u);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string trimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  // Text of blanks alone must leave here, as there is no position to cut from.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

// Expects com in upper case. The brackets make the match exact: "Serial (com3) " matches COM3,
// while "(COM13)" and "(COM30)" do not.
bool friendlyNameHasCOMPort(const std::string& friendly, const std::string& com) {
  return upper(trimBlanks(friendly)).ends_with("(" + com + ")");
}

// Owns the device information set and destroys it on every way out.
class DeviceSet {
 public:
  DeviceSet(System& sys, Handle h) : sys_(sys), h_(h) {}
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  ~DeviceSet() {
    // Neither value stands for an open set, so there is nothing to destroy.
    if (h_ != 0 && h_ != kInvalidHandle) sys_.DestroyDeviceInfoList(h_);
  }
  Handle get() const { return h_; }

 private:
  System& sys_;
  Handle h_;
};

// Owns the compatible-driver list of one device.
class DriverList {
 public:
  // Create it after the list was built successfully. It borrows dev, which must outlive it, as
  // must the set.
  DriverList(System& sys, Handle set, DevInfoData* dev) : sys_(sys), set_(set), dev_(dev) {}
  DriverList(const DriverList&) = delete;
  DriverList& operator=(const DriverList&) = delete;
  ~DriverList() { sys_.DestroyDriverInfoList(set_, dev_, kSpditCompatDriver); }

 private:
  System& sys_;
  Handle set_;
  DevInfoData* dev_;
};

class Engine {
 public:
  explicit Engine(System& sys) : sys_(sys) {}

  // Takes the code as an argument so that callers can save it before cleanup calls change it.
  std::string wrap(const std::string& what, std::uint32_t code) { return what + ": " + sys_.ErrorText(code); }

  // Empty on any failure; the search then turns to the friendly name.
  std::string readPortName(Handle set, DevInfoData* dev) {
    Handle key = sys_.OpenDevRegKey(set, dev, kDicsFlagGlobal, 0, kDiregDev, kKeyRead);
    if (key == 0 || key == kInvalidHandle) return {};
    std::uint8_t buf[512] = {};
    std::uint32_t size = sizeof buf;
    long rc = sys_.RegQueryValue(key, u"PortName", buf, &size);
    // Closed before the result is looked at, so both outcomes release the key.
    sys_.RegClose(key);
    if (rc != 0) return {};
    // The reported size is capped to the buffer, so the decoder cannot read past it.
    return bytesText(buf, std::min<size_t>(size, sizeof buf));
  }

  std::string readDeviceStringProperty(Handle set, DevInfoData* dev, std::uint32_t property) {
    std::uint8_t buf[1024] = {};
    // No length comes back; the zeroed buffer ends the text instead.
    if (!sys_.GetDeviceRegistryProperty(set, dev, property, buf, sizeof buf)) return {};
    return bytesText(buf, sizeof buf);
  }

  // The set (owned by the caller's DeviceSet) and the device found in it.
  std::expected<Handle, Error> findDeviceByCOMPort(const std::string& com, DevInfoData* found,
                                                   std::unique_ptr<DeviceSet>* owner) {
    Handle set = sys_.GetClassDevs(kGuidDevClassPorts, kDigcfPresent);
    if (set == kInvalidHandle) return std::unexpected(wrap("enumerate ports devices", sys_.LastError()));
    *owner = std::make_unique<DeviceSet>(sys_, set);
    for (std::uint32_t i = 0;; ++i) {
      // A cleared record for each device, with its size filled in before the call, as the setup
      // functions require.
      DevInfoData dev{};
      dev.CbSize = sizeof(DevInfoData);
      if (!sys_.EnumDeviceInfo(set, i, &dev)) {
        // Read before the set is destroyed, since that is a system call too and may change the
        // code.
        const std::uint32_t code = sys_.LastError();
        owner->reset();
        // Running out of items is the normal end of the walk and means no device matched.
        if (code == kErrorNoMoreItems) return std::unexpected("COM port " + com + " was not found");
        return std::unexpected(wrap("enumerate device " + std::to_string(i), code));
      }
      bool match = upper(readPortName(set, &dev)) == com;
      // The second source is read if the registry name is missing or differs.
      if (!match) match = friendlyNameHasCOMPort(readDeviceStringProperty(set, &dev, kSpdrpFriendlyName), com);
      if (match) {
        *found = dev;
        // The handle stays valid as long as the caller keeps owner.
        return set;
      }
    }
  }

  // Fills in the INF path and the target flag, or else DetailError. A failure is not passed up:
  // the candidate stays in the list, but with its flag false it cannot be chosen for installation.
  void driverInfoTargetDetail(Handle set, DevInfoData* dev, DrvInfoData* drv, DriverCandidate* out) {
    std::uint32_t required = 0;
    // Without a buffer this call serves to learn the required size; its error is kept for the
    // message, not treated as final.
    bool ok = sys_.GetDriverInfoDetail(set, dev, drv, nullptr, 0, &required);
    const std::uint32_t first = ok ? 0 : sys_.LastError();
    // A floor for the buffer size: a reported 0 or 900 becomes 1576, while 2000 stays.
    if (required < 1576) required = 1576;
    const std::uint32_t tries[] = {1576, 1584, 1570, 1568, required};
    std::uint32_t last = 0;
    for (std::uint32_t cb : tries) {
      // The buffer holds the larger of the two sizes, yet its first four bytes state cb: with 2000
      // required, the first try states 1576 in a 2000-byte buffer.
      std::vector<std::uint8_t> buf(std::max(cb, required), 0);
      std::memcpy(buf.data(), &cb, sizeof cb);
      // The call may change required, which then sizes the next buffer; the list of tries keeps
      // the earlier number.
      if (sys_.GetDriverInfoDetail(set, dev, drv, buf.data(), std::uint32_t(buf.size()), &required)) {
        out->INFPath = ExtractINFPathFromDetailBuffer(std::string(buf.begin(), buf.end()));
        out->ReferencesTarget =
            InfReferencesTargetDriverFile(out->INFPath, [this](const std::string& p) { return sys_.ReadFile(p); });
        return;
      }
      last = sys_.LastError();
    }
    out->DetailError = "SetupDiGetDriverInfoDetailW: " + sys_.ErrorText(last) +
                       "; first call: " + sys_.ErrorText(first) + "; requiredSize=" + std::to_string(required);
  }

  std::expected<std::vector<Candidate>, Error> enumerateCandidates(Handle set, DevInfoData* dev) {
    std::vector<Candidate> list;
    for (std::uint32_t i = 0;; ++i) {
      Candidate c;
      c.index = int(i);
      c.drv.CbSize = sizeof(DrvInfoData);
      if (!sys_.EnumDriverInfo(set, dev, kSpditCompatDriver, i, &c.drv)) {
        const std::uint32_t code = sys_.LastError();
        // The regular way out, also for a device with no compatible driver, which yields an empty
        // list.
        if (code == kErrorNoMoreItems) return list;
        return std::unexpected(wrap("enumerate compatible driver " + std::to_string(i), code));
      }
      c.out.Index = c.index;
      c.out.Description = unitsText(c.drv.Description, 256);
      c.out.Manufacturer = unitsText(c.drv.MfgName, 256);
      c.out.Provider = unitsText(c.drv.ProviderName, 256);
      // Needs the record just filled in, so it runs before the candidate is moved into the list.
      driverInfoTargetDetail(set, dev, &c.drv, &c.out);
      list.push_back(std::move(c));
    }
  }

  std::expected<std::vector<Candidate>, Error> compatibleDriverCandidates(Handle set, DevInfoData* dev) {
    if (!sys_.BuildDriverInfoList(set, dev, kSpditCompatDriver))
      return std::unexpected(wrap("build compatible driver list", sys_.LastError()));
    // The driver list ends with this method, so callers should use the candidates' texts and not
    // their system records.
    DriverList keep(sys_, set, dev);
    return enumerateCandidates(set, dev);
  }

  bool deviceNeedsReboot(Handle set, DevInfoData* dev) {
    DevInstallParams params{};
    params.CbSize = sizeof(DevInstallParams);
    // If the flags cannot be read, no reboot is reported; the installation itself still counts as
    // done.
    if (!sys_.GetDeviceInstallParams(set, dev, &params)) return false;
    return (params.Flags & kDiNeedRestartOrReboot) != 0;
  }

  // Builds the driver list itself instead of calling compatibleDriverCandidates, because the list
  // must stay alive through selection and installation.
  std::expected<UpdateResult, Error> selectAndInstall(Handle set, DevInfoData* dev, const std::string& com) {
    const std::string target = Quote(kTargetDriverFile);
    if (!sys_.BuildDriverInfoList(set, dev, kSpditCompatDriver))
      return std::unexpected(wrap("build compatible driver list", sys_.LastError()));
    DriverList keep(sys_, set, dev);
    auto list = enumerateCandidates(set, dev);
    if (!list) return std::unexpected(list.error());
    // The first match in the system's order wins.
    auto it = std::find_if(list->begin(), list->end(), [](const Candidate& c) { return c.out.ReferencesTarget; });
    // No match is a success with Updated false, so the tool prints the message and exits with 0.
    if (it == list->end())
      return UpdateResult{
          false, false,
          "No compatible driver referencing " + target + " was found for " + com + ". No update was performed."};
    // The installer call below names no driver; it works on the one selected here.
    if (!sys_.SetSelectedDriver(set, dev, &it->drv))
      return std::unexpected(wrap("select compatible driver referencing " + target, sys_.LastError()));
    if (!sys_.CallClassInstaller(kDifInstallDevice, set, dev)) {
      const std::uint32_t code = sys_.LastError();
      // Gets its own wording, as the user can act on it.
      if (code == kErrorAccessDenied) return std::unexpected("administrator privileges are required");
      return std::unexpected(wrap("install selected driver referencing " + target, code));
    }
    // The reboot flag is asked for after the installation, which may set it.
    return UpdateResult{true, deviceNeedsReboot(set, dev),
                        "Updated " + com + " to a compatible driver referencing " + target + "."};
  }

 private:
  System& sys_;
};

}  // namespace

// Expects com already normalized, since the search compares it with upper-case text.
std::expected<UpdateResult, Error> Updater::UpdateToUSBSerialDevice(const std::string& com) {
  Engine e(sys_);
  DevInfoData dev{};
  // Holds the set until this method returns; the driver list inside selectAndInstall is gone by
  // then, so the two are released in the right order.
  std::unique_ptr<DeviceSet> owner;
  auto set = e.findDeviceByCOMPort(com, &dev, &owner);
  if (!set) return std::unexpected(set.error());
  return e.selectAndInstall(*set, &dev, com);
}

std::expected<std::vector<DriverCandidate>, Error> Updater::ListCompatibleDrivers(const std::string& com) {
  Engine e(sys_);
  DevInfoData dev{};
  std::unique_ptr<DeviceSet> owner;
  auto set = e.findDeviceByCOMPort(com, &dev, &owner);
  if (!set) return std::unexpected(set.error());
  auto list = e.compatibleDriverCandidates(*set, &dev);
  if (!list) return std::unexpected(list.error());
  std::vector<DriverCandidate> out;
  // Hands over the readable part alone; the system records stay behind.
  for (auto& c : *list) out.push_back(std::move(c.out));
  return out;
}

}  // namespace portmend::driver

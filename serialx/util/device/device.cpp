/*
 * Finds USB CAN adapters by collecting device records and keeping those that Matches accepts for
 * the kind. SysfsLister reads the records anew on each call, FakeLister filters a fixed list by
 * the same test, and a process-wide pointer under a mutex decides which lister callers get. A root
 * that cannot be opened is an error, while an unreadable text file just leaves its field empty.
 */
#include "serialx/util/device/device.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#ifdef _WIN32
#include "serialx/util/device/setupapi_lister.h"
#endif

namespace serialx::util::device {

namespace fs = std::filesystem;

bool Matches(Kind kind, const Device& d) {
  switch (kind) {
    case Kind::Pcan:
      // The driver counts too, so an adapter without a product text is still found.
      return d.Name.starts_with("PCAN-USB") || d.Service == "peak_usb";
    case Kind::UsbCan:
      return d.Name.starts_with("USBCAN") || d.Name.starts_with("USB-CAN");
  }
  return false;
}

namespace {

std::string firstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// The driver of the device's first interface that has one.
std::string serviceOf(const fs::path& dev) {
  std::error_code ec;
  std::vector<fs::path> ifaces;
  for (const auto& e : fs::directory_iterator(dev, ec))
    if (e.path().filename().string().find(':') != std::string::npos) ifaces.push_back(e.path());
  // Directory order is unspecified, so the paths are sorted to make "first" mean the same on each
  // run.
  std::sort(ifaces.begin(), ifaces.end());
  for (const auto& i : ifaces) {
    // Only the link's last part matters: a target ending in drivers/peak_usb gives "peak_usb".
    // Without a driver link ec is set and the next interface is tried.
    auto target = fs::read_symlink(i / "driver", ec);
    if (!ec) return target.filename().string();
  }
  return {};
}

}  // namespace

utilx::Result<std::vector<Device>> SysfsLister::Find(Kind kind) {
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return utilx::Fail(utilx::Error::New("list usb devices: " + ec.message()));
  std::vector<fs::path> devs;
  for (const auto& e : it) {
    // Interfaces ("1-1:1.0") are read through their device.
    if (e.path().filename().string().find(':') != std::string::npos) continue;
    devs.push_back(e.path());
  }
  // Gives the stable order that Lister promises.
  std::sort(devs.begin(), devs.end());
  std::vector<Device> out;
  for (const auto& p : devs) {
    Device d{firstLine(p / "product"), firstLine(p / "manufacturer"), serviceOf(p)};
    if (Matches(kind, d)) out.push_back(std::move(d));
  }
  return out;
}

utilx::Result<std::vector<Device>> FakeLister::Find(Kind kind) {
  std::vector<Device> out;
  for (const auto& d : devices_)
    if (Matches(kind, d)) out.push_back(d);
  return out;
}

namespace {
std::mutex gMu;
std::shared_ptr<Lister> gLister;
}  // namespace

std::shared_ptr<Lister> DefaultLister() {
  std::lock_guard lk(gMu);
#ifdef _WIN32
  if (!gLister) gLister = std::make_shared<SetupApiLister>();
#else
  if (!gLister) gLister = std::make_shared<SysfsLister>();
#endif
  return gLister;
}

// After a null pointer, the next DefaultLister call creates the platform's lister again. Callers
// that still hold the earlier lister keep it alive.
void SetDefaultLister(std::shared_ptr<Lister> l) {
  std::lock_guard lk(gMu);
  gLister = std::move(l);
}

}  // namespace serialx::util::device

/*
 * Builds the port list from a sysfs tree. List resolves the root, walks its class/tty directory,
 * skips entries that have no device or whose type is 0, and lets describe fill in the others
 * before sorting by name. describe follows the device link to its real directory and climbs from
 * there towards the root until a directory holds USB ids. A missing or malformed attribute does
 * not fail the listing; a root or class/tty that cannot be opened does.
 */
#include "serial/posix/sysfs_enumerator.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "serial/port_error.h"

namespace serial::posix {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readAttr(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::optional<std::uint16_t> readHexId(const fs::path& p) {
  auto s = readAttr(p);
  // Four hex digits at most, so the value fits 16 bits. from_chars must also use up the whole
  // text: "0403" gives 0x0403, "zz" or "12g" gives nothing.
  if (!s || s->empty() || s->size() > 4) return std::nullopt;
  std::uint16_t v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v, 16);
  if (ec != std::errc() || end != s->data() + s->size()) return std::nullopt;
  return v;
}

bool isUnder(const fs::path& p, const fs::path& root) {
  // Compares whole path components, so /sysfs does not count as under /sys, as it would with a
  // text prefix.
  auto [r, _] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

PortInfo describe(const fs::path& root, const fs::path& ttyDir, const std::string& name) {
  PortInfo info{.Name = name, .Product = {}, .VendorID = {}, .ProductID = {}};
  std::error_code ec;
  fs::path dev = fs::canonical(ttyDir / "device", ec);
  if (!ec) {
    // The ids belong to the USB device, above the interface the port hangs on: from
    // usb1/1-1/1-1:1.0/ttyUSB0 the climb stops at 1-1.
    for (fs::path p = dev; isUnder(p, root) && p != root; p = p.parent_path()) {
      if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) {
        info.VendorID = readHexId(p / "idVendor");
        info.ProductID = readHexId(p / "idProduct");
        if (auto s = readAttr(p / "product"); s && !s->empty()) info.Product = *s;
        else if (auto m = readAttr(p / "manufacturer"); m && !m->empty()) info.Product = *m;
        break;
      }
    }
    if (info.Product.empty()) {
      // The link's last component is the driver's name, such as serial8250. Without a link the
      // port's own name is used below, so Product is filled either way.
      fs::path driver = fs::read_symlink(dev / "driver", ec);
      if (!ec) info.Product = driver.filename().string();
    }
  }
  if (info.Product.empty()) info.Product = name;
  return info;
}

}  // namespace

PortList SysfsEnumerator::List() {
  PortList out;
  std::error_code ec;
  // describe compares this root with canonical device paths, so a root reached through a symbolic
  // link has to be resolved first or nothing would lie under it.
  fs::path root = fs::canonical(root_, ec);
  if (ec) {
    out.Err = NewPortError(PortErrorCode::ErrorEnumeratingPorts, utilx::Error::New(ec.message()));
    return out;
  }
  fs::path classDir = root / "class" / "tty";
  fs::directory_iterator it(classDir, ec), end;
  if (ec) {
    out.Err = NewPortError(PortErrorCode::ErrorEnumeratingPorts, utilx::Error::New(ec.message()));
    return out;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      out.Err = NewPortError(PortErrorCode::ErrorEnumeratingPorts, utilx::Error::New(ec.message()));
      break;
    }
    const fs::path ttyDir = it->path();
    // A separate code, so that a failed look at one entry does not disturb the ec of the directory
    // walk.
    std::error_code ec2;
    // Virtual terminals and the like have no device behind them.
    if (!fs::exists(ttyDir / "device", ec2)) continue;
    // Legacy UART slots without hardware report port type 0.
    if (auto type = readAttr(ttyDir / "type"); type && *type == "0") continue;
    out.Ports.push_back(describe(root, ttyDir, ttyDir.filename().string()));
  }
  std::sort(out.Ports.begin(), out.Ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace serial::posix

/*
 * Carries frames over one serial port and lets the baud rate change while the driver object lives
 * on. Creating a driver and SetBaud open the port through the same helper, so both get the same
 * line mode and the read time-out from the settings in force at that moment. Each I/O call takes
 * its own reference to the current port under the mutex and releases the mutex before the
 * transfer. SetBaud closes the old port before opening the new one, so calls made in between, or
 * after a failed reopen, meet a closed port.
 */
#include "serialx/driver/rs232/rs232.h"

#include <cstddef>

#include "utilx/settings.h"

namespace serialx::driver::rs232 {

using utilx::Fail;

serial::Mode LineMode(int baud) {
  return serial::Mode{.BaudRate = baud,
                      .DataBits = 8,
                      .Parity = serial::Parity::None,
                      .StopBits = serial::StopBits::One,
                      .InitialStatusBits = std::nullopt};
}

namespace {

serial::Duration readTimeout() { return serial::Duration(utilx::GetSettings().ReadTimeout); }

// Opens the port at baud with the standard read time-out. A port whose
// time-out cannot be set is closed: nobody would own it.
utilx::Result<std::unique_ptr<serial::Port>> openLine(const PortOpener& open, const std::string& com, int baud) {
  auto p = open(com, LineMode(baud));
  if (!p) return Fail(p.error());
  if (auto t = (*p)->SetReadTimeout(readTimeout()); !t) {
    (void)(*p)->Close();
    return Fail(t.error());
  }
  return std::move(*p);
}

}  // namespace

// The gap is resolved before config is moved from, because InterFrameGap is declared ahead of
// config_ and members are initialised in declaration order. Swapping the declarations would read
// through an emptied pointer.
Rs232Driver::Rs232Driver(std::unique_ptr<serial::Port> port, std::shared_ptr<Rs232Param> config, PortOpener open)
    : InterFrameGap(config->InterFrameGap.Resolve()),
      config_(std::move(config)),
      open_(std::move(open)),
      port_(std::move(port)) {}

// The returned copy keeps the port object alive for the running operation even if SetBaud replaces
// port_ meanwhile.
std::shared_ptr<serial::Port> Rs232Driver::port() const {
  std::lock_guard lk(portMu_);
  return port_;
}

utilx::Status Rs232Driver::Close() { return port()->Close(); }

utilx::Status Rs232Driver::Drain() { return port()->Drain(); }

utilx::Result<int> Rs232Driver::GetBaud() {
  std::lock_guard lk(portMu_);
  return config_->Baud;
}

utilx::Status Rs232Driver::SetBaud(int baud) {
  {
    // Rate and flag are recorded before anything can fail, so GetBaud reports the requested rate
    // after a failed open. The lock must end with this block: port() below takes the same
    // non-recursive mutex.
    std::lock_guard lk(portMu_);
    // A port left closed by a failed reopen is opened again even at the
    // recorded rate, so the link can recover.
    if (baud == config_->Baud && !reopenNeeded_) return utilx::Ok();
    config_->Baud = baud;
    reopenNeeded_ = true;
  }
  (void)port()->Close();  // the old port is done with either way
  auto p = openLine(open_, config_->Com, baud);
  if (!p) return Fail(p.error());
  std::lock_guard lk(portMu_);
  port_ = std::move(*p);
  reopenNeeded_ = false;
  // Written again together with the port, so the recorded rate matches the port just installed.
  config_->Baud = baud;
  return utilx::Ok();
}

utilx::Status Rs232Driver::SetReadTimeout(Duration d) { return port()->SetReadTimeout(d); }

utilx::Result<int> Rs232Driver::Write(int, std::span<const uint8_t> frame) {
  auto r = port()->Write(std::as_bytes(frame));
  if (r.Err) return Fail(r.Err);
  return static_cast<int>(r.Count);
}

utilx::Result<int> Rs232Driver::WriteNow(int, std::span<const uint8_t> frame) {
  auto r = port()->WriteNow(std::as_bytes(frame));
  if (r.Err) return Fail(r.Err);
  return static_cast<int>(r.Count);
}

bool Rs232Driver::IsRS485() {
  std::lock_guard lk(portMu_);
  return config_->Rs485;
}

utilx::Result<int> Rs232Driver::InputWaiting() { return port()->InputWaiting(); }

utilx::Result<Bytes> Rs232Driver::ReceiveSize(int, int size) {
  if (size <= 0) size = kFrameSize;
  Bytes buf(static_cast<size_t>(size));
  auto r = port()->Read(std::as_writable_bytes(std::span(buf)));
  if (r.Err) return Fail(r.Err);
  // Cut to the bytes that arrived; a read that times out gives an empty result, not an error.
  buf.resize(r.Count);
  return buf;
}

utilx::Result<std::shared_ptr<Rs232Driver>> NewDriver(std::shared_ptr<Rs232Param> param, PortOpener open) {
  auto p = openLine(open, param->Com, param->Baud);
  if (!p) return Fail(p.error());
  return std::make_shared<Rs232Driver>(std::move(*p), std::move(param), std::move(open));
}

utilx::Result<std::shared_ptr<DriverProto>> NewDriver(const Rs232Param& param) {
  // The driver gets its own copy, so a later SetBaud does not change the caller's param.
  auto d = NewDriver(std::make_shared<Rs232Param>(param), &serial::Open);
  if (!d) return Fail(d.error());
  return std::shared_ptr<DriverProto>(std::move(*d));
}

COMList ListCOMs(serial::Enumerator& ports) {
  auto list = ports.List();
  COMList out{{}, list.Err};
  for (auto& p : list.Ports) out.Ports[p.Name] = p.Product;
  return out;
}

COMList ListCOMs() { return ListCOMs(*serial::NewEnumerator()); }

}  // namespace serialx::driver::rs232

/*
 * Opens a COM port and implements Port on overlapped I/O. OpenPort creates the device handle and
 * two events, hands them to a WindowsPort, then sets line, flow control and time-outs. Read and
 * Write each hold a lock of their own for the whole transfer, so one of each can run side by side,
 * while mu_ guards the shared fields for brief looks. Close raises closing_, aborts transfers
 * until it holds both transfer locks, and only then frees the handles. Locks are taken in the
 * order readMu_, writeMu_, mu_.
 */
#include "serial/win32/win32_port.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "serial/com_name.h"
#include "serial/line.h"

namespace serial::win32 {

namespace {

constexpr DWORD kDtrRtsEnable = 1;   // DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE
constexpr DWORD kDtrRtsDisable = 0;  // DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE

// Call it straight after the failing function, since a later system call may replace the thread's
// last error.
utilx::Error lastError() { return SystemError(::GetLastError()); }

// Errors a read or write meets once the adapter behind the handle is gone.
bool isHangUp(DWORD err) {
  switch (err) {
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_HANDLE_EOF:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

// Baud rate, data bits, stop bits and parity, as at open and in SetMode.
void setModeParams(DCB& dcb, const LineSettings& s) {
  // The enumerators are passed on as numbers, so they must match those of Windows: stop bits 0, 1,
  // 2 for one, one and a half and two; parity 0 to 4 for none, odd, even, mark, space. Other DCB
  // fields are left as they were.
  dcb.BaudRate = static_cast<DWORD>(s.BaudRate);
  dcb.ByteSize = static_cast<BYTE>(s.DataBits);
  dcb.StopBits = static_cast<BYTE>(s.StopBits);
  dcb.Parity = static_cast<BYTE>(s.Parity);
}

struct Overlapped {
  OVERLAPPED ov{};
};

// Closes a handle that is not yet owned by a port.
void closeIf(HANDLE h) {
  // Both values are tested because CreateFileW reports failure as INVALID_HANDLE_VALUE and
  // CreateEventW as null.
  if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

class WindowsPort final : public Port {
 public:
  // Takes ownership of the three handles. The OVERLAPPED records live on the heap so that their
  // addresses stay fixed while the system is using them.
  WindowsPort(HANDLE h, HANDLE readEv, HANDLE writeEv)
      : handle_(h), readEvent_(std::make_unique<Overlapped>()), writeEvent_(std::make_unique<Overlapped>()) {
    readEvent_->ov.hEvent = readEv;
    writeEvent_->ov.hEvent = writeEv;
  }
  // Does nothing more if Close was called before: the handle and both records are null by then.
  ~WindowsPort() override { (void)Close(); }

  utilx::Status Break(Duration d) override {
    HANDLE h = handle();
    if (!::SetCommBreak(h)) return utilx::Fail(NewPortError(PortErrorCode::PortBusy, lastError()));
    // No lock is held while sleeping, so reads and writes are not held up by a long break.
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
    if (!::ClearCommBreak(h)) return utilx::Fail(NewPortError(PortErrorCode::PortBusy, lastError()));
    return utilx::Ok();
  }

  utilx::Status Close() override {
    // Must come before the aborts. A transfer they end looks at this flag to tell closing from
    // another failure, and a Read or Write that starts later gives up on seeing it.
    closing_.store(true);
    // A read without time-out (or a write the far side never takes) would
    // hold its lock forever; aborting the transfer until the lock is free
    // makes Close end it.
    std::unique_lock r(readMu_, std::defer_lock);
    while (!r.try_lock()) abortPending(PURGE_RXABORT);
    std::unique_lock w(writeMu_, std::defer_lock);
    while (!w.try_lock()) abortPending(PURGE_TXABORT);

    // With both transfer locks held no transfer is using the records or the handle, so they can go
    // now.
    std::lock_guard lk(mu_);
    utilx::Error devErr;
    if (handle_ != nullptr) {
      if (!::CloseHandle(handle_)) devErr = lastError();
      handle_ = nullptr;
    }
    utilx::Error evErr;
    // Both events are closed even if the first fails. The first event error is kept, and an error
    // from the device handle takes precedence over it.
    for (auto* rec : {&readEvent_, &writeEvent_}) {
      if (*rec) {
        if (!::CloseHandle((*rec)->ov.hEvent) && !evErr) evErr = lastError();
        rec->reset();
      }
    }
    if (devErr) return utilx::Fail(devErr);
    if (evErr) return utilx::Fail(evErr);
    return utilx::Ok();
  }

  utilx::Status Drain() override {
    if (!::FlushFileBuffers(handle())) return utilx::Fail(lastError());
    return utilx::Ok();
  }

  utilx::Result<ModemStatusBits> GetModemStatusBits() override {
    DWORD bits = 0;
    if (!::GetCommModemStatus(handle(), &bits)) return utilx::Fail(NewPortError(PortErrorCode::PortBusy, lastError()));
    // RLSD, the receive line signal detect, is what Windows calls carrier detect, hence DCD.
    return ModemStatusBits{
        .CTS = (bits & MS_CTS_ON) != 0,
        .DSR = (bits & MS_DSR_ON) != 0,
        .RI = (bits & MS_RING_ON) != 0,
        .DCD = (bits & MS_RLSD_ON) != 0,
    };
  }

  utilx::Result<int> InputWaiting() override {
    HANDLE h = handle();
    if (h == nullptr) return utilx::Fail(ErrPortClosed);
    DWORD errors = 0;
    COMSTAT stat{};
    // Asked for the queue length in COMSTAT, but the call also clears the driver's pending line
    // error flags.
    if (!::ClearCommError(h, &errors, &stat)) return utilx::Fail(lastError());
    return static_cast<int>(stat.cbInQue);
  }

  IoResult Read(std::span<std::byte> buf) override {
    std::lock_guard r(readMu_);
    // Fetched only after readMu_ is held. Close needs that lock before it frees the record, so rec
    // stays valid until this Read returns.
    auto [h, rec] = ioHandle(readEvent_);
    if (h == nullptr || rec == nullptr || closing_.load()) return {0, ErrPortClosed};
    if (buf.empty()) return {0, {}};
    if (!::ResetEvent(rec->hEvent)) return {0, lastError()};
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), MAXDWORD));
    for (;;) {
      DWORD n = 0;
      DWORD err = ERROR_SUCCESS;
      if (!::ReadFile(h, buf.data(), want, nullptr, rec)) err = ::GetLastError();
      // The read may finish at once or stay pending. GetOverlappedResult waits if need be and
      // supplies the byte count in both cases, which is why ReadFile gets no count pointer.
      if (err == ERROR_SUCCESS || err == ERROR_IO_PENDING)
        err = ::GetOverlappedResult(h, rec, &n, TRUE) ? ERROR_SUCCESS : ::GetLastError();
      if (err == ERROR_OPERATION_ABORTED) {
        // Close sets closing_ before it aborts, so an abort seen with the flag up is a plain
        // close.
        if (closing_.load()) return {n, ErrPortClosed};
        return {n, NewPortError(PortErrorCode::PortClosed, SystemError(err))};
      }
      if (err != ERROR_SUCCESS) {
        if (isHangUp(err)) return {n, NewPortError(PortErrorCode::PortClosed, SystemError(err))};
        return {n, SystemError(err)};
      }
      // Whatever has arrived is returned, even if it is less than the buffer holds.
      if (n > 0) return {n, {}};
      {
        // Looked up anew after each empty read, because SetReadTimeout may change it while this
        // one waits. With a time-out set, zero bytes and no error mean that it elapsed.
        std::lock_guard lk(mu_);
        if (hasTimeout_) return {0, {}};
      }
      // No time-out: the long constant elapsed without a byte; read again.
      if (closing_.load()) return {0, ErrPortClosed};
    }
  }

  utilx::Status ResetInputBuffer() override {
    if (!::PurgeComm(handle(), PURGE_RXABORT | PURGE_RXCLEAR)) return utilx::Fail(lastError());
    return utilx::Ok();
  }

  utilx::Status ResetOutputBuffer() override {
    if (!::PurgeComm(handle(), PURGE_TXABORT | PURGE_TXCLEAR)) return utilx::Fail(lastError());
    return utilx::Ok();
  }

  utilx::Status SetDTR(bool on) override {
    return changeDcb([on](DCB& dcb) { dcb.fDtrControl = on ? kDtrRtsEnable : kDtrRtsDisable; });
  }
  utilx::Status SetRTS(bool on) override {
    return changeDcb([on](DCB& dcb) { dcb.fRtsControl = on ? kDtrRtsEnable : kDtrRtsDisable; });
  }

  utilx::Status SetMode(const Mode& mode) override {
    HANDLE h = handle();
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    utilx::Error cause;
    if (!::GetCommState(h, &dcb)) {
      cause = lastError();
    } else {
      // The DCB starts from the current state, so DTR, RTS and the flow-control fields stay as
      // they are; only rate, data bits, stop bits and parity change.
      setModeParams(dcb, ResolveMode(mode));
      if (!::SetCommState(h, &dcb)) cause = lastError();
    }
    if (!cause) return utilx::Ok();
    // The line is in an unknown state; the caller opens the port again.
    (void)Close();
    return utilx::Fail(NewPortError(PortErrorCode::InvalidSerialPort, cause));
  }

  utilx::Status SetReadTimeout(Duration d) override {
    auto ms = ReadTimeoutMillis(d);
    if (!ms) return utilx::Fail(ms.error());
    COMMTIMEOUTS t{};
    // With both fields at MAXDWORD a read returns at once if bytes are waiting, and otherwise
    // waits for the first one, up to the constant below.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    // No value means no time-out. Windows still needs a finite constant, so the largest one is
    // used and Read starts over when it elapses.
    t.ReadTotalTimeoutConstant = ms->value_or(kMaxReadTimeoutMs);
    // Zero for both turns write time-outs off: a write waits until the far side takes the data or
    // Close aborts it.
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
    // Held over the call and the flag, so that they change together. handle_ is used directly
    // because handle() would lock mu_ a second time. On failure hasTimeout_ keeps its old value.
    std::lock_guard lk(mu_);
    if (!::SetCommTimeouts(handle_, &t))
      return utilx::Fail(NewPortError(PortErrorCode::InvalidTimeoutValue, lastError()));
    hasTimeout_ = ms->has_value();
    return utilx::Ok();
  }

  IoResult Write(std::span<const std::byte> data) override {
    std::lock_guard w(writeMu_);
    auto [h, rec] = ioHandle(writeEvent_);
    if (h == nullptr || rec == nullptr || closing_.load()) return {0, ErrPortClosed};
    if (!::ResetEvent(rec->hEvent)) return {0, lastError()};
    size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      DWORD err = ERROR_SUCCESS;
      // A length is a DWORD, so larger data goes out in several rounds.
      const DWORD len = static_cast<DWORD>(std::min<size_t>(data.size() - done, MAXDWORD));
      if (!::WriteFile(h, data.data() + done, len, nullptr, rec)) err = ::GetLastError();
      if (err == ERROR_SUCCESS || err == ERROR_IO_PENDING)
        err = ::GetOverlappedResult(h, rec, &n, TRUE) ? ERROR_SUCCESS : ::GetLastError();
      // Counted before the error check, so a partial transfer is reported: if 4 of 10 bytes left
      // before an abort, the result is 4 with the error.
      done += n;
      if (err != ERROR_SUCCESS) {
        if (closing_.load()) return {done, ErrPortClosed};
        if (isHangUp(err)) return {done, NewPortError(PortErrorCode::PortClosed, SystemError(err))};
        return {done, SystemError(err)};
      }
      if (n == 0) break;  // the system took nothing and reported nothing
    }
    return {done, {}};
  }

 private:
  // Hands out a copy, so that mu_ is not held during the system call that follows.
  HANDLE handle() {
    std::lock_guard lk(mu_);
    return handle_;
  }
  std::pair<HANDLE, OVERLAPPED*> ioHandle(const std::unique_ptr<Overlapped>& rec) {
    std::lock_guard lk(mu_);
    return {handle_, rec ? &rec->ov : nullptr};
  }
  void abortPending(DWORD what) {
    // Purging makes the pending transfer end with an error. One purge may come just before the
    // transfer starts, hence the repeated calls from Close.
    if (HANDLE h = handle(); h != nullptr) ::PurgeComm(h, what);
    // Gives the other thread time to notice and release its lock, and keeps the loop in Close from
    // spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  template <class F>
  utilx::Status changeDcb(F change) {
    // SetCommState replaces the whole DCB, so the current one is read first and change alters just
    // its own field.
    HANDLE h = handle();
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!::GetCommState(h, &dcb)) return utilx::Fail(NewPortError(PortErrorCode::PortBusy, lastError()));
    change(dcb);
    if (!::SetCommState(h, &dcb)) return utilx::Fail(NewPortError(PortErrorCode::PortBusy, lastError()));
    return utilx::Ok();
  }

  std::mutex mu_;       // handle_, hasTimeout_ and the event records: short looks only
  std::mutex readMu_;   // one Read at a time
  std::mutex writeMu_;  // one Write at a time
  HANDLE handle_;       // nullptr once closed
  // False makes Read wait until a byte, an error or Close ends it.
  bool hasTimeout_ = false;
  std::unique_ptr<Overlapped> readEvent_;
  std::unique_ptr<Overlapped> writeEvent_;
  // Set once by Close and never cleared. Atomic, because Read and Write check it without mu_.
  std::atomic<bool> closing_{false};
};

utilx::Result<std::wstring> toWide(const std::string& s) {
  // MultiByteToWideChar reports a length of 0 as an error, so the empty text is answered here.
  if (s.empty()) return std::wstring();
  // The first call only measures. MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being
  // replaced by other characters.
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return utilx::Fail(lastError());
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

utilx::Error SystemError(unsigned long code) {
  wchar_t* buf = nullptr;
  // The system allocates the text, to be released with LocalFree below. Inserts are ignored
  // because some messages hold placeholders such as %1 and there are no arguments to fill them.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    int len = ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len > 0) {
      text.resize(static_cast<size_t>(len));
      ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    }
  }
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // If the system has no text for code 70000, the message is "winapi error #70000".
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return utilx::Error::New(std::move(text));
}

utilx::Result<std::unique_ptr<Port>> OpenPort(std::string_view name, const Mode& mode) {
  auto path = ComDevicePath(name);
  if (!path) return utilx::Fail(path.error());
  auto wide = toWide(*path);
  if (!wide) return utilx::Fail(wide.error());

  // Share mode 0 makes the port exclusive. Without FILE_FLAG_OVERLAPPED a waiting read would block
  // writes on the same handle.
  HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    // Access denied is how Windows answers for a port another program holds.
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) return utilx::Fail(ErrPortBusy);
    if (err == ERROR_FILE_NOT_FOUND) return utilx::Fail(ErrPortNotFound);
    return utilx::Fail(SystemError(err));
  }

  // Manual-reset and unsignalled: GetOverlappedResult waits on the event, and an auto-reset one
  // could lose its signal to another wait.
  HANDLE readEv = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readEv == nullptr) {
    // Taken before closeIf, whose own system call might replace the error code.
    auto err = lastError();
    closeIf(h);
    return utilx::Fail(err);
  }
  HANDLE writeEv = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (writeEv == nullptr) {
    auto err = lastError();
    closeIf(readEv);
    closeIf(h);
    return utilx::Fail(err);
  }
  // From here on the port owns the three handles, so the failure paths below call Close instead of
  // closeIf.
  auto port = std::make_unique<WindowsPort>(h, readEv, writeEv);

  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!::GetCommState(h, &dcb)) {
    auto err = lastError();
    (void)port->Close();
    return utilx::Fail(NewPortError(PortErrorCode::InvalidSerialPort, err));
  }
  LineSettings line = ResolveMode(mode);
  setModeParams(dcb, line);
  dcb.fDtrControl = line.DTR ? kDtrRtsEnable : kDtrRtsDisable;
  dcb.fRtsControl = line.RTS ? kDtrRtsEnable : kDtrRtsDisable;
  // Flow control is off in both directions, so Windows neither holds back output nor drops input
  // on account of a modem line.
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // Otherwise a line error would stop further transfers until ClearCommError is called.
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  // Not used while fOutX and fInX are off, but the two must differ, since SetCommState refuses
  // equal characters.
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  if (!::SetCommState(h, &dcb)) {
    auto err = lastError();
    (void)port->Close();
    return utilx::Fail(NewPortError(PortErrorCode::InvalidSerialPort, err));
  }
  // Replaces the time-outs the driver had from earlier use, so a new port starts with reads that
  // wait for data.
  if (auto st = port->SetReadTimeout(kNoTimeout); !st) {
    (void)port->Close();
    return utilx::Fail(NewPortError(PortErrorCode::InvalidSerialPort, st.error()));
  }
  return std::unique_ptr<Port>(std::move(port));
}

}  // namespace serial::win32

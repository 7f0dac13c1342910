/*
 * Opens a terminal device for exclusive use and moves bytes through it with non-blocking calls and
 * poll. OpenPort checks the name and the file, takes the locks, creates two eventfds and hands the
 * descriptors to a PosixPort. Read and Write each hold their own direction's mutex plus a shared
 * hold on the descriptors, so one of each can run at once. Close and the purges change an atomic
 * first and then signal an eventfd; the woken call reads that atomic to learn why it was woken.
 * Locks are taken in the order direction, handleMu_, mu_.
 */
#include "serial/posix/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "serial/line.h"
#include "serial/posix/port_name.h"
#include "serial/posix/termios_line.h"

namespace serial::posix {

namespace {

using Clock = std::chrono::steady_clock;

utilx::Error sysError(int err) { return utilx::Error::New(std::generic_category().message(err)); }

// The cause given when the far side went away without an errno of its own
// (poll reports POLLHUP, read reports end of file).
const utilx::Error& hangUp() {
  static const utilx::Error e = utilx::Error::New("line hung up");
  return e;
}

// Adds one to the eventfd's counter, which keeps the descriptor readable until drain, so a signal
// sent before the other side reaches poll is not lost.
void signal(int efd) {
  if (efd < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
}

// One read sets the counter back to zero however many signals have piled up. The eventfds are
// non-blocking, so an empty one does not stall the caller.
void drain(int efd) {
  uint64_t v;
  [[maybe_unused]] auto n = ::read(efd, &v, sizeof v);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class PosixPort final : public Port {
 public:
  // Takes over all three descriptors; Close releases them.
  PosixPort(int fd, int readWake, int writeWake) : fd_(fd), readWake_(readWake), writeWake_(writeWake) {}
  ~PosixPort() override { (void)Close(); }

  // The lock is taken twice, so the port may be closed during the sleep. The second ioctl then
  // runs on -1 and fails with EBADF, reported under the PortBusy code.
  utilx::Status Break(Duration d) override {
    {
      std::shared_lock h(handleMu_);
      if (::ioctl(fd_, TIOCSBRK) != 0) return utilx::Fail(NewPortError(PortErrorCode::PortBusy, sysError(errno)));
    }
    // Sleep without the handle so that Close need not wait out the break.
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
    std::shared_lock h(handleMu_);
    if (::ioctl(fd_, TIOCCBRK) != 0) return utilx::Fail(NewPortError(PortErrorCode::PortBusy, sysError(errno)));
    return utilx::Ok();
  }

  utilx::Status Close() override {
    // Must be set before the signals: a woken Read or Write drains its eventfd and then looks at
    // this flag, and if it were still false the call would go back to waiting.
    closing_.store(true);
    {
      // The wake-ups are closed only under the exclusive lock below, after
      // both directions have finished.
      std::shared_lock h(handleMu_);
      signal(readWake_);
      signal(writeWake_);
    }
    // Waits for a running Read and Write to leave. Asking for handleMu_ first would deadlock with
    // a Read that already holds readMu_ and is waiting for its shared hold.
    std::scoped_lock io(readMu_, writeMu_);
    std::unique_lock h(handleMu_);
    int err = 0;
    // On a second Close the descriptors are already -1, so nothing is closed twice and the result
    // is Ok.
    if (fd_ >= 0) {
      if (::close(fd_) != 0) err = errno;
      fd_ = -1;
    }
    closeFd(readWake_);
    closeFd(writeWake_);
    // Linux releases the descriptor even when close reports EINTR, so that case counts as closed.
    if (err != 0 && err != EINTR) return utilx::Fail(sysError(err));
    return utilx::Ok();
  }

  utilx::Status Drain() override {
    std::shared_lock h(handleMu_);
    if (::tcdrain(fd_) != 0) return utilx::Fail(sysError(errno));
    return utilx::Ok();
  }

  utilx::Result<ModemStatusBits> GetModemStatusBits() override {
    std::shared_lock h(handleMu_);
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return utilx::Fail(NewPortError(PortErrorCode::PortBusy, sysError(errno)));
    return ModemStatusBits{
        .CTS = (bits & TIOCM_CTS) != 0,
        .DSR = (bits & TIOCM_DSR) != 0,
        .RI = (bits & TIOCM_RI) != 0,
        .DCD = (bits & TIOCM_CD) != 0,
    };
  }

  utilx::Result<int> InputWaiting() override {
    std::shared_lock h(handleMu_);
    if (fd_ < 0) return utilx::Fail(ErrPortClosed);
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) return utilx::Fail(sysError(errno));
    return n;
  }

  IoResult Read(std::span<std::byte> buf) override {
    std::lock_guard r(readMu_);
    std::shared_lock h(handleMu_);
    if (fd_ < 0 || closing_.load()) return {0, ErrPortClosed};
    // Must come before the loop: a read of zero bytes returns 0, which below would be taken for a
    // hang-up.
    if (buf.empty()) return {0, {}};
    // Purges are recognised by comparing this snapshot with the counter after a wake-up. A signal
    // left from an earlier purge finds both equal and is only drained.
    const uint64_t gen = readGen_.load();
    std::optional<Clock::time_point> deadline;
    {
      std::lock_guard lk(mu_);
      // The deadline is fixed once, so retries after EINTR do not lengthen the read, and a new
      // time-out applies from the next Read on.
      if (timeoutMs_) deadline = Clock::now() + std::chrono::milliseconds(*timeoutMs_);
    }
    for (;;) {
      int wait = -1;
      if (deadline) {
        // Rounded up so that poll does not return early: 0.4 ms left becomes 1, where rounding
        // down would give 0 and spin until the deadline. A wait capped at INT32_MAX simply goes
        // round again.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        wait = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {readWake_, POLLIN, 0}};
      int r = ::poll(fds, 2, wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        return {0, sysError(errno)};
      }
      // Looked at before the data, so Close or a purge wins over bytes that arrive at the same
      // moment.
      if (fds[1].revents != 0) {
        drain(readWake_);
        if (closing_.load()) return {0, ErrPortClosed};
        if (readGen_.load() != gen) return {0, NewPortError(PortErrorCode::PortClosed, sysError(ECANCELED))};
        // A purge from before this read started: nothing to abort.
      }
      // Tested before the hang-up flags so that bytes still queued when the far side leaves are
      // delivered first.
      if (fds[0].revents & POLLIN) {
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n > 0) return {static_cast<size_t>(n), {}};
        if (n == 0) return {0, NewPortError(PortErrorCode::PortClosed, hangUp())};
        if (errno == EIO) return {0, NewPortError(PortErrorCode::PortClosed, sysError(EIO))};
        if (errno != EAGAIN && errno != EINTR) return {0, sysError(errno)};
        continue;
      }
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        return {0, NewPortError(PortErrorCode::PortClosed, hangUp())};
      if (r == 0 && deadline && Clock::now() >= *deadline) return {0, {}};
    }
  }

  utilx::Status ResetInputBuffer() override {
    std::shared_lock h(handleMu_);
    if (::tcflush(fd_, TCIFLUSH) != 0) return utilx::Fail(sysError(errno));
    // Raised before the signal; otherwise the read could wake, see the old number, and go back to
    // poll with the signal already used up.
    readGen_.fetch_add(1);
    signal(readWake_);
    return utilx::Ok();
  }

  utilx::Status ResetOutputBuffer() override {
    std::shared_lock h(handleMu_);
    if (::tcflush(fd_, TCOFLUSH) != 0) return utilx::Fail(sysError(errno));
    writeGen_.fetch_add(1);
    signal(writeWake_);
    return utilx::Ok();
  }

  utilx::Status SetDTR(bool on) override { return setModemLine(TIOCM_DTR, on); }
  utilx::Status SetRTS(bool on) override { return setModemLine(TIOCM_RTS, on); }

  utilx::Status SetMode(const Mode& mode) override {
    int err = 0;
    {
      // This shared hold has to end before Close below, which wants the same mutex exclusively and
      // would wait for its own thread.
      std::shared_lock h(handleMu_);
      err = fd_ < 0 ? EBADF : ApplyLine(fd_, ResolveMode(mode));
    }
    if (err == 0) return utilx::Ok();
    // The line is in an unknown state; the caller opens the port again.
    (void)Close();
    return utilx::Fail(NewPortError(PortErrorCode::InvalidSerialPort, sysError(err)));
  }

  utilx::Status SetReadTimeout(Duration d) override {
    // Checked before anything is stored, so a refused value leaves the previous time-out in force.
    auto ms = ReadTimeoutMillis(d);
    if (!ms) return utilx::Fail(ms.error());
    std::shared_lock h(handleMu_);
    if (fd_ < 0) return utilx::Fail(NewPortError(PortErrorCode::InvalidTimeoutValue, sysError(EBADF)));
    std::lock_guard lk(mu_);
    timeoutMs_ = *ms;
    return utilx::Ok();
  }

  // Returns without an error only when all of data has been accepted. With an error, Count still
  // tells how many bytes went out before it.
  IoResult Write(std::span<const std::byte> data) override {
    std::lock_guard w(writeMu_);
    std::shared_lock h(handleMu_);
    if (fd_ < 0 || closing_.load()) return {0, ErrPortClosed};
    const uint64_t gen = writeGen_.load();
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EIO) return {done, NewPortError(PortErrorCode::PortClosed, sysError(EIO))};
      if (n < 0 && errno != EAGAIN) return {done, sysError(errno)};
      // The output queue is full: wait for room, Close or a purge.
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {writeWake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return {done, sysError(errno)};
      }
      // As in Read, a signal from an older purge is drained and the loop goes on; a purge during
      // this write ends it with the count so far.
      if (fds[1].revents != 0) {
        drain(writeWake_);
        if (closing_.load()) return {done, ErrPortClosed};
        if (writeGen_.load() != gen) return {done, sysError(ECANCELED)};
      }
      // When POLLOUT is set as well, the next write is left to report the actual errno.
      if (!(fds[0].revents & POLLOUT) && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
        return {done, NewPortError(PortErrorCode::PortClosed, hangUp())};
    }
    return {done, {}};
  }

  // Differs from Write in that a full queue ends the call instead of leading to poll. The caller
  // sees this as a Count below data.size() without an error.
  IoResult WriteNow(std::span<const std::byte> data) override {
    std::unique_lock w(writeMu_, std::try_to_lock);
    if (!w.owns_lock()) return {0, {}};  // behind a write that waits for room
    std::shared_lock h(handleMu_);
    if (fd_ < 0 || closing_.load()) return {0, ErrPortClosed};
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The zero case is tested first because errno is only meaningful after a negative result.
      if (n == 0 || errno == EAGAIN) break;
      if (errno == EIO) return {done, NewPortError(PortErrorCode::PortClosed, sysError(EIO))};
      return {done, sysError(errno)};
    }
    return {done, {}};
  }

 private:
  utilx::Status setModemLine(int line, bool on) {
    std::shared_lock h(handleMu_);
    // TIOCMBIS and TIOCMBIC change just the bits in the mask, so setting DTR leaves RTS as it was,
    // and the reverse.
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0)
      return utilx::Fail(NewPortError(PortErrorCode::PortBusy, sysError(errno)));
    return utilx::Ok();
  }

  std::mutex readMu_;           // one Read at a time
  std::mutex writeMu_;          // one Write at a time
  std::shared_mutex handleMu_;  // the descriptors: shared while used, exclusive to close them
  std::mutex mu_;               // the read time-out
  // Becomes -1 in Close, under the exclusive lock; a shared hold therefore keeps the descriptor
  // number valid while it is in use.
  int fd_;
  int readWake_;
  int writeWake_;
  std::optional<uint32_t> timeoutMs_;  // none: reads wait for a byte
  // Not reset once set, so a Read or Write that starts while Close is waiting gives up at its
  // first check.
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> readGen_{0};   // bumped by each input purge
  std::atomic<uint64_t> writeGen_{0};  // bumped by each output purge
};

utilx::Error openError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return ErrPortNotFound;
    case EBUSY:
      return ErrPortBusy;
    case EACCES:
    case EPERM:
      // The same code as a port held elsewhere, with the reason kept.
      return NewPortError(PortErrorCode::PortBusy, sysError(err));
    default:
      return sysError(err);
  }
}

}  // namespace

utilx::Result<std::unique_ptr<Port>> OpenPort(std::string_view name, const Mode& mode) {
  auto path = DevicePath(name);
  if (!path) return utilx::Fail(path.error());

  // Opening some character devices has side effects (watchdogs, tapes), so
  // anything that is not one is refused before it is opened.
  struct stat st {};
  // stat follows symbolic links, so a link under /dev/serial/by-id is judged by the device it
  // points to.
  if (::stat(path->c_str(), &st) != 0) return utilx::Fail(openError(errno));
  if (!S_ISCHR(st.st_mode)) return utilx::Fail(ErrInvalidSerialPort);

  // O_NOCTTY keeps the line from becoming the process's controlling terminal. O_NONBLOCK avoids
  // waiting for carrier here and gives Read and Write the EAGAIN they rely on.
  int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return utilx::Fail(openError(errno));
  // Repeated on the descriptor because the name may lead to another file by now; isatty also turns
  // away character devices such as /dev/null.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
    ::close(fd);
    return utilx::Fail(ErrInvalidSerialPort);
  }
  // The lock belongs to this open file description, so a second open is refused even within the
  // same process, and it goes away when the descriptor is closed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return utilx::Fail(err == EWOULDBLOCK ? ErrPortBusy : sysError(err));
  }
  // Keeps out other openers that do not take the flock (ignored for root).
  (void)::ioctl(fd, TIOCEXCL);

  int readWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Skipped when the first eventfd failed, so one test covers both failures and errno still
  // belongs to the call that failed.
  int writeWake = readWake < 0 ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (writeWake < 0) {
    int err = errno;
    closeFd(readWake);
    ::close(fd);
    return utilx::Fail(sysError(err));
  }
  // From here on the port owns the descriptors, and error paths go through its Close rather than
  // closing fd directly.
  auto port = std::make_unique<PosixPort>(fd, readWake, writeWake);

  LineSettings line = ResolveMode(mode);
  if (int err = ApplyLine(fd, line); err != 0) {
    (void)port->Close();
    return utilx::Fail(NewPortError(PortErrorCode::InvalidSerialPort, sysError(err)));
  }
  // Pseudo-terminals and some adapters have no modem lines; that is no
  // reason to refuse the port. The explicit calls report it.
  (void)port->SetDTR(line.DTR);
  (void)port->SetRTS(line.RTS);
  if (auto st2 = port->SetReadTimeout(kNoTimeout); !st2) {
    (void)port->Close();
    return utilx::Fail(NewPortError(PortErrorCode::InvalidSerialPort, st2.error()));
  }
  return std::unique_ptr<Port>(std::move(port));
}

}  // namespace serial::posix

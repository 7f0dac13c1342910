/*
 * Turns LineSettings into the kernel's termios2 and applies them to an open descriptor with ioctl.
 * ApplyLine checks the rate, gets the character flags from CharacterFlags, reads the current
 * settings, replaces the parts it governs and writes the result back. The line is not touched
 * until the settings have been accepted. Failures come back as errno values, with 0 for success.
 */
#include "serial/posix/termios_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <utility>

namespace serial::posix {

namespace {

constexpr std::array<std::pair<int, unsigned>, 31> kStandardRates = {{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
    {0, B0},
}};

// A standard code where there is one, so that the other side of the line
// (and tools reading it with tcgetattr) sees the usual Bnnn value.
unsigned speedCode(int baud) {
  // A rate outside the table, say 250000, gets BOTHER, which tells the kernel to take the number
  // from c_ospeed.
  for (auto [rate, code] : kStandardRates)
    if (rate == baud && rate != 0) return code;
  return BOTHER;
}

}  // namespace

int CharacterFlags(const LineSettings& s, unsigned* cflag) {
  // Built in a local, so *cflag keeps its old value when a setting is refused. Eight data bits,
  // even parity and two stop bits give CS8 | PARENB | CSTOPB.
  tcflag_t f = 0;
  switch (s.DataBits) {
    case 5:
      f = CS5;
      break;
    case 6:
      f = CS6;
      break;
    case 7:
      f = CS7;
      break;
    case 8:
      f = CS8;
      break;
    default:
      return EINVAL;
  }
  switch (s.Parity) {
    case Parity::None:
      break;
    case Parity::Odd:
      f |= PARENB | PARODD;
      break;
    case Parity::Even:
      f |= PARENB;
      break;
    case Parity::Mark:
      // CMSPAR makes the parity bit constant; PARODD then selects 1 (mark), and its absence 0
      // (space).
      f |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::Space:
      f |= PARENB | CMSPAR;
      break;
  }
  switch (s.StopBits) {
    case StopBits::One:
      break;
    case StopBits::Two:
      f |= CSTOPB;
      break;
    // UARTs send one and a half stop bits for CSTOPB with 5 data bits, and
    // have no such setting for longer characters.
    case StopBits::OnePointFive:
      if (s.DataBits != 5) return EINVAL;
      f |= CSTOPB;
      break;
  }
  *cflag = f;
  return 0;
}

int ApplyLine(int fd, const LineSettings& s) {
  // B0 asks the driver to hang up, so a rate of 0 is refused here and its table entry is passed
  // over in speedCode.
  if (s.BaudRate <= 0) return EINVAL;
  unsigned chars = 0;
  if (int err = CharacterFlags(s, &chars); err != 0) return err;
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;

  // Raw mode: no line editing, echo, signals or translation.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                                      INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The new values are ORed in, so old bits must go first: CSIZE and CBAUD are fields of several
  // bits, and leftovers would mix into another size or rate. With the input-speed bits at zero,
  // input runs at the output rate.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  // CLOCAL ignores the carrier line, and CREAD turns the receiver on.
  t.c_cflag |= chars | CLOCAL | CREAD;

  unsigned code = speedCode(s.BaudRate);
  t.c_cflag |= code;
  t.c_ispeed = static_cast<speed_t>(s.BaudRate);
  t.c_ospeed = static_cast<speed_t>(s.BaudRate);
  // With both at zero a read returns at once with what has arrived, possibly nothing, so waiting
  // is left to the caller.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int ReadBaud(int fd, int* baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  *baud = static_cast<int>(t.c_ospeed);
  return 0;
}

}  // namespace serial::posix

#pragma once
// Line settings over termios2, which takes any baud rate (BOTHER) besides the
// standard ones. Kept apart because <asm/termbits.h> and <termios.h> cannot
// share a translation unit.

#include <cerrno>

#include "serial/line.h"

namespace serial::posix {

// Sets fd to raw mode with the given line settings; no flow control, no
// modem-line hang-up handling. Returns 0 or an errno value.
int ApplyLine(int fd, const LineSettings& s);

// The character-size, parity and stop-bit flags of s; EINVAL for a
// combination a UART cannot send.
int CharacterFlags(const LineSettings& s, unsigned* cflag);

// Reads the baud rate in force on fd (either side of a pseudo-terminal).
int ReadBaud(int fd, int* baud);

}  // namespace serial::posix

/*
 * Checks port errors from both ends: the text a code produces, and the code that can be recovered
 * from an error. The first test feeds numbers through EncodedErrorString and NewPortError; the
 * second attaches a system cause and looks for both the sentinel and the cause in the result.
 */
#include "serial/port_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/testing/matchers.h"

namespace serial {
namespace {

using utilx::testing::IsErr;

TEST(PortErrorTest, EveryCodeHasItsFixedText) {
  const std::pair<int, std::string_view> table[] = {
      {0, "Serial port busy"},
      {1, "Serial port not found"},
      {2, "Invalid serial port"},
      {3, "Permission denied"},
      {4, "Port speed invalid or not supported"},
      {5, "Port data bits invalid or not supported"},
      {6, "Port parity invalid or not supported"},
      {7, "Port stop bits invalid or not supported"},
      {8, "Timeout value invalid or not supported"},
      {9, "Could not enumerate serial ports"},
      {10, "Port has been closed"},
      {11, "Function not implemented"},
      {12, "Other error"},
      {42, "Other error"},
      {-1, "Other error"},
  };
  for (auto [code, text] : table) {
    // The enum has int as its fixed underlying type, so casting 12, 42 or -1 is well defined and
    // yields a value that names no enumerator.
    auto c = static_cast<PortErrorCode>(code);
    EXPECT_EQ(EncodedErrorString(c), text) << code;
    EXPECT_EQ(NewPortError(c).Text(), text) << code;
  }
}

TEST(PortErrorTest, CauseFollowsTheTextAndStaysReachable) {
  const utilx::Error sys = utilx::Error::New("The I/O operation has been aborted");
  utilx::Error err = NewPortError(PortErrorCode::PortClosed, sys);
  EXPECT_EQ(err.Text(), "Port has been closed: The I/O operation has been aborted");
  EXPECT_THAT(err, IsErr(ErrPortClosed));
  EXPECT_THAT(err, IsErr(sys));
  EXPECT_EQ(CodeOf(err), PortErrorCode::PortClosed);

  // Without a cause the sentinel itself comes back.
  EXPECT_EQ(NewPortError(PortErrorCode::PortBusy), ErrPortBusy);
  EXPECT_EQ(CodeOf(ErrPortBusy), PortErrorCode::PortBusy);
  EXPECT_EQ(CodeOf(utilx::Error::New("Serial port busy")), std::nullopt);  // same text, not a port error
  // Wrapping puts new text in front of the sentinel, and CodeOf still finds the code further down
  // the chain.
  EXPECT_EQ(CodeOf(utilx::Wrap(ErrInvalidSerialPort, "open COM3: Invalid serial port")),
            PortErrorCode::InvalidSerialPort);
}

}  // namespace
}  // namespace serial

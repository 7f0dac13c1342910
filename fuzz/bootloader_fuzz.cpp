// The boot loader's replies during a firmware download and its probe: the
// text dialogue on a serial line, the object download on RS485 and classic
// CAN, each run against replies taken from the input.
//
// Input: framing, operation, station, download rate choice, then the
// replies (each a length byte and its bytes).

#include "fuzz/common.h"
#include "fuzz/reply_driver.h"
#include "serialx/handler/adapter.h"
#include "serialx/handler/brush.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::InstantClock();
  fuzz::Input in(data, size);
  const uint8_t framing = in.Byte() % 3;
  const uint8_t op = in.Byte() % 3;
  const int station = in.Byte() % 128;
  const int rates[] = {0, 38400, 115200};
  const int baud = rates[in.Byte() % 3];

  std::shared_ptr<fuzz::ReplyDriver> drv;
  if (framing == 0) drv = std::make_shared<fuzz::ReplyDriver>(serialx::driver::DriverRule{true, true});
  else if (framing == 1) drv = std::make_shared<fuzz::RS485ReplyDriver>();
  else drv = std::make_shared<fuzz::CANReplyDriver>();
  for (int i = 0; i < 128 && !in.Empty(); ++i) drv->Add(in.Chunk());

  serialx::handler::Adapter a(drv);
  const utilx::Context ctx;
  if (op == 0) {
    (void)a.HiBootLoader(ctx, {station});
    return 0;
  }
  if (op == 1) {
    (void)a.Restart(ctx, station, "Unsigned16");
    return 0;
  }
  serialx::handler::BrushConfig cfg;
  cfg.FirmwareID = "TD3-2R8";
  cfg.FirmwareContent = std::string(serialx::handler::kFirmwareBlock, 'a');
  cfg.BaudDownload = baud;
  bool ended = false;
  utilx::Error last;
  const utilx::Error err =
      a.Brush(ctx, station, cfg, [&](std::string_view, const serialx::handler::BrushData&, const utilx::Error& e) {
        FUZZ_CHECK(!ended);  // a call with an error is the last one
        if (e) ended = true;
        last = e;
      });
  // A failure is reported, and the report's error is the one returned.
  if (err && ended) FUZZ_CHECK(last == err);
  return 0;
}

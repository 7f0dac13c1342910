/*
 * Downloads firmware text to a drive over one of four routes, which Brush picks from the kind of
 * driver behind drv_. Each route checks the text with CheckFirmware and returns that error without
 * a callback; later failures go to both the progress callback and the caller. RS485 and classic
 * CAN write a program control object and share sendFirmwareSegments, the serial route talks to a
 * text boot loader line by line, and CAN FD sends blocks and compares a CRC before starting the
 * application. The order is fixed on each route: reach the boot loader, erase, send the text,
 * start the application.
 */
#include "serialx/handler/brush.h"

#include <fmt/format.h>

#include <chrono>

#include "serialx/handler/adapter.h"
#include "serialx/handler/usdo.h"
#include "serialx/types/drive_commands.h"
#include "serialx/types/objects.h"
#include "utilx/clock.h"
#include "utilx/logx/slog.h"

namespace serialx::handler {

namespace {

using namespace std::chrono_literals;

// Index and sub-index packed into one number: 0x1F5101 is object 0x1F51, sub-index 1. The CAN FD
// route passes the same object as kProgramControlIndex with sub-index 1.
constexpr uint32_t kProgramControlOD = 0x1F5101;
constexpr uint32_t kStatusWordOD = 0x604100;
// Values written to the program control object. They are int64_t because wInt and the progress
// data take integers; brushCANFD narrows them to one byte.
constexpr int64_t kProgramStop = 0;
constexpr int64_t kProgramStart = 1;
constexpr int64_t kProgramErase = 3;

// The client id is added to the request base and the station to the reply base, so station 5
// answers on 0x585.
constexpr uint32_t kFdRequestBase = 0x600, kFdReplyBase = 0x580;
constexpr uint16_t kFirmwareCRCIndex = 0x1F56, kProgramControlIndex = 0x1F51;
// Type codes that travel with a value: program control is written as one byte of kTypeU8, and
// CRCValue accepts nothing but kTypeU32.
constexpr uint8_t kTypeU8 = 5, kTypeU32 = 7;

const utilx::Error ErrNotFD = utilx::Error::New("driver does not support FD");

// Offering the interface is not enough: the driver must also answer yes, since one driver class
// may serve several kinds of line.
bool isRS485(driver::DriverProto* d) {
  auto* r = driver::As<driver::IsRS485Proto>(d);
  return r && r->IsRS485();
}

// Seconds since start, with the clock's own resolution.
double Elapsed(utilx::SteadyTime start) {
  // A duration counted in double keeps the fraction, so 1500 ms becomes 1.5.
  return std::chrono::duration<double>(utilx::Clock::Default().Now() - start).count();
}

// Copies the bytes unchanged, without trimming or case folding, so the comparisons with the kReply
// texts are exact, down to the closing dots.
std::string ReplyText(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// The first test that holds wins, so a driver that is FD capable takes the FD route even if it
// would pass a later test. FirwareCRC reaches just the FD and RS485 routes, and BaudDownload is
// used by the last one alone.
Error Adapter::Brush(const Context& ctx, int station, const BrushConfig& cfg, const BrushProgress& cb) {
  driver::DriverProto* d = drv_.get();
  if (driver::IsFDDriver(d)) return brushCANFD(ctx, station, cfg, cb);
  if (driver::As<driver::GetReallyNoProto>(d)) return brushCAN(ctx, station, cfg.FirmwareID, cfg.FirmwareContent, cb);
  if (isRS485(d)) return brushRS485(ctx, station, cfg, cb);
  return brushRS232OrBle(ctx, station, cfg.BaudDownload, cfg.FirmwareID, cfg.FirmwareContent, cb);
}

// Expects the initiate to have been accepted already. Failures are reported to the callback in
// here, so callers return the error as it is; passing it through their own failed would report it
// twice.
Error Adapter::sendFirmwareSegments(const Context& ctx, int station, std::string_view firmware,
                                    const BrushProgress& cb) {
  const driver::DriverRule rule = drv_->GetRule();
  const size_t length = firmware.size();
  // Rounds up so that a short last segment is counted: 4120 characters give 4126 / 7 = 589
  // segments.
  const size_t segments = (length + kSegmentData - 1) / kSegmentData;
  auto fail = [&](Error err) {
    cb(kBrushWriteEeprom, {}, err);
    return err;
  };
  // One frame out, one acknowledgement back, before the next may go. Cancellation is looked at
  // before each frame, so it takes effect between segments and never in the middle of an exchange.
  auto exchange = [&](uint8_t command, std::span<const uint8_t> data) -> Error {
    if (ctx.Done()) return fail(ErrBrushCancel);
    Exchanged ex = wBytes(station, BuildFirmwareFrame(rule, station, command, data));
    if (ex.Err) return fail(ex.Err);
    if (!IsDownloadAck(rule, ex.Reply)) return fail(utilx::Errorf("unexpected download ack: %s", HexText(ex.Reply)));
    return {};
  };
  // The text is sent in lower case from a copy that must outlive the loop, because the segments
  // are spans into it. The cast to unsigned char matters: std::tolower is undefined for negative
  // values other than EOF.
  Bytes lower(firmware.size());
  for (size_t i = 0; i < firmware.size(); ++i)
    lower[i] = uint8_t(std::tolower(static_cast<unsigned char>(firmware[i])));
  for (size_t k = 0; k < segments; ++k) {
    const size_t from = k * kSegmentData;
    // Full segments take 7 characters and the last takes what is left: for 4120 characters,
    // segment 588 starts at 4116 and holds 4.
    const size_t n = std::min(kSegmentData, length - from);
    if (Error e = exchange(SegmentCommand(k, length), std::span<const uint8_t>(lower).subspan(from, n))) return e;
    // The position is where the segment starts, so a text of 4120 characters ends its reports at
    // 4116.
    cb(kBrushWriteEeprom, BrushProgressPair{int64_t(from), int64_t(length)}, {});
  }
  // A partly filled last segment has already closed the transfer. An exact multiple of 7 needs the
  // extra empty segment: 28840 characters fill 4120 segments and the end segment follows, while
  // 4120 characters need none.
  if (length == 0 || length % kSegmentData != 0) return {};
  if (Error e = exchange(EndSegmentCommand(segments), {})) return e;
  cb(kBrushWriteEeprom, BrushProgressPair{int64_t(length), int64_t(length)}, {});
  return {};
}

// Runs connect, stop, erase, initiate, segments and start, with pauses between the control steps.
// The single object exchanges go through tolerate, so a reply under another station number does
// not end the download there.
Error Adapter::brushRS485(const Context& ctx, int station, const BrushConfig& cfg, const BrushProgress& cb) {
  const auto log = utilx::logx::DefaultSlog();
  log->Info("brush start by RS485", "no", station, "firmwareId", cfg.FirmwareID, "firmwareRaw len",
            cfg.FirmwareContent.size());
  const auto start = utilx::Clock::Default().Now();
  if (Error e = CheckFirmware(cfg.FirmwareID, cfg.FirmwareContent)) return e;
  auto& clock = utilx::Clock::Default();

  // Boot loaders answer under their own station byte: a reply from another
  // station is this drive's.
  auto tolerate = [&](std::string_view step, Error err) {
    // An empty Error means success to the callers, so ErrInvalidID is logged and dropped while
    // other errors pass through unchanged.
    if (err && utilx::Is(err, ErrInvalidID)) {
      log->Warn("ignore invalid id in RS485 brush", "step", std::string(step), "err", err);
      return Error();
    }
    return err;
  };
  auto failed = [&](std::string_view step, Error err, BrushData data = {}) {
    cb(step, data, err);
    return err;
  };

  // The value of this object is treated as the CRC of the image in the drive and is compared with
  // cfg.FirwareCRC below.
  auto id = RInt(ctx, station, "Unsigned32", types::kFirmwareIdOD);
  if (!id) {
    if (Error e = tolerate(kBrushConnect, id.error())) return failed(kBrushConnect, e);
  } else {
    log->Info("read flash CRC", "crc", fmt::format("0x{:08X}", uint32_t(*id)));
    // A zero FirwareCRC means there is nothing to compare with. A match is just logged; the
    // download goes on and writes the same image again.
    if (cfg.FirwareCRC != 0 && uint32_t(*id) == cfg.FirwareCRC)
      log->Info("firmware CRC matches, same firmware already on device");
  }
  cb(kBrushConnect, {}, {});

  clock.Sleep(200ms);
  if (Error e =
          tolerate(kBrushHandshake, utilx::ErrOf(wInt(ctx, station, "Unsigned8", kProgramControlOD, kProgramStop))))
    return failed(kBrushHandshake, e);
  cb(kBrushHandshake, {}, {});

  clock.Sleep(500ms);
  if (Error e =
          tolerate(kBrushEraseEeprom, utilx::ErrOf(wInt(ctx, station, "Unsigned8", kProgramControlOD, kProgramErase))))
    return failed(kBrushEraseEeprom, e);
  cb(kBrushEraseEeprom, std::string("erased"), {});

  clock.Sleep(200ms);
  // The initiate opens the transfer that the segments belong to, so it must succeed before
  // sendFirmwareSegments runs.
  if (Error e = tolerate(kBrushWriteEeprom, wBytesAndCheck(station, InitiateFrame(drv_->GetRule(), station)).Err))
    return failed(kBrushWriteEeprom, e);
  log->Info("start download firmware");
  clock.Sleep(200ms);
  if (Error e = sendFirmwareSegments(ctx, station, cfg.FirmwareContent, cb)) return e;

  if (Error e = tolerate(kBrushEnd, utilx::ErrOf(wInt(ctx, station, "Unsigned8", kProgramControlOD, kProgramStart))))
    return failed(kBrushEnd, e, Elapsed(start));
  auto back = RInt(ctx, station, "Unsigned8", kProgramControlOD);
  // The error is asked for only when the read failed; a good read yields an empty Error and skips
  // the branch.
  if (Error e = back ? Error() : tolerate(kBrushEnd, back.error())) {
    log->Warn("verify firmware download failed", "err", e);
    return failed(kBrushEnd, e, Elapsed(start));
  }
  log->Info("RS485 firmware download verified successfully");
  cb(kBrushEnd, Elapsed(start), {});
  return {};
}

// Same sequence as brushRS485, but strict: a reply with a wrong station number ends the download
// like other errors. No expected CRC is passed in, so none is compared.
Error Adapter::brushCAN(const Context& ctx, int station, const std::string& firmwareID, const std::string& firmware,
                        const BrushProgress& cb) {
  const auto log = utilx::logx::DefaultSlog();
  log->Info("brush start by CAN", "no", station, "firmwareId", firmwareID, "firmwareRaw len", firmware.size());
  const auto start = utilx::Clock::Default().Now();
  if (Error e = CheckFirmware(firmwareID, firmware)) return e;
  auto failed = [&](std::string_view step, Error err, BrushData data = {}) {
    cb(step, data, err);
    return err;
  };

  auto id = RInt(ctx, station, "Unsigned32", types::kFirmwareIdOD);
  if (!id) return failed(kBrushConnect, id.error());
  cb(kBrushConnect, {}, {});
  // A zero value is no reason to stop, since the stop command that follows is what leads to the
  // boot loader.
  if (*id == 0) log->Warn("firmware not in bootloader");

  if (Error e = utilx::ErrOf(wInt(ctx, station, "Unsigned8", kProgramControlOD, kProgramStop)))
    return failed(kBrushHandshake, e);
  cb(kBrushHandshake, {}, {});
  // The application hands over to the boot loader in its own time.
  utilx::Clock::Default().Sleep(1s);
  log->Info("bootloader enter cmd done");

  if (Error e = utilx::ErrOf(wInt(ctx, station, "Unsigned8", kProgramControlOD, kProgramErase)))
    return failed(kBrushEraseEeprom, e);
  cb(kBrushEraseEeprom, int64_t(kProgramErase), {});
  log->Info("erase eeprom");

  // The drive's answer to the initiate is checked: a refused transfer ends
  // here with the drive's own abort code instead of at the first segment.
  Exchanged init = wBytesAndCheck(station, InitiateFrame(drv_->GetRule(), station));
  if (init.Err) return failed(kBrushWriteEeprom, init.Err);
  log->Info("start download firmware", "ack", HexText(init.Reply));
  if (Error e = sendFirmwareSegments(ctx, station, firmware, cb)) return e;

  // The outcome of the start command is the outcome of the download: it goes to the callback with
  // the elapsed time and back to the caller, failed or not.
  Error run = utilx::ErrOf(wInt(ctx, station, "Unsigned8", kProgramControlOD, kProgramStart));
  log->Info("run application after brush", "ret", run ? int64_t(-1) : kProgramStart, "err", run);
  cb(kBrushEnd, Elapsed(start), run);
  return run;
}

// Chooses the line rate and runs match at it. With the drive already in its boot loader, or the
// present rate unreadable, match runs once at the rate in use; a given download rate is set and
// tried once; otherwise the rates are searched. On success the line stays at the matching rate for
// the erase and write steps.
Result<std::string> Adapter::switchDownloadBaudAndMatch(int baudDownload, bool inBootloader,
                                                        const std::function<Result<std::string>()>& match) {
  const auto log = utilx::logx::DefaultSlog();
  auto now = GetBaud();
  log->Info("download baud", "downloadBaud", baudDownload, "baudNow", now ? *now : 0, "inBootloader", inBootloader,
            "err", utilx::ErrOf(now));
  if (!now || inBootloader) return match();
  if (baudDownload != 0) {
    (void)SetBaud(baudDownload);
    return match();
  }
  Result<std::string> last = utilx::Fail(ErrBaudRateNotMatch);
  // With the line at 115200 the order is 38400, 115200, 1000000, 500000, 19200, 9600.
  for (int baud : BaudSearchOrder(*now)) {
    log->Info("trying baud", "baud", baud);
    (void)SetBaud(baud);
    last = match();
    // Receiving a reply at all ends the search, because it shows that the rate is right. Whether
    // the text accepts the firmware is judged by brushRS232OrBle.
    if (last) {
      log->Info("baud matched", "baud", baud);
      return last;
    }
  }
  log->Error("baud rate not match", "tried", "38400,current,1000000,500000,115200,19200,9600");
  return utilx::Fail(ErrBaudRateNotMatch);
}

// Finds out whether the boot loader or the application is running, restarts the application if
// needed, then matches the firmware identification, erases, writes block by block and starts the
// new application. Each command must be answered with its exact text, except the last, where
// silence is the good outcome.
Error Adapter::brushRS232OrBle(const Context& ctx, int station, int baudDownload, const std::string& firmwareID,
                               const std::string& firmware, const BrushProgress& cb) {
  const auto log = utilx::logx::DefaultSlog();
  log->Info("brush start", "no", station, "downloadBaud", baudDownload, "firmwareId", firmwareID, "firmwareRaw len",
            firmware.size());
  const auto start = utilx::Clock::Default().Now();
  if (Error e = CheckFirmware(firmwareID, firmware)) return e;
  auto failed = [&](std::string_view step, Error err, BrushData data = {}) {
    cb(step, data, err);
    return err;
  };
  // Boot-loader exchanges are made in line mode; the object read of the status word below goes
  // through RInt instead.
  auto line = [&](const Bytes& bytes) { return wBytes(station, bytes, kModeLine); };

  auto hi = HiBootLoader(ctx, {station});
  log->Info("hi bootloader ret", "ret", hi ? *hi : std::string(), "err", utilx::ErrOf(hi));
  bool restarted = false;
  if (!hi) {
    // Silence is the one failure that suggests a running application. Other errors mean the link
    // itself has trouble, so the download stops.
    if (!utilx::Is(hi.error(), ErrNoAcknowledge)) return failed(kBrushConnect, hi.error());
    // The application runs: see that it answers, then send it to its boot
    // loader.
    auto st = RInt(ctx, station, "Unsigned16", kStatusWordOD);
    log->Info("read mc status ret", "value", st ? *st : 0, "err", utilx::ErrOf(st));
    if (!st) return failed(kBrushConnect, st.error());
    cb(kBrushConnect, {}, {});
    Exchanged ex = line(BootEntryFrame(drv_->GetRule(), station, types::kBootEntryValue));
    log->Info("restart into bootloader ret", "err", ex.Err);
    if (ex.Err) return failed(kBrushHandshake, ex.Err);
    // Decides two things later: whether the line rate may have to change, and which form of match
    // line is sent.
    restarted = true;
  }
  cb(kBrushHandshake, {}, {});

  // Read before the match can change the rate, so that the old rate can be set again after the
  // application starts.
  auto lineBaud = GetBaud();
  // A drive that answered the greeting is already reachable at the present rate, so !restarted
  // tells the helper to leave the rate alone.
  auto match = switchDownloadBaudAndMatch(baudDownload, !restarted, [&]() -> Result<std::string> {
    Exchanged ex = line(MatchLine(firmwareID, restarted));
    if (ex.Err) return utilx::Fail(ex.Err);
    return ReplyText(ex.Reply);
  });
  log->Info("match firmware ret", "ret", match ? *match : std::string(), "err", utilx::ErrOf(match));
  // The order of the tests keeps a failed result from being dereferenced. No reply, a rate that
  // was not found and a refusal all reach the caller as ErrMatchFirmware; the log line above keeps
  // the difference.
  if (!match || *match != kReplyRight) {
    log->Error("match firmware fail");
    return failed(kBrushMatchFirmware, ErrMatchFirmware);
  }
  // Reports the rate the match settled on, or 0 when it cannot be read.
  auto baudNow = GetBaud();
  cb(kBrushMatchFirmware, int64_t(baudNow ? *baudNow : 0), {});

  Exchanged erase = line(EraseLine());
  if (erase.Err || ReplyText(erase.Reply) != kReplyErased) {
    log->Error("erase eeprom fail", "err", erase.Err, "ret", ReplyText(erase.Reply));
    return failed(kBrushEraseEeprom, ErrEraseEeprom);
  }
  cb(kBrushEraseEeprom, ReplyText(erase.Reply), {});

  // Every block needs two exchanges: the mode line, then the block itself. A text of 8240
  // characters runs with p at 0 and 4120.
  for (size_t p = 0; p < firmware.size(); p += kFirmwareBlock) {
    if (ctx.Done()) return failed(kBrushWriteEeprom, ErrBrushCancel);
    Exchanged mode = line(BlockModeLine());
    Exchanged block;
    // The block goes out only after the boot loader has confirmed block mode; otherwise it would
    // be read as a command line.
    if (!mode.Err && ReplyText(mode.Reply) == kReplyBlockMode)
      block = line(BlockLine(std::string_view(firmware).substr(p, kFirmwareBlock)));
    // The mode checks come first because block is still empty when the mode line was refused.
    if (mode.Err || ReplyText(mode.Reply) != kReplyBlockMode || block.Err ||
        ReplyText(block.Reply) != kReplyProgrammed) {
      // The log takes error and reply from whichever of the two exchanges went wrong, while the
      // caller gets the general ErrWriteEeprom.
      log->Error("write eeprom fail", "pos", p, "err", mode.Err ? mode.Err : block.Err, "ret",
                 ReplyText(mode.Err || ReplyText(mode.Reply) != kReplyBlockMode ? mode.Reply : block.Reply));
      return failed(kBrushWriteEeprom, ErrWriteEeprom);
    }
    cb(kBrushWriteEeprom, BrushProgressPair{int64_t(p), int64_t(firmware.size())}, {});
  }

  // The boot loader starts the application without a word; an answer means
  // it did not take the command.
  Exchanged go = line(GoLine());
  // Three outcomes: an answer becomes ErrBrushWrite, ErrNoAcknowledge leaves result empty and so
  // means success, and other errors are passed on.
  Error result;
  if (!go.Err) result = ErrBrushWrite;
  else if (!utilx::Is(go.Err, ErrNoAcknowledge)) result = go.Err;
  // Once the application has been started, the line goes back to the rate it had before the match.
  if (!result && lineBaud) (void)SetBaud(*lineBaud);
  cb(kBrushEnd, Elapsed(start), result);
  return result;
}

// The caller must hold mu_, so that no other boot-loader object request can come between this
// request and its reply. The order is write, drain, receive.
Result<Bytes> Adapter::bootloaderExchangeLocked(driver::FdDriverProto* fd, int station,
                                                std::span<const uint8_t> request) {
  {
    // Held for the write alone, so other writers of the stream are not kept waiting while the
    // reply is awaited. It is taken after mu_; keep that order to avoid a deadlock.
    std::lock_guard wl(*streamWriteMu_);
    auto w = fd->WriteRaw(kFdRequestBase + uint32_t(fd->GetClientID()), kFdReplyBase + uint32_t(station), request);
    if (!w) return utilx::Fail(w.error());
  }
  if (auto d = drv_->Drain(); !d) return utilx::Fail(d.error());
  auto r = drv_->Receive(station);
  if (!r) return utilx::Fail(r.error());
  // An empty read is turned into an error here, so the reply checks always get at least one byte.
  if (r->empty()) return utilx::Fail(ErrNoAcknowledge);
  return std::move(*r);
}

// Writes one object in the boot loader and waits for its confirmation. The driver and length
// checks come before the session number is raised, so a rejected call sends nothing and uses no
// number.
Status Adapter::writeBootloaderUSDO(const Context&, int station, uint16_t index, uint8_t sub, uint8_t type,
                                    std::span<const uint8_t> data) {
  std::lock_guard lk(mu_);
  auto* fd = driver::As<driver::FdDriverProto>(drv_.get());
  if (!fd) return utilx::Fail(ErrNotFD);
  if (data.size() > usdo::kMaxWriteData) return utilx::Fail(ErrInvalidDataLength);
  // Raised under mu_, so concurrent calls do not share a number; the reply check gets the same
  // number to tie the answer to this request.
  const uint8_t sid = ++sid_;
  auto reply = bootloaderExchangeLocked(fd, station,
                                        usdo::WriteRequest(static_cast<uint8_t>(station), sid, index, sub, type, data));
  if (!reply) return utilx::Fail(reply.error());
  if (Error e = usdo::CheckBootloaderWriteReply(*reply, sid)) return utilx::Fail(e);
  return utilx::Ok();
}

// Returns the type code and the raw bytes as the drive sent them; judging them is left to the
// caller, as CRCValue does for the CRC object.
Result<Adapter::USDOData> Adapter::readBootloaderUSDO(const Context&, int station, uint16_t index, uint8_t sub) {
  std::lock_guard lk(mu_);
  auto* fd = driver::As<driver::FdDriverProto>(drv_.get());
  if (!fd) return utilx::Fail(ErrNotFD);
  const uint8_t sid = ++sid_;
  auto reply = bootloaderExchangeLocked(fd, station, usdo::ReadRequest(static_cast<uint8_t>(station), sid, index, sub));
  if (!reply) return utilx::Fail(reply.error());
  auto x = usdo::CheckBootloaderReadReply(*reply, sid);
  if (!x) return utilx::Fail(x.error());
  return USDOData{x->type, std::move(x->data)};
}

namespace {

// The boot loader's CRC object read as its 32-bit value; nullopt for any
// other type or length.
std::optional<uint32_t> CRCValue(const Adapter::USDOData& d) {
  // Both type and length must fit before the four bytes are indexed.
  if (d.Type != kTypeU32 || d.Data.size() != 4) return std::nullopt;
  // The low byte comes first: 78 56 34 12 gives 0x12345678. Each byte is widened before the shift,
  // because a plain uint8_t would become a signed int and a high byte shifted by 24 would reach
  // the sign bit.
  return uint32_t(d.Data[0]) | uint32_t(d.Data[1]) << 8 | uint32_t(d.Data[2]) << 16 | uint32_t(d.Data[3]) << 24;
}

}  // namespace

// Needs an FD driver and a length that is a whole number of blocks; brushCANFD checks both
// beforehand. The cast result is used without a test, and characters beyond the last full block
// would not be sent. Failures are already reported to the callback on return.
Error Adapter::sendFirmwareBlocks(const Context& ctx, int station, std::string_view firmware, const BrushProgress& cb) {
  const auto log = utilx::logx::DefaultSlog();
  auto* fd = driver::As<driver::FdDriverProto>(drv_.get());
  const uint32_t tx = kFdRequestBase + uint32_t(fd->GetClientID()), rx = kFdReplyBase + uint32_t(station);
  const auto st = static_cast<uint8_t>(station);
  const size_t length = firmware.size();
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(firmware.data()), length);
  // The progress shows the text that names the block; the caller gets the
  // driver's own error.
  auto fail = [&](Error shown, Error returned) {
    cb(kBrushWriteEeprom, {}, shown);
    return returned;
  };
  // One message and its reply; what failed is named by `what`.
  auto exchange = [&](const std::string& what, std::span<const uint8_t> msg, uint8_t function, uint8_t sid,
                      int echo) -> Error {
    {
      // The scope ends before Receive, so the write lock is not held during the wait for the
      // reply.
      std::lock_guard wl(*streamWriteMu_);
      if (auto w = fd->WriteRaw(tx, rx, msg); !w)
        return fail(utilx::Errorf("%s write failed: %w", what, w.error()), w.error());
    }
    auto r = drv_->Receive(station);
    // Silence becomes an error before CheckBlockReply would have to judge an empty reply.
    if (r && r->empty()) r = utilx::Fail(ErrNoAcknowledge);
    if (!r) return fail(utilx::Errorf("%s receive failed: %w", what, r.error()), r.error());
    // A reply counts only if it fits the message just sent, by function code, session id and echo.
    // An abort is told apart so that its code reaches the log and the caller.
    const BlockReply c = CheckBlockReply(*r, function, sid, echo);
    if (c.kind == BlockReply::Expected) return {};
    Error e = c.kind == BlockReply::Abort ? utilx::Errorf("%s abort: 0x%02X", what, int{c.code})
                                          : utilx::Errorf("%s unexpected response: %s", what, HexText(*r));
    return fail(e, e);
  };
  const size_t blocks = length / kFirmwareBlock;
  log->Info("starting block transfer", "blockCount", blocks);
  // Within a block the read limit follows the step: 500 ms for the initiate, 200 ms for data and 1
  // s for the end. It must be set anew for each block, since the previous one leaves it at 1 s.
  for (size_t k = 0; k < blocks; ++k) {
    if (ctx.Done()) return fail(ErrCtxDone, ErrCtxDone);
    const uint8_t sid = BlockSessionID(k);
    const auto block = bytes.subspan(k * kFirmwareBlock, kFirmwareBlock);
    // Names count from 1 while k counts from 0, so the first block is "block 1" with session id
    // 0x30.
    const std::string name = fmt::format("block {}", k + 1);
    log->Info("transferring block", "index", k + 1, "sessionID", fmt::format("0x{:02X}", sid));
    (void)drv_->SetReadTimeout(500ms);
    // The -1 says that this reply has no echo to compare.
    if (Error e = exchange(name + " initiate", BlockInitiateMessage(st, sid), kBlockInitiateOk, sid, -1)) return e;
    (void)drv_->SetReadTimeout(200ms);
    // s starts at 1 because it travels in the message and must come back as the echo, hence s - 1
    // in the offset. The last message, s = 68, covers bytes 4020 to 4079 of the block.
    for (size_t s = 1; s <= kBlockDataMessages; ++s) {
      if (ctx.Done()) return fail(ErrCtxDone, ErrCtxDone);
      const auto data = block.subspan((s - 1) * kBlockDataBytes, kBlockDataBytes);
      if (Error e = exchange(fmt::format("{} data {}", name, s), BlockDataMessage(st, sid, uint8_t(s), data),
                             kBlockDataOk, sid, int(s)))
        return e;
    }
    (void)drv_->SetReadTimeout(1s);
    // The 68 data messages cover 4080 bytes and leave 40 for the end message. Its echo is that
    // byte count, not a message number.
    const auto tail = block.subspan(kBlockDataMessages * kBlockDataBytes);
    if (Error e = exchange(name + " end", BlockEndMessage(st, sid, tail), kBlockDataOk, sid, int(kBlockEndBytes)))
      return e;
    // The position is the end of the finished block, so the last report equals the length; the
    // other routes report where a piece starts.
    cb(kBrushWriteEeprom, BrushProgressPair{int64_t((k + 1) * kFirmwareBlock), int64_t(length)}, {});
  }
  return {};
}

// The CRC object serves twice: reading it shows whether the boot loader is running, and after the
// transfer it decides whether the application may start.
Error Adapter::brushCANFD(const Context& ctx, int station, const BrushConfig& cfg, const BrushProgress& cb) {
  const auto log = utilx::logx::DefaultSlog();
  log->Info("brush start by CANFD", "no", station, "firmwareId", cfg.FirmwareID, "firmwareRaw len",
            cfg.FirmwareContent.size());
  const auto start = utilx::Clock::Default().Now();
  if (Error e = CheckFirmware(cfg.FirmwareID, cfg.FirmwareContent)) return e;
  auto failed = [&](std::string_view step, Error err, BrushData data = {}) {
    cb(step, data, err);
    return err;
  };
  // Tested up front because sendFirmwareBlocks relies on this cast succeeding.
  if (!driver::As<driver::FdDriverProto>(drv_.get())) return failed(kBrushConnect, ErrNotFD);

  cb(kBrushConnect, {}, {});
  // Whatever ends the download, the link goes back to its usual read limit.
  struct RestoreTimeout {
    driver::DriverProto* d;
    // Runs on every return below, errors included.
    ~RestoreTimeout() { (void)d->SetReadTimeout(300ms); }
  } restore{drv_.get()};
  (void)drv_->SetReadTimeout(1s);
  // Named one-byte variables, because the spans passed on need an address and kTypeU8 promises a
  // single byte.
  const uint8_t stop = uint8_t(kProgramStop), erase = uint8_t(kProgramErase), run = uint8_t(kProgramStart);

  // A failed read or an unexpected layout is no error yet; it is taken to mean that the
  // application is running and must be stopped first.
  auto probe = readBootloaderUSDO(ctx, station, kFirmwareCRCIndex, 1);
  if (probe && CRCValue(*probe)) {
    log->Info("device is already in Bootloader");
    cb(kBrushConnect, {}, {});
    cb(kBrushHandshake, {}, {});
  } else {
    log->Info("device is not in Bootloader or failed to read status, trying to switch...", "err", utilx::ErrOf(probe));
    cb(kBrushConnect, {}, {});
    if (auto w = writeBootloaderUSDO(ctx, station, kProgramControlIndex, 1, kTypeU8, std::span(&stop, 1)); !w)
      return failed(kBrushHandshake, w.error());
    cb(kBrushHandshake, {}, {});
    log->Info("enter Bootloader command sent, waiting 2 seconds for device reset...");
    utilx::Clock::Default().Sleep(2s);
    // This time the same read has to succeed: without a readable CRC there is no sign that the
    // boot loader has taken over, and nothing has been erased so far.
    auto again = readBootloaderUSDO(ctx, station, kFirmwareCRCIndex, 1);
    if (!again || !CRCValue(*again)) {
      // Separates a reply with the wrong layout from a read that failed, so the wrapped message
      // names the actual cause.
      const Error why = again ? utilx::Errorf("invalid device CRC response layout: dt=0x%02X len=%d", int{again->Type},
                                              int(again->Data.size()))
                              : again.error();
      return failed(kBrushHandshake, utilx::Errorf("failed to verify Bootloader state after reset: %w", why));
    }
    log->Info("verified device is in Bootloader successfully");
  }

  log->Info("preparing for firmware download...");
  if (auto w = writeBootloaderUSDO(ctx, station, kProgramControlIndex, 1, kTypeU8, std::span(&erase, 1)); !w)
    return failed(kBrushEraseEeprom, w.error());
  cb(kBrushEraseEeprom, std::string("ready"), {});
  log->Info("download preparation completed successfully");

  if (Error e = sendFirmwareBlocks(ctx, station, cfg.FirmwareContent, cb)) return e;

  log->Info("firmware transmission completed, verifying CRC...");
  (void)drv_->SetReadTimeout(1s);
  auto crc = readBootloaderUSDO(ctx, station, kFirmwareCRCIndex, 1);
  if (!crc) {
    // The callback gets the wrapped text and the caller the plain error, so failed, which hands
    // the same error to both, does not fit here.
    cb(kBrushWriteEeprom, {}, utilx::Errorf("failed to read device CRC after download: %w", crc.error()));
    return crc.error();
  }
  // Unlike on the RS485 route, a FirwareCRC of 0 does not switch the comparison off: the two
  // values must be equal for the application to start.
  const auto device = CRCValue(*crc);
  if (!device)
    return failed(kBrushWriteEeprom, utilx::Errorf("invalid device CRC response layout: dt=0x%02X len=%d",
                                                   int{crc->Type}, int(crc->Data.size())));
  log->Info("CRC check", "deviceCRC", fmt::format("0x{:08X}", *device), "expectedCRC",
            fmt::format("0x{:08X}", cfg.FirwareCRC));
  // A drive whose image differs stays in its boot loader for the next try.
  if (*device != cfg.FirwareCRC)
    return failed(kBrushWriteEeprom,
                  utilx::Errorf("CRC mismatch: device=0x%08X, expected=0x%08X", *device, cfg.FirwareCRC));

  log->Info("CRC matches perfectly!");
  log->Info("launching application firmware...");
  // Reached only with an equal CRC. A failed start is still reported as kBrushEnd with the elapsed
  // time, because the image itself is complete by then.
  Error launched =
      utilx::ErrOf(writeBootloaderUSDO(ctx, station, kProgramControlIndex, 1, kTypeU8, std::span(&run, 1)));
  if (launched) log->Error("failed to launch application firmware", "err", launched);
  else log->Info("application firmware launched successfully!");
  cb(kBrushEnd, Elapsed(start), launched);
  return launched;
}

}  // namespace serialx::handler

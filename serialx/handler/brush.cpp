#include "serialx/handler/brush.h"

#include <fmt/format.h>

#include <chrono>

#include "serialx/handler/adapter.h"
#include "serialx/types/drive_commands.h"
#include "serialx/types/objects.h"
#include "utilx/clock.h"
#include "utilx/logx/slog.h"

namespace serialx::handler {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kProgramControlOD = 0x1F5101;
constexpr uint32_t kStatusWordOD = 0x604100;
constexpr int64_t kProgramStop = 0;
constexpr int64_t kProgramStart = 1;
constexpr int64_t kProgramErase = 3;

bool isRS485(driver::DriverProto* d) {
  auto* r = driver::As<driver::IsRS485Proto>(d);
  return r && r->IsRS485();
}

// Seconds since start, with the clock's own resolution.
double Elapsed(utilx::SteadyTime start) {
  return std::chrono::duration<double>(utilx::Clock::Default().Now() - start).count();
}

std::string ReplyText(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

Error Adapter::Brush(const Context& ctx, int station, const BrushConfig& cfg, const BrushProgress& cb) {
  driver::DriverProto* d = drv_.get();
  if (driver::IsFDDriver(d)) return utilx::Wrap(ErrNotSupported, "not supported: firmware download on CAN FD");
  if (driver::As<driver::GetReallyNoProto>(d)) return brushCAN(ctx, station, cfg.FirmwareID, cfg.FirmwareContent, cb);
  if (isRS485(d)) return brushRS485(ctx, station, cfg, cb);
  return brushRS232OrBle(ctx, station, cfg.BaudDownload, cfg.FirmwareID, cfg.FirmwareContent, cb);
}

Error Adapter::sendFirmwareSegments(const Context& ctx, int station, std::string_view firmware,
                                    const BrushProgress& cb) {
  const driver::DriverRule rule = drv_->GetRule();
  const size_t length = firmware.size();
  const size_t segments = (length + kSegmentData - 1) / kSegmentData;
  auto fail = [&](Error err) {
    cb(kBrushWriteEeprom, {}, err);
    return err;
  };
  auto exchange = [&](uint8_t command, std::span<const uint8_t> data) -> Error {
    if (ctx.Done()) return fail(ErrBrushCancel);
    Exchanged ex = wBytes(station, BuildFirmwareFrame(rule, station, command, data));
    if (ex.Err) return fail(ex.Err);
    if (!IsDownloadAck(rule, ex.Reply)) return fail(utilx::Errorf("unexpected download ack: %s", HexText(ex.Reply)));
    return {};
  };
  Bytes lower(firmware.size());
  for (size_t i = 0; i < firmware.size(); ++i)
    lower[i] = uint8_t(std::tolower(static_cast<unsigned char>(firmware[i])));
  for (size_t k = 0; k < segments; ++k) {
    const size_t from = k * kSegmentData;
    const size_t n = std::min(kSegmentData, length - from);
    if (Error e = exchange(SegmentCommand(k, length), std::span<const uint8_t>(lower).subspan(from, n))) return e;
    cb(kBrushWriteEeprom, BrushProgressPair{int64_t(from), int64_t(length)}, {});
  }
  if (length == 0 || length % kSegmentData != 0) return {};
  if (Error e = exchange(EndSegmentCommand(segments), {})) return e;
  cb(kBrushWriteEeprom, BrushProgressPair{int64_t(length), int64_t(length)}, {});
  return {};
}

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

  auto id = RInt(ctx, station, "Unsigned32", types::kFirmwareIdOD);
  if (!id) {
    if (Error e = tolerate(kBrushConnect, id.error())) return failed(kBrushConnect, e);
  } else {
    log->Info("read flash CRC", "crc", fmt::format("0x{:08X}", uint32_t(*id)));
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
  if (Error e = tolerate(kBrushWriteEeprom, wBytesAndCheck(station, InitiateFrame(drv_->GetRule(), station)).Err))
    return failed(kBrushWriteEeprom, e);
  log->Info("start download firmware");
  clock.Sleep(200ms);
  if (Error e = sendFirmwareSegments(ctx, station, cfg.FirmwareContent, cb)) return e;

  if (Error e = tolerate(kBrushEnd, utilx::ErrOf(wInt(ctx, station, "Unsigned8", kProgramControlOD, kProgramStart))))
    return failed(kBrushEnd, e, Elapsed(start));
  auto back = RInt(ctx, station, "Unsigned8", kProgramControlOD);
  if (Error e = back ? Error() : tolerate(kBrushEnd, back.error())) {
    log->Warn("verify firmware download failed", "err", e);
    return failed(kBrushEnd, e, Elapsed(start));
  }
  log->Info("RS485 firmware download verified successfully");
  cb(kBrushEnd, Elapsed(start), {});
  return {};
}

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

  Error run = utilx::ErrOf(wInt(ctx, station, "Unsigned8", kProgramControlOD, kProgramStart));
  log->Info("run application after brush", "ret", run ? int64_t(-1) : kProgramStart, "err", run);
  cb(kBrushEnd, Elapsed(start), run);
  return run;
}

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
  for (int baud : BaudSearchOrder(*now)) {
    log->Info("trying baud", "baud", baud);
    (void)SetBaud(baud);
    last = match();
    if (last) {
      log->Info("baud matched", "baud", baud);
      return last;
    }
  }
  log->Error("baud rate not match", "tried", "38400,current,1000000,500000,115200,19200,9600");
  return utilx::Fail(ErrBaudRateNotMatch);
}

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
  auto line = [&](const Bytes& bytes) { return wBytes(station, bytes, kModeLine); };

  auto hi = HiBootLoader(ctx, {station});
  log->Info("hi bootloader ret", "ret", hi ? *hi : std::string(), "err", utilx::ErrOf(hi));
  bool restarted = false;
  if (!hi) {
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
    restarted = true;
  }
  cb(kBrushHandshake, {}, {});

  auto lineBaud = GetBaud();
  auto match = switchDownloadBaudAndMatch(baudDownload, !restarted, [&]() -> Result<std::string> {
    Exchanged ex = line(MatchLine(firmwareID, restarted));
    if (ex.Err) return utilx::Fail(ex.Err);
    return ReplyText(ex.Reply);
  });
  log->Info("match firmware ret", "ret", match ? *match : std::string(), "err", utilx::ErrOf(match));
  if (!match || *match != kReplyRight) {
    log->Error("match firmware fail");
    return failed(kBrushMatchFirmware, ErrMatchFirmware);
  }
  auto baudNow = GetBaud();
  cb(kBrushMatchFirmware, int64_t(baudNow ? *baudNow : 0), {});

  Exchanged erase = line(EraseLine());
  if (erase.Err || ReplyText(erase.Reply) != kReplyErased) {
    log->Error("erase eeprom fail", "err", erase.Err, "ret", ReplyText(erase.Reply));
    return failed(kBrushEraseEeprom, ErrEraseEeprom);
  }
  cb(kBrushEraseEeprom, ReplyText(erase.Reply), {});

  for (size_t p = 0; p < firmware.size(); p += kFirmwareBlock) {
    if (ctx.Done()) return failed(kBrushWriteEeprom, ErrBrushCancel);
    Exchanged mode = line(BlockModeLine());
    Exchanged block;
    if (!mode.Err && ReplyText(mode.Reply) == kReplyBlockMode)
      block = line(BlockLine(std::string_view(firmware).substr(p, kFirmwareBlock)));
    if (mode.Err || ReplyText(mode.Reply) != kReplyBlockMode || block.Err ||
        ReplyText(block.Reply) != kReplyProgrammed) {
      log->Error("write eeprom fail", "pos", p, "err", mode.Err ? mode.Err : block.Err, "ret",
                 ReplyText(mode.Err || ReplyText(mode.Reply) != kReplyBlockMode ? mode.Reply : block.Reply));
      return failed(kBrushWriteEeprom, ErrWriteEeprom);
    }
    cb(kBrushWriteEeprom, BrushProgressPair{int64_t(p), int64_t(firmware.size())}, {});
  }

  // The boot loader starts the application without a word; an answer means
  // it did not take the command.
  Exchanged go = line(GoLine());
  Error result;
  if (!go.Err) result = ErrBrushWrite;
  else if (!utilx::Is(go.Err, ErrNoAcknowledge)) result = go.Err;
  if (!result && lineBaud) (void)SetBaud(*lineBaud);
  cb(kBrushEnd, Elapsed(start), result);
  return result;
}

}  // namespace serialx::handler

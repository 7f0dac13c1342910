// Firmware download: one firmware file into one drive, with progress to the
// page, and the drive's identity read back afterwards.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "serialx/types/objects.h"
#include "tunivo/app.h"
#include "tunivo/sdk/dpjsdk/dpj.h"
#include "tunivo/uart/cmd.h"
#include "tunivo/uart/connect_param.h"
#include "tunivo/uart/results.h"
#include "tunivo/uart/session.h"
#include "utilx/clock.h"
#include "utilx/file.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"

namespace tunivo {

using utilx::logx::Args;

namespace {

using namespace std::chrono_literals;
namespace handler = serialx::handler;
using serialx::types::kFirmwareIdOD;
using serialx::types::kMachineOD;
using serialx::types::kNameOD;
using serialx::types::kSerialOD;
using serialx::types::kVersionOD;

// Station used on the bus when the page passes mcNo -1; other numbers go through as they are.
constexpr int kAnyStation = 127;
// Firmware images are a few hundred KB of text; anything far larger is not
// one, and is refused before it is read into memory.
constexpr off_t kMaxFirmwareFile = 16 << 20;
// After the download the drive starts its new application; its identity is
// read once it answers again.
constexpr auto kBackAfterDownload = 10s;
// Pause between name reads after a download. Against the 10 s limit that is at most about 50
// tries, fewer because each read takes time of its own.
constexpr auto kBackPoll = 200ms;
// Wait between closing the call's own client and starting the project's session.
constexpr auto kSessionSettle = 500ms;
// Wait after the session has started, before the first read goes over it.
constexpr auto kSessionStarted = 2s;

// Answer for a path that is not a regular file, a file over the size limit, and a text without a
// line feed.
const utilx::Error ErrFileFormat = utilx::Error::New("NG_FILE_FORMAT");

struct ConnectParamArg {
  uart::ConnectParam p;
};
// Throws instead of returning an error, since a from_json conversion has no result to carry one;
// the parser's own text goes into the exception.
void from_json(const Json& j, ConnectParamArg& a) {
  auto p = uart::ConnectParamFromJson(j);
  if (!p) throw shell::DecodeError(p.error().Text());
  a.p = std::move(*p);
}

// Returns the whole file, or an error with the system's reason when it can't be opened. Type and
// size are checked on the open descriptor, so they describe the same file that is then read. A
// file of exactly 16777216 bytes still passes; one byte more is refused.
utilx::Result<std::string> ReadFirmwareFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utilx::Fail(utilx::Errorf("open %s: %s", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFirmwareFile) {
    ::close(fd);
    return utilx::Fail(ErrFileFormat);
  }
  // The result is kept until the descriptor is closed, so a failed read closes it too.
  auto text = utilx::ReadAll(fd, path);
  ::close(fd);
  return text;
}

// Strips spaces, tabs, CR and LF from both ends and leaves inner ones alone: "  TNV-S1\t" becomes
// "TNV-S1". The result is a copy, so it outlives the text the view points into.
std::string Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Turns a step's data into what the page receives: null when the step has none, a two-element
// array such as [4120, 8240] for write progress, and the plain value otherwise.
Json DataJson(const handler::BrushData& d) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else if constexpr (std::is_same_v<T, handler::BrushProgressPair>) return Json::array({v[0], v[1]});
        else return v;
      },
      d);
}

// Identity as read back after the download. A value that could not be read keeps its default, an
// empty text or 0.
struct BrushDevice {
  std::string UUID, XN, SN, Version;
  int64_t Mach = 0, Sc = 0;
};
Json ToJson(const BrushDevice& d) {
  return Json{{"uuid", d.UUID}, {"name", d.XN}, {"sn", d.SN}, {"version", d.Version}, {"mach", d.Mach}, {"sc", d.Sc}};
}

}  // namespace

// Registers the call that downloads a file. The handler picks a client (the project's connected
// session, or a new one from conn), takes the second line of the file as firmware, runs the
// download while reporting each step as "event:brush", then reads name, version, serial number,
// firmware id and machine. Failures up to and including the download return before anything is
// read back.
void App::bindFirmware(shell::Bridge& b) {
  b.Register(
      "Brush",
      [this](ConnectParamArg conn, std::string uuid, int mcNo, std::string firmwareId, std::string path,
             uint32_t crc) -> ACK {
        Log().Info("[APP] On Brush", Args("uuid", uuid, "cfg", utilx::DumpJson(uart::ToJson(conn.p)), "firmwareId",
                                          firmwareId, "path", path, "mcNo", mcNo));
        std::shared_ptr<uart::UART> session = uart::Instance();
        const bool project = dpjsdk::GetDevDPJ() != nullptr;

        // Through the project's connected session the session stays locked for
        // the whole call, so none of its commands reaches the bus meanwhile.
        uart::SessionHold hold;
        // The client in use, whichever way it was obtained; own is set only when this call made
        // it, and so decides who closes it.
        uart::SessionClientPtr client;
        uart::SessionClientPtr own;  // made here, closed on every way out
        if (project && session && session->IsCONN()) {
          Log().Info("Get djp client");
          hold = session->GetSession(true);
          if (hold.client) client = hold.client;
        }
        // Also reached when the project's session is connected but hands out no client.
        if (!client) {
          auto c = uart::NewClient(conn.p);
          Log().Info("Get new client", Args("protocol", conn.p.Protocol.empty() ? conn.p.Type : conn.p.Protocol,
                                            "client_id", conn.p.ClientID, "err", c ? std::string() : c.error().Text()));
          if (!c) {
            // No download step has run yet, so the failed connection is reported here as the
            // call's one event.
            Emit("event:brush", uuid, "brush_connect", nullptr, c.error().Text());
            return ackx::ToACK(c.error());
          }
          client = own = std::make_shared<uart::SessionClient>(*c);
        }
        // Holds a reference to own, not a copy: resetting own later turns this close into nothing,
        // and the early returns below need no close of their own.
        struct CloseOwn {
          uart::SessionClientPtr& c;
          ~CloseOwn() {
            if (c) (void)c->Close();
          }
        } closeOwn{own};

        // Derived from the app's context, so the download and the read-back can be ended by the
        // page's leave without cancelling anything else.
        auto [ctx, cancel] = utilx::WithCancel(Ctx());
        // Removed when the call ends, whether the page sent its leave or not.
        shell::EventWait leave = Once("event:brush:leave", [this, cancel = cancel, uuid, mcNo](const Json&) {
          Log().Info("[APP] Brush leave", Args("uuid", uuid, "mcNo", mcNo));
          cancel();
        });

        auto text = ReadFirmwareFile(path);
        if (!text) {
          Log().Error("[APP] Brush", Args("err", text.error().Text()));
          return ackx::ToACK(text.error());
        }
        const size_t lf = text->find('\n');
        if (lf == std::string::npos) {
          Log().Error("[APP] Brush", Args("err", "content length < 2"));
          return ackx::ToACK(ErrFileFormat);
        }
        // The last line feed is optional. For "desc\r\nABC\r\n", lf is 5 and lf2 is 10, so 4
        // characters from index 6 are taken, "ABC\r", and Trim drops the CR. Without a second line
        // feed the rest of the text is taken.
        const size_t lf2 = text->find('\n', lf + 1);
        handler::BrushConfig cfg;
        cfg.FirmwareID = Trim(firmwareId);
        cfg.FirmwareContent =
            Trim(std::string_view(*text).substr(lf + 1, lf2 == std::string::npos ? std::string::npos : lf2 - lf - 1));
        cfg.BaudDownload = conn.p.BaudDownload;
        cfg.FirwareCRC = crc;
        text->clear();

        const int station = mcNo == -1 ? kAnyStation : mcNo;
        utilx::Error err = client->Brush(
            ctx, station, cfg, [&](std::string_view step, const handler::BrushData& data, const utilx::Error& e) {
              const Json j = DataJson(data);
              Log().Info("Brushing process", Args("uuid", uuid, "mcNo", mcNo, "step", std::string(step), "data",
                                                  utilx::DumpJson(j), "err", e ? e.Text() : std::string()));
              Emit("event:brush", uuid, std::string(step), j, e ? e.Text() : std::string());
              // A failed step, a cancel included, stops the project's session even if the download
              // ran over a client of its own.
              if (e && session) session->Stop();
            });
        Log().Info("[APP] Brush end", Args("uuid", uuid, "mcNo", mcNo, "err", err ? err.Text() : std::string()));
        if (err) return ackx::ToACK(err);

        auto& clock = utilx::Clock::Default();
        // The download used its own client while a project is open but not connected. That client
        // is closed first, then the session is started and takes over the read-back.
        if (own && session && !session->IsCONN() && project) {
          (void)own->Close();
          // Keeps closeOwn from closing the client a second time.
          own.reset();
          clock.Sleep(kSessionSettle);
          auto started = session->Start();
          Log().Info("[APP] Brush try   success start",
                     Args("cfg", started.params ? utilx::DumpJson(uart::ToJson(*started.params)) : std::string("null"),
                          "err", started.err ? started.err.Text() : std::string()));
          // The download itself succeeded, so the call still answers ok, with null in place of an
          // identity.
          if (started.err) return ACK::Ok(nullptr);
          clock.Sleep(kSessionStarted);
          if (started.client) client = started.client;
        }

        // A drive that answered in its boot loader at the wildcard station is
        // read there; the results keep the page's number.
        const int at = mcNo == -1 ? kAnyStation : mcNo;
        BrushDevice dev;
        dev.UUID = uuid;
        // Files a value under the page's number, not the station it was read from, so with mcNo -1
        // the key is built from -1 and not 127.
        const auto added = [&](uint32_t od, Json v) {
          uart::AccumulateIV(uart::MakeIdent(mcNo, od), ACK::Ok(std::move(v)));
        };
        // The new application needs its boot time before it answers.
        auto name = client->RTxt(ctx, at, kNameOD);
        // The first read is made at once and repeated until a name arrives, the page leaves or the
        // time is up. A missing name is not fatal; the version read below decides.
        for (auto until = clock.Now() + kBackAfterDownload; !name && !ctx.Done() && clock.Now() < until;) {
          clock.Sleep(kBackPoll);
          name = client->RTxt(ctx, at, kNameOD);
        }
        Log().Info("brush success read xn", Args("xn", name.value_or(""), "err", utilx::ErrOf(name).Text()));
        if (name) {
          dev.XN = *name;
          added(kNameOD, dev.XN);
        }
        auto version = client->RTxt(ctx, at, kVersionOD);
        Log().Info("brush success read version", Args("v", version.value_or(""), "err", utilx::ErrOf(version).Text()));
        // Success needs the new identity: without its version the page cannot
        // tell that the drive took the firmware.
        if (!version) return ackx::ToACK(version.error());
        dev.Version = *version;
        added(kVersionOD, dev.Version);
        // A serial number that can't be read is only logged, and the same holds for the firmware
        // id below.
        if (auto sn = client->RTxt(ctx, at, kSerialOD)) {
          Log().Info("brush success read sn", Args("sn", *sn, "err", ""));
          dev.SN = *sn;
          added(kSerialOD, dev.SN);
          Log().Info("brush success read sn", Args("ident", uart::MakeIdent(mcNo, kSerialOD), "sn", dev.SN));
        } else {
          Log().Info("brush success read sn", Args("sn", "", "err", sn.error().Text()));
        }
        auto sc = client->RInt(ctx, at, "Unsigned32", kFirmwareIdOD);
        Log().Info("brush success read sc", Args("sc", sc.value_or(0), "err", utilx::ErrOf(sc).Text()));
        if (sc) {
          dev.Sc = *sc;
          added(kFirmwareIdOD, dev.Sc);
        }
        auto mach = client->RInt(ctx, at, "Unsigned16", kMachineOD);
        Log().Info("brush success read mach", Args("mach", mach.value_or(0), "err", utilx::ErrOf(mach).Text()));
        // This failure answers with the error and still attaches the identity read so far, where
        // mach is 0.
        if (!mach) {
          ACK a = ackx::ToACK(mach.error());
          a.DATA_ = ToJson(dev);
          a.HasDATA_ = true;
          return a;
        }
        dev.Mach = *mach;
        added(kMachineOD, dev.Mach);
        return ACK::Ok(ToJson(dev));
      });
}

}  // namespace tunivo

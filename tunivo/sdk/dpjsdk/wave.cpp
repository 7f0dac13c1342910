// Wave-record files, under the lock of the project working folder.
#include "tunivo/sdk/dpjsdk/wave.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

#include "tunivo/dpjfile/dpjfile.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"

namespace tunivo::dpjsdk {
namespace fs = std::filesystem;

const utilx::Error ErrBadWaveID = utilx::Error::New("invalid wave record id");

namespace {

// Builds the path without touching the disk. SaveWaveRecord and SaveWaveRecords create the folder;
// reading, deleting and listing do not, so they fail while it is missing.
fs::path waveDir(const std::string& rootPath) { return dpjfile::WorkDir(rootPath) / "wave"; }

// Run before an id is joined to the folder path. With "../x" the join would leave the wave folder,
// and an absolute path would replace it altogether.
utilx::Status checkID(const std::string& id) {
  if (dpjfile::IsBaseName(id)) return utilx::Ok();
  return utilx::Fail(utilx::Wrap(ErrBadWaveID, fmt::format("invalid wave record id \"{}\"", id)));
}

// A folder that already exists is no error: create_directories then leaves ec clear, so callers
// need not look first.
utilx::Status makeDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return utilx::Fail(utilx::Error::New(fmt::format("mkdir {}: {}", dir.string(), ec.message())));
  return utilx::Ok();
}

utilx::Result<std::vector<std::string>> listDir(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> out;
  fs::directory_iterator it(dir, ec), end;
  // Uses the error_code forms, so a failure ends the loop instead of throwing. A failed open or
  // increment leaves ec set, and the names read so far are then dropped rather than returned as a
  // complete list.
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename().string());
  if (ec) return utilx::Fail(utilx::Error::New(fmt::format("open {}: {}", dir.string(), ec.message())));
  // Directory order is unspecified; sorting gives callers the same order on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// "2006-01-02 15-04-05": digits exactly where the layout has them, and a
// real calendar day.
utilx::Result<std::chrono::sys_seconds> parseTs(const std::string& ts) {
  auto bad = [&] {
    return utilx::Fail(
        utilx::Error::New(fmt::format("parsing time \"{}\": not in layout \"2006-01-02 15-04-05\"", ts)));
  };
  static constexpr std::string_view layout = "dddd-dd-dd dd-dd-dd";
  // The length test comes first so that ts[i] below stays in range. "2026-3-01 08-00-00" has 18
  // characters instead of 19 and ends here.
  if (ts.size() != layout.size()) return bad();
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] == 'd' ? (ts[i] < '0' || ts[i] > '9') : ts[i] != layout[i]) return bad();
  }
  // stoi cannot throw here: the loop above has proved that these positions hold digits. It reads
  // base 10, so "08" gives 8.
  auto num = [&](size_t at, size_t n) { return std::stoi(ts.substr(at, n)); };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // The layout accepts any digits, so the ranges are tested here. "2026-02-30 00-00-00" passes the
  // layout but ymd.ok() is false, as February has no day 30.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
    return utilx::Fail(utilx::Error::New(fmt::format("parsing time \"{}\": value out of range", ts)));
  // No time zone is applied. The value serves to order records by their written time, not to name
  // an instant.
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s);
}

}  // namespace

nlohmann::ordered_json ToJson(const WaveCfg& w) { return {{"name", w.Name}, {"ts", w.Ts}, {"id", w.ID}}; }

// Reads the three head fields and ignores other members, so a whole record can be passed in. JSON
// null gives an empty WaveCfg; text that is not JSON, or another non-object value, is an error.
utilx::Result<WaveCfg> WaveCfgFromJson(std::string_view text) {
  auto parsed = utilx::ParseJson<nlohmann::json>(text);
  if (!parsed) return utilx::Fail(utilx::Errorf("invalid wave record: %w", parsed.error()));
  const nlohmann::json j = std::move(*parsed);
  WaveCfg w;
  if (j.is_null()) return w;
  if (!j.is_object())
    return utilx::Fail(utilx::Error::New(fmt::format("json: cannot unmarshal {} into WaveCfg", j.type_name())));
  // Each pair ties a JSON key to the address of its field, so one loop fills all three. A missing
  // or null member leaves its field empty, while a wrong type, as in {"id":7}, fails the whole
  // record.
  for (auto [key, dst] : {std::pair{"name", &w.Name}, std::pair{"ts", &w.Ts}, std::pair{"id", &w.ID}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string())
      return utilx::Fail(utilx::Error::New(
          fmt::format("json: cannot unmarshal {} into field WaveCfg.{} of type string", it->type_name(), key)));
    *dst = it->get<std::string>();
  }
  return w;
}

// Replaces a record of the same id. The text is stored as given, without a check that it is JSON;
// GetAllWaveRecords later skips what it cannot parse.
utilx::Status SaveWaveRecord(const utilx::Context& ctx, const std::string& rootPath, const std::string& id,
                             const std::string& text) {
  if (auto st = checkID(id); !st) return st;
  if (auto e = ctx.Err()) return utilx::Fail(e);
  std::lock_guard lk(dpjfile::WorkDirMutex());
  const auto dir = waveDir(rootPath);
  if (auto st = makeDir(dir); !st) return st;
  return dpjfile::WriteFile(dir / id, text);
}

utilx::Status SaveWaveRecords(const utilx::Context& ctx, const std::string& rootPath,
                              const std::map<std::string, std::string>& records) {
  // Every id is checked before any file changes.
  for (const auto& [id, _] : records)
    if (auto st = checkID(id); !st) return st;
  // The context is asked once, before the lock. A cancel that comes later does not stop the
  // deletes and writes halfway.
  if (auto e = ctx.Err()) return utilx::Fail(e);
  std::lock_guard lk(dpjfile::WorkDirMutex());
  const auto dir = waveDir(rootPath);
  if (auto st = makeDir(dir); !st) return st;
  // Listed before the writes, so the names are those of earlier saves. With "a" and "c" on disk
  // and the map {a: "", b: "new"}, "c" is removed, "a" stays as it is and "b" is written.
  auto names = listDir(dir);
  if (!names) return utilx::Fail(names.error());
  for (const auto& n : *names) {
    if (records.contains(n)) continue;
    std::error_code ec;
    fs::remove(dir / n, ec);
  }
  for (const auto& [id, text] : records) {
    if (text.empty()) {
      utilx::logx::Info("wave not changed ignore", "id", id);
      continue;
    }
    // The first failed write ends the call. Records written before it stay, and so do the
    // deletions.
    if (auto st = dpjfile::WriteFile(dir / id, text); !st) return st;
  }
  return utilx::Ok();
}

utilx::Result<std::string> GetWaveRecord(const utilx::Context& ctx, const std::string& rootPath,
                                         const std::string& id) {
  if (auto st = checkID(id); !st) return utilx::Fail(st.error());
  if (auto e = ctx.Err()) return utilx::Fail(e);
  std::lock_guard lk(dpjfile::WorkDirMutex());
  return dpjfile::ReadFile(waveDir(rootPath) / id);
}

utilx::Status DeleteWaveRecord(const utilx::Context& ctx, const std::string& rootPath, const std::string& id) {
  if (auto st = checkID(id); !st) return st;
  if (auto e = ctx.Err()) return utilx::Fail(e);
  std::lock_guard lk(dpjfile::WorkDirMutex());
  const auto p = waveDir(rootPath) / id;
  std::error_code ec;
  // fs::remove returns false with ec clear when the file is missing. That case is made an error
  // too, with a text of its own because ec has none to give.
  if (!fs::remove(p, ec) || ec)
    return utilx::Fail(utilx::Error::New(
        fmt::format("remove {}: {}", p.string(), ec ? ec.message() : std::string("no such file or directory"))));
  return utilx::Ok();
}

utilx::Result<std::vector<WaveCfg>> GetAllWaveRecords(const utilx::Context& ctx, const std::string& rootPath) {
  if (auto e = ctx.Err()) return utilx::Fail(e);
  // A record's head with its parsed time; t stays empty when Ts does not parse.
  struct Head {
    WaveCfg w;
    std::optional<std::chrono::sys_seconds> t;
  };
  std::vector<Head> heads;
  {
    // The lock covers just the listing and reading, so that the files match the names. Parsing
    // times and sorting work on copies after the block ends.
    std::lock_guard lk(dpjfile::WorkDirMutex());
    const auto dir = waveDir(rootPath);
    auto names = listDir(dir);
    if (!names) return utilx::Fail(names.error());
    for (const auto& id : *names) {
      auto text = dpjfile::ReadFile(dir / id);
      if (!text) {
        utilx::logx::Error("GetAllWaveRecords", "err", text.error(), "id", id);
        // One bad record must not hide the others, so it is logged and left out. A failed listing
        // above, by contrast, fails the call.
        continue;
      }
      auto w = WaveCfgFromJson(*text);
      if (!w) {
        utilx::logx::Error("Unmarshal WaveRecords", "err", w.error(), "id", id);
        continue;
      }
      heads.push_back({std::move(*w), std::nullopt});
    }
  }
  for (auto& h : heads) {
    auto t = parseTs(h.w.Ts);
    if (t) h.t = *t;
    else utilx::logx::Error("Parse Time", "err", t.error(), "ts", h.w.Ts);
  }
  // Timed records sort by time and come before untimed ones. Two untimed records compare false
  // both ways, which keeps the strict weak ordering std::sort demands; their order among
  // themselves is unspecified.
  std::sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) {
    if (a.t && b.t) return *a.t < *b.t;
    return a.t.has_value() && !b.t.has_value();
  });
  std::vector<WaveCfg> out;
  out.reserve(heads.size());
  for (auto& h : heads) out.push_back(std::move(h.w));
  return out;
}

}  // namespace tunivo::dpjsdk

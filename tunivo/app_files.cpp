// The page's way to the user's files: folder, open and save dialogs, plain
// file reads and writes, firmware descriptions, motor-library files that
// never overwrite, a scaled copy of a chosen picture, and the user manual.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tunivo/app.h"
#include "tunivo/binx/exe_bin.h"
#include "tunivo/binx/runner.h"
#include "tunivo/envs/manual.h"
#include "tunivo/imgx/image.h"
#include "tunivo/shell/page_dialogs.h"
#include "utilx/file.h"

namespace tunivo {

namespace {

namespace fs = std::filesystem;
using utilx::logx::Args;

const utilx::Error ErrNgFile = utilx::Error::New("NG_FILE");
// A copy name search that never finds a free name (every look-up fails, or
// a folder full of copies) ends after this many candidates.
constexpr int kMaxCopyTries = 1000;
constexpr uintmax_t kMaxFirmwareBytes = 16u << 20;
// The width of the picture copy the page shows.
constexpr uint32_t kPicWidth = 150;
constexpr int kPicJpegQuality = 45;
constexpr std::string_view kCopyMark = "-副本";

utilx::Error SysErr(std::string_view op, const std::string& path, int err) {
  return utilx::Errorf("%s %s: %s", op, path, std::strerror(err));
}

utilx::Result<std::string> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utilx::Fail(SysErr("open", path, errno));
  auto text = utilx::ReadAll(fd, path);
  ::close(fd);
  return text;
}

// Replaces the file whole; an existing file keeps its permissions.
utilx::Status WriteWhole(const std::string& path, std::string_view bytes) {
  mode_t mode = 0644;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  return utilx::ReplaceFile(path, mode, bytes);
}

ACK FailWith(const utilx::Error& err, Json data_) {
  ACK a = ackx::ToACK(err);
  a.DATA_ = std::move(data_);
  a.HasDATA_ = true;
  return a;
}

// The base name of path, either separator counting.
std::string BaseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

struct FileInfo {
  std::string Name;
  std::string Path;
  int64_t Size = 0;
};

Json FileJson(const FileInfo& f) { return Json{{"name", f.Name}, {"path", f.Path}, {"size", f.Size}}; }

utilx::Result<FileInfo> StatFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return utilx::Fail(SysErr("stat", path, errno));
  return FileInfo{BaseName(path), path, static_cast<int64_t>(st.st_size)};
}

// The next candidate after a taken name: "a.x" -> "a-副本.x" -> "a-副本(1).x"
// -> "a-副本(2).x" ...
std::string NextCopyName(const std::string& name, utilx::logx::Logger& log) {
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  if (stem.ends_with(kCopyMark)) return stem + "(1)" + ext;
  if (stem.ends_with(')')) {
    size_t open = stem.rfind('(');
    if (open != std::string::npos && open + 2 < stem.size() &&
        std::string_view(stem).substr(0, open).ends_with(kCopyMark)) {
      std::string_view digits = std::string_view(stem).substr(open + 1, stem.size() - open - 2);
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size() && n < UINT64_MAX) {
        log.Info("rename mt lib file", Args("name", stem, "oldnum", n, "newNum", n + 1));
        return stem.substr(0, open) + "(" + std::to_string(n + 1) + ")" + ext;
      }
    }
  }
  return stem + std::string(kCopyMark) + ext;
}

// A path in dir for name that no file holds yet. A look-up that fails for
// another reason than absence counts as taken.
utilx::Result<std::string> FreePath(const std::string& dir, const std::string& entry, utilx::logx::Logger& log) {
  std::string name = entry;
  for (int tries = 0; tries < kMaxCopyTries; ++tries) {
    const std::string path = (fs::path(dir) / name).string();
    log.Info("getNewFilePath", Args("filePath", path));
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (st.type() == fs::file_type::not_found) return path;
    name = NextCopyName(name, log);
  }
  return utilx::Fail(utilx::Errorf("no free file name for %s in %s after %d tries", entry, dir, kMaxCopyTries));
}

// "name" without the extension: the text from the last "." after the last separator.
std::string StemOf(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

void App::bindFiles(shell::Bridge& b) {
  auto noDialogs = [] { return utilx::Error::New("no dialogs"); };

  b.Register("OpenFolderDir", [this, noDialogs](std::string dir) -> ACK {
    shell::DialogOptions o;
    if (!dir.empty()) {
      // Only a folder known to be missing is dropped; any other look-up
      // failure leaves it to the dialog.
      std::error_code ec;
      if (fs::status(dir, ec).type() != fs::file_type::not_found) o.DefaultDirectory = dir;
    }
    if (!Dialogs()) return FailWith(noDialogs(), "");
    auto chosen = Dialogs()->OpenDirectory(Ctx(), o);
    if (!chosen) return FailWith(chosen.error(), "");
    return ACK::Ok(*chosen);
  });

  b.Register("OpenDir", [this](std::string dir) -> utilx::Status {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    if (ec) return utilx::Fail(utilx::Errorf("absolute %s: %s", dir, ec.message()));
    Log().Info("OpenDir", Args("dir", dir, "absPath", abs.string()));
    // The desktop's opener shows a folder in the file manager and returns.
    return binx::DefaultRunner()->Run(Ctx(), {"xdg-open", abs.string()}, RootPath().empty() ? "." : RootPath());
  });

  auto firmwareInfo = [](const std::string& path) -> ACK {
    // A firmware file is text of a few hundred KB; a far larger one is not
    // one and is not read into memory.
    std::error_code ec;
    if (const auto size = fs::file_size(path, ec); !ec && size > kMaxFirmwareBytes) return ackx::ToACK(ErrNgFile);
    auto text = ReadWhole(path);
    if (!text) return ackx::ToACK(text.error());
    size_t lf = text->find('\n');
    if (lf == std::string::npos) return ackx::ToACK(ErrNgFile);
    return ACK::Ok(Json{{"path", path}, {"name", StemOf(path)}, {"desc", text->substr(0, lf)}});
  };
  b.Register("GetFirmwareInfo", firmwareInfo);
  b.Register("SelectFirmware", [this, noDialogs, firmwareInfo]() -> ACK {
    shell::DialogOptions o;
    o.Filters = {shell::FileFilter{"Velor (*.velor)", "*.velor"}};
    if (!Dialogs()) return ackx::ToACK(noDialogs());
    auto chosen = Dialogs()->OpenFile(Ctx(), o);
    if (!chosen) return ackx::ToACK(chosen.error());
    return firmwareInfo(*chosen);
  });

  b.Register("WriteFile", [this](std::string path, std::string text) -> ACK {
    Log().Info("WriteFile", Args("path", path));
    return ackx::ToACK(utilx::ErrOf(WriteWhole(path, text)));
  });

  // Asks for a path and writes bytes there; null on a cancel or a dialog failure.
  auto saveChosen = [this](const shell::DialogOptions& o,
                           const std::function<std::string(const std::string& path)>& content) -> std::optional<ACK> {
    if (!Dialogs()) return std::nullopt;
    auto chosen = Dialogs()->SaveFile(Ctx(), o);
    if (!chosen || chosen->empty()) return std::nullopt;
    const std::string bytes = content(*chosen);
    Log().Info("SaveFile", Args("filePath", *chosen, "content", bytes.size()));
    if (auto st = WriteWhole(*chosen, bytes); !st) return FailWith(st.error(), *chosen);
    return ACK::Ok(*chosen);
  };

  b.Register("SaveFile", [saveChosen](std::map<std::string, std::string> byExt, shell::DialogOptions o) {
    return saveChosen(o, [&](const std::string& path) -> std::string {
      if (byExt.size() == 1) return byExt.begin()->second;
      auto it = byExt.find(fs::path(path).extension().string());
      return it == byExt.end() ? std::string() : it->second;
    });
  });

  b.Register("SavePNG", [saveChosen](std::vector<int64_t> values, shell::DialogOptions o) -> std::optional<ACK> {
    // Each value must be a byte: a larger one would be cut silently.
    std::string bytes;
    bytes.reserve(values.size());
    for (int64_t v : values) {
      if (v < 0 || v > 255) return ackx::ToACK(utilx::Errorf("SavePNG: %d is not a byte value", v));
      bytes += static_cast<char>(v);
    }
    return saveChosen(o, [&](const std::string&) { return bytes; });
  });

  b.Register("SaveMcLib", [this, noDialogs](std::map<std::string, std::string> files) -> std::optional<ACK> {
    if (!Dialogs()) return ackx::ToACK(noDialogs());
    auto dir = Dialogs()->OpenDirectory(Ctx(), shell::DialogOptions{});
    if (!dir) {
      Log().Error("SaveMcLib", Args("err", dir.error().Text()));
      return ackx::ToACK(dir.error());
    }
    Log().Info("SaveMcLib", Args("path", *dir));
    if (dir->empty()) return std::nullopt;
    // The names come from the page: each must stay one file in the chosen
    // folder. Checked before anything is written.
    for (const auto& [name, text] : files)
      if (!shell::IsBaseName(name)) return FailWith(utilx::Errorf("%w: %s", shell::ErrBadFileName, name), *dir);
    for (const auto& [name, text] : files) {
      auto path = FreePath(*dir, name, Log());
      if (!path) return FailWith(path.error(), *dir);
      Log().Info("SaveMcLib", Args("dirPath", *dir, "filePath", *path, "content", text.size()));
      if (auto st = WriteWhole(*path, text); !st) return FailWith(st.error(), *dir);
    }
    return ACK::Ok(*dir);
  });

  b.Register("OpenFile", [this, noDialogs](shell::DialogOptions o) -> ACK {
    if (!Dialogs()) return ackx::ToACK(noDialogs());
    auto chosen = Dialogs()->OpenFile(Ctx(), o);
    if (!chosen) return ackx::ToACK(chosen.error());
    auto text = ReadWhole(*chosen);
    if (!text) return ackx::ToACK(text.error());
    ACK a = ACK::Ok(std::move(*text));
    a.DATA_ = *chosen;
    a.HasDATA_ = true;
    return a;
  });

  b.Register("OpenMultipleFiles", [this, noDialogs](shell::DialogOptions o) -> std::optional<ACK> {
    if (!Dialogs()) return ackx::ToACK(noDialogs());
    auto chosen = Dialogs()->OpenMultipleFiles(Ctx(), o);
    if (!chosen) return ackx::ToACK(chosen.error());
    if (chosen->empty()) return std::nullopt;
    Json texts = Json::array();
    for (const auto& path : *chosen) {
      auto text = ReadWhole(path);
      if (!text) return ackx::ToACK(text.error());
      texts.push_back(std::move(*text));
    }
    return ACK::Ok(std::move(texts));
  });

  b.Register("ChooseFile", [this, noDialogs](shell::DialogOptions o) -> ACK {
    if (!Dialogs()) return ackx::ToACK(noDialogs());
    auto chosen = Dialogs()->OpenFile(Ctx(), o);
    if (!chosen) {
      Log().Error("[APP] choose file", Args("err", chosen.error().Text()));
      return ackx::ToACK(chosen.error());
    }
    auto info = StatFile(*chosen);
    if (!info) {
      Log().Error("[APP] get file info", Args("err", info.error().Text()));
      return ackx::ToACK(info.error());
    }
    return ACK::Ok(FileJson(*info));
  });

  b.Register("ChooseImgFile", [this, noDialogs](std::string title) -> ACK {
    auto fail = [this](const char* what, const utilx::Error& err) {
      Log().Error(what, Args("err", err.Text()));
      return ackx::ToACK(err);
    };
    shell::DialogOptions o;
    o.Title = title;
    o.Filters = {shell::FileFilter{"图片 (*.png;*.jpg;*.jpeg)", "*.png;*.jpg;*.jpeg"}};
    if (!Dialogs()) return fail("[APP] choose img file", noDialogs());
    auto chosen = Dialogs()->OpenFile(Ctx(), o);
    if (!chosen) return fail("[APP] choose img file", chosen.error());

    int fd = ::open(chosen->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("[APP] open img file", SysErr("open", *chosen, errno));
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail("[APP] get img file info", SysErr("stat", *chosen, errno));
    // A file past the bound is not even read.
    if (static_cast<uint64_t>(st.st_size) > imgx::kMaxFileBytes)
      return fail("[APP] decode img file",
                  utilx::Errorf("%w: %d bytes (at most %d)", imgx::ErrTooLarge, st.st_size, imgx::kMaxFileBytes));
    auto bytes = utilx::ReadAll(fd, *chosen);
    if (!bytes) return fail("[APP] open img file", bytes.error());
    auto decoded = imgx::Decode(*bytes);  // the header's size is checked first
    if (!decoded) return fail("[APP] decode img file", decoded.error());

    imgx::Image small = imgx::ScaleToWidth(decoded->image, kPicWidth);
    auto encoded =
        decoded->format == imgx::Format::JPEG ? imgx::EncodeJPEG(small, kPicJpegQuality) : imgx::EncodePNG(small);
    if (!encoded) return fail("[APP] encode img file", encoded.error());
    Json j = FileJson(FileInfo{BaseName(*chosen), *chosen, static_cast<int64_t>(st.st_size)});
    j["base64"] = imgx::Base64(*encoded);
    return ACK::Ok(std::move(j));
  });

  b.Register("OpenPdfDoc", [this](std::string lang) -> ACK {
    const std::string name = lang == "en-US" ? "help_en.pdf" : "help_zh.pdf";
    const fs::path folder = RootPath().empty() ? fs::path(".") : fs::path(RootPath());
    const std::string path = (folder / name).string();
    // A manual already in the working folder is used as it is.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return ackx::ToACK(SysErr("stat", path, errno));
      auto carried = envs::manual::ShippedFile(name);
      if (!carried) return ackx::ToACK(utilx::Errorf("the user manual %s is not in this build", name));
      std::string_view bytes(reinterpret_cast<const char*>(carried->data()), carried->size());
      if (auto w = utilx::ReplaceFile(path, 0644, bytes); !w) return ackx::ToACK(w.error());
    }
    auto bin = binx::NEW(path);
    if (!bin) return ackx::ToACK(bin.error());
    return ackx::ToACK(utilx::ErrOf(bin->Open(true)));
  });
}

}  // namespace tunivo

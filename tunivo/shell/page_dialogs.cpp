/*
 * Lets the page show the file dialogs while this side decides which paths count. ask sends the
 * dialog out as an event, waits for the matching answer or the end of the context, and hands the
 * answer to Check, which returns resolved paths. List supplies the folders that the page browses
 * meanwhile. Both resolve symlinks first and compare with home_ afterwards, so a link cannot lead
 * out of the home folder. home_ is resolved in the constructor and only read by the other methods
 * here.
 */
#include "tunivo/shell/page_dialogs.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "utilx/chan.h"

namespace tunivo::shell {

namespace fs = std::filesystem;

const utilx::Error ErrOutsideHome = utilx::Error::New("outside the home folder");
const utilx::Error ErrBadFileName = utilx::Error::New("invalid file name");

namespace {

const utilx::Error ErrBadAnswer = utilx::Error::New("dialog: answer not understood");
const utilx::Error ErrNotFolder = utilx::Error::New("not a folder");
const utilx::Error ErrNotFile = utilx::Error::New("not a file");

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or a lead that
    // UTF-8 does not have.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

const char* ModeName(PageDialogs::Mode m) {
  switch (m) {
    case PageDialogs::Mode::Folder:
      return "folder";
    case PageDialogs::Mode::File:
      return "file";
    case PageDialogs::Mode::Files:
      return "files";
    case PageDialogs::Mode::Save:
      return "save";
  }
  return "file";
}

utilx::Error SysErr(const fs::path& p, const std::error_code& ec) {
  return utilx::Errorf("%s: %s", p.string(), ec.message());
}

}  // namespace

// Refuses ".." anywhere, so "a..b" fails too. Bytes above 0x7F pass the loop and are judged by
// ValidUtf8, because a name that is not UTF-8 would not survive the trip through JSON text
// unchanged.
bool IsBaseName(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return ValidUtf8(name);
}

void to_json(Json& j, const FolderEntry& e) { j = Json{{"name", e.name}, {"dir", e.dir}, {"size", e.size}}; }

void to_json(Json& j, const FolderListing& l) {
  j = Json{
      {"path", l.path}, {"parent", l.parent}, {"home", l.home}, {"entries", l.entries}, {"truncated", l.truncated}};
}

// Prefers an absolute HOME, then the user's passwd entry, and returns an empty path when neither
// gives a folder.
fs::path HomeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h && fs::path(h).is_absolute()) return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, hence the fixed size.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry also returns 0, with found left null. pw_dir points into buf, so it is
  // copied into the returned path before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

PageDialogs::PageDialogs(Bridge& bridge, const fs::path& home) : bridge_(bridge) {
  std::error_code ec;
  // Other paths are compared in canonical form, so a home folder that is itself a symlink must be
  // resolved too, or nothing would be found inside it.
  home_ = fs::canonical(home, ec);
  if (ec) home_ = home.lexically_normal();
}

bool PageDialogs::inside(const fs::path& resolved) const {
  // An empty home_ would match every path in the comparison below, so it is made to match none.
  if (home_.empty() || !resolved.is_absolute()) return false;
  // Compares whole components: /home/anna is not inside /home/ann, though the text starts the
  // same. The home folder counts as inside itself. The argument must already be canonical, since
  // ".." is not interpreted here.
  return std::mismatch(home_.begin(), home_.end(), resolved.begin(), resolved.end()).first == home_.end();
}

utilx::Result<FolderListing> PageDialogs::List(const std::string& folder) const {
  fs::path want = folder.empty() ? home_ : fs::path(folder);
  // A relative path would be resolved against the process's working directory.
  if (!want.is_absolute()) return utilx::Fail(ErrOutsideHome);
  std::error_code ec;
  fs::path dir = fs::canonical(want, ec);
  if (ec) return utilx::Fail(SysErr(want, ec));
  if (!inside(dir)) return utilx::Fail(ErrOutsideHome);
  if (!fs::is_directory(dir, ec)) return utilx::Fail(ErrNotFolder);

  FolderListing out;
  out.path = dir.string();
  out.home = home_.string();
  // The home folder gets no parent, as the folder above it would be refused.
  if (dir != home_) out.parent = dir.parent_path().string();
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return utilx::Fail(SysErr(dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return utilx::Fail(SysErr(dir, ec));
    std::string name = it->path().filename().string();
    if (!IsBaseName(name)) continue;  // it could not be chosen anyway
    std::error_code sec;
    fs::file_status st = it->status(sec);  // follows a symlink
    if (sec) continue;                     // dangling
    if (it->is_symlink(sec)) {
      fs::path target = fs::canonical(it->path(), sec);
      // A link that leads outside is left out of the listing, in line with Check refusing it.
      if (sec || !inside(target)) continue;
    }
    FolderEntry e{name, fs::is_directory(st), 0};
    if (!e.dir) {
      // Sockets, pipes and devices are not offered.
      if (!fs::is_regular_file(st)) continue;
      auto size = fs::file_size(it->path(), sec);
      e.size = sec ? 0 : static_cast<int64_t>(size);
    }
    // Tested before adding, so a folder with exactly kMaxEntries usable entries is not marked
    // truncated. Sorting follows the cut and orders only the entries kept.
    if (out.entries.size() == kMaxEntries) {
      out.truncated = true;
      break;
    }
    out.entries.push_back(std::move(e));
  }
  std::sort(out.entries.begin(), out.entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    // Folders come first; within each group names are ordered by byte, so "Z" sorts before "a".
    if (a.dir != b.dir) return a.dir;
    return a.name < b.name;
  });
  return out;
}

// Null means cancelled and gives an empty list, as does an empty array. One bad path fails the
// whole answer.
utilx::Result<std::vector<std::string>> PageDialogs::Check(Mode mode, const Json& answer) const {
  if (answer.is_null()) return std::vector<std::string>{};
  if (!answer.is_array()) return utilx::Fail(ErrBadAnswer);
  if (mode != Mode::Files && answer.size() > 1) return utilx::Fail(ErrBadAnswer);
  std::vector<std::string> out;
  for (const auto& a : answer) {
    if (!a.is_string()) return utilx::Fail(ErrBadAnswer);
    fs::path p = a.get<std::string>();
    if (!p.is_absolute()) return utilx::Fail(ErrOutsideHome);
    std::error_code ec;
    if (mode == Mode::Save) {
      std::string name = p.filename().string();
      if (!IsBaseName(name)) return utilx::Fail(ErrBadFileName);
      // The file may not exist yet and could not be resolved itself, so its folder is resolved and
      // the name put back: with link pointing to /home/a/docs, /home/a/link/n.txt becomes
      // /home/a/docs/n.txt.
      fs::path parent = fs::canonical(p.parent_path(), ec);
      if (ec) return utilx::Fail(SysErr(p.parent_path(), ec));
      if (!inside(parent)) return utilx::Fail(ErrOutsideHome);
      if (!fs::is_directory(parent, ec)) return utilx::Fail(ErrNotFolder);
      fs::path full = parent / name;
      // What is there already is written through: it must stay inside too.
      if (fs::exists(fs::symlink_status(full, ec))) {
        // symlink_status also reports a dangling link as existing; resolving it fails here, so it
        // is refused.
        fs::path target = fs::canonical(full, ec);
        if (ec) return utilx::Fail(SysErr(full, ec));
        if (!inside(target)) return utilx::Fail(ErrOutsideHome);
        if (fs::is_directory(target, ec)) return utilx::Fail(ErrNotFile);
      }
      out.push_back(full.string());
      continue;
    }
    // In the open modes the path must exist, because canonical fails on a missing one.
    fs::path resolved = fs::canonical(p, ec);
    if (ec) return utilx::Fail(SysErr(p, ec));
    if (!inside(resolved)) return utilx::Fail(ErrOutsideHome);
    if (mode == Mode::Folder ? !fs::is_directory(resolved, ec) : !fs::is_regular_file(resolved, ec))
      return utilx::Fail(mode == Mode::Folder ? ErrNotFolder : ErrNotFile);
    out.push_back(resolved.string());
  }
  return out;
}

utilx::Result<std::vector<std::string>> PageDialogs::ask(const utilx::Context& ctx, Mode mode, const DialogOptions& o) {
  // A context that has already ended sends no event to the page.
  if (auto err = ctx.Err()) return utilx::Fail(err);
  // Shared by all instances and atomic, since several callers may ask at once. The id is part of
  // the answer's event name, which keeps concurrent dialogs apart.
  static std::atomic<uint64_t> next{0};
  const std::string id = fmt::format("d{}", ++next);

  // The page starts where it was told when that is inside the home folder.
  std::string start = home_.string();
  if (!o.DefaultDirectory.empty()) {
    std::error_code ec;
    fs::path d = fs::canonical(o.DefaultDirectory, ec);
    // A default folder that is missing or outside is passed over without an error, and start stays
    // at the home folder.
    if (!ec && inside(d) && fs::is_directory(d, ec)) start = d.string();
  }
  Json filters = Json::array();
  if (mode != Mode::Folder)
    for (const auto& f : o.Filters) filters.push_back(Json{{"DisplayName", f.DisplayName}, {"Pattern", f.Pattern}});
  Json options = {{"Title", o.Title},
                  {"DefaultDirectory", start},
                  {"DefaultFilename", IsBaseName(o.DefaultFilename) ? o.DefaultFilename : std::string()},
                  {"Filters", filters},
                  {"ShowHiddenFiles", o.ShowHiddenFiles}};

  utilx::Chan<Json> answered(1);
  // Subscribed before the dialog is announced, so that a quick answer is not missed. An answer
  // without arguments becomes null, which Check reads as cancelled.
  EventWait wait = bridge_.Once("shell:dialog:answer:" + id, [answered](const Json& args) mutable {
    answered.TrySend(args.empty() ? Json(nullptr) : args[0]);
  });
  bridge_.Emit("shell:dialog", id, ModeName(mode), options);

  std::optional<Json> answer;
  int got = utilx::Select(ctx, utilx::OnRecv(answered, answer));
  wait.Cancel();
  // Sent whether an answer came or the context ended, so the page learns in both cases that the
  // dialog is over.
  bridge_.Emit("shell:dialog:end", id);
  // Without an answer the context's error is returned, or ErrCanceled when it has none.
  if (got != 0 || !answer) return utilx::Fail(ctx.Err() ? ctx.Err() : utilx::ErrCanceled);
  return Check(mode, *answer);
}

utilx::Result<std::string> PageDialogs::OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) {
  return FirstPath(ask(ctx, Mode::Folder, o));
}

utilx::Result<std::string> PageDialogs::OpenFile(const utilx::Context& ctx, const DialogOptions& o) {
  return FirstPath(ask(ctx, Mode::File, o));
}

utilx::Result<std::vector<std::string>> PageDialogs::OpenMultipleFiles(const utilx::Context& ctx,
                                                                       const DialogOptions& o) {
  return ask(ctx, Mode::Files, o);
}

utilx::Result<std::string> PageDialogs::SaveFile(const utilx::Context& ctx, const DialogOptions& o) {
  return FirstPath(ask(ctx, Mode::Save, o));
}

void RegisterPageDialogOps(Bridge& bridge, std::shared_ptr<PageDialogs> dialogs) {
  // The handler holds its own shared_ptr, which keeps the dialogs alive as long as the handler
  // exists.
  bridge.Register("ShellListFolder",
                  [dialogs](std::string folder) -> utilx::Result<FolderListing> { return dialogs->List(folder); });
}

}  // namespace tunivo::shell

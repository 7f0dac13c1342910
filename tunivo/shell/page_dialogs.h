#pragma once
// File dialogs that the page draws, for serve mode, where the program has no
// window of its own. The program asks every open page with the event
//   "shell:dialog"  [id, mode ("folder"|"file"|"files"|"save"), options]
// and takes the first answer, the page event
//   "shell:dialog:answer:<id>"  [null (a cancel) | [path, ...]]
// after which the pages are told "shell:dialog:end" [id] to close theirs.
// The page browses with the operation
//   ShellListFolder  (folder, "" for the home folder)  answers a FolderListing
// Everything stays within one folder, the user's home: listings and answers
// are checked here (names as everywhere, paths resolved, symlinks followed),
// since the page's word is no more trusted than any other input.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tunivo/shell/bridge.h"
#include "tunivo/shell/dialogs.h"

namespace tunivo::shell {

// "outside the home folder": a listing or an answer that leaves the home folder.
extern const utilx::Error ErrOutsideHome;
// "invalid file name": an answered name that cannot be one path component.
extern const utilx::Error ErrBadFileName;

// A name that may become one path component: not empty, not "." or "..", no
// "/", "\\", "..", NUL or control characters, valid UTF-8.
bool IsBaseName(std::string_view name);

struct FolderEntry {
  std::string name;
  bool dir = false;
  int64_t size = 0;  // files only
};

struct FolderListing {
  std::string path;    // the folder, resolved
  std::string parent;  // "" at the home folder
  std::string home;
  std::vector<FolderEntry> entries;  // folders first, then files, each by name
  bool truncated = false;            // more entries than a listing carries
};

void to_json(Json& j, const FolderEntry& e);
void to_json(Json& j, const FolderListing& l);

// The user's home folder: $HOME when set and absolute, else the password entry's.
std::filesystem::path HomeFolder();

class PageDialogs : public Dialogs {
 public:
  static constexpr size_t kMaxEntries = 5000;

  // home must exist; bridge must outlive every dialog asked.
  PageDialogs(Bridge& bridge, const std::filesystem::path& home);

  utilx::Result<std::string> OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::string> OpenFile(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::vector<std::string>> OpenMultipleFiles(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::string> SaveFile(const utilx::Context& ctx, const DialogOptions& o) override;

  // The folder's entries that the page may offer; "" is the home folder.
  utilx::Result<FolderListing> List(const std::string& folder) const;

  enum class Mode { Folder, File, Files, Save };
  // What the page answered, checked: resolved paths inside the home folder,
  // of the kind the mode asks for; an empty list for a cancel.
  utilx::Result<std::vector<std::string>> Check(Mode mode, const Json& answer) const;

 private:
  utilx::Result<std::vector<std::string>> ask(const utilx::Context& ctx, Mode mode, const DialogOptions& o);
  bool inside(const std::filesystem::path& resolved) const;

  Bridge& bridge_;
  std::filesystem::path home_;  // resolved
};

// Registers ShellListFolder over dialogs.
void RegisterPageDialogOps(Bridge& bridge, std::shared_ptr<PageDialogs> dialogs);

}  // namespace tunivo::shell

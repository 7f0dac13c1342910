#pragma once
// The native file dialogs the application object opens for the page. The
// window implements them; test builds use ScriptedDialogs. An empty path (or
// an empty list) means the user cancelled.

#include <string>
#include <vector>

#include "tunivo/shell/args.h"
#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::shell {

struct FileFilter {
  std::string DisplayName;
  std::string Pattern;  // masks separated by ";", e.g. "*.png;*.jpg"
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// The options the page hands over; save dialogs ignore ResolvesAliases.
struct DialogOptions {
  std::string DefaultDirectory;
  std::string DefaultFilename;
  std::string Title;
  std::vector<FileFilter> Filters;
  bool ShowHiddenFiles = false;
  bool CanCreateDirectories = false;
  bool ResolvesAliases = false;
  bool TreatPackagesAsDirectories = false;
  friend bool operator==(const DialogOptions&, const DialogOptions&) = default;
};

void from_json(const Json& j, FileFilter& f);
void from_json(const Json& j, DialogOptions& o);

// The one path a single-choice dialog answered, or "" when it was cancelled.
utilx::Result<std::string> FirstPath(utilx::Result<std::vector<std::string>> paths);

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each waits for the user; ctx ends the wait (the dialog is then closed).
  virtual utilx::Result<std::string> OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) = 0;
  virtual utilx::Result<std::string> OpenFile(const utilx::Context& ctx, const DialogOptions& o) = 0;
  virtual utilx::Result<std::vector<std::string>> OpenMultipleFiles(const utilx::Context& ctx,
                                                                    const DialogOptions& o) = 0;
  virtual utilx::Result<std::string> SaveFile(const utilx::Context& ctx, const DialogOptions& o) = 0;
};

}  // namespace tunivo::shell

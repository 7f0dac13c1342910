/*
 * Fills the dialog options from the page's JSON and narrows a list of chosen paths to a single
 * one.
 */
#include "tunivo/shell/dialogs.h"

namespace tunivo::shell {

void from_json(const Json& j, FileFilter& f) {
  ReadField(j, "DisplayName", f.DisplayName);
  ReadField(j, "Pattern", f.Pattern);
}

void from_json(const Json& j, DialogOptions& o) {
  ReadField(j, "DefaultDirectory", o.DefaultDirectory);
  ReadField(j, "DefaultFilename", o.DefaultFilename);
  ReadField(j, "Title", o.Title);
  ReadField(j, "Filters", o.Filters);
  ReadField(j, "ShowHiddenFiles", o.ShowHiddenFiles);
  ReadField(j, "CanCreateDirectories", o.CanCreateDirectories);
  ReadField(j, "ResolvesAliases", o.ResolvesAliases);
  ReadField(j, "TreatPackagesAsDirectories", o.TreatPackagesAsDirectories);
}

utilx::Result<std::string> FirstPath(utilx::Result<std::vector<std::string>> paths) {
  // An error passes through unchanged, while an empty list becomes "", so callers can tell a
  // failure from a cancelled dialog. Paths after the first are dropped.
  if (!paths) return utilx::Fail(paths.error());
  return paths->empty() ? std::string() : paths->front();
}

}  // namespace tunivo::shell

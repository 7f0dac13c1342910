/*
 * Ties logger names to rotating files. NamedLogger builds the writer, registers it and wraps it in
 * a text logger, so that the registry and the logger share one writer. The cleaner asks the same
 * registry for the file names in use.
 */
#include "tunivo/xlog/registry.h"

#include <fmt/format.h>

namespace tunivo::xlog {

namespace fs = std::filesystem;
using utilx::logx::Level;
using utilx::logx::TextHandler;

void Registry::Register(std::string name, std::shared_ptr<RotatingWriter> w) {
  std::lock_guard lk(mu_);
  // A replaced writer lives on for as long as a logger made over it still holds it.
  writers_[std::move(name)] = std::move(w);
}

std::vector<std::shared_ptr<RotatingWriter>> Registry::Writers() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<RotatingWriter>> out;
  for (const auto& [_, w] : writers_) out.push_back(w);
  return out;
}

std::set<std::string> Registry::ActiveBaseNames() const {
  std::set<std::string> out;
  // Works on the copy from Writers, which takes and releases mu_ itself; locking mu_ here as well
  // would deadlock.
  for (const auto& w : Writers()) out.insert(w->Filename().filename().string());
  return out;
}

Registry& Logs() {
  static auto* r = new Registry();  // used by the logging of exiting threads
  return *r;
}

fs::path LogPath(const fs::path& root, std::string_view name) { return root / "logs" / fmt::format("{}.log", name); }

utilx::logx::SlogPtr NewTextLogger(std::shared_ptr<RotatingWriter> w) {
  TextHandler::Options o;
  o.minLevel = Level::Debug;
  // The sink owns a share of the writer, so the file stays usable for as long as the logger
  // exists.
  auto sink = [w = std::move(w)](std::string_view line) { (void)w->Write(line); };
  return std::make_shared<utilx::logx::Slog>(std::make_shared<TextHandler>(std::move(sink), o));
}

utilx::logx::SlogPtr NamedLogger(Registry& reg, const fs::path& root, std::string_view name, uint64_t maxSize) {
  auto w = std::make_shared<RotatingWriter>(LogPath(root, name), maxSize);
  reg.Register(std::string(name), w);
  return NewTextLogger(std::move(w));
}

utilx::Result<fs::path> WorkingFolder() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  if (ec) return utilx::Fail(utilx::Errorf("working folder: %s", ec.message()));
  return p;
}

utilx::Result<utilx::logx::SlogPtr> GetNamedLogger(std::string_view name) {
  // Read once per call: a later change of the working folder does not move loggers already made.
  auto root = WorkingFolder();
  if (!root) return utilx::Fail(root.error());
  return NamedLogger(Logs(), *root, name);
}

}  // namespace tunivo::xlog

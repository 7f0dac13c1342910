/*
 * Serves "/resources/..." paths through a lookup function, typing each body by its content and
 * logging each miss.
 */
#include "tunivo/shell/resources.h"

#include "tunivo/binx/sniff.h"

namespace tunivo::shell {

// One sniffer for the program: the resource handler uses the shared one.
std::string SniffContentType(std::span<const uint8_t> data) { return binx::DetectContentType(std::as_bytes(data)); }

ResourceHandler::ResourceHandler(AssetHandler::Lookup files, std::shared_ptr<utilx::logx::Logger> log)
    : files_(std::move(files)), log_(log ? std::move(log) : utilx::logx::Default()) {}

HttpResponse ResourceHandler::Handle(const std::string& path) {
  if (!path.starts_with("/resources/")) return NotFound();
  // Only the leading slash goes: "/resources/logo.png" is looked up as "resources/logo.png".
  std::string name = path.substr(1);
  if (files_) {
    if (auto data = files_(name)) {
      return HttpResponse{200,
                          {{"Content-Type", SniffContentType(*data)}},
                          std::string(reinterpret_cast<const char*>(data->data()), data->size())};
    }
  }
  // Reached when the lookup function is empty or finds nothing; paths without the prefix returned
  // earlier and are not logged.
  log_->Error("read embedded resource error",
              utilx::logx::Args("path", path, "err", "open " + name + ": file does not exist"));
  return NotFound();
}

}  // namespace tunivo::shell

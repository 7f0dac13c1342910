#pragma once
// The handler for paths the page's own files lack: "/resources/..." is read
// from the embedded folder "resources" beside the built page and typed from its
// content; everything else is 404.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tunivo/shell/serve.h"
#include "utilx/logx/logger.h"

namespace tunivo::shell {

// The content type that the WHATWG MIME sniffing rules give for data (at most
// its first 512 bytes decide); "application/octet-stream" when none fits.
std::string SniffContentType(std::span<const uint8_t> data);

class ResourceHandler : public RequestHandler {
 public:
  ResourceHandler(AssetHandler::Lookup files, std::shared_ptr<utilx::logx::Logger> log = nullptr);
  HttpResponse Handle(const std::string& path) override;

 private:
  AssetHandler::Lookup files_;
  std::shared_ptr<utilx::logx::Logger> log_;
};

}  // namespace tunivo::shell

#include "tunivo/shell/resources.h"

#include <algorithm>
#include <array>

namespace tunivo::shell {

namespace {

struct Sig {
  std::string_view mask;     // empty: all ones
  std::string_view pattern;
  bool skipWhitespace;
  std::string_view type;
};

using namespace std::string_view_literals;

// Exact and masked signatures, in the order the rules try them.
const Sig kSigs[] = {
    {""sv, "%PDF-"sv, false, "application/pdf"sv},
    {""sv, "%!PS-Adobe-"sv, false, "application/postscript"sv},
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false, "text/plain; charset=utf-16le"sv},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"sv},
    {""sv, "\x00\x00\x01\x00"sv, false, "image/x-icon"sv},
    {""sv, "\x00\x00\x02\x00"sv, false, "image/x-icon"sv},
    {""sv, "BM"sv, false, "image/bmp"sv},
    {""sv, "GIF87a"sv, false, "image/gif"sv},
    {""sv, "GIF89a"sv, false, "image/gif"sv},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, false, "image/webp"sv},
    {""sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, false, "image/png"sv},
    {""sv, "\xFF\xD8\xFF"sv, false, "image/jpeg"sv},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00" "AIFF"sv, false, "audio/aiff"sv},
    {""sv, "ID3"sv, false, "audio/mpeg"sv},
    {""sv, "OggS\x00"sv, false, "application/ogg"sv},
    {""sv, "MThd\x00\x00\x00\x06"sv, false, "audio/midi"sv},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "AVI "sv, false, "video/avi"sv},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, false, "audio/wave"sv},
    {""sv, "\x1A\x45\xDF\xA3"sv, false, "video/webm"sv},
    {""sv, "\x00\x01\x00\x00"sv, false, "font/ttf"sv},
    {""sv, "OTTO"sv, false, "font/otf"sv},
    {""sv, "ttcf"sv, false, "font/collection"sv},
    {""sv, "wOFF"sv, false, "font/woff"sv},
    {""sv, "wOF2"sv, false, "font/woff2"sv},
    {""sv, "\x1F\x8B\x08"sv, false, "application/x-gzip"sv},
    {""sv, "PK\x03\x04"sv, false, "application/zip"sv},
    {""sv, "Rar!\x1A\x07\x00"sv, false, "application/x-rar-compressed"sv},
    {""sv, "Rar!\x1A\x07\x01\x00"sv, false, "application/x-rar-compressed"sv},
    {""sv, "\x00\x61\x73\x6D"sv, false, "application/wasm"sv},
};

// HTML openers: matched without regard to case after leading whitespace and
// followed by a space or ">".
constexpr std::array kHtml = {"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
                              "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,      "<STYLE"sv,  "<TITLE"sv,
                              "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,      "<!--"sv};

bool IsWs(uint8_t b) { return b == '\t' || b == '\n' || b == '\x0C' || b == '\r' || b == ' '; }

bool MatchMasked(std::span<const uint8_t> d, const Sig& s) {
  if (d.size() < s.pattern.size()) return false;
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    uint8_t m = s.mask.empty() ? 0xFF : static_cast<uint8_t>(s.mask[i]);
    if ((d[i] & m) != static_cast<uint8_t>(s.pattern[i])) return false;
  }
  return true;
}

bool MatchHtml(std::span<const uint8_t> d, std::string_view sig) {
  if (d.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    uint8_t b = d[i];
    if (sig[i] >= 'A' && sig[i] <= 'Z') b &= 0xDF;  // upper-case the letters
    if (b != static_cast<uint8_t>(sig[i])) return false;
  }
  uint8_t end = d[sig.size()];
  return end == ' ' || end == '>';
}

bool IsMp4(std::span<const uint8_t> d) {
  if (d.size() < 12) return false;
  size_t boxSize = (size_t(d[0]) << 24) | (size_t(d[1]) << 16) | (size_t(d[2]) << 8) | size_t(d[3]);
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (std::string_view(reinterpret_cast<const char*>(d.data()) + 4, 4) != "ftyp") return false;
  for (size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the version of the major brand
    if (st + 3 <= d.size() && d[st] == 'm' && d[st + 1] == 'p' && d[st + 2] == '4') return true;
  }
  return false;
}

}  // namespace

std::string SniffContentType(std::span<const uint8_t> data) {
  if (data.size() > 512) data = data.first(512);
  size_t ws = 0;
  while (ws < data.size() && IsWs(data[ws])) ++ws;
  auto trimmed = data.subspan(ws);
  for (auto sig : kHtml)
    if (MatchHtml(trimmed, sig)) return "text/html; charset=utf-8";
  if (trimmed.size() >= 5 && std::string_view(reinterpret_cast<const char*>(trimmed.data()), 5) == "<?xml")
    return "text/xml; charset=utf-8";
  for (const auto& s : kSigs)
    if (MatchMasked(data, s)) return std::string(s.type);
  if (IsMp4(data)) return "video/mp4";
  bool binary = std::any_of(data.begin(), data.end(), [](uint8_t b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

ResourceHandler::ResourceHandler(AssetHandler::Lookup files, std::shared_ptr<utilx::logx::Logger> log)
    : files_(std::move(files)), log_(log ? std::move(log) : utilx::logx::Default()) {}

HttpResponse ResourceHandler::Handle(const std::string& path) {
  if (!path.starts_with("/resources/")) return NotFound();
  std::string name = path.substr(1);
  if (files_) {
    if (auto data = files_(name)) {
      return HttpResponse{200,
                          {{"Content-Type", SniffContentType(*data)}},
                          std::string(reinterpret_cast<const char*>(data->data()), data->size())};
    }
  }
  log_->Error("read embedded resource error",
              utilx::logx::Args("path", path, "err", "open " + name + ": file does not exist"));
  return NotFound();
}

}  // namespace tunivo::shell

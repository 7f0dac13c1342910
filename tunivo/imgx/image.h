#pragma once
// Pictures the user picks for the page: their format and size read from the
// header, PNG and JPEG decoding and encoding, a Lanczos scaler and Base64.
// The header is checked before anything is decoded, so a small file that
// claims a huge picture is refused before it can claim the memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace tunivo::imgx {

enum class Format { PNG, JPEG };
// "png", "jpeg".
std::string_view FormatName(Format f);

// Bounds on what is decoded: a file, a side and a whole picture.
inline constexpr uint64_t kMaxFileBytes = 64ull << 20;
inline constexpr uint32_t kMaxSide = 20000;
inline constexpr uint64_t kMaxPixels = 40'000'000;

struct Header {
  Format format = Format::PNG;
  uint32_t width = 0;
  uint32_t height = 0;
};

// "image: unknown format" for anything but PNG and JPEG.
extern const utilx::Error ErrUnknownFormat;
// "picture too large": the file or its dimensions pass the bounds above.
extern const utilx::Error ErrTooLarge;

// The format by content and the dimensions the header declares; fails with
// ErrTooLarge (wrapped, with the numbers) when they pass the bounds.
utilx::Result<Header> ReadHeader(std::string_view bytes);

// Four bytes per pixel: red, green, blue, alpha (not premultiplied).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct Decoded {
  Image image;
  Format format = Format::PNG;
};

// ReadHeader, then the decoder of the format found.
utilx::Result<Decoded> Decode(std::string_view bytes);

// Scaled to width pixels with a three-lobe Lanczos filter, the height
// following the aspect ratio (at least one pixel); smaller pictures are
// enlarged.
Image ScaleToWidth(const Image& in, uint32_t width);

utilx::Result<std::string> EncodePNG(const Image& img);
// Alpha is dropped; quality 1..100.
utilx::Result<std::string> EncodeJPEG(const Image& img, int quality);

// Standard alphabet, with padding.
std::string Base64(std::string_view data);

}  // namespace tunivo::imgx

/*
 * Decodes PNG and JPEG into RGBA pixels, scales them, encodes them again and turns bytes into
 * Base64. Decode checks the file size, then ReadHeader reads format and dimensions from the raw
 * bytes, so an oversized picture is refused before a library sees it. Both decoders check the
 * library's own dimensions again before they allocate. Pixels are packed rows of four bytes, top
 * to bottom, and the scaler and encoders rely on rgba holding width * height * 4 bytes.
 */
#include "tunivo/imgx/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tunivo::imgx {

const utilx::Error ErrUnknownFormat = utilx::Error::New("image: unknown format");
const utilx::Error ErrTooLarge = utilx::Error::New("picture too large");

namespace {

const utilx::Error ErrTruncated = utilx::Error::New("image: truncated header");

// The casts to uint8_t come first because char may be signed, and 0xFF would then widen to a
// negative number. The caller must have checked that both bytes exist.
uint32_t BE16(std::string_view b, size_t at) { return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]); }
uint32_t BE32(std::string_view b, size_t at) { return (BE16(b, at) << 16) | BE16(b, at + 2); }

constexpr std::string_view kPngSig("\x89PNG\r\n\x1a\n", 8);

utilx::Result<Header> PngHeader(std::string_view b) {
  // The signature, then the IHDR chunk: length, type, width, height.
  if (b.size() < 24) return utilx::Fail(ErrTruncated);
  // Eight signature bytes and a four-byte length put the type at 12, the width at 16 and the
  // height at 20, which ends at byte 24.
  if (b.substr(12, 4) != "IHDR") return utilx::Fail(utilx::Error::New("png: no IHDR chunk first"));
  return Header{Format::PNG, BE32(b, 16), BE32(b, 20)};
}

// Walks from marker to marker until a frame header gives the size. Each round skips to the next
// 0xFF, reads the marker code after it and jumps over the segment by its length.
utilx::Result<Header> JpegHeader(std::string_view b) {
  size_t i = 2;
  while (true) {
    while (i < b.size() && uint8_t(b[i]) != 0xFF) ++i;  // bytes between segments
    while (i < b.size() && uint8_t(b[i]) == 0xFF) ++i;  // fill bytes
    if (i >= b.size()) return utilx::Fail(ErrTruncated);
    const uint8_t m = uint8_t(b[i++]);
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
    // The image ended or its scan data began before a frame header, so the dimensions cannot be
    // known.
    if (m == 0xD9 || m == 0xDA) return utilx::Fail(utilx::Error::New("jpeg: no frame header"));
    if (i + 2 > b.size()) return utilx::Fail(ErrTruncated);
    const uint32_t len = BE16(b, i);
    // The length includes its own two bytes, so it cannot be smaller than 2.
    if (len < 2) return utilx::Fail(utilx::Error::New("jpeg: bad segment length"));
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding).
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      if (i + 7 > b.size()) return utilx::Fail(ErrTruncated);
      // From i come two length bytes, one precision byte, then the height at 3 and the width at 5.
      return Header{Format::JPEG, BE16(b, i + 5), BE16(b, i + 3)};
    }
    // A length that points past the end is caught by the size check in the next round.
    i += len;
  }
}

utilx::Status CheckDims(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return utilx::Fail(utilx::Errorf("image: empty picture (%dx%d)", w, h));
  // The product needs 64 bits: 65536 x 65536 would wrap to 0 in 32.
  if (w > kMaxSide || h > kMaxSide || uint64_t(w) * h > kMaxPixels)
    return utilx::Fail(utilx::Errorf("%w: %dx%d pixels (at most %d on a side and %d in all)", ErrTooLarge, w, h,
                                     kMaxSide, kMaxPixels));
  return utilx::Ok();
}

utilx::Result<Image> DecodePNG(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return utilx::Fail(utilx::Errorf("png: %s", png.message));
  // Only the header has been read so far. A refusal here must free what the begun read holds.
  if (auto st = CheckDims(png.width, png.height); !st) {
    png_image_free(&png);
    return utilx::Fail(st.error());
  }
  // Makes libpng convert palette, grey and 16-bit pictures to 8-bit RGBA. It has to be set before
  // PNG_IMAGE_SIZE, which depends on the format.
  png.format = PNG_FORMAT_RGBA;
  Image img;
  img.width = png.width;
  img.height = png.height;
  img.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.rgba.data(), 0, nullptr)) {
    std::string msg = png.message;
    png_image_free(&png);
    return utilx::Fail(utilx::Errorf("png: %s", msg));
  }
  return img;
}

// mgr must stay the first member, because OnJpegError casts the library's pointer to it back to
// JpegErr.
struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};

// libjpeg's default handler ends the process. This one keeps the message and jumps back to the
// setjmp of the running call; it must not return.
[[noreturn]] void OnJpegError(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  (*c->err->format_message)(c, e->msg);
  std::longjmp(e->jump, 1);
}

// Drops warnings and trace messages, so they neither reach stderr nor fail a picture that libjpeg
// can still decode.
void JpegQuiet(j_common_ptr, int) {}

// Everything the decoder's error path may touch lives outside the function
// that calls setjmp, so a long jump skips no destructor.
bool DecodeJpegInto(std::string_view bytes, Image& img, JpegErr& err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = JpegQuiet;
  // Zero on the direct call, nonzero when OnJpegError jumps back here.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  if (!CheckDims(cinfo.image_width, cinfo.image_height)) {
    // No library error happened, so the message DecodeJPEG reports is filled in by hand.
    std::snprintf(err.msg, sizeof err.msg, "%s", "dimensions out of bounds");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // A libjpeg-turbo colour space that writes four bytes per pixel with opaque alpha, matching
  // Image. It must be set after the header is read and before decompression starts.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  img.width = cinfo.output_width;
  img.height = cinfo.output_height;
  img.rgba.resize(size_t(img.width) * img.height * 4);
  // The library advances output_scanline with each row it delivers.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.rgba.data() + size_t(cinfo.output_scanline) * img.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

utilx::Result<Image> DecodeJPEG(std::string_view bytes) {
  Image img;
  JpegErr err{};
  if (!DecodeJpegInto(bytes, img, err)) return utilx::Fail(utilx::Errorf("jpeg: %s", err.msg));
  return img;
}

// rgb, out and size belong to the caller, so they outlive a long jump, and the caller frees out
// after success and failure alike.
bool EncodeJpegInto(const Image& img, int quality, std::vector<uint8_t>& rgb, unsigned char*& out, unsigned long& size,
                    JpegErr& err) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = JpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. The quality follows, since the
  // defaults would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rgb.data() + size_t(cinfo.next_scanline) * img.width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

double Sinc(double x) {
  // The limit at 0, where the formula would divide zero by zero.
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos3(double x) { return std::abs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0; }

// For each output position the input taps and their normalised weights.
struct Taps {
  // weights[o][k] belongs to input sample first[o] + k.
  std::vector<int> first;
  std::vector<std::vector<float>> weights;
};

Taps MakeTaps(uint32_t in, uint32_t out) {
  Taps t;
  const double scale = double(in) / out;
  const double stretch = std::max(scale, 1.0);  // widen the filter when shrinking
  const double support = 3 * stretch;
  for (uint32_t o = 0; o < out; ++o) {
    // Lines up pixel centres. Shrinking 4 to 2 gives scale 2 and support 6; output 0 is centred at
    // 0.5, between inputs 0 and 1, and its range of -5 to 6 is cut to 0 to 3.
    const double centre = (o + 0.5) * scale - 0.5;
    int lo = int(std::ceil(centre - support));
    int hi = int(std::floor(centre + support));
    lo = std::max(lo, 0);
    hi = std::min(hi, int(in) - 1);
    std::vector<float> w;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      double v = Lanczos3((i - centre) / stretch);
      w.push_back(float(v));
      sum += v;
    }
    // Makes the weights add up to 1, so a flat area keeps its value even where taps beyond the
    // edge were cut off.
    if (sum != 0)
      for (auto& v : w) v = float(v / sum);
    t.first.push_back(lo);
    t.weights.push_back(std::move(w));
  }
  return t;
}

// The Lanczos filter has negative parts, so results can fall below 0 or rise above 255 near sharp
// edges.
uint8_t Clamp8(float v) { return uint8_t(std::clamp(std::lround(v), 0l, 255l)); }

}  // namespace

std::string_view FormatName(Format f) { return f == Format::JPEG ? "jpeg" : "png"; }

utilx::Result<Header> ReadHeader(std::string_view bytes) {
  // Stays in place when neither signature matches.
  utilx::Result<Header> h = utilx::Fail(ErrUnknownFormat);
  if (bytes.starts_with(kPngSig)) h = PngHeader(bytes);
  else if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8 && uint8_t(bytes[2]) == 0xFF)
    h = JpegHeader(bytes);
  if (!h) return h;
  if (auto st = CheckDims(h->width, h->height); !st) return utilx::Fail(st.error());
  return h;
}

utilx::Result<Decoded> Decode(std::string_view bytes) {
  if (bytes.size() > kMaxFileBytes)
    return utilx::Fail(utilx::Errorf("%w: %d bytes (at most %d)", ErrTooLarge, bytes.size(), kMaxFileBytes));
  auto h = ReadHeader(bytes);
  if (!h) return utilx::Fail(h.error());
  auto img = h->format == Format::PNG ? DecodePNG(bytes) : DecodeJPEG(bytes);
  if (!img) return utilx::Fail(img.error());
  return Decoded{std::move(*img), h->format};
}

Image ScaleToWidth(const Image& in, uint32_t width) {
  Image out;
  if (in.width == 0 || in.height == 0 || width == 0) return out;
  // Keeps the proportions but at least one row: 1000 x 10 scaled to width 40 gives 0.4, which
  // rounds to 0 and becomes 1.
  const uint32_t height = std::max<uint32_t>(1, uint32_t(std::lround(double(in.height) * width / in.width)));
  const Taps tx = MakeTaps(in.width, width), ty = MakeTaps(in.height, height);

  // Premultiplied, so transparent pixels lend no colour to their neighbours.
  std::vector<float> rows(size_t(width) * in.height * 4);
  // First pass, across: rows gets the new width but still the old height, as floats, so nothing is
  // rounded or clamped between the passes.
  for (uint32_t y = 0; y < in.height; ++y) {
    const uint8_t* src = in.rgba.data() + size_t(y) * in.width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const auto& w = tx.weights[x];
      for (size_t k = 0; k < w.size(); ++k) {
        const uint8_t* p = src + size_t(tx.first[x] + int(k)) * 4;
        const float a = p[3] / 255.0f;
        acc[0] += w[k] * p[0] * a;
        acc[1] += w[k] * p[1] * a;
        acc[2] += w[k] * p[2] * a;
        // Alpha stays on the 0 to 255 scale, while the colours are multiplied by alpha / 255.
        acc[3] += w[k] * p[3];
      }
      std::copy(acc, acc + 4, rows.begin() + (size_t(y) * width + x) * 4);
    }
  }
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t(width) * height * 4);
  // Second pass, down the columns of rows, to the final height.
  for (uint32_t y = 0; y < height; ++y) {
    const auto& w = ty.weights[y];
    for (uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < w.size(); ++k) {
        const float* p = rows.data() + (size_t(ty.first[y] + int(k)) * width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      uint8_t* d = out.rgba.data() + (size_t(y) * width + x) * 4;
      const float a = std::clamp(acc[3], 0.0f, 255.0f);
      d[3] = Clamp8(a);
      // Undoes the multiplication: colour 100 at alpha 127.5 gives 200. Fully transparent pixels
      // become black, which avoids dividing by zero.
      for (int c = 0; c < 3; ++c) d[c] = a > 0 ? Clamp8(acc[c] * 255.0f / a) : 0;
    }
  }
  return out;
}

utilx::Result<std::string> EncodePNG(const Image& img) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = img.width;
  png.height = img.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer this call only works out the size; the second one writes the data.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, img.rgba.data(), 0, nullptr))
    return utilx::Fail(utilx::Errorf("png: %s", png.message));
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, img.rgba.data(), 0, nullptr))
    return utilx::Fail(utilx::Errorf("png: %s", png.message));
  out.resize(size);
  return out;
}

utilx::Result<std::string> EncodeJPEG(const Image& img, int quality) {
  std::vector<uint8_t> rgb(size_t(img.width) * img.height * 3);
  // Alpha is dropped, not blended, so a transparent pixel appears in its stored colour.
  for (size_t i = 0, n = size_t(img.width) * img.height; i < n; ++i)
    std::copy_n(img.rgba.begin() + i * 4, 3, rgb.begin() + i * 3);
  // Starts as null so that libjpeg allocates the buffer itself, with malloc; hence the free below,
  // which also accepts null.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  JpegErr err{};
  const bool ok = EncodeJpegInto(img, quality, rgb, buf, size, err);
  std::string out = ok ? std::string(reinterpret_cast<char*>(buf), size) : std::string();
  std::free(buf);
  if (!ok) return utilx::Fail(utilx::Errorf("jpeg: %s", err.msg));
  return out;
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes need 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
    // Takes the 24 bits six at a time from the top: "Man" gives "TWFu".
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes are left. The missing bits are zero and '=' fills the group: "M" gives
  // "TQ==", "Ma" gives "TWE=".
  if (size_t rest = data.size() - i) {
    uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(data[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tunivo::imgx

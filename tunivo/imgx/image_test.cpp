// Pictures: what the header says decides before any decoding, the codecs
// round-trip, and the scaler keeps colours and proportions.
#include "tunivo/imgx/image.h"

#include <gtest/gtest.h>

namespace tunivo::imgx {
namespace {

// Most significant byte first, the order in which PNG and JPEG store numbers. Each cast keeps the
// low eight bits, so 3000 (0x0BB8) becomes 00 00 0B B8.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// Bits above the sixteenth are dropped, so a side given to JpegHead has to stay within 65535; the
// largest used below is 65000.
std::string Be16(uint32_t v) { return {char(v >> 8), char(v)}; }

// A PNG that is nothing but its signature and IHDR chunk.
std::string PngHead(uint32_t w, uint32_t h) {
  // The lengths 8 and 5 are passed because the last piece holds zero bytes, at which a plain
  // literal would end. The chunk length 13 counts two four-byte sides and those five bytes.
  // Nothing follows them, so there is a header to read but no picture to decode.
  return std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(w) + Be32(h) + std::string("\x08\x06\0\0\0", 5);
}
// A JPEG: start, an APP0 segment to step over, then a baseline frame header.
std::string JpegHead(uint32_t w, uint32_t h) {
  // The segment length counts its own two bytes: 2 + 14 = 16. A reader that steps over the segment
  // by that length lands exactly on the frame marker.
  std::string app0 = std::string("\xFF\xE0", 2) + Be16(16) + std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
  // A JPEG frame header gives the height before the width. The declared 17 bytes would include
  // nine for the three components, but the text stops at their count.
  return std::string("\xFF\xD8", 2) + app0 + std::string("\xFF\xC0", 2) + Be16(17) + "\x08" + Be16(h) + Be16(w) +
         "\x03";
}

// Both sides must be at least 2, since the ramps divide by w - 1 and h - 1. At 300x200, pixel
// (150, 100) gets red 150 * 255 / 299 = 127 and green 100 * 255 / 199 = 128.
Image Gradient(uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.rgba.data() + (size_t(y) * w + x) * 4;
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = 90;
      p[3] = 255;
    }
  return img;
}

TEST(PictureHeader, DecidesBeforeDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    utilx::Error err;  // when refused: the sentinel, or none for another text
  };
  // The side and pixel bounds are hit separately: 8000x8000 has both sides under 20000 but makes
  // 64,000,000 pixels, over the 40,000,000 allowed. The PNG cut to 20 bytes ends right after its
  // width, so the height is missing.
  const Case cases[] = {
      {"png 3000x2000", PngHead(3000, 2000), true, {}},
      {"jpeg 640x480", JpegHead(640, 480), true, {}},
      {"png side too long", PngHead(100000, 10), false, ErrTooLarge},
      {"png too many pixels", PngHead(8000, 8000), false, ErrTooLarge},
      {"png 4 billion wide", PngHead(0xFFFFFFFF, 1), false, ErrTooLarge},
      {"jpeg side too long", JpegHead(65000, 2), false, ErrTooLarge},
      {"jpeg too many pixels", JpegHead(10000, 9000), false, ErrTooLarge},
      {"png zero height", PngHead(10, 0), false, {}},
      {"png cut short", PngHead(10, 10).substr(0, 20), false, {}},
      {"jpeg without frame", std::string("\xFF\xD8\xFF\xD9", 4), false, {}},
      {"gif", "GIF89a\x01\x00\x01\x00", false, ErrUnknownFormat},
  };
  for (const auto& c : cases) {
    auto h = ReadHeader(c.bytes);
    EXPECT_EQ(h.has_value(), c.ok) << c.name;
    if (!h && c.err) {
      EXPECT_TRUE(utilx::Is(h.error(), c.err)) << c.name << ": " << h.error().Text();
    }
    // Decode refuses the same way, before it would allocate the picture.
    auto d = Decode(c.bytes);
    // This holds for the accepted headers too: they carry no pixel data, so the decoder has to
    // fail on them.
    EXPECT_FALSE(d.has_value()) << c.name;
    if (!h && c.err && !d) {
      EXPECT_TRUE(utilx::Is(d.error(), c.err)) << c.name << ": " << d.error().Text();
    }
  }
  auto h = ReadHeader(JpegHead(640, 480));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->format, Format::JPEG);
  EXPECT_EQ(h->width, 640u);
  EXPECT_EQ(h->height, 480u);
  auto big = ReadHeader(PngHead(100000, 10));
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().Text().find("100000x10"), std::string::npos) << big.error().Text();
}

TEST(PictureHeader, AFileOverTheByteBoundIsRefused) {
  std::string huge = PngHead(10, 10);
  // The added bytes are zeros behind a valid 10x10 header, so the file's length is the one bound
  // that is passed.
  huge.resize(kMaxFileBytes + 1);
  auto d = Decode(huge);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(utilx::Is(d.error(), ErrTooLarge)) << d.error().Text();
}

TEST(PictureCodecs, RoundTripByContent) {
  const Image src = Gradient(300, 200);
  auto png = EncodePNG(src);
  ASSERT_TRUE(png.has_value()) << png.error().Text();
  auto back = Decode(*png);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->format, Format::PNG);
  EXPECT_EQ(back->image.width, 300u);
  // PNG is lossless, so the pixels must match byte for byte, alpha included.
  EXPECT_EQ(back->image.rgba, src.rgba);

  auto jpg = EncodeJPEG(src, 45);
  ASSERT_TRUE(jpg.has_value()) << jpg.error().Text();
  auto fromJpg = Decode(*jpg);
  ASSERT_TRUE(fromJpg.has_value()) << fromJpg.error().Text();
  EXPECT_EQ(fromJpg->format, Format::JPEG);
  EXPECT_EQ(fromJpg->image.width, 300u);
  EXPECT_EQ(fromJpg->image.height, 200u);
  // Lossy, but near: the middle pixel keeps its colour.
  const uint8_t* a = src.rgba.data() + (100 * 300 + 150) * 4;
  const uint8_t* b = fromJpg->image.rgba.data() + (100 * 300 + 150) * 4;
  // Alpha is left out because the JPEG encoder drops it.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 16) << c;

  // A cut-off PNG fails in the decoder, after its header passed.
  auto broken = Decode(png->substr(0, png->size() / 3));
  EXPECT_FALSE(broken.has_value());
}

TEST(PictureScale, KeepsProportionsAndColour) {
  struct Case {
    uint32_t w, h, outH;
  };
  // The expected height is h * 150 / w: 2000 * 150 / 3000 = 100, and 20 * 150 / 50 = 60 when
  // enlarging. For 4000x10 that gives 0.375, which is raised to one pixel.
  for (auto c : {Case{3000, 2000, 100}, Case{50, 20, 60}, Case{150, 7, 7}, Case{4000, 10, 1}}) {
    Image flat{c.w, c.h, {}};
    for (size_t i = 0; i < size_t(c.w) * c.h; ++i) flat.rgba.insert(flat.rgba.end(), {200, 30, 120, 255});
    Image out = ScaleToWidth(flat, 150);
    EXPECT_EQ(out.width, 150u) << c.w;
    EXPECT_EQ(out.height, c.outH) << c.w;
    // A flat picture stays flat: the weights are normalised everywhere,
    // edges included.
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
      ASSERT_NEAR(out.rgba[i], 200, 1) << c.w << " at " << i;
      ASSERT_NEAR(out.rgba[i + 1], 30, 1) << c.w << " at " << i;
      ASSERT_NEAR(out.rgba[i + 3], 255, 1) << c.w << " at " << i;
    }
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string in, out;
  };
  // The inputs cover no padding, one "=" and two. The bytes FB FF FE split into the six-bit values
  // 62, 63, 63, 62, which reach the alphabet's last two characters.
  for (const auto& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{std::string("\xFB\xFF\xFE", 3), "+//+"}})
    EXPECT_EQ(Base64(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tunivo::imgx

// CCITT coding against libtiff and Pillow: strips that libtiff's tiffcp codes decode to the
// same pixels here, and our strips in a minimal TIFF decode to the same pixels there.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/pxbytes.h"
#include "formats/tiff/tiffccitt.h"
#include "support/qbtest.h"
#include "tiffccitt_files.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ccitttest::ReadTiff;
using ccitttest::TiffFile;

// A packed bilevel image, 1 = black.
struct Image {
  uint32_t width, height;
  size_t stride;
  Bytes px;
  // Members are initialised in the order they are declared, so stride is ready when px is sized
  // from it. A width of 77 takes 10 bytes per row, and the image starts all white.
  Image(uint32_t w, uint32_t h) : width(w), height(h), stride((w + 7) / 8), px(stride * h) {}
  // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Coordinates are not
  // checked, so callers must stay inside the image.
  void Set(uint32_t x, uint32_t y) { px[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8)); }
  bool Get(uint32_t x, uint32_t y) const { return px[y * stride + x / 8] >> (7 - x % 8) & 1; }
};

// Text-like lines of glyphs with a little noise, and a few solid bars.
Image ScanLike(uint32_t w, uint32_t h, uint32_t seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  // Glyphs are at most 19 wide and 25 high, so the limits on line and x keep them inside the
  // image, and a pitch of 34 leaves white rows between lines.
  for (uint32_t line = 10; line + 30 < h; line += 34)
    for (uint32_t x = 8; x + 20 < w;) {
      const uint32_t gw = 6 + rng() % 14, gh = 12 + rng() % 14;
      const uint32_t shape = rng() % 4;
      for (uint32_t y = 0; y < gh; ++y)
        for (uint32_t i = 0; i < gw; ++i) {
          const bool on = shape == 0   ? (i < 3 || y < 3)
                          : shape == 1 ? (i + y) % 7 < 3
                          : shape == 2 ? (y > gh / 2 - 2 && y < gh / 2 + 2) || i > gw - 4
                                       : (i * i + y * y) % 11 < 4;
          if (on) img.Set(x + i, line + y);
        }
      x += gw + 2 + (rng() % 6 == 0 ? 14 : 0);
    }
  // For a height below 12 the unsigned h - 12 wraps to a huge number, and the test y < h then
  // skips the bar.
  for (uint32_t y = h - 12; y < h - 4 && y < h; ++y)
    for (uint32_t x = 3; x < w - 3; ++x) img.Set(x, y);
  for (int i = 0; i < 200; ++i) img.Set(rng() % w, rng() % h);
  return img;
}

// About a third of the pixels are black, which gives mostly short runs, unlike the long ones in
// ScanLike.
Image Noise(uint32_t w, uint32_t h, uint32_t seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (rng() % 3 == 0) img.Set(x, y);
  return img;
}

void AppendEntry(Bytes& ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  Append16(ifd, tag);
  Append16(ifd, type);
  Append32(ifd, count);
  // In a little-endian file a single SHORT occupies the low two bytes of the value field, so
  // writing the masked value as 32 bits puts it in the right place.
  Append32(ifd, type == 3 && count == 1 ? value & 0xFFFF : value);
}

// A little-endian TIFF holding one bilevel page, white is zero, in the given strips.
Bytes MinimalTiff(uint32_t w, uint32_t h, uint32_t rowsPerStrip, int compression, uint32_t t4,
                  const std::vector<Bytes>& strips) {
  const uint32_t n = uint32_t(strips.size());
  const bool t4Tag = compression == 3, t6Tag = compression == 4;
  // Must match the number of AppendEntry calls below, since the positions of the arrays and strips
  // are computed from it. With 11 entries the IFD takes 2 + 132 + 4 = 138 bytes and the arrays
  // start at 146.
  const uint32_t entries = 10 + (t4Tag || t6Tag ? 1 : 0);
  const uint32_t ifdSize = 2 + entries * 12 + 4;
  const uint32_t arrays = 8 + ifdSize; // strip offsets, then byte counts (when n > 1)
  uint32_t data = arrays + (n > 1 ? 8 * n : 0);
  Bytes out = {'I', 'I', 42, 0};
  Append32(out, 8);
  Bytes ifd;
  Append16(ifd, uint16_t(entries));
  AppendEntry(ifd, 256, 4, 1, w);
  AppendEntry(ifd, 257, 4, 1, h);
  AppendEntry(ifd, 258, 3, 1, 1);
  AppendEntry(ifd, 259, 3, 1, uint32_t(compression));
  AppendEntry(ifd, 262, 3, 1, 0);
  // A single offset fits in the entry itself; with several strips the entry points to the array
  // instead. The byte counts under tag 279 follow the same rule.
  AppendEntry(ifd, 273, 4, n, n > 1 ? arrays : data);
  AppendEntry(ifd, 277, 3, 1, 1);
  AppendEntry(ifd, 278, 4, 1, rowsPerStrip);
  AppendEntry(ifd, 279, 4, n, n > 1 ? arrays + 4 * n : uint32_t(strips[0].size()));
  AppendEntry(ifd, 284, 3, 1, 1);
  if (t4Tag) AppendEntry(ifd, 292, 4, 1, t4);
  if (t6Tag) AppendEntry(ifd, 293, 4, 1, 0);
  Append32(ifd, 0);
  out.insert(out.end(), ifd.begin(), ifd.end());
  if (n > 1) {
    uint32_t offset = data;
    // The order of writing has to follow the layout computed above: offsets, byte counts, then the
    // strips back to back.
    for (const Bytes& s : strips) Append32(out, offset), offset += uint32_t(s.size());
    for (const Bytes& s : strips) Append32(out, uint32_t(s.size()));
  }
  for (const Bytes& s : strips) out.insert(out.end(), s.begin(), s.end());
  return out;
}

void WriteFile(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

bool HaveTiffTools() {
  return fs::exists("/usr/bin/tiffcp");
}

// Empty on success, so comparing the result with "" prints the command and its output when a tool
// fails.
std::string RunTool(const std::string& cmd) {
  const auto r = qbtest::RunCommand(cmd);
  return r.exitCode == 0 ? std::string() : cmd + ": " + r.output;
}

TEST(TiffCcittInterop, LibtiffStripsDecodeTheSameHere) {
  if (!HaveTiffTools()) GTEST_SKIP() << "libtiff tools not installed";
  qbtest::ScratchDir dir;
  const struct {
    const char* options;
  } schemes[] = {{"g3:1d"}, {"g3:1d:fill"}, {"g3:2d"}, {"g3:2d:fill"}, {"g4"}};
  // Image height and rows per strip are chosen to cover single strips and short last ones: 140
  // rows in strips of 64 give 64, 64 and 12. The last image is entirely white.
  const struct {
    Image img;
    uint32_t rps;
  } images[] = {{ScanLike(1728, 300, 1), 300},
                {ScanLike(2483, 140, 2), 64},
                {Noise(77, 50, 3), 50},
                {Noise(8, 9, 4), 4},
                {Image(13, 5), 5}};
  for (const auto& im : images) {
    const Image& img = im.img;
    const fs::path plain = dir / "plain.tif";
    WriteFile(plain, MinimalTiff(img.width, img.height, img.height, 1, 0, {img.px}));
    // With lsb2msb the bits in each coded byte are reversed, which exercises the fill order
    // handling in DecodeStrips.
    for (const auto& s : schemes)
      for (const char* order : {"", "-f lsb2msb"}) {
        const std::string what =
            std::string(s.options) + " " + order + " width " + std::to_string(img.width);
        SCOPED_TRACE(what);
        const fs::path coded = dir / "coded.tif";
        ASSERT_EQ(RunTool("/usr/bin/tiffcp " + std::string(order) + " -c " + s.options + " -r " +
                          std::to_string(im.rps) + " " + qbtest::ShellQuote(plain.string()) + " " +
                          qbtest::ShellQuote(coded.string())),
                  "");
        const TiffFile f = ReadTiff(coded);
        // The second character of the option tells the scheme: "g4" must give compression 4 and
        // the g3 forms 3.
        ASSERT_EQ(f.Tag(259), std::vector<uint32_t>{s.options[1] == '4' ? 4u : 3u});
        ASSERT_EQ(f.Tag(273).size(), (img.height + im.rps - 1) / im.rps);
        Image ours(img.width, img.height);
        std::string why;
        ASSERT_TRUE(
            ccitttest::DecodeStrips(f, img.width, img.height, ours.stride, ours.px.data(), why))
            << why;
        // Compares whole bytes, so the unused bits at the end of each row must be zero too.
        EXPECT_TRUE(ours.px == img.px);
      }
  }
}

TEST(TiffCcittInterop, OurStripsDecodeTheSameInLibtiffAndPillow) {
  if (!HaveTiffTools()) GTEST_SKIP() << "libtiff tools not installed";
  const bool pillow = !qbtest::PillowPython().empty();
  qbtest::ScratchDir dir;
  // In the T4 options, 1 selects two-dimensional coding and 4 adds fill bits before the
  // end-of-line codes; 5 asks for both.
  const struct {
    int compression;
    uint32_t t4;
  } schemes[] = {{2, 0}, {3, 0}, {3, 4}, {3, 1}, {3, 5}, {4, 0}};
  const struct {
    Image img;
    uint32_t rps;
  } images[] = {{ScanLike(1728, 300, 5), 300},
                {ScanLike(3001, 90, 6), 40},
                {Noise(77, 50, 7), 17},
                {Noise(1, 9, 8), 9}};
  for (const auto& im : images)
    for (const auto& s : schemes) {
      const Image& img = im.img;
      SCOPED_TRACE("compression " + std::to_string(s.compression) + " t4 " + std::to_string(s.t4) +
                   " width " + std::to_string(img.width));
      std::vector<Bytes> strips;
      for (uint32_t y = 0; y < img.height; y += im.rps) {
        TTiffCcittParams p;
        p.Compression = s.compression;
        p.T4Options = s.t4;
        p.Width = img.width;
        // The last strip holds what is left: 50 rows in strips of 17 give 17, 17 and 16.
        p.Rows = std::min(im.rps, img.height - y);
        strips.emplace_back();
        TiffEncodeCcitt(&img.px[y * img.stride], img.stride, p, strips.back());
      }
      const fs::path ours = dir / "ours.tif", plain = dir / "plain.tif";
      WriteFile(ours, MinimalTiff(img.width, img.height, im.rps, s.compression, s.t4, strips));
      // libtiff: back to uncompressed, one strip, and compare the bits.
      ASSERT_EQ(RunTool("/usr/bin/tiffcp -c none -r " + std::to_string(img.height) + " " +
                        qbtest::ShellQuote(ours.string()) + " " +
                        qbtest::ShellQuote(plain.string())),
                "");
      const TiffFile f = ReadTiff(plain);
      const auto offsets = f.Tag(273), counts = f.Tag(279), photometric = f.Tag(262);
      // Asking tiffcp for as many rows per strip as the image has puts the pixels in one block,
      // which can be compared with px directly.
      ASSERT_EQ(offsets.size(), 1u);
      ASSERT_EQ(counts[0], img.px.size());
      // White is still zero in the copy, so equal bits mean equal pixels.
      ASSERT_EQ(photometric, std::vector<uint32_t>{0});
      EXPECT_TRUE(Bytes(f.data.begin() + offsets[0], f.data.begin() + offsets[0] + counts[0]) ==
                  img.px);
      if (pillow) {
        // Mode "L" gives one byte per pixel without row padding, with black as 0 and white as 255,
        // so this also checks that the photometric tag is understood.
        const Bytes grey = qbtest::PillowPixels(ours, "L");
        ASSERT_EQ(grey.size(), size_t(img.width) * img.height);
        size_t wrong = 0;
        for (uint32_t y = 0; y < img.height; ++y)
          for (uint32_t x = 0; x < img.width; ++x)
            wrong += grey[y * img.width + x] != (img.Get(x, y) ? 0 : 255);
        EXPECT_EQ(wrong, 0u);
      }
    }
}

} // namespace
} // namespace pixkit

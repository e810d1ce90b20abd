// Files written by our JPEG writer, opened by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace {

using namespace pixkit;
using Bytes = std::vector<uint8_t>;

// Red ramps along x and green along y, while blue climbs slowly with x + y, reaching 124 in the
// far corner at 61 x 43. The ramps divide by w - 1 and h - 1, so both sides must be at least 2.
TPxBitmap Pattern(int w, int h) {
  TPxBitmap bmp;
  EXPECT_TRUE(bmp.Allocate(w, h, px24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bmp.Pixels_px24RGB(x, y) = CreateRGB(uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)),
                                           uint8_t((x + y) * 127 / (w + h)));
  return bmp;
}

Bytes ReadFile(const std::filesystem::path& p) {
  return qbtest::ReadFileBytes(p);
}

// Our own decode of a file, as interleaved bytes in the layout the tools print: RGB or grey, or
// CMYK ink values (the file stores them complemented, as Adobe writers do).
Bytes OurPixels(const std::filesystem::path& file, const std::string& mode) {
  TPxBitmap bmp;
  TPixIO io(bmp);
  // The loop below indexes one byte per pixel for "L" and four for "CMYK", which only fits if the
  // load keeps the file's own format. For "RGB" the default 24-bit load is wanted.
  io.Params().NativePixelFormat = mode != "RGB";
  EXPECT_TRUE(io.LoadFromFileJpeg(file));
  Bytes out;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* row = bmp.Scanline(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      if (mode == "L") {
        out.push_back(row[x]);
      } else if (mode == "CMYK") {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(255 - row[x * 4 + i]));
      } else {
        // Scanlines hold blue first, so the three bytes are turned round to match the RGB order of
        // the tools.
        out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
      }
    }
  }
  return out;
}

// A size mismatch returns 1000, far above any byte difference, so a wrong width, height or channel
// count fails the same tolerance check as wrong pixels.
int MaxDiff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

struct TInteropCase {
  const char* name;
  TIOJPEGColorspace space;
  TIOJPEGCromaSubsampling subsampling;
  bool progressive;
  const char* pillowMode;
  int pillowSampling; // Pillow's get_sampling: 0 = 4:4:4, 1 = 4:2:2, 2 = 4:2:0, -1 = none
};

class JpegInterop : public testing::TestWithParam<TInteropCase> {
protected:
  // Neither 61 nor 43 is a multiple of 8, so the right and bottom blocks are only partly filled
  // and the edge padding is tested as well.
  std::filesystem::path Write(const TInteropCase& c) {
    TPxBitmap bmp = Pattern(61, 43);
    TPixIO io(bmp);
    io.Params().JPEG_ColorSpace = c.space;
    io.Params().JPEG_CromaSubsampling = c.subsampling;
    io.Params().JPEG_Progressive = c.progressive;
    io.Params().JPEG_Quality = 90;
    io.Params().DpiX = io.Params().DpiY = 200;
    const auto file = fScratch / (std::string(c.name) + ".jpg");
    io.SaveToFileJpeg(file);
    EXPECT_FALSE(io.Aborting());
    return file;
  }
  qbtest::ScratchDir fScratch;
};

TEST_P(JpegInterop, PillowReadsSizeModeAndPixels) {
  QB_REQUIRE_PILLOW();
  const TInteropCase& c = GetParam();
  const auto file = Write(c);
  qbtest::PillowOptions raw;
  raw.mode = "raw";
  const qbtest::PeerImage pillow = qbtest::PillowDecode(file, raw);
  ASSERT_TRUE(pillow.ok) << pillow.error;
  const qbtest::PeerFrame& theirs = pillow.frames.front();
  const int w = theirs.width, h = theirs.height;
  const std::string& mode = pillow.mode;
  // The conversion runs in the grey and CMYK cases too, although their -1 skips the comparison,
  // and std::stoi throws on text that is not a number.
  const int sampling = std::stoi(theirs.Info("sampling"));
  const std::string progression = theirs.Info("progressive");
  // An absent entry and "0" both mean a sequential file; any other text counts as progressive.
  const int progressive = progression.empty() || progression == "0" ? 0 : 1;
  EXPECT_EQ(w, 61);
  EXPECT_EQ(h, 43);
  EXPECT_EQ(mode, c.pillowMode);
  if (c.pillowSampling >= 0) EXPECT_EQ(sampling, c.pillowSampling);
  EXPECT_EQ(progressive, c.progressive ? 1 : 0);
  EXPECT_LE(MaxDiff(theirs.pixels, OurPixels(file, mode)), 1);
}

TEST_P(JpegInterop, ImageMagickReadsSizeAndPixels) {
  if (!std::filesystem::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is missing";
  const TInteropCase& c = GetParam();
  const auto file = Write(c);
  const auto info = qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote(file.string()) +
                                       " -format '%w %h %[colorspace]' info:");
  ASSERT_EQ(info.exitCode, 0) << info.output;
  std::istringstream fields(info.output);
  int w = 0, h = 0;
  std::string space;
  fields >> w >> h >> space;
  EXPECT_EQ(w, 61);
  EXPECT_EQ(h, 43);
  const std::string mode = c.pillowMode;
  const std::string expectedSpace = mode == "L" ? "Gray" : mode == "CMYK" ? "CMYK" : "sRGB";
  EXPECT_EQ(space, expectedSpace);
  const auto raw = fScratch / "magick.raw";
  // The prefix picks a headerless dump of bare samples. At 61 x 43 that is 2623 bytes for grey,
  // 7869 for RGB and 10492 for CMYK, and MaxDiff's size check catches any other layout.
  const std::string format = mode == "L" ? "gray:" : mode == "CMYK" ? "cmyk:" : "rgb:";
  const auto dump = qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote(file.string()) +
                                       " -depth 8 " + format + qbtest::ShellQuote(raw.string()));
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  // ImageMagick may upsample chroma its own way: allow a little more than Pillow.
  EXPECT_LE(MaxDiff(ReadFile(raw), OurPixels(file, mode)), 3);
}

// The subsampling names speak of how much chroma is dropped, not of quality: ioJPEG_HIGH is
// expected to give 4:2:0, ioJPEG_MEDIUM 4:2:2 and ioJPEG_NONE 4:4:4. Grey and CMYK carry -1, so
// their sampling is not compared.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegInterop,
    testing::Values(TInteropCase{"grey", ioJPEG_GRAYLEV, ioJPEG_HIGH, false, "L", -1},
                    TInteropCase{"rgb420", ioJPEG_YCbCr, ioJPEG_HIGH, false, "RGB", 2},
                    TInteropCase{"rgb422", ioJPEG_YCbCr, ioJPEG_MEDIUM, false, "RGB", 1},
                    TInteropCase{"rgb444", ioJPEG_YCbCr, ioJPEG_NONE, false, "RGB", 0},
                    TInteropCase{"progressive", ioJPEG_YCbCr, ioJPEG_HIGH, true, "RGB", 2},
                    TInteropCase{"cmyk", ioJPEG_CMYK, ioJPEG_HIGH, false, "CMYK", -1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Wireless bitmap interoperability with ImageMagick (Pillow has no WBMP support): our files decode
// there to the same pixels, and files it writes decode identically here.
#include <gtest/gtest.h>

#include "formats/wbmp/wbmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One grey byte per pixel (0 or 255) of the image, top row first.
Bytes GreyOf(const TPxBitmap& image) {
  // Rows follow each other without padding, which is the layout of ImageMagick's raw gray output,
  // so the two can be compared as plain bytes.
  Bytes out;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) out.push_back(image.Pixels_px1g(x, y) ? 255 : 0);
  return out;
}

// Row 0 starts 1, 0, 0, 1, 0 and row 1 starts 0, 1, 0, 0, 1, so swapped rows or a reversed bit
// order would show.
TPxBitmap Pattern(int w, int h) {
  TPxBitmap image(w, h, px1g, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixels_px1g(x, y, (x * 7 + y * 3) % 5 < 2);
  return image;
}

TEST(WbmpInterop, MagickReadsOurFiles) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick not installed";
  qbtest::ScratchDir dir;
  // Widths 1, 9 and 255 leave unused bits at the end of a row and 64 does not. A size of 255 also
  // needs two bytes in the header, which stores seven bits per byte.
  for (const auto [w, h] : {std::pair{1, 1}, {9, 3}, {64, 17}, {255, 40}}) {
    const TPxBitmap image = Pattern(w, h);
    TPxFileStream file(dir / "ours.wbmp", fmCreate);
    bool aborting = false;
    TProgressRec progress(aborting);
    TIOParams params;
    WriteWbmp(file, image, params, progress);
    ASSERT_FALSE(aborting);
    const fs::path gray = dir / "out.gray";
    const auto r =
        qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote((dir / "ours.wbmp").string()) +
                           " -depth 8 " + qbtest::ShellQuote("gray:" + gray.string()));
    // Stopping here keeps the comparison from using the output of an earlier size.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(qbtest::ReadFileBytes(gray), GreyOf(image)) << w << "x" << h;
  }
}

TEST(WbmpInterop, WeReadMagickFiles) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick not installed";
  qbtest::ScratchDir dir;
  const fs::path src = dir / "src.wbmp";
  // A row of 13 pixels takes two bytes with three unused bits. The second point is the last pixel
  // of the last row, right before them.
  const auto r = qbtest::RunCommand(
      "/usr/bin/convert -size 13x5 xc:white -fill black -draw 'point 1,1' -draw 'point 12,4' " +
      qbtest::ShellQuote(src.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  TPxFileStream file(src, fmOpenRead);
  TPxBitmap image;
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadWbmp(file, &image, params, false, progress);
  ASSERT_FALSE(aborting);
  ASSERT_EQ(image.Width(), 13);
  ASSERT_EQ(image.Height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) {
      const bool black = (x == 1 && y == 1) || (x == 12 && y == 4);
      // A set bit means white, so the pixel is expected to be the opposite of black.
      EXPECT_EQ(image.Pixels_px1g(x, y), !black) << x << "," << y;
    }
}

} // namespace
} // namespace pixkit

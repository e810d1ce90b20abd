// Targa interoperability: our files open in Pillow and ImageMagick with the same pixels, and files
// they write decode to the same pixels here. ImageMagick keeps a bottom-up file's rows in file
// order and only records the orientation, so its pixels are taken with -auto-orient.
#include <gtest/gtest.h>

#include "formats/tga/tgacodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Alpha from the mask, 255 without one (the bitmap's own alpha channel is not looked at).
Bytes Rgba(const TPxBitmap& image, const TPxMask* alpha) {
  if (alpha) return qbtest::RgbaBytes(image, alpha);
  // The outside decoders are asked for four channels even when a file has no alpha, so an opaque
  // mask makes both sides comparable.
  TPxMask opaque(image.Width(), image.Height(), 8);
  opaque.Fill(255);
  return qbtest::RgbaBytes(image, &opaque);
}

// Returns false if the reader aborted. The caller owns the mask, which may be null after a
// successful read; Rgba handles both cases.
bool Read(const fs::path& path, TPxBitmap& image, std::unique_ptr<TPxMask>& alpha) {
  TPxFileStream file(path, fmOpenRead);
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadTga(file, &image, params, false, alpha, false, progress);
  return !aborting;
}

TEST(TgaInterop, OurFilesDecodeTheSameElsewhere) {
  const bool pillow = !qbtest::PillowPython().empty(), magick = fs::exists("/usr/bin/convert");
  if (!pillow && !magick) GTEST_SKIP() << "neither Pillow nor ImageMagick installed";
  qbtest::ScratchDir dir;
  // A Targa run-length packet holds at most 128 pixels, so a row of 131 cannot fit in one.
  TPxBitmap image(131, 9, px24RGB, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 131; ++x)
      image.SetPixels(x, y,
                      x < 70 ? TRGB{10, 20, uint8_t(y * 20)}
                             : TRGB{uint8_t(x), uint8_t(y * 9), uint8_t(x ^ y)});
  TPxMask mask(131, 9, 8);
  // Alpha rises from 0 to 130 along this row, so a shift by one column would show.
  for (int x = 0; x < 131; ++x) mask.SetPixel(x, 4, x);
  // The mask is passed only where alpha is true. The 8/1 cases cover indexed output, and the grey
  // flag turns the same depth into grey levels.
  const struct {
    int bps, spp;
    bool compressed, grey, alpha;
  } cases[] = {{8, 3, false, false, false}, {8, 3, true, false, false},  {8, 3, false, false, true},
               {8, 1, true, false, false},  {8, 1, false, false, false}, {8, 1, true, true, false},
               {1, 1, false, false, false}};
  // Neither tool reads 4-bit files, and ImageMagick refuses 1-bit ones; the unit tests cover them.
  for (const auto& c : cases) {
    TIOParams params;
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    params.TGA_Compressed = c.compressed;
    params.TGA_GrayLevel = c.grey;
    const fs::path path = dir / "ours.tga";
    {
      // The inner scope destroys the stream before the file is read back or opened by another
      // program.
      TPxFileStream file(path, fmCreate);
      bool aborting = false;
      TProgressRec progress(aborting);
      WriteTga(file, image, params, c.alpha ? &mask : nullptr, progress);
      ASSERT_FALSE(aborting);
    }
    TPxBitmap back;
    std::unique_ptr<TPxMask> alpha;
    ASSERT_TRUE(Read(path, back, alpha));
    // Our own decoding is the reference because the cases with one sample per pixel may not keep
    // the colours of the source image.
    const Bytes ours = Rgba(back, alpha.get());
    const std::string what = std::to_string(c.bps) + "/" + std::to_string(c.spp) +
                             (c.compressed ? " rle" : "") + (c.grey ? " grey" : "") +
                             (c.alpha ? " alpha" : "");
    if (pillow) EXPECT_EQ(qbtest::PillowPixels(path, "RGBA"), ours) << what;
    if (magick && c.bps != 1)
      EXPECT_EQ(qbtest::MagickPixels(path, "rgba", "-auto-orient"), ours) << what;
  }
}

TEST(TgaInterop, TheirFilesDecodeTheSameHere) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick not installed";
  qbtest::ScratchDir dir;
  const fs::path src = dir / "src.png";
  // The gradient runs from top to bottom, so each row is a single colour. At 140 pixels a run is
  // longer than one packet can hold and has to be split, for example into 128 and 12.
  ASSERT_EQ(qbtest::RunCommand("/usr/bin/convert -size 140x7 gradient:yellow-navy " +
                               qbtest::ShellQuote(src.string()))
                .exitCode,
            0);
  // The variants are the default, run-length, grey and palette forms, and one with a uniform
  // half-transparent alpha channel.
  const char* variants[] = {"", "-compress RLE ", "-type Grayscale ", "-type Palette ",
                            "-alpha set -channel A -evaluate set 50% +channel "};
  for (const char* v : variants) {
    // The same name is overwritten for each variant, so the comparisons must finish before the
    // next conversion.
    const fs::path path = dir / "t.tga";
    ASSERT_EQ(qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote(src.string()) + " " + v +
                                 qbtest::ShellQuote(path.string()))
                  .exitCode,
              0);
    TPxBitmap image;
    std::unique_ptr<TPxMask> alpha;
    ASSERT_TRUE(Read(path, image, alpha)) << v;
    // Both sides decode the same converted file, so colours changed by the grey or palette
    // conversion do not count as differences.
    EXPECT_EQ(Rgba(image, alpha.get()), qbtest::MagickPixels(path, "rgba", "-auto-orient")) << v;
    if (!qbtest::PillowPython().empty())
      EXPECT_EQ(Rgba(image, alpha.get()), qbtest::PillowPixels(path, "RGBA")) << v;
  }
}

} // namespace
} // namespace pixkit

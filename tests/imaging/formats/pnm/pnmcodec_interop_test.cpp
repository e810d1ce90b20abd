// Portable anymap interoperability: our files open in Pillow and ImageMagick with the same pixels,
// and files they write decode to the same pixels here.
#include <gtest/gtest.h>

#include "formats/pnm/pnmcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Compares the anymap codec with outside decoders by pixel content, not by file bytes. Pattern
// draws a small colour image, Write encodes it to disk and Read decodes it again; the pixels Read
// gives are then compared with those Pillow and ImageMagick get from the same file. The other test
// has ImageMagick write the files and compares Read with the outside decoding of each. Both tests
// reuse file names in a scratch directory, so a case must finish with its file before the next one
// overwrites it.
TPxBitmap Pattern(TPxPixelFormat format) {
  TPxBitmap image(13, 7, px24RGB, 0);
  // The largest values are 12 x 19 = 228, 6 x 37 = 222 and 15 x 11 = 165, so no channel wraps.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x)
      image.SetPixels(x, y, TRGB{uint8_t(x * 19), uint8_t(y * 37), uint8_t((x ^ y) * 11)});
  if (format != px24RGB) image.SetPixelFormat(format);
  return image;
}

// Returns false when the writer sets the aborting flag. The stream is local, so it is gone before
// another program opens the file.
bool Write(const TPxBitmap& image, int bps, int spp, const fs::path& path) {
  TPxFileStream file(path, fmCreate);
  TIOParams params;
  params.BitsPerSample = bps;
  params.SamplesPerPixel = spp;
  params.PXM_Comments = {"interop"};
  bool aborting = false;
  TProgressRec progress(aborting);
  WritePxm(file, image, params, progress);
  return !aborting;
}

bool Read(const fs::path& path, TPxBitmap& image) {
  TPxFileStream file(path, fmOpenRead);
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadPxm(file, &image, params, false, progress);
  return !aborting;
}

TEST(PnmInterop, OurFilesDecodeTheSameElsewhere) {
  qbtest::ScratchDir dir;
  const bool pillow = !qbtest::PillowPython().empty(), magick = fs::exists("/usr/bin/convert");
  if (!pillow && !magick) GTEST_SKIP() << "neither Pillow nor ImageMagick installed";
  // The 8x1 case holds colour content, which the writer keeps as colour in spite of the single
  // sample asked for.
  const struct {
    TPxPixelFormat format;
    int bps, spp;
  } cases[] = {{px1g, 1, 1}, {px24RGB, 8, 1}, {px24RGB, 8, 3}, {px24RGB, 16, 3}};
  for (const auto& c : cases) {
    const TPxBitmap image = Pattern(c.format);
    const fs::path path = dir / "ours.pnm";
    ASSERT_TRUE(Write(image, c.bps, c.spp, path));
    TPxBitmap back;
    ASSERT_TRUE(Read(path, back));
    // The reference is our own decoding and not the pattern, because the px1g case has already
    // lost its colours.
    const Bytes ours = qbtest::RgbBytes(back);
    if (pillow) EXPECT_EQ(qbtest::PillowPixels(path, "RGB"), ours) << c.bps << "x" << c.spp;
    if (magick) EXPECT_EQ(qbtest::MagickPixels(path, "rgb"), ours) << c.bps << "x" << c.spp;
  }
}

TEST(PnmInterop, TheirFilesDecodeTheSameHere) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick not installed";
  qbtest::ScratchDir dir;
  const fs::path src = dir / "src.png";
  ASSERT_EQ(qbtest::RunCommand("/usr/bin/convert -size 17x9 gradient:red-blue " +
                               qbtest::ShellQuote(src.string()))
                .exitCode,
            0);
  const Bytes reference = qbtest::MagickPixels(src, "rgb");
  ASSERT_FALSE(reference.empty());
  // Pillow clips 16-bit samples when it converts them to RGB, so it only checks 8-bit files.
  for (const char* kind : {"ppm", "pgm", "pbm"})
    for (const char* depth : {"-depth 8 ", "-depth 16 "})
      for (const char* plain : {"", "-compress none "}) {
        // ImageMagick picks the format from the extension, and "-compress none" selects the text
        // form.
        const fs::path path = dir / (std::string("t.") + kind);
        ASSERT_EQ(qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote(src.string()) + " " +
                                     depth + plain + qbtest::ShellQuote(path.string()))
                      .exitCode,
                  0);
        TPxBitmap image;
        ASSERT_TRUE(Read(path, image)) << kind << depth << plain;
        // The expected pixels come from the written file, since the pgm and pbm forms no longer
        // hold the colours of the source.
        EXPECT_EQ(qbtest::RgbBytes(image), qbtest::MagickPixels(path, "rgb"))
            << kind << depth << plain;
        if (!qbtest::PillowPython().empty() && std::string(depth) == "-depth 8 ")
          EXPECT_EQ(qbtest::RgbBytes(image), qbtest::PillowPixels(path, "RGB"))
              << kind << depth << plain;
      }
}

} // namespace
} // namespace pixkit

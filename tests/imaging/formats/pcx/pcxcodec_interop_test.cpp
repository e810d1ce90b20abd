// PCX interoperability: our files open in Pillow and ImageMagick with the same pixels, and files
// they write decode to the same pixels here.
#include <gtest/gtest.h>

#include "formats/pcx/pcxcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Success is judged by the flag alone: progress is built on aborting, so a failed decode shows up
// there. Parameters start fresh on each call, and nothing from an earlier file carries over.
bool Read(const fs::path& path, TPxBitmap& image) {
  TPxFileStream file(path, fmOpenRead);
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadPcx(file, &image, params, false, progress);
  return !aborting;
}

TEST(PcxInterop, OurFilesDecodeTheSameElsewhere) {
  const bool pillow = !qbtest::PillowPython().empty(), magick = fs::exists("/usr/bin/convert");
  if (!pillow && !magick) GTEST_SKIP() << "neither Pillow nor ImageMagick installed";
  qbtest::ScratchDir dir;
  // 77 is odd, so an 8-bit line needs a pad byte and a 1-bit line ends inside a byte (77 = 9 * 8 +
  // 5). The left 40 columns are constant along a row and give runs; the right 37 change at each
  // pixel.
  TPxBitmap image(77, 9, px24RGB, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 77; ++x)
      image.SetPixels(x, y,
                      x < 40 ? TRGB{200, 20, uint8_t(y * 20)}
                             : TRGB{uint8_t(x * 3), uint8_t(y * 9), uint8_t(x ^ y)});
  // The 1-bit uncompressed case passes neither condition below, so it only shows that the file is
  // written and reads back here.
  const struct {
    int bps, spp;
    bool rle;
  } cases[] = {{8, 3, true}, {8, 3, false}, {8, 1, true}, {8, 1, false},
               {4, 1, true}, {1, 1, true},  {1, 1, false}};
  for (const auto& c : cases) {
    TIOParams params;
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    params.PCX_Compression = c.rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
    const fs::path path = dir / "ours.pcx";
    {
      // The inner block ends the stream's life before Read and the other programs open the same
      // path.
      TPxFileStream file(path, fmCreate);
      bool aborting = false;
      TProgressRec progress(aborting);
      WritePcx(file, image, params, progress);
      ASSERT_FALSE(aborting);
    }
    TPxBitmap back;
    ASSERT_TRUE(Read(path, back));
    // The reference is our own decode, not the source image. The source has 9 + 37 * 9 = 342
    // colours, more than a 256-entry palette holds, so the indexed cases must change pixels.
    const Bytes ours = qbtest::RgbBytes(back);
    const std::string what =
        std::to_string(c.bps) + "/" + std::to_string(c.spp) + (c.rle ? " rle" : "");
    // Pillow reads only run-length encoded files, and no packed 4-bit ones. ImageMagick takes a
    // set bit of a 1-bit file as black whatever its palette says, unlike Pillow and this reader.
    if (pillow && c.rle && c.bps != 4) EXPECT_EQ(qbtest::PillowPixels(path, "RGB"), ours) << what;
    if (magick && c.bps != 1) EXPECT_EQ(qbtest::MagickPixels(path, "rgb"), ours) << what;
  }
}

TEST(PcxInterop, TheirFilesDecodeTheSameHere) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick not installed";
  qbtest::ScratchDir dir;
  const fs::path src = dir / "src.png";
  ASSERT_EQ(qbtest::RunCommand("/usr/bin/convert -size 61x7 gradient:orange-teal " +
                               qbtest::ShellQuote(src.string()))
                .exitCode,
            0);
  for (const char* v : {"", "-type Palette ", "-type Bilevel ", "-type Grayscale "}) {
    const fs::path path = dir / "t.pcx";
    ASSERT_EQ(qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote(src.string()) + " " + v +
                                 qbtest::ShellQuote(path.string()))
                  .exitCode,
              0);
    TPxBitmap image;
    ASSERT_TRUE(Read(path, image)) << v;
    // The expected pixels come from the PCX file, not from src.png: the type options may already
    // have reduced the colours, and only the decoders are under test.
    EXPECT_EQ(qbtest::RgbBytes(image), qbtest::MagickPixels(path, "rgb")) << v;
    if (!qbtest::PillowPython().empty())
      EXPECT_EQ(qbtest::RgbBytes(image), qbtest::PillowPixels(path, "RGB")) << v;
  }
}

} // namespace
} // namespace pixkit

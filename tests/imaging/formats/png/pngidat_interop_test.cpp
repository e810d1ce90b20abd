// Large PNGs whose image data is written in pieces on the pool decode in Pillow and ImageMagick
// to the pixels and alpha our reader gives, for every layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/pxstreams.h"
#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbfixture.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

// Writes each layout to a PNG file, reads it back with our reader and compares the result, as RGBA
// bytes, with what Pillow and ImageMagick decode from that file. The reference is the read-back
// image, not the source, because the palette layouts quantize their colours.
TEST(PngPiecesInterop, PeersDecodeWhatWeRead) {
  QB_REQUIRE_PILLOW();
  qbtest::ScratchDir dir;
  const TPxBitmap photo = qbfixture::PhotoLike(1300, 900);
  const struct {
    const char* name;
    TPxPixelFormat format;
    bool alpha;
    int samples, bits;
  } layouts[] = {{"rgb", px24RGB, false, 3, 8},     {"rgba", px24RGB, true, 3, 8},
                 {"palette", px24RGB, false, 1, 8}, {"palette_alpha", px24RGB, true, 1, 8},
                 {"grey", px8g, false, 1, 8},       {"grey_alpha", px8g, true, 1, 8},
                 {"rgb16", px48RGB, false, 3, 16}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    TPxBitmap image(photo);
    if (l.format != px24RGB) image.SetPixelFormat(l.format);
    if (l.alpha) qbfixture::AddAlphaRamp(image);
    TIOParams params;
    // One sample per pixel with a 24-bit image gives the palette layouts.
    params.SamplesPerPixel = l.samples;
    params.BitsPerSample = l.bits;
    params.PNG_Filter = ioPNG_FILTER_ALL;
    params.PNG_Compression = 6;
    const fs::path file = dir / (std::string(l.name) + ".png");
    {
      // The inner scope closes the stream before our reader and the peers open the file.
      TPxFileStream out(file, fmCreate);
      bool aborting = false;
      TProgressRec progress(aborting);
      WritePng(out, image, params, progress);
      ASSERT_FALSE(aborting);
    }
    TPxBitmap back;
    ASSERT_TRUE(back.LoadFromFile(file));
    const qbtest::Bytes ours = qbtest::RgbaBytes(back);
    EXPECT_EQ(qbtest::PillowPixels(file, "RGBA"), ours) << "Pillow";
    // ImageMagick is compared only where its binary exists at this path; Pillow is a requirement
    // for the whole test.
    if (fs::exists("/usr/bin/convert"))
      EXPECT_EQ(qbtest::MagickPixels(file, "rgba"), ours) << "ImageMagick";
  }
}

} // namespace

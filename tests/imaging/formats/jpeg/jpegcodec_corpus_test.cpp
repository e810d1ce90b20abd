// Every JPEG of the public corpus: it decodes or fails with Aborting, never crashes, and where
// Pillow decodes it the pixels agree (both use libjpeg-turbo with the same DCT and upsampling).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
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

// Files whose pixels are not compared with Pillow's, and why.
const std::set<std::string> kPixelExceptions = {};

// Our pixels in Pillow's layout for the mode (CMYK as ink values: Adobe files store complements).
Bytes InPillowLayout(TPxBitmap& bmp, const std::string& mode) {
  Bytes out;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* row = bmp.Scanline(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      if (mode == "L") {
        out.push_back(row[x]);
      } else if (mode == "CMYK") {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(255 - row[x * 4 + i]));
      } else {
        out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
      }
    }
  }
  return out;
}

TEST(JpegCorpus, DecodesOrFailsCleanlyAndMatchesPillow) {
  const auto files = qbtest::CorpusFiles({".jpg", ".jpeg"});
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  qbtest::PillowOptions raw;
  raw.mode = "raw";
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files, raw);
  int loaded = 0, compared = 0;
  for (size_t n = 0; n < files.size(); ++n) {
    const auto& file = files[n];
    SCOPED_TRACE(file.string());
    TPxBitmap bmp;
    TPixIO io(bmp);
    io.Params().NativePixelFormat = true;
    const bool ok = io.LoadFromFileJpeg(file);
    EXPECT_EQ(ok, !io.Aborting());
    loaded += ok;
    const qbtest::PeerImage& p = pillow[n];
    if (!p.ok || (p.mode != "L" && p.mode != "RGB" && p.mode != "CMYK") || bmp.IsEmpty()) continue;
    if (kPixelExceptions.count(file.filename().string())) continue;
    const qbtest::PeerFrame& theirs = p.frames.front();
    ASSERT_EQ(bmp.Width(), theirs.width);
    ASSERT_EQ(bmp.Height(), theirs.height);
    qbtest::PixelCompare within1;
    within1.channels = p.mode == "L" ? 1 : p.mode == "RGB" ? 3 : 4;
    within1.alpha = false;
    within1.tolerance = 1;
    EXPECT_EQ(qbtest::ComparePixels(InPillowLayout(bmp, p.mode), theirs.pixels, theirs.width,
                                    within1)
                  .first,
              "")
        << p.mode;
    ++compared;
  }
  EXPECT_GT(loaded, 0);
  if (!qbtest::PillowPython().empty()) EXPECT_GT(compared, 0);
}

// The files that carry an EXIF orientation, turned on load, look as Pillow's exif_transpose
// makes them.
TEST(JpegCorpus, OrientationMatchesPillowTranspose) {
  std::vector<std::filesystem::path> files;
  for (const auto& f : qbtest::CorpusFiles({".jpg"}))
    if (f.filename().string().rfind("hopper_orientation_", 0) == 0) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  QB_REQUIRE_PILLOW();
  qbtest::PillowOptions turned;
  turned.mode = "RGB";
  turned.exifTranspose = true;
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files, turned);
  for (size_t n = 0; n < files.size(); ++n) {
    const auto& file = files[n];
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(pillow[n].ok) << pillow[n].error;
    const qbtest::PeerFrame& theirs = pillow[n].frames.front();
    const int w = theirs.width, h = theirs.height;
    TPxBitmap bmp;
    TPixIO io(bmp);
    io.Params().JPEG_EnableAdjustOrientation = true;
    ASSERT_TRUE(io.LoadFromFileJpeg(file));
    EXPECT_EQ(io.Params().EXIF_Orientation, 1);
    ASSERT_EQ(bmp.Width(), w);
    ASSERT_EQ(bmp.Height(), h);
    EXPECT_EQ(InPillowLayout(bmp, "RGB"), theirs.pixels);
  }
}

} // namespace

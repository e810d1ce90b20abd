// The portable anymap reader over the public corpus: every file decodes or ends with Aborting, and
// files that Pillow decodes to 8-bit samples give the same pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "formats/pnm/pnmcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TEST(PnmCorpus, EveryFileDecodesOrAbortsAndMatchesPillow) {
  const auto files = qbtest::CorpusFiles({".pbm", ".pgm", ".ppm", ".pnm", ".pxm"});
  if (files.empty()) GTEST_SKIP() << "no anymap files in the corpus";
  const bool havePillow = !qbtest::PillowPython().empty();
  qbtest::PillowOptions rgb;
  rgb.mode = "RGB";
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files, rgb);
  // Files whose pixels are not compared (none at present; add a file name and the reason).
  const std::set<std::string> exceptions = {};
  int decoded = 0, compared = 0;
  for (size_t n = 0; n < files.size(); ++n) {
    const fs::path& path = files[n];
    TPxFileStream file(path, fmOpenRead);
    TPxBitmap image;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPxm(file, &image, params, false, progress);
    if (aborting) continue;
    ++decoded;
    EXPECT_EQ(image.Width(), params.Width()) << path;
    if (!havePillow || exceptions.count(path.filename().string())) continue;
    const qbtest::PeerImage& theirs = pillow[n];
    // 16-bit modes are clipped, not scaled, by Pillow's conversion to RGB.
    if (!theirs.ok || (theirs.mode != "1" && theirs.mode != "L" && theirs.mode != "RGB")) continue;
    ++compared;
    EXPECT_EQ(qbtest::RgbBytes(image), theirs.frames.front().pixels)
        << path << " (" << theirs.mode << ")";
  }
  EXPECT_GT(decoded, 0);
  std::cout << decoded << " of " << files.size() << " decoded, " << compared << " compared\n";
}

} // namespace
} // namespace pixkit

// The PCX reader over the public corpus: every file decodes or ends with Aborting, and files that
// Pillow decodes give the same pixels.
#include <gtest/gtest.h>

#include <set>

#include "formats/pcx/pcxcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TEST(PcxCorpus, EveryFileDecodesOrAbortsAndMatchesPillow) {
  const auto files = qbtest::CorpusFiles({".pcx"});
  if (files.empty()) GTEST_SKIP() << "no PCX files in the corpus";
  const bool havePillow = !qbtest::PillowPython().empty();
  // Files whose pixels are not compared with Pillow's:
  const std::set<std::string> exceptions = {
      // 16-colour planar: pixel index b0 + 2 b1 + 4 b2 + 8 b3 from the four plane lines gives
      // entry 3 (red) here and in ImageMagick; Pillow combines the planes in another order.
      "p_4_planes.pcx",
  };
  qbtest::PillowOptions rgb;
  rgb.mode = "RGB";
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files, rgb); // one run
  int decoded = 0, compared = 0;
  for (size_t n = 0; n < files.size(); ++n) {
    const fs::path& path = files[n];
    TPxFileStream file(path, fmOpenRead);
    TPxBitmap image;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPcx(file, &image, params, false, progress);
    if (aborting) {
      std::cout << "aborted: " << path.filename() << "\n";
      continue;
    }
    ++decoded;
    if (!havePillow || exceptions.count(path.filename().string())) continue;
    if (!pillow[n].ok) continue;
    const Bytes& theirs = pillow[n].frames.front().pixels;
    ++compared;
    EXPECT_EQ(qbtest::RgbBytes(image), theirs) << path;
  }
  EXPECT_GT(decoded, 0);
  std::cout << decoded << " of " << files.size() << " decoded, " << compared << " compared\n";
}

} // namespace
} // namespace pixkit

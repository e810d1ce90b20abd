// The Targa reader over the public corpus: every file decodes or ends with Aborting, and files
// that Pillow decodes give the same pixels.
#include <gtest/gtest.h>

#include <set>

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
  TPxMask opaque(image.Width(), image.Height(), 8);
  opaque.Fill(255);
  return qbtest::RgbaBytes(image, &opaque);
}

TEST(TgaCorpus, EveryFileDecodesOrAbortsAndMatchesPillow) {
  const auto files = qbtest::CorpusFiles({".tga", ".targa", ".vda", ".icb", ".vst"});
  if (files.empty()) GTEST_SKIP() << "no Targa files in the corpus";
  const bool havePillow = !qbtest::PillowPython().empty();
  // Files whose pixels are not compared with Pillow's:
  const std::set<std::string> exceptions = {
      // 16-bit grey-and-alpha pixels (image type 3): every 16-bit pixel is 5-5-5 colour here.
      "la.tga",
      "200x32_la_bl_raw.tga",
      "200x32_la_bl_rle.tga",
      "200x32_la_tl_raw.tga",
      "200x32_la_tl_rle.tga",
      // 5-bit channels widen by times 8 here (31 -> 248); Pillow stretches them to 255.
      "p_16.tga",
      // The top bit of 16-bit pixels is ignored here; Pillow takes it as a 1-bit alpha.
      "rgba16.tga",
  };
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files); // one run
  int decoded = 0, compared = 0;
  for (size_t n = 0; n < files.size(); ++n) {
    const fs::path& path = files[n];
    TPxFileStream file(path, fmOpenRead);
    TPxBitmap image;
    TIOParams params;
    std::unique_ptr<TPxMask> alpha;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadTga(file, &image, params, false, alpha, false, progress);
    if (aborting) {
      std::cout << "aborted: " << path.filename() << "\n";
      continue;
    }
    ++decoded;
    if (!havePillow || exceptions.count(path.filename().string())) continue;
    if (!pillow[n].ok) continue;
    const Bytes& theirs = pillow[n].frames.front().pixels;
    ++compared;
    EXPECT_EQ(Rgba(image, alpha.get()), theirs) << path;
  }
  EXPECT_GT(decoded, 0);
  std::cout << decoded << " of " << files.size() << " decoded, " << compared << " compared\n";
}

} // namespace
} // namespace pixkit

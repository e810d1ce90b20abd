// The wireless bitmap reader over the public corpus: every file decodes or ends with Aborting.
// Pillow has no WBMP reader, so there is nothing to compare the pixels with.
#include <gtest/gtest.h>

#include "formats/wbmp/wbmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

TEST(WbmpCorpus, EveryFileDecodesOrAborts) {
  const auto files = qbtest::CorpusFiles({".wbmp", ".wbm"});
  if (files.empty()) GTEST_SKIP() << "no WBMP files in the corpus";
  for (const auto& path : files) {
    TPxFileStream file(path, fmOpenRead);
    TPxBitmap image;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadWbmp(file, &image, params, false, progress);
    if (aborting) continue;
    EXPECT_EQ(image.PixelFormat(), px1g) << path;
    EXPECT_EQ(image.Width(), params.Width()) << path;
    EXPECT_EQ(image.Height(), params.Height()) << path;
  }
}

} // namespace
} // namespace pixkit

// PNG codec over the public corpus (PngSuite and every other .png): each file decodes or fails
// with Aborting, and every file that Pillow decodes gives the same pixels as our reader after
// its own transforms (16-bit samples cut to their high byte, everything as 8-bit RGBA).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

// Files whose pixels are not compared with Pillow's, and why. They are still decoded (they must
// not crash or trip a sanitizer).
const std::map<std::string, std::string> kPixelExceptions = {
    // Add "file name" -> "reason" entries here when a difference is understood and accepted.
};

struct OurDecode {
  bool aborting = false;
  TPxBitmap bitmap;
};

void DecodeFile(const fs::path& path, bool native, bool infoOnly, OurDecode& out) {
  TPxFileStream file(path, fmOpenRead);
  TIOParams params;
  params.NativePixelFormat = native;
  TProgressRec progress(out.aborting);
  ReadPng(file, infoOnly ? nullptr : &out.bitmap, params, infoOnly, progress);
}

} // namespace

TEST(PngCorpus, EveryFileDecodesOrAborts) {
  auto files = qbtest::CorpusFiles({".png"});
  if (files.empty()) GTEST_SKIP() << "corpus not found at " << QB_CORPUS_DIR;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    for (bool native : {false, true}) {
      OurDecode d;
      EXPECT_NO_THROW(DecodeFile(path, native, false, d));
      if (!d.aborting) {
        EXPECT_FALSE(d.bitmap.IsEmpty());
      }
    }
    OurDecode info;
    EXPECT_NO_THROW(DecodeFile(path, false, true, info));
  }
}

TEST(PngCorpus, PixelsMatchPillow) {
  auto files = qbtest::CorpusFiles({".png"});
  if (files.empty()) GTEST_SKIP() << "corpus not found at " << QB_CORPUS_DIR;
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not available";

  // Pillow gives 16-bit grey as mode I; its samples are cut to the high byte as in our reader,
  // and colour keys are applied at the file's depth (see PillowOptions::pngSamples).
  qbtest::PillowOptions options;
  options.pngSamples = true;
  const std::vector<qbtest::PeerImage> refs = qbtest::PillowDecodeAll(files, options);

  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    if (kPixelExceptions.count(name)) continue;
    const qbtest::PeerImage& ref = refs[i];
    if (!ref.ok || ref.frames.empty()) continue;
    const qbtest::PeerFrame& theirs = ref.frames.front();
    OurDecode d;
    DecodeFile(files[i], false, false, d);
    EXPECT_FALSE(d.aborting) << name << ": Pillow decodes it, we abort";
    if (d.aborting) continue;
    EXPECT_EQ(d.bitmap.Width(), theirs.width) << name;
    EXPECT_EQ(d.bitmap.Height(), theirs.height) << name;
    qbtest::PixelCompare how;
    how.alpha = ref.alphaKnown;
    EXPECT_EQ(qbtest::ComparePixels(qbtest::RgbaBytes(d.bitmap), theirs.pixels, theirs.width, how)
                  .first,
              "")
        << name;
    ++compared;
  }
  std::printf("compared %d of %zu files with Pillow\n", compared, files.size());
  EXPECT_GT(compared, 100);
}

// Every GIF of the test corpus: each frame decodes (or fails with Aborting) and matches Pillow
// where Pillow decodes it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Frames compared per file (the first few are enough to exercise the disposal methods).
constexpr int kMaxFrames = 4;

// Files whose frames from the given index on differ from Pillow's on purpose.
const std::map<std::string, int> kPixelExceptions = {
    // Disposal to background leaves the rectangle transparent here; Pillow paints it with the
    // opaque background colour when the frame has no transparent index.
    {"dispose_bgnd.gif", 2},
    {"dispose_bgnd_rgba.gif", 2},
    // A one-frame file loads at the frame's own size; Pillow places it on the logical screen.
    {"first_frame_transparency.gif", 0},
};

// Files we refuse on purpose.
const std::set<std::string> kRefused = {
    "issue_2811.gif", // minimum code size 11: only 2 to 9 are accepted
};

TEST(GifCorpus, EveryFileDecodesOrAborts) {
  const auto files = qbtest::CorpusFiles({".gif"});
  if (files.empty()) GTEST_SKIP() << "no GIF files in the corpus";
  qbtest::PillowOptions options;
  options.maxFrames = kMaxFrames;
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files, options);
  for (size_t n = 0; n < files.size(); ++n) {
    const fs::path& file = files[n];
    const std::string name = file.filename().string();
    const int theirFrames = pillow[n].ok ? pillow[n].frameCount : -1;
    const Bytes data = qbtest::ReadFileBytes(file);
    const int frames = theirFrames > 0 ? std::min(theirFrames, kMaxFrames) : 1;
    for (int k = 0; k < frames; ++k) {
      TPixIO io;
      io.Params().GIF_ImageIndex = k;
      const bool ok = io.LoadFromBuffer(data.data(), int64_t(data.size()), ioGIF);
      EXPECT_EQ(ok, !io.Aborting()) << name;
      if (!ok) {
        EXPECT_TRUE(theirFrames < 0 || kRefused.count(name)) << name << " frame " << k;
        continue;
      }
      EXPECT_FALSE(io.PxBitmap()->IsEmpty()) << name;
      const auto exception = kPixelExceptions.find(name);
      if (theirFrames < 0 || (exception != kPixelExceptions.end() && k >= exception->second))
        continue;
      EXPECT_EQ(io.Params().ImageCount(), theirFrames) << name;
      const qbtest::PeerFrame* theirs = pillow[n].Frame(k);
      ASSERT_NE(theirs, nullptr) << name << " frame " << k;
      qbtest::PixelCompare how;
      how.skipHidden = true;
      EXPECT_EQ(qbtest::ComparePixels(qbtest::RgbaBytes(*io.PxBitmap()), theirs->pixels,
                                      io.PxBitmap()->Width(), how)
                    .first,
                "")
          << name << " frame " << k << " (" << io.PxBitmap()->Width() << "x"
          << io.PxBitmap()->Height() << ")";
    }
  }
}

} // namespace
} // namespace pixkit

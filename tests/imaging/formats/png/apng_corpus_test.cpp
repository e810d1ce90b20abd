// Every animated PNG of the corpus loads frame by frame or fails cleanly, and its frames equal
// Pillow's except where Pillow is wrong (listed below with the reason).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "formats/png/apng.h"
#include "io/pixio.h"
#include "io/pixio_multi.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kMaxFrames = 16;

// Frames from which on Pillow's pixels are not the animation's. In each of these a frame is
// blended "over" translucent or transparent pixels, which Pillow gets wrong in three ways:
const std::map<std::string, int> kPixelExceptions = {
    // it composes "over" by pasting through the frame's alpha, so a translucent pixel over an
    // opaque one stays translucent (alpha 191 for 128 over 255 instead of 255);
    {"mode_16bit.png", 2},
    {"mode_grayscale_alpha.png", 2},
    {"blend_op_over_near_transparent.png", 2}, // nearly clear pixels darken opaque ones a little
    // palette frames are pasted without their alpha: blue at alpha 128 over opaque black gives
    // the blue itself at alpha 128, not dark blue;
    {"mode_palette_1bit_alpha.png", 2},
    // a truecolour frame with a tRNS colour key is pasted without it: the key colour, which is
    // transparent, replaces the red beneath instead of letting it show.
    {"blend_transparency.png", 1},
};

// Files Pillow cannot read but whose animation we read: the animation chunks are sound except
// that acTL announces more frames than the file has; the frames that are there play.
const std::set<std::string> kMoreThanPillow = {"syntax_num_frames_high.png"};

bool IsApngFile(const fs::path& file) {
  TPxFileStream s(file, fmOpenRead);
  return IsApngStream(s);
}

TEST(ApngCorpus, FramesMatchPillow) {
  std::vector<fs::path> files;
  for (const fs::path& f : qbtest::CorpusFiles({".png", ".apng"}))
    if (IsApngFile(f)) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "no animated PNG files in the corpus";
  qbtest::PillowOptions options;
  options.maxFrames = kMaxFrames;
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files, options);
  for (size_t n = 0; n < files.size(); ++n) {
    const std::string name = files[n].filename().string();
    SCOPED_TRACE(name);
    const int ours = CountFileFrames(files[n]);
    const int theirs = pillow[n].ok ? pillow[n].frameCount : -1;
    if (theirs > 0 && !kMoreThanPillow.count(name)) EXPECT_EQ(ours, theirs);
    const Bytes data = qbtest::ReadFileBytes(files[n]);
    TPxPngFrameCache cache;
    for (int k = 0; k < std::min(std::max(ours, 1), kMaxFrames); ++k) {
      TPixIO io;
      io.PngFrameCache = &cache;
      io.Params().SetImageIndex(k);
      const bool ok = io.LoadFromBuffer(data.data(), int64_t(data.size()), ioPNG);
      EXPECT_EQ(ok, !io.Aborting());
      if (!ok) {
        EXPECT_TRUE(io.LastFailure().Failed());
        EXPECT_LT(theirs, 0) << "frame " << k << ": " << io.LastFailure().Describe();
        continue;
      }
      const auto exception = kPixelExceptions.find(name);
      if (theirs < 0 || (exception != kPixelExceptions.end() && k >= exception->second)) continue;
      const qbtest::PeerFrame* frame = pillow[n].Frame(k);
      ASSERT_NE(frame, nullptr) << "frame " << k;
      const auto diff =
          qbtest::ComparePixels(qbtest::RgbaBytes(*io.PxBitmap()), frame->pixels,
                                io.PxBitmap()->Width(), {.tolerance = 1, .skipHidden = true});
      EXPECT_EQ(diff.first, "") << "frame " << k;
    }
  }
}

} // namespace
} // namespace pixkit

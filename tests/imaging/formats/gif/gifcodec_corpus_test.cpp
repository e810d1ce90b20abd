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

// Pillow's frame count and RGBA frames (up to kMaxFrames) of a file, written to the folder as
// frame0.rgba, ...; the frame count is -1 when Pillow cannot decode the file.
int PillowFrames(const fs::path& file, const qbtest::ScratchDir& dir) {
  const std::string script = R"(
import sys
from PIL import Image
try:
    im = Image.open(sys.argv[1])
    n = getattr(im, 'n_frames', 1)
    for k in range(min(n, int(sys.argv[3]))):
        im.seek(k)
        open('%s/frame%d.rgba' % (sys.argv[2], k), 'wb').write(im.convert('RGBA').tobytes())
    print(n)
except Exception:
    print(-1)
)";
  const auto r = qbtest::RunCommand(qbtest::PillowPython() + " -c " + qbtest::ShellQuote(script) +
                                    " " + qbtest::ShellQuote(file.string()) + " " +
                                    qbtest::ShellQuote(dir.path().string()) + " " +
                                    std::to_string(kMaxFrames));
  try {
    return r.exitCode == 0 ? std::stoi(r.output) : -1;
  } catch (...) {
    return -1;
  }
}

int Mismatches(const TPxBitmap& image, const Bytes& theirs) {
  if (size_t(image.Width()) * size_t(image.Height()) * 4 != theirs.size()) return -1;
  int count = 0;
  size_t i = 0;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x, i += 4) {
      const TRGB c = image.GetPixels(x, y);
      const uint8_t a = image.GetAlpha(x, y);
      const bool hidden = a == 0 && theirs[i + 3] == 0;
      if (a != theirs[i + 3] ||
          (!hidden && (c.r != theirs[i] || c.g != theirs[i + 1] || c.b != theirs[i + 2])))
        ++count;
    }
  return count;
}

TEST(GifCorpus, EveryFileDecodesOrAborts) {
  const auto files = qbtest::CorpusFiles({".gif"});
  if (files.empty()) GTEST_SKIP() << "no GIF files in the corpus";
  const bool pillow = !qbtest::PillowPython().empty();
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    qbtest::ScratchDir dir;
    const int theirFrames = pillow ? PillowFrames(file, dir) : -1;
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
      const Bytes theirs = qbtest::ReadFileBytes(dir / ("frame" + std::to_string(k) + ".rgba"));
      EXPECT_EQ(Mismatches(*io.PxBitmap(), theirs), 0)
          << name << " frame " << k << " (" << io.PxBitmap()->Width() << "x"
          << io.PxBitmap()->Height() << ")";
    }
  }
}

} // namespace
} // namespace pixkit

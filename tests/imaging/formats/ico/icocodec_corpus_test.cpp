// The icon and cursor reader over the public corpus: every entry of every file decodes or ends
// with Aborting, and entries that Pillow decodes give the same pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

bool IsCursor(const fs::path& path) {
  return path.extension() == ".cur";
}

struct Decoded {
  TPixIO io;
  bool ok = false;
};

void Decode(const fs::path& path, int index, Decoded& out) {
  out.io.Params().SetImageIndex(index);
  out.ok = IsCursor(path) ? out.io.LoadFromFileCUR(path) : out.io.LoadFromFileICO(path);
}

// Files whose pixels differ from Pillow's on purpose, with the reason.
const std::map<std::string, const char*> kPillowExceptions = {
    // Pillow reads palette cursors without their AND mask (modes "1" and "L", no alpha); here the
    // masked pixels are transparent, and the 1-bit one's masked colour bits follow the white
    // background as for icons.
    {"mask_1.cur", "AND mask of a 1-bit cursor"},
    {"mask_L.cur", "AND mask of an 8-bit cursor"},
};

TEST(IcoCorpus, EveryEntryDecodesOrAborts) {
  const auto files = qbtest::CorpusFiles({".ico", ".cur"});
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  int decoded = 0;
  for (const fs::path& path : files) {
    Decoded first;
    Decode(path, 0, first);
    EXPECT_EQ(first.ok, !first.io.Aborting()) << path;
    const int count = first.ok ? first.io.Params().ImageCount() : 1;
    for (int i = 0; i < count && i < 64; ++i) {
      Decoded d;
      Decode(path, i, d);
      if (!d.ok) continue;
      ++decoded;
      const TPxBitmap& image = *d.io.PxBitmap();
      EXPECT_FALSE(image.IsEmpty()) << path << " entry " << i;
      EXPECT_EQ(d.io.Params().Width(), image.Width()) << path << " entry " << i;
    }
    Decoded past;
    Decode(path, count, past);
    EXPECT_FALSE(past.ok) << path;
  }
  EXPECT_GT(decoded, 10);
}

int CountMismatches(const fs::path& path, int index, const Bytes& theirs) {
  Decoded ours;
  Decode(path, index, ours);
  if (!ours.ok) {
    ADD_FAILURE() << path << " entry " << index << " decodes in Pillow but not here";
    return 1;
  }
  const TPxBitmap& image = *ours.io.PxBitmap();
  // What lies under a fully transparent pixel is never seen and differs between readers.
  qbtest::PixelCompare how;
  how.skipHidden = true;
  const qbtest::PixelDiff diff =
      qbtest::ComparePixels(qbtest::RgbaBytes(image), theirs, image.Width(), how);
  if (!diff.Same()) ADD_FAILURE() << path << " entry " << index << ": " << diff.first;
  return int(diff.count);
}

TEST(IcoCorpus, PixelsMatchPillow) {
  const auto files = qbtest::CorpusFiles({".ico", ".cur"});
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  QB_REQUIRE_PILLOW();
  // Icons: every entry in file order; cursors: their first entry.
  qbtest::PillowOptions options;
  options.maxFrames = 1 << 16;
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files, options);
  int compared = 0;
  for (size_t n = 0; n < files.size(); ++n) {
    const fs::path& path = files[n];
    if (kPillowExceptions.count(path.filename().string())) continue;
    for (const qbtest::PeerFrame& theirs : pillow[n].frames) {
      if (IsCursor(path) && theirs.index > 0) break;
      EXPECT_EQ(CountMismatches(path, theirs.index, theirs.pixels), 0)
          << path << " entry " << theirs.index;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10);
}

} // namespace
} // namespace pixkit

// The BMP reader over the public corpus: every file decodes or ends with Aborting, and files
// that Pillow decodes give the same pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "formats/bmp/bmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;

struct CorpusResult {
  TPxBitmap bitmap;
  TIOParams params;
  std::unique_ptr<TPxMask> alpha;
  bool aborting = false;
};

// Clipboard-style .dib files hold no file header.
void ReadFile(const fs::path& path, CorpusResult& out, bool infoOnly = false) {
  TPxFileStream file(path, fmOpenRead);
  char magic[2] = {};
  const bool noFileHeader = file.Read(magic, 2) == 2 && !(magic[0] == 'B' && magic[1] == 'M');
  file.Seek(0);
  TProgressRec progress(out.aborting);
  ReadBmp(file, &out.bitmap, 0, false, out.alpha, noFileHeader, infoOnly, progress, out.params);
}

std::vector<fs::path> BmpFiles() {
  return qbtest::CorpusFiles({".bmp", ".dib"});
}

TEST(BmpCorpus, EveryFileDecodesOrAborts) {
  const auto files = BmpFiles();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  int decoded = 0;
  for (const fs::path& path : files) {
    CorpusResult full, info;
    ReadFile(path, full);
    ReadFile(path, info, true);
    if (full.aborting) {
      EXPECT_TRUE(full.bitmap.IsEmpty() || full.bitmap.Width() > 0) << path;
      continue;
    }
    ++decoded;
    EXPECT_FALSE(full.bitmap.IsEmpty()) << path;
    EXPECT_FALSE(info.aborting) << path;
    EXPECT_EQ(info.params.Width(), full.bitmap.Width()) << path;
    EXPECT_EQ(info.params.Height(), full.bitmap.Height()) << path;
  }
  EXPECT_GT(decoded, 30);
}

// Files where our pixels differ from Pillow's on purpose, with the reason. Where ImageMagick
// decodes the file the way we do, the test checks against it instead.
struct PillowException {
  const char* reason;
  bool magickAgrees;
};
const std::map<std::string, PillowException> kPillowExceptions = {
    // Pillow widens channels narrower than 8 bits by truncating v * 255 / max; we repeat the
    // bits (so does ImageMagick), which differs by one on some values.
    {"rgb16.bmp", {"5-bit channel scaling", true}},
    {"rgb16-565.bmp", {"5/6-bit channel scaling", true}},
    {"rgb16-565pal.bmp", {"5/6-bit channel scaling", true}},
    {"rgb16-231.bmp", {"2/3/1-bit channel scaling", true}},
    {"rgba16-4444.bmp", {"4-bit channel scaling", true}},
    {"rgb32-111110.bmp", {"10/11-bit channels", true}},
    // Pillow ignores the fourth byte of plain 32-bit pixels; when those bytes vary they are
    // alpha here.
    {"rgb32fakealpha.bmp", {"alpha in the fourth byte of plain 32-bit pixels", true}},
    // Pillow's RLE decoder works on one flat buffer: a delta that moves up rows shifts everything
    // after it, and an odd absolute run of n nibbles reads n / 2 bytes, dropping a pixel and
    // losing the 16-bit alignment of the commands that follow.
    {"pal4rletrns.bmp", {"RLE delta in a flat buffer", true}},
    {"pal8rletrns.bmp", {"RLE delta in a flat buffer", true}},
    {"pal4rle.bmp", {"odd absolute RLE4 runs", true}},
    // Deliberately broken files with no single right answer: runs that pass the right edge are
    // dropped here, wrapped into the next row by Pillow and handled a third way by ImageMagick;
    // indices past the palette read black here and as Pillow's default grey ramp there, while
    // ImageMagick refuses the file.
    {"badrle.bmp", {"runs past the right edge", false}},
    {"pal8badindex.bmp", {"indices past the palette", false}},
    // The pixel offset points into the palette; the pixels are read from there, while Pillow
    // reads them after the palette and ImageMagick refuses the file.
    {"mmap_error.bmp", {"pixel offset inside the palette", false}},
    // Every alpha bit is zero: the image reads as opaque here (as other 32-bit files whose alpha
    // is all zero); Pillow and ImageMagick make it fully transparent.
    {"rgb32bf-abgr.bmp", {"alpha mask with every alpha bit zero", false}},
};

// Compares our decoding of a file with RGBA pixels from another decoder; returns the number of
// differing pixels (reporting the first few).
int CountMismatches(const fs::path& path, const std::vector<uint8_t>& theirs, bool withAlpha,
                    const char* who) {
  CorpusResult ours;
  ReadFile(path, ours);
  if (ours.aborting) {
    ADD_FAILURE() << path << " decodes in " << who << " but not here";
    return 1;
  }
  // Without a mask the alpha is 255 (the bitmap itself carries none here).
  TPxMask opaque(ours.bitmap.Width(), ours.bitmap.Height(), 8);
  opaque.Fill(255);
  qbtest::PixelCompare how;
  how.alpha = withAlpha;
  const qbtest::PixelDiff diff =
      qbtest::ComparePixels(qbtest::RgbaBytes(ours.bitmap, ours.alpha ? ours.alpha.get() : &opaque),
                            theirs, ours.bitmap.Width(), how);
  if (!diff.Same()) ADD_FAILURE() << path << " differs from " << who << ": " << diff.first;
  return int(diff.count);
}

TEST(BmpCorpus, PixelsMatchPillow) {
  const auto files = BmpFiles();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  QB_REQUIRE_PILLOW();
  const std::vector<qbtest::PeerImage> pillow = qbtest::PillowDecodeAll(files);
  int compared = 0;
  for (size_t n = 0; n < files.size(); ++n) {
    const fs::path& path = files[n];
    if (!pillow[n].ok) continue;
    const auto exception = kPillowExceptions.find(path.filename().string());
    if (exception != kPillowExceptions.end()) {
      if (exception->second.magickAgrees && qbtest::HaveTool("/usr/bin/convert"))
        EXPECT_EQ(CountMismatches(path, qbtest::MagickPixels(path, "rgba"), true, "ImageMagick"), 0)
            << path << " (" << exception->second.reason << ")";
      continue;
    }
    EXPECT_EQ(CountMismatches(path, pillow[n].frames.front().pixels, pillow[n].hasAlpha, "Pillow"),
              0)
        << path;
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

} // namespace
} // namespace pixkit

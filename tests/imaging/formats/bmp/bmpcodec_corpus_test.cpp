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
};

// Decodes every file it can with Pillow into Dir/<n>.rgba and prints "n width height hasAlpha"
// per decoded file.
const char* kPillowDump = R"(
import sys
from PIL import Image
out = sys.argv[1]
for n, path in enumerate(sys.argv[2:]):
    try:
        im = Image.open(path)
        im.load()
        alpha = 'A' in im.mode or 'transparency' in im.info
        data = im.convert('RGBA').tobytes()
    except Exception:
        continue
    open('%s/%d.rgba' % (out, n), 'wb').write(data)
    print(n, im.size[0], im.size[1], int(alpha))
)";

// Reads the RGBA pixels ImageMagick decodes from a file; empty when it cannot.
std::vector<uint8_t> MagickPixels(const fs::path& path, const qbtest::ScratchDir& dir) {
  const fs::path out = dir / "magick.rgba";
  const auto result = qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote(path.string()) +
                                         " -depth 8 " + qbtest::ShellQuote("rgba:" + out.string()));
  if (result.exitCode != 0) return {};
  std::ifstream raw(out, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(raw)), {});
}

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
  const int width = ours.bitmap.Width(), height = ours.bitmap.Height();
  if (theirs.size() != size_t(width) * size_t(height) * 4) {
    ADD_FAILURE() << path << ": size differs from " << who;
    return 1;
  }
  int mismatches = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* t = &theirs[(size_t(y) * size_t(width) + size_t(x)) * 4];
      const TRGB c = ours.bitmap.GetPixels(x, y);
      const int a = ours.alpha ? ours.alpha->GetPixel(x, y) : 255;
      if (c.r == t[0] && c.g == t[1] && c.b == t[2] && (!withAlpha || a == t[3])) continue;
      if (++mismatches <= 3)
        ADD_FAILURE() << path << " at " << x << "," << y << ": ours " << int(c.r) << "," << int(c.g)
                      << "," << int(c.b) << "," << a << ", " << who << " " << int(t[0]) << ","
                      << int(t[1]) << "," << int(t[2]) << "," << int(t[3]);
    }
  return mismatches;
}

TEST(BmpCorpus, PixelsMatchPillow) {
  const auto files = BmpFiles();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not available";
  qbtest::ScratchDir dir;
  std::ofstream(dir / "dump.py") << kPillowDump;
  std::string command = python + " " + qbtest::ShellQuote((dir / "dump.py").string()) + " " +
                        qbtest::ShellQuote(dir.path().string());
  for (const fs::path& p : files) command += " " + qbtest::ShellQuote(p.string());
  const auto result = qbtest::RunCommand(command);
  ASSERT_EQ(result.exitCode, 0) << result.output;

  std::istringstream lines(result.output);
  int n, width, height, hasAlpha, compared = 0;
  while (lines >> n >> width >> height >> hasAlpha) {
    const fs::path& path = files[size_t(n)];
    const auto exception = kPillowExceptions.find(path.filename().string());
    if (exception != kPillowExceptions.end()) {
      if (exception->second.magickAgrees && fs::exists("/usr/bin/convert"))
        EXPECT_EQ(CountMismatches(path, MagickPixels(path, dir), true, "ImageMagick"), 0)
            << path << " (" << exception->second.reason << ")";
      continue;
    }
    std::ifstream raw(dir / (std::to_string(n) + ".rgba"), std::ios::binary);
    const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(raw)), {});
    EXPECT_EQ(CountMismatches(path, theirs, hasAlpha != 0, "Pillow"), 0) << path;
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

} // namespace
} // namespace pixkit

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

// Prints "n index width height" and writes Dir/<n>-<index>.rgba for every entry Pillow decodes
// (index in file order); cursors are read for their first entry only.
const char* kPillowDump = R"(
import sys
from PIL import Image, IcoImagePlugin
out = sys.argv[1]
for n, path in enumerate(sys.argv[2:]):
    try:
        if path.endswith('.cur'):
            im = Image.open(path)
            im.load()
            frames = [(0, im)]
        else:
            ico = IcoImagePlugin.IcoFile(open(path, 'rb'))
            offsets = [e['offset'] for e in ico.entry]
            order = sorted(range(len(offsets)), key=lambda k: offsets[k])
            frames = []
            for k, e in enumerate(ico.entry):
                try:
                    frames.append((order.index(k), ico.frame(k)))
                except Exception:
                    pass
    except Exception:
        continue
    for index, im in frames:
        open('%s/%d-%d.rgba' % (out, n, index), 'wb').write(im.convert('RGBA').tobytes())
        print(n, index, im.size[0], im.size[1])
)";

int CountMismatches(const fs::path& path, int index, const Bytes& theirs) {
  Decoded ours;
  Decode(path, index, ours);
  if (!ours.ok) {
    ADD_FAILURE() << path << " entry " << index << " decodes in Pillow but not here";
    return 1;
  }
  const TPxBitmap& image = *ours.io.PxBitmap();
  const int w = image.Width(), h = image.Height();
  if (theirs.size() != size_t(w) * size_t(h) * 4) {
    ADD_FAILURE() << path << " entry " << index << ": size differs from Pillow";
    return 1;
  }
  int mismatches = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* t = &theirs[(size_t(y) * size_t(w) + size_t(x)) * 4];
      const TRGB c = image.GetPixels(x, y);
      const int a = image.GetAlpha(x, y);
      // What lies under a fully transparent pixel is never seen and differs between readers.
      if (a == t[3] && (a == 0 || (c.r == t[0] && c.g == t[1] && c.b == t[2]))) continue;
      if (++mismatches <= 3)
        ADD_FAILURE() << path << " entry " << index << " at " << x << "," << y << ": ours "
                      << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << a << ", Pillow "
                      << int(t[0]) << "," << int(t[1]) << "," << int(t[2]) << "," << int(t[3]);
    }
  return mismatches;
}

TEST(IcoCorpus, PixelsMatchPillow) {
  const auto files = qbtest::CorpusFiles({".ico", ".cur"});
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not available";
  qbtest::ScratchDir dir;
  std::ofstream(dir / "dump.py") << kPillowDump;
  std::string command = python + " " + qbtest::ShellQuote((dir / "dump.py").string()) + " " +
                        qbtest::ShellQuote(dir.path().string());
  for (const fs::path& p : files) command += " " + qbtest::ShellQuote(p.string());
  const auto result = qbtest::RunCommand(command + " 2>/dev/null");
  ASSERT_EQ(result.exitCode, 0) << result.output;

  std::istringstream lines(result.output);
  int n, index, width, height, compared = 0;
  while (lines >> n >> index >> width >> height) {
    const fs::path& path = files[size_t(n)];
    if (kPillowExceptions.count(path.filename().string())) continue;
    std::ifstream raw(dir / (std::to_string(n) + "-" + std::to_string(index) + ".rgba"),
                      std::ios::binary);
    const Bytes theirs((std::istreambuf_iterator<char>(raw)), {});
    EXPECT_EQ(CountMismatches(path, index, theirs), 0) << path << " entry " << index;
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

} // namespace
} // namespace pixkit

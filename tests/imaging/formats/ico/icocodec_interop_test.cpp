// Icon files written here open in Pillow and ImageMagick with the same pixels, and icon files
// that they write decode here as they decode them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Decodes every entry of an icon in file order into Dir/<i>.rgba and prints "i width height".
const char* kPillowEntries = R"(
import sys
from PIL import IcoImagePlugin
path, out = sys.argv[1], sys.argv[2]
ico = IcoImagePlugin.IcoFile(open(path, 'rb'))
offsets = sorted(e['offset'] for e in ico.entry)
for n, e in enumerate(ico.entry):
    i = offsets.index(e['offset'])
    im = ico.frame(n).convert('RGBA')
    open('%s/%d.rgba' % (out, i), 'wb').write(im.tobytes())
    print(i, im.size[0], im.size[1])
)";

// Compares entry `index` as decoded here with RGBA pixels from another decoder. Colour is
// compared where the pixel is not fully transparent (what lies under a transparent pixel differs
// between readers and is never seen).
void ExpectSamePixels(const fs::path& icon, int index, const Bytes& theirs, const char* who) {
  TPixIO io;
  io.Params().ICO_ImageIndex = index;
  ASSERT_TRUE(io.LoadFromFile(icon)) << icon << " entry " << index;
  const TPxBitmap& image = *io.PxBitmap();
  const int w = image.Width(), h = image.Height();
  ASSERT_EQ(theirs.size(), size_t(w) * size_t(h) * 4) << who << " entry " << index;
  int mismatches = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* t = &theirs[(size_t(y) * size_t(w) + size_t(x)) * 4];
      const TRGB c = image.GetPixels(x, y);
      const int a = image.GetAlpha(x, y);
      const bool same = a == t[3] && (a == 0 || (c.r == t[0] && c.g == t[1] && c.b == t[2]));
      if (!same && ++mismatches <= 3)
        ADD_FAILURE() << who << " entry " << index << " at " << x << "," << y << ": ours "
                      << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << a << " theirs "
                      << int(t[0]) << "," << int(t[1]) << "," << int(t[2]) << "," << int(t[3]);
    }
  EXPECT_EQ(mismatches, 0) << who << " entry " << index;
}

// A picture with few colours (so palette entries keep them exactly), a transparent corner and,
// for 32-bit entries, partial alpha.
void Picture(TPxBitmap& image, int size) {
  image.Allocate(size, size, px24RGB);
  const TRGB colours[4] = {CreateRGB(255, 0, 0), CreateRGB(0, 128, 255), CreateRGB(20, 200, 20),
                           CreateRGB(250, 250, 0)};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) image.SetPixels(x, y, colours[(x / 4 + y / 4) % 4]);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) image.SetAlpha(x, y, 0);
}

struct Written {
  const char* name;
  TIOICOFormat format;
  std::vector<std::pair<int, int>> entries; // size, bit count
  bool partialAlpha;
};

TEST(IcoInterop, PillowAndImageMagickReadOurIcons) {
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not available";
  qbtest::ScratchDir dir;
  std::ofstream(dir / "entries.py") << kPillowEntries;
  const Written cases[] = {
      {"bitmap.ico", pxifICO, {{16, 1}, {16, 4}, {32, 8}, {24, 24}, {48, 32}}, false},
      {"alpha.ico", pxifICO, {{32, 32}, {20, 24}}, true},
      {"png.ico", pxifPNG, {{16, 24}, {32, 32}, {256, 32}}, true},
  };
  for (const Written& c : cases) {
    TPixIO io;
    Picture(*io.PxBitmap(), 32);
    if (c.partialAlpha) io.PxBitmap()->SetAlpha(10, 10, 77);
    TIOParams& p = io.Params();
    p.ICO_Format = c.format;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      p.ICO_Sizes[i] = {c.entries[i].first, c.entries[i].first};
      p.ICO_BitCount[i] = c.entries[i].second;
    }
    const fs::path icon = dir / c.name;
    io.SaveToFile(icon);
    ASSERT_FALSE(io.Aborting()) << c.name;

    const fs::path out = dir / (std::string(c.name) + ".d");
    fs::create_directory(out);
    const auto r = qbtest::RunCommand(
        python + " " + qbtest::ShellQuote((dir / "entries.py").string()) + " " +
        qbtest::ShellQuote(icon.string()) + " " + qbtest::ShellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    int i, w, h, seen = 0;
    while (lines >> i >> w >> h) {
      EXPECT_EQ(w, c.entries[size_t(i)].first) << c.name << " entry " << i;
      ExpectSamePixels(icon, i, qbtest::ReadFileBytes(out / (std::to_string(i) + ".rgba")),
                       "Pillow");
      ++seen;
    }
    EXPECT_EQ(seen, int(c.entries.size())) << c.name;

    if (!fs::exists("/usr/bin/convert")) continue;
    for (size_t k = 0; k < c.entries.size(); ++k) {
      const fs::path raw = out / ("magick" + std::to_string(k) + ".rgba");
      const auto m = qbtest::RunCommand(
          "/usr/bin/convert " + qbtest::ShellQuote(icon.string() + "[" + std::to_string(k) + "]") +
          " -depth 8 " + qbtest::ShellQuote("rgba:" + raw.string()));
      ASSERT_EQ(m.exitCode, 0) << m.output;
      ExpectSamePixels(icon, int(k), qbtest::ReadFileBytes(raw), "ImageMagick");
    }
  }
}

TEST(IcoInterop, IconsWrittenByPillowAndImageMagickDecodeHere) {
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not available";
  qbtest::ScratchDir dir;
  // A 48 x 48 RGBA source with a transparent band and partial alpha.
  std::ofstream(dir / "make.py") << R"(
import sys
from PIL import Image
im = Image.new('RGBA', (48, 48))
for y in range(48):
    for x in range(48):
        im.putpixel((x, y), (x * 5, y * 5, 100, 0 if y < 6 else 255 if x < 40 else 128))
im.save(sys.argv[1] + '/source.png')
im.save(sys.argv[1] + '/pillow-png.ico', sizes=[(48, 48), (16, 16)])
im.save(sys.argv[1] + '/pillow-bmp.ico', sizes=[(48, 48), (32, 32)], bitmap_format='bmp')
)";
  const auto made =
      qbtest::RunCommand(python + " " + qbtest::ShellQuote((dir / "make.py").string()) + " " +
                         qbtest::ShellQuote(dir.path().string()));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::vector<fs::path> icons = {dir / "pillow-png.ico", dir / "pillow-bmp.ico"};
  if (fs::exists("/usr/bin/convert")) {
    const auto m =
        qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote((dir / "source.png").string()) +
                           " " + qbtest::ShellQuote((dir / "magick.ico").string()));
    ASSERT_EQ(m.exitCode, 0) << m.output;
    icons.push_back(dir / "magick.ico");
  }
  std::ofstream(dir / "entries.py") << kPillowEntries;
  for (const fs::path& icon : icons) {
    const fs::path out = dir / (icon.filename().string() + ".d");
    fs::create_directory(out);
    const auto r = qbtest::RunCommand(
        python + " " + qbtest::ShellQuote((dir / "entries.py").string()) + " " +
        qbtest::ShellQuote(icon.string()) + " " + qbtest::ShellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    int i, w, h, seen = 0;
    while (lines >> i >> w >> h) {
      ExpectSamePixels(icon, i, qbtest::ReadFileBytes(out / (std::to_string(i) + ".rgba")),
                       "Pillow");
      ++seen;
    }
    EXPECT_GE(seen, 1) << icon;
  }
}

} // namespace
} // namespace pixkit

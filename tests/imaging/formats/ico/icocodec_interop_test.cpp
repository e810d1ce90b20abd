// Icon files written here open in Pillow and ImageMagick with the same pixels, and icon files
// that they write decode here as they decode them.
#include <gtest/gtest.h>

#include <algorithm>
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

// Every entry of an icon as Pillow decodes it, in file order.
qbtest::PeerImage PillowEntries(const fs::path& icon) {
  qbtest::PillowOptions options;
  options.maxFrames = 1 << 16;
  return qbtest::PillowDecode(icon, options);
}

// Compares entry `index` as decoded here with RGBA pixels from another decoder. Colour is
// compared where the pixel is not fully transparent (what lies under a transparent pixel differs
// between readers and is never seen).
void ExpectSamePixels(const fs::path& icon, int index, const Bytes& theirs, const char* who) {
  TPixIO io;
  io.Params().ICO_ImageIndex = index;
  ASSERT_TRUE(io.LoadFromFile(icon)) << icon << " entry " << index;
  const TPxBitmap& image = *io.PxBitmap();
  qbtest::PixelCompare how;
  how.skipHidden = true;
  EXPECT_EQ(qbtest::ComparePixels(qbtest::RgbaBytes(image), theirs, image.Width(), how).first, "")
      << who << " entry " << index;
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
  QB_REQUIRE_PILLOW();
  qbtest::ScratchDir dir;
  const Written cases[] = {
      {"bitmap.ico", pxifICO, {{16, 1}, {16, 4}, {32, 8}, {24, 24}, {48, 32}}, false},
      {"alpha.ico", pxifICO, {{32, 32}, {20, 24}}, true},
      {"png.ico", pxifPNG, {{16, 24}, {32, 32}, {256, 32}}, true},
      // Sizes over 256 are stored reduced to 256, as their directory entries say.
      {"large.ico", pxifICO, {{300, 24}, {300, 32}, {300, 8}}, true},
      {"large-png.ico", pxifPNG, {{300, 32}}, true},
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

    const qbtest::PeerImage pillow = PillowEntries(icon);
    ASSERT_TRUE(pillow.ok) << c.name << ": " << pillow.error;
    for (const qbtest::PeerFrame& f : pillow.frames) {
      ASSERT_LT(size_t(f.index), c.entries.size()) << c.name;
      EXPECT_EQ(f.width, std::min(c.entries[size_t(f.index)].first, 256))
          << c.name << " entry " << f.index;
      EXPECT_EQ(f.height, f.width) << c.name << " entry " << f.index;
      ExpectSamePixels(icon, f.index, f.pixels, "Pillow");
    }
    EXPECT_EQ(pillow.frames.size(), c.entries.size()) << c.name;

    if (!fs::exists("/usr/bin/convert")) continue;
    for (size_t k = 0; k < c.entries.size(); ++k) {
      const Bytes theirs =
          qbtest::MagickPixels(icon.string() + "[" + std::to_string(k) + "]", "rgba");
      ASSERT_FALSE(theirs.empty()) << c.name << " entry " << k << ": ImageMagick failed";
      ExpectSamePixels(icon, int(k), theirs, "ImageMagick");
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
  for (const fs::path& icon : icons) {
    const qbtest::PeerImage pillow = PillowEntries(icon);
    ASSERT_TRUE(pillow.ok) << icon << ": " << pillow.error;
    for (const qbtest::PeerFrame& f : pillow.frames)
      ExpectSamePixels(icon, f.index, f.pixels, "Pillow");
    EXPECT_GE(pillow.frames.size(), 1u) << icon;
  }
}

} // namespace
} // namespace pixkit

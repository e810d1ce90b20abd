// The GIF, Targa, PCX, PNM and WBMP writers over a table of sources (two coloured colours, 16
// colours, a palette with partial alpha, grey with transparency, 16-bit grey, 48-bit, a large
// photograph, soft-edged RGBA), each saved with the parameters a load of such an image leaves.
// Every file opens in Pillow and ImageMagick (and giflib's giftext for GIF) with the pixels and
// alpha our reader sees, and our reader sees the source wherever the format can hold it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "support/qbfixture.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using qbtest::Bytes;

struct Source {
  const char* name;
  std::function<TPxBitmap()> make;
  int bps, spp;  // what a load of such an image leaves in the parameters
  bool palette;  // at most 256 colour + alpha pairs
  bool alpha;    // has partial or full transparency
  bool bilevel;  // only black and white
  bool sixteen;  // 16-bit samples
};

TPxBitmap TwoColours() {
  TPxBitmap b(13, 7, px24RGB, 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x)
      b.SetPixels(x, y, (x + y) % 3 ? CreateRGB(200, 30, 40) : CreateRGB(20, 60, 220));
  return b;
}

TPxBitmap Sixteen() {
  TPxBitmap b(16, 5, px24RGB, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 16; ++x)
      b.SetPixels(x, y, CreateRGB(uint8_t(x * 16), uint8_t(255 - x * 8), uint8_t(x * 3)));
  return b;
}

TPxBitmap PaletteWithAlpha() {
  TPxBitmap b(12, 6, px24RGB, 0);
  const uint8_t alphas[] = {0, 64, 200, 255};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) {
      b.SetPixels(x, y, CreateRGB(uint8_t(x % 4 * 60), 90, uint8_t(y % 2 * 200)));
      b.SetAlpha(x, y, alphas[(x / 4 + y) % 4]);
    }
  return b;
}

TPxBitmap GreyWithTransparency() {
  TPxBitmap b(10, 10, px8g, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      b.Pixels_px8(x, y) = uint8_t(x * 25 + y);
      b.SetAlpha(x, y, x == y ? 0 : 255);
    }
  return b;
}

TPxBitmap Grey16() {
  TPxBitmap b(20, 3, px16g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) b.Pixels_px16g(x, y) = uint16_t((x * 12 + y) * 257);
  return b;
}

TPxBitmap Rgb48() {
  TPxBitmap b(9, 4, px48RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x)
      b.Pixels_px48RGB(x, y) = TRGB48{uint16_t(x * 7000), uint16_t(y * 15000), uint16_t(0x1234)};
  return b;
}

TPxBitmap SoftEdges() {
  TPxBitmap b = qbfixture::PhotoLike(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) b.SetAlpha(x, y, uint8_t(std::min({x, y, 39 - x, 29 - y, 8}) * 31));
  return b;
}

const Source kSources[] = {
    {"two coloured colours", TwoColours, 1, 1, true, false, false, false},
    {"16 colours", Sixteen, 4, 1, true, false, false, false},
    {"palette with partial alpha", PaletteWithAlpha, 8, 1, true, true, false, false},
    {"grey with transparency", GreyWithTransparency, 8, 1, true, true, false, false},
    {"16-bit grey", Grey16, 16, 1, true, false, false, true},
    {"48-bit", Rgb48, 16, 3, false, false, false, true},
    {"300 x 300 photograph", [] { return qbfixture::PhotoLike(300, 300); }, 8, 3, false, false,
     false, false},
    {"RGBA with soft edges", SoftEdges, 8, 3, false, true, false, false},
};

struct Target {
  const char* extension;
  bool alpha;       // holds alpha levels (GIF: on/off by the threshold)
  bool onOff;       // alpha only as on/off
  bool colour;      // holds colour (WBMP does not)
  bool truecolour;  // holds more than 256 colours
  bool pillow;      // Pillow reads the format
};

const Target kTargets[] = {
    {".gif", true, true, true, false, true},   {".tga", true, false, true, true, true},
    {".pcx", false, false, true, true, true},  {".ppm", false, false, true, true, true},
    {".pxm", false, false, true, true, true},  {".wbmp", false, false, false, false, false},
};

// The source as 8-bit RGBA, with alpha as the target holds it.
Bytes Expected(const TPxBitmap& source, const Target& t) {
  Bytes rgba = qbtest::RgbaBytes(source);
  const int threshold = PxGlobals().DefaultAlphaThreshold;
  for (size_t i = 3; i < rgba.size(); i += 4)
    rgba[i] = !t.alpha ? 255 : t.onOff ? (rgba[i] < threshold ? 0 : 255) : rgba[i];
  return rgba;
}

TEST(WritersInterop, EveryFileOpensElsewhereWithOurPixels) {
  QB_REQUIRE_PILLOW();
  QB_REQUIRE_TOOL("/usr/bin/convert");
  QB_REQUIRE_TOOL("giftext");
  qbtest::ScratchDir dir;
  for (const Source& s : kSources)
    for (const Target& t : kTargets) {
      SCOPED_TRACE(std::string(s.name) + " as " + t.extension);
      TPxBitmap image = s.make();
      TPixIO io(image);
      io.Params().BitsPerSample = s.bps;
      io.Params().SamplesPerPixel = s.spp;
      const fs::path file = dir / (std::string("out") + t.extension);
      io.SaveToFile(file);
      ASSERT_FALSE(io.Aborting());

      TPxBitmap back;
      TPixIO reader(back);
      ASSERT_TRUE(reader.LoadFromFile(file));
      ASSERT_EQ(back.Width(), image.Width());
      ASSERT_EQ(back.Height(), image.Height());
      const Bytes ours = qbtest::RgbaBytes(back);
      qbtest::PixelCompare how;
      how.skipHidden = true;
      // 16-bit samples read at 8 bits: we truncate, the peers round.
      how.tolerance = s.sixteen ? 1 : 0;
      const bool pnm = t.extension[1] == 'p' && t.extension[2] != 'c';
      if (s.sixteen && pnm) {
        // All 16 bits are in the file.
        TPxBitmap wide;
        TPixIO wideReader(wide);
        wideReader.Params().NativePixelFormat = true;
        ASSERT_TRUE(wideReader.LoadFromFile(file));
        const bool grey = image.PixelFormat() == px16g;
        ASSERT_EQ(wide.PixelFormat(), grey && t.extension[2] == 'p' ? px48RGB : image.PixelFormat());
        for (int y = 0; y < image.Height(); ++y)
          for (int x = 0; x < image.Width(); ++x) {
            const TRGB48 want = grey ? TRGB48{image.Pixels_px16g(x, y), image.Pixels_px16g(x, y),
                                              image.Pixels_px16g(x, y)}
                                     : image.Pixels_px48RGB(x, y);
            const TRGB48 got = wide.PixelFormat() == px16g
                                   ? TRGB48{wide.Pixels_px16g(x, y), wide.Pixels_px16g(x, y),
                                            wide.Pixels_px16g(x, y)}
                                   : wide.Pixels_px48RGB(x, y);
            ASSERT_EQ(got, want) << x << "," << y;
          }
      }

      // What the format can hold comes back.
      const bool coloursKept = t.colour && (s.palette || t.truecolour);
      if (coloursKept || (s.bilevel && !t.colour)) {
        qbtest::PixelCompare exact = how;
        exact.alpha = t.alpha || !s.alpha;
        const qbtest::PixelDiff d = qbtest::ComparePixels(ours, Expected(image, t), image.Width(), exact);
        EXPECT_TRUE(d.Same()) << d.first;
      } else if (t.alpha && s.alpha) {
        // Quantized colours; the alpha still comes back as the format holds it.
        const Bytes want = Expected(image, t);
        int wrong = 0;
        for (size_t i = 3; i < ours.size(); i += 4) wrong += ours[i] != want[i];
        EXPECT_EQ(wrong, 0);
      }

      // The peers see what we see. Pillow 9 cannot read Targa colour maps of 32-bit entries.
      const bool mappedAlpha = std::string(t.extension) == ".tga" && s.spp == 1 && s.alpha;
      if (t.pillow && !mappedAlpha && !(s.sixteen && s.spp == 1 && pnm)) {
        // (Pillow converts 16-bit grey to RGBA by clipping; IM checks those files.)
        const qbtest::PeerImage p = qbtest::PillowDecode(file);
        ASSERT_TRUE(p.ok) << p.error;
        const qbtest::PixelDiff d = qbtest::ComparePixels(ours, p.frames.at(0).pixels, image.Width(), how);
        EXPECT_TRUE(d.Same()) << "Pillow: " << d.first;
      }
      const Bytes magick = qbtest::MagickPixels(file, "rgba");
      ASSERT_FALSE(magick.empty()) << "ImageMagick cannot read the file";
      const qbtest::PixelDiff d = qbtest::ComparePixels(ours, magick, image.Width(), how);
      EXPECT_TRUE(d.Same()) << "ImageMagick: " << d.first;
      if (std::string(t.extension) == ".gif") {
        const auto r = qbtest::RunCommand("giftext " + qbtest::ShellQuote(file.string()));
        EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 300);
      }
    }
}

} // namespace
} // namespace pixkit

// Files written by our PNG writer (palette, grey, RGB, RGBA, 1-bit, 16-bit grey, palette and grey
// sources with transparency, two coloured colours; plain and interlaced; every row filter) open in
// Pillow and ImageMagick with exactly the pixels and alpha of the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// One image to save and the layout asked of the writer. A bitsPerSample of 16 also switches
// Compare and the ImageMagick command to raw 16-bit grey; everything else is compared as 8-bit
// RGBA.
struct Kind {
  const char* name;
  std::function<TPxBitmap()> make;
  int samplesPerPixel, bitsPerSample;
};

// 53 is odd, so red alone differs for every v below 256: a count of 150 gives exactly 150 colours,
// which the palette kinds rely on.
TPxBitmap Colours(int w, int h, int count) {
  TPxBitmap b(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned v = unsigned(y * w + x) % unsigned(count);
      b.Pixels_px24RGB(x, y) =
          CreateRGB(uint8_t(v * 53), uint8_t(v * 97 + 11), uint8_t(v * 13 + 200));
    }
  return b;
}

// Takes the image by value, so the caller's copy stays as it was. Binary alpha clears every third
// diagonal; otherwise the sum wraps in a byte, as at (28, 18), where 252 + 90 = 342 is stored as
// 86.
TPxBitmap WithAlpha(TPxBitmap b, bool binary) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      b.SetAlpha(x, y, binary ? ((x + y) % 3 == 0 ? 0 : 255) : uint8_t(x * 9 + y * 5));
  // The channel now holds values other than 255, so its Full flag is cleared by hand after the
  // pixels are set.
  b.AlphaChannel()->SetFull(false);
  return b;
}

// The 8-bit pattern peaks at 28 * 7 + 18 * 3 = 250 and does not wrap. The 16-bit one does wrap,
// and it fills the low bytes too, so a writer that kept only the high byte would be noticed.
TPxBitmap Grey(TPxPixelFormat format, int w, int h) {
  TPxBitmap b(w, h, format, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (format == px16g)
        b.Pixels_px16g(x, y) = uint16_t(x * 1201 + y * 7919);
      else
        b.Pixels_px8(x, y) = uint8_t(x * 7 + y * 3);
    }
  return b;
}

constexpr int kW = 29, kH = 19; // odd sizes exercise every interlace pass
// Given to every save, while Expected knows only the image's own colours: a background blended
// into a transparent pixel would fail the comparison.
const TRGB kBackground = CreateRGB(12, 34, 56);

// The same image as px8p, its palette in the order the colours first appear.
TPxBitmap AsPalette(const TPxBitmap& source) {
  // Indices are stored in one byte, so the source may hold at most 256 colours.
  TPxBitmap b(source.Width(), source.Height(), px8p, 0);
  std::vector<TRGB> colours;
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) {
      const TRGB c = source.GetPixels(x, y);
      auto it = std::find(colours.begin(), colours.end(), c);
      // The insertion may move the vector's storage, so the iterator it returns replaces the old
      // one before the index is taken from it.
      if (it == colours.end()) it = colours.insert(colours.end(), c);
      b.Pixels_px8(x, y) = uint8_t(it - colours.begin());
    }
  for (size_t i = 0; i < colours.size(); ++i) b.SetPalette(int(i), colours[i]);
  return b;
}

// Unlike WithAlpha, the caller gives the alpha of each position, so a kind can tie it to the
// colour and control how many colour and alpha pairs arise.
TPxBitmap WithAlphaOf(TPxBitmap b, std::function<uint8_t(int, int)> alpha) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetAlpha(x, y, alpha(x, y));
  b.AlphaChannel()->SetFull(false);
  return b;
}

// The two numbers that end each entry are requests (samples per pixel, bits per sample), not the
// layout expected in the file; the tests here check pixels only.
const Kind kKinds[] = {
    {"rgb", [] { return Colours(kW, kH, 1 << 24); }, 3, 8},
    {"rgba", [] { return WithAlpha(Colours(kW, kH, 1 << 24), false); }, 3, 8},
    {"palette", [] { return Colours(kW, kH, 150); }, 1, 8},
    {"palette_alpha", [] { return WithAlpha(Colours(kW, kH, 100), true); }, 1, 8},
    {"grey8", [] { return Grey(px8g, kW, kH); }, 1, 8},
    {"grey16", [] { return Grey(px16g, kW, kH); }, 1, 16},
    {"two_colours", [] { return Colours(kW, kH, 2); }, 1, 1},
    {"two_colours_transparent",
     [] {
       // x + y * kW is the number Colours takes modulo 2, so the first colour is opaque wherever
       // it occurs and the second is clear: two pairs, which fit in one bit.
       return WithAlphaOf(AsPalette(Colours(kW, kH, 2)),
                          [](int x, int y) { return uint8_t((x + y * kW) % 2 ? 0 : 255); });
     },
     1, 1},
    {"px8p_partial_alpha",
     [] {
       // Alpha follows the colour number again: colour 0 gets 0, colour 1 gets 17, colour 15 gets
       // 255, which makes 16 pairs.
       return WithAlphaOf(AsPalette(Colours(kW, kH, 16)),
                          [](int x, int y) { return uint8_t((x + y * kW) % 16 * 17); });
     },
     1, 8},
    {"grey_transparent",
     [] {
       return WithAlphaOf(Grey(px8g, kW, kH), [](int x, int) { return uint8_t(x % 3 ? 255 : 0); });
     },
     1, 8},
    {"grey_soft_alpha",
     [] {
       // Grey 7x + 3y and alpha 8x + y together differ for every pixel, and neither wraps: 29 * 19
       // = 551 pairs, more than a palette of 256 entries can hold.
       return WithAlphaOf(Grey(px8g, kW, kH), [](int x, int y) { return uint8_t(x * 8 + y); });
     },
     1, 8},
};

// The 8-bit RGBA of pixel (x, y): every file keeps the image's colours and alpha exactly.
void Expected(TPxBitmap& b, const Kind&, int x, int y, uint8_t out[4]) {
  TRGB c = b.GetPixels(x, y);
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  // The dumps carry four channels even for files without alpha, so an image with no alpha channel
  // is expected as 255 throughout.
  out[3] = b.AlphaChannelOpt() ? b.GetAlpha(x, y) : 255;
}

struct Written {
  fs::path path;
  // Points into kKinds, which lives as long as the program.
  const Kind* kind;
  TPxBitmap bitmap;
};

Bytes ReadFile(const fs::path& p) {
  return qbtest::ReadFileBytes(p);
}

// Compares a raw dump: RGBA bytes, or for 16-bit grey little-endian 16-bit samples.
std::string Compare(Written& w, const Bytes& dump) {
  // Returns an empty text when all pixels agree, otherwise the first difference. The size is
  // checked first, 1102 bytes for 16-bit grey and 2204 for RGBA, so the indexing below stays
  // within the dump.
  const bool grey16 = w.kind->bitsPerSample == 16;
  const size_t expectedSize = size_t(kW) * kH * (grey16 ? 2 : 4);
  if (dump.size() != expectedSize)
    return "dump of " + std::to_string(dump.size()) + " bytes, expected " +
           std::to_string(expectedSize);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = size_t(y) * kW + size_t(x);
      if (grey16) {
        // Low byte first: the bytes 0x34, 0x12 give 0x1234.
        const unsigned v = dump[2 * i] | dump[2 * i + 1] << 8;
        if (v != w.bitmap.Pixels_px16g(x, y))
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(v) +
                 " vs " + std::to_string(w.bitmap.Pixels_px16g(x, y));
        continue;
      }
      uint8_t e[4];
      Expected(w.bitmap, *w.kind, x, y, e);
      if (std::memcmp(e, &dump[4 * i], 4) != 0)
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": got " +
               std::to_string(dump[4 * i]) + "," + std::to_string(dump[4 * i + 1]) + "," +
               std::to_string(dump[4 * i + 2]) + "," + std::to_string(dump[4 * i + 3]) +
               " expected " + std::to_string(e[0]) + "," + std::to_string(e[1]) + "," +
               std::to_string(e[2]) + "," + std::to_string(e[3]);
    }
  return {};
}

class PngInterop : public ::testing::Test {
protected:
  // Runs again before each test of the fixture, so each one writes its own full set: every kind,
  // plain and interlaced, with every filter. A fatal failure here keeps the test body from
  // running.
  void SetUp() override {
    for (const Kind& kind : kKinds)
      for (bool interlaced : {false, true})
        for (int filter = ioPNG_FILTER_NONE; filter <= ioPNG_FILTER_ALL; ++filter) {
          Written w{scratch / (std::string(kind.name) + (interlaced ? "_i" : "") + "_f" +
                               std::to_string(filter) + ".png"),
                    &kind, kind.make()};
          TIOParams params;
          params.SamplesPerPixel = kind.samplesPerPixel;
          params.BitsPerSample = kind.bitsPerSample;
          params.PNG_Interlaced = interlaced;
          params.PNG_Filter = TIOPNGFilter(filter);
          params.PNG_Background = kBackground;
          // Local to one pass of the loop, so the stream is gone before a test hands the path to
          // another program.
          TPxFileStream file(w.path, fmCreate);
          bool aborting = false;
          TProgressRec progress(aborting);
          WritePng(file, w.bitmap, params, progress);
          ASSERT_FALSE(aborting) << w.path;
          // The bitmap moves only after it has been written and w.path has served the message
          // above; the tests compare against this original.
          files.push_back(std::move(w));
        }
  }

  qbtest::ScratchDir scratch;
  std::vector<Written> files;
};

} // namespace

TEST_F(PngInterop, PillowReadsOurFiles) {
  QB_REQUIRE_PILLOW();
  std::vector<fs::path> paths;
  for (auto& w : files) paths.push_back(w.path);
  qbtest::PillowOptions options;
  options.grey16 = true; // 16-bit grey as 16-bit samples, everything else as RGBA
  // One call decodes all the files, and its results come in the order of the paths, so decoded[i]
  // belongs to files[i].
  const std::vector<qbtest::PeerImage> decoded = qbtest::PillowDecodeAll(paths, options);
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(decoded[i].ok) << files[i].path.filename() << ": " << decoded[i].error;
    EXPECT_EQ(Compare(files[i], decoded[i].frames.front().pixels), "") << files[i].path.filename();
  }
}

TEST_F(PngInterop, ImageMagickReadsOurFiles) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick not available";
  for (auto& w : files) {
    const bool grey16 = w.kind->bitsPerSample == 16;
    // The raw dump has no header. The format prefix fixes its layout, and it must agree with the
    // one Compare picks from bitsPerSample.
    const std::string out = w.path.string() + ".im";
    const std::string command =
        std::string("/usr/bin/convert ") + qbtest::ShellQuote(w.path.string()) +
        (grey16 ? " -depth 16 -endian LSB gray:" : " -depth 8 rgba:") + qbtest::ShellQuote(out);
    auto result = qbtest::RunCommand(command);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Compare(w, ReadFile(out)), "") << w.path.filename();
  }
}

// 48-bit colour saved at 16 bits keeps every bit: ImageMagick reads the exact 16-bit samples,
// Pillow (which keeps 8 bits of 16-bit colour) their high bytes.
TEST(PngInteropDeep, FortyEightBitColourKeepsSixteenBits) {
  // None of the three channel patterns exceeds 65535 (the largest value is 28 * 2111 + 0x1234 =
  // 63768), and their low bytes vary, so a cut to 8 bits would show.
  qbtest::ScratchDir scratch;
  TPxBitmap image(kW, kH, px48RGB, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      image.Pixels_px48RGB(x, y) = TRGB48{uint16_t(x * 2111 + 0x1234), uint16_t(y * 3001 + 7),
                                          uint16_t(x * y * 97 + 0x0101)};
  const fs::path path = scratch / "deep.png";
  {
    TIOParams params;
    params.SamplesPerPixel = 3;
    params.BitsPerSample = 16;
    TPxFileStream file(path, fmCreate);
    bool aborting = false;
    TProgressRec progress(aborting);
    WritePng(file, image, params, progress);
    ASSERT_FALSE(aborting);
  }
  auto sample = [&](int x, int y, int c) {
    const TRGB48 p = image.Pixels_px48RGB(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : p.b;
  };
  // Without ImageMagick this half is passed over and the Pillow half still runs.
  if (fs::exists("/usr/bin/convert")) {
    const std::string out = path.string() + ".rgb";
    const auto r = qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote(path.string()) +
                                      " -depth 16 -endian LSB rgb:" + qbtest::ShellQuote(out));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes dump = ReadFile(out);
    ASSERT_EQ(dump.size(), size_t(kW) * kH * 6);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          // Six bytes a pixel, two a channel: green of pixel (1, 0) starts at 1 * 6 + 2 = 8.
          const size_t i = (size_t(y) * kW + size_t(x)) * 6 + size_t(c) * 2;
          ASSERT_EQ(dump[i] | dump[i + 1] << 8, sample(x, y, c)) << x << "," << y << " " << c;
        }
  }
  const Bytes pillow = qbtest::PillowPixels(path, "RGB");
  if (pillow.empty()) GTEST_SKIP() << "Pillow not available";
  ASSERT_EQ(pillow.size(), size_t(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(pillow[(size_t(y) * kW + size_t(x)) * 3 + size_t(c)], sample(x, y, c) >> 8)
            << x << "," << y << " " << c;
}

// TIFF files we write against libtiff, Pillow and ImageMagick: every compression, photometric
// interpretation and depth the writer produces. libtiff's tiffinfo -D must read them without a
// warning, tiffcmp must find no difference to a reference that libtiff (tiffcp) wrote from the
// same samples with the same compression, and Pillow and ImageMagick must see the same pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/pxbytes.h"
#include "formats/tiff/tiffhandler.h"
#include "imaging/formats/tiff/tiffbuild.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

// 45 is not a multiple of 8, so a bilevel row takes (45 + 7) / 8 = 6 bytes and leaves 3 bits
// unused, which brings row padding into play.
constexpr int W = 45, H = 29;

// Asks only for the libtiff programs at fixed paths. ImageMagick and Pillow are not part of the
// check, so the multi-page test asks for Pillow separately.
bool HaveTools() { return fs::exists("/usr/bin/tiffinfo") && fs::exists("/usr/bin/tiffcmp") && fs::exists("/usr/bin/tiffcp"); }

// Each format gets a pattern at its own depth. The 16-bit values stay in range, grey reaching at
// most 44 * 1400 + 28 * 37 = 62636, while 8-bit grey and the blue of the RGB pattern wrap around.
// The float pattern runs past 1, up to about 0.978 + 0.241 = 1.219, so clamping on write would
// show.
TPxBitmap Make(TPxPixelFormat f, bool alpha = false) {
  TPxBitmap b;
  b.Allocate(W, H, f);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      switch (f) {
      case px1g: b.SetPixels_px1g(x, y, ((x / 3 + y / 2) & 1) != 0 || x == 0); break;
      case px8g: b.Pixels_px8(x, y) = uint8_t(x * 5 + y * 3); break;
      case px16g: b.Pixels_px16g(x, y) = uint16_t(x * 1400 + y * 37); break;
      case px32f: b.Pixels_px32f(x, y) = float(x) / W + float(y) / (4 * H); break;
      case pxCMYK: b.Pixels_pxCMYK(x, y) = TCMYK{uint8_t(x * 5), uint8_t(y * 8), uint8_t(x ^ y), uint8_t(200 + x % 50)}; break;
      case px48RGB: b.Pixels_px48RGB(x, y) = TRGB48{uint16_t(x * 1000), uint16_t(y * 2000), uint16_t(x * y * 40)}; break;
      default: b.SetPixels(x, y, CreateRGB(uint8_t(x * 5), uint8_t(y * 8), uint8_t((x * y) & 0xFF))); break;
      }
    }
  // Alpha falls from 255 at the left edge to 255 - 44 * 3 = 123 at the right, so it varies without
  // wrapping.
  if (alpha)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) b.AlphaChannel()->Pixels_px8(x, y) = uint8_t(255 - x * 3);
  return b;
}

// The stored samples of the bitmap, in the layout a TIFF strip holds them.
using Samples = std::function<std::vector<uint8_t>(const TPxBitmap&)>;

// Copies whole packed rows of 6 bytes, so inverting flips the unused bits along with the pixels.
// The inverted form is for photometric 0, where a zero bit means white.
std::vector<uint8_t> Bits(const TPxBitmap& b, bool invert) {
  std::vector<uint8_t> out;
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < (W + 7) / 8; ++i) out.push_back(invert ? uint8_t(~b.Scanline(y)[i]) : b.Scanline(y)[i]);
  return out;
}

// Takes exactly W * bytesPerPixel bytes from the start of each scanline, so padding after the
// pixels stays out. The bytes keep their memory order, so 16-bit and float references rely on it
// being the byte order of the TIFF built from them.
std::vector<uint8_t> Rows(const TPxBitmap& b, size_t bytesPerPixel) {
  std::vector<uint8_t> out;
  for (int y = 0; y < H; ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + W * bytesPerPixel);
  return out;
}

// Reads through GetPixels and not from the scanline, so the output is R, G, B whatever order the
// bitmap has in memory; alpha follows as the fourth interleaved sample.
std::vector<uint8_t> Rgb(const TPxBitmap& b, bool alpha) {
  std::vector<uint8_t> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TRGB c = b.GetPixels(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
      if (alpha) out.push_back(b.GetAlpha(x, y));
    }
  return out;
}

struct Case {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  TIOTIFFCompression compression;
  // These two are what our writer is asked for. In the alpha cases spp stays 3 while refSamples is
  // 4, because the writer has to add the alpha sample on its own.
  int bps, spp;
  // What libtiff's reference holds.
  int photometric, refBits, refSamples;
  const char* tiffcp; // -c option of the reference, or null when libtiff cannot write the scheme
  Samples samples;
  const char* pillowMode; // mode compared with Pillow, or null
  const char* magickMap;  // map compared with ImageMagick, or null
  int tolerance;
};

// Bilevel samples are kept as they are for photometric 1 and inverted for the fax schemes, which
// use photometric 0. Where both pillowMode and magickMap are null the samples are 16-bit or float,
// and tiffcmp alone judges the pixels.
std::vector<Case> Cases() {
  // These factories return lambdas that capture their argument by value, since the functions
  // stored in the cases outlive this call.
  auto bits = [](bool inv) { return [inv](const TPxBitmap& b) { return Bits(b, inv); }; };
  auto rows = [](size_t n) { return [n](const TPxBitmap& b) { return Rows(b, n); }; };
  auto rgb = [](bool a) { return [a](const TPxBitmap& b) { return Rgb(b, a); }; };
  // The bitmap's ink bytes are the complement of those in the file, so 0 in memory is 255 in the
  // strip.
  auto cmyk = [](const TPxBitmap& b) {
    std::vector<uint8_t> r = Rows(b, 4);
    for (uint8_t& v : r) v = uint8_t(~v);
    return r;
  };
  return {
      {"bilevel none", px1g, false, ioTIFF_UNCOMPRESSED, 1, 1, 1, 1, 1, "none", bits(false), "L", "gray", 0},
      {"bilevel mh", px1g, false, ioTIFF_CCITT1D, 1, 1, 0, 1, 1, nullptr, bits(true), "L", "gray", 0},
      {"bilevel g3", px1g, false, ioTIFF_G3FAX1D, 1, 1, 0, 1, 1, "g3:1d", bits(true), "L", "gray", 0},
      {"bilevel g3 2d", px1g, false, ioTIFF_G3FAX2D, 1, 1, 0, 1, 1, "g3:2d", bits(true), "L", "gray", 0},
      {"bilevel g4", px1g, false, ioTIFF_G4FAX, 1, 1, 0, 1, 1, "g4", bits(true), "L", "gray", 0},
      {"grey8 none", px8g, false, ioTIFF_UNCOMPRESSED, 8, 1, 1, 8, 1, "none", rows(1), "L", "gray", 0},
      {"grey8 lzw", px8g, false, ioTIFF_LZW, 8, 1, 1, 8, 1, "lzw", rows(1), "L", "gray", 0},
      {"grey8 packbits", px8g, false, ioTIFF_PACKBITS, 8, 1, 1, 8, 1, "packbits", rows(1), "L", "gray", 0},
      {"grey8 deflate", px8g, false, ioTIFF_ZIP, 8, 1, 1, 8, 1, "zip", rows(1), "L", "gray", 0},
      {"grey16 none", px16g, false, ioTIFF_UNCOMPRESSED, 16, 1, 1, 16, 1, "none", rows(2), nullptr, nullptr, 0},
      {"grey16 lzw", px16g, false, ioTIFF_LZW, 16, 1, 1, 16, 1, "lzw", rows(2), nullptr, nullptr, 0},
      {"rgb none", px24RGB, false, ioTIFF_UNCOMPRESSED, 8, 3, 2, 8, 3, "none", rgb(false), "RGB", "rgb", 0},
      {"rgb lzw predictor", px24RGB, false, ioTIFF_LZW, 8, 3, 2, 8, 3, "lzw:2", rgb(false), "RGB", "rgb", 0},
      {"rgb packbits", px24RGB, false, ioTIFF_PACKBITS, 8, 3, 2, 8, 3, "packbits", rgb(false), "RGB", "rgb", 0},
      {"rgb deflate", px24RGB, false, ioTIFF_ZIP, 8, 3, 2, 8, 3, "zip", rgb(false), "RGB", "rgb", 0},
      {"rgba none", px24RGB, true, ioTIFF_UNCOMPRESSED, 8, 3, 2, 8, 4, "none", rgb(true), "RGBA", "rgba", 0},
      {"rgba lzw", px24RGB, true, ioTIFF_LZW, 8, 3, 2, 8, 4, "lzw", rgb(true), "RGBA", "rgba", 0},
      {"rgba packbits", px24RGB, true, ioTIFF_PACKBITS, 8, 3, 2, 8, 4, "packbits", rgb(true), "RGBA", "rgba", 0},
      {"cmyk none", pxCMYK, false, ioTIFF_UNCOMPRESSED, 8, 4, 5, 8, 4, "none", cmyk, "CMYK", nullptr, 0},
      {"cmyk lzw", pxCMYK, false, ioTIFF_LZW, 8, 4, 5, 8, 4, "lzw", cmyk, "CMYK", nullptr, 0},
      {"float none", px32f, false, ioTIFF_UNCOMPRESSED, 32, 1, 1, 32, 1, "none", rows(4), nullptr, nullptr, 0},
      {"rgb48 none", px48RGB, false, ioTIFF_UNCOMPRESSED, 16, 3, 2, 16, 3, "none", rows(6), nullptr, nullptr, 0},
      {"rgb48 deflate", px48RGB, false, ioTIFF_ZIP, 16, 3, 2, 16, 3, "zip", rows(6), nullptr, nullptr, 0},
  };
}

// Standard error is folded in, so comparing the result with an empty string demands that the tool
// printed neither a warning nor an error.
std::string Tool(const std::string& command) { return qbtest::RunCommand(command + " 2>&1").output; }

void WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
  TPxFileStream f(path, fmCreate);
  f.WriteExact(data.data(), data.size());
}

} // namespace

TEST(TiffWriteInterop, EveryLayoutAgainstLibtiffPillowAndMagick) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff tools not installed";
  qbtest::ScratchDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TPixIO io;
    io.PxBitmap()->Assign(Make(c.format, c.alpha));
    TIOParams& p = io.Params();
    p.TIFF_Compression = c.compression;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    const fs::path ours = dir / "ours.tif";
    io.SaveToFileTIFF(ours);
    ASSERT_FALSE(io.Aborting());
    const std::string info = Tool("/usr/bin/tiffinfo -D " + qbtest::ShellQuote(ours.string()));
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;

    // The reference: the same samples, uncompressed, then compressed by libtiff.
    const TPxBitmap& b = *io.PxBitmap();
    qbtest::TiffPage page;
    page.Image(W, H, c.refSamples, c.refBits, c.photometric).Long(278, {H});
    // The descriptive tags our page carries, so that tiffcmp compares samples, not tag sets.
    page.Long(254, {0}).Set(282, 5, {300, 1}).Set(283, 5, {300, 1}).Short(296, {2});
    // Depends on the fax schemes being neighbours in the enum, with CCITT1D first and G4FAX last.
    if (c.compression >= ioTIFF_CCITT1D && c.compression <= ioTIFF_G4FAX) page.Short(266, {1}).Short(284, {1});
    // Four samples alone do not mean alpha, as CMYK has four too, hence the test for photometric 2
    // (RGB). The value 2 marks unassociated alpha, which is not multiplied into the colours.
    if (c.refSamples == 4 && c.photometric == 2) page.Short(338, {2});
    // Sample format 3 is floating point; without the tag the 32-bit samples would count as
    // unsigned integers, the TIFF default.
    if (c.format == px32f) page.Short(339, {3});
    page.Blocks = {c.samples(b)};
    const fs::path plain = dir / "plain.tif", ref = dir / "ref.tif";
    WriteFile(plain, qbtest::BuildTiff({page}));
    // Both sides decoded by libtiff into plain strips, then compared by tiffcmp.
    const fs::path a = dir / "a.tif", r = dir / "r.tif";
    ASSERT_EQ(Tool("/usr/bin/tiffcp -c none " + ours.string() + " " + a.string()), "");
    // The samples go through libtiff's encoder for the same scheme and back, so both files reach
    // tiffcmp as uncompressed data written by tiffcp.
    if (c.tiffcp) {
      ASSERT_EQ(Tool("/usr/bin/tiffcp -c " + std::string(c.tiffcp) + " " + plain.string() + " " + ref.string()), "");
      ASSERT_EQ(Tool("/usr/bin/tiffcp -c none " + ref.string() + " " + r.string()), "");
    } else {
      // With no encoder on libtiff's side, the uncompressed samples serve as the reference. The
      // scheme is still tested, because tiffcp had to decode our file above.
      ASSERT_EQ(Tool("/usr/bin/tiffcp -c none " + plain.string() + " " + r.string()), "");
    }
    EXPECT_EQ(Tool("/usr/bin/tiffcmp " + a.string() + " " + r.string()), "");
    if (c.pillowMode) {
      qbtest::Bytes expected;
      const std::string mode = c.pillowMode;
      // The expected pixels come from the bitmap in memory and not from the file. CMYK uses the
      // complemented samples, bilevel pixels widen to 255 or 0, and the remaining single-channel
      // cases are 8-bit rows taken as they are.
      if (mode == "RGB") expected = qbtest::RgbBytes(b);
      else if (mode == "RGBA") expected = qbtest::RgbaBytes(b);
      else if (mode == "CMYK") expected = c.samples(b);
      else if (c.format == px1g)
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) expected.push_back(b.Pixels_px1g(x, y) ? 255 : 0);
      else expected = Rows(b, 1);
      const qbtest::Bytes pillow = qbtest::PillowPixels(ours, mode);
      if (pillow.empty()) {
        ADD_FAILURE() << "Pillow could not read the file";
      } else {
        const int channels = mode == "L" ? 1 : mode == "RGB" ? 3 : 4;
        qbtest::PixelCompare how;
        how.channels = channels;
        how.tolerance = c.tolerance;
        const auto diff = qbtest::ComparePixels(pillow, expected, W, how);
        EXPECT_TRUE(diff.Same()) << diff.first;
      }
      // Sits inside the Pillow branch because it compares with the same expected bytes; a case
      // without a pillowMode is not shown to ImageMagick either.
      if (c.magickMap) {
        const qbtest::Bytes magick = qbtest::MagickPixels(ours, c.magickMap);
        qbtest::PixelCompare how;
        how.channels = std::string(c.magickMap) == "gray" ? 1 : std::string(c.magickMap) == "rgb" ? 3 : 4;
        how.tolerance = c.tolerance;
        const auto diff = qbtest::ComparePixels(magick, expected, W, how);
        EXPECT_TRUE(diff.Same()) << diff.first;
      }
    }
  }
}

TEST(TiffWriteInterop, PaletteAndJpegPixels) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff tools not installed";
  qbtest::ScratchDir dir;
  struct Case {
    const char* name;
    TIOTIFFCompression compression;
    int bps, spp, tolerance;
    // With this set, x / 12 runs from 0 to 3 and y / 10 from 0 to 2, giving 4 * 3 = 12 colours,
    // which fit the 16 entries of a 4-bit palette. The palette cases can therefore demand an exact
    // match, while lossy JPEG is allowed a tolerance of 24.
    bool fewColours;
  } cases[] = {
      {"palette 8", ioTIFF_LZW, 8, 1, 0, true},
      {"palette 4", ioTIFF_UNCOMPRESSED, 4, 1, 0, true},
      {"jpeg", ioTIFF_JPEG, 8, 3, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPixIO io;
    TPxBitmap b = Make(px24RGB);
    // Twelve colours for the palettes, a smooth picture for JPEG.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        b.SetPixels(x, y, c.fewColours ? CreateRGB(uint8_t((x / 12) * 60), uint8_t((y / 10) * 90), 7)
                                       : CreateRGB(uint8_t(x * 5), uint8_t(y * 8), 128));
    io.PxBitmap()->Assign(b);
    io.Params().TIFF_Compression = c.compression;
    io.Params().BitsPerSample = c.bps;
    io.Params().SamplesPerPixel = c.spp;
    const fs::path ours = dir / "ours.tif";
    io.SaveToFileTIFF(ours);
    ASSERT_FALSE(io.Aborting());
    const std::string info = Tool("/usr/bin/tiffinfo -D " + ours.string());
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    const qbtest::Bytes expected = qbtest::RgbBytes(b);
    qbtest::PixelCompare how;
    how.channels = 3;
    how.tolerance = c.tolerance;
    const auto pillow = qbtest::ComparePixels(qbtest::PillowPixels(ours, "RGB"), expected, W, how);
    EXPECT_TRUE(pillow.Same()) << pillow.first;
    const auto magick = qbtest::ComparePixels(qbtest::MagickPixels(ours, "rgb"), expected, W, how);
    EXPECT_TRUE(magick.Same()) << magick.first;
  }
}

TEST(TiffWriteInterop, MultiPageFilesAreCounted) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff tools not installed";
  qbtest::ScratchDir dir;
  TPxTIFFHandler h;
  // Page 1 is 8-bit grey and page 2 carries alpha, so the file mixes three page layouts.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.InsertPageAsImage(Make(i == 1 ? px8g : px24RGB, i == 2), i));
  const fs::path path = dir / "three.tif";
  ASSERT_TRUE(h.WriteFile(path));
  // One page more through the insertion path.
  TPixIO io;
  io.PxBitmap()->Assign(Make(px1g));
  // The bilevel page goes in at index 1, between existing pages, and the insertion returns the new
  // page count, 3 + 1 = 4.
  io.Params().SetImageIndex(1);
  io.Params().TIFF_Compression = ioTIFF_G4FAX;
  io.Params().BitsPerSample = 1;
  io.Params().SamplesPerPixel = 1;
  ASSERT_EQ(io.InsertToFileTIFF(path), 4);
  const std::string info = Tool("/usr/bin/tiffinfo -D " + path.string());
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  size_t directories = 0;
  // tiffinfo prints this heading once for each directory. Each search resumes one character after
  // the last hit, so no heading is counted twice.
  for (size_t at = info.find("TIFF Directory"); at != std::string::npos; at = info.find("TIFF Directory", at + 1)) ++directories;
  EXPECT_EQ(directories, 4u);
  // identify prints one line per image, and wc ends its number with a newline, which the expected
  // text has to include.
  EXPECT_EQ(qbtest::RunCommand("/usr/bin/identify " + path.string() + " | wc -l").output, "4\n");
  if (!qbtest::PillowPython().empty()) EXPECT_EQ(qbtest::PillowDecode(path).frameCount, 4);
}

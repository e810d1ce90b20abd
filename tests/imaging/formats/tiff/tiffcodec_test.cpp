// TIFF reader: small files built in code for each photometric interpretation and depth, each
// layout (strips, tiles, planar, byte orders, BigTIFF), each compression, and the faults that
// malformed files must not turn into crashes or success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/jpeg/jpegcodec.h"
#include "formats/tiff/tiffccitt.h"
#include "formats/tiff/tiffcodec.h"
#include "formats/tiff/tiffcompress.h"
#include "imaging/formats/tiff/tiffbuild.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

using qbtest::BuildTiff;
using qbtest::TiffPage;
using Bytes = std::vector<uint8_t>;

// The TPixIO sits on the heap, so a Loaded can be returned by value without the object changing
// its address. References from bmp() must not outlive the Loaded.
struct Loaded {
  std::unique_ptr<TPixIO> io = std::make_unique<TPixIO>();
  bool ok = false;
  TPxBitmap& bmp() { return *io->PxBitmap(); }
  TRGB px(int x, int y) { return bmp().GetPixels(x, y); }
  // A bitmap without an alpha channel reports 255. The cases that check alpha expect 100 or 128,
  // so this fallback cannot satisfy them by accident.
  int alpha(int x, int y) { return bmp().HasAlphaChannel() ? bmp().GetAlpha(x, y) : 255; }
};

// Callers often pass a temporary buffer, so the file bytes are already gone when a test reads
// pixels from the returned bitmap.
Loaded Load(const Bytes& file, const std::function<void(TIOParams&)>& setup = {}) {
  Loaded l;
  // The parameters have to be set before the load, since options such as the page index and
  // NativePixelFormat steer it. An empty std::function is skipped because calling it would throw.
  if (setup) setup(l.io->Params());
  l.ok = l.io->LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF);
  return l;
}

Bytes BE16(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) Append16(out, uint32_t(x), true);
  return out;
}

// The data goes in as one block exactly as given, with no check of its length against w, h, spp
// and bps. Fault tests use that to pass empty or overlong strips, and other tests set further tags
// on the returned page.
TiffPage RawPage(uint32_t w, uint32_t h, int spp, int bps, int ph, Bytes data) {
  TiffPage p;
  p.Image(w, h, spp, bps, ph);
  p.Blocks.push_back(std::move(data));
  return p;
}

TRGB Rgb(int r, int g, int b) {
  TRGB c;
  // The casts keep the low 8 bits, so callers have to stay within 0..255; the steepest ramp here,
  // x * 8 up to x = 31, ends at 248.
  c.r = uint8_t(r), c.g = uint8_t(g), c.b = uint8_t(b);
  return c;
}

::testing::AssertionResult SameRgb(TRGB a, TRGB b, int tol = 0) {
  // The tolerance applies to each channel alone, so with tol 1 a colour that is off by one in all
  // three channels still matches.
  if (std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol)
    return ::testing::AssertionSuccess();
  // The casts to int make the stream print numbers; byte-sized channels would come out as
  // characters.
  return ::testing::AssertionFailure() << int(a.r) << "," << int(a.g) << "," << int(a.b) << " vs "
                                       << int(b.r) << "," << int(b.g) << "," << int(b.b);
}

// ---- Photometric interpretations and depths (uncompressed, both byte orders)

struct PixelCase {
  const char* name;
  // A function of the byte order, because samples of 16 or 32 bits must be written in the same
  // order as the file around them. Cases made of single bytes ignore the argument.
  std::function<TiffPage(bool be)> page;
  std::vector<std::pair<int, TRGB>> expect; // pixel x of row 0 -> colour
  // Pixel 1 is the one checked because the associated alpha case gives pixel 0 an alpha of 0 to
  // test the division.
  int alphaAt1 = -1;                        // expected alpha of pixel 1, -1 none
};

// Expected levels are the samples scaled to 8 bits. The 2-bit byte 0x1B holds 0, 1, 2, 3 and steps
// by 85; the 4-bit value 8 becomes 8 * 17 = 136; with white as zero, 200 becomes 255 - 200 = 55.
// The 12-bit bytes AB C1 23 hold 0xABC and 0x123, of which the top 8 bits show, and the same
// packed bytes must read alike in both byte orders.
TEST(TiffSamples, PhotometricsAndDepths) {
  const std::vector<PixelCase> cases = {
      {"bilevel black is zero",
       [](bool) { return RawPage(10, 1, 1, 1, 1, {0xA0, 0x40}); },
       {{0, Rgb(255, 255, 255)}, {1, Rgb(0, 0, 0)}, {9, Rgb(255, 255, 255)}}},
      {"bilevel white is zero",
       [](bool) { return RawPage(10, 1, 1, 1, 0, {0xA0, 0x40}); },
       {{0, Rgb(0, 0, 0)}, {1, Rgb(255, 255, 255)}, {9, Rgb(0, 0, 0)}}},
      {"grey 2 bits", [](bool) { return RawPage(4, 1, 1, 2, 1, {0x1B}); },
       {{0, Rgb(0, 0, 0)}, {1, Rgb(85, 85, 85)}, {3, Rgb(255, 255, 255)}}},
      {"grey 4 bits", [](bool) { return RawPage(3, 1, 1, 4, 1, {0x0F, 0x80}); },
       {{0, Rgb(0, 0, 0)}, {1, Rgb(255, 255, 255)}, {2, Rgb(136, 136, 136)}}},
      {"grey 8 bits white is zero", [](bool) { return RawPage(2, 1, 1, 8, 0, {0, 200}); },
       {{0, Rgb(255, 255, 255)}, {1, Rgb(55, 55, 55)}}},
      {"grey 16 bits",
       [](bool be) {
         Bytes d;
         // The high byte becomes the grey level, so 0x1234 shows as 0x12. Read in the wrong order
         // it would show as 0x34, well outside the tolerance.
         Append16(d, 0x1234, be), Append16(d, 0xFF00, be);
         return RawPage(2, 1, 1, 16, 1, d);
       },
       {{0, Rgb(0x12, 0x12, 0x12)}, {1, Rgb(255, 255, 255)}}},
      {"grey 12 bits", [](bool) { return RawPage(2, 1, 1, 12, 1, {0xAB, 0xC1, 0x23}); },
       {{0, Rgb(0xAB, 0xAB, 0xAB)}, {1, Rgb(0x12, 0x12, 0x12)}}},
      {"signed grey 16 bits",
       [](bool be) {
         Bytes d;
         // As signed values these are -32768, the lowest and therefore black, and 0, the middle of
         // the range and therefore 128.
         Append16(d, 0x8000, be), Append16(d, 0, be);
         TiffPage p = RawPage(2, 1, 1, 16, 1, d);
         // Tag 339 is SampleFormat, where 2 means signed integer and 3 floating point. Without it
         // the same bits would read as unsigned and 0x8000 would be mid grey.
         p.Short(339, {2});
         return p;
       },
       {{0, Rgb(0, 0, 0)}, {1, Rgb(128, 128, 128)}}},
      {"grey float stretched",
       [](bool be) {
         Bytes d;
         // Grey floats are stretched from the page's minimum to its maximum: 0.25 becomes 0, 0.75
         // becomes 255, and 0.5 lies halfway at 127.5, expected as 128.
         for (float f : {0.25f, 0.75f, 0.5f}) {
           uint32_t b;
           // The float is copied to an integer of the same bits so that Append32 can write it in
           // either byte order.
           std::memcpy(&b, &f, 4);
           Append32(d, b, be);
         }
         TiffPage p = RawPage(3, 1, 1, 32, 1, d);
         p.Short(339, {3});
         return p;
       },
       {{0, Rgb(0, 0, 0)}, {1, Rgb(255, 255, 255)}, {2, Rgb(128, 128, 128)}}},
      {"grey and alpha", [](bool) { return RawPage(2, 1, 2, 8, 1, {10, 255, 20, 100}); },
       {{0, Rgb(10, 10, 10)}, {1, Rgb(20, 20, 20)}}, 100},
      {"palette 4 bits, 8-bit levels, index past the map is black",
       [](bool) {
         // The pixels are the nibbles 1, 2 and 15; the last nibble of the second byte is padding.
         TiffPage p = RawPage(3, 1, 1, 4, 3, {0x12, 0xF0});
         std::vector<uint64_t> map(48, 0);
         // A colour map stores all reds, then all greens, then all blues, here 16 of each. Entry 1
         // is (200, 0, 7), entry 2 is (0, 100, 0) and entry 15 stays 0. No level exceeds 255, so
         // they must be taken as 8-bit values; shifted down from 16 bits, 200 would turn into 0.
         map[1] = 200, map[16 + 2] = 100, map[32 + 1] = 7;
         p.Short(320, map);
         return p;
       },
       {{0, Rgb(200, 0, 7)}, {1, Rgb(0, 100, 0)}, {2, Rgb(0, 0, 0)}}},
      {"palette 8 bits, 16-bit levels",
       [](bool) {
         TiffPage p = RawPage(2, 1, 1, 8, 3, {0, 255});
         std::vector<uint64_t> map(768, 0);
         // Levels above 255 mark the map as 16-bit, and the high byte is used: 0xFFFF gives 255,
         // 0x8000 gives 128 and 0x0100 gives 1. Index 255 also checks the last entry of the green
         // and blue parts.
         map[0] = 0xFFFF, map[256 + 255] = 0x8000, map[512 + 255] = 0x0100;
         p.Short(320, map);
         return p;
       },
       {{0, Rgb(255, 0, 0)}, {1, Rgb(0, 128, 1)}}},
      {"rgb 8 bits", [](bool) { return RawPage(2, 1, 3, 8, 2, {1, 2, 3, 250, 251, 252}); },
       {{0, Rgb(1, 2, 3)}, {1, Rgb(250, 251, 252)}}},
      {"rgb 16 bits",
       [](bool be) {
         Bytes d;
         for (int v : {0x0100, 0x0200, 0xFFFF, 0x8000, 0x7F00, 0x0000}) Append16(d, uint32_t(v), be);
         return RawPage(2, 1, 3, 16, 2, d);
       },
       {{0, Rgb(1, 2, 255)}, {1, Rgb(128, 127, 0)}}},
      {"rgb float",
       [](bool be) {
         Bytes d;
         // Colour floats are not stretched like the grey ones. They are clamped, so -1 gives 0,
         // and gamma coded: 0.5 becomes 255 * 0.5^(1/2.2), about 186.
         for (float f : {1.0f, 0.5f, -1.0f}) {
           uint32_t b;
           std::memcpy(&b, &f, 4);
           Append32(d, b, be);
         }
         TiffPage p = RawPage(1, 1, 3, 32, 2, d);
         p.Short(339, {3});
         return p;
       },
       {{0, Rgb(255, 186, 0)}}},
      {"rgb with associated alpha",
       [](bool) {
         TiffPage p = RawPage(2, 1, 4, 8, 2, {0, 0, 0, 0, 64, 64, 64, 128});
         // Tag 338 is ExtraSamples, and 1 says the colours are already multiplied by alpha. The
         // reader divides it out, 64 * 255 / 128 = 127.5, expected as 127 within the tolerance.
         // Pixel 0 has alpha 0 and must come out black without a division by zero.
         p.Short(338, {1});
         return p;
       },
       {{0, Rgb(0, 0, 0)}, {1, Rgb(127, 127, 127)}}, 128},
      {"rgb with unassociated alpha",
       [](bool) {
         TiffPage p = RawPage(2, 1, 4, 8, 2, {9, 8, 7, 6, 64, 65, 66, 128});
         // With 2 the colours are stored unmultiplied, so they must arrive unchanged even where
         // alpha is as low as 6.
         p.Short(338, {2});
         return p;
       },
       {{0, Rgb(9, 8, 7)}, {1, Rgb(64, 65, 66)}}, 128},
      {"rgb 5-5-5 in one 16-bit sample", [](bool) { return RawPage(2, 1, 1, 16, 2, {0x1F, 0x00, 0x00, 0x7C}); },
       {{0, Rgb(0, 0, 248)}, {1, Rgb(248, 0, 0)}}},
      {"cmyk", [](bool) { return RawPage(2, 1, 4, 8, 5, {0, 0, 0, 0, 255, 0, 0, 127}); },
       {{0, Rgb(255, 255, 255)}, {1, Rgb(0, 128, 128)}}},
      {"cie lab", [](bool) { return RawPage(2, 1, 3, 8, 8, {255, 0, 0, 0, 0, 0}); },
       {{0, Rgb(255, 255, 255)}, {1, Rgb(0, 0, 0)}}},
      {"ycbcr 2x1, odd width",
       [](bool) {
         // With 2x1 subsampling a unit is Y Y Cb Cr. Width 3 needs two units, and the second Y of
         // the last one, 0, is padding that must not show. Chroma 128 is neutral, so each pixel is
         // the grey of its Y.
         TiffPage p = RawPage(3, 1, 3, 8, 6, {100, 150, 128, 128, 50, 0, 128, 128});
         p.Short(530, {2, 1});
         return p;
       },
       {{0, Rgb(100, 100, 100)}, {1, Rgb(150, 150, 150)}, {2, Rgb(50, 50, 50)}}},
  };
  for (const PixelCase& c : cases)
    for (bool be : {false, true}) {
      // The same flag goes to the page and to the file, so that sample bytes and header agree on
      // the order.
      Loaded l = Load(BuildTiff({c.page(be)}, be));
      ASSERT_TRUE(l.ok) << c.name << " be=" << be;
      // The tolerance of 1 absorbs the choice of rounding where a value falls between two levels,
      // as 127.5 does.
      for (auto [x, rgb] : c.expect) EXPECT_TRUE(SameRgb(l.px(x, 0), rgb, 1)) << c.name << " x=" << x << " be=" << be;
      if (c.alphaAt1 >= 0) EXPECT_EQ(l.alpha(1, 0), c.alphaAt1) << c.name;
    }
}

TEST(TiffSamples, NativePixelFormats) {
  struct Case {
    const char* name;
    // The page is stored ready made, since 8-bit and CMYK data do not depend on the byte order and
    // these files are built in the default one. Only the palette page needs a lambda, to add its
    // colour map.
    TiffPage page;
    TPxPixelFormat format;
  } cases[] = {
      {"palette", [] {
         TiffPage p = RawPage(2, 1, 1, 8, 3, {0, 1});
         p.Short(320, std::vector<uint64_t>(768, 0));
         return p;
       }(), px8p},
      {"grey 8", RawPage(2, 1, 1, 8, 1, {0, 1}), px8g},
      {"grey 16", RawPage(1, 1, 1, 16, 1, {0, 1}), px16g},
      {"cmyk", RawPage(1, 1, 4, 8, 5, {10, 20, 30, 40}), pxCMYK},
      {"rgb 16", RawPage(1, 1, 3, 16, 2, Bytes(6, 1)), px48RGB},
      {"bilevel", RawPage(8, 1, 1, 1, 1, {0x0F}), px1g},
  };
  for (Case& c : cases) {
    Loaded l = Load(BuildTiff({c.page}), [](TIOParams& p) { p.NativePixelFormat = true; });
    ASSERT_TRUE(l.ok) << c.name;
    EXPECT_EQ(l.bmp().PixelFormat(), c.format) << c.name;
  }
  // CMYK keeps the complemented inks.
  Loaded l = Load(BuildTiff({RawPage(1, 1, 4, 8, 5, {10, 20, 30, 40})}),
                  [](TIOParams& p) { p.NativePixelFormat = true; });
  const TCMYK k = l.bmp().Pixels_pxCMYK(0, 0);
  // The stored inks are 10 and 40, and the bitmap holds 255 - 10 = 245 and 255 - 40 = 215.
  EXPECT_EQ(k.c, 245);
  EXPECT_EQ(k.k, 215);
}

// ---- Layouts and compressions: one 8-bit RGB image stored every way

Bytes Photo(uint32_t w, uint32_t h, int spp = 3) {
  // Samples are interleaved and rows have no padding, so sample s of pixel (x, y) is at (y * w +
  // x) * spp + s, which other tests index directly. The offset of 50 per channel exposes swapped
  // channels or planes, and the XOR with x * y breaks up the smooth ramps.
  Bytes d(size_t(w) * h * size_t(spp));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s)
        d[(size_t(y) * w + x) * size_t(spp) + size_t(s)] = uint8_t((x * 7 + y * 3 + uint32_t(s) * 50) ^ (x * y));
  return d;
}

// The codes are values of the TIFF Compression tag: 5 is LZW, 8 Deflate and 32773 PackBits. Only
// PackBits needs the row size, because TIFF has it code each row separately. Other codes return
// the data unchanged, which serves compression 1.
Bytes Compress(const Bytes& raw, int compression, size_t rowBytes, uint32_t rows) {
  Bytes out;
  switch (compression) {
  case 5: TiffEncodeLzw(raw.data(), raw.size(), out); break;
  case 8: TiffEncodeDeflate(raw.data(), raw.size(), -1, out); break;
  case 32773: TiffEncodePackBits(raw.data(), rowBytes, rows, out); break;
  default: out = raw;
  }
  return out;
}

// Cases are written as positional initialisers that leave off trailing defaults, so reordering
// these fields would silently change what the cases mean.
struct LayoutCase {
  const char* name;
  int compression = 1;
  int predictor = 1;
  bool tiled = false;
  bool planar = false;
  // With the photo's 23 rows this gives four strips of 5 rows and a last one of 3.
  uint32_t rowsPerStrip = 5;
};

// Cuts the photo into blocks, then applies the predictor and then the compression, the reverse of
// the order in which a reader undoes them.
TiffPage StorePhoto(const LayoutCase& c, uint32_t w, uint32_t h, const Bytes& photo) {
  TiffPage p;
  p.Image(w, h, 3, 8, 2, c.compression);
  if (c.predictor != 1) p.Short(317, {uint64_t(c.predictor)});
  // A 37 x 23 photo needs 3 tiles across and 2 down, so 6 tiles, or 18 when the planes are
  // separate.
  const uint32_t tw = 16, th = 16;
  auto block = [&](uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh, int plane) {
    // A plane of -1 means interleaved blocks holding all three samples; 0 to 2 picks that single
    // sample from the photo.
    const int spp = plane < 0 ? 3 : 1;
    // Tiles are stored at full size, so the part beyond the right or bottom edge of the photo
    // stays at these zeros and must not appear in the loaded image.
    Bytes raw(size_t(bw) * bh * size_t(spp), 0);
    for (uint32_t y = 0; y < bh; ++y)
      for (uint32_t x = 0; x < bw; ++x)
        for (int s = 0; s < spp; ++s) {
          if (x0 + x >= w || y0 + y >= h) continue;
          raw[(size_t(y) * bw + x) * size_t(spp) + size_t(s)] =
              photo[(size_t(y0 + y) * w + x0 + x) * 3 + size_t(plane < 0 ? s : plane)];
        }
    // The sample count passed is that of the block, not of the photo: with separate planes the
    // difference is to the previous byte, with interleaved data to the same channel three bytes
    // back.
    if (c.predictor == 2) TiffApplyHorizontalPredictor(raw.data(), size_t(bw) * size_t(spp), bh, bw, spp, 8);
    return Compress(raw, c.compression, size_t(bw) * size_t(spp), bh);
  };
  const int planes = c.planar ? 3 : 1;
  if (c.planar) p.Short(284, {2});
  if (c.tiled) {
    p.Tiled = true;
    p.Long(322, {tw}).Long(323, {th});
    // Separate planes are written one after another, with all blocks of plane 0 before the first
    // block of plane 1.
    for (int s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < h; y += th)
        for (uint32_t x = 0; x < w; x += tw) p.Blocks.push_back(block(x, y, tw, th, c.planar ? s : -1));
  } else {
    p.Long(278, {c.rowsPerStrip});
    for (int s = 0; s < planes; ++s)
      for (uint32_t y = 0; y < h; y += c.rowsPerStrip)
        p.Blocks.push_back(block(0, y, w, std::min(c.rowsPerStrip, h - y), c.planar ? s : -1));
  }
  return p;
}

TEST(TiffLayouts, EveryLayoutAndCompressionGivesThePhoto) {
  // Neither size is a multiple of the tile size, and 23 is not a multiple of 5, so the partial
  // blocks at the edges are exercised too.
  const uint32_t w = 37, h = 23;
  const Bytes photo = Photo(w, h);
  const std::vector<LayoutCase> cases = {
      {"raw strips"},
      {"raw one strip", 1, 1, false, false, 1000},
      {"raw tiles", 1, 1, true},
      {"raw planar strips", 1, 1, false, true},
      {"raw planar tiles", 1, 1, true, true},
      {"lzw", 5},
      {"lzw predictor", 5, 2},
      {"lzw predictor tiles", 5, 2, true},
      {"lzw predictor planar", 5, 2, false, true},
      {"deflate", 8},
      {"deflate predictor planar tiles", 8, 2, true, true},
      {"packbits", 32773},
      {"packbits tiles", 32773, 1, true},
  };
  // The 13 layouts in two byte orders, as classic and BigTIFF, make 52 files.
  for (const LayoutCase& c : cases)
    for (bool be : {false, true})
      for (bool big : {false, true}) {
        Loaded l = Load(BuildTiff({StorePhoto(c, w, h, photo)}, be, big));
        ASSERT_TRUE(l.ok) << c.name << " be=" << be << " big=" << big;
        ASSERT_EQ(l.bmp().Width(), int(w));
        ASSERT_EQ(l.bmp().Height(), int(h));
        // The comparison is exact because the codecs used here are all lossless.
        EXPECT_EQ(qbtest::RgbBytes(l.bmp()), photo) << c.name << " be=" << be << " big=" << big;
      }
}

TEST(TiffLayouts, SixteenBitPredictorInBothOrders) {
  const uint32_t w = 5;
  for (bool be : {false, true}) {
    std::vector<uint16_t> v = {1000, 3000, 200, 65535, 7};
    Bytes raw;
    for (uint16_t s : v) Append16(raw, s, be);
    // Differences computed in the file's byte order.
    Bytes diff = raw;
    // The first sample is stored as it is and the others as differences modulo 65536, so 7 after
    // 65535 is stored as 8. The reader has to put the bytes in machine order before it adds, or
    // carries between the two bytes would go the wrong way.
    for (size_t i = w - 1; i > 0; --i) Put16(diff.data() + 2 * i, uint32_t(v[i] - v[i - 1]) & 0xFFFF, be);
    TiffPage p;
    p.Image(w, 1, 1, 16, 1, 5).Short(317, {2});
    p.Blocks.push_back(Compress(diff, 5, raw.size(), 1));
    // The native format keeps all 16 bits; an 8-bit result would hide errors in the low byte.
    Loaded l = Load(BuildTiff({p}, be), [](TIOParams& io) { io.NativePixelFormat = true; });
    ASSERT_TRUE(l.ok) << be;
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(l.bmp().Pixels_px16g(int(x), 0), v[x]) << be << " x=" << x;
  }
}

TEST(TiffLayouts, FloatPredictorRestoresFloats) {
  const std::vector<float> v = {0.0f, 0.25f, 1.0f, 0.5f};
  const uint32_t w = uint32_t(v.size());
  // Bytes split into planes of equal significance (most significant first), then differenced.
  Bytes planes(w * 4);
  for (uint32_t x = 0; x < w; ++x) {
    uint32_t b;
    std::memcpy(&b, &v[x], 4);
    // The layout is the same in either byte order. The top bytes of 0, 0.25, 1 and 0.5 come first,
    // 00 3E 3F 3F, followed by the second bytes, 00 80 80 00, and then the two low planes.
    for (int k = 0; k < 4; ++k) planes[size_t(k) * w + x] = uint8_t(b >> (24 - 8 * k));
  }
  // Running backwards subtracts a neighbour that has not been changed yet. The differences run on
  // across the plane borders: the first byte of the second plane becomes 00 - 3F = C1.
  for (size_t i = planes.size() - 1; i > 0; --i) planes[i] = uint8_t(planes[i] - planes[i - 1]);
  TiffPage p;
  p.Image(w, 1, 1, 32, 1, 8).Short(317, {3}).Short(339, {3});
  p.Blocks.push_back(Compress(planes, 8, planes.size(), 1));
  Loaded l = Load(BuildTiff({p}), [](TIOParams& io) { io.NativePixelFormat = true; });
  ASSERT_TRUE(l.ok);
  // This must hold before the loop, which reads the pixels through the float accessor.
  ASSERT_EQ(l.bmp().PixelFormat(), px32f);
  for (uint32_t x = 0; x < w; ++x) EXPECT_FLOAT_EQ(l.bmp().Pixels_px32f(int(x), 0), v[x]);
}

TEST(TiffLayouts, JpegStripsWithTables) {
  // Two strips coded as abbreviated JPEG streams, the tables in JPEGTables.
  const int w = 32, h = 32;
  TPxBitmap src(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.SetPixels(x, y, Rgb(x * 8, y * 8, 128));
  // Both corners are inclusive, so this copies the 16 rows from y0 on and codes them as a JPEG
  // stream of their own.
  auto encode = [&](int y0) {
    TPxBitmap part(src, 0, y0, w - 1, y0 + 15);
    TPxMemoryStream s;
    TIOParams params;
    params.JPEG_Quality = 95;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteJpeg(s, part, params, progress);
    return s.Bytes();
  };
  TiffPage p;
  p.Image(w, h, 3, 8, 6, 7).Long(278, {16});
  p.Blocks.push_back(encode(0));
  p.Blocks.push_back(encode(16));
  Loaded l = Load(BuildTiff({p}));
  ASSERT_TRUE(l.ok);
  // Rows 0 and 17 lie in different strips and row 31 is the last one, so a strip put in the wrong
  // place is noticed. JPEG is lossy, hence the tolerance of 12.
  for (int y : {0, 17, 31})
    for (int x : {0, 15, 31}) EXPECT_TRUE(SameRgb(l.px(x, y), src.GetPixels(x, y), 12)) << x << "," << y;
}

// ---- Structure, pages and values

TEST(TiffStructure, PagesSubIndexAndTiles) {
  std::vector<TiffPage> pages;
  // Page i is i + 1 pixels wide, so the width alone tells which page was loaded.
  for (int i = 0; i < 3; ++i) pages.push_back(RawPage(uint32_t(i + 1), 1, 1, 8, 1, Bytes(size_t(i + 1), uint8_t(i * 50))));
  const Bytes file = BuildTiff(pages);
  for (int i = 0; i < 3; ++i) {
    Loaded l = Load(file, [&](TIOParams& p) { p.SetImageIndex(i); });
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.bmp().Width(), i + 1);
    EXPECT_EQ(l.io->Params().ImageCount(), 3);
  }
  // A page that does not exist: the load fails with a reason, the count is there, and the
  // image stays as it was; a parameter read fails the same way.
  Loaded missing = Load(file, [](TIOParams& p) { p.SetImageIndex(5); });
  EXPECT_TRUE(missing.io->Aborting());
  EXPECT_NE(missing.io->LastFailure().Text.find("past the last page"), std::string::npos);
  EXPECT_EQ(missing.io->Params().ImageCount(), 3);
  {
    TPixIO info;
    // Indexes start at 0, so 3 is the first one past the three pages.
    info.Params().SetImageIndex(3);
    EXPECT_FALSE(info.ParamsFromBuffer(file.data(), int64_t(file.size()), ioTIFF));
    EXPECT_EQ(info.Params().ImageCount(), 3);
  }
  TPxMemoryStream s(file);
  EXPECT_EQ(CountTIFFPages(s), 3);

  // One tile of a tiled page.
  LayoutCase tiles{"tiles", 1, 1, true};
  const Bytes photo = Photo(40, 20);
  Loaded one = Load(BuildTiff({StorePhoto(tiles, 40, 20, photo)}), [](TIOParams& p) { p.TIFF_GetTile = 2; });
  ASSERT_TRUE(one.ok);
  // Tile 2 is the third of the top row and starts at x = 32. The page is 40 wide, so it covers
  // only 8 image columns, yet the bitmap has the full tile size.
  EXPECT_EQ(one.bmp().Width(), 16);
  EXPECT_EQ(one.bmp().Height(), 16);
  EXPECT_TRUE(SameRgb(one.px(0, 0), Rgb(photo[32 * 3], photo[32 * 3 + 1], photo[32 * 3 + 2])));
}

TEST(TiffStructure, RowsPerStripValuesAndFillOrder) {
  const Bytes photo = Photo(4, 6, 1);
  // A value of -1 sets no tag here. The others are zero, the largest 32-bit value and more rows
  // than the page's 6, and all must read as one strip holding the whole page.
  for (int64_t rps : {int64_t(-1), int64_t(0), int64_t(0xFFFFFFFF), int64_t(100)}) {
    TiffPage p = RawPage(4, 6, 1, 8, 1, photo);
    if (rps >= 0) p.Long(278, {uint64_t(rps)});
    Loaded l = Load(BuildTiff({p}));
    ASSERT_TRUE(l.ok) << rps;
    // Byte 23 is 5 * 4 + 3, the very last pixel, so a strip cut short would be noticed.
    EXPECT_EQ(l.px(3, 5).r, photo[23]) << rps;
  }
  // FillOrder 2 reverses the bits of sub-byte data; 3 reads as 1.
  for (int fill : {1, 2, 3}) {
    // Reversed, 0x01 becomes 0x80, so all three files should show pixel 0 white and pixel 1 black.
    TiffPage p = RawPage(8, 1, 1, 1, 1, {fill == 2 ? uint8_t(0x01) : uint8_t(0x80)});
    p.Short(266, {uint64_t(fill)});
    Loaded l = Load(BuildTiff({p}));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.px(0, 0).r, 255) << fill;
    EXPECT_EQ(l.px(1, 0).r, 0) << fill;
  }
}

TEST(TiffStructure, OrientationTurnsThePageWhenAsked) {
  // 2 x 1 page: red, green. Orientation 6 turned clockwise gives a 1 x 2 page, red on top.
  TiffPage p = RawPage(2, 1, 3, 8, 2, {255, 0, 0, 0, 255, 0});
  p.Short(274, {6});
  // Without the option the page stays as stored, 2 pixels wide.
  Loaded kept = Load(BuildTiff({p}));
  EXPECT_EQ(kept.bmp().Width(), 2);
  Loaded l = Load(BuildTiff({p}), [](TIOParams& io) { io.TIFF_EnableAdjustOrientation = true; });
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.bmp().Width(), 1);
  ASSERT_EQ(l.bmp().Height(), 2);
  EXPECT_TRUE(SameRgb(l.px(0, 0), Rgb(255, 0, 0)));
  // The tag value is still reported after the pixels have been turned.
  EXPECT_EQ(l.io->Params().TIFF_Orientation(), 6);
}

TEST(TiffStructure, ParamsOnlyAndStreamHeader) {
  const Bytes file = BuildTiff({RawPage(3, 2, 3, 8, 2, Bytes(18, 9))}, true, true);
  TPixIO io;
  ASSERT_TRUE(io.ParamsFromBuffer(file.data(), int64_t(file.size()), ioTIFF));
  EXPECT_EQ(io.Params().Width(), 3);
  EXPECT_EQ(io.Params().Height(), 2);
  EXPECT_TRUE(io.Params().TIFF_BigTIFF);
  EXPECT_EQ(io.Params().TIFF_ByteOrder, ioBigEndian);
  // Reading the parameters must not decode any pixels.
  EXPECT_TRUE(io.PxBitmap()->IsEmpty());

  // The stream header is 12 bytes: the letters TIFF, four zero bytes and the 32-bit size of the
  // file that follows.
  Bytes wrapped = {'T', 'I', 'F', 'F', 0, 0, 0, 0};
  Append32(wrapped, uint32_t(file.size()));
  AppendBytes(wrapped, file.data(), file.size());
  AppendBytes(wrapped, "tail", 4);
  TPxMemoryStream s(wrapped);
  TPixIO reader;
  reader.StreamHeaders = true;
  EXPECT_GE(reader.LoadFromStreamTIFF(s), 1);
  EXPECT_FALSE(reader.Aborting());
  EXPECT_EQ(reader.PxBitmap()->Width(), 3);
  // The reader must stop right behind the file, at 12 plus its size, and leave the tail for
  // whoever reads the stream next.
  EXPECT_EQ(s.Position(), int64_t(12 + file.size()));
  // The same file with no header in front has to be refused when headers are expected.
  TPxMemoryStream bad(file);
  TPixIO refuses;
  refuses.StreamHeaders = true;
  refuses.LoadFromStreamTIFF(bad);
  EXPECT_TRUE(refuses.Aborting());
}

// ---- Faults: every one ends with Aborting (or loads what is there), never with a crash

TEST(TiffFaults, MalformedPagesAbort) {
  struct Case {
    const char* name;
    std::function<void(TiffPage&)> damage;
  } cases[] = {
      {"no samples", [](TiffPage& p) { p.Short(277, {0}); }},
      {"17 samples", [](TiffPage& p) { p.Short(277, {17}); }},
      {"0 bits", [](TiffPage& p) { p.Short(258, {0, 0, 0}); }},
      {"33 bits", [](TiffPage& p) { p.Short(258, {33, 33, 33}); }},
      {"bits differ", [](TiffPage& p) { p.Short(258, {8, 8, 16}); }},
      {"no strip offsets", [](TiffPage& p) { p.Blocks.clear(); }},
      {"no width", [](TiffPage& p) { p.Long(256, {0}); }},
      {"unknown compression", [](TiffPage& p) { p.Short(259, {12345}); }},
      {"transparency mask photometric", [](TiffPage& p) { p.Short(262, {4}); }},
      {"palette without a map", [](TiffPage& p) { p.Short(262, {3}).Short(277, {1}).Short(258, {8}); }},
      {"huge page from a tiny file", [](TiffPage& p) { p.Long(256, {30000}).Long(257, {30000}); }},
      {"strip offset past the end", [](TiffPage& p) { p.Long(273, {1u << 30}); }},
  };
  for (const Case& c : cases) {
    // A valid 4 x 4 page is built afresh for each case, so a failure can only come from that
    // case's own damage. The huge page case claims 30000 * 30000 * 3 bytes, 2.7 GB, with 48 bytes
    // of data.
    TiffPage p = RawPage(4, 4, 3, 8, 2, Photo(4, 4));
    c.damage(p);
    Loaded l = Load(BuildTiff({p}));
    EXPECT_TRUE(l.io->Aborting()) << c.name;
    EXPECT_FALSE(l.ok) << c.name;
  }
}

TEST(TiffFaults, ShortAndLongStrips) {
  const Bytes photo = Photo(5, 4);
  {
    // The file ends inside row 1 of the strip: row 0 is kept, the rest is black, the load fails.
    TiffPage p = RawPage(5, 4, 3, 8, 2, {});
    p.Blocks.clear();
    // With no blocks the strip tags are set by hand: 60 bytes is the full size of 5 * 4 pixels of
    // 3 samples.
    p.Long(273, {0}).Long(279, {60});
    Bytes file = BuildTiff({p});
    // The pixels will be appended here. Building again with this offset does not move it, because
    // a single LONG takes the same room whatever its value.
    const size_t at = file.size();
    AppendBytes(file, photo.data(), 20);
    const Bytes fixed = [&] {
      TiffPage q = p;
      q.Long(273, {at});
      Bytes f = BuildTiff({q});
      // 20 bytes are the 15 of row 0 and 5 more, so the data ends inside row 1.
      AppendBytes(f, photo.data(), 20);
      return f;
    }();
    Loaded l = Load(fixed);
    EXPECT_TRUE(l.io->Aborting());
    EXPECT_FALSE(l.bmp().IsEmpty());
    // Bytes 12 to 14 are the last pixel of row 0, which shows that the whole row was kept.
    EXPECT_TRUE(SameRgb(l.px(4, 0), Rgb(photo[12], photo[13], photo[14])));
    EXPECT_TRUE(SameRgb(l.px(0, 2), Rgb(0, 0, 0)));
  }
  {
    // Extra bytes after the rows are ignored.
    Bytes longer = photo;
    longer.resize(photo.size() + 100, 0xEE);
    Loaded l = Load(BuildTiff({RawPage(5, 4, 3, 8, 2, longer)}));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(qbtest::RgbBytes(l.bmp()), photo);
  }
  {
    // A byte count that is too small is raised to the rows' size when the file has them.
    TiffPage p = RawPage(5, 4, 3, 8, 2, photo);
    // The rows need 60 bytes and the tag admits to 10.
    p.Long(279, {10});
    Loaded l = Load(BuildTiff({p}));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(qbtest::RgbBytes(l.bmp()), photo);
  }
  {
    // A corrupt LZW strip fails; a Deflate stream cut short keeps the rows it gave.
    TiffPage p = RawPage(5, 4, 3, 8, 2, {0xFF, 0xFF, 0xFF, 0xFF});
    p.Short(259, {5});
    EXPECT_TRUE(Load(BuildTiff({p})).io->Aborting());
    Bytes z = Compress(photo, 8, 15, 4);
    z.resize(z.size() / 2);
    TiffPage q = RawPage(5, 4, 3, 8, 2, z);
    q.Short(259, {8});
    Loaded l = Load(BuildTiff({q}));
    EXPECT_TRUE(l.io->Aborting());
  }
}

} // namespace
} // namespace pixkit

namespace pixkit {
namespace {

// Found by the fuzz target: a planar strip whose first plane is corrupt left the other planes
// unread and their rows were interleaved from empty buffers.
TEST(TiffFaults, PlanarStripWithACorruptPlane) {
  TiffPage p;
  p.Image(4, 2, 3, 8, 2, 5).Short(284, {2});
  Bytes good;
  TiffEncodeLzw(Bytes(8, 7).data(), 8, good);
  // A plane of the 4 x 2 page is 8 bytes. Two planes decode properly, and the load must still
  // abort because of the first.
  p.Blocks = {{0xFF, 0xFF, 0xFF, 0xFF}, good, good};
  Loaded l = Load(BuildTiff({p}));
  EXPECT_TRUE(l.io->Aborting());
}

TEST(TiffExif, ParamsAndThumbnailModes) {
  // An EXIF-like block: the main directory and a small thumbnail directory after it.
  TiffPage main = RawPage(3000, 2000, 3, 8, 2, Bytes(6, 1));
  // Without strip tags or blocks the main directory describes an image whose pixels are not in the
  // block, so it can give parameters only.
  main.Tags.erase(273), main.Tags.erase(279);
  main.Blocks.clear();
  TiffPage thumb = RawPage(4, 3, 3, 8, 2, Photo(4, 3));
  const Bytes block = BuildTiff({main, thumb}, true);
  TPxMemoryStream s(block);
  TIOParams params;
  ASSERT_TRUE(ReadTIFFExifParams(s, params));
  EXPECT_EQ(params.Width(), 3000);
  EXPECT_EQ(params.Height(), 2000);
  // The stream is left where it was, so the thumbnail call below starts from the beginning again.
  EXPECT_EQ(s.Position(), 0);
  TPxBitmap bmp;
  ASSERT_TRUE(ReadTIFFExifThumbnail(s, 1, bmp, params));
  EXPECT_EQ(bmp.Width(), 4);
  EXPECT_EQ(qbtest::RgbBytes(bmp), Photo(4, 3));
  // The main page is too large to be a thumbnail.
  TPxBitmap big;
  EXPECT_FALSE(ReadTIFFExifThumbnail(s, 0, big, params));
  // Index 5 lies past the two directories and must be refused, not read.
  EXPECT_FALSE(ReadTIFFExifThumbnail(s, 5, big, params));
}

} // namespace
} // namespace pixkit

namespace pixkit {
namespace {

// Fax pages in every scheme: white-is-zero shows black runs black, black-is-zero the reverse,
// for modified Huffman, Group 3 (1-D and 2-D) and Group 4 alike.
TEST(TiffFax, PolarityIsTheSameForEveryScheme) {
  if (!TIFFCompressionSupported(4)) GTEST_SKIP() << "no fax decoders in this build";
  // 20 pixels at 1 bit take 20 bits, padded to 3 bytes per row.
  const uint32_t w = 20, h = 3, rb = 3;
  Bytes rows(rb * h, 0);
  rows[0] = 0xF0; // pixels 0..3 of row 0 are black (1 = black in the coder)
  rows[rb * 2 + 2] = 0xF0; // pixels 16..19 of row 2
  struct Scheme {
    int compression;
    // Bit 0 of T4Options selects two-dimensional coding, so the list holds modified Huffman, Group
    // 3 in one and in two dimensions, and Group 4.
    uint32_t t4;
  } schemes[] = {{2, 0}, {3, 0}, {3, 1}, {4, 0}};
  for (const Scheme& sc : schemes)
    for (int ph : {0, 1}) {
      TTiffCcittParams cp;
      cp.Compression = sc.compression;
      cp.T4Options = sc.t4;
      cp.Width = w;
      cp.Rows = h;
      Bytes code;
      TiffEncodeCcitt(rows.data(), rb, cp, code);
      TiffPage p = RawPage(w, h, 1, 1, ph, code);
      p.Short(259, {uint64_t(sc.compression)});
      // The tag must repeat the option given to the encoder, or the reader would not know that
      // rows may be coded against the row above.
      if (sc.compression == 3) p.Long(292, {sc.t4});
      Loaded l = Load(BuildTiff({p}));
      ASSERT_TRUE(l.ok) << sc.compression << "/" << sc.t4 << " ph " << ph;
      // The level expected where the coder has a black run: 0 when white is zero, 255 when black
      // is zero.
      const int black = ph == 0 ? 0 : 255, white = 255 - black;
      EXPECT_EQ(l.px(0, 0).r, black) << sc.compression << " ph " << ph;
      EXPECT_EQ(l.px(4, 0).r, white) << sc.compression << " ph " << ph;
      // The last pixel of the last row comes out right only if the rows before it were decoded to
      // their exact width.
      EXPECT_EQ(l.px(19, 2).r, black) << sc.compression << " ph " << ph;
      EXPECT_EQ(l.px(0, 1).r, white) << sc.compression << " ph " << ph;
    }
}

} // namespace
} // namespace pixkit

namespace pixkit {
namespace {

// The usual EXIF thumbnail: an old-style JPEG directory with the interchange format and no
// image size of its own.
TEST(TiffExif, JpegThumbnailWithoutASize) {
  TPxBitmap src(24, 16, px24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) src.SetPixels(x, y, Rgb(x * 10, 100, y * 15));
  TPxMemoryStream js;
  TIOParams jp;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteJpeg(js, src, jp, progress);
  TiffPage main = RawPage(4, 3, 3, 8, 2, Photo(4, 3));
  TiffPage thumb;
  // Compression 6 is old-style JPEG; tags 513 and 514 give the offset and length of a complete
  // JPEG stream. Width and height are not set, so the size has to come from that stream.
  thumb.Short(259, {6}).Long(513, {0}).Long(514, {uint64_t(js.Size())});
  thumb.Blocks.push_back(js.Bytes());
  // The thumbnail's JPEG is the first block written after the first page.
  Bytes probe = BuildTiff({main, thumb});
  // The offset is known only once the file is laid out, so a first build with offset 0 is searched
  // for the start of the JPEG. The second build differs in that value alone, so the position stays
  // valid.
  const size_t at = std::search(probe.begin(), probe.end(), js.Bytes().begin(), js.Bytes().begin() + 16) - probe.begin();
  thumb.Long(513, {at});
  const Bytes block = BuildTiff({main, thumb});
  TPxMemoryStream s(block);
  TIOParams params;
  TPxBitmap bmp;
  ASSERT_TRUE(ReadTIFFExifThumbnail(s, 1, bmp, params));
  EXPECT_EQ(bmp.Width(), 24);
  EXPECT_EQ(bmp.Height(), 16);
  EXPECT_TRUE(SameRgb(bmp.GetPixels(20, 10), src.GetPixels(20, 10), 10));
}

} // namespace
} // namespace pixkit

namespace pixkit {
namespace {

// Old-style JPEG without an interchange format: the stream is put together from the table tags
// and the scan data of tile 0.
TEST(TiffOldJpeg, StreamBuiltFromTheTableTags) {
  const int w = 16, h = 8;
  TPxBitmap src(w, h, px8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.Scanline(y)[x] = uint8_t(x * 16);
  TPxMemoryStream js;
  TIOParams jp;
  jp.JPEG_Quality = 95;
  // One grey component matches the single sample per pixel of the TIFF page built below.
  jp.JPEG_ColorSpace = ioJPEG_GRAYLEV;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteJpeg(js, src, jp, progress);
  const Bytes& j = js.Bytes();
  // Pull the tables and the scan out of the JPEG.
  Bytes q, dc, ac, scan;
  // The walk starts behind the two-byte start marker and goes from segment to segment. A segment's
  // length counts its own two bytes but not the marker, hence the step of 2 + len.
  for (size_t i = 2; i + 4 <= j.size();) {
    ASSERT_EQ(j[i], 0xFF);
    const uint8_t m = j[i + 1];
    const size_t len = GetBE16(&j[i + 2]);
    const uint8_t* body = &j[i + 4];
    // The first byte of the segment holds precision and table number; the 64 bytes after it are
    // the quantization table.
    if (m == 0xDB && q.empty()) q.assign(body + 1, body + 65);
    if (m == 0xC4)
      for (size_t at = 0; at < len - 2;) {
        size_t n = 0;
        for (int k = 0; k < 16; ++k) n += body[at + 1 + size_t(k)];
        // The copy leaves out the class byte, because the TIFF table tags point straight at the
        // counts and symbols.
        Bytes t(body + at + 1, body + at + 17 + n);
        Bytes& slot = body[at] >> 4 ? ac : dc;
        if (slot.empty()) slot = t;
        at += 17 + n;
      }
    if (m == 0xDA) {
      // The scan starts behind the scan header and ends before the two-byte end marker. What
      // follows the header is not divided into segments, so the walk has to stop here.
      scan.assign(body + len - 2, j.data() + j.size() - 2);
      break;
    }
    i += 2 + len;
  }
  ASSERT_FALSE(q.empty() || dc.empty() || ac.empty() || scan.empty());
  auto build = [&](uint64_t qAt, uint64_t dcAt, uint64_t acAt) {
    TiffPage p;
    // The tile is as large as the page, so the whole scan is tile 0.
    p.Image(w, h, 1, 8, 1, 6).Long(322, {uint64_t(w)}).Long(323, {uint64_t(h)});
    p.Long(519, {qAt}).Long(520, {dcAt}).Long(521, {acAt});
    // These extra tags just get the tables into the file; tags 519 to 521 hold the offsets at
    // which the tables lie.
    p.Bytes(40000, 7, q).Bytes(40001, 7, dc).Bytes(40002, 7, ac);
    p.Tiled = true;
    p.Blocks.push_back(scan);
    return BuildTiff({p});
  };
  // Offsets of 1 fill the same room as the real ones, so positions found in this build hold for
  // the final one.
  const Bytes probe = build(1, 1, 1);
  auto find = [&](const Bytes& what) { return uint64_t(std::search(probe.begin(), probe.end(), what.begin(), what.end()) - probe.begin()); };
  Loaded l = Load(build(find(q), find(dc), find(ac)));
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.bmp().Width(), w);
  for (int x : {0, 7, 15}) EXPECT_NEAR(l.px(x, 3).r, x * 16, 6) << x;
}

} // namespace
} // namespace pixkit

// Targa reader and writer.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/tga/tgacodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// An 18-byte header.
Bytes Header(int type, int depth, int w, int h, int descriptor = 0, int mapType = 0,
             int mapFirst = 0, int mapLength = 0, int mapBits = 0) {
  // Multi-byte fields go low byte first, so a width of 300 is stored as 44, 1. Byte 0, the length
  // of the image ID, is 0, so whatever a test appends starts right after the header.
  return Bytes{0,
               uint8_t(mapType),
               uint8_t(type),
               uint8_t(mapFirst),
               uint8_t(mapFirst >> 8),
               uint8_t(mapLength),
               uint8_t(mapLength >> 8),
               uint8_t(mapBits),
               0,
               0,
               0,
               0,
               uint8_t(w),
               uint8_t(w >> 8),
               uint8_t(h),
               uint8_t(h >> 8),
               uint8_t(depth),
               uint8_t(descriptor)};
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// alpha stays null when the reader keeps no alpha channel, so tests check the pointer before using
// it.
struct Loaded {
  bool ok = false;
  TPxBitmap image;
  TIOParams params;
  std::unique_ptr<TPxMask> alpha;
};

// The outcome is taken from aborting, which the reader can set through progress, so ok has to be
// computed after the call. A test that wants the code and text of a refusal passes failure.
Loaded Load(const Bytes& data, bool infoOnly = false, TPxFailure* failure = nullptr) {
  Loaded r;
  TPxMemoryStream stream(data.data(), data.size());
  bool aborting = false;
  TProgressRec progress(aborting);
  progress.Failure = failure;
  ReadTga(stream, &r.image, r.params, false, r.alpha, infoOnly, progress);
  r.ok = !aborting;
  return r;
}

Bytes Save(const TPxBitmap& image, TIOParams& params, const TPxMask* alpha = nullptr) {
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteTga(out, image, params, alpha, progress);
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning Bytes cannot do.
  EXPECT_FALSE(aborting);
  return Bytes(out.Data(), out.Data() + out.Size());
}

// Descriptor 0 stores the bottom row first and 0x20 the top row first. Each file lays its rows out
// accordingly, so both must load with rows[0] at the top.
TEST(TgaCodec, RowOrderFromTheDescriptor) {
  const Bytes rows[2] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  const Loaded up = Load(Cat(Cat(Header(2, 24, 2, 2, 0), rows[1]), rows[0]));
  const Loaded down = Load(Cat(Cat(Header(2, 24, 2, 2, 0x20), rows[0]), rows[1]));
  ASSERT_TRUE(up.ok && down.ok);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(0, memcmp(up.image.Scanline(y), rows[y].data(), 6));
    EXPECT_EQ(0, memcmp(down.image.Scanline(y), rows[y].data(), 6));
  }
  // Right-to-left rows are mirrored.
  const Loaded mirrored = Load(Cat(Header(2, 24, 2, 1, 0x30), rows[0]));
  ASSERT_TRUE(mirrored.ok);
  // 0x30 adds the right-to-left bit 0x10: the first stored pixel belongs at x = 1 and the second,
  // 4, 5, 6, at x = 0.
  EXPECT_EQ(mirrored.image.GetPixels(0, 0), (TRGB{4, 5, 6}));
}

TEST(TgaCodec, RunPacketContinuesIntoTheNextRow) {
  // 100 x 2, 8-bit grey RLE: a raw packet of 96, then a run of 10 pixels of 200, then a run of 94.
  Bytes data = Header(11, 8, 100, 2, 0x20);
  // A packet header holds the count minus one, plus 128 for a run, so 95 announces 96 raw pixels.
  // The packets give 96 + 10 + 94 = 200 pixels, exactly the image.
  data.push_back(95);
  for (int i = 0; i < 96; ++i) data.push_back(uint8_t(i));
  data.insert(data.end(), {128 + 9, 200, 128 + 93, 7});
  const Loaded r = Load(data);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.params.TGA_GrayLevel);
  EXPECT_TRUE(r.params.TGA_Compressed);
  EXPECT_EQ(r.image.GetPixels(95, 0).r, 95);
  // Four pixels of the run finish row 0 and the other six open row 1.
  for (int x = 96; x < 100; ++x) EXPECT_EQ(r.image.GetPixels(x, 0).r, 200) << x;
  for (int x = 0; x < 6; ++x) EXPECT_EQ(r.image.GetPixels(x, 1).r, 200) << x;
  EXPECT_EQ(r.image.GetPixels(6, 1).r, 7);
}

// Run and raw packets of every element size (8, 16, 24 and 32 bits), runs crossing row ends,
// decode to the same pixels and alpha as the plain file of those pixels.
TEST(TgaCodec, RunLengthPacketsOfEveryDepthMatchThePlainFile) {
  // The image has 21 pixels, the sum of the packets below. The raw packet covers pixels 5 to 8 and
  // the run of nine 9 to 17, so both kinds cross a row end, at 7 and at 14.
  const int w = 7, h = 3;
  for (int depth : {8, 16, 24, 32}) {
    const size_t es = size_t(depth / 8);
    // For k = 1 the bytes are 54, 71, 88 and 105. Neighbouring elements differ even after wrapping
    // at 256, so a pixel taken from the wrong place shows up.
    auto element = [&](int k) {
      Bytes e(es);
      for (size_t i = 0; i < es; ++i) e[i] = uint8_t(k * 53 + int(i) * 17 + 1);
      return e;
    };
    // Packets: a run of 5, a raw packet of 4, a run of 9 (over the row end), a raw 3.
    const int packets[][2] = {{1, 5}, {0, 4}, {1, 9}, {0, 3}};
    Bytes rle = Header(depth == 8 ? 3 : 2, depth, w, h, 0x20 | (depth == 32 ? 8 : 0));
    Bytes plain = Header(depth == 8 ? 3 : 2, depth, w, h, 0x20 | (depth == 32 ? 8 : 0));
    // Adding 8 gives the run-length form of the type: 2 becomes 10 and 3 becomes 11.
    rle[2] = uint8_t(rle[2] + 8);
    int k = 0;
    for (const auto& p : packets) {
      rle.push_back(uint8_t((p[0] ? 128 : 0) + p[1] - 1));
      for (int n = 0; n < p[1]; ++n, ++k) {
        // k and n advance together, so k - n stays at the run's first pixel: while k goes from 9
        // to 17, element 9 is repeated. The run-length file gets it once, the plain file once per
        // pixel.
        const Bytes e = element(p[0] ? k - n : k);
        if (!p[0] || n == 0) rle.insert(rle.end(), e.begin(), e.end());
        plain.insert(plain.end(), e.begin(), e.end());
      }
    }
    ASSERT_EQ(k, w * h);
    const Loaded a = Load(rle), b = Load(plain);
    ASSERT_TRUE(a.ok && b.ok) << depth;
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(0, memcmp(a.image.Scanline(y), b.image.Scanline(y), size_t(w) * 3))
          << depth << " row " << y;
    ASSERT_EQ(a.alpha != nullptr, depth == 32);
    ASSERT_EQ(b.alpha != nullptr, depth == 32);
    if (a.alpha)
      for (int y = 0; y < h; ++y)
        EXPECT_EQ(0, memcmp(a.alpha->Scanline(y), b.alpha->Scanline(y), w));
  }
}

// Alpha that is zero throughout counts as absent, or such an image would load fully transparent.
// One non-zero value keeps the whole channel, zeros included.
TEST(TgaCodec, ThirtyTwoBitAlpha) {
  const Bytes zero = Cat(Header(2, 32, 2, 1, 0x28), {1, 2, 3, 0, 4, 5, 6, 0});
  Loaded r = Load(zero);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.alpha, nullptr);
  r = Load(Cat(Header(2, 32, 2, 1, 0x28), {1, 2, 3, 0, 4, 5, 6, 90}));
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.alpha, nullptr);
  EXPECT_EQ(r.alpha->GetPixel(0, 0), 0);
  EXPECT_EQ(r.alpha->GetPixel(1, 0), 90);
  EXPECT_EQ(r.image.GetPixels(1, 0), (TRGB{4, 5, 6}));
}

TEST(TgaCodec, SixteenBitPixelsAndColourMaps) {
  // 5-bit channels widen by bit repetition: 31 is full intensity, 16 becomes 132, 1 becomes 8.
  Loaded r = Load(Cat(Header(2, 16, 3, 1), {0xFF, 0x7F, 0x10, 0x40, 0x21, 0x04}));
  // Pixels are stored low byte first: 0x10, 0x40 is 0x4010, with red in bits 10 to 14 and blue in
  // bits 0 to 4. Widening 16 gives 16 * 8 + 16 / 4 = 132.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.image.GetPixels(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(r.image.GetPixels(1, 0), (TRGB{132, 0, 132}));     // r 16, g 0, b 16
  EXPECT_EQ(r.image.GetPixels(2, 0), (TRGB{1 * 8, 1 * 8, 8})); // r 1, g 1, b 1
  EXPECT_EQ(r.params.BitsPerSample, 5);
  // Two 16-bit map entries stored at 16 and 17: pure red and pure blue.
  r = Load(Cat(Header(1, 8, 3, 1, 0x20, 1, 16, 2, 16), {0x00, 0x7C, 0x1F, 0x00, 16, 17, 5}));
  // Pixel values index the whole table, not just the stored part, so 16 picks the first stored
  // entry. TRGB lists blue first, which makes red {0, 0, 255}.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.image.GetPixels(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(r.image.GetPixels(1, 0), (TRGB{255, 0, 0}));
  // Entry 5 of the default palette: r 0, g 1, b 1.
  EXPECT_EQ(r.image.GetPixels(2, 0), (TRGB{124, 60, 28}));
  EXPECT_FALSE(r.params.TGA_GrayLevel);
  // The count reaches to the last stored entry: 16 before the first one plus 2 stored.
  EXPECT_EQ(r.params.ColorMapCount, 18);
}

TEST(TgaCodec, RefusesBadFilesWithAReason) {
  // Each truncated case falls short by a known amount: a 2 x 2 image needs 12 bytes and has 5, a
  // run of two (0x81) needs a 3-byte value and has 2, and 200 map entries need 600 bytes and have
  // 3.
  const struct {
    Bytes data;
    TPxFailureCode code;
    const char* reason;
  } cases[] = {
      {Header(0, 24, 1, 1), pxfUnsupported, "Targa: image type 0 is not supported"},
      {Header(2, 15, 1, 1), pxfUnsupported, "Targa: pixel depth 15 is not supported"},
      {Bytes(10, 0), pxfTruncated, "Targa: the header is cut short"},
      {Cat(Header(2, 24, 2, 2), {1, 2, 3, 4, 5}), pxfTruncated,
       "Targa: the pixel data is shorter than the image"},
      {Cat(Header(10, 24, 200, 200), {0xFF, 1, 2, 3}), pxfTruncated,
       "Targa: the pixel data is shorter than the image"}, // runs the data cannot fill
      {Cat(Header(10, 24, 2, 1), {0x81, 1, 2}), pxfTruncated,
       "Targa: the pixel data ends at row 0"}, // run value cut short
      {Cat(Header(1, 8, 1, 1, 0, 1, 0, 200, 24), {1, 2, 3}), pxfTruncated,
       "Targa: colour map runs past the end of the file"},
      {Header(2, 24, 0, 5), pxfMalformed, "Targa: the image has no pixels"},
  };
  for (const auto& c : cases) {
    // A fresh record per case, so a code or text left by the previous file cannot satisfy the
    // checks.
    TPxFailure failure;
    const Loaded r = Load(c.data, false, &failure);
    EXPECT_FALSE(r.ok) << ::testing::PrintToString(c.data);
    EXPECT_EQ(failure.Code, c.code) << c.reason;
    EXPECT_EQ(failure.Text, c.reason);
  }
}

TEST(TgaCodec, WideColourMapEntriesAreSkipped) {
  // 40-bit entries are not decoded: the default palette stays, and the entries are stepped over.
  Bytes data = Header(1, 8, 1, 1, 0x20, 1, 0, 2, 40);
  // Two entries of 40 bits take 10 bytes. If they were not stepped over, the pixel index would be
  // read as 0xEE instead of the 1 that follows them.
  data.insert(data.end(), 10, 0xEE);
  data.push_back(1);
  const Loaded r = Load(data);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.image.GetPixels(0, 0), (TRGB{124, 28, 28}));
}

TEST(TgaCodec, RleEncoding) {
  Bytes pixels(130 * 3, 9);
  Bytes out;
  TgaEncodeRleRow(pixels.data(), 130, 3, out);
  // A packet holds at most 128 pixels, so 130 equal ones become a run of 128 (header 255) and a
  // run of 2 (header 129).
  EXPECT_EQ(out, (Bytes{255, 9, 9, 9, 129, 9, 9, 9}));
  out.clear();
  const Bytes mixed = {1, 2, 3, 3, 3, 4};
  TgaEncodeRleRow(mixed.data(), 6, 1, out);
  // Two raw pixels (header 1), a run of three (header 130), then one raw pixel (header 0).
  EXPECT_EQ(out, (Bytes{1, 1, 2, 130, 3, 0, 4}));
}

TEST(TgaCodec, WritesCompressedTrueColourWithFooter) {
  TPxBitmap image(130, 2, px24RGB, 0);
  image.FillRect(0, 1, 129, 1, 0x0000FF); // red bottom row
  TIOParams params;
  params.TGA_AspectRatio = 1.5;
  params.TGA_Author = "Me";
  params.TGA_Descriptor = "id";
  params.TGA_Date = TPxDateTime{2024, 2, 29, 13, 14, 15};
  const Bytes file = Save(image, params);
  // The ID field is one byte longer than the two characters of "id", so the pixel data starts at
  // 18 + 3 = 21, where the run packets are checked below.
  EXPECT_EQ(file[0], 3);
  EXPECT_EQ(file[2], 10);
  EXPECT_EQ(file[17], 0x20);
  // The black top row comes first, as a run of 128 and a run of 2. The second packet starts a new
  // pixel run, not a new row.
  EXPECT_EQ(Bytes(file.begin() + 21, file.begin() + 29), (Bytes{255, 0, 0, 0, 129, 0, 0, 0}));
  // Checked before the pointer arithmetic below: a 26-byte footer preceded by a 495-byte extension
  // area.
  ASSERT_GE(file.size(), 26u + 495);
  const uint8_t* footer = file.data() + file.size() - 26;
  // 18 bytes take in the terminating zero after the 17 visible characters.
  EXPECT_EQ(0, memcmp(footer + 8, "TRUEVISION-XFILE.", 18));
  const uint32_t ext = footer[0] | footer[1] << 8 | footer[2] << 16 | uint32_t(footer[3]) << 24;
  EXPECT_EQ(ext, file.size() - 26 - 495);
  // The aspect ratio's numerator, low byte first: 1.5 is written as 15000, scaled by 10000.
  EXPECT_EQ(file[ext + 474] | file[ext + 475] << 8, 15000);
  const Loaded r = Load(file);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.TGA_AspectRatio, 1.5);
  EXPECT_EQ(r.params.TGA_Author, "Me");
  EXPECT_EQ(r.params.TGA_Descriptor, "id");
  EXPECT_EQ(r.params.TGA_Date, (TPxDateTime{2024, 2, 29, 13, 14, 15}));
  EXPECT_EQ(r.image.GetPixels(129, 1), (TRGB{0, 0, 255}));
  EXPECT_EQ(r.image.GetPixels(0, 0), (TRGB{0, 0, 0}));
}

TEST(TgaCodec, AlphaIsWrittenAsUncompressed32Bit) {
  TPxBitmap image(3, 2, px24RGB, 0);
  TPxMask mask(3, 2, 8);
  // One non-zero value is needed, because the reader drops alpha that is zero throughout.
  mask.SetPixel(1, 1, 77);
  TIOParams params;
  const Bytes file = Save(image, params, &mask);
  // Default parameters produce type 10 for an image without alpha; passing a mask switches to the
  // uncompressed type 2.
  EXPECT_EQ(file[2], 2);
  EXPECT_EQ(file[16], 32);
  EXPECT_EQ(file[17], 0x28);
  const Loaded r = Load(file);
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.alpha, nullptr);
  EXPECT_EQ(r.alpha->GetPixel(1, 1), 77);
  EXPECT_EQ(r.alpha->GetPixel(0, 0), 0);
}

TEST(TgaCodec, IndexedAndBlackAndWhiteDepthsRoundTrip) {
  TPxBitmap image(5, 3, px24RGB, 0);
  image.SetPixels(0, 0, TRGB{255, 0, 0});
  image.SetPixels(4, 2, TRGB{0, 255, 0});
  image.SetPixels(2, 1, TRGB{255, 255, 255});
  // Naming the tuple type in the first entry lets the bare braces after it convert to the same
  // type.
  for (const auto& [bps, spp, compressed, grey] : {std::tuple{8, 1, true, false},
                                                   {8, 1, false, false},
                                                   {4, 1, false, false},
                                                   {8, 1, true, true},
                                                   {1, 1, false, false}}) {
    TIOParams params;
    params.BitsPerSample = bps;
    params.SamplesPerPixel = spp;
    params.TGA_Compressed = compressed;
    params.TGA_GrayLevel = grey;
    const Bytes file = Save(image, params);
    const Loaded r = Load(file);
    ASSERT_TRUE(r.ok) << bps << compressed << grey;
    EXPECT_EQ(file[16], 8); // every palette request is stored with 8-bit indices
    // Saving with a palette must leave the caller's image in its own format.
    EXPECT_EQ(image.PixelFormat(), px24RGB);
    ASSERT_EQ(r.image.Width(), 5);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const TRGB c = image.GetPixels(x, y);
        TRGB want = c;
        if (grey) {
          // Integer weights that round down: pure green gives 255 * 71 / 100 = 181 and pure blue
          // 255 * 8 / 100 = 20.
          const uint8_t g = uint8_t((c.r * 21 + c.g * 71 + c.b * 8) / 100);
          want = TRGB{g, g, g};
        }
        if (bps == 1) {
          // Four colours do not fit two entries: black and white, stored as 8-bit grey.
          EXPECT_EQ(file[2], 3);
          const TRGB got = r.image.GetPixels(x, y);
          EXPECT_TRUE(got == TRGB{} || got == (TRGB{255, 255, 255})) << x << y;
          continue;
        }
        EXPECT_EQ(r.image.GetPixels(x, y), want) << bps << compressed << grey << " " << x << y;
      }
  }
}

// Palette requests keep every colour and alpha value the image has when an 8-bit map can hold
// them; files use 8-bit indices (grey for bilevel images), which every reader takes.
TEST(TgaCodec, PaletteRequestsKeepColoursAndAlpha) {
  TPxBitmap twoColours(4, 2, px24RGB, 0);
  // The two loops fill complementary cells of a checkerboard, so both colours appear in each row.
  for (int x = 0; x < 4; ++x) twoColours.SetPixels(x, x & 1, TRGB{200, 0, 0});
  for (int x = 0; x < 4; ++x) twoColours.SetPixels(x, 1 - (x & 1), TRGB{0, 0, 250});
  TPxBitmap sixteen(16, 1, px24RGB, 0);
  for (int x = 0; x < 16; ++x) sixteen.SetPixels(x, 0, TRGB{uint8_t(x * 16), uint8_t(x), 7});
  TPxMask soft(4, 2, 8);
  // Row 0 gets alpha 0, 60, 120 and 180 and row 1 is opaque. That makes six different colour and
  // alpha pairs from two colours, so the map needs 32-bit entries.
  for (int x = 0; x < 4; ++x) soft.SetPixel(x, 0, 60 * x), soft.SetPixel(x, 1, 255);
  TPxBitmap bilevel(9, 2, px1g, 0);
  bilevel.SetPixels_px1g(3, 1, true);
  struct Case {
    const char* name;
    const TPxBitmap* image;
    const TPxMask* alpha;
    int bps;
    int type, depth, mapBits; // expected header fields
  };
  const Case cases[] = {
      {"two colours, 1-bit request", &twoColours, nullptr, 1, 1, 8, 24},
      {"sixteen colours, 4-bit request", &sixteen, nullptr, 4, 1, 8, 24},
      {"two colours with soft alpha", &twoColours, &soft, 1, 1, 8, 32},
      {"bilevel", &bilevel, nullptr, 1, 3, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams params;
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = 1;
    const Bytes file = Save(*c.image, params, c.alpha);
    // The mask removes the run-length bit, so 9 counts as 1 and 11 as 3.
    EXPECT_EQ(file[2] & 7, c.type); // run-length coded or not
    EXPECT_EQ(file[16], c.depth);
    EXPECT_EQ(file[7], c.mapBits);
    const Loaded r = Load(file);
    ASSERT_TRUE(r.ok);
    for (int y = 0; y < c.image->Height(); ++y)
      for (int x = 0; x < c.image->Width(); ++x) {
        const TRGB want = c.image->PixelFormat() == px1g
                              ? (c.image->Pixels_px1g(x, y) ? TRGB{255, 255, 255} : TRGB{})
                              : c.image->GetPixels(x, y);
        EXPECT_EQ(r.image.GetPixels(x, y), want) << x << "," << y;
        const int a = c.alpha ? c.alpha->GetPixel(x, y) : 255;
        // A missing alpha channel stands for opaque, on the expected side as well as the loaded
        // one.
        EXPECT_EQ(r.alpha ? r.alpha->GetPixel(x, y) : 255, a) << x << "," << y;
      }
  }
  // More colour + alpha pairs than a map holds: 32-bit pixels keep them.
  TPxBitmap many(300, 1, px24RGB, 0);
  // The colours alone would fit a map, since uint8_t(x) has 256 values. With alpha, x = 0 and x =
  // 256 share a colour but differ (0 and 56), so there are 300 pairs.
  TPxMask ramp(300, 1, 8);
  for (int x = 0; x < 300; ++x)
    many.SetPixels(x, 0, TRGB{uint8_t(x), 1, 2}), ramp.SetPixel(x, 0, x % 200);
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  const Bytes file = Save(many, params, &ramp);
  EXPECT_EQ(file[16], 32);
  const Loaded r = Load(file);
  ASSERT_TRUE(r.ok && r.alpha);
  EXPECT_EQ(r.alpha->GetPixel(299, 0), 99);
  EXPECT_EQ(r.image.GetPixels(299, 0), (TRGB{43, 1, 2}));
}

TEST(TgaCodec, ThroughPixIOWithAlpha) {
  TPxBitmap image(4, 4, px24RGB, 0x00FF00);
  image.AlphaChannel()->Fill(0);
  // A scanline is indexed by x, so this is the pixel at x = 3, y = 2, read back below with
  // GetAlpha(3, 2). Being non-zero, it also keeps the channel alive on loading.
  image.AlphaChannel()->Scanline(2)[3] = 200;
  TPixIO io(image);
  io.Params().SamplesPerPixel = 3;
  TPxMemoryStream out;
  io.SaveToStream(out, ioTGA);
  ASSERT_FALSE(io.Aborting());
  TPxBitmap back;
  TPixIO reader(back);
  ASSERT_TRUE(reader.LoadFromBuffer(out.Data(), out.Size(), ioTGA));
  EXPECT_EQ(reader.Params().FileType, ioTGA);
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(back.GetAlpha(3, 2), 200);
  EXPECT_EQ(back.GetAlpha(0, 0), 0);
  EXPECT_EQ(back.GetPixels(1, 1), (TRGB{0, 255, 0}));
}

} // namespace
} // namespace pixkit

// Unit tests of the BMP reader and writer on small files built in code.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "formats/bmp/bmpcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites two bytes in place, low byte first, so the buffer must already reach at + 2. Higher
// bits of v are dropped, which lets a negative height pass through as its two's complement: -2 is
// stored as FE FF.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Each byte is widened to uint32_t before the shift; shifting a promoted int by 24 would run into
// its sign bit for bytes of 0x80 and up.
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
uint16_t Get16(const Bytes& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// A BMP file assembled field by field; everything not set is what a plain writer would put.
struct BmpFile {
  // Chooses the layout in Build: 12 writes 16-bit width and height, other sizes write 32-bit ones,
  // and from 56 up the masks go inside the header.
  uint32_t headerSize = 40;
  int32_t width = 1;
  // A negative height marks rows stored top-down; a positive one means the first stored row is the
  // bottom of the picture.
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  // Left at 0, the palette length is implied by the bit count, for example 256 entries for 8 bits.
  uint32_t colorsUsed = 0;
  int32_t ppm = 0;
  std::vector<uint32_t> masks; // after a header shorter than 52 bytes, else inside it
  std::vector<TRGB> palette;
  Bytes pixels;                   // pixel data as stored
  std::optional<uint32_t> offset; // default: right after the palette

  // Lays out the 14-byte file header, the info header, the masks that follow it, the palette and
  // then the pixels. Nothing is checked or padded, so a test can describe a file that contradicts
  // itself; the pixel rows must already carry their padding to four bytes.
  Bytes Build() const {
    // The scratch header has room for the largest layout, so the fields below can be stored
    // without range checks even when headerSize is 16. The resize further down then cuts off what
    // the chosen size doesn't hold.
    Bytes info(std::max<uint32_t>(headerSize, 124), 0);
    Put32(info, 0, headerSize);
    if (headerSize == 12) {
      Put16(info, 4, uint32_t(width));
      Put16(info, 6, uint32_t(height));
      Put16(info, 8, 1);
      Put16(info, 10, bits);
    } else {
      Put32(info, 4, uint32_t(width));
      Put32(info, 8, uint32_t(height));
      Put16(info, 12, 1);
      Put16(info, 14, bits);
      Put32(info, 16, compression);
      Put32(info, 20, uint32_t(pixels.size()));
      Put32(info, 24, uint32_t(ppm));
      Put32(info, 28, uint32_t(ppm));
      Put32(info, 32, colorsUsed);
    }
    Bytes extra;
    // Up to four masks land at offsets 40, 44, 48 and 52 of the header, which is why 56 is the
    // smallest size that takes them.
    if (headerSize >= 56) {
      for (size_t i = 0; i < masks.size(); ++i) Put32(info, 40 + 4 * i, masks[i]);
    }
    info.resize(headerSize);
    if (headerSize < 56) {
      for (uint32_t m : masks)
        extra.insert(extra.end(),
                     {uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint8_t(m >> 24)});
    }
    for (TRGB c : palette) {
      // Palette entries are stored blue, green, red. The 12-byte header uses three bytes per
      // entry, the other sizes add a fourth zero byte.
      extra.insert(extra.end(), {c.b, c.g, c.r});
      if (headerSize != 12) extra.push_back(0);
    }
    Bytes file(14, 0);
    file[0] = 'B', file[1] = 'M';
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), extra.begin(), extra.end());
    // Must run before the pixels are appended, because the current size is then exactly where they
    // will start: 14 + 40 = 54 for a plain file without masks or palette.
    Put32(file, 10, offset.value_or(uint32_t(file.size())));
    file.insert(file.end(), pixels.begin(), pixels.end());
    // The total size can be filled in only after the pixels are in place.
    Put32(file, 2, uint32_t(file.size()));
    return file;
  }
};

const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};
const TRGB kRed = CreateRGB(255, 0, 0), kGreen = CreateRGB(0, 255, 0), kBlue = CreateRGB(0, 0, 255);

// The result of one ReadBmp call.
struct Decoded {
  TPxBitmap bitmap;
  TIOParams params;
  std::unique_ptr<TPxMask> alpha;
  bool aborting = false;
  TPxFailure failure;

  // Does the whole read during construction, so a test can look at the members straight away. The
  // stream views the caller's bytes and is gone when the constructor returns, so a temporary such
  // as f.Build() is fine as the argument.
  explicit Decoded(const Bytes& file, bool infoOnly = false, bool native = false,
                   bool noFileHeader = false, int64_t maxSize = 0) {
    // The reader takes this wish from params, so it has to be set before ReadBmp runs.
    params.NativePixelFormat = native;
    TPxMemoryStream stream(file.data(), file.size());
    TProgressRec progress(aborting);
    // Without this pointer the test would see just the aborting flag and not the code and text of
    // the failure.
    progress.Failure = &failure;
    ReadBmp(stream, &bitmap, maxSize, false, alpha, noFileHeader, infoOnly, progress, params);
  }
  TRGB At(int x, int y) const { return bitmap.GetPixels(x, y); }
};

// Writes to a fresh stream and returns its bytes. params isn't const because the writer reports
// back through it: tests look at ColorMap and ColorMapCount after the call.
Bytes Encode(TPxBitmap& bitmap, TIOParams& params, bool handleTransparency = false,
             bool* aborting = nullptr) {
  TPxMemoryStream stream;
  bool failed = false;
  TProgressRec progress(failed);
  WriteBmp(stream, bitmap, params, handleTransparency, progress);
  if (aborting) *aborting = failed;
  // A caller that passes no aborting pointer expects success, so a failed write fails the test
  // here; a caller that passes one judges the result itself.
  EXPECT_TRUE(aborting || !failed);
  return stream.Bytes();
}

// Fills a 24-bit image with at most Colors distinct colours: runs of three on the left, noise
// on the right, so that RLE rows hold runs and literal stretches of many lengths.
void FillPattern(TPxBitmap& bitmap, int width, int height, int colors) {
  // ASSERT in a helper returns from the helper alone; the calling test carries on with whatever
  // the bitmap then holds.
  ASSERT_TRUE(bitmap.Allocate(width, height, px24RGB));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // With width 37 the halves split at x = 18. Pixel (5, 2) gives 5 / 3 + 2 = 3, the same as
      // its neighbours 3 and 4, while (20, 1) gives 100 + 3 + 400 = 503, which is 203 for 300
      // colours. The modulo bounds the number of distinct colours.
      const int k = (x < width / 2 ? x / 3 + y : x * 5 + y * 3 + x * x) % colors;
      bitmap.SetPixels(x, y, CreateRGB(uint8_t(k * 37), uint8_t(255 - k * 11), uint8_t(k * 5)));
    }
}

// Compares sizes first so that the loop can't index outside b, then colours alone; alpha isn't
// looked at. The first difference ends the comparison, which keeps a broken image from flooding
// the log.
void ExpectSamePixels(const TPxBitmap& a, const TPxBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      ASSERT_EQ(a.GetPixels(x, y), b.GetPixels(x, y)) << "at " << x << "," << y;
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(BmpRead, TwentyFourBitRowsBottomUpAndTopDown) {
  BmpFile f;
  f.width = 2, f.height = 2, f.ppm = 2835;
  // File rows bottom-up: red green | blue white, each padded to 8 bytes.
  f.pixels = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  Decoded bottomUp(f.Build());
  ASSERT_FALSE(bottomUp.aborting);
  EXPECT_EQ(bottomUp.bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(bottomUp.At(0, 1), kRed);
  EXPECT_EQ(bottomUp.At(1, 1), kGreen);
  EXPECT_EQ(bottomUp.At(0, 0), kBlue);
  EXPECT_EQ(bottomUp.At(1, 0), kWhite);
  EXPECT_EQ(bottomUp.params.Width(), 2);
  EXPECT_EQ(bottomUp.params.OriginalHeight, 2);
  EXPECT_EQ(bottomUp.params.BitsPerSample, 8);
  EXPECT_EQ(bottomUp.params.SamplesPerPixel, 3);
  EXPECT_EQ(bottomUp.params.BMP_Version, ioBMP_BM3);
  EXPECT_EQ(bottomUp.params.ImageCount(), 1);
  // 2835 pixels per metre times 0.0254 is 72.009, rounded to 72.
  EXPECT_EQ(bottomUp.params.DpiX, 72);

  // The same stored bytes are read again with the sign flipped, so the first stored row moves from
  // y = 1 to y = 0 while the reported height stays positive.
  f.height = -2;
  Decoded topDown(f.Build());
  ASSERT_FALSE(topDown.aborting);
  EXPECT_EQ(topDown.params.Height(), 2);
  EXPECT_EQ(topDown.At(0, 0), kRed);
  EXPECT_EQ(topDown.At(1, 1), kWhite);
}

// RLE belongs to 4- and 8-bit files: deeper pixels are stored rows whatever the compression says.
TEST(BmpRead, DeepPixelsIgnoreAnRleCompressionField) {
  const Bytes rows24 = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  // Four-byte pixels need no row padding. The fourth bytes are all 255, so they carry no mixed
  // alpha.
  const Bytes rows32 = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  const struct {
    uint16_t bits;
    uint32_t compression;
  } cases[] = {{24, 1}, {24, 2}, {32, 1}, {32, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, compression " << c.compression);
    BmpFile f;
    f.width = 2, f.height = 2, f.bits = c.bits, f.compression = c.compression;
    f.pixels = c.bits == 24 ? rows24 : rows32;
    Decoded d(f.Build());
    ASSERT_FALSE(d.aborting);
    EXPECT_EQ(d.At(0, 1), kRed);
    EXPECT_EQ(d.At(1, 1), kGreen);
    EXPECT_EQ(d.At(0, 0), kBlue);
    EXPECT_EQ(d.At(1, 0), kWhite);
  }
}

// Compression 4 and 5 carry a whole JPEG or PNG file as the pixel data: read as raw rows they
// would be noise reported as a picture.
TEST(BmpRead, EmbeddedJpegOrPngDataIsRefused) {
  for (uint16_t bits : {uint16_t(0), uint16_t(16), uint16_t(24), uint16_t(32)})
    for (uint32_t compression : {4u, 5u}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, compression " << compression);
      BmpFile f;
      f.width = 2, f.height = 2, f.bits = bits, f.compression = compression;
      // 16 bytes are enough for a 2 by 2 image at each of these depths (two rows of 8 at 24 and 32
      // bits), so the refusal can't be put down to missing data. The check on pxfUnsupported pins
      // that down.
      f.pixels = Bytes(16, 0xAB);
      Decoded d(f.Build());
      EXPECT_TRUE(d.aborting);
      EXPECT_EQ(d.failure.Code, pxfUnsupported);
    }
}

TEST(BmpRead, HeaderVariantsSetTheVersion) {
  struct Case {
    uint32_t headerSize;
    TIOBMPVersion version;
  } cases[] = {{12, ioBMP_BMOS2V1}, {16, ioBMP_BM},      {40, ioBMP_BM3}, {52, ioBMP_BM},
               {56, ioBMP_V3},      {64, ioBMP_BMOS2V2}, {108, ioBMP_V4}, {124, ioBMP_V5}};
  for (const Case& c : cases) {
    BmpFile f;
    f.headerSize = c.headerSize;
    f.bits = 8;
    f.width = 3;
    // All 256 entries are written since colorsUsed is 0 or cut off with the header. Only entry 7
    // differs from black, so a reader that steps by four bytes through the three-byte palette of
    // the 12-byte header, or starts it at a wrong place, misses the green.
    f.palette = std::vector<TRGB>(256, kBlack);
    f.palette[7] = kGreen;
    f.pixels = {7, 0, 7, 0};
    Decoded d(f.Build());
    ASSERT_FALSE(d.aborting) << c.headerSize;
    EXPECT_EQ(d.params.BMP_Version, c.version) << c.headerSize;
    EXPECT_EQ(d.At(0, 0), kGreen) << c.headerSize;
    EXPECT_EQ(d.At(1, 0), kBlack) << c.headerSize;
    EXPECT_EQ(d.params.ColorMapCount, 256) << c.headerSize;
  }
}

// A fourth byte that is the same 0 or 255 in each pixel says nothing useful, so no mask comes back
// for it. A mixed set yields a separate mask with the stored values, while the colours stay in a
// 24-bit bitmap in all three cases.
TEST(BmpRead, ThirtyTwoBitAlphaIsKeptOnlyWhenMixed) {
  struct Case {
    std::vector<uint8_t> alphas;
    bool mask;
  } cases[] = {{{0, 0, 0}, false}, {{255, 255, 255}, false}, {{0, 128, 255}, true}};
  for (const Case& c : cases) {
    BmpFile f;
    f.bits = 32, f.width = 3;
    for (uint8_t a : c.alphas) f.pixels.insert(f.pixels.end(), {10, 20, 30, a});
    Decoded d(f.Build());
    ASSERT_FALSE(d.aborting);
    EXPECT_EQ(d.bitmap.PixelFormat(), px24RGB);
    EXPECT_EQ(d.At(2, 0), CreateRGB(30, 20, 10));
    // Reports the four stored channels even when the alpha is dropped.
    EXPECT_EQ(d.params.SamplesPerPixel, 4);
    ASSERT_EQ(bool(d.alpha), c.mask);
    if (c.mask)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(d.alpha->GetPixel(x, 0), c.alphas[size_t(x)]);
  }
}

TEST(BmpRead, TopDownAlphaFollowsTheColourRows) {
  BmpFile f;
  f.bits = 32, f.width = 1, f.height = -2;
  // With a height of -2 the first stored pixel belongs to y = 0. Colour and mask must use the same
  // row order, otherwise the 40 and the 200 would change places while the colours still looked
  // right.
  f.pixels = {0, 0, 255, 40, 255, 0, 0, 200}; // top red at 40, bottom blue at 200
  Decoded d(f.Build());
  ASSERT_FALSE(d.aborting);
  ASSERT_TRUE(d.alpha);
  EXPECT_EQ(d.At(0, 0), kRed);
  EXPECT_EQ(d.alpha->GetPixel(0, 0), 40);
  EXPECT_EQ(d.At(0, 1), kBlue);
  EXPECT_EQ(d.alpha->GetPixel(0, 1), 200);
}

// In native mode the alpha travels inside px32RGB pixels, so no separate mask is returned. The
// expected values are listed in file order: blue, green, red, alpha.
TEST(BmpRead, NativeRgbaKeepsAlphaInThePixels) {
  BmpFile f;
  f.bits = 32, f.width = 2;
  f.pixels = {1, 2, 3, 0, 4, 5, 6, 77};
  Decoded d(f.Build(), false, true);
  ASSERT_FALSE(d.aborting);
  ASSERT_EQ(d.bitmap.PixelFormat(), px32RGB);
  EXPECT_EQ(d.bitmap.AlphaLocation(), iaRGBA);
  EXPECT_EQ(d.bitmap.Pixels_px32RGB(1, 0), (TRGBA{4, 5, 6, 77}));
  EXPECT_FALSE(d.alpha);

  // All fourth bytes 0: the file had no alpha, so the pixels are opaque.
  f.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  Decoded opaque(f.Build(), false, true);
  EXPECT_EQ(opaque.bitmap.Pixels_px32RGB(0, 0), (TRGBA{1, 2, 3, 255}));
}

// Each mask picks its channel out of the little-endian pixel, and the result is brought to 8 bits.
// In tenBit the bytes FF 03 make 0x3FF, all ten blue bits, hence 255. In fiveBitScale the blue
// value 16 is widened by repeating its bits: 16 << 3 | 16 >> 2 = 132. In grey16 the value 0x1234
// keeps its upper byte, 0x12.
TEST(BmpRead, BitFieldMasks) {
  struct Case {
    const char* name;
    uint32_t headerSize;
    uint16_t bits;
    uint32_t compression;
    std::vector<uint32_t> masks;
    Bytes pixel;
    TRGB colour;
    int alpha; // -1: no alpha mask expected
  } cases[] = {
      // A 40-byte header takes three masks after it and never alpha.
      {"short32",
       40,
       32,
       3,
       {0xFF00, 0xFF0000, 0xFF000000},
       {9, 30, 20, 10},
       CreateRGB(30, 20, 10),
       -1},
      {"v5rgba",
       124,
       32,
       3,
       {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
       {30, 20, 10, 99},
       CreateRGB(30, 20, 10),
       99},
      {"alphaFields",
       40,
       32,
       6,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       {10, 20, 30, 99},
       CreateRGB(30, 20, 10),
       99},
      {"tenBit",
       56,
       32,
       3,
       {0x3FF00000, 0xFFC00, 0x3FF, 0},
       {0xFF, 0x03, 0, 0},
       CreateRGB(0, 0, 255),
       -1},
      // Zero masks give 0 (colour) and 255 (alpha); a full mask takes the top byte.
      {"zeroMasks", 56, 32, 3, {0, 0xFFFFFFFF, 0, 0}, {1, 2, 3, 200}, CreateRGB(0, 200, 0), -1},
      {"rgb555", 40, 16, 0, {}, {0xFF, 0x7F}, kWhite, -1},
      {"rgb565", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, {0x00, 0xF8}, kRed, -1},
      {"bgr565", 40, 16, 3, {0x001F, 0x07E0, 0xF800}, {0x1F, 0x00}, kRed, -1},
      {"grey16",
       40,
       16,
       3,
       {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
       {0x34, 0x12},
       CreateRGB(0x12, 0x12, 0x12),
       -1},
      {"fiveBitScale", 40, 16, 0, {}, {0x10, 0x00}, CreateRGB(0, 0, 132), -1},
  };
  for (const Case& c : cases) {
    BmpFile f;
    f.headerSize = c.headerSize, f.bits = c.bits, f.compression = c.compression;
    f.masks = c.masks;
    f.width = 2;
    f.pixels = c.pixel;
    // The pixel is stored twice, which also fills a 16-bit row to exactly four bytes, so no
    // padding is needed.
    f.pixels.insert(f.pixels.end(), c.pixel.begin(), c.pixel.end());
    // Pixel 1 fully transparent (when alpha applies) so a mask is kept.
    if (c.alpha >= 0) f.pixels[f.pixels.size() - 1] = 0;
    Decoded d(f.Build());
    ASSERT_FALSE(d.aborting) << c.name;
    EXPECT_EQ(d.At(0, 0), c.colour) << c.name;
    ASSERT_EQ(bool(d.alpha), c.alpha >= 0) << c.name;
    if (d.alpha) EXPECT_EQ(d.alpha->GetPixel(0, 0), c.alpha) << c.name;
  }
}

// 16-bit pixels with an alpha mask (in a V4/V5 header, or alpha bit fields after a 40-byte one):
// the alpha is widened by bit repetition like the colour, and an alpha channel that is zero
// everywhere means the file did not use it (opaque).
TEST(BmpRead, SixteenBitAlphaMasks) {
  struct Case {
    const char* name;
    uint32_t headerSize, compression;
    std::vector<uint32_t> masks;
    std::vector<uint16_t> pixels; // two pixels
    TRGB colour0;
    // Repeating the bits turns a nibble v into v * 17: 0x80F0 under the mask 0xF000 gives 8 and so
    // 0x88, and 0x3F00 gives 0x33. A single alpha bit becomes 0 or 255.
    std::vector<int> alpha; // expected mask values, empty: no mask
  } const cases[] = {
      {"v4 1-bit alpha",
       108,
       3,
       {0x7C00, 0x03E0, 0x001F, 0x8000},
       {0xFC00, 0x001F},
       kRed,
       {255, 0}},
      {"v5 4-bit alpha",
       124,
       3,
       {0x0F00, 0x00F0, 0x000F, 0xF000},
       {0x80F0, 0xF00F},
       kGreen,
       {0x88, 255}},
      {"alpha bit fields",
       40,
       6,
       {0x0F00, 0x00F0, 0x000F, 0xF000},
       {0x3F00, 0xC000},
       kRed,
       {0x33, 0xCC}},
      {"all-zero alpha is opaque",
       108,
       3,
       {0x7C00, 0x03E0, 0x001F, 0x8000},
       {0x001F, 0x03E0},
       kBlue,
       {}},
      {"all-opaque alpha", 108, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x801F, 0x83E0}, kBlue, {}},
      {"no alpha mask", 40, 3, {0x7C00, 0x03E0, 0x001F}, {0xFC00, 0x001F}, kRed, {}},
  };
  for (const Case& c : cases) {
    // Both modes must agree here: unlike 32-bit files, 16-bit ones keep their alpha in a separate
    // mask even when native pixels are asked for.
    for (const bool native : {false, true}) {
      BmpFile f;
      f.headerSize = c.headerSize, f.bits = 16, f.compression = c.compression;
      f.masks = c.masks;
      f.width = 2;
      for (uint16_t v : c.pixels) f.pixels.insert(f.pixels.end(), {uint8_t(v), uint8_t(v >> 8)});
      Decoded d(f.Build(), false, native);
      ASSERT_FALSE(d.aborting) << c.name;
      EXPECT_EQ(d.bitmap.PixelFormat(), px24RGB) << c.name;
      EXPECT_EQ(d.At(0, 0), c.colour0) << c.name;
      ASSERT_EQ(bool(d.alpha), !c.alpha.empty()) << c.name;
      for (size_t x = 0; x < c.alpha.size(); ++x)
        EXPECT_EQ(d.alpha->GetPixel(int(x), 0), c.alpha[x]) << c.name << " pixel " << x;
    }
  }
}

TEST(BmpRead, NativeGrey16) {
  BmpFile f;
  // Three full masks mark the file as 16-bit grey. Native mode keeps the whole 0x1234 in a px16g
  // pixel, where the plain read of the same bytes keeps just 0x12.
  f.bits = 16, f.compression = 3, f.masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  f.pixels = {0x34, 0x12, 0, 0};
  Decoded d(f.Build(), false, true);
  ASSERT_EQ(d.bitmap.PixelFormat(), px16g);
  EXPECT_EQ(d.bitmap.Pixels_px16g(0, 0), 0x1234);
}

// Pure black and white, in either order, stay a 1-bit bitmap; other pairs become 24-bit. Dark blue
// with white is in the list because a test for "dark and light" instead of exact black would lose
// the blue.
TEST(BmpRead, OneBitPalettes) {
  const TRGB kDarkBlue = CreateRGB(0, 0, 128);
  struct Case {
    TRGB c0, c1;
    TPxPixelFormat format;
  } cases[] = {{kWhite, kBlack, px1g},
               {kBlack, kWhite, px1g},
               {kRed, kBlue, px24RGB},
               {kDarkBlue, kWhite, px24RGB}};
  for (const Case& c : cases) {
    BmpFile f;
    f.bits = 1, f.width = 3;
    f.palette = {c.c0, c.c1};
    f.pixels = {0b01000000, 0, 0, 0}; // index 0, 1, 0
    Decoded d(f.Build());
    ASSERT_FALSE(d.aborting);
    ASSERT_EQ(d.bitmap.PixelFormat(), c.format);
    EXPECT_EQ(d.At(0, 0), c.c0);
    EXPECT_EQ(d.At(1, 0), c.c1);
    EXPECT_EQ(d.At(2, 0), c.c0);
    EXPECT_EQ(d.params.BitsPerSample, 1);
    EXPECT_EQ(d.params.ColorMapCount, 2);
  }
  // White, black: the stored bits are inverted.
  BmpFile f;
  // In a px1g bitmap a set bit is white. Here index 0 is white, so the stored 0xF0 (four black
  // pixels, then four white) must become 0x0F in memory.
  f.bits = 1, f.width = 8, f.palette = {kWhite, kBlack}, f.pixels = {0xF0, 0, 0, 0};
  Decoded d(f.Build());
  EXPECT_EQ(d.bitmap.Scanline(0)[0], 0x0F);
}

TEST(BmpRead, PalettedPixels) {
  std::vector<TRGB> pal16(16);
  for (int i = 0; i < 16; ++i) pal16[size_t(i)] = CreateRGB(uint8_t(i * 16), 0, uint8_t(255 - i));
  BmpFile f;
  f.bits = 4, f.width = 3, f.palette = pal16;
  // The high nibble is the left pixel: 0x1F holds indices 1 and 15, 0x20 holds index 2 and an
  // unused nibble.
  f.pixels = {0x1F, 0x20, 0, 0};
  Decoded rgb(f.Build());
  ASSERT_EQ(rgb.bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(rgb.At(0, 0), pal16[1]);
  EXPECT_EQ(rgb.At(1, 0), pal16[15]);
  EXPECT_EQ(rgb.At(2, 0), pal16[2]);
  Decoded native(f.Build(), false, true);
  // There is no 4-bit bitmap in this result: native mode spreads the nibbles to one index per byte
  // and keeps 16 as the number of palette entries in use.
  ASSERT_EQ(native.bitmap.PixelFormat(), px8p);
  EXPECT_EQ(native.bitmap.Pixels_px8(1, 0), 15);
  EXPECT_EQ(native.bitmap.GetPalette(15), pal16[15]);
  EXPECT_EQ(native.bitmap.PaletteUsed(), 16);

  // Indices past a short palette read as black.
  BmpFile g;
  // colorsUsed limits the palette to two entries, so index 200 in the pixel data has no colour
  // behind it.
  g.bits = 8, g.width = 2, g.colorsUsed = 2, g.palette = {kRed, kGreen};
  g.pixels = {1, 200, 0, 0};
  Decoded d(g.Build());
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.params.ColorMapCount, 2);
  EXPECT_EQ(d.At(0, 0), kGreen);
  EXPECT_EQ(d.At(1, 0), kBlack);
}

TEST(BmpRead, OffsetZeroMeansRightAfterThePalette) {
  BmpFile f;
  f.bits = 8, f.width = 1, f.colorsUsed = 2, f.palette = {kRed, kBlue};
  f.pixels = {1, 0, 0, 0};
  // An explicit 0 differs from leaving the field unset: Build then writes 0 instead of the true
  // start, which is 14 + 40 + 2 * 4 = 62.
  f.offset = 0;
  Decoded d(f.Build());
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.At(0, 0), kBlue);
}

TEST(BmpRead, PaletteNeverReachesIntoThePixelData) {
  // 256 entries are implied, but the pixel data start after two.
  BmpFile f;
  f.bits = 8, f.width = 2, f.palette = {kRed, kBlue};
  f.pixels = {1, 0, 0, 0};
  Decoded d(f.Build());
  ASSERT_FALSE(d.aborting);
  // The pixel offset is 62 and the palette starts at 54, so 8 bytes, or two entries of four, are
  // left for it. Reading 256 would take pixel bytes for colours.
  EXPECT_EQ(d.params.ColorMapCount, 2);
  EXPECT_EQ(d.At(0, 0), kBlue);
  EXPECT_EQ(d.At(1, 0), kRed);
}

TEST(BmpRead, ZeroSizeGivesParamsOnly) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
    BmpFile f;
    f.width = w, f.height = h;
    // The info-only read succeeds with a zero side, and the size is reported just as stored.
    Decoded info(f.Build(), true);
    EXPECT_FALSE(info.aborting);
    EXPECT_EQ(info.params.Width(), w);
    EXPECT_EQ(info.params.Height(), h);
    EXPECT_TRUE(info.bitmap.IsEmpty());
    // A full read of an image without pixels is a failure, not an empty success.
    Decoded full(f.Build());
    EXPECT_TRUE(full.aborting);
    EXPECT_EQ(full.params.Width(), w);
  }
}

TEST(BmpRead, InfoOnlyFillsParamsWithoutPixels) {
  BmpFile f;
  f.bits = 4, f.width = 4000, f.height = 3000, f.ppm = 3937, f.palette = std::vector<TRGB>(16);
  Decoded d(f.Build(), true); // no pixel data at all
  EXPECT_FALSE(d.aborting);
  EXPECT_TRUE(d.bitmap.IsEmpty());
  EXPECT_EQ(d.params.Width(), 4000);
  EXPECT_EQ(d.params.BitsPerSample, 4);
  // 3937 pixels per metre times 0.0254 is 99.9998, which must round to 100 and not be cut to 99.
  EXPECT_EQ(d.params.DpiY, 100);
  EXPECT_EQ(d.params.ColorMapCount, 16);
}

TEST(BmpRead, NoFileHeaderStartsAtTheInfoHeader) {
  BmpFile f;
  f.pixels = {1, 2, 3, 0};
  Bytes file = f.Build();
  // Dropping the 14-byte file header also drops the pixel offset stored in it, so the reader has
  // to find the pixels from the header size alone.
  Bytes resource(file.begin() + 14, file.end());
  Decoded d(resource, false, false, true);
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.At(0, 0), CreateRGB(3, 2, 1));
}

TEST(BmpRead, Rle8Commands) {
  BmpFile f;
  f.bits = 8, f.compression = 1, f.width = 4, f.height = 3;
  f.palette = {kBlack, kRed, kGreen, kBlue};
  f.pixels = {
      3, 1, 0, 0,       // file row 0: red red red, then end of line
      0, 3, 2, 3, 1, 0, // file row 1: absolute green blue red, pad byte
      0, 0,             // end of line
      0, 2, 1, 0,       // delta one right (still file row 2)
      6, 3,             // blue run of 6: only 3 fit, the rest is dropped
      0, 1,             // end of bitmap
  };
  Decoded d(f.Build());
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.params.BMP_Compression, ioBMP_RLE);
  // Listed top row first, so file row 2 is the first line here. Pixels that the delta skips or
  // that no command reaches keep index 0, which is black in this palette.
  const TRGB want[3][4] = {
      {kBlack, kBlue, kBlue, kBlue}, {kGreen, kBlue, kRed, kBlack}, {kRed, kRed, kRed, kBlack}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.At(x, y), want[y][x]) << x << "," << y;

  Decoded native(f.Build(), false, true);
  EXPECT_EQ(native.bitmap.Pixels_px8(0, 1), 2);
  // Column 3 takes the last of the three blue pixels that fit; the other three of the run of 6
  // must not spill into another row.
  EXPECT_EQ(native.bitmap.Pixels_px8(3, 0), 3);
}

TEST(BmpRead, Rle4Commands) {
  BmpFile f;
  f.bits = 4, f.compression = 2, f.width = 5, f.height = 2;
  f.palette = {kBlack, kRed, kGreen, kBlue};
  f.pixels = {
      5, 0x12,             // red green red green red
      0, 0,                // end of line
      0, 3,    0x32, 0x10, // absolute blue green red in two bytes: no pad
      0, 1,
  };
  Decoded d(f.Build());
  ASSERT_FALSE(d.aborting);
  const TRGB want[2][5] = {{kBlue, kGreen, kRed, kBlack, kBlack},
                           {kRed, kGreen, kRed, kGreen, kRed}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.At(x, y), want[y][x]) << x << "," << y;
}

TEST(BmpRead, RleStopsAtTheEndOfTheData) {
  BmpFile f;
  f.bits = 8, f.compression = 1, f.width = 4, f.height = 2;
  f.palette = {kBlack, kRed};
  // Just two of the 200 announced indices exist. They are kept, the remaining pixels stay at index
  // 0, and the read still counts as a success.
  f.pixels = {0, 200, 1, 1}; // absolute run of 200 pixels cut short by the end of the file
  Decoded d(f.Build());
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.At(0, 1), kRed);
  EXPECT_EQ(d.At(1, 1), kRed);
  EXPECT_EQ(d.At(2, 1), kBlack);
  // A given maximum size cuts the data as well.
  f.pixels = {2, 1, 0, 0, 2, 1};
  Bytes file = f.Build();
  // Cutting two bytes removes the final run 2, 1. The file itself still holds it, so a black pixel
  // at (0, 0) shows that the limit was obeyed.
  Decoded cut(file, false, false, false, int64_t(file.size()) - 2);
  EXPECT_EQ(cut.At(0, 1), kRed);
  EXPECT_EQ(cut.At(0, 0), kBlack);
}

// Every failure names its reason ("BMP: ..." with a code the caller can act on).
TEST(BmpRead, MalformedFilesAbort) {
  struct Case {
    const char* name;
    // Changes the finished file at fixed offsets: 10 pixel offset, 14 header size, 18 width, 22
    // height, 28 bit count, 30 compression. A null pointer marks the one case that must decode.
    void (*edit)(BmpFile&, Bytes&);
    TPxFailureCode code;
    const char* text;
  } cases[] = {
      {"type", [](BmpFile&, Bytes& b) { b[0] = 'X'; }, pxfMalformed,
       "BMP: the file does not start with \"BM\""},
      {"headerBelow12", [](BmpFile&, Bytes& b) { Put32(b, 14, 11); }, pxfMalformed,
       "BMP: the bitmap header size 11 is impossible"},
      {"headerBeyondFile", [](BmpFile&, Bytes& b) { Put32(b, 14, 100000); }, pxfTruncated,
       "BMP: the bitmap header is cut short"},
      {"bitCountAbove32", [](BmpFile&, Bytes& b) { Put16(b, 28, 33); }, pxfMalformed,
       "BMP: 33 bits per pixel is impossible"},
      {"bitCountTwo", [](BmpFile&, Bytes& b) { Put16(b, 28, 2); }, pxfUnsupported,
       "BMP: 2-bit pixels with compression 0"},
      {"rleOn24BitIsRead", nullptr, pxfNone, ""},
      {"rle8On4Bit", [](BmpFile&, Bytes& b) { Put16(b, 28, 4), Put32(b, 30, 1); }, pxfUnsupported,
       "BMP: 4-bit pixels with compression 1"},
      {"offsetBeyondFile", [](BmpFile&, Bytes& b) { Put32(b, 10, 5000); }, pxfTruncated,
       "BMP: the pixel data offset lies past the end of the file"},
      {"truncatedPixels", [](BmpFile&, Bytes& b) { b.resize(b.size() - 4); }, pxfTruncated,
       "BMP: the data ends before the image does"},
      {"hugeImage", [](BmpFile&, Bytes& b) { Put32(b, 18, 0x7FFFFFFF), Put32(b, 22, 0x7FFFFFFF); },
       pxfTooLarge, "BMP: the image is larger than the limits allow"},
      {"tallImage", [](BmpFile&, Bytes& b) { Put32(b, 22, 100000); }, pxfTruncated,
       "BMP: the data ends before the image does"},
      {"negativeWidth", [](BmpFile&, Bytes& b) { Put32(b, 18, uint32_t(-3)); }, pxfMalformed,
       "BMP: the width is negative"},
      {"heightMin", [](BmpFile&, Bytes& b) { Put32(b, 22, 0x80000000u); }, pxfMalformed,
       "BMP: the height is out of range"},
      {"truncatedHeader", [](BmpFile&, Bytes& b) { b.resize(30); }, pxfTruncated,
       "BMP: the bitmap header is cut short"},
      {"truncatedPalette",
       [](BmpFile&, Bytes& b) { Put16(b, 28, 8), Put32(b, 10, 0), b.resize(60); }, pxfTruncated,
       "BMP: palette runs past the end of the file"},
      {"empty", [](BmpFile&, Bytes& b) { b.clear(); }, pxfTruncated,
       "BMP: the file header is cut short"},
  };
  for (const Case& c : cases) {
    BmpFile f;
    f.width = 3, f.height = 2;
    // Three 24-bit pixels take 9 bytes, padded to 12, so two rows need exactly these 24. Removing
    // 4 is therefore enough for truncatedPixels, and in tallImage 100000 rows ask for far more
    // than is there.
    f.pixels = Bytes(24, 0x55);
    Bytes file = f.Build();
    if (!c.edit) {
      Put32(file, 30, 1); // 24-bit pixels are read whatever the compression says
      EXPECT_FALSE(Decoded(file).aborting) << c.name;
      continue;
    }
    c.edit(f, file);
    Decoded d(file);
    EXPECT_TRUE(d.aborting) << c.name;
    // A failed read must not leave a half-filled picture behind.
    EXPECT_TRUE(d.bitmap.IsEmpty()) << c.name;
    EXPECT_EQ(d.failure.Code, c.code) << c.name;
    EXPECT_EQ(d.failure.Text, c.text) << c.name;
  }
}

TEST(BmpRead, RleSizeBeyondWhatTheDataCanHoldAborts) {
  BmpFile f;
  // 3.6 billion pixels from a two-byte stream are refused before they cost memory, while the 40000
  // pixels of the second size are accepted from the same two bytes.
  f.bits = 8, f.compression = 1, f.width = 60000, f.height = 60000;
  f.palette = {kBlack, kRed};
  f.pixels = {0, 1};
  EXPECT_TRUE(Decoded(f.Build()).aborting);
  f.width = 200, f.height = 200; // a tiny stream may still say "end of bitmap" at once
  EXPECT_FALSE(Decoded(f.Build()).aborting);
}

TEST(BmpRead, AbortFromTheProgressCallbackStops) {
  BmpFile f;
  f.width = 1, f.height = 10, f.pixels = Bytes(40, 0);
  Bytes file = f.Build();
  TPxBitmap bitmap;
  TIOParams params;
  std::unique_ptr<TPxMask> alpha;
  bool aborting = false;
  TProgressRec progress(aborting);
  int calls = 0;
  progress.OnProgress = [&](void*, int percent) {
    // Raising the flag from inside the callback is how a caller cancels. The image has ten rows,
    // and the count must stay at 3: after the flag is up the reader may not report again.
    if (++calls == 3) aborting = true;
    EXPECT_LE(percent, 100);
  };
  TPxMemoryStream stream(file.data(), file.size());
  ReadBmp(stream, &bitmap, 0, false, alpha, false, false, progress, params);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(calls, 3);
}

// Files that end inside a structure: the read fails cleanly or decodes what is there.
TEST(BmpRead, FilesEndingInsideAStructure) {
  struct Case {
    const char* name;
    // The first file stops after the header's size field. The second has a complete 12-byte
    // header, then two bytes of the palette that its 8 bits per pixel call for.
    Bytes file;
    bool aborts;
  } cases[] = {
      {"coreHeaderCut", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}, true},
      {"corePaletteCut",
       {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 8, 0, 1, 2},
       true},
      {"masksCut",
       [] {
         BmpFile f;
         f.bits = 16, f.compression = 3;
         Bytes b = f.Build();
         // Build returns 54 bytes here, so this lengthens the file by two zero bytes: half of the
         // first mask that compression 3 requires.
         b.resize(56);
         return b;
       }(),
       true},
      {"rleDeltaCut",
       [] {
         BmpFile f;
         f.bits = 8, f.compression = 1, f.width = 2, f.height = 2, f.palette = {kBlack, kRed};
         // A run of two red pixels is followed by a delta (0, 2) that has just one of its two
         // distance bytes. What was decoded before the cut is kept, so the bottom row is red.
         f.pixels = {2, 1, 0, 2, 1};
         return f.Build();
       }(),
       false},
  };
  for (const Case& c : cases) {
    Decoded d(c.file);
    EXPECT_EQ(d.aborting, c.aborts) << c.name;
    if (!c.aborts) EXPECT_EQ(d.At(1, 1), kRed) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

struct WriteCase {
  const char* name;
  int bits; // BitsPerSample (8 with SamplesPerPixel 1 means 8-bit indices)
  int samples;
  TIOBMPVersion version;
  TIOBMPCompression compression;
  int colors; // distinct colours of the test image
  // From here on the fields say what the file must hold, which can differ from the request: os2v1
  // asks for RLE but its header has no compression field, and v5 is written with a 40-byte header.
  uint16_t fileBits;
  uint32_t fileCompression;
  uint32_t infoSize;
};

class BmpWriteRoundTrip : public testing::TestWithParam<WriteCase> {};

TEST_P(BmpWriteRoundTrip, PixelsSurvive) {
  const WriteCase& c = GetParam();
  TPxBitmap image;
  // 37 pixels leave each depth with padding or a half-used byte: 111 bytes per row at 24 bits,
  // 18.5 at 4 bits and 4.625 at 1 bit.
  FillPattern(image, 37, 9, c.colors);
  TIOParams params;
  params.BitsPerSample = c.bits;
  params.SamplesPerPixel = c.samples;
  params.BMP_Version = c.version;
  params.BMP_Compression = c.compression;
  params.DpiX = 96, params.DpiY = 150;
  Bytes file = Encode(image, params);
  // The fixed offsets read below would run outside a shorter vector, hence ASSERT and not EXPECT.
  ASSERT_GT(file.size(), 54u);
  EXPECT_EQ(Get32(file, 2), file.size());
  EXPECT_EQ(Get32(file, 14), c.infoSize);
  // The bit count sits at 14 + 10 in the 12-byte header and at 14 + 14 in the longer ones.
  EXPECT_EQ(c.infoSize == 12 ? Get16(file, 24) : Get16(file, 28), c.fileBits);
  if (c.infoSize != 12) {
    EXPECT_EQ(Get32(file, 30), c.fileCompression);
    EXPECT_EQ(Get32(file, 34), file.size() - Get32(file, 10));
    EXPECT_EQ(Get32(file, 38), 3780u); // 96 dpi
  }
  if (c.fileCompression != 0) {
    // RLE data must close with the end-of-bitmap escape 0, 1.
    EXPECT_EQ(file[file.size() - 2], 0);
    EXPECT_EQ(file[file.size() - 1], 1);
  }
  Decoded d(file);
  ASSERT_FALSE(d.aborting);
  ExpectSamePixels(d.bitmap, image);
  // The 12-byte header has no resolution fields, so nothing could come back for it.
  if (c.infoSize != 12) EXPECT_EQ(d.params.DpiY, 150);
}

// The paletted cases use no more colours than their indices can number (2, 16 or 256), so no
// quantizing takes place and pixels can be compared exactly. The names become part of the test
// names and must stay unique, with letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Variants, BmpWriteRoundTrip,
    testing::Values(WriteCase{"bits24", 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, 300, 24, 0, 40},
                    WriteCase{"bits8", 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 200, 8, 0, 40},
                    WriteCase{"bits4", 4, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 16, 4, 0, 40},
                    WriteCase{"bits1", 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 2, 1, 0, 40},
                    WriteCase{"rle8", 8, 1, ioBMP_BM3, ioBMP_RLE, 5, 8, 1, 40},
                    WriteCase{"rle4", 4, 1, ioBMP_BM3, ioBMP_RLE, 7, 4, 2, 40},
                    WriteCase{"os2v1", 8, 1, ioBMP_BMOS2V1, ioBMP_RLE, 9, 8, 0, 12},
                    WriteCase{"os2v1rgb", 8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 300, 24, 0, 12},
                    WriteCase{"os2v2", 4, 1, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, 16, 4, 0, 64},
                    WriteCase{"v5", 8, 3, ioBMP_V5, ioBMP_UNCOMPRESSED, 300, 24, 0, 40},
                    WriteCase{"bm", 8, 1, ioBMP_BM, ioBMP_RLE, 256, 8, 1, 40}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// After a zero byte, counts 0, 1 and 2 are escapes (end of line, end of bitmap, delta), so a
// literal stretch needs at least three pixels. Shorter ones are written as runs: 5, 6 becomes 1,
// 5, 1, 6, while RLE4 fits 9, 2 into one run, 2, 0x92. Literal data is padded to an even number of
// bytes, so five nibbles take three bytes and a zero.
TEST(BmpWrite, RleRowEncoder) {
  struct Case {
    const char* name;
    bool rle4;
    Bytes row;
    Bytes encoded;
  } cases[] = {
      {"oneLiteral", false, {5}, {1, 5, 0, 0}},
      {"twoLiterals", false, {5, 6}, {1, 5, 1, 6, 0, 0}},
      {"threeLiterals", false, {5, 6, 7}, {0, 3, 5, 6, 7, 0, 0, 0}},
      {"literalsThenRun", false, {1, 2, 3, 4, 4}, {0, 3, 1, 2, 3, 0, 2, 4, 0, 0}},
      {"rle4Run", true, {3, 3, 3}, {3, 0x33, 0, 0}},
      {"rle4One", true, {9}, {1, 0x90, 0, 0}},
      {"rle4Two", true, {9, 2}, {2, 0x92, 0, 0}},
      {"rle4Three", true, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
      {"rle4Five", true, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes out;
    BmpEncodeRleRow(c.row.data(), int(c.row.size()), c.rle4, out);
    EXPECT_EQ(out, c.encoded) << c.name;
  }
  // A count is one byte, so 300 equal pixels split into 255 + 45.
  Bytes run(300, 9), out;
  BmpEncodeRleRow(run.data(), 300, false, out);
  EXPECT_EQ(out, (Bytes{255, 9, 45, 9, 0, 0}));
  // Long literal stretches are cut into pieces of at most 255 pixels.
  Bytes ramp(600), encoded;
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
  BmpEncodeRleRow(ramp.data(), 600, false, encoded);
  // No two neighbours in the ramp are equal, so the row must open with a literal stretch of the
  // full 255.
  EXPECT_EQ(encoded[0], 0);
  EXPECT_EQ(encoded[1], 255);
}

TEST(BmpWrite, Rle8RowsEndWithEndOfLine) {
  TPxBitmap image;
  ASSERT_TRUE(image.AllocateColor(300, 2, 0x123456));
  TIOParams params;
  params.SamplesPerPixel = 1;
  params.BMP_Compression = ioBMP_RLE;
  Bytes file = Encode(image, params);
  const Bytes data(file.begin() + Get32(file, 10), file.end());
  // Each row of 300 is 255 + 45 pixels of index 0 and an end of line of its own, the last row too;
  // the end of the bitmap follows once.
  EXPECT_EQ(data, (Bytes{255, 0, 45, 0, 0, 0, 255, 0, 45, 0, 0, 0, 0, 1}));
  EXPECT_EQ(params.ColorMapCount, 256);
  // The colour value 0x123456 has red in its low byte, so red is 0x56 and blue 0x12.
  EXPECT_EQ(params.ColorMap[0], CreateRGB(0x56, 0x34, 0x12));
}

TEST(BmpWrite, Os2CoreHeaderIsUncompressedWithThreeBytePalette) {
  TPxBitmap image;
  FillPattern(image, 5, 3, 4);
  TIOParams params;
  params.SamplesPerPixel = 1;
  params.BMP_Version = ioBMP_BMOS2V1;
  params.BMP_Compression = ioBMP_RLE;
  Bytes file = Encode(image, params);
  // The palette is written with all 256 entries although the image has at most four colours, at
  // three bytes each in this header.
  EXPECT_EQ(Get32(file, 10), 14u + 12u + 256u * 3u);
  // Five indices per row are padded to 8 bytes, three rows in all, which is the uncompressed size
  // in spite of the RLE request.
  EXPECT_EQ(file.size(), 14u + 12u + 768u + 3u * 8u);
  EXPECT_NE(file.back(), 1); // no end-of-bitmap escape
}

TEST(BmpWrite, AlphaWithoutTransparencyIsBlendedOnWhiteInACopy) {
  TPxBitmap image;
  ASSERT_TRUE(image.AllocateColor(2, 1, 0x000000));
  image.SetAlpha(0, 0, 0);
  image.SetAlpha(1, 0, 255);
  TIOParams params;
  // Transparency isn't handled in this call: the black pixel with alpha 0 turns white in the file,
  // the one with alpha 255 stays black, and the file has 24 bits.
  Bytes file = Encode(image, params);
  EXPECT_EQ(Get16(file, 28), 24);
  Decoded d(file);
  EXPECT_EQ(d.At(0, 0), kWhite);
  EXPECT_EQ(d.At(1, 0), kBlack);
  // The image in memory is untouched.
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.GetAlpha(0, 0), 0);
  EXPECT_EQ(image.GetPixels(0, 0), kBlack);

  Bytes withAlpha = Encode(image, params, true);
  EXPECT_EQ(Get16(withAlpha, 28), 32);
  Decoded a(withAlpha);
  ASSERT_TRUE(a.alpha);
  EXPECT_EQ(a.alpha->GetPixel(0, 0), 0);
  EXPECT_EQ(a.alpha->GetPixel(1, 0), 255);
  // With alpha stored in the file, the colour under a fully transparent pixel is kept as it was
  // and not blended.
  EXPECT_EQ(a.At(0, 0), kBlack);
}

TEST(BmpWrite, OneBitPaletteOrder) {
  const TRGB kDarkBlue = CreateRGB(0, 0, 139);
  TPxBitmap image;
  ASSERT_TRUE(image.AllocateColor(9, 2, 0xFFFFFF));
  image.SetPixels(3, 0, kDarkBlue);
  image.SetPixels(8, 1, kDarkBlue);
  TIOParams params;
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  Bytes file = Encode(image, params);
  EXPECT_EQ(Get16(file, 28), 1);
  // Entries start at byte 54 as blue, green, red, zero. Dark blue comes first and white second, at
  // 58, so the palette keeps the real colours instead of plain black and white.
  EXPECT_EQ(file[54], kDarkBlue.b);
  EXPECT_EQ(file[56], kDarkBlue.r);
  EXPECT_EQ(file[58], 255);
  ASSERT_EQ(params.ColorMap.size(), 2u);
  EXPECT_EQ(params.ColorMap[0], kDarkBlue);
  Decoded d(file);
  ExpectSamePixels(d.bitmap, image);

  // More than two colours: converted to black and white in a copy.
  TPxBitmap many;
  FillPattern(many, 8, 2, 5);
  const TPxBitmap before(many);
  // params still holds the dark blue ColorMap of the previous call. The black and white entries
  // expected below show that it doesn't leak into this file.
  Bytes manyFile = Encode(many, params);
  EXPECT_EQ(Bytes(manyFile.begin() + 54, manyFile.begin() + 62),
            (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
  ExpectSamePixels(many, before);
  EXPECT_EQ(many.PixelFormat(), px24RGB);

  // A 1-bit image keeps its rows with palette black, white.
  TPxBitmap bits;
  ASSERT_TRUE(bits.Allocate(10, 1, px1g, 0));
  bits.SetPixels_px1g(9, 0, true);
  Bytes bitFile = Encode(bits, params);
  EXPECT_EQ(Bytes(bitFile.begin() + 54, bitFile.begin() + 62),
            (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(bitFile[62], 0x00);
  // Pixel 9 is the second bit of the second byte, counted from the top: 0x80 >> 1 = 0x40.
  EXPECT_EQ(bitFile[63], 0x40);
}

TEST(BmpWrite, FourBitFromPaletteImage) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(3, 1, px8p, 0));
  image.SetPalette(5, kRed);
  image.SetPalette(40, kGreen);
  image.Pixels_px8(0, 0) = 5;
  TIOParams params;
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  // The pixels use indices 5 and 0, which both fit a nibble. The colour at palette entry 40 isn't
  // used by a pixel yet, so it doesn't matter here.
  Decoded small(Encode(image, params));
  EXPECT_EQ(small.At(0, 0), kRed);
  // Index 40 does not fit a nibble: the colours are quantized instead of cut to 4 bits.
  image.Pixels_px8(1, 0) = 40;
  Decoded big(Encode(image, params));
  EXPECT_EQ(big.At(0, 0), kRed);
  EXPECT_EQ(big.At(1, 0), kGreen);
  // Reducing the colours must happen in a copy; the caller's index stays 40.
  EXPECT_EQ(image.Pixels_px8(1, 0), 40);
}

TEST(BmpWrite, ThirtyTwoBitFromRgbaPixels) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(2, 1, px32RGB, 0));
  image.SetAlphaLocation(iaRGBA);
  image.Pixels_px32RGB(0, 0) = TRGBA{1, 2, 3, 4};
  image.Pixels_px32RGB(1, 0) = TRGBA{5, 6, 7, 255};
  TIOParams params;
  Bytes file = Encode(image, params, true);
  EXPECT_EQ(Get16(file, 28), 32);
  // Pixels go out as blue, green, red, alpha. Four-byte pixels need no padding, so the eight bytes
  // after the 54 header bytes are the whole rest of the file.
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 255}));
}

// A stream that accepts only a few bytes.
class ShortStream : public TPxMemoryStream {
public:
  explicit ShortStream(size_t limit) : fLimit(limit) {}
  size_t Write(const void* buffer, size_t count) override {
    // The remaining room is measured from the stream's size and held at 0 once the limit is
    // reached, since the unsigned subtraction would otherwise wrap to a huge number. With a limit
    // of 20, a first write of 54 bytes stores 20 and returns that short count.
    const size_t room = fLimit > size_t(Size()) ? fLimit - size_t(Size()) : 0;
    return TPxMemoryStream::Write(buffer, std::min(count, room));
  }

private:
  size_t fLimit;
};

TEST(BmpWrite, ShortWriteAborts) {
  TPxBitmap image;
  FillPattern(image, 64, 64, 3);
  TIOParams params;
  // The limits make the write fail at the very start, inside the 54 header bytes and in the middle
  // of the pixel data, which takes 64 * 192 = 12288 bytes.
  for (size_t limit : {size_t(0), size_t(20), size_t(5000)}) {
    ShortStream stream(limit);
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxFailure failure;
    progress.Failure = &failure;
    WriteBmp(stream, image, params, false, progress);
    EXPECT_TRUE(aborting) << limit;
    EXPECT_EQ(failure.Code, pxfIOError) << limit;
  }
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxBitmap empty;
  TPxMemoryStream stream;
  // An empty bitmap is refused even though this stream would accept everything.
  WriteBmp(stream, empty, params, false, progress);
  EXPECT_TRUE(aborting);
}

TEST(BmpWrite, WritesAtTheStreamPosition) {
  TPxBitmap image;
  FillPattern(image, 4, 4, 3);
  TIOParams params;
  TPxMemoryStream stream;
  // Moves the start of the BMP to byte 6. Offsets inside the file count from that start, so the
  // reader must be placed at 6 as well and add it to the stored pixel offset.
  stream.Write("prefix", 6);
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteBmp(stream, image, params, false, progress);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(stream.Position(), stream.Size());
  stream.Seek(6);
  TPxBitmap back;
  TIOParams backParams;
  std::unique_ptr<TPxMask> alpha;
  ReadBmp(stream, &back, 0, false, alpha, false, false, progress, backParams);
  ASSERT_FALSE(aborting);
  ExpectSamePixels(back, image);
}

// ---------------------------------------------------------------------------------------------
// Through the I/O object

TEST(BmpPixIO, MixedAlphaBecomesTheAlphaChannel) {
  BmpFile f;
  f.bits = 32, f.width = 2;
  f.pixels = {1, 2, 3, 10, 4, 5, 6, 250};
  const Bytes file = f.Build();
  TPixIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
  TPxBitmap& image = *io.PxBitmap();
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.GetAlpha(0, 0), 10);
  EXPECT_EQ(image.GetAlpha(1, 0), 250);
  // Loading mixed alpha switches this on, and the save below relies on it: without it the alpha
  // would be blended away as in a plain 24-bit write.
  EXPECT_TRUE(io.Params().BMP_HandleTransparency);
  EXPECT_EQ(io.Params().FileType, ioBMP);

  // Saved again with transparency handled, the alpha survives.
  TPxMemoryStream out;
  io.SaveToStreamBMP(out);
  ASSERT_FALSE(io.Aborting());
  Decoded back(out.Bytes());
  ASSERT_TRUE(back.alpha);
  EXPECT_EQ(back.alpha->GetPixel(1, 0), 250);
}

TEST(BmpPixIO, BadDataFailsWithoutThrowing) {
  BmpFile f;
  // These rows would need 3,000,000 bytes, and the file ends after its 54 header bytes.
  f.width = 1000, f.height = 1000;
  const Bytes file = f.Build(); // no pixel data
  TPixIO io;
  EXPECT_FALSE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioBMP));
  EXPECT_TRUE(io.Aborting());
  // Reading the parameters needs the header alone, so it succeeds on the same buffer, and on the
  // same object, right after the failed load.
  EXPECT_TRUE(io.ParamsFromBuffer(file.data(), int64_t(file.size()), ioBMP));
  EXPECT_EQ(io.Params().Width(), 1000);
}

} // namespace
} // namespace pixkit

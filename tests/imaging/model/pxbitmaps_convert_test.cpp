// TPxBitmap pixel formats: conversions between formats and single-pixel access.
#include <gtest/gtest.h>

#include <cstring>

#include "model/pxbitmaps.h"

using namespace pixkit;

namespace {

// A 4 x 2 24-bit image with known colours.
TPxBitmap Sample24() {
  TPxBitmap b(4, 2, px24RGB);
  const TRGB colours[8] = {CreateRGB(0, 0, 0),       CreateRGB(255, 255, 255),
                           CreateRGB(255, 0, 0),     CreateRGB(0, 255, 0),
                           CreateRGB(0, 0, 255),     CreateRGB(100, 150, 200),
                           CreateRGB(128, 128, 128), CreateRGB(10, 20, 30)};
  // Index i runs row by row: i = 5 lands at (1, 1).
  for (int i = 0; i < 8; ++i) b.Pixels_px24RGB(i % 4, i / 4) = colours[i];
  return b;
}

// Returns the bytes in storage order, so a 24-bit pixel comes back as B, G, R. It suits whole-byte
// formats only: for a 1-bit image n is 0 and the result is empty.
std::vector<uint8_t> PixelBytes(TPxBitmap& b, int x, int y) {
  const int n = b.BitCount() / 8;
  const uint8_t* p = b.Scanline(y) + x * n;
  return {p, p + n};
}

} // namespace

// One line per rule: a 24-bit colour, the target format and the bytes of the converted pixel.
TEST(PxBitmapConvert, FromRGB24) {
  struct Case {
    TRGB in;
    TPxPixelFormat to;
    std::vector<uint8_t> out;
  };
  // Grey is (2100 + 10650 + 1600) / 100 = 143. The 16-bit formats multiply by 257, which repeats
  // the byte, and px48RGB stores R first. For pxCMYK the fourth byte is the largest channel and
  // the others are scaled by it: 100 * 255 / 200 = 127 and 50 * 255 / 200 = 63; black avoids the
  // division by zero and gives 255, 255, 255, 0.
  const Case cases[] = {
      {CreateRGB(10, 20, 30), px32RGB, {30, 20, 10, 255}},
      {CreateRGB(100, 150, 200), px8g, {143}}, // (21 R + 71 G + 8 B) div 100
      {CreateRGB(255, 255, 255), px8g, {255}},
      {CreateRGB(1, 2, 255), px48RGB, {0x01, 0x01, 0x02, 0x02, 0xFF, 0xFF}},
      {CreateRGB(100, 150, 200), px16g, {uint8_t(143 * 257), uint8_t(143 * 257 >> 8)}},
      {CreateRGB(100, 50, 200), pxCMYK, {127, 63, 255, 200}},
      {CreateRGB(0, 0, 0), pxCMYK, {255, 255, 255, 0}},
      {CreateRGB(255, 255, 255), pxCIELab, {255, 0, 0}},
      {CreateRGB(0, 0, 0), pxCIELab, {0, 0, 0}},
      {CreateRGB(255, 0, 0), pxCIELab, {135, 80, 67}}, // L* 53.24 x 2.55, truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "to " << c.to << " from r" << int(c.in.r));
    // A single pixel keeps the case to one conversion, with no neighbour or row step involved.
    TPxBitmap b(1, 1, px24RGB);
    b.Pixels_px24RGB(0, 0) = c.in;
    b.SetPixelFormat(c.to);
    ASSERT_EQ(b.PixelFormat(), c.to);
    EXPECT_EQ(PixelBytes(b, 0, 0), c.out);
  }
}

TEST(PxBitmapConvert, ToRGB24) {
  struct Case {
    TPxPixelFormat from;
    std::vector<uint8_t> in;
    TRGB out;
  };
  // The 16-bit formats keep only the high byte, which is stored second: 0x34, 0xAB gives 0xAB. The
  // pxCMYK row gives 200 * 128 / 255 = 100 for green. The last pxCIELab row shows that pure red
  // does not come back exactly, since its stored components are rounded.
  const Case cases[] = {
      {px32RGB, {30, 20, 10, 0}, CreateRGB(10, 20, 30)},
      {px8g, {77}, CreateRGB(77, 77, 77)},
      {px16g, {0x34, 0xAB}, CreateRGB(0xAB, 0xAB, 0xAB)},
      {px48RGB, {0x00, 0x11, 0x00, 0x22, 0xFF, 0x33}, CreateRGB(0x11, 0x22, 0x33)},
      {pxCMYK, {255, 128, 0, 200}, CreateRGB(200, 200 * 128 / 255, 0)},
      {pxCIELab, {255, 0, 0}, CreateRGB(255, 255, 255)},
      {pxCIELab, {136, 80, 67}, CreateRGB(255, 2, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from);
    TPxBitmap b(1, 1, c.from);
    // The bytes go in raw, without SetPixels, so each case must list exactly as many bytes as one
    // pixel of its format takes.
    std::memcpy(b.Scanline(0), c.in.data(), c.in.size());
    // Reading one pixel and converting the whole image are separate operations and have to agree,
    // so both are held to the same expected colour.
    EXPECT_EQ(b.GetPixels(0, 0), c.out);
    b.SetPixelFormat(px24RGB);
    EXPECT_EQ(b.Pixels_px24RGB(0, 0), c.out);
  }
  TPxBitmap f(3, 1, px32f);
  // Scaling truncates: 0.5 * 255 = 127.5 becomes 127.
  f.Pixels_px32f(0, 0) = 0.5f;
  f.Pixels_px32f(1, 0) = 7.0f; // out of range values are clamped
  f.Pixels_px32f(2, 0) = -1.0f;
  f.SetPixelFormat(px24RGB);
  EXPECT_EQ(f.Pixels_px24RGB(0, 0), CreateRGB(127, 127, 127));
  EXPECT_EQ(f.Pixels_px24RGB(1, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(f.Pixels_px24RGB(2, 0), TRGB{});
}

TEST(PxBitmapConvert, RoundTripsThatKeepEveryByte) {
  for (TPxPixelFormat via : {px32RGB, px48RGB}) {
    TPxBitmap b = Sample24();
    // The reference is a deep copy taken before the first conversion, because SetPixelFormat
    // changes b itself.
    TPxBitmap start(b);
    b.SetPixelFormat(via);
    if (via == px32RGB)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Pixels_px32RGB(x, 1).a, 255);
    // Nothing may be lost on the way back: px32RGB only adds a byte per pixel, and px48RGB holds v
    // * 257, whose high byte is v again.
    b.SetPixelFormat(px24RGB);
    for (int y = 0; y < 2; ++y)
      EXPECT_EQ(0, std::memcmp(b.Scanline(y), start.Scanline(y), 12)) << "via " << via;
  }
}

// The window maps BlackValue to 0 and WhiteValue to 255 and clamps outside it, so 201 gives 255.
// Resetting both to 0 afterwards matters, because a second conversion would otherwise stretch the
// pixels again.
TEST(PxBitmapConvert, GreyWindowAppliesOnceThenResets) {
  TPxBitmap b(3, 1, px8g);
  b.Pixels_px8(0, 0) = 50;
  b.Pixels_px8(1, 0) = 100;
  b.Pixels_px8(2, 0) = 201;
  b.BlackValue = 50;
  b.WhiteValue = 200;
  b.SetPixelFormat(px24RGB);
  EXPECT_EQ(b.Pixels_px24RGB(0, 0).r, 0);
  EXPECT_EQ(b.Pixels_px24RGB(1, 0).r, 85); // floor(50 / 150 * 255 + 0.5)
  EXPECT_EQ(b.Pixels_px24RGB(2, 0).r, 255);
  EXPECT_EQ(b.BlackValue, 0);
  EXPECT_EQ(b.WhiteValue, 0);
}

TEST(PxBitmapConvert, To1BitByDitherMethod) {
  TPxBitmap b(16, 16, px24RGB, 0);
  // FillRect includes its right and bottom edges, so columns 0 to 7 are white and 8 to 15 stay
  // black.
  b.FillRect(0, 0, 7, 15, 0xFFFFFF); // left half white: average grey 127
  TPxBitmap ordered(b), diffused(b);
  // No dither method is set here, so the image is split around its average grey: white lies above
  // 127 and sets the bit, black does not.
  b.SetPixelFormat(px1g);
  ASSERT_EQ(b.PixelFormat(), px1g);
  EXPECT_TRUE(b.Pixels_px1g(0, 0));
  EXPECT_FALSE(b.Pixels_px1g(15, 15));
  EXPECT_EQ(b.GetPixels(3, 3), CreateRGB(255, 255, 255));

  TPxBitmap mid(8, 8, px24RGB, 0x808080);
  mid.DefaultDitherMethod = pxOrdered;
  mid.SetPixelFormat(px1g);
  int on = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) on += mid.Pixels_px1g(x, y);
  // Mid grey 128 is half of the range, so an ordered pattern should light about half of the 64
  // pixels. The margin of 2 leaves room for how ties with the threshold fall.
  EXPECT_NEAR(on, 32, 2);
  diffused.DefaultDitherMethod = pxDithering;
  diffused.SetPixelFormat(px1g);
  // Both samples lie well inside their halves, away from the edge at column 8 where diffused error
  // could matter.
  EXPECT_TRUE(diffused.Pixels_px1g(2, 2));
  EXPECT_FALSE(diffused.Pixels_px1g(12, 12));
}

TEST(PxBitmapConvert, To8BitPalette) {
  TPxBitmap b = Sample24();
  b.SetPixelFormat(px8p);
  ASSERT_EQ(b.PixelFormat(), px8p);
  TPxBitmap ref = Sample24();
  // Eight colours fit easily into 256 palette entries, so the reduction has to be exact here.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixels(x, y), ref.GetPixels(x, y));
  // Red and green encode x and y, which makes all 4096 pixels different colours, far more than a
  // palette can hold. The result can only be near: pixel (63, 63) is (252, 252, 0) and each
  // checked channel may be off by up to 40.
  TPxBitmap many(64, 64, px24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      many.Pixels_px24RGB(x, y) = CreateRGB(uint8_t(x * 4), uint8_t(y * 4), uint8_t(x ^ y));
  many.SetPixelFormat(px8p);
  ASSERT_EQ(many.PixelFormat(), px8p);
  TRGB c = many.GetPixels(63, 63);
  EXPECT_NEAR(c.r, 252, 40);
  EXPECT_NEAR(c.g, 252, 40);
}

// White is the probe colour because every listed format can hold it exactly, even the 1-bit and
// palette ones. The list includes pairs with equal formats, where the call must change nothing
// that is checked here.
TEST(PxBitmapConvert, EveryPairKeepsSizeAndAlpha) {
  const TPxPixelFormat all[] = {px1g,  px8p,   px8g,    px16g,    px24RGB,
                                px32f, pxCMYK, px48RGB, pxCIELab, px32RGB};
  for (TPxPixelFormat from : all)
    for (TPxPixelFormat to : all) {
      SCOPED_TRACE(testing::Message() << from << " -> " << to);
      TPxBitmap b(5, 3, px24RGB, 0xFFFFFF);
      b.SetPixelFormat(from);
      // The alpha is set after the first conversion, so it is the second one, from -> to, that
      // must carry it across.
      b.SetAlpha(4, 2, 17);
      b.SetPixelFormat(to);
      ASSERT_EQ(b.PixelFormat(), to);
      EXPECT_EQ(b.Width(), 5);
      EXPECT_EQ(b.Height(), 3);
      EXPECT_EQ(b.GetAlpha(4, 2), 17);
      EXPECT_EQ(b.GetPixels(1, 1), CreateRGB(255, 255, 255));
    }
}

TEST(PxBitmapPixels, SetPixelsByFormat) {
  const TRGB c = CreateRGB(100, 150, 200);
  struct Case {
    TPxPixelFormat fmt;
    TRGB back; // what GetPixels reads after SetPixels(c)
  };
  const Case cases[] = {
      {px1g, CreateRGB(255, 255, 255)},
      {px8g, CreateRGB(143, 143, 143)},
      {px16g, CreateRGB(143, 143, 143)},
      {px24RGB, c},
      {px32RGB, c},
      {px48RGB, c},
      {px8p, TRGB{}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "format " << k.fmt);
    // Width 10 puts pixels 8 and 9 of a 1-bit row into the second byte, so writing pixel 9 must
    // change one bit and leave its neighbour in the same byte alone.
    TPxBitmap b(10, 2, k.fmt, 0);
    b.SetPixels(9, 1, c);
    EXPECT_EQ(b.GetPixels(9, 1), k.back);
    EXPECT_EQ(b.GetPixels(8, 1), TRGB{});
  }
  // A fill value of 1 sets every pixel, so this checks clearing a bit, while the cases above check
  // setting one.
  TPxBitmap bits(10, 1, px1g, 1);
  bits.SetPixels(3, 0, TRGB{});
  EXPECT_FALSE(bits.Pixels_px1g(3, 0));
  EXPECT_TRUE(bits.Pixels_px1g(4, 0));
  TPxBitmap empty;
  EXPECT_EQ(empty.PixelFormat(), pxNull);
}

// SetPixels on a float image stores the same 21/71/8 grey as the 8-bit formats, over 255 (the
// 0.2126/0.7152/0.0722 weights belong to the whole-image conversion only).
TEST(PxBitmapPixels, SetPixelsFloatStoresTheIntegerGrey) {
  // Red gives 21 * 255 / 100 = 53, stored as 53 / 255. The conversion weights would give 0.2126,
  // which differs from 0.2078 by far more than EXPECT_FLOAT_EQ allows.
  const struct {
    TRGB in;
    int grey;
  } cases[] = {
      {CreateRGB(255, 255, 255), 255},
      {CreateRGB(255, 0, 0), 53},   // 21 x 255 / 100
      {CreateRGB(0, 255, 0), 181},  // 71 x 255 / 100
      {CreateRGB(0, 0, 255), 20},   // 8 x 255 / 100
      {CreateRGB(100, 150, 200), 143},
      {TRGB{}, 0},
  };
  for (const auto& c : cases) {
    TPxBitmap f(2, 1, px32f);
    f.SetPixels(1, 0, c.in);
    // The division is done in double and narrowed once, so the expected value is the nearest float
    // to the quotient.
    EXPECT_FLOAT_EQ(f.Pixels_px32f(1, 0), float(c.grey / 255.0))
        << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
  }
}

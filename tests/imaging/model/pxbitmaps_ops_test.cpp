// TPxBitmap whole-image operations: Assign, CopyRectTo, Crop, Resize, tests and masks.
#include <gtest/gtest.h>

#include <random>

#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

// w x h grey image whose pixel (x, y) is 10 y + x.
TPxBitmap Numbered(int w, int h) {
  // Up to ten columns every pixel has its own value, so a misplaced copy shows which source pixel
  // it came from. Values must stay below 256 to fit the grey byte.
  TPxBitmap b(w, h, px8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Pixels_px8(x, y) = uint8_t(10 * y + x);
  return b;
}

} // namespace

TEST(PxBitmapAssign, DeepCopyIsIndependent) {
  TPxBitmap src(5, 4, px24RGB, 0x102030);
  src.SetAlpha(1, 2, 33);
  src.Params().Filename = "a.bmp";
  src.BlackValue = 3;
  TPxBitmap copy(src);
  EXPECT_FALSE(copy.Modified());
  ASSERT_EQ(copy.Width(), 5);
  ASSERT_NE(copy.AlphaChannelOpt(), nullptr);
  // Equal pointers would mean a shared alpha bitmap, so that writing to one image changed the
  // other.
  EXPECT_NE(copy.AlphaChannelOpt(), src.AlphaChannelOpt());
  EXPECT_EQ(copy.GetAlpha(1, 2), 33);
  EXPECT_EQ(copy.Params().Filename, "a.bmp");
  EXPECT_EQ(copy.BlackValue, 3);
  // The writes go to the copy and the checks below read the source, for the colour and the alpha
  // separately.
  copy.SetPixels(0, 0, CreateRGB(1, 1, 1));
  copy.SetAlpha(1, 2, 200);
  EXPECT_EQ(src.GetPixels(0, 0), TColor2TRGB(0x102030));
  EXPECT_EQ(src.GetAlpha(1, 2), 33);
  // Assigning an image without alpha drops the destination's alpha bitmap.
  TPxBitmap plain(2, 2, px8g, 5);
  copy.Assign(plain);
  EXPECT_EQ(copy.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(copy.PixelFormat(), px8g);
  // Self-assignment must not release the pixels before they are copied.
  copy.Assign(copy);
  EXPECT_EQ(copy.Pixels_px8(1, 1), 5);
}

// AssignImage replaces format, palette and pixels but leaves the destination's alpha bitmap alone,
// whereas Assign takes over the source's alpha state.
TEST(PxBitmapAssign, AssignImageKeepsOwnAlpha) {
  TPxBitmap src(4, 4, px8p);
  src.SetPalette(1, CreateRGB(9, 9, 9));
  src.Pixels_px8(2, 2) = 1;
  TPxBitmap dst(4, 4, px24RGB, 0);
  dst.SetAlpha(0, 0, 12);
  EXPECT_TRUE(dst.AssignImage(src));
  EXPECT_EQ(dst.PixelFormat(), px8p);
  EXPECT_EQ(dst.GetPixels(2, 2), CreateRGB(9, 9, 9));
  EXPECT_EQ(dst.GetAlpha(0, 0), 12);
}

TEST(PxBitmapCopyRect, ClipsAtEveryEdge) {
  struct Case {
    int sx, sy, dx, dy, w, h;
    int firstX, firstY; // first destination pixel written
    int value;          // its value (10 y + x of the source)
    int written;
  };
  // Clipping on one side shifts the other. With dx = -1 and dy = -2, destination (0, 0) gets
  // source (1, 2) = 21 and 2 x 1 pixels remain. With sx = -1 the first written pixel moves to x =
  // 1 and only one is left. A first position of -1 marks a case that writes nothing.
  const Case cases[] = {
      {0, 0, 0, 0, 3, 3, 0, 0, 0, 9},    {1, 1, 0, 0, 10, 10, 0, 0, 11, 9},
      {0, 0, -1, -2, 3, 3, 0, 0, 21, 2}, {-1, 0, 0, 0, 2, 1, 1, 0, 0, 1},
      {3, 3, 2, 2, 5, 5, 2, 2, 33, 1},   {0, 0, 0, 0, 0, 5, -1, -1, 0, 0},
      {0, 0, 5, 0, 3, 3, -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy);
    TPxBitmap src = Numbered(4, 4);
    // The source values end at 33, so 255 can only mean untouched and counting the other pixels
    // gives the number written.
    TPxBitmap dst(3, 3, px8g, 255);
    src.CopyRectTo(dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    int written = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) written += dst.Pixels_px8(x, y) != 255;
    EXPECT_EQ(written, c.written);
    if (c.firstX >= 0) EXPECT_EQ(dst.Pixels_px8(c.firstX, c.firstY), c.value);
  }
}

TEST(PxBitmapCopyRect, FormatPairsAndAlpha) {
  TPxBitmap bits(20, 2, px1g, 0);
  bits.SetPixels_px1g(13, 1, true);
  TPxBitmap bitsOut(20, 2, px1g, 0);
  // Source pixel 13 lands at 13 - 10 + 3 = 6. The start columns 10 and 3 sit at different bit
  // positions within their bytes, so the bits have to be shifted and not copied as whole bytes.
  bits.CopyRectTo(bitsOut, 10, 0, 3, 0, 10, 2);
  EXPECT_TRUE(bitsOut.Pixels_px1g(6, 1));
  EXPECT_FALSE(bitsOut.Pixels_px1g(7, 1));
  // The red fill proves that clear bits are written too: pixel (12, 1) must turn black and not
  // keep the red.
  TPxBitmap rgb(20, 2, px24RGB, 0x0000FF);
  bits.CopyRectTo(rgb, 0, 0, 0, 0, 20, 2);
  EXPECT_EQ(rgb.GetPixels(13, 1), CreateRGB(255, 255, 255));
  EXPECT_EQ(rgb.GetPixels(12, 1), TRGB{});
  TPxBitmap grey(20, 2, px8g, 7); // unsupported pair: nothing copied
  rgb.CopyRectTo(grey, 0, 0, 0, 0, 20, 2);
  EXPECT_EQ(grey.Pixels_px8(13, 1), 7);

  TPxBitmap withAlpha(4, 4, px24RGB, 0);
  withAlpha.SetAlpha(3, 3, 5);
  TPxBitmap target(2, 2, px24RGB, 0);
  // The last argument asks for alpha to be copied as well. The target has no alpha bitmap yet and
  // must get one, with source (3, 3) arriving at (1, 1).
  withAlpha.CopyRectTo(target, 2, 2, 0, 0, 2, 2, true);
  EXPECT_EQ(target.GetAlpha(1, 1), 5);
  EXPECT_FALSE(target.AlphaChannelOpt()->Full());
}

TEST(PxBitmapCrop, InsideOutsideAndNoOps) {
  TPxBitmap b = Numbered(5, 5);
  b.SetAlpha(1, 1, 9);
  b.Crop(3, 3, 1, 1); // inverted: nothing happens
  EXPECT_EQ(b.Width(), 5);
  b.Crop(0, 0, 4, 4); // whole image: nothing happens
  EXPECT_EQ(b.Width(), 5);
  // Both corners are included, so 1..3 by 1..2 gives 3 x 2 pixels. New (2, 1) is old (3, 2), which
  // holds 23.
  b.Crop(1, 1, 3, 2);
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Pixels_px8(0, 0), 11);
  EXPECT_EQ(b.Pixels_px8(2, 1), 23);
  EXPECT_EQ(b.GetAlpha(0, 0), 9);
  EXPECT_EQ(b.AlphaChannelOpt()->Width(), 3);

  TPxBitmap c(4, 4, px24RGB, 0x000000);
  c.SetAlpha(0, 0, 0);
  // Width is 1 - (-2) + 1 = 4 and height 3, so the old origin moves to (2, 1) and everything left
  // of or above it takes the fill. As a TColor, 0xFF0000 is blue, because red sits in the low
  // byte.
  c.Crop(-2, -1, 1, 1, 0xFF0000);
  ASSERT_EQ(c.Width(), 4);
  ASSERT_EQ(c.Height(), 3);
  EXPECT_EQ(c.GetPixels(0, 0), CreateRGB(0, 0, 255));
  EXPECT_EQ(c.GetPixels(1, 2), CreateRGB(0, 0, 255));
  EXPECT_EQ(c.GetPixels(2, 1), TRGB{});
  EXPECT_EQ(c.GetAlpha(2, 1), 0);
  EXPECT_EQ(c.GetAlpha(3, 2), 255);

  TPxBitmap p(4, 4, px8p, 2);
  p.SetPalette(2, CreateRGB(7, 7, 7));
  // The pixels hold index 2, so the colour survives only if the palette is kept along with them.
  p.Crop(1, 1, 2, 2);
  EXPECT_EQ(p.GetPixels(1, 1), CreateRGB(7, 7, 7));
}

TEST(PxBitmapResize, AlignmentsAndBackground) {
  struct Case {
    TPxHAlign h;
    TPxVAlign v;
    int x, y; // where the old top-left pixel lands
  };
  // Growing 2 x 2 to 6 x 5 leaves 4 columns and 3 rows free. Centring uses 4 / 2 = 2 and 3 / 2 =
  // 1, with the odd row going below the image.
  const Case cases[] = {
      {pxhLeft, pxvTop, 0, 0}, {pxhCenter, pxvCenter, 2, 1}, {pxhRight, pxvBottom, 4, 3}};
  for (const Case& c : cases) {
    TPxBitmap b = Numbered(2, 2);
    // The old top-left value is 0; 200 makes it stand out from the fill value 7.
    b.Pixels_px8(0, 0) = 200;
    b.Resize(6, 5, 7, 255, c.h, c.v);
    ASSERT_EQ(b.Width(), 6);
    ASSERT_EQ(b.Height(), 5);
    EXPECT_EQ(b.Pixels_px8(c.x, c.y), 200);
    EXPECT_EQ(b.Pixels_px8(c.x + 1, c.y + 1), 11);
    // This samples the corner of the new image farthest from the old content, which must hold the
    // fill.
    EXPECT_EQ(b.Pixels_px8(c.x == 0 ? 5 : 0, c.y == 0 ? 4 : 0), 7);
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  }
  TPxBitmap t(2, 2, px24RGB, 0);
  // The transparent fill overrides the opaque alpha argument of 255: new pixels are white with
  // alpha 0, and old ones stay opaque.
  t.Resize(3, 2, kPxTransparentFill, 255);
  ASSERT_NE(t.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(t.GetAlpha(2, 0), 0);
  EXPECT_EQ(t.GetAlpha(1, 0), 255);
  EXPECT_EQ(t.GetPixels(2, 1), CreateRGB(255, 255, 255));
  TPxBitmap shrink = Numbered(4, 4);
  // Right and bottom alignment drop the left columns and top rows, so old (2, 2) becomes the new
  // origin.
  shrink.Resize(2, 2, 0, 255, pxhRight, pxvBottom);
  EXPECT_EQ(shrink.Pixels_px8(0, 0), 22);
  EXPECT_THROW(shrink.Resize(-1, 2), EPxException);
  try {
    shrink.Resize(2, -1);
  } catch (const EPxException& e) {
    EXPECT_STREQ(e.what(), "Invalid size");
  }
}

TEST(PxBitmapTests, GreyBlankBlack) {
  TPxBitmap b(5, 3, px24RGB, 0x808080);
  EXPECT_TRUE(b.IsGrayScale());
  EXPECT_TRUE(b.IsBlank());
  EXPECT_FALSE(b.IsAllBlack());
  // Channels now differ by 2, which is over a tolerance of 1 and just within a tolerance of 2.
  b.SetPixels(4, 2, CreateRGB(130, 128, 128));
  EXPECT_FALSE(b.IsGrayScale(1));
  EXPECT_TRUE(b.IsGrayScale(2));
  EXPECT_FALSE(b.IsBlank());
  // Pixel 8 is the top bit of the second byte, so 0x7F sets only the seven padding bits after it.
  TPxBitmap black(9, 2, px1g, 0);
  EXPECT_TRUE(black.IsAllBlack());
  black.Scanline(1)[1] = 0x7F; // padding bits after pixel 8 carry no pixels
  EXPECT_TRUE(black.IsAllBlack());
  black.SetPixels_px1g(8, 1, true);
  EXPECT_FALSE(black.IsAllBlack());
  TPxBitmap pal(2, 2, px8p);
  EXPECT_TRUE(pal.IsGrayScale());
  // A palette image is judged by its palette, so one coloured entry is enough to make it non-grey.
  pal.SetPalette(200, CreateRGB(1, 2, 3));
  EXPECT_FALSE(pal.IsGrayScale());
  EXPECT_TRUE(TPxBitmap(2, 2, pxCMYK).IsGrayScale());
}

TEST(PxMask, PixelsBoxAndFull) {
  for (int bits : {1, 8}) {
    SCOPED_TRACE(bits);
    TPxMask m(10, 6, bits);
    ASSERT_FALSE(m.IsEmpty());
    EXPECT_TRUE(m.IsBoxEmpty());
    m.SetPixel(3, 2, 255);
    m.SetPixel(7, 4, 255);
    // The write is out of range, and the box checks below show that it does not stretch the box
    // either.
    m.SetPixel(100, 100, 255); // ignored
    EXPECT_EQ(m.GetPixel(3, 2), 255);
    EXPECT_EQ(m.GetPixel(4, 2), 0);
    EXPECT_EQ(m.GetPixel(-1, 0), 0);
    EXPECT_EQ(m.X1, 3);
    EXPECT_EQ(m.Y1, 2);
    EXPECT_EQ(m.X2, 7);
    EXPECT_EQ(m.Y2, 4);
    m.SetPixel(7, 4, 0);
    // SyncRect rebuilds the box from the pixels still set, which leaves only (3, 2).
    m.SyncRect();
    EXPECT_EQ(m.X2, 3);
    EXPECT_FALSE(m.SyncFull());
    m.Fill(255);
    EXPECT_TRUE(m.Full);
    EXPECT_TRUE(m.SyncFull());
    EXPECT_EQ(m.X2, 9);
    EXPECT_EQ(m.Y2, 5);
  }
  TPxMask bad;
  // A depth of 4 bits and a width of 0 are both refused, and a refused allocation leaves the mask
  // empty.
  EXPECT_FALSE(bad.Allocate(10, 10, 4));
  EXPECT_FALSE(bad.Allocate(0, 10, 8));
  EXPECT_TRUE(bad.IsEmpty());
}

// The byte-wise box and full scans agree with a pixel-by-pixel reference on sparse, dense and
// edge-hugging masks of widths around the word and byte boundaries (1-bit rows with their
// padding bits set by Fill).
TEST(PxMask, SyncRectAndFullMatchAPixelScan) {
  std::mt19937 rng(11);
  for (int bits : {1, 8})
    for (int w : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 130})
      for (int pattern = 0; pattern < 6; ++pattern) {
        SCOPED_TRACE(testing::Message() << bits << " bits, width " << w << ", pattern " << pattern);
        const int h = 5;
        TPxMask m(w, h, bits);
        // Pattern 0 stays empty, 1 is sparse with values from 1 to 255, 2 is dense, 3 touches only
        // the side edges of one row, 4 is full, and 5 is full with a few holes.
        if (pattern >= 4) m.Fill(255);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // One number is drawn for every pixel whatever the pattern, and the fixed seed keeps
            // the masks repeatable.
            const unsigned r = rng() % 100;
            if (pattern == 1 && r < 3) m.SetPixel(x, y, 1 + int(rng() % 255));
            if (pattern == 2 && r < 60) m.SetPixel(x, y, 255);
            if (pattern == 3 && (x == w - 1 || x == 0) && y == 3) m.SetPixel(x, y, 9);
            if (pattern == 5 && r < 2) m.SetPixel(x, y, 0);
          }
        // The box starts inverted, so the first set pixel replaces all four limits, and x2 still
        // being -1 afterwards means that no pixel was set.
        int x1 = w, y1 = h, x2 = -1, y2 = -1;
        bool full = true;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int v = m.GetPixel(x, y);
            // In 8-bit masks a value such as 40 counts for the box but not as full, so the two
            // results are tracked separately.
            full = full && v == 255;
            if (!v) continue;
            x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
          }
        m.X1 = m.Y1 = 3, m.X2 = m.Y2 = 1; // stale values must not survive
        m.SyncRect();
        if (x2 < 0) {
          EXPECT_TRUE(m.IsBoxEmpty());
        } else {
          EXPECT_EQ(m.X1, x1);
          EXPECT_EQ(m.Y1, y1);
          EXPECT_EQ(m.X2, x2);
          EXPECT_EQ(m.Y2, y2);
        }
        EXPECT_EQ(m.SyncFull(), full);
      }
}

TEST(PxMask, CopiedIntoAlphaChannel) {
  TPxMask m8(6, 4, 8);
  m8.Fill(255);
  m8.SetPixel(2, 3, 40);
  TPxBitmap img(6, 4, px24RGB, 0);
  // AlphaChannel() creates the bitmap if needed, and the mask's partial value 40 must arrive
  // unchanged.
  img.AlphaChannel()->CopyFromTPxMask(&m8);
  EXPECT_EQ(img.GetAlpha(2, 3), 40);
  EXPECT_EQ(img.GetAlpha(0, 0), 255);
  EXPECT_FALSE(img.AlphaChannelOpt()->Full());

  TPxMask m1(6, 4, 1);
  m1.SetPixel(5, 0, 1);
  // An alpha bitmap stays 8-bit, so the mask's bits are widened: set becomes 255 and clear becomes
  // 0. The plain bitmap further down takes over the 1-bit format instead.
  img.AlphaChannel()->CopyFromTPxMask(&m1);
  EXPECT_EQ(img.AlphaChannelOpt()->PixelFormat(), px8g);
  EXPECT_EQ(img.GetAlpha(5, 0), 255);
  EXPECT_EQ(img.GetAlpha(4, 0), 0);

  TPxBitmap plain;
  plain.CopyFromTPxMask(&m1);
  EXPECT_EQ(plain.PixelFormat(), px1g);
  EXPECT_TRUE(plain.Pixels_px1g(5, 0));
  // A null mask means no selection and makes the alpha opaque again: (4, 0) goes from 0 back to
  // 255 and Full is set.
  img.AlphaChannel()->CopyFromTPxMask(nullptr);
  EXPECT_EQ(img.GetAlpha(4, 0), 255);
  EXPECT_TRUE(img.AlphaChannelOpt()->Full());
}

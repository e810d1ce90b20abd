// TPxBitmap alpha model: the alpha bitmap, RGBA bytes, merging and synchronisation.
#include <gtest/gtest.h>

#include "model/pxbitmaps.h"

using namespace pixkit;

// An opaque alpha bitmap carries no information, so asking for the channel with validation drops
// it. The steps must run in this order, because the validating call destroys the bitmap that `a`
// points to.
TEST(PxBitmapAlpha, NewAlphaIsOpaqueAndValidateFreesIt) {
  TPxBitmap b(4, 3, px24RGB, 0);
  EXPECT_FALSE(b.HasAlphaChannel());
  TPxBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->IsAlpha());
  EXPECT_EQ(a->PixelFormat(), px8g);
  EXPECT_EQ(a->Width(), 4);
  EXPECT_EQ(a->Height(), 3);
  EXPECT_TRUE(a->Full());
  EXPECT_EQ(a->AlphaChannel(), nullptr); // an alpha bitmap has none of its own
  EXPECT_TRUE(b.HasAlphaChannel(false));
  // From here on `a` dangles: validation found full opacity and released the bitmap, which the
  // null result on the next line confirms.
  EXPECT_FALSE(b.HasAlphaChannel(true));
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
}

TEST(PxBitmapAlpha, SetAlphaCreatesAndClearsFull) {
  TPxBitmap b(4, 3, px24RGB, 0);
  // Reading alpha from an image without an alpha bitmap gives 255 and must not create one as a
  // side effect; only the write below does that.
  EXPECT_EQ(b.GetAlpha(1, 1), 255);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  b.SetAlpha(1, 1, 10);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.GetAlpha(1, 1), 10);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
  EXPECT_FALSE(b.AlphaChannelOpt()->SyncFull());
  EXPECT_TRUE(b.HasAlphaChannel(true));
}

// Each channel becomes bg + floor((pixel - bg) * alpha / 256). The divisor is 256 and not 255, so
// white at alpha 255 over black gives 254.
TEST(PxBitmapAlpha, MergeTowardBackground) {
  struct Case {
    TRGB pixel;
    uint8_t alpha;
    TColor bg;
    TRGB out;
  };
  // Last row: red is 10 over 255 at alpha 64, so -245 * 64 / 256 = -61.25, floored to -62, which
  // gives 193. C++ division truncates to -61, hence the extra -1 in the expected value.
  const Case cases[] = {
      {CreateRGB(0, 0, 0), 0, 0xFFFFFF, CreateRGB(255, 255, 255)},
      {CreateRGB(0, 0, 0), 255, 0xFFFFFF, CreateRGB(0, 0, 0)}, // 255 + floor(-255*255/256)
      {CreateRGB(255, 255, 255), 255, 0, CreateRGB(254, 254, 254)},
      {CreateRGB(200, 100, 0), 128, 0x000000, CreateRGB(100, 50, 0)},
      {CreateRGB(10, 20, 30), 64, 0x0000FF, CreateRGB(255 + (10 - 255) * 64 / 256 - 1, 5, 7)},
  };
  for (const Case& c : cases) {
    TPxBitmap b(2, 1, px24RGB);
    b.Pixels_px24RGB(1, 0) = c.pixel;
    b.SetAlpha(1, 0, c.alpha);
    b.RemoveAlphaChannel(true, c.bg);
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
    EXPECT_EQ(b.Pixels_px24RGB(1, 0), c.out) << int(c.alpha);
  }
  TPxBitmap plain(2, 1, px24RGB, 0x123456);
  // With false as first argument the alpha bitmap is dropped without blending, so a fully
  // transparent pixel keeps its colour and the white background is ignored.
  plain.SetAlpha(0, 0, 0);
  plain.RemoveAlphaChannel(false, 0xFFFFFF);
  EXPECT_EQ(plain.GetPixels(0, 0), TColor2TRGB(0x123456));
}

TEST(PxBitmapAlpha, RGBALocationMovesAlphaBothWays) {
  TPxBitmap b(3, 2, px24RGB, 0x010203);
  b.SetAlpha(2, 1, 40);
  // Only px32RGB has a byte for alpha, so choosing iaRGBA converts the 24-bit image. Pixels whose
  // alpha was never set receive 255.
  b.SetAlphaLocation(iaRGBA);
  ASSERT_EQ(b.PixelFormat(), px32RGB);
  EXPECT_EQ(b.AlphaLocation(), iaRGBA);
  EXPECT_EQ(b.Pixels_px32RGB(2, 1).a, 40);
  EXPECT_EQ(b.Pixels_px32RGB(0, 0).a, 255);
  b.SetAlpha(0, 0, 7); // goes to the 4th byte now
  EXPECT_EQ(b.Pixels_px32RGB(0, 0).a, 7);
  b.SetAlphaLocation(iaAlphaChannel);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(0, 0), 7);
  EXPECT_EQ(b.GetAlpha(2, 1), 40);
  // Leaving px32RGB resets an iaRGBA location.
  b.SetAlphaLocation(iaRGBA);
  // The conversion has to rescue the alpha byte before the fourth byte disappears; the 7 written
  // earlier must still be readable from the alpha bitmap.
  b.SetPixelFormat(px24RGB);
  EXPECT_EQ(b.AlphaLocation(), iaAlphaChannel);
  EXPECT_EQ(b.GetAlpha(0, 0), 7);
}

TEST(PxBitmapAlpha, SynchronizeRGBA) {
  TPxBitmap b(2, 2, px32RGB, 0);
  b.Pixels_px32RGB(1, 1).a = 0x22;
  // First argument true moves the fourth byte into the alpha bitmap, false moves it back. Here the
  // image also changes between px32RGB and px24RGB along the way.
  b.SynchronizeRGBA(true, true);
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_EQ(b.GetAlpha(1, 1), 0x22);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
  b.SynchronizeRGBA(false, true);
  EXPECT_EQ(b.PixelFormat(), px32RGB);
  EXPECT_EQ(b.Pixels_px32RGB(1, 1).a, 0x22);
  EXPECT_EQ(b.Pixels_px32RGB(0, 0).a, 0);
}

TEST(PxBitmapAlpha, SyncAlphaChannelResamplesToImageSize) {
  TPxBitmap b(4, 4, px24RGB, 0xFFFFFF);
  // An alpha bitmap starts opaque, so the two pixels not written below stay 255.
  auto small = TPxBitmap::CreateAsAlphaChannel(2, 2, pxMemory);
  small->Pixels_px8(0, 0) = 0;
  small->Pixels_px8(1, 1) = 100;
  b.ReplaceAlphaChannel(std::move(small));
  ASSERT_EQ(b.AlphaChannelOpt()->Width(), 4);
  // Nearest sampling turns every alpha pixel into a 2 x 2 block: (1,1) reads small (0,0), (3,3)
  // reads small (1,1), and (3,0) reads the untouched small (1,0).
  EXPECT_EQ(b.GetAlpha(0, 0), 0);
  EXPECT_EQ(b.GetAlpha(1, 1), 0);
  EXPECT_EQ(b.GetAlpha(3, 3), 100);
  EXPECT_EQ(b.GetAlpha(3, 0), 255);
  // The second argument blackens pixels whose alpha is 0. Pixel (3,3) has alpha 100, so it stays
  // white.
  b.SyncAlphaChannel(false, true);
  EXPECT_EQ(b.GetPixels(0, 0), TRGB{});
  EXPECT_EQ(b.GetPixels(3, 3), CreateRGB(255, 255, 255));

  TPxBitmap smooth(4, 1, px24RGB, 0);
  auto ramp = TPxBitmap::CreateAsAlphaChannel(2, 1, pxMemory);
  ramp->Pixels_px8(0, 0) = 0;
  ramp->Pixels_px8(1, 0) = 200;
  smooth.ReplaceAlphaChannel(std::move(ramp));
  // ReplaceAlphaChannel has already stretched the ramp to width 4, so the two-pixel ramp is
  // rebuilt by hand before the smooth path can be checked.
  TPxBitmap* a = smooth.AlphaChannelOpt(); // back to the small size, then smooth resample
  a->SetWidth(2);
  a->Pixels_px8(1, 0) = 200;
  smooth.SyncAlphaChannel(true, false);
  EXPECT_EQ(smooth.GetAlpha(0, 0), 0);
  // Pixel centre 1 maps to (1 + 0.5) * 2 / 4 - 0.5 = 0.25 in the ramp, so the value is 0.25 * 200
  // = 50. The outer pixels map beyond the ramp's ends and take the end values.
  EXPECT_EQ(smooth.GetAlpha(1, 0), 50);
  EXPECT_EQ(smooth.GetAlpha(3, 0), 200);
}

TEST(PxBitmapAlpha, DetachAndAlphaFill) {
  TPxBitmap b(2, 2, px24RGB, 0);
  // With false, an image without alpha yields null; with true, an alpha bitmap is made first and
  // then handed over.
  EXPECT_EQ(b.DetachAlphaChannel(false), nullptr);
  auto a = b.DetachAlphaChannel(true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  b.AlphaFill(100);
  EXPECT_EQ(b.GetAlpha(1, 1), 100);
  // With true as second argument the factor scales the alpha already there: 100 * 0.5 = 50.
  b.AlphaFill(0.5, true);
  EXPECT_EQ(b.GetAlpha(1, 1), 50);
}

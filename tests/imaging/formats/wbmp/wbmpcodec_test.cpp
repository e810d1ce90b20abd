// Wireless bitmap reader and writer.
#include <gtest/gtest.h>

#include "formats/wbmp/wbmpcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Outcome of one Load call. The codec reports errors through an abort flag, and ok is that flag
// inverted; the tests expect image to stay empty after a refusal or an info-only read.
struct Loaded {
  bool ok = false;
  TPxBitmap image;
  TIOParams params;
};

// The flag bound to the progress record is the only success signal, so ok is taken from it after
// ReadWbmp returns. With a null failure the reason text is simply not collected.
Loaded Load(const Bytes& data, bool infoOnly = false, TPxFailure* failure = nullptr) {
  Loaded r;
  TPxMemoryStream stream(data.data(), data.size());
  bool aborting = false;
  TProgressRec progress(aborting);
  progress.Failure = failure;
  ReadWbmp(stream, &r.image, r.params, infoOnly, progress);
  r.ok = !aborting;
  return r;
}

// Uses EXPECT because gtest's ASSERT macros need a void function; after a failed write the caller
// still gets whatever bytes were produced.
Bytes Save(const TPxBitmap& image) {
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  WriteWbmp(out, image, params, progress);
  EXPECT_FALSE(aborting);
  return Bytes(out.Data(), out.Data() + out.Size());
}

// Each byte carries seven bits, highest group first, with the top bit set on all but the last. 200
// is 1 * 128 + 72, giving 0x81 0x48; 16384 is 1 * 128 * 128, giving 0x81 0x80 0x00.
TEST(WbmpCodec, MultiByteIntegers) {
  const struct {
    uint32_t value;
    Bytes bytes;
  } cases[] = {{0, {0}},
               {127, {0x7F}},
               {128, {0x81, 0x00}},
               {200, {0x81, 0x48}},
               {16384, {0x81, 0x80, 0x00}},
               {10000000, {0x84, 0xE2, 0xAD, 0x00}}};
  for (const auto& c : cases) {
    Bytes out;
    WbmpPutInt(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.value;
  }
}

// Nine pixels take (9 + 7) / 8 = 2 bytes, so pixel 8 is the top bit of the second byte and the
// seven bits after it are padding. In row 1, 0x7F clears pixel 0 and sets pixels 1 to 7.
TEST(WbmpCodec, ReadsRowsMostSignificantBitFirst) {
  // 9 x 2: rows of 2 bytes.
  const Loaded r = Load({0, 0, 9, 2, 0x80, 0x80, 0x7F, 0x00});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.image.PixelFormat(), px1g);
  EXPECT_EQ(r.image.Width(), 9);
  EXPECT_EQ(r.params.BitsPerSample, 1);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_TRUE(r.image.Pixels_px1g(0, 0));
  EXPECT_FALSE(r.image.Pixels_px1g(1, 0));
  EXPECT_TRUE(r.image.Pixels_px1g(8, 0));
  EXPECT_FALSE(r.image.Pixels_px1g(0, 1));
  EXPECT_TRUE(r.image.Pixels_px1g(7, 1));
  EXPECT_FALSE(r.image.Pixels_px1g(8, 1));
}

TEST(WbmpCodec, RefusesBadHeaders) {
  const char* kCut = "WBMP: the header is cut short or holds an overlong number";
  // The oversized width 0x85 0x80 0x80 0x00 is well formed and decodes to 5 * 128^3 = 10485760, so
  // it must fail on the limits and not as an overlong number. The 8 x 2 case needs two pixel bytes
  // and has one.
  const struct {
    Bytes data;
    const char* reason;
  } cases[] = {
      {{1, 0, 1, 1, 0}, "WBMP: type 1 is not supported"},
      {{0, 1, 1, 1, 0}, "WBMP: extension headers are not supported"},
      {{0, 0, 0, 1}, "WBMP: the image has no pixels"},
      {{0, 0, 1, 0}, "WBMP: the image has no pixels"},
      {{0, 0, 0x85, 0x80, 0x80, 0x00, 1}, "WBMP: the image is larger than the limits allow"},
      {{0, 0, 0x81, 0x80, 0x80, 0x80, 0x00, 1}, kCut}, // five-byte integer
      {{0, 0, 0x81}, kCut},                            // cut inside the width
      {{0, 0, 8, 2, 0xFF}, "WBMP: the pixel data is shorter than the image"},
      {{}, kCut},
  };
  for (const auto& c : cases) {
    TPxFailure failure;
    const Loaded r = Load(c.data, false, &failure);
    EXPECT_FALSE(r.ok) << ::testing::PrintToString(c.data);
    // Holds even for the 8 x 2 case, whose header is valid and whose first row is present: a
    // partial image must not be handed out.
    EXPECT_TRUE(r.image.IsEmpty());
    EXPECT_EQ(failure.Text, c.reason);
  }
}

// The header says 200 x 100, which would need 2500 bytes of pixels; none follow, so this passes
// only if the reader stops after the header.
TEST(WbmpCodec, InfoOnlyNeedsNoPixels) {
  const Loaded r = Load({0, 0, 0x81, 0x48, 0x64}, true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.Width(), 200);
  EXPECT_EQ(r.params.Height(), 100);
  EXPECT_TRUE(r.image.IsEmpty());
}

TEST(WbmpCodec, WritesHeaderAndReadsBack) {
  TPxBitmap image(200, 100, px1g, 0);
  image.SetPixels_px1g(0, 0, true);
  image.SetPixels_px1g(199, 99, true);
  const Bytes file = Save(image);
  // Five header bytes: type, fixed header, two for the width 200 and one for the height 100. Each
  // row then takes 200 / 8 = 25 bytes.
  ASSERT_EQ(file.size(), 5u + 25 * 100);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{0, 0, 0x81, 0x48, 0x64}));
  const Loaded r = Load(file);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.image.Width(), 200);
  ASSERT_EQ(r.image.Height(), 100);
  for (int y = 0; y < 100; ++y)
    EXPECT_EQ(0, memcmp(r.image.Scanline(y), image.Scanline(y), 25)) << y;
}

// The multi-byte integers hold any size: images above 255 pixels are written whole.
TEST(WbmpCodec, LargeImagesAreWrittenWhole) {
  // Sides above 127 already need two bytes, and 20000 needs three (0x81 0x9C 0x20). The 300 x 150
  // and 150 x 300 pair would show swapped sides.
  const struct {
    int w, h;
  } cases[] = {{300, 150}, {150, 300}, {255, 255}, {256, 256}, {1000, 1}, {20000, 3}};
  for (const auto& c : cases) {
    TPxBitmap image(c.w, c.h, px1g, 0);
    image.SetPixels_px1g(0, 0, true);
    image.SetPixels_px1g(c.w - 1, c.h - 1, true);
    image.SetPixels_px1g(c.w - 1, 0, true);
    const Loaded r = Load(Save(image));
    ASSERT_TRUE(r.ok) << c.w << "x" << c.h;
    EXPECT_EQ(r.image.Width(), c.w);
    EXPECT_EQ(r.image.Height(), c.h);
    // The row length is rounded up: 300 pixels give 38 bytes, the last holding four pixels and
    // four padding bits. The padding is compared too, so it must match as well.
    for (int y = 0; y < c.h; ++y)
      EXPECT_EQ(0, memcmp(r.image.Scanline(y), image.Scanline(y), size_t(c.w + 7) / 8)) << y;
  }
}

TEST(WbmpCodec, ColourImagesAreWrittenAsBlackAndWhiteCopies) {
  TPxBitmap image(4, 1, px24RGB, 0);
  // Pure black and pure white only, so the expected bits do not depend on how tones in between are
  // reduced. White becomes a set bit.
  image.SetPixels(1, 0, TRGB{255, 255, 255});
  const Bytes file = Save(image);
  EXPECT_EQ(image.PixelFormat(), px24RGB); // the saved image is left alone
  const Loaded r = Load(file);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.image.Pixels_px1g(0, 0));
  EXPECT_TRUE(r.image.Pixels_px1g(1, 0));
}

TEST(WbmpCodec, ThroughPixIO) {
  TPxBitmap image(9, 3, px1g, 0);
  image.SetPixels_px1g(8, 2, true);
  TPixIO io(image);
  TPxMemoryStream out;
  io.SaveToStream(out, ioWBMP);
  ASSERT_FALSE(io.Aborting());
  TPxBitmap back;
  TPixIO reader(back);
  ASSERT_TRUE(reader.LoadFromBuffer(out.Data(), out.Size(), ioWBMP));
  EXPECT_EQ(reader.Params().FileType, ioWBMP);
  ASSERT_EQ(back.Width(), 9);
  EXPECT_TRUE(back.Pixels_px1g(8, 2));
  EXPECT_FALSE(back.Pixels_px1g(7, 2));
  // The reader has just loaded a good file, so the abort flag checked below must come from this
  // load, which is refused for its type byte 1.
  const uint8_t bad[] = {1, 0, 1, 1, 0};
  EXPECT_FALSE(reader.LoadFromBuffer(bad, sizeof bad, ioWBMP));
  EXPECT_TRUE(reader.Aborting());
}

} // namespace
} // namespace pixkit

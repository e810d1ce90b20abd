// JPEG reader and writer: fixtures are encoded in code, with our writer or with libjpeg directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "formats/jpeg/jpegcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace {

using namespace pixkit;
using Bytes = std::vector<uint8_t>;

// A smooth colour gradient (smooth content keeps JPEG errors small).
TPxBitmap Gradient(int w, int h) {
  TPxBitmap bmp;
  EXPECT_TRUE(bmp.Allocate(w, h, px24RGB));
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bmp.Scanline(y));
    for (int x = 0; x < w; ++x) {
      // Red rises from 0 to 255 across the row, green does the same down the image, and blue falls
      // from 200 to 100. The std::max keeps the divisor at 1 or more, so an image one pixel wide
      // or high does not divide by zero.
      row[x] =
          CreateRGB(uint8_t(x * 255 / std::max(w - 1, 1)), uint8_t(y * 255 / std::max(h - 1, 1)),
                    uint8_t(200 - x * 100 / std::max(w - 1, 1)));
    }
  }
  return bmp;
}

// Four flat quadrants, to follow where each corner goes.
TPxBitmap Quadrants(int w, int h) {
  const TRGB colours[4] = {CreateRGB(250, 0, 0), CreateRGB(0, 250, 0), CreateRGB(0, 0, 250),
                           CreateRGB(250, 250, 250)};
  TPxBitmap bmp;
  EXPECT_TRUE(bmp.Allocate(w, h, px24RGB));
  // The two comparisons form the index: the lower half adds 2 and the right half adds 1, so the
  // bottom-left pixel takes colours[2], blue.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.Pixels_px24RGB(x, y) = colours[(y >= h / 2) * 2 + (x >= w / 2)];
  return bmp;
}

// Gives the largest difference in a single channel over the whole image. It reads through
// GetPixels, so bitmaps of different pixel formats can be compared, as the native CMYK test does.
// Different sizes return 1000, which no tolerance here reaches.
int MaxDiff(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 1000;
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.GetPixels(x, y), q = b.GetPixels(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  return worst;
}

// Runs setup on the parameters just before saving and expects the save to succeed. Tests that want
// a failing save therefore drive TPixIO themselves.
Bytes Save(TPxBitmap& bmp, const std::function<void(TIOParams&)>& setup = {}) {
  TPixIO io(bmp);
  if (setup) setup(io.Params());
  TPxMemoryStream out;
  io.SaveToStreamJpeg(out);
  EXPECT_FALSE(io.Aborting());
  return out.Bytes();
}

// What a load leaves behind. The bitmap and the parameters are filled after a failed load too,
// because the damage tests look at partly decoded rows and at warning counts.
struct TLoaded {
  bool ok = false;
  TPxBitmap bmp;
  TIOParams params;
};

// The loader works straight on the bitmap inside the result, and the parameters are copied out
// before the local TPixIO goes away. Each call also checks that the return value and Aborting()
// tell the same story, for good and for damaged data.
TLoaded Load(const Bytes& data, const std::function<void(TIOParams&)>& setup = {}) {
  TLoaded r;
  TPixIO io(r.bmp);
  if (setup) setup(io.Params());
  TPxMemoryStream in(data.data(), data.size());
  r.ok = io.LoadFromStreamJpeg(in);
  EXPECT_EQ(r.ok, !io.Aborting());
  r.params = io.Params();
  return r;
}

// Sampling byte (h << 4 | v) of the first component in the frame header, -1 when none.
int LumaSampling(const Bytes& jpg) {
  // The walk starts behind the two-byte start marker. The bound keeps i + 11, the furthest byte
  // read below, inside the data.
  for (size_t i = 2; i + 12 < jpg.size();) {
    if (jpg[i] != 0xFF) return -1;
    const int m = jpg[i + 1];
    const size_t len = size_t(jpg[i + 2]) << 8 | jpg[i + 3];
    // Baseline, extended and progressive frames share one layout: marker 2 bytes, length 2,
    // precision 1, height 2, width 2, component count 1, component id 1. That puts the first
    // sampling byte at offset 11.
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) return jpg[i + 11];
    // The segment length counts its own two bytes but not the two marker bytes, hence 2 + len.
    i += 2 + len;
  }
  return -1;
}

// libjpeg encoding for fixtures that our writer cannot make.
struct TLibjpegFixture {
  int width = 32, height = 24;
  // The colour space and the component count below describe the same input rows and must be
  // changed together.
  J_COLOR_SPACE in = JCS_RGB;
  int components = 3;
  // JFIF units: 1 is dots per inch, 2 is dots per centimetre, and 0 means the two numbers give
  // only an aspect ratio.
  int densityUnit = 1, xDensity = 72, yDensity = 72;
  bool jfif = true;
  std::vector<std::pair<int, Bytes>> markers;
  // Takes effect only when EncodeLibjpeg also gets a tables pointer: writing the tables first is
  // what marks them as sent, and libjpeg still emits tables that are not marked.
  bool abbreviated = false; // image without tables
};

// Compresses a synthetic pattern with plain libjpeg and optionally hands out the tables as a
// stream of their own. The standard error manager ends the process on a libjpeg error, so the
// settings of a fixture have to be valid.
Bytes EncodeLibjpeg(const TLibjpegFixture& f, Bytes* tables = nullptr) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  c.image_width = JDIMENSION(f.width);
  c.image_height = JDIMENSION(f.height);
  c.input_components = f.components;
  c.in_color_space = f.in;
  jpeg_set_defaults(&c);
  c.write_JFIF_header = f.jfif ? TRUE : FALSE;
  c.density_unit = UINT8(f.densityUnit);
  c.X_density = UINT16(f.xDensity);
  c.Y_density = UINT16(f.yDensity);
  // The tables must be written before the image. jpeg_write_tables marks them as sent, and
  // jpeg_start_compress with FALSE then leaves them out, which gives an image that cannot be
  // decoded alone. With TRUE they are written again.
  if (tables) {
    jpeg_mem_dest(&c, &out, &size);
    jpeg_write_tables(&c);
    tables->assign(out, out + size);
    free(out);
    // jpeg_mem_dest allocates a buffer of its own when it is handed null and size 0. Without this
    // reset the second call would be given the buffer that was just freed.
    out = nullptr;
    size = 0;
  }
  jpeg_mem_dest(&c, &out, &size);
  jpeg_start_compress(&c, f.abbreviated ? FALSE : TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline. The
  // JFIF header is already out by then, so these follow it in list order.
  for (auto& [m, data] : f.markers) jpeg_write_marker(&c, m, data.data(), unsigned(data.size()));
  std::vector<uint8_t> row(size_t(f.width) * f.components);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and shifts the pattern
  // by 3 from row to row.
  while (c.next_scanline < c.image_height) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i * 7 + c.next_scanline * 3) & 0xFF);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes result(out, out + size);
  // The memory destination allocated this buffer with malloc and leaves it to the caller, so it is
  // freed here after the copy into result.
  free(out);
  jpeg_destroy_compress(&c);
  return result;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A minimal big-endian EXIF block with orientation and resolution in the first directory.
Bytes ExifApp1(int orientation, uint32_t xres, int unit) {
  // The six-byte Exif signature, then the big-endian TIFF header with the directory at offset 8,
  // then the entry count of 4. Adding an entry means changing that count and the 4 * 12 in the
  // offset below.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 4};
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    const uint8_t e[12] = {uint8_t(tag >> 8),    uint8_t(tag),         uint8_t(type >> 8),
                           uint8_t(type),        uint8_t(count >> 24), uint8_t(count >> 16),
                           uint8_t(count >> 8),  uint8_t(count),       uint8_t(value >> 24),
                           uint8_t(value >> 16), uint8_t(value >> 8),  uint8_t(value)};
    b.insert(b.end(), e, e + 12);
  };
  // Offsets count from the TIFF header, not from the Exif signature: 8 + 2 + 48 + 4 = 62, which is
  // index 68 in the vector.
  const uint32_t rational = 8 + 2 + 4 * 12 + 4; // behind the directory
  // A 16-bit value sits at the front of the four-byte value field, so in big-endian order it has
  // to be shifted into the upper half. Orientation 6 becomes 00 06 00 00.
  entry(0x0112, 3, 1, uint32_t(orientation) << 16);
  entry(0x011A, 5, 1, rational);
  // Horizontal and vertical resolution point to the same rational, so one value serves both.
  entry(0x011B, 5, 1, rational);
  entry(0x0128, 3, 1, uint32_t(unit) << 16);
  // A zero offset says that no further directory follows; the rational with denominator 1 comes
  // straight after it.
  b.insert(b.end(), {0, 0, 0, 0});
  b.insert(b.end(), {uint8_t(xres >> 24), uint8_t(xres >> 16), uint8_t(xres >> 8), uint8_t(xres), 0,
                     0, 0, 1});
  return b;
}

// ---- Writing and reading back

struct TRoundTripCase {
  const char* name;
  TIOJPEGColorspace space;
  TIOJPEGCromaSubsampling subsampling;
  bool progressive;
  int expectedSamples;
  int expectedLumaSampling; // -1: not checked
  // Largest channel difference allowed against the original. The grey case does not use it, since
  // its pixels are only checked for being neutral.
  int tolerance;
};

class JpegRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

TEST_P(JpegRoundTrip, DecodesCloseToTheOriginal) {
  const TRoundTripCase& c = GetParam();
  // Odd sides that are no multiple of 8 leave partly filled blocks at the right and bottom edges.
  TPxBitmap original = Gradient(67, 45);
  const Bytes jpg = Save(original, [&](TIOParams& p) {
    p.JPEG_ColorSpace = c.space;
    p.JPEG_CromaSubsampling = c.subsampling;
    p.JPEG_Progressive = c.progressive;
    p.JPEG_Quality = 95;
  });
  ASSERT_GT(jpg.size(), 100u);
  if (c.expectedLumaSampling >= 0) EXPECT_EQ(LumaSampling(jpg), c.expectedLumaSampling);

  TLoaded r = Load(jpg);
  ASSERT_TRUE(r.ok);
  // The default load yields 24-bit colour for every colour space in the list, grey and CMYK
  // included. SamplesPerPixel below still describes the file, so it is 1 for grey and 4 for CMYK.
  EXPECT_EQ(r.bmp.PixelFormat(), px24RGB);
  EXPECT_EQ(r.params.Width(), 67);
  EXPECT_EQ(r.params.Height(), 45);
  EXPECT_EQ(r.params.JPEG_ColorSpace, c.space);
  EXPECT_EQ(r.params.SamplesPerPixel, c.expectedSamples);
  EXPECT_EQ(r.params.JPEG_Progressive, c.progressive);
  EXPECT_EQ(r.params.FileType, ioJPEG);
  // A grey file has lost the colours of the gradient, so comparing it with the original would say
  // nothing. Equal channels show that it was expanded properly.
  if (c.space == ioJPEG_GRAYLEV) {
    const TRGB p = r.bmp.GetPixels(30, 20);
    EXPECT_TRUE(p.r == p.g && p.g == p.b);
  } else {
    EXPECT_LE(MaxDiff(r.bmp, original), c.tolerance);
  }
}

// In the sampling byte 0x22 is luma at twice the chroma in both directions, 0x21 only across, and
// 0x11 no subsampling. The RGB case asks for ioJPEG_HIGH yet expects 0x11, so the setting must not
// thin out plain RGB channels.
INSTANTIATE_TEST_SUITE_P(
    Spaces, JpegRoundTrip,
    testing::Values(TRoundTripCase{"YCbCr420", ioJPEG_YCbCr, ioJPEG_HIGH, false, 3, 0x22, 12},
                    TRoundTripCase{"YCbCr422", ioJPEG_YCbCr, ioJPEG_MEDIUM, false, 3, 0x21, 12},
                    TRoundTripCase{"YCbCr444", ioJPEG_YCbCr, ioJPEG_NONE, false, 3, 0x11, 8},
                    TRoundTripCase{"Progressive", ioJPEG_YCbCr, ioJPEG_HIGH, true, 3, 0x22, 12},
                    TRoundTripCase{"RGB", ioJPEG_RGB, ioJPEG_HIGH, false, 3, 0x11, 8},
                    TRoundTripCase{"Grey", ioJPEG_GRAYLEV, ioJPEG_HIGH, false, 1, 0x11, 0},
                    TRoundTripCase{"CMYK", ioJPEG_CMYK, ioJPEG_HIGH, false, 4, -1, 14},
                    TRoundTripCase{"YCCK", ioJPEG_YCbCrK, ioJPEG_HIGH, false, 4, -1, 14}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegRead, NativePixelFormatKeepsGreyAndCmyk) {
  TPxBitmap original = Gradient(40, 30);
  // Each colour space is paired with the format a native load should give. YCCK ends up as pxCMYK
  // too, because its YCbCr part is converted back to ink values.
  struct {
    TIOJPEGColorspace space;
    TPxPixelFormat native;
  } cases[] = {{ioJPEG_GRAYLEV, px8g},
               {ioJPEG_CMYK, pxCMYK},
               {ioJPEG_YCbCrK, pxCMYK},
               {ioJPEG_YCbCr, px24RGB}};
  for (auto& c : cases) {
    const Bytes jpg = Save(original, [&](TIOParams& p) { p.JPEG_ColorSpace = c.space; });
    TLoaded native = Load(jpg, [](TIOParams& p) { p.NativePixelFormat = true; });
    ASSERT_TRUE(native.ok);
    EXPECT_EQ(native.bmp.PixelFormat(), c.native) << c.space;
    TLoaded plain = Load(jpg);
    EXPECT_EQ(plain.bmp.PixelFormat(), px24RGB);
    // The native CMYK pixels convert to the same colours as the default load.
    EXPECT_LE(MaxDiff(native.bmp, plain.bmp), 1) << c.space;
  }
}

TEST(JpegRead, CmykConvertsWithTheImageModelFormula) {
  // Two pixels with stored values where 255 means no ink. For the first, R is 255 * 200 / 255 =
  // 200, G is 128 * 200 / 255 = 100 and B is 0. The second has K = 0, full black, so its colour
  // values must not matter.
  uint8_t cmyk[8] = {255, 128, 0, 200, 10, 20, 30, 0};
  uint8_t bgr[6];
  JpegCmykRowToBgr(cmyk, bgr, 2, false);
  EXPECT_EQ(bgr[2], 200);             // R = k * c / 255
  EXPECT_EQ(bgr[1], 128 * 200 / 255); // G
  EXPECT_EQ(bgr[0], 0);               // B
  EXPECT_EQ(bgr[3] | bgr[4] | bgr[5], 0);
  uint8_t back[4];
  const uint8_t white[3] = {255, 255, 255};
  JpegBgrRowToCmyk(white, back, 1);
  EXPECT_EQ(back[0], 255);
  EXPECT_EQ(back[3], 255);
}

TEST(JpegWrite, QualityChangesSizeAndOptimalHuffmanShrinks) {
  TPxBitmap bmp = Gradient(128, 96);
  const Bytes q20 = Save(bmp, [](TIOParams& p) { p.JPEG_Quality = 20; });
  const Bytes q95 = Save(bmp, [](TIOParams& p) { p.JPEG_Quality = 95; });
  // Same quality as q95, so the coefficients are the same and only the Huffman tables, built from
  // this image's own statistics, can make the file smaller.
  const Bytes q95opt = Save(bmp, [](TIOParams& p) {
    p.JPEG_Quality = 95;
    p.JPEG_OptimalHuffman = true;
  });
  EXPECT_LT(q20.size(), q95.size());
  EXPECT_LT(q95opt.size(), q95.size());
  EXPECT_TRUE(Load(q95opt).ok);
}

TEST(JpegWrite, AlphaIsMergedOnWhiteAndTheImageIsLeftAlone) {
  TPxBitmap bmp = Quadrants(32, 32);
  bmp.AlphaChannel()->Fill(0); // fully transparent: the file shows white
  // The copy is taken before the save, so that a writer merging the alpha into the caller's pixels
  // would show up in the comparison.
  const TPxBitmap before(bmp);
  const Bytes jpg = Save(bmp);
  ASSERT_TRUE(bmp.HasAlphaChannel());
  EXPECT_EQ(MaxDiff(bmp, before), 0);
  // MaxDiff looks at colours only, so the alpha value needs a check of its own.
  EXPECT_EQ(bmp.GetAlpha(3, 3), 0);
  TLoaded r = Load(jpg);
  ASSERT_TRUE(r.ok);
  const TRGB p = r.bmp.GetPixels(5, 5);
  // The smallest channel is tested because this pixel is red in the source, 250, 0, 0. If the
  // alpha were ignored, the minimum would be near 0 instead of near 255.
  EXPECT_GE(std::min({p.r, p.g, p.b}), 250);
}

TEST(JpegWrite, OtherFormatsAreConvertedOnACopy) {
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(20, 10, px8g));
  grey.Fill(90);
  const Bytes jpg = Save(grey);
  EXPECT_EQ(grey.PixelFormat(), px8g);
  TLoaded r = Load(jpg);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.bmp.GetPixels(4, 4).g, 90, 2);
}

TEST(JpegWrite, DensityIsWritten) {
  TPxBitmap bmp = Gradient(16, 16);
  // Two different values, so that swapped axes would be noticed.
  TLoaded r = Load(Save(bmp, [](TIOParams& p) {
    p.DpiX = 150;
    p.DpiY = 75;
  }));
  EXPECT_EQ(r.params.DpiX, 150);
  EXPECT_EQ(r.params.DpiY, 75);
}

TEST(JpegWrite, ShortWriteAborts) {
  // A stream that accepts 300 bytes in total and then takes nothing more, like a full disk. With
  // 250 bytes stored, a write of 100 stores 50 and returns 50, and the next one returns 0.
  class TFullStream : public TPxMemoryStream {
  public:
    size_t Write(const void* b, size_t n) override {
      const size_t room = Size() >= 300 ? 0 : std::min<size_t>(n, 300 - size_t(Size()));
      return TPxMemoryStream::Write(b, room);
    }
  };
  TPxBitmap bmp = Gradient(300, 300);
  TPixIO io(bmp);
  TFullStream out;
  io.SaveToStreamJpeg(out);
  EXPECT_TRUE(io.Aborting());

  // The same save straight through WriteJpeg, because here a TPxFailure can be attached to the
  // progress record and the recorded reason read back.
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxFailure failure;
  progress.Failure = &failure;
  TFullStream direct;
  WriteJpeg(direct, bmp, params, progress);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(failure.Code, pxfIOError);
}

// ---- Scaled decoding

TEST(JpegRead, ScaledSizes) {
  TPxBitmap bmp = Gradient(100, 60);
  const Bytes jpg = Save(bmp);
  // Scaled sides round up: 100 / 8 gives 13 and 60 / 8 gives 8. The automatic choice takes the
  // strongest reduction that still covers the target fitted to the image's aspect ratio. A 20 x 20
  // target becomes 20 x 12, which 25 x 15 covers and 13 x 8 does not. A 60 x 500 target becomes 60
  // x 36, and half size, 50 wide, is already too small.
  struct {
    TIOJPEGScale scale;
    int loadW, loadH;
    int w, h, used;
  } cases[] = {
      {ioJPEG_FULLSIZE, 0, 0, 100, 60, 1},  {ioJPEG_HALF, 0, 0, 50, 30, 2},
      {ioJPEG_QUARTER, 0, 0, 25, 15, 4},    {ioJPEG_EIGHTH, 0, 0, 13, 8, 8},
      {ioJPEG_AUTOCALC, 0, 0, 100, 60, 1},  {ioJPEG_AUTOCALC, 20, 20, 25, 15, 4},
      {ioJPEG_AUTOCALC, 12, 12, 13, 8, 8},  {ioJPEG_AUTOCALC, 60, 500, 100, 60, 1},
      {ioJPEG_AUTOCALC, 50, 50, 50, 30, 2},
  };
  for (auto& c : cases) {
    TLoaded r = Load(jpg, [&](TIOParams& p) {
      p.JPEG_Scale = c.scale;
      p.LoadToWidth = c.loadW;
      p.LoadToHeight = c.loadH;
    });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bmp.Width(), c.w) << c.scale << " " << c.loadW;
    EXPECT_EQ(r.bmp.Height(), c.h) << c.scale << " " << c.loadW;
    EXPECT_EQ(r.params.JPEG_Scale_Used, c.used) << c.scale << " " << c.loadW;
    // The original size is kept in the parameters whatever reduction was used.
    EXPECT_EQ(r.params.OriginalWidth, 100);
    EXPECT_EQ(r.params.OriginalHeight, 60);
  }
}

TEST(JpegRead, AutoScaleFollowsTheAspectCorrectedTarget) {
  // 4000 x 3000 with a target of 800 x 800: the target becomes 800 x 600, and 1/4 still covers it.
  TPxBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(4000, 3000, px24RGB));
  bmp.Fill(0x336699);
  const Bytes jpg = Save(bmp, [](TIOParams& p) { p.JPEG_Quality = 10; });
  TLoaded r = Load(jpg, [](TIOParams& p) {
    p.JPEG_Scale = ioJPEG_AUTOCALC;
    p.LoadToWidth = p.LoadToHeight = 800;
  });
  ASSERT_TRUE(r.ok);
  // A reduction of 8 would give 500 x 375, less than the 800 x 600 needed, so 4 is the strongest
  // that fits.
  EXPECT_EQ(r.bmp.Width(), 1000);
  EXPECT_EQ(r.bmp.Height(), 750);
  EXPECT_EQ(r.params.JPEG_Scale_Used, 4);
}

TEST(JpegRead, ExifThumbnailRequestWithoutThumbnailDecodesSmall) {
  TPxBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(1200, 900, px24RGB));
  bmp.Fill(0x204080);
  TLoaded r = Load(Save(bmp), [](TIOParams& p) { p.JPEG_GetExifThumbnail = true; });
  ASSERT_TRUE(r.ok);
  // At least 300 x 300 reduced to the aspect ratio (300 x 225): a quarter of the image.
  EXPECT_EQ(r.bmp.Width(), 300);
  EXPECT_EQ(r.bmp.Height(), 225);
  // The reduction is internal to the request: JPEG_Scale still reads full size after a load that
  // decoded a quarter.
  EXPECT_EQ(r.params.JPEG_Scale, ioJPEG_FULLSIZE);
}

TEST(JpegRead, InfoOnlyGivesTheUnscaledSize) {
  TPxBitmap bmp = Gradient(100, 60);
  const Bytes jpg = Save(bmp);
  TIOParams params;
  params.JPEG_Scale = ioJPEG_HALF;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream in(jpg.data(), jpg.size());
  // No bitmap is passed, since the last flag before progress asks for the header only. Width and
  // height then stay at the file's 100 x 60, while JPEG_Scale_Used already tells the factor of 2
  // that a real load would apply.
  ReadJpeg(in, nullptr, nullptr, false, -1, false, false, false, true, false, true, progress,
           params);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(params.Width(), 100);
  EXPECT_EQ(params.Height(), 60);
  EXPECT_EQ(params.JPEG_Scale_Used, 2);
}

TEST(JpegRead, CallerOptionsMaxRowsYCbCrAndInvertedCmyk) {
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(32, 64, px24RGB));
  grey.Fill(0x808080);
  // Calls ReadJpeg directly, because these options are arguments of it. Each call starts with
  // fresh parameters and a fresh abort flag, but the reads below share one bitmap, so every read
  // has to replace the contents left by the one before.
  auto read = [](const Bytes& jpg, int maxRows, bool native, bool invert, bool keepYCbCr,
                 TPxBitmap& bmp) {
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream in(jpg.data(), jpg.size());
    ReadJpeg(in, nullptr, &bmp, native, maxRows, false, false, invert, true, keepYCbCr, false,
             progress, params);
    return !aborting;
  };
  const Bytes ycc = Save(grey);
  TPxBitmap bmp;
  // Reading fewer rows than the image has is not a failure; the rest stays black.
  ASSERT_TRUE(read(ycc, 10, false, false, false, bmp));
  EXPECT_EQ(bmp.Height(), 64);
  // With a limit of 10, row 9 is the last one decoded, and row 40 lies well inside the part that
  // was not read.
  EXPECT_NEAR(bmp.GetPixels(5, 9).g, 128, 2);
  EXPECT_EQ(bmp.GetPixels(5, 40).g, 0);
  // Kept YCbCr: a mid grey is Y 128 with neutral chroma.
  ASSERT_TRUE(read(ycc, -1, false, false, true, bmp));
  const uint8_t* p = bmp.Scanline(20);
  EXPECT_NEAR(p[0], 128, 2);
  EXPECT_NEAR(p[1], 128, 2);
  EXPECT_NEAR(p[2], 128, 2);
  // Inverted CMYK turns the mid grey's complement around.
  const Bytes cmyk = Save(grey, [](TIOParams& q) { q.JPEG_ColorSpace = ioJPEG_CMYK; });
  ASSERT_TRUE(read(cmyk, -1, false, false, false, bmp));
  // The first result is kept as a number because the second read overwrites the same bitmap.
  const int plain = bmp.GetPixels(3, 3).g;
  ASSERT_TRUE(read(cmyk, -1, false, true, false, bmp));
  EXPECT_NE(bmp.GetPixels(3, 3).g, plain);
}

// ---- Markers, density, metadata

TEST(JpegMarkers, RoundTripInFileOrderWithoutTheJfifHeader) {
  TLibjpegFixture f;
  // The comment stands between two APP1 blocks, and the APP15 block of 60000 bytes comes close to
  // the 16-bit length limit. Only the JFIF header that libjpeg writes itself is missing from the
  // loaded list, hence five entries; the second APP0 has to survive.
  f.markers = {{JPEG_APP0, Text("JFXX-second-app0")},
               {JPEG_APP0 + 1, Text("first app1")},
               {JPEG_COM, Text("a comment")},
               {JPEG_APP0 + 1, Text("second app1")},
               {JPEG_APP0 + 15, Bytes(60000, 0xAB)}};
  TLoaded r = Load(EncodeLibjpeg(f));
  ASSERT_TRUE(r.ok);
  const TPxJPEGMarkerList& list = r.params.JPEG_MarkerList;
  ASSERT_EQ(list.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list.MarkerType(i), f.markers[size_t(i)].first);
    EXPECT_EQ(list.MarkerData(i), f.markers[size_t(i)].second);
  }

  // Saved again, the markers come back sorted by type (stable within a type).
  TLoaded again = Load(Save(r.bmp, [&](TIOParams& p) { p.JPEG_MarkerList = list; }));
  const TPxJPEGMarkerList& saved = again.params.JPEG_MarkerList;
  ASSERT_EQ(saved.Count(), 5);
  // The comment marker, 0xFE, has the highest type and moves from third place to last. The two
  // APP1 blocks must keep their relative order, which the data checks below confirm.
  const uint8_t order[] = {0xE0, 0xE1, 0xE1, 0xEF, 0xFE};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(saved.MarkerType(i), order[i]);
  EXPECT_EQ(saved.MarkerData(1), Text("first app1"));
  EXPECT_EQ(saved.MarkerData(2), Text("second app1"));
}

TEST(JpegMarkers, Adobe14IsNotWrittenTwice) {
  TPxBitmap bmp = Gradient(16, 16);
  const Bytes first = Save(bmp, [](TIOParams& p) { p.JPEG_ColorSpace = ioJPEG_CMYK; });
  TLoaded r = Load(first);
  // The first save put an Adobe marker, APP14, into the file, and the load kept it in the list.
  // Handing that list to a second CMYK save offers the writer the same marker that it produces
  // itself.
  ASSERT_GE(r.params.JPEG_MarkerList.IndexOf(0xEE), 0);
  const Bytes second = Save(bmp, [&](TIOParams& p) {
    p.JPEG_ColorSpace = ioJPEG_CMYK;
    p.JPEG_MarkerList = r.params.JPEG_MarkerList;
  });
  TLoaded again = Load(second);
  int adobe = 0;
  for (const auto& m : again.params.JPEG_MarkerList.Items()) adobe += m.Type == 0xEE;
  EXPECT_EQ(adobe, 1);
}

TEST(JpegMarkers, OversizedBlockIsLeftOutAndTheSaveSucceeds) {
  TPxBitmap bmp = Gradient(16, 16);
  TPxJPEGMarkerList list;
  // A segment length has 16 bits and includes its own two bytes, so 65533 bytes of data are the
  // most a marker can hold, and 70000 cannot be written as one.
  list.Add(JPEG_APP0 + 1, Bytes(70000, 0x11));
  list.Add(JPEG_COM, Text("kept"));
  TLoaded r = Load(Save(bmp, [&](TIOParams& p) { p.JPEG_MarkerList = list; }));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.params.JPEG_MarkerList.Count(), 1);
  EXPECT_EQ(r.params.JPEG_MarkerList.MarkerData(0), Text("kept"));
}

TEST(JpegDensity, UnitsAndExifFallback) {
  // For unit 2 the value is converted from centimetres: 118 * 2.54 = 299.72, cut to 299. EXIF
  // counts only when the JFIF header has no real unit, so the last row keeps its 200 although the
  // EXIF block says 300.
  struct {
    int unit, x, y;
    bool exif;
    int dpiX, dpiY;
  } cases[] = {
      {1, 72, 96, false, 72, 96},    {2, 118, 118, false, 299, 299}, {0, 1, 1, true, 300, 300},
      {0, 1, 1, false, 300, 300}, // aspect only and no EXIF: the default resolution
      {1, 200, 200, true, 200, 200},
  };
  // The row with neither a unit nor EXIF expects 300, so the library default is set to that value
  // first.
  PxGlobals().DefaultDpiX = PxGlobals().DefaultDpiY = 300;
  for (auto& c : cases) {
    TLibjpegFixture f;
    f.densityUnit = c.unit;
    f.xDensity = c.x;
    f.yDensity = c.y;
    if (c.exif) f.markers = {{JPEG_APP0 + 1, ExifApp1(1, 300, 2)}};
    TLoaded r = Load(EncodeLibjpeg(f));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.params.DpiX, c.dpiX) << c.unit << " " << c.x;
    EXPECT_EQ(r.params.DpiY, c.dpiY) << c.unit << " " << c.x;
  }
}

TEST(JpegMetadata, XmpIsReadAndRewrittenFromXmpInfo) {
  TLibjpegFixture f;
  // The 29 signature bytes mark an APP1 block as XMP. XMP_Info holds only the packet behind them.
  Bytes xmp(kJpegXmpSignature, kJpegXmpSignature + 29);
  const std::string packet = "<x:xmpmeta>old</x:xmpmeta>";
  xmp.insert(xmp.end(), packet.begin(), packet.end());
  f.markers = {{JPEG_APP0 + 1, xmp}};
  TLoaded r = Load(EncodeLibjpeg(f));
  EXPECT_EQ(r.params.XMP_Info, packet);

  TLoaded again = Load(Save(r.bmp, [&](TIOParams& p) {
    // The old XMP block is still in the marker list passed to the writer. The count of 1 below
    // shows that the new text replaces it and does not join it.
    p.JPEG_MarkerList = r.params.JPEG_MarkerList;
    p.XMP_Info = "<x:xmpmeta>new</x:xmpmeta>";
  }));
  EXPECT_EQ(again.params.XMP_Info, "<x:xmpmeta>new</x:xmpmeta>");
  EXPECT_EQ(again.params.JPEG_MarkerList.Count(), 1);
}

TEST(JpegMetadata, IccProfileRoundTripsInChunks) {
  TPxBitmap bmp = Gradient(16, 16);
  Bytes profile(70000);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 31);
  const Bytes jpg = Save(bmp, [&](TIOParams& p) { p.InputICCProfile = profile; });
  TLoaded r = Load(jpg);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.InputICCProfile, profile);
  int app2 = 0;
  for (const auto& m : r.params.JPEG_MarkerList.Items()) app2 += m.Type == 0xE2;
  // Seventy thousand bytes would fit into two segments of the largest size, so three means the
  // writer cuts smaller chunks. A change of its chunk size changes this count.
  EXPECT_EQ(app2, 3);
}

TEST(JpegMetadata, IncompleteIccProfileIsDropped) {
  TLibjpegFixture f;
  Bytes chunk = Text("ICC_PROFILE");
  // The zero ends the signature text, then come the chunk number and the chunk total.
  chunk.insert(chunk.end(), {0, 1, 2, 'a', 'b', 'c'}); // chunk 1 of 2, the second is missing
  f.markers = {{JPEG_APP0 + 2, chunk}};
  TLoaded r = Load(EncodeLibjpeg(f));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.params.InputICCProfile.empty());
}

TEST(JpegMetadata, OrientationIsAppliedOnlyWhenAsked) {
  TPxBitmap original = Quadrants(48, 32);
  // Red top-left, green top-right, blue bottom-left, white bottom-right.
  const TRGB red = CreateRGB(250, 0, 0), green = CreateRGB(0, 250, 0);
  const TRGB blue = CreateRGB(0, 0, 250), white = CreateRGB(250, 250, 250);
  // Expected corners after turning. For orientation 6 the stored image is rotated a quarter to the
  // right, so the blue bottom-left corner arrives at the top left and 48 x 32 becomes 32 x 48.
  // Three corners are enough, as the fourth must be the remaining colour.
  struct {
    int orientation;
    int w, h;
    TRGB topLeft, topRight, bottomLeft;
  } cases[] = {
      {1, 48, 32, red, green, blue},   {2, 48, 32, green, red, white},
      {3, 48, 32, white, blue, green}, {4, 48, 32, blue, white, red},
      {5, 32, 48, red, blue, green},   {6, 32, 48, blue, red, white},
      {7, 32, 48, white, green, blue}, {8, 32, 48, green, white, red},
  };
  // The quadrant colours differ by 250 in at least one channel, so a tolerance of 20 absorbs the
  // JPEG error without confusing two of them.
  auto near = [](TRGB a, TRGB b) {
    return std::abs(a.r - b.r) < 20 && std::abs(a.g - b.g) < 20 && std::abs(a.b - b.b) < 20;
  };
  for (auto& c : cases) {
    const Bytes jpg = Save(original, [&](TIOParams& p) {
      p.JPEG_ColorSpace = ioJPEG_YCbCr;
      // Full chroma and high quality keep the colours from bleeding across the quadrant borders.
      p.JPEG_CromaSubsampling = ioJPEG_NONE;
      p.JPEG_Quality = 95;
      p.JPEG_MarkerList.Add(0xE1, ExifApp1(c.orientation, 72, 2));
    });
    TLoaded plain = Load(jpg);
    // Without the option the pixels stay as stored, and the orientation is merely reported to the
    // caller.
    EXPECT_EQ(plain.bmp.Width(), 48);
    EXPECT_EQ(plain.params.EXIF_Orientation, c.orientation);

    TLoaded turned = Load(jpg, [](TIOParams& p) { p.JPEG_EnableAdjustOrientation = true; });
    ASSERT_TRUE(turned.ok);
    ASSERT_EQ(turned.bmp.Width(), c.w) << c.orientation;
    ASSERT_EQ(turned.bmp.Height(), c.h) << c.orientation;
    EXPECT_TRUE(near(turned.bmp.GetPixels(2, 2), c.topLeft)) << c.orientation;
    EXPECT_TRUE(near(turned.bmp.GetPixels(c.w - 3, 2), c.topRight)) << c.orientation;
    EXPECT_TRUE(near(turned.bmp.GetPixels(2, c.h - 3), c.bottomLeft)) << c.orientation;
    EXPECT_EQ(turned.params.EXIF_Orientation, 1);
    // The kept EXIF marker now says 1 too, so a saved copy is not turned twice.
    TPxJpegExifBasics exif;
    const auto& m = turned.params.JPEG_MarkerList.Item(0);
    ASSERT_TRUE(ParseJpegExifBasics(m.Data.data(), m.Data.size(), exif));
    EXPECT_EQ(exif.Orientation, 1);
  }
}

TEST(JpegMetadata, ExifParserRejectsBrokenBlocks) {
  TPxJpegExifBasics exif;
  Bytes good = ExifApp1(6, 300, 2);
  EXPECT_TRUE(ParseJpegExifBasics(good.data(), good.size(), exif));
  EXPECT_EQ(exif.Orientation, 6);
  EXPECT_DOUBLE_EQ(exif.XResolution, 300);
  // Every truncation of the block is handled without reading outside it.
  for (size_t n = 0; n < good.size(); ++n) {
    // Each cut gets a vector of its own with exactly n bytes, so a memory checker can see a read
    // past the end. The return value is ignored, since a block cut late may still hold usable
    // entries.
    Bytes cut(good.begin(), good.begin() + long(n));
    ParseJpegExifBasics(cut.data(), cut.size(), exif);
  }
  Bytes badOffset = good;
  // This is the low byte of the directory offset, which goes from 8 to 240, while the whole block
  // has only 76 bytes.
  badOffset[13] = 0xF0; // first directory far outside
  EXPECT_FALSE(ParseJpegExifBasics(badOffset.data(), badOffset.size(), exif));
}

// ---- Start search, stream header, tables

TEST(JpegStart, FoundWithin150Bytes) {
  TPxBitmap bmp = Gradient(16, 16);
  const Bytes jpg = Save(bmp);
  // The start marker must begin at an offset below 150: 149 is found and 150 is not. Without the
  // search only offset 0 counts.
  struct {
    size_t garbage;
    bool search;
    int64_t found;
  } cases[] = {{0, false, 0}, {0, true, 0}, {149, true, 149}, {150, true, -1}, {5, false, -1}};
  for (auto& c : cases) {
    Bytes data(c.garbage, 0x11);
    data.insert(data.end(), jpg.begin(), jpg.end());
    TPxMemoryStream s(data.data(), data.size());
    EXPECT_EQ(FindJpegStart(s, c.search), c.found) << c.garbage;
    // The search must put the stream back where it was, as callers go on reading from that
    // position.
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(JpegStart, LoadsBehindGarbage) {
  TPxBitmap bmp = Gradient(16, 16);
  const Bytes jpg = Save(bmp);
  // An ordinary load does the search by itself, so 100 bytes of garbage pass, and 200 lie beyond
  // the limit.
  for (auto [garbage, ok] : {std::pair{100, true}, std::pair{200, false}}) {
    Bytes data(size_t(garbage), 0x42);
    data.insert(data.end(), jpg.begin(), jpg.end());
    EXPECT_EQ(Load(data).ok, ok) << garbage;
  }
}

TEST(JpegStream, HeaderRoundTripLeavesThePositionBehindTheData) {
  TPxBitmap bmp = Gradient(20, 20);
  TPixIO io(bmp);
  io.StreamHeaders = true;
  TPxMemoryStream out;
  io.SaveToStreamJpeg(out);
  ASSERT_FALSE(io.Aborting());
  Bytes data = out.Bytes();
  ASSERT_EQ(std::memcmp(data.data(), "JFIF\0\0\0\0", 8), 0);
  // The header is eight bytes of signature and a little-endian length that counts the JPEG data
  // without the 12 header bytes.
  const uint32_t length = data[8] | data[9] << 8 | data[10] << 16 | uint32_t(data[11]) << 24;
  EXPECT_EQ(length, data.size() - 12);
  // Four foreign bytes follow the image. The reader must stop in front of them, so that a caller
  // can go on with whatever is stored next.
  data.insert(data.end(), {1, 2, 3, 4});

  TPxBitmap loaded;
  // The reader is not told about the header; StreamHeaders was set on the writing side only.
  TPixIO reader(loaded);
  TPxMemoryStream in(data.data(), data.size());
  EXPECT_TRUE(reader.LoadFromStreamJpeg(in));
  EXPECT_EQ(loaded.Width(), 20);
  EXPECT_EQ(in.Position(), int64_t(data.size()) - 4);
}

TEST(JpegTables, AbbreviatedImageNeedsItsTablesStream) {
  TLibjpegFixture f;
  f.abbreviated = true;
  Bytes tables;
  const Bytes image = EncodeLibjpeg(f, &tables);
  // A "tables" stream that holds a whole image is refused rather than half used.
  TLibjpegFixture whole;
  const Bytes notTables = EncodeLibjpeg(whole);
  // Variant 0 passes the right tables and must decode, variant 1 passes none, and variant 2 passes
  // the complete image as tables. The last two must abort.
  for (int variant : {0, 1, 2}) {
    const bool withTables = variant != 1;
    const Bytes& tableBytes = variant == 2 ? notTables : tables;
    TIOParams params;
    TPxBitmap bmp;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream in(image.data(), image.size());
    TPxMemoryStream tab(tableBytes.data(), tableBytes.size());
    ReadJpeg(in, withTables ? &tab : nullptr, &bmp, false, -1, false, false, false, true, false,
             false, progress, params);
    EXPECT_EQ(aborting, variant != 0) << variant;
    if (variant == 0) EXPECT_EQ(bmp.Width(), 32);
  }
}

// ---- Damaged data

TEST(JpegDamage, TruncatedFileKeepsTheDecodedRowsAndAborts) {
  TPxBitmap original = Gradient(64, 512);
  const Bytes jpg = Save(original, [](TIOParams& p) { p.JPEG_Quality = 90; });
  const Bytes cut(jpg.begin(), jpg.begin() + long(jpg.size() / 2));
  TLoaded r = Load(cut);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.bmp.Width(), 64);
  // The bitmap keeps the full height declared in the header, even though the later rows were not
  // decoded.
  ASSERT_EQ(r.bmp.Height(), 512);
  // Half of the data cannot reach all 512 rows, so only the upper part is compared, well above the
  // place where the data ends.
  TPxBitmap top(original, 0, 0, 63, 99);
  TPxBitmap decodedTop(r.bmp, 0, 0, 63, 99);
  EXPECT_LE(MaxDiff(top, decodedTop), 12);
}

TEST(JpegDamage, TruncatedHugeImageStaysCheap) {
  TPxBitmap small = Gradient(16, 16);
  Bytes jpg = Save(small);
  // Claim 60000 x 60000 and cut the data: only the rows near the data are decoded.
  for (size_t i = 2; i + 9 < jpg.size();) {
    const size_t len = size_t(jpg[i + 2]) << 8 | jpg[i + 3];
    if (jpg[i + 1] == 0xC0) {
      // Height is at offsets 5 and 6 and width at 7 and 8, high byte first; 0xEA60 is 60000.
      jpg[i + 5] = jpg[i + 7] = 0xEA;
      jpg[i + 6] = jpg[i + 8] = 0x60;
      break;
    }
    i += 2 + len;
  }
  TPxBitmap bmp;
  TPixIO io(bmp);
  TPxMemoryStream in(jpg.data(), jpg.size());
  EXPECT_FALSE(io.LoadFromStreamJpeg(in));
}

// A few hundred bytes that claim a large frame are refused before anything is allocated: a
// progressive file is buffered whole before its first row comes out (8192 x 8192 took 200 MB of
// coefficients, 65500 x 65500 exhausted the machine), and a sequential one allocated the whole
// image for a few rows of grey.
TEST(JpegDamage, FrameFarLargerThanItsDataIsRefusedBeforeAllocating) {
  TPxBitmap small = Gradient(16, 16);
  for (const bool progressive : {false, true}) {
    const Bytes jpg = Save(small, [&](TIOParams& p) { p.JPEG_Progressive = progressive; });
    for (const int side : {8192, 65500}) {
      SCOPED_TRACE(testing::Message() << (progressive ? "progressive " : "sequential ") << side);
      Bytes forged = jpg;
      bool patched = false;
      for (size_t i = 2; i + 9 < forged.size() && !patched;) {
        const size_t len = size_t(forged[i + 2]) << 8 | forged[i + 3];
        // The frame marker depends on the coding, 0xC2 for progressive and 0xC0 for baseline.
        // Looking for the wrong one would leave the file unpatched, which the assertion on patched
        // catches.
        if (forged[i + 1] == (progressive ? 0xC2 : 0xC0)) {
          forged[i + 5] = forged[i + 7] = uint8_t(side >> 8);
          forged[i + 6] = forged[i + 8] = uint8_t(side);
          patched = true;
        }
        i += 2 + len;
      }
      ASSERT_TRUE(patched);
      ASSERT_LT(forged.size(), 2000u);
      TLoaded r = Load(forged);
      EXPECT_FALSE(r.ok);
      // An empty bitmap shows that the refusal came before the image was allocated, not after some
      // decoding.
      EXPECT_TRUE(r.bmp.IsEmpty());
      // The header alone is still readable.
      TPixIO info;
      ASSERT_TRUE(info.ParamsFromBuffer(forged.data(), int64_t(forged.size()), ioJPEG));
      EXPECT_EQ(info.Params().Width(), side);
      EXPECT_EQ(info.Params().JPEG_Progressive, progressive);
    }
    // The real file still decodes.
    TLoaded r = Load(jpg);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bmp.Width(), 16);
  }
}

TEST(JpegDamage, GarbageFailsCleanly) {
  TPxBitmap good = Gradient(16, 16);
  const Bytes jpg = Save(good);
  Bytes random(4000);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (auto& b : random) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  Bytes noisyBody = jpg;
  for (size_t i = jpg.size() / 3; i < jpg.size(); i += 7) noisyBody[i] ^= 0x5A;
  Bytes hugeSof = jpg;
  for (size_t i = 2; i + 9 < hugeSof.size();) {
    const size_t len = size_t(hugeSof[i + 2]) << 8 | hugeSof[i + 3];
    if (hugeSof[i + 1] == 0xC0) {
      // All four size bytes at 0xFF claim 65535 on each side, above the 65500 that libjpeg
      // accepts.
      hugeSof[i + 5] = hugeSof[i + 6] = hugeSof[i + 7] = hugeSof[i + 8] = 0xFF;
      break;
    }
    i += 2 + len;
  }
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"soi only", {0xFF, 0xD8, 0xFF}},
      {"soi eoi", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"random", random},
      {"header only", Bytes(jpg.begin(), jpg.begin() + 200)},
      {"65535 x 65535", hugeSof},
      {"bad segment length", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}},
  };
  for (auto& [name, data] : cases) EXPECT_FALSE(Load(data).ok) << name;
  Load(noisyBody); // may or may not decode; must not crash
}

// The reason a read records: truncated data, a missing start, libjpeg's own text for damage.
TEST(JpegDamage, FailuresNameTheirReason) {
  TPxBitmap image = Gradient(64, 256);
  const Bytes jpg = Save(image, [](TIOParams& p) { p.JPEG_Quality = 90; });
  struct Case {
    const char* name;
    Bytes data;
    TPxFailureCode code;
    const char* text; // null: libjpeg's text, only checked to be there
  } const cases[] = {
      {"empty", {}, pxfMalformed, "JPEG: no start-of-image marker"},
      {"text", Text("not a JPEG at all"), pxfMalformed, "JPEG: no start-of-image marker"},
      {"cut in the header", Bytes(jpg.begin(), jpg.begin() + 100), pxfTruncated,
       "JPEG: the data ends before the image does"},
      {"cut in the data", Bytes(jpg.begin(), jpg.begin() + long(jpg.size() / 2)), pxfTruncated,
       "JPEG: the data ends before the image does"},
      {"bad segment length",
       {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9},
       pxfMalformed,
       nullptr},
  };
  for (const Case& c : cases) {
    TPxBitmap bmp;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxFailure failure;
    // The reason is recorded through this pointer, so it has to be set before ReadJpeg runs.
    progress.Failure = &failure;
    TPxMemoryStream in(c.data.data(), c.data.size());
    ReadJpeg(in, nullptr, &bmp, false, -1, false, false, false, true, false, false, progress,
             params);
    EXPECT_TRUE(aborting) << c.name;
    EXPECT_EQ(failure.Code, c.code) << c.name << ": " << failure.Text;
    // Where the text comes from libjpeg its wording is not pinned down. Being longer than the
    // "JPEG: " prefix shows that a message was added.
    if (c.text)
      EXPECT_EQ(failure.Text, c.text) << c.name;
    else
      EXPECT_GT(failure.Text.size(), std::string("JPEG: ").size()) << c.name;
  }
}

TEST(JpegErrors, MessagesCarryTheCode) {
  // The number in the text is the code plus one, so code 60 reads #61, while Code() returns the
  // value as it was passed in.
  EXPECT_STREQ(EPxJpegException(60).what(), "JPEG Corrupted (#61)");
  EXPECT_STREQ(EPxJpegException(21).what(), "Unsupported JPEG process (#22)");
  EXPECT_EQ(EPxJpegException(21).Code(), 21);
}

TEST(JpegEngine, NoEngineFailsLoadsAndSaves) {
  TPxBitmap bmp = Gradient(16, 16);
  const Bytes jpg = Save(bmp);
  // The engine choice is shared state behind a reference. The loop uses only EXPECT checks, which
  // do not leave the test, so the reset to pxenAuto after it is reached and later tests can load
  // again.
  for (TPxImagingEngine engine : {pxenNone, pxenWIC}) {
    ActiveJPEGEngine() = engine;
    EXPECT_FALSE(Load(jpg).ok);
    TPixIO io(bmp);
    TPxMemoryStream out;
    io.SaveToStreamJpeg(out);
    EXPECT_TRUE(io.Aborting());
  }
  ActiveJPEGEngine() = pxenAuto;
  EXPECT_TRUE(Load(jpg).ok);
}

TEST(JpegRead, WarningsAreReported) {
  TPxBitmap bmp = Gradient(64, 64);
  Bytes jpg = Save(bmp);
  // Without its end-of-image marker the file counts as truncated, with a warning.
  jpg.resize(jpg.size() - 2);
  TLoaded r = Load(jpg);
  EXPECT_FALSE(r.ok);
  EXPECT_GT(r.params.JPEG_WarningTot, 0);
  EXPECT_NE(r.params.JPEG_WarningCode, 0);
  // The rows are still delivered in full size although the load counts as failed.
  EXPECT_EQ(r.bmp.Height(), 64);
}

TEST(JpegFile, SaveAndLoadThroughFiles) {
  TPxBitmap bmp = Gradient(30, 20);
  qbtest::ScratchDir dir;
  const std::filesystem::path file = dir / "a.jpg";
  TPixIO io(bmp);
  io.SaveToFileJpeg(file);
  ASSERT_FALSE(io.Aborting());
  // Saving sets the file type in the parameters of the writing object as well.
  EXPECT_EQ(io.Params().FileType, ioJPEG);
  TPxBitmap loaded;
  TPixIO reader(loaded);
  EXPECT_TRUE(reader.LoadFromFileJpeg(file));
  EXPECT_EQ(loaded.Width(), 30);
}

} // namespace

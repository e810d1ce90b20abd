// Portable anymap reader and writer.
#include <gtest/gtest.h>

#include <string>

#include "formats/pnm/pnmcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the anymap reader and writer on small files built in memory, so that samples, header text
// and failure reasons can be compared exactly. B turns text into file bytes, Load runs the reader
// over them and returns the image, parameters and outcome together, and Save returns the written
// file as a string that can go back through B and Load. A literal passed to B ends at its first
// zero byte, so binary samples are mostly appended afterwards. Some tests go through TPixIO
// instead, and the last one calls the reader directly to cancel it part-way.
Bytes B(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The image and parameters are kept when ok is false too, because the refusal test looks at what a
// failed read leaves behind.
struct Loaded {
  bool ok = false;
  TPxBitmap image;
  TIOParams params;
};

Loaded Load(const Bytes& data, bool native = false, bool infoOnly = false,
            TPxFailure* failure = nullptr) {
  Loaded r;
  // Must be set before the read, as it selects the pixel format: 16-bit samples stay 16-bit when
  // it is true and are reduced to 8 bits otherwise.
  r.params.NativePixelFormat = native;
  TPxMemoryStream stream(data.data(), data.size());
  bool aborting = false;
  TProgressRec progress(aborting);
  progress.Failure = failure;
  ReadPxm(stream, &r.image, r.params, infoOnly, progress);
  r.ok = !aborting;
  return r;
}

// An aborted write is recorded as a test failure but does not stop the caller, which still gets
// the bytes written so far.
std::string Save(const TPxBitmap& image, int bps, int spp, std::vector<std::string> comments = {},
                 TPxmTarget target = pxmAny) {
  TIOParams params;
  params.BitsPerSample = bps;
  params.SamplesPerPixel = spp;
  params.PXM_Comments = std::move(comments);
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WritePxm(out, image, params, progress, target);
  EXPECT_FALSE(aborting);
  // The length is passed explicitly because pixel data may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(out.Data()), size_t(out.Size()));
}

TRGB Px(const TPxBitmap& image, int x, int y) {
  return image.GetPixels(x, y);
}

TEST(PnmCodec, TextBitmap) {
  // The x between two digits acts as a separator, so the second row reads 1, 0, 1.
  const Loaded r = Load(B("P1\n# tiny\n3 2\n0 1 0\n1x0 1\n"));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.image.PixelFormat(), px1g);
  // A 1 in the file is black while a set pixel in the bitmap is white, so 0 1 0 becomes true,
  // false, true.
  const bool white[2][3] = {{true, false, true}, {false, true, false}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(r.image.Pixels_px1g(x, y), white[y][x]) << x << y;
  EXPECT_EQ(r.params.PXM_Comments, std::vector<std::string>{"tiny"});
  EXPECT_EQ(r.params.BitsPerSample, 1);
}

TEST(PnmCodec, TextGreyAndColourScale) {
  const Loaded g = Load(B("P2 2 1 15\n15 7"));
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(Px(g.image, 0, 0), (TRGB{255, 255, 255}));
  // The scaled value is 119: samples are stretched from 0..15 to 0..255 and the fraction is
  // dropped.
  EXPECT_EQ(Px(g.image, 1, 0).r, 7 * 255 / 15);
  const Loaded c = Load(B("P3 1 1 255 10 20 30"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(Px(c.image, 0, 0).r, 10);
  EXPECT_EQ(Px(c.image, 0, 0).g, 20);
  EXPECT_EQ(Px(c.image, 0, 0).b, 30);
  EXPECT_EQ(c.params.SamplesPerPixel, 3);
  // Samples above the maximum are clamped to it.
  const Loaded over = Load(B("P2 1 1 15 99999"));
  ASSERT_TRUE(over.ok);
  EXPECT_EQ(Px(over.image, 0, 0).r, 255);
}

TEST(PnmCodec, BinaryBitmapIsInvertedBothWays) {
  Bytes file = B("P4 10 2\n");
  // Ten pixels take two bytes per row, and the six unused bits at the end of each row are zero.
  file.insert(file.end(), {0xA5, 0x40, 0x0F, 0xC0});
  const Loaded r = Load(file);
  ASSERT_TRUE(r.ok);
  // The stored byte is the complement of the file's: 0xA5 is 10100101 and 0x5A is 01011010.
  EXPECT_EQ(r.image.Scanline(0)[0], 0x5A);
  // The second byte is 0x40, or 01000000, so pixel 8 is 0 (white) and pixel 9 is 1 (black).
  EXPECT_FALSE(r.image.Pixels_px1g(9, 0));
  EXPECT_TRUE(r.image.Pixels_px1g(8, 0));
  // A byte-exact match also requires the writer to put zeros back in the padding bits.
  EXPECT_EQ(Save(r.image, 1, 1), std::string(file.begin(), file.end()));
}

TEST(PnmCodec, BinaryGreyAndColour) {
  Bytes grey = B("P5 2 1 15\n");
  grey.insert(grey.end(), {15, 3});
  const Loaded g = Load(grey);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(Px(g.image, 0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(Px(g.image, 1, 0).g, 3 * 255 / 15);

  Bytes wide = B("P6 1 1 65535\n");
  // Samples above 8 bits are stored high byte first: red 0xFFFF, green 0x8000, blue 0x0100.
  wide.insert(wide.end(), {0xFF, 0xFF, 0x80, 0x00, 0x01, 0x00});
  const Loaded w = Load(wide);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.params.BitsPerSample, 16);
  EXPECT_EQ(Px(w.image, 0, 0).r, 255);
  // Scaling truncates, so 0x8000 gives 127 and 0x0100 gives 0.
  EXPECT_EQ(Px(w.image, 0, 0).g, 0x8000 * 255 / 65535);
  EXPECT_EQ(Px(w.image, 0, 0).b, 0x100 * 255 / 65535);

  const Loaded n = Load(wide, true);
  ASSERT_TRUE(n.ok);
  ASSERT_EQ(n.image.PixelFormat(), px48RGB);
  const TRGB48 s = reinterpret_cast<const TRGB48*>(n.image.Scanline(0))[0];
  // TRGB48 lists red first, unlike TRGB, whose initialisers run blue, green, red.
  EXPECT_EQ(s, (TRGB48{0xFFFF, 0x8000, 0x0100}));

  Bytes grey16 = B("P5 1 1 1000\n");
  grey16.insert(grey16.end(), {0x01, 0xF4}); // 500
  const Loaded g16 = Load(grey16, true);
  ASSERT_TRUE(g16.ok);
  ASSERT_EQ(g16.image.PixelFormat(), px16g);
  // The native format is stretched to the full 16-bit range as well: 500 of 1000 becomes 32767.
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(g16.image.Scanline(0))[0], 500 * 65535 / 1000);
}

// One-byte samples over several rows of an odd width: every pixel against trunc(v x 255 / max)
// (samples above the maximum clamped), in every output the reader has for them.
TEST(PnmCodec, ByteSamplesEveryRowAndChannel) {
  const int w = 5, h = 3;
  const struct {
    char kind;
    int max;
    bool native;
    TPxPixelFormat format;
  } cases[] = {
      {'6', 255, false, px24RGB}, {'6', 200, false, px24RGB}, {'6', 255, true, px24RGB},
      {'5', 255, false, px24RGB}, {'5', 31, false, px24RGB},  {'5', 255, true, px8g},
      {'5', 100, true, px8g},
  };
  for (const auto& c : cases) {
    const int samples = c.kind == '6' ? 3 : 1;
    Bytes file = B(std::string("P") + c.kind + " " + std::to_string(w) + " " + std::to_string(h) +
                   " " + std::to_string(c.max) + "\n");
    // The values wrap at 256 and rise above the smaller maxima: sample 6 is 233, which a maximum
    // of 200 must clamp.
    for (int i = 0; i < w * h * samples; ++i) file.push_back(uint8_t(i * 37 + 11));
    const Loaded r = Load(file, c.native);
    const std::string name = std::string("P") + c.kind + " max " + std::to_string(c.max);
    ASSERT_TRUE(r.ok) << name;
    ASSERT_EQ(r.image.PixelFormat(), c.format) << name;
    // Repeats the generator and clamps before scaling. With a maximum of 100, sample 1 is 48 and
    // gives 48 x 255 / 100 = 122, while sample 2 is 85 and gives 216.
    auto expect = [&](int i) {
      return uint8_t(std::min(int(uint8_t(i * 37 + 11)), c.max) * 255 / c.max);
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Index of the pixel's first sample in the file, which has no padding between rows.
        const int i = (y * w + x) * samples;
        if (c.format == px8g) {
          EXPECT_EQ(r.image.Scanline(y)[x], expect(i)) << name << " " << x << "," << y;
          continue;
        }
        // The file stores red, green, blue and TRGB takes blue first, so the third sample comes
        // first here.
        const TRGB want = samples == 3 ? TRGB{expect(i + 2), expect(i + 1), expect(i)}
                                       : TRGB{expect(i), expect(i), expect(i)};
        EXPECT_EQ(Px(r.image, x, y), want) << name << " " << x << "," << y;
      }
  }
}

TEST(PnmCodec, RefusesBadHeadersAndShortData) {
  // The messages are compared whole, so a change of wording in the reader has to be repeated here.
  const char* kMagic = "PNM: the file does not start with P1 to P6";
  const char* kSize = "PNM: the width or height is not a positive number";
  const char* kMax = "PNM: the maximum value is not a number from 1 to 65535";
  const char* kShort = "PNM: the pixel data is shorter than the image";
  const char* kCut = "PNM: the header is cut short";
  // Each short entry is just below what its header needs or far below it. "P4 9 2" needs two bytes
  // per row, four in all, and has three. The P1 entry has five of six digits, so row 0 is complete
  // and the message names row 1, counted from zero. The nine-digit sizes do parse, and their
  // 6-byte pixels come to about 2.8 x 10^17 bytes, far past a 32-bit count.
  const struct {
    const char* text;
    const char* reason;
  } table[] = {
      {"P7 1 1 255\n\x01", kMagic},
      {"P5 0 1 255\n\x01", kSize},
      {"P5 1 x 255\n\x01", kSize},
      {"P5 1 1 0\n\x01", kMax},
      {"P5 1 1 65536\n\x01", kMax},
      {"P5 1 1 99999999999999999999\n\x01", kMax},
      {"P5 2 2 255\n\x01\x02\x03", kShort}, // one byte short
      {"P6 1 1 65535\n\x01\x02\x03\x04\x05", kShort},
      {"P4 9 2\n\x01\x02\x03", kShort},
      {"P1 3 2 0 1 0 1 0", "PNM: the pixel data ends at row 1"},
      {"P3 1 1 255 1 2", kShort},
      {"P2 100000 100000 255 1", kShort},        // text samples the data cannot hold
      {"P3 2147483647 2147483647 255 1", kSize}, // ten digits: no number read
      {"P6 2147483647 2147483647 65535\n\x01", kSize},
      {"P6 214748364 214748364 65535\n\x01", kShort},
      {"", kMagic},
      {"P5", kCut},
  };
  for (const auto& t : table) {
    const char* c = t.text;
    TPxFailure failure;
    const Loaded r = Load(B(c), false, false, &failure);
    EXPECT_FALSE(r.ok) << c;
    EXPECT_EQ(failure.Text, t.reason) << c;
    // Text bitmaps are only known to be short once their pixels are read.
    if (std::string(c).substr(0, 2) != "P1") EXPECT_TRUE(r.image.IsEmpty()) << c;
  }
}

TEST(PnmCodec, InfoOnly) {
  // The data ends right after the maximum, so success shows that no pixels are needed. Comments
  // lose their outer spaces but keep inner ones.
  const Loaded r = Load(B("P6\n#a\n#  b c  \n640 480\n65535\n"), false, true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.Width(), 640);
  EXPECT_EQ(r.params.Height(), 480);
  EXPECT_EQ(r.params.BitsPerSample, 16);
  EXPECT_EQ(r.params.PXM_Comments, (std::vector<std::string>{"a", "b c"}));
  EXPECT_TRUE(r.image.IsEmpty());
}

TEST(PnmCodec, WriterVariants) {
  TPxBitmap image(2, 1, px24RGB, 0);
  image.SetPixels(0, 0, TRGB{10, 20, 255}); // blue 10, green 20, red 255
  image.SetPixels(1, 0, TRGB{255, 255, 255});
  // The explicit length is 11 header bytes plus 6 samples, written red first.
  EXPECT_EQ(Save(image, 8, 3), std::string("P6 2 1 255\n\xFF\x14\x0A\xFF\xFF\xFF", 17));
  // Widening to 16 bits repeats the byte, so 0x14 becomes 0x1414 and full white stays 0xFFFF.
  EXPECT_EQ(Save(image, 16, 3),
            std::string("P6 2 1 65535\n\xFF\xFF\x14\x14\x0A\x0A\xFF\xFF\xFF\xFF\xFF\xFF", 25));
  // The weights 21, 71 and 8 add up to 100, so white stays 255; the first pixel gives 6855 / 100 =
  // 68.
  const int grey = (255 * 21 + 20 * 71 + 10 * 8) / 100;
  const std::string rgb8("P6 2 1 255\n\xFF\x14\x0A\xFF\xFF\xFF", 17);
  // Parameters left from a palette or two-colour source never reduce colour by themselves.
  EXPECT_EQ(Save(image, 8, 1), rgb8);
  EXPECT_EQ(Save(image, 1, 1), rgb8);
  // Colour becomes grey or black and white only when a greymap or bitmap is asked for.
  EXPECT_EQ(Save(image, 8, 3, {}, pxmGreymap), std::string("P5 2 1 255\n") + char(grey) + '\xFF');
  // Reducing to grey must leave the caller's image as it was, because the next calls save the same
  // image.
  EXPECT_EQ(image.PixelFormat(), px24RGB);
  // Only the header is compared, so this does not fix which pixels turn black.
  EXPECT_EQ(Save(image, 8, 3, {}, pxmBitmap).substr(0, 7), "P4 2 1\n");
  EXPECT_EQ(Save(image, 8, 1, {"made here"}, pxmGreymap),
            std::string("P5 \n# made here\n2 1 255\n") + char(grey) + '\xFF');
  // Grey and black-and-white content with the matching parameters still gives P5 and P4.
  TPxBitmap greys(2, 1, px24RGB, 0x404040);
  EXPECT_EQ(Save(greys, 8, 1), std::string("P5 2 1 255\n\x40\x40", 13));
  TPxBitmap bw(2, 1, px24RGB, 0xFFFFFF);
  // White is written as 0 bits, and the length of 8 keeps that zero byte in the expected string.
  EXPECT_EQ(Save(bw, 1, 1), std::string("P4 2 1\n\x00", 8));
  // An explicit target wins over the parameters: asking for a pixmap gives 8-bit colour even with
  // 1 bit and 1 sample set.
  EXPECT_EQ(Save(bw, 1, 1, {}, pxmPixmap), std::string("P6 2 1 255\n") + std::string(6, '\xFF'));
}

TEST(PnmCodec, ExtensionsChooseTheVariant) {
  EXPECT_EQ(PxmTargetOf(".pbm"), pxmBitmap);
  EXPECT_EQ(PxmTargetOf(".PGM"), pxmGreymap);
  EXPECT_EQ(PxmTargetOf(".ppm"), pxmPixmap);
  EXPECT_EQ(PxmTargetOf(".pnm"), pxmAny);
  EXPECT_EQ(PxmTargetOf(""), pxmAny);
  // 16-bit grey keeps all 16 bits (0x1234, not 0x1212) as P5, and as P6 when a pixmap is asked.
  TPxBitmap g16(2, 1, px16g);
  // The bitmap holds native 16-bit words, while the file must have the high byte first.
  reinterpret_cast<uint16_t*>(g16.Scanline(0))[0] = 0x1234;
  reinterpret_cast<uint16_t*>(g16.Scanline(0))[1] = 0xFFFF;
  EXPECT_EQ(Save(g16, 16, 1), std::string("P5 2 1 65535\n\x12\x34\xFF\xFF", 17));
  EXPECT_EQ(Save(g16, 16, 1, {}, pxmGreymap), std::string("P5 2 1 65535\n\x12\x34\xFF\xFF", 17));
  EXPECT_EQ(Save(g16, 16, 1, {}, pxmPixmap),
            std::string("P6 2 1 65535\n\x12\x34\x12\x34\x12\x34") + std::string(6, '\xFF'));
  // 48-bit asked for a greymap: 16-bit weighted grey.
  TPxBitmap c48(1, 1, px48RGB);
  reinterpret_cast<TRGB48*>(c48.Scanline(0))[0] = {10000, 20000, 30000};
  // This is 18700, or 0x490C, so the two sample bytes are 0x49 and 0x0C.
  const unsigned grey = (10000 * 21 + 20000 * 71 + 30000 * 8) / 100;
  EXPECT_EQ(Save(c48, 16, 3, {}, pxmGreymap),
            std::string("P5 1 1 65535\n") + char(grey >> 8) + char(grey & 0xFF));
  // Through TPixIO: the file name's extension decides.
  qbtest::ScratchDir dir;
  TPxBitmap colour(2, 1, px24RGB, 0x0000FF);
  // The .pxm name forces no variant, so the colour content gives P6 although one sample per pixel
  // is set.
  for (const auto& [name, magic] :
       {std::pair{"a.pgm", "P5"}, {"a.ppm", "P6"}, {"a.pbm", "P4"}, {"a.pxm", "P6"}}) {
    TPixIO io(colour);
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 1;
    io.SaveToFile(dir.path() / name);
    ASSERT_FALSE(io.Aborting()) << name;
    const Bytes file = qbtest::ReadFileBytes(dir.path() / name);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 2), magic) << name;
  }
}

TEST(PnmCodec, SixteenBitImagesRoundTrip) {
  TPxBitmap image(2, 2, px48RGB, 0);
  auto* px = reinterpret_cast<TRGB48*>(image.Scanline(1));
  // The low value 0x0001 would be lost if either direction passed through 8 bits. It sits in the
  // last pixel of the last row, so row and column offsets matter too.
  px[1] = {0x1234, 0xABCD, 0x0001};
  const std::string file = Save(image, 16, 3);
  const Loaded r = Load(B(file), true);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.image.PixelFormat(), px48RGB);
  EXPECT_EQ(reinterpret_cast<const TRGB48*>(r.image.Scanline(1))[1], px[1]);
}

TEST(PnmCodec, ThroughPixIOWithComments) {
  TPxBitmap image(3, 2, px24RGB, 0);
  image.SetPixels(2, 1, TRGB{1, 2, 3});
  TPixIO io(image);
  io.Params().PXM_Comments = {"first", "second"};
  TPxMemoryStream out;
  io.SaveToStream(out, ioPXM);
  ASSERT_FALSE(io.Aborting());
  TPxBitmap back;
  TPixIO reader(back);
  // The format is passed explicitly, as a memory buffer has no file name to take it from.
  ASSERT_TRUE(reader.LoadFromBuffer(out.Data(), out.Size(), ioPXM));
  EXPECT_EQ(reader.Params().FileType, ioPXM);
  EXPECT_EQ(reader.Params().PXM_Comments, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(back.GetPixels(2, 1), (TRGB{1, 2, 3}));
}

// Rows a cancelled read never reaches are black, also when the image's buffer is a recycled one
// that held another image of the same size.
TEST(PnmCodec, RowsACancelledReadDoesNotReachAreCleared) {
  // The image is large so that the read can be cancelled long before its last rows.
  const int w = 2048, h = 2048;
  const struct {
    const char* magic;
    int samples;
    bool native;
  } cases[] = {{"P5", 1, true}, {"P5", 1, false}, {"P6", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.magic) + (c.native ? " native" : ""));
    Bytes file = B(std::string(c.magic) + "\n2048 2048\n255\n");
    // Every sample has the same non-zero value, so a stale pixel from the earlier buffer cannot
    // pass for black.
    file.resize(file.size() + size_t(w) * h * size_t(c.samples), 0xAB);
    {
      const Loaded full = Load(file, c.native); // its buffer goes back for reuse
      ASSERT_TRUE(full.ok);
    }
    TPxBitmap image;
    TIOParams params;
    params.NativePixelFormat = c.native;
    TPxMemoryStream stream(file.data(), file.size());
    bool aborting = false;
    TProgressRec progress(aborting);
    // The flag is captured by reference and stays set once 10 percent is reached, which is how the
    // reader learns of the cancellation.
    progress.OnProgress = [&](void*, int percent) { aborting = aborting || percent >= 10; };
    ReadPxm(stream, &image, params, false, progress);
    EXPECT_TRUE(aborting);
    ASSERT_EQ(image.Height(), h);
    // The first row was read before the cancellation and must keep its pixels.
    EXPECT_EQ(image.GetPixels(0, 0).r, 0xAB);
    // Row 1024 lies well beyond the 10 percent mark, near row 205, which leaves room for rows
    // being read in blocks.
    for (int y : {h / 2, h - 1})
      for (int x : {0, w / 2, w - 1}) ASSERT_EQ(image.GetPixels(x, y), TRGB{}) << x << "," << y;
  }
}

} // namespace
} // namespace pixkit

// PCX reader and writer.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/pcx/pcxcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds the 128 header bytes. Bytes 8 to 11 hold the last column and row, low byte first: a width
// of 4000 is stored as 3999, or 0x9F 0x0F. The first column and row, and the palette from byte 16
// on, stay 0. Only the low byte of each resolution is written, so pass values below 256.
// bytesPerLine counts one plane's line, and nothing checks it against w, which lets tests build
// inconsistent headers.
Bytes Header(int bits, int planes, int w, int h, int bytesPerLine, bool rle = true, int hRes = 72,
             int vRes = 72) {
  Bytes b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = rle ? 1 : 0, b[3] = uint8_t(bits);
  b[8] = uint8_t(w - 1), b[9] = uint8_t((w - 1) >> 8);
  b[10] = uint8_t(h - 1), b[11] = uint8_t((h - 1) >> 8);
  b[12] = uint8_t(hRes), b[14] = uint8_t(vRes);
  b[65] = uint8_t(planes);
  b[66] = uint8_t(bytesPerLine), b[67] = uint8_t(bytesPerLine >> 8);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Loaded {
  bool ok = false;
  TPxBitmap image;
  TIOParams params;
};

// Decodes from memory and returns the image, its parameters and the outcome together. When failure
// is given, the reason for a refusal is left in it.
Loaded Load(const Bytes& data, bool infoOnly = false, TPxFailure* failure = nullptr) {
  Loaded r;
  TPxMemoryStream stream(data.data(), data.size());
  bool aborting = false;
  TProgressRec progress(aborting);
  progress.Failure = failure;
  ReadPcx(stream, &r.image, r.params, infoOnly, progress);
  r.ok = !aborting;
  return r;
}

// A failed write is reported but does not stop the caller, which still gets whatever bytes were
// written. Callers therefore check the size or load the result.
Bytes Save(const TPxBitmap& image, int bps, int spp, bool rle = true) {
  TIOParams params;
  params.BitsPerSample = bps;
  params.SamplesPerPixel = spp;
  params.PCX_Compression = rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WritePcx(out, image, params, progress);
  EXPECT_FALSE(aborting);
  return Bytes(out.Data(), out.Data() + out.Size());
}

// A count byte is 192 plus a run length of at most 63, so 70 fives split into 63 and 7: 255 5, 199
// 5. A single 200 would itself read as a count and needs 193 before it, while 191 can stand alone.
// The 0 after 200 pads the odd line length.
TEST(PcxCodec, LineEncoding) {
  const struct {
    Bytes line;
    Bytes encoded;
  } cases[] = {
      {Bytes(70, 5), {255, 5, 199, 5}},
      {{200}, {193, 200, 0}},
      {{1, 2, 2, 191}, {1, 194, 2, 191}},
  };
  for (const auto& c : cases) {
    Bytes out;
    PcxEncodeLine(c.line.data(), int(c.line.size()), out);
    EXPECT_EQ(out, c.encoded);
  }
}

// Long lines are encoded as two halves at once; the bytes must be those of one greedy walk,
// whatever runs lie around the middle.
TEST(PcxCodec, LongLinesEncodeAsOneGreedyWalk) {
  // A plain reference encoder: it takes the longest run from each position, up to 63, and moves
  // past it.
  auto greedy = [](const Bytes& line) {
    Bytes out;
    for (size_t i = 0; i < line.size();) {
      size_t n = 1;
      while (n < 63 && i + n < line.size() && line[i + n] == line[i]) ++n;
      if (n > 1 || line[i] >= 192) out.push_back(uint8_t(192 + n));
      out.push_back(line[i]);
      i += n;
    }
    // The pad is added after the last run as a byte of its own, never merged into a run of zeros.
    if (line.size() & 1) out.push_back(0);
    return out;
  };
  // The fixed seed makes each run of the test use the same lines. The top byte is taken because
  // the low bits of such a generator repeat after short periods.
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, uint8_t(seed >> 24); };
  std::vector<Bytes> lines;
  for (size_t size : {255, 256, 257, 1000, 4097}) {
    Bytes noise(size), runs(size), flat(size, 200), crossing(size);
    // In a line of 1000 the crossing run covers 425 to 574. One walk cuts its 150 values into 63 +
    // 63 + 24, whereas two separately encoded halves would give 63 + 12 + 63 + 12.
    for (size_t i = 0; i < size; ++i) {
      noise[i] = next();
      runs[i] = uint8_t(i / 5 * 37);
      // One value for the 150 values around the middle: a run the split must not cut.
      crossing[i] = i + 75 >= size / 2 && i < size / 2 + 75 ? 250 : uint8_t(i);
    }
    lines.insert(lines.end(), {noise, runs, flat, crossing});
  }
  for (const Bytes& line : lines) {
    Bytes out;
    PcxEncodeLine(line.data(), int(line.size()), out);
    EXPECT_EQ(out, greedy(line)) << line.size() << " values starting " << int(line[0]);
  }
}

TEST(PcxCodec, TwentyFourBitOddWidthRoundTrips) {
  TPxBitmap image(5, 2, px24RGB, 0);
  for (int x = 0; x < 5; ++x) image.SetPixels(x, 1, TRGB{uint8_t(x), uint8_t(10 * x), 200});
  for (bool rle : {true, false}) {
    const Bytes file = Save(image, 8, 3, rle);
    EXPECT_EQ(file[65], 3);
    // Five pixels per plane are rounded up to an even 6 bytes per line.
    EXPECT_EQ(file[66], 6);
    EXPECT_EQ(file[68], 0);
    const Loaded r = Load(file);
    ASSERT_TRUE(r.ok);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(r.image.GetPixels(x, y), image.GetPixels(x, y));
  }
  // Plain lines end with a 0 pad byte: the first red line is 0 0 0 0 0 and its pad.
  const Bytes plain = Save(image, 8, 3, false);
  // Two rows of three 6-byte plane lines make 36 bytes after the header, 164 in all; no palette
  // block follows 24-bit data.
  EXPECT_EQ(plain.size(), 128u + 2 * 3 * 6);
}

TEST(PcxCodec, RunCrossingALineEndContinues) {
  // 4 x 2 grey-less 8-bit image: one run of 6, then two literals; no palette at the end.
  const Bytes file = Cat(Header(8, 1, 4, 2, 4), {198, 9, 1, 2});
  const Loaded r = Load(file);
  ASSERT_TRUE(r.ok);
  // Without a palette block the index comes back as the grey level, so the red channel shows the
  // stored byte.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(r.image.GetPixels(x, 0).r, 9);
  EXPECT_EQ(r.image.GetPixels(1, 1).r, 9);
  EXPECT_EQ(r.image.GetPixels(2, 1).r, 1);
  EXPECT_EQ(r.image.GetPixels(3, 1).r, 2);
}

TEST(PcxCodec, PaletteFromTheEndOfTheFile) {
  Bytes palette(769, 0);
  palette[0] = 12;
  // The block is a 12 followed by 256 red, green, blue triples, so entry 7 sits at bytes 22 to 24.
  palette[1 + 3 * 7] = 10, palette[2 + 3 * 7] = 20, palette[3 + 3 * 7] = 30;
  const Loaded r = Load(Cat(Cat(Header(8, 1, 2, 1, 2, false), {7, 0}), palette));
  ASSERT_TRUE(r.ok);
  // TRGB lists blue first, so the stored triple 10, 20, 30 reads as {30, 20, 10}.
  EXPECT_EQ(r.image.GetPixels(0, 0), (TRGB{30, 20, 10}));
  EXPECT_EQ(r.params.ColorMap.size(), 256u);
}

TEST(PcxCodec, PlanarSixteenColours) {
  // Eight pixels need one byte per plane, but lines are padded to two; each second data byte below
  // is padding.
  Bytes h = Header(1, 4, 8, 1, 2, false);
  h[16 + 3 * 5] = 255; // entry 5 red
  // Pixel 0: planes 0 and 2 set -> index 5.
  const Loaded r = Load(Cat(h, {0x80, 0, 0, 0, 0x80, 0, 0, 0}));
  ASSERT_TRUE(r.ok);
  // The parameters describe the decoded meaning, one 4-bit index per pixel, not the file's four
  // 1-bit planes. The index is 1 + 4 = 5.
  EXPECT_EQ(r.params.BitsPerSample, 4);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_EQ(r.params.ColorMap.size(), 16u);
  EXPECT_EQ(r.image.GetPixels(0, 0), (TRGB{0, 0, 255}));
}

TEST(PcxCodec, ResolutionFields) {
  Loaded r = Load(Cat(Header(1, 1, 16, 1, 2, false, 16, 99), {0, 0}));
  ASSERT_TRUE(r.ok);
  // A stored 16 is not passed on but gives 300, while 150 and 99 below are taken as they are, each
  // axis from its own field.
  EXPECT_EQ(r.params.DpiX, 300);
  r = Load(Cat(Header(1, 1, 16, 1, 2, false, 150, 99), {0, 0}));
  EXPECT_EQ(r.params.DpiX, 150);
  EXPECT_EQ(r.params.DpiY, 99);
}

TEST(PcxCodec, RefusesBadFiles) {
  Bytes wrongMaker = Header(8, 1, 2, 1, 2);
  wrongMaker[0] = 11;
  Bytes badEncoding = Header(8, 1, 2, 1, 2);
  badEncoding[2] = 2;
  const char* kShort = "PCX: the pixel data is shorter than the image";
  // The exact text shows which check refused the file. Several headers have no pixel data at all,
  // so their field checks must come before the length check. In the run-length case 196 1 fills
  // the four pixels of row 0 and leaves nothing for row 1. The 4000 x 4000 case offers at most 63
  // values for 16 million pixels. The 50 bytes of 10 have the right first byte but are fewer than
  // the 128 of a header.
  const struct {
    Bytes data;
    const char* reason;
  } cases[] = {
      {wrongMaker, "PCX: the manufacturer byte is not 10"},
      {badEncoding, "PCX: encoding 2 is not supported"},
      {Header(16, 1, 2, 1, 4), "PCX: 16 bits per pixel are not supported"},
      {Cat(Header(8, 1, 4, 1, 2, false), {1, 2, 3, 4}),
       "PCX: bytes per line (2) do not hold a row"},
      {Cat(Header(8, 1, 4, 2, 4, false), {1, 2, 3, 4}), kShort},
      {Cat(Header(8, 1, 4, 2, 4), {196, 1}), "PCX: the pixel data ends at row 1"},
      {Cat(Header(8, 1, 4000, 4000, 4000), {255, 1}), kShort}, // more than the data can hold
      {Cat(Header(8, 4, 2, 1, 2, false), Bytes(8, 0)), "PCX: 4 planes of 8 bits are not supported"},
      {Bytes(50, 10), "PCX: the header is cut short"},
  };
  for (const auto& c : cases) {
    // A new record for each case keeps an earlier reason from satisfying a later comparison.
    TPxFailure failure;
    EXPECT_FALSE(Load(c.data, false, &failure).ok)
        << ::testing::PrintToString(c.data).substr(0, 80);
    EXPECT_EQ(failure.Text, c.reason);
  }
}

TEST(PcxCodec, IndexedDepthsRoundTrip) {
  // Black and three more colours fit both palette sizes, so the reduction loses nothing and pixels
  // can be compared exactly. The odd width adds padding to the lines.
  TPxBitmap image(7, 3, px24RGB, 0);
  image.SetPixels(0, 0, TRGB{255, 0, 0});
  image.SetPixels(6, 2, TRGB{0, 255, 0});
  image.SetPixels(3, 1, TRGB{255, 255, 255});
  for (int bps : {8, 4})
    for (bool rle : {true, false}) {
      const Bytes file = Save(image, bps, 1, rle);
      const Loaded r = Load(file);
      ASSERT_TRUE(r.ok) << bps << rle;
      EXPECT_EQ(r.params.BitsPerSample, bps);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
          EXPECT_EQ(r.image.GetPixels(x, y), image.GetPixels(x, y)) << bps << rle << x << y;
    }
  // Saving with a palette must leave the caller's image in its own format.
  EXPECT_EQ(image.PixelFormat(), px24RGB);
  TPxBitmap bits(9, 2, px1g, 0);
  // Pixel 8 is the first bit of the second byte; its neighbour 7, the last bit of the first, must
  // stay clear.
  bits.SetPixels_px1g(8, 1, true);
  const Loaded r = Load(Save(bits, 1, 1));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.image.PixelFormat(), px1g);
  EXPECT_TRUE(r.image.Pixels_px1g(8, 1));
  EXPECT_FALSE(r.image.Pixels_px1g(7, 1));
}

// Every parameter pair gives a layout PCX holds, with the image's colours kept: two or 16
// colours in four bit planes and the header palette, 5-bit and 16-bit sources in 24-bit planes.
TEST(PcxCodec, EveryRequestKeepsTheColours) {
  // Neither image of few colours is black and white, so a pure bilevel layout would lose its
  // colours.
  TPxBitmap two(10, 2, px24RGB, 0);
  for (int x = 0; x < 10; ++x) two.SetPixels(x, x % 2, TRGB{10, 200, 30});
  TPxBitmap sixteen(16, 2, px24RGB, 0);
  TPxBitmap eight(8, 2, px24RGB, 0);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 2; ++y) {
      sixteen.SetPixels(x, y, TRGB{uint8_t(x * 15), 3, uint8_t(255 - x)});
      if (x < 8) eight.SetPixels(x, y, TRGB{uint8_t(x * 30), 0, 99});
    }
  // The red and blue bytes wrap at 256, but x / 2 still tells the repeats apart: x = 0 and x = 256
  // differ by 128 in green. All 300 colours are distinct, too many for a palette.
  TPxBitmap many(300, 1, px24RGB, 0);
  for (int x = 0; x < 300; ++x) many.SetPixels(x, 0, TRGB{uint8_t(x), uint8_t(x / 2), 9});
  struct Case {
    const char* name;
    const TPxBitmap* image;
    int bps, spp;
    int bits, planes; // expected header fields
  };
  const Case cases[] = {
      {"two colours, bilevel parameters", &two, 1, 1, 1, 4},
      {"eight colours of a GIF", &eight, 3, 1, 1, 4},
      {"sixteen colours", &sixteen, 4, 1, 1, 4},
      {"sixteen colours, 8-bit request", &sixteen, 8, 1, 8, 1},
      {"5-5-5 source", &many, 5, 3, 8, 3},
      {"16-bit grey source", &two, 16, 1, 8, 3},
      {"48-bit source", &many, 16, 3, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Save(*c.image, c.bps, c.spp);
    // Guards the header reads below; Save returns even when writing fails.
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(file[3], c.bits);
    EXPECT_EQ(file[65], c.planes);
    const Loaded r = Load(file);
    ASSERT_TRUE(r.ok);
    for (int y = 0; y < c.image->Height(); ++y)
      for (int x = 0; x < c.image->Width(); ++x)
        EXPECT_EQ(r.image.GetPixels(x, y), c.image->GetPixels(x, y)) << x << "," << y;
  }
}

// A palette image saved at 8 bits keeps its own palette, entry for entry, and its indices, also
// through TPixIO; a 4-bit request still reduces it to at most 16 colours.
TEST(PcxCodec, PaletteImagesKeepTheirPaletteAndIndices) {
  // The 36 pixels use few of the 256 entries, so a writer that rebuilt the palette from the
  // colours in use would fail the entry-by-entry check.
  TPxBitmap image(9, 4, px8p);
  for (int i = 0; i < 256; ++i)
    image.SetPalette(i, CreateRGB(uint8_t(255 - i), uint8_t(i * 3), 40));
  // Indices wrap at 256: x = 4, y = 0 gives 116 + 200 = 316, stored as 60.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) image.Scanline(y)[x] = uint8_t(x * 29 + y * 7 + (x == 4 ? 200 : 0));
  TPxMemoryStream viaIO;
  TPixIO io(image);
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 1;
  io.SaveToStream(viaIO, ioPCX);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(image.PixelFormat(), px8p);
  const Bytes files[] = {Save(image, 8, 1), Save(image, 8, 1, false),
                         Bytes(viaIO.Data(), viaIO.Data() + viaIO.Size())};
  for (const Bytes& file : files) {
    // Makes sure the last 769 bytes lie wholly behind the header before a pointer is taken to
    // them.
    ASSERT_GT(file.size(), 128u + 769);
    const uint8_t* block = &file[file.size() - 769];
    EXPECT_EQ(block[0], 12);
    for (int i = 0; i < 256; ++i) {
      const TRGB c = image.GetPalette(i);
      EXPECT_EQ((TRGB{block[3 + 3 * i], block[2 + 3 * i], block[1 + 3 * i]}), c) << i;
    }
    const Loaded r = Load(file);
    ASSERT_TRUE(r.ok);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(r.image.GetPixels(x, y), image.GetPixels(x, y)) << x << y;
  }
  // Only the layout is checked here: the pixels use more than 16 colours, so they cannot all
  // survive.
  const Bytes four = Save(image, 4, 1);
  EXPECT_EQ(four[3], 1);
  EXPECT_EQ(four[65], 4);
}

// Files whose data runs far past the reader's window (hundreds of kilobytes; count bytes and
// their values fall on every window edge somewhere) decode whole, plain and run-length encoded.
TEST(PcxCodec, LargeFilesDecodeAcrossTheReadWindow) {
  TPxBitmap image(701, 300, px24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < image.Height(); ++y) {
    uint8_t* row = image.Scanline(y);
    for (int i = 0; i < image.Width() * 3; ++i) {
      // About one value in eight has its top three bits clear and repeats the byte before it.
      // About a quarter are 192 or more and take a count byte, which makes the encoded lines vary
      // in length.
      seed = seed * 1664525u + 1013904223u;
      // Runs of equal bytes now and then, and many values that need a count byte.
      row[i] = (seed >> 29) == 0 && i > 0 ? row[i - 1] : uint8_t(seed >> 24);
    }
  }
  for (bool rle : {true, false}) {
    const Bytes file = Save(image, 8, 3, rle);
    // The uncompressed file has 300 rows of three 702-byte plane lines, 631,928 bytes with the
    // header, against a limit of 524,288.
    ASSERT_GT(file.size(), size_t(2) << 18);
    const Loaded r = Load(file);
    ASSERT_TRUE(r.ok) << rle;
    for (int y = 0; y < image.Height(); ++y)
      ASSERT_EQ(0, memcmp(r.image.Scanline(y), image.Scanline(y), size_t(image.Width()) * 3))
          << rle << " row " << y;
  }
}

TEST(PcxCodec, ThroughPixIOWithStreamHeaders) {
  TPxBitmap image(3, 3, px24RGB, 0x123456);
  TPixIO io(image);
  io.StreamHeaders = true;
  TPxMemoryStream out;
  io.SaveToStream(out, ioPCX);
  ASSERT_FALSE(io.Aborting());
  ASSERT_GT(out.Size(), 12);
  EXPECT_EQ(0, memcmp(out.Data(), "PCX2", 4));
  // Two bytes of the length field are enough, as this file is far below 64 KB. The length counts
  // the PCX data without the 12 bytes in front.
  const uint32_t size = out.Data()[8] | out.Data()[9] << 8;
  EXPECT_EQ(size, out.Size() - 12);
  // One foreign byte after the image shows that loading stops where the stored length ends: the
  // position afterwards must be just before it.
  uint8_t tail = 0x55;
  out.Write(&tail, 1);
  out.Seek(0);
  TPxBitmap back;
  TPixIO reader(back);
  // The reader must expect the header too, or it would take the P of the tag for the manufacturer
  // byte.
  reader.StreamHeaders = true;
  ASSERT_TRUE(reader.LoadFromStream(out, ioPCX));
  EXPECT_EQ(out.Position(), out.Size() - 1);
  EXPECT_EQ(back.GetPixels(2, 2), image.GetPixels(2, 2));
  EXPECT_EQ(reader.Params().FileType, ioPCX);
}

} // namespace
} // namespace pixkit

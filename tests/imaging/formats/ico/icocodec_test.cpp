// Unit tests of the icon and cursor reader and the icon writer on small files built in code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/ico/icocodec.h"
#include "formats/png/pngcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, as icon files store their numbers. Bits above the lowest 16 are
// dropped, so a size of 872 (0x368) goes out as 68 03.
void Add16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
// The low half goes first, so the four bytes are little-endian too: 2835 (0xB13) becomes 13 0B 00
// 00.
void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF), Add16(b, v >> 16);
}
// Reads back what Add16 writes. There is no range check, so at + 1 must lie inside the buffer;
// tests assert the file's size or a successful save before they use it.
uint16_t Get16(const Bytes& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(Get16(b, at)) | uint32_t(Get16(b, at + 2)) << 16;
}

// Bitmap entry data: header, colour table, colour rows and mask rows, built from callbacks in
// image coordinates (row 0 at the top).
struct Dib {
  // The size of the rows that Build writes, whatever the header claims.
  int w = 2, h = 2, bits = 24;
  // Setting these makes the header disagree with the rows, which are still laid out from w and h.
  int headerWidth = 0, headerHeight = 0; // 0: w and 2 h
  uint32_t headerSize = 40; // 108 and 124: V4 and V5 headers, their extra fields filled in
  std::vector<TRGB> table;  // padded to 2^bits entries
  // Index for palette depths, 0x00RRGGBB for 24 bits, 0xAARRGGBB for 32 bits.
  std::function<uint32_t(int, int)> pixel = [](int, int) { return 0u; };
  // True sets the pixel's AND mask bit, which marks it as transparent.
  std::function<bool(int, int)> masked = [](int, int) { return false; };
  // False leaves the mask rows out altogether, while the header height still counts them.
  bool maskRows = true;

  // Lays the parts out in file order: header, colour table up to 8 bits, colour rows, mask rows. A
  // 4 x 4 image at 24 bits takes 40 + 4 * 12 + 4 * 4 = 104 bytes, a sum on which the tests that
  // cut or misplace data depend.
  Bytes Build() const {
    Bytes b;
    Add32(b, headerSize);
    Add32(b, uint32_t(headerWidth ? headerWidth : w));
    // The height in an icon's bitmap header counts the colour rows and the mask rows together,
    // hence twice h.
    Add32(b, uint32_t(headerHeight ? headerHeight : 2 * h));
    Add16(b, 1);
    Add16(b, uint32_t(bits));
    // The six fields that complete the 40 bytes. Fields 2 and 3 are the resolution in pixels per
    // metre: 2835 * 0.0254 is about 72. The others stay 0, among them the count of colours used,
    // where 0 means a full table of 2^bits entries.
    for (int i = 0; i < 6; ++i) Add32(b, i == 2 || i == 3 ? 2835 : 0); // 72 dpi
    if (headerSize > 40) {
      // Masks, colour space "sRGB" and non-zero bytes after them, as real V4/V5 headers have.
      for (uint32_t m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) Add32(b, m);
      // The tag is a 32-bit number, so its letters are stored in reverse. Masks and tag bring the
      // header to 60 bytes and the resize fills the rest; a reader that looked for the colour
      // table at byte 40 would take these bytes for colours.
      b.insert(b.end(), {'B', 'G', 'R', 's'});
      b.resize(headerSize, 0x5A);
    }
    // The table is written at its full length however few colours the test names: an 8-bit image
    // has 256 entries, 1024 bytes, before its first row. Entries are stored blue, green, red and a
    // zero byte.
    if (bits <= 8)
      for (int i = 0; i < 1 << bits; ++i) {
        const TRGB c = size_t(i) < table.size() ? table[size_t(i)] : TRGB{};
        b.insert(b.end(), {c.b, c.g, c.r, 0});
      }
    // Rows are padded to a multiple of 4 bytes. The division has to come before the
    // multiplication: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 units, so 12 bytes;
    // their mask row takes 4.
    const size_t rowLen = size_t((w * bits + 31) / 32 * 4), maskLen = size_t((w + 31) / 32 * 4);
    // Rows are stored from the bottom up, so y runs backwards and the callbacks can keep row 0 at
    // the top.
    for (int y = h - 1; y >= 0; --y) {
      Bytes row(rowLen, 0);
      for (int x = 0; x < w; ++x) {
        const uint32_t v = pixel(x, y);
        // The leftmost pixel takes the highest bit of a byte, and at 4 bits the high nibble. A
        // depth of 16 matches none of these branches and leaves its rows zero, which is enough for
        // the test that expects such a depth to be refused.
        if (bits == 1) row[size_t(x) / 8] |= uint8_t((v & 1) << (7 - x % 8));
        if (bits == 4) row[size_t(x) / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
        if (bits == 8) row[size_t(x)] = uint8_t(v);
        // The low byte goes first, so 0x00RRGGBB is stored as blue, green, red, and at 32 bits
        // alpha comes last.
        for (int k = 0; bits >= 24 && k < bits / 8; ++k)
          row[size_t(x) * size_t(bits / 8) + size_t(k)] = uint8_t(v >> (8 * k));
      }
      b.insert(b.end(), row.begin(), row.end());
    }
    // The mask has one bit per pixel at every colour depth, in its own padded rows, again from the
    // bottom up.
    for (int y = h - 1; maskRows && y >= 0; --y) {
      Bytes row(maskLen, 0);
      for (int x = 0; x < w; ++x)
        if (masked(x, y)) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
      b.insert(b.end(), row.begin(), row.end());
    }
    return b;
  }
};

// One 16-byte directory entry together with the image data it points to. The fields are free to
// contradict the data, which is how the tests build damaged files.
struct Entry {
  uint8_t w = 2, h = 2, colors = 0, reserved = 0;
  uint16_t word4 = 1, word6 = 24; // planes and bit count, or the hot spot
  Bytes data;
  std::optional<uint32_t> size, offset; // stored instead of the true values
};

// Fills in a directory entry that agrees with the bitmap. The casts keep the low byte, so 256
// becomes 0, the stored form of 256, while 300 becomes 44. For a cursor the caller replaces word4
// and word6, since they hold the hot spot there.
Entry EntryFor(const Dib& dib) {
  Entry e;
  e.w = uint8_t(dib.w), e.h = uint8_t(dib.h), e.word6 = uint16_t(dib.bits);
  e.data = dib.Build();
  return e;
}

// Writes the 6-byte header, the 16-byte entries and then the data in the same order; type 1 is an
// icon and 2 a cursor. With two entries the first data start at 6 + 2 * 16 = 38. The running
// offset advances by the true data size, so a false size or offset in one entry does not move the
// others.
Bytes IconFile(const std::vector<Entry>& entries, int type = 1) {
  Bytes b;
  Add16(b, 0), Add16(b, uint32_t(type)), Add16(b, uint32_t(entries.size()));
  uint32_t offset = 6 + 16 * uint32_t(entries.size());
  for (const Entry& e : entries) {
    b.insert(b.end(), {e.w, e.h, e.colors, e.reserved});
    Add16(b, e.word4), Add16(b, e.word6);
    Add32(b, e.size.value_or(uint32_t(e.data.size())));
    Add32(b, e.offset.value_or(offset));
    offset += uint32_t(e.data.size());
  }
  for (const Entry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

struct Loaded {
  TPixIO io;
  bool ok = false;
  TPxBitmap& image() { return *io.PxBitmap(); }
  TIOParams& params() { return io.Params(); }
  const TPxBitmap* alpha() { return image().AlphaChannelOpt(); }
};

// Sets the index first and then calls setup, so setup can still override it; both must come before
// the load, which reads its options from the parameters.
void Load(Loaded& out, const Bytes& file, int index = 0, bool cursor = false,
          const std::function<void(TIOParams&)>& setup = {}) {
  if (cursor)
    out.params().CUR_ImageIndex = index;
  else
    out.params().ICO_ImageIndex = index;
  if (setup) setup(out.params());
  TPxMemoryStream stream(file.data(), file.size());
  out.ok = cursor ? out.io.LoadFromStreamCUR(stream) : out.io.LoadFromStreamICO(stream);
  // Checked on every load, failing ones too: a result of false without the aborting flag, or the
  // reverse, fails the calling test.
  EXPECT_EQ(out.ok, !out.io.Aborting());
}

// A missing alpha channel counts as 0 pixels, so a test that expects 0 cannot tell it from a
// channel without that value.
int CountAlpha(const TPxBitmap* alpha, uint8_t value) {
  int n = 0;
  for (int y = 0; alpha && y < alpha->Height(); ++y)
    for (int x = 0; x < alpha->Width(); ++x) n += alpha->Scanline(y)[x] == value;
  return n;
}

// The colour is 0x00RRGGBB, the order of Dib::pixel, whereas TPxBitmap::Fill takes 0x00BBGGRR. The
// lambda captures it by value because it outlives this call.
Dib Solid(int w, int h, uint32_t rgb) {
  Dib d;
  d.w = w, d.h = h;
  d.pixel = [rgb](int, int) { return rgb; };
  return d;
}

// ---- Directory

TEST(IcoRead, IndexPicksTheEntryAndTheDirectoryIsReported) {
  // Sides of 2, 3 and 4 make the width alone tell which entry was decoded: index + 2.
  Dib a = Solid(2, 2, 0x0000FF), b = Solid(3, 3, 0x00FF00), c;
  c.w = c.h = 4, c.bits = 4, c.table = {TRGB{}, CreateRGB(1, 2, 3)};
  Entry ec = EntryFor(c);
  // With a bit count of 0 in the directory, the 4 bits expected below have to come from elsewhere,
  // such as the 16 colours.
  ec.word6 = 0, ec.colors = 16, ec.word4 = 0;
  const Bytes file = IconFile({EntryFor(a), EntryFor(b), ec});
  for (int index = 0; index < 3; ++index) {
    Loaded l;
    Load(l, file, index);
    ASSERT_TRUE(l.ok) << index;
    EXPECT_EQ(l.image().Width(), index + 2);
    EXPECT_EQ(l.params().ImageCount(), 3);
    // The whole directory is reported whichever entry is decoded, and slots past its last entry
    // keep their default.
    EXPECT_EQ(l.params().ICO_Sizes[1], (TPxICOSize{3, 3}));
    EXPECT_EQ(l.params().ICO_Sizes[3], (TPxICOSize{}));
    EXPECT_EQ(l.params().ICO_BitCount[0], 24);
    EXPECT_EQ(l.params().ICO_BitCount[2], 4);
    EXPECT_EQ(l.params().FileType, ioICO);
    EXPECT_EQ(l.params().DpiX, 72);
  }
  Loaded second;
  Load(second, file, 1);
  EXPECT_EQ(second.image().GetPixels(2, 2), CreateRGB(0, 255, 0));
  // 3 is the first index past the end. A bad index must fail, not fall back to another entry.
  for (int bad : {3, -1, 1000}) {
    Loaded l;
    Load(l, file, bad);
    EXPECT_FALSE(l.ok) << bad;
  }
}

TEST(IcoRead, BitCountFromColourCount) {
  struct Case {
    uint16_t word;
    uint8_t colors;
    int expected;
  };
  // The bitmap itself has 24 bits in every case, so the 4, 1 and 8 can come only from the colour
  // count. 255 colours need 8 bits, and a non-zero bit count, as in the last case, wins over the
  // colours. The wrong depths do no harm to decoding, which must still succeed.
  const Case cases[] = {{0, 16, 4}, {0, 0, 24}, {0, 2, 1}, {0, 255, 8}, {32, 16, 32}};
  for (const Case& c : cases) {
    Entry e = EntryFor(Solid(2, 2, 0));
    e.word6 = c.word, e.colors = c.colors;
    Loaded l;
    Load(l, IconFile({e}));
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(l.params().ICO_BitCount[0], c.expected) << int(c.word) << " " << int(c.colors);
  }
}

TEST(IcoRead, SizeComesFromTheBitmapHeaderWhenTheDirectoryDisagrees) {
  struct Case {
    uint8_t dirW, dirH;
    int w, h; // the bitmap's real size
    TPxICOSize reported;
  };
  // The reported size stays what the directory says, with 0 turned into 256, while the image takes
  // the header's size. In the last case 44 is what remains of 300 in one byte: 300 - 256.
  const Case cases[] = {
      {0, 0, 256, 1, {256, 256}}, // 0 stands for 256; the header gives the size
      {32, 32, 48, 48, {32, 32}}, // the header wins
      {16, 32, 16, 16, {16, 32}}, // a height that counts the mask rows too
      {44, 44, 300, 2, {44, 44}}, // wider than a byte
  };
  for (const Case& c : cases) {
    Entry e = EntryFor(Solid(c.w, c.h, 0x123456));
    e.w = c.dirW, e.h = c.dirH;
    Loaded l;
    Load(l, IconFile({e}));
    ASSERT_TRUE(l.ok) << int(c.dirW);
    EXPECT_EQ(l.image().Width(), c.w);
    EXPECT_EQ(l.image().Height(), c.h);
    EXPECT_EQ(l.params().ICO_Sizes[0], c.reported);
    EXPECT_EQ(l.image().GetPixels(c.w - 1, c.h - 1), CreateRGB(0x12, 0x34, 0x56));
  }
}

// Counts, offsets and sizes that the file cannot hold fail cleanly.
TEST(IcoRead, DamagedDirectoriesAbort) {
  // The data are 104 bytes, so the whole file is 6 + 16 + 104 = 126 bytes; the cases below are
  // measured against that.
  const Entry good = EntryFor(Solid(4, 4, 0xABCDEF));
  const Bytes base = IconFile({good});
  // Cursors have no reserved-byte rule and take their size from the directory alone.
  const std::set<std::string> iconOnly = {"reserved byte and unequal sides",
                                          "header far larger than the data"};
  std::vector<std::pair<const char*, Bytes>> cases;
  Bytes manyEntries = base;
  // Byte 4 is the low byte of the entry count. 200 entries would need 6 + 200 * 16 = 3206 bytes.
  manyEntries[4] = 200; // 200 entries in a file that holds one
  cases.push_back({"count past the file", manyEntries});
  Entry e = good;
  // Leaves 20 bytes before the end of the file, half of a 40-byte header.
  e.offset = uint32_t(base.size() - 20);
  cases.push_back({"offset without room for a header", IconFile({e})});
  e = good;
  // Close enough to 2^32 that adding the size of 104 in 32 bits would wrap to 88, a position
  // inside the file. The range check has to hold without that sum overflowing.
  e.offset = 0xFFFFFFF0u;
  cases.push_back({"offset past the file", IconFile({e})});
  e = good;
  // The data start at 22, so one byte more ends at 127 in a file of 126.
  e.size = uint32_t(good.data.size() + 1);
  cases.push_back({"size past the file", IconFile({e})});
  e = good;
  e.reserved = 1, e.h = 3;
  cases.push_back({"reserved byte and unequal sides", IconFile({e})});
  e = EntryFor(Solid(4, 4, 0));
  // Keeps 87 of the 88 bytes of header and colour rows. Missing mask rows alone are accepted at 24
  // bits, so the cut has to reach into the colours to be an error.
  e.data.resize(40 + 4 * 12 - 1); // last colour row cut
  cases.push_back({"colour rows cut", IconFile({e})});
  Dib huge = Solid(1, 1, 0);
  // Half the height is 100000 rows of 300000 bytes each, 30 GB and more than 32 bits can count.
  // The reader must refuse it from the header and the data size.
  huge.headerWidth = 100000, huge.headerHeight = 200000;
  cases.push_back({"header far larger than the data", IconFile({EntryFor(huge)})});
  cases.push_back({"header only", Bytes(base.begin(), base.begin() + 3)});
  cases.push_back({"empty", Bytes{}});
  for (const auto& [name, file] : cases) {
    Loaded l;
    Load(l, file);
    EXPECT_FALSE(l.ok) << name;
    if (iconOnly.count(name)) continue;
    Loaded c;
    Load(c, file, 0, true);
    EXPECT_FALSE(c.ok) << name << " (cursor)";
  }
}

// Failures name their reason, with the reader's own prefix.
TEST(IcoRead, FailuresNameTheirReason) {
  const Entry good = EntryFor(Solid(4, 4, 0xABCDEF));
  Bytes manyEntries = IconFile({good});
  manyEntries[4] = 200;
  Entry offsetPast = good, reserved = good, cut = EntryFor(Solid(4, 4, 0));
  offsetPast.offset = 0xFFFFFFF0u;
  reserved.reserved = 1, reserved.h = 3;
  cut.data.resize(40 + 4 * 12 - 1);
  struct Case {
    const char* name;
    Bytes file;
    int index;
    TPxFailureCode code;
    const char* text;
  } const cases[] = {
      {"count past the file", manyEntries, 0, pxfTruncated,
       "the directory runs past the end of the file"},
      {"offset past the file", IconFile({offsetPast}), 0, pxfTruncated,
       "the entry's data run past the end of the file"},
      {"reserved byte", IconFile({reserved}), 0, pxfMalformed, "directory entry 0 is damaged"},
      {"colour rows cut", IconFile({cut}), 0, pxfTruncated, "the data ends before the image does"},
      {"no such entry", IconFile({good}), 3, pxfUnsupported,
       "there is no entry 3 (the directory holds 1)"},
  };
  // Calls the readers directly, without TPixIO, so that the test can attach its own failure
  // record. The code and the text must be the same for both readers apart from the prefix.
  for (const Case& c : cases) {
    for (const bool cursor : {false, true}) {
      if (cursor && c.code == pxfMalformed) continue; // cursors have no reserved-byte rule
      TPxBitmap bitmap;
      TIOParams params;
      (cursor ? params.CUR_ImageIndex : params.ICO_ImageIndex) = c.index;
      std::unique_ptr<TPxMask> alpha;
      bool aborting = false;
      // The record refers to the local flag, which is how a failure inside the reader becomes
      // visible in aborting after the call.
      TProgressRec progress(aborting);
      TPxFailure failure;
      progress.Failure = &failure;
      TPxMemoryStream stream(c.file.data(), c.file.size());
      (cursor ? ReadCur : ReadIco)(stream, &bitmap, params, alpha, progress, false);
      EXPECT_TRUE(aborting) << c.name;
      EXPECT_EQ(failure.Code, c.code) << c.name;
      EXPECT_EQ(failure.Text, std::string(cursor ? "CUR: " : "ICO: ") + c.text) << c.name;
    }
  }
}

// ---- Pixels and transparency

TEST(IcoRead, FourBitMaskGivesAlphaOnlyWhenABitIsSet) {
  Dib d;
  d.w = 3, d.h = 2, d.bits = 4;
  d.table = {CreateRGB(0, 0, 0), CreateRGB(200, 100, 50), CreateRGB(1, 2, 3)};
  // Even columns use colour 1 and odd ones colour 2, so entry 0 is never used and a table read one
  // entry off would show.
  d.pixel = [](int x, int) { return uint32_t(x % 2 + 1); };
  Loaded plain;
  Load(plain, IconFile({EntryFor(d)}));
  ASSERT_TRUE(plain.ok);
  // The mask rows are present but all zero, and that gives no alpha channel, not an opaque one.
  EXPECT_EQ(plain.alpha(), nullptr);
  EXPECT_EQ(plain.image().GetPixels(2, 1), CreateRGB(200, 100, 50));
  EXPECT_EQ(plain.params().BitsPerSample, 4);
  // 16 although the test names three colours, because Build pads the table.
  EXPECT_EQ(plain.params().ColorMapCount, 16);

  d.masked = [](int x, int y) { return x == 1 && y == 0; };
  Loaded masked;
  Load(masked, IconFile({EntryFor(d)}));
  ASSERT_TRUE(masked.ok);
  ASSERT_NE(masked.alpha(), nullptr);
  EXPECT_EQ(CountAlpha(masked.alpha(), 0), 1);
  EXPECT_EQ(masked.alpha()->Scanline(0)[1], 0);
  EXPECT_EQ(masked.image().GetPixels(1, 0), CreateRGB(255, 255, 255)); // the background
}

// With the native format asked for, the pixels stay indices into the palette and are not expanded
// to 24 bits.
TEST(IcoRead, NativeEightBitKeepsIndices) {
  Dib d;
  d.w = 5, d.h = 1, d.bits = 8;
  d.table = {TRGB{}, CreateRGB(9, 8, 7)};
  d.pixel = [](int x, int) { return uint32_t(x == 3); };
  Loaded l;
  Load(l, IconFile({EntryFor(d)}), 0, false, [](TIOParams& p) { p.NativePixelFormat = true; });
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.image().PixelFormat(), px8p);
  EXPECT_EQ(l.image().Scanline(0)[3], 1);
  EXPECT_EQ(l.image().GetPalette(1), CreateRGB(9, 8, 7));
}

// The header still counts mask rows, but data that end after the colour rows are taken as an
// opaque image, not as a truncated one. With the mask present, the three diagonal pixels become
// transparent.
TEST(IcoRead, TwentyFourBitWithoutMaskRowsIsOpaque) {
  Dib d = Solid(3, 3, 0x102030);
  d.maskRows = false;
  Loaded l;
  Load(l, IconFile({EntryFor(d)}));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.alpha(), nullptr);
  EXPECT_EQ(l.params().SamplesPerPixel, 3);
  d.maskRows = true;
  d.masked = [](int x, int y) { return x == y; };
  Loaded m;
  Load(m, IconFile({EntryFor(d)}));
  EXPECT_EQ(CountAlpha(m.alpha(), 0), 3);
}

TEST(IcoRead, ThirtyTwoBitAlpha) {
  Dib d;
  d.w = d.h = 2, d.bits = 32;
  d.pixel = [](int x, int) { return x ? 0x80112233u : 0xFF445566u; };
  Loaded own;
  Load(own, IconFile({EntryFor(d)}));
  ASSERT_TRUE(own.ok);
  EXPECT_EQ(own.params().SamplesPerPixel, 4);
  EXPECT_EQ(own.alpha()->Scanline(1)[1], 0x80);
  EXPECT_EQ(own.image().GetPixels(1, 1), CreateRGB(0x11, 0x22, 0x33));

  // When every alpha byte is 0 the mask decides instead, so one pixel is transparent and not all
  // four.
  d.pixel = [](int, int) { return 0x00777777u; }; // alpha bytes all 0
  d.masked = [](int x, int y) { return x == 0 && y == 0; };
  Loaded fromMask;
  Load(fromMask, IconFile({EntryFor(d)}));
  ASSERT_TRUE(fromMask.ok);
  EXPECT_EQ(CountAlpha(fromMask.alpha(), 0), 1);
  EXPECT_EQ(fromMask.alpha()->Scanline(0)[0], 0);

  // With no mask to turn to, the zero alpha bytes stand and the whole image is transparent.
  d.maskRows = false;
  Loaded noMask;
  Load(noMask, IconFile({EntryFor(d)}));
  ASSERT_TRUE(noMask.ok);
  EXPECT_EQ(CountAlpha(noMask.alpha(), 0), 4);
}

// A masked 1-bit pixel shows its colour bit XORed with the background, as Windows draws such
// icons. Pixels 2 and 3 hold 0 and 1: over white they flip to white and black, over black they
// stay as they are. Pixels 0 and 1 are not masked and are the same in both cases.
TEST(IcoRead, OneBitMaskedPixelsFollowTheBackground) {
  Dib d;
  d.w = 4, d.h = 1, d.bits = 1;
  d.table = {TRGB{}, CreateRGB(255, 255, 255)};
  d.pixel = [](int x, int) { return uint32_t(x & 1); }; // 0 1 0 1
  d.masked = [](int x, int) { return x >= 2; };         // last two transparent
  struct Case {
    TRGB background;
    bool white[4];
  };
  const Case cases[] = {{CreateRGB(255, 255, 255), {false, true, true, false}},
                        {CreateRGB(0, 0, 0), {false, true, false, true}}};
  for (const Case& c : cases) {
    Loaded l;
    Load(l, IconFile({EntryFor(d)}), 0, false,
         [&](TIOParams& p) { p.ICO_Background = c.background; });
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.image().PixelFormat(), px1g);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(l.image().Pixels_px1g(x, 0), c.white[x]) << x;
    EXPECT_EQ(CountAlpha(l.alpha(), 0), 2);
  }
  // A white-black table reads the bits the other way round.
  d.table = {CreateRGB(255, 255, 255), TRGB{}};
  d.masked = [](int, int) { return false; };
  Loaded inverted;
  Load(inverted, IconFile({EntryFor(d)}));
  EXPECT_TRUE(inverted.image().Pixels_px1g(0, 0));
  EXPECT_FALSE(inverted.image().Pixels_px1g(1, 0));
}

// Both output paths must refuse 16 bits through the aborting flag; an exception would fail the
// test.
TEST(IcoRead, UnsupportedDepthAbortsWithoutRaising) {
  Dib d = Solid(2, 2, 0);
  d.bits = 16;
  for (bool native : {false, true}) {
    Loaded l;
    Load(l, IconFile({EntryFor(d)}), 0, false, [&](TIOParams& p) { p.NativePixelFormat = native; });
    EXPECT_FALSE(l.ok);
  }
}

// ---- Other forms

TEST(IcoRead, BmpStreamIsReadAsBmp) {
  TPixIO writer;
  writer.PxBitmap()->Allocate(3, 2, px24RGB);
  writer.PxBitmap()->Fill(0x00FF00);
  TPxMemoryStream bmp;
  writer.SaveToStreamBMP(bmp);
  Loaded l;
  Load(l, Bytes(bmp.Data(), bmp.Data() + bmp.Size()));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.image().Width(), 3);
  EXPECT_EQ(l.image().GetPixels(0, 0), CreateRGB(0, 255, 0));
}

// The first entry takes 64 bytes, so the PNG starts at 38 + 64 = 102 and its decoder has to work
// from there. Its alpha of 7 must survive, and the directory is still reported with both entries.
TEST(IcoRead, PngEntryStartsInTheMiddleOfTheFile) {
  TPxBitmap source(5, 4, px24RGB, 0x0000FF);
  source.SetAlpha(1, 1, 7);
  TPxMemoryStream png;
  TIOParams pngParams;
  bool failed = false;
  TProgressRec progress(failed);
  WritePng(png, source, pngParams, progress);
  Entry e;
  e.data.assign(png.Data(), png.Data() + png.Size());
  e.w = 5, e.h = 4, e.word6 = 32;
  const Bytes file = IconFile({EntryFor(Solid(2, 2, 0)), e});
  Loaded l;
  Load(l, file, 1);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.params().ICO_Format, pxifPNG);
  EXPECT_EQ(l.params().ImageCount(), 2);
  EXPECT_EQ(l.image().Width(), 5);
  EXPECT_EQ(l.image().GetPixels(4, 3), CreateRGB(255, 0, 0));
  EXPECT_EQ(l.image().GetAlpha(1, 1), 7);
}

// A resource is the bare bitmap data. The index of 5 is therefore reset to 0 and not refused, and
// the reported size comes from the bitmap header, whose height of 4 counts the mask rows.
TEST(IcoRead, IconResourceHasNoDirectory) {
  const Bytes data = Solid(3, 2, 0x445566).Build();
  Loaded l;
  Load(l, data, 5, false, [](TIOParams& p) { p.IsResource = true; });
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.params().ICO_ImageIndex, 0);
  EXPECT_EQ(l.params().ICO_Sizes[0], (TPxICOSize{3, 2}));
  EXPECT_EQ(l.image().GetPixels(2, 1), CreateRGB(0x44, 0x55, 0x66));
}

// Offsets in the directory count from the start of the icon, not of the stream: the stored 22
// means byte 59 here.
TEST(IcoRead, IconAfterOtherBytesInTheStream) {
  Bytes stream(37, 0xEE);
  const Bytes icon = IconFile({EntryFor(Solid(2, 3, 0x010203))});
  stream.insert(stream.end(), icon.begin(), icon.end());
  TPxMemoryStream s(stream.data(), stream.size());
  s.Seek(37);
  TPixIO io;
  ASSERT_TRUE(io.LoadFromStreamICO(s));
  EXPECT_EQ(io.PxBitmap()->Height(), 3);
}

// Bitmap headers longer than 40 bytes: the colour table and the pixels follow the whole header,
// in every form an entry comes in.
TEST(IcoRead, BitmapHeadersLongerThan40Bytes) {
  Dib palette;
  palette.w = 3, palette.h = 2, palette.bits = 8;
  palette.table = {CreateRGB(10, 20, 30), CreateRGB(200, 100, 50)};
  // Colour, mask and alpha each mark different pixels, so a shift of the table or of the rows
  // changes at least one of the values checked below.
  palette.pixel = [](int x, int y) { return uint32_t(x == 1 && y == 0); };
  palette.masked = [](int x, int y) { return x == 2 && y == 1; };
  Dib rgba;
  rgba.w = 3, rgba.h = 2, rgba.bits = 32;
  rgba.pixel = [](int x, int) { return x == 1 ? 0x80102030u : 0xFF405060u; };
  for (const uint32_t headerSize : {40u, 108u, 124u}) {
    palette.headerSize = rgba.headerSize = headerSize;
    for (const bool cursor : {false, true}) {
      for (const bool resource : {false, true}) {
        for (const Dib* dib : {&palette, &rgba}) {
          SCOPED_TRACE(testing::Message() << headerSize << (cursor ? " cursor" : " icon")
                                          << (resource ? " resource " : " file ") << dib->bits);
          Bytes file;
          if (resource) {
            // A cursor resource carries its hot spot in four bytes before the bitmap header; an
            // icon resource has nothing there.
            if (cursor) file = {4, 0, 5, 0}; // hot spot
            const Bytes data = dib->Build();
            file.insert(file.end(), data.begin(), data.end());
          } else {
            Entry e = EntryFor(*dib);
            // In a cursor file the hot spot takes the place of planes and bit count, so the depth
            // can be known only from the bitmap header.
            if (cursor) e.word4 = 4, e.word6 = 5;
            file = IconFile({e}, cursor ? 2 : 1);
          }
          Loaded l;
          Load(l, file, 0, cursor, [&](TIOParams& p) { p.IsResource = resource; });
          ASSERT_TRUE(l.ok);
          ASSERT_EQ(l.image().Width(), 3);
          ASSERT_EQ(l.image().Height(), 2);
          // Present in all 24 combinations: from the mask for the palette image, from the alpha
          // bytes for the 32-bit one.
          ASSERT_NE(l.alpha(), nullptr);
          if (cursor) EXPECT_EQ(l.params().CUR_XHotSpot, 4);
          if (cursor) EXPECT_EQ(l.params().CUR_YHotSpot, 5);
          if (dib->bits == 8) {
            EXPECT_EQ(l.image().GetPixels(0, 0), CreateRGB(10, 20, 30));
            EXPECT_EQ(l.image().GetPixels(1, 0), CreateRGB(200, 100, 50));
            EXPECT_EQ(l.alpha()->Scanline(1)[2], 0);
            EXPECT_EQ(l.alpha()->Scanline(1)[0], 255);
          } else {
            EXPECT_EQ(l.image().GetPixels(0, 1), CreateRGB(0x40, 0x50, 0x60));
            EXPECT_EQ(l.image().GetPixels(1, 1), CreateRGB(0x10, 0x20, 0x30));
            EXPECT_EQ(l.alpha()->Scanline(0)[1], 0x80);
            EXPECT_EQ(l.alpha()->Scanline(0)[0], 255);
          }
        }
      }
    }
  }
}

TEST(CurRead, TwentyFourBitCursor) {
  Entry e = EntryFor(Solid(2, 2, 0x0A0B0C));
  e.word4 = 7, e.word6 = 9; // hot spot
  const Bytes file = IconFile({e}, 2);
  Loaded l;
  Load(l, file, 0, true);
  ASSERT_TRUE(l.ok);
  // Cursors report the depth per pixel as one sample of 24 bits, whereas a 24-bit icon reports
  // three samples. Code that reads both has to allow for this.
  EXPECT_EQ(l.params().BitsPerSample, 24);
  EXPECT_EQ(l.params().SamplesPerPixel, 1);
  EXPECT_EQ(l.params().CUR_XHotSpot, 7);
  EXPECT_EQ(l.params().CUR_YHotSpot, 9);
  EXPECT_EQ(l.params().FileType, ioCUR);
  ASSERT_NE(l.alpha(), nullptr); // opaque, yet present
  EXPECT_EQ(CountAlpha(l.alpha(), 255), 4);
  Loaded past;
  Load(past, file, 1, true);
  EXPECT_FALSE(past.ok);
}

TEST(CurRead, ZeroSizeByteMeans256) {
  Entry e = EntryFor(Solid(256, 1, 0x0000FF));
  e.w = 0, e.h = 1, e.word4 = e.word6 = 0;
  Loaded l;
  Load(l, IconFile({e}, 2), 0, true);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.image().Width(), 256);
  EXPECT_EQ(l.image().GetPixels(255, 0), CreateRGB(0, 0, 255));
}

TEST(CurRead, PaletteCursorUsesItsColours) {
  Dib d;
  d.w = 4, d.h = 4, d.bits = 8;
  d.table = {CreateRGB(1, 1, 1), CreateRGB(90, 90, 90)};
  d.pixel = [](int x, int y) { return uint32_t(x == y); };
  d.masked = [](int x, int) { return x == 3; };
  Entry e = EntryFor(d);
  // The entry names neither colours nor depth, so the palette has to be found through the bitmap
  // header.
  e.colors = 0, e.word4 = 0, e.word6 = 0;
  Loaded l;
  Load(l, IconFile({e}, 2), 0, true, [](TIOParams& p) {
    p.NativePixelFormat = true;
    p.CUR_Background = CreateRGB(0, 0, 255);
  });
  ASSERT_TRUE(l.ok);
  // A palette cursor comes out as 24-bit even though the native format is asked for. Masked pixels
  // take the cursor's own background colour, here a blue that is not in the table.
  EXPECT_EQ(l.image().PixelFormat(), px24RGB);
  EXPECT_EQ(l.image().GetPixels(1, 1), CreateRGB(90, 90, 90));
  EXPECT_EQ(l.image().GetPixels(0, 1), CreateRGB(1, 1, 1));
  EXPECT_EQ(l.image().GetPixels(3, 0), CreateRGB(0, 0, 255));
  EXPECT_EQ(CountAlpha(l.alpha(), 0), 4);
}

// ---- Writing

Bytes SaveIcon(TPixIO& io) {
  TPxMemoryStream out;
  io.SaveToStreamICO(out);
  EXPECT_FALSE(io.Aborting());
  return Bytes(out.Data(), out.Data() + out.Size());
}

TEST(IcoWrite, DefaultEntryLayout) {
  qbtest::ScratchDir dir;
  TPixIO io;
  io.PxBitmap()->Allocate(16, 16, px24RGB);
  io.PxBitmap()->Fill(0x336699);
  io.SaveToFileICO(dir / "a.ico");
  ASSERT_FALSE(io.Aborting());
  TPxFileStream file(dir / "a.ico", fmOpenRead);
  Bytes b(size_t(file.Size()));
  ASSERT_TRUE(file.ReadExact(b.data(), b.size()));
  // 6 + 16 for the directory, 40 for the header, 16 rows of 48 colour bytes and 16 mask rows of 4
  // bytes: 894.
  ASSERT_EQ(b.size(), 894u);
  EXPECT_EQ(Get16(b, 2), 1);
  EXPECT_EQ(Get16(b, 4), 1);
  const Bytes entry(b.begin() + 6, b.begin() + 22);
  // The size field is 0x368 = 872, which is 894 less the 22 bytes before the data; the last field
  // is that offset of 22.
  EXPECT_EQ(entry, (Bytes{16, 16, 0, 0, 1, 0, 24, 0, 0x68, 3, 0, 0, 22, 0, 0, 0}));
  EXPECT_EQ(Get32(b, 22), 40u);
  EXPECT_EQ(Get32(b, 22 + 8), 32u);
  EXPECT_EQ(Get32(b, 22 + 20), 16u * (48 + 4)) << "image size: colour and mask rows";
  EXPECT_EQ(b[62], 0x33); // first colour byte: blue of 0x00BBGGRR
  // The final 64 bytes are the mask rows, all clear because the image is opaque.
  EXPECT_TRUE(std::all_of(b.end() - 64, b.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(io.Params().FileType, ioICO);
  EXPECT_EQ(io.Params().ICO_Sizes[0], (TPxICOSize{})); // the default is not stored
}

TEST(IcoWrite, EveryDepthReadsBack) {
  TPixIO io;
  TPxBitmap& image = *io.PxBitmap();
  image.Allocate(20, 12, px24RGB);
  // Gives four flat areas, magenta, blue, red and black, few enough for the 4-bit palette to keep
  // exactly. At 1 bit they cannot survive, so the colour checks below leave that depth out.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      image.SetPixels(x, y, CreateRGB(x < 10 ? 255 : 0, 0, y < 6 ? 255 : 0));
  image.SetAlpha(0, 0, 0);
  TIOParams& p = io.Params();
  const int depths[] = {1, 4, 8, 24, 32};
  for (int i = 0; i < 5; ++i)
    p.ICO_Sizes[size_t(i)] = {20, 12}, p.ICO_BitCount[size_t(i)] = depths[i];
  // A sixth entry at half the size, which also has to keep the transparent corner after scaling.
  p.ICO_Sizes[5] = {10, 6}, p.ICO_BitCount[5] = 24;
  const Bytes file = SaveIcon(io);
  for (int i = 0; i < 6; ++i) {
    Loaded l;
    Load(l, file, i);
    ASSERT_TRUE(l.ok) << i;
    EXPECT_EQ(l.params().ImageCount(), 6);
    EXPECT_EQ(l.image().Width(), i < 5 ? 20 : 10);
    EXPECT_EQ(l.params().ICO_BitCount[size_t(i)], i < 5 ? depths[i] : 24);
    ASSERT_NE(l.alpha(), nullptr) << i;
    EXPECT_EQ(l.alpha()->Scanline(0)[0], 0);
    // The remainder keeps the subscript in range for the sixth entry, which i < 5 then excludes.
    if (depths[i % 5] != 1 && i < 5) {
      EXPECT_EQ(l.image().GetPixels(15, 9), CreateRGB(0, 0, 0)) << i;
      EXPECT_EQ(l.image().GetPixels(3, 2), CreateRGB(255, 0, 255)) << i;
    }
  }
}

// A directory entry holds sides up to 256 (stored as 0): larger sizes are reduced to fit 256 x 256
// with their aspect ratio, so that every entry describes the image stored in it.
TEST(IcoWrite, SizesAbove256AreReducedToWhatTheDirectoryHolds) {
  TPixIO io;
  io.PxBitmap()->Allocate(4, 4, px24RGB);
  io.PxBitmap()->Fill(0x010101);
  TIOParams& p = io.Params();
  struct Case {
    TPxICOSize asked;
    // One factor scales both sides: 300 x 600 times 256 / 600 gives 128 x 256, and 300 x 2 times
    // 256 / 300 gives 256 x 1.7, rounded to 2.
    int width, height;
  } const cases[] = {{{256, 256}, 256, 256},
                     {{300, 2}, 256, 2},
                     {{300, 600}, 128, 256},
                     {{1000000, 1000000}, 256, 256}};
  for (size_t i = 0; i < std::size(cases); ++i)
    p.ICO_Sizes[i] = cases[i].asked, p.ICO_BitCount[i] = 24;
  const Bytes file = SaveIcon(io);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(file[6 + 16 * i], c.width == 256 ? 0 : c.width) << i;
    EXPECT_EQ(file[7 + 16 * i], c.height == 256 ? 0 : c.height) << i;
    Loaded l;
    Load(l, file, int(i));
    ASSERT_TRUE(l.ok) << i;
    EXPECT_EQ(l.image().Width(), c.width) << i;
    EXPECT_EQ(l.image().Height(), c.height) << i;
  }
}

TEST(IcoWrite, FourBitFromTrueColourWithAlpha) {
  TPixIO io;
  TPxBitmap& image = *io.PxBitmap();
  image.Allocate(16, 16, px24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      image.SetPixels(x, y, CreateRGB(uint8_t(x * 16), uint8_t(y * 16), 7));
  // Alphas from 0 to 150. A 4-bit entry has just a mask bit per pixel, and the checks below expect
  // even 150 to end up fully transparent.
  for (int x = 0; x < 16; ++x) image.SetAlpha(x, 3, uint8_t(x * 10));
  io.Params().ICO_Sizes[0] = {16, 16}, io.Params().ICO_BitCount[0] = 4;
  const Bytes file = SaveIcon(io);
  const size_t data = Get32(file, 18);
  EXPECT_EQ(Get16(file, data + 14), 4); // bit count of the bitmap header
  EXPECT_EQ(file[8], 16);               // colour count
  // Colour 0 is black and is the index that masked pixels get, so that XOR with the mask leaves
  // the background untouched.
  EXPECT_EQ(Bytes(file.begin() + data + 40, file.begin() + data + 44), (Bytes{0, 0, 0, 0}));
  // Row 3 is the 13th from the bottom: every nibble 0, every mask bit set.
  const size_t row3 = data + 40 + 64 + 12 * 8;
  EXPECT_TRUE(
      std::all_of(file.begin() + row3, file.begin() + row3 + 8, [](uint8_t v) { return !v; }));
  const size_t mask3 = data + 40 + 64 + 16 * 8 + 12 * 4;
  EXPECT_EQ(Bytes(file.begin() + mask3, file.begin() + mask3 + 4), (Bytes{0xFF, 0xFF, 0, 0}));
  Loaded l;
  Load(l, file);
  std::set<uint32_t> colours;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (y != 3) colours.insert(TRGB2TColor(l.image().GetPixels(x, y)));
  // One of the 16 entries is kept for the masked pixels, which leaves 15 for the picture. Row 3 is
  // left out because it reads back as the background.
  EXPECT_LE(colours.size(), 15u);
}

TEST(IcoWrite, PngEntriesAreCompletePngStreams) {
  TPixIO io;
  io.PxBitmap()->Allocate(8, 8, px24RGB);
  io.PxBitmap()->Fill(0x00AA00);
  TIOParams& p = io.Params();
  p.ICO_Format = pxifPNG;
  p.ICO_Sizes[0] = {8, 8}, p.ICO_BitCount[0] = 24;
  p.ICO_Sizes[1] = {4, 4}, p.ICO_BitCount[1] = 32;
  const Bytes file = SaveIcon(io);
  for (int i = 0; i < 2; ++i) {
    // Within a 16-byte entry the size is at byte 8 and the offset at byte 12, so the first entry
    // has them at 14 and 18 of the file.
    const size_t size = Get32(file, 14 + 16 * size_t(i)), offset = Get32(file, 18 + 16 * size_t(i));
    ASSERT_LE(offset + size, file.size());
    TPxMemoryStream png(file.data() + offset, size);
    EXPECT_TRUE(IsPngStream(png));
    TPixIO reader;
    EXPECT_TRUE(reader.LoadFromStreamPNG(png)) << i; // nothing follows the PNG in the entry
    Loaded l;
    Load(l, file, i);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.params().ICO_Format, pxifPNG);
    EXPECT_EQ(l.image().Width(), i ? 4 : 8);
    EXPECT_EQ(l.image().GetPixels(1, 1), CreateRGB(0, 0xAA, 0));
  }
}

TEST(IcoWrite, TheSavedImageIsNotChanged) {
  struct Case {
    TPxPixelFormat format;
    int bits;
  };
  // Each pair of format and depth makes the writer convert, and the doubled size below makes it
  // scale as well. All of that must happen on copies.
  const Case cases[] = {{px8g, 8}, {px32RGB, 32}, {px1g, 4}, {px24RGB, 1}, {px8p, 4}};
  for (const Case& c : cases) {
    TPixIO io;
    TPxBitmap& image = *io.PxBitmap();
    image.Allocate(6, 5, c.format);
    image.Fill(c.format == px1g ? 1 : 0x404040);
    image.SetAlpha(2, 2, 100);
    const TPxBitmap before(image);
    io.Params().ICO_Sizes[0] = {12, 10}, io.Params().ICO_BitCount[0] = c.bits;
    const Bytes file = SaveIcon(io);
    EXPECT_EQ(image.PixelFormat(), c.format);
    EXPECT_EQ(image.Width(), 6);
    for (int y = 0; y < 5; ++y) {
      // Compares just the bytes that hold pixels, 18 for six 24-bit pixels and 1 for six 1-bit
      // ones, and leaves row padding out.
      EXPECT_EQ(std::memcmp(image.Scanline(y), before.Scanline(y),
                            size_t((image.Width() * image.BitCount() + 7) / 8)),
                0);
      EXPECT_EQ(image.GetAlpha(2, 2), 100);
    }
    Loaded l;
    Load(l, file);
    ASSERT_TRUE(l.ok) << c.format;
    EXPECT_EQ(l.image().Width(), 12);
    EXPECT_EQ(l.params().ICO_BitCount[0], c.bits);
  }
}

TEST(IcoWrite, ImpossibleSizesFailAndCursorsCannotBeSaved) {
  const TPxBitmap image(2, 2, px24RGB, 0);
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxFailure failure;
  progress.Failure = &failure;
  TPxMemoryStream out;
  // The first size is valid and the second is not, so an empty stream afterwards shows that the
  // good entry was not written ahead of the failure.
  WriteIco(out, image, params, {24, 24}, {TPxICOSize{2, 2}, TPxICOSize{-1, -1}}, progress);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(failure.Code, pxfMalformed);
  EXPECT_EQ(failure.Text, "ICO: an entry size of -1 x -1 is impossible");
  EXPECT_EQ(out.Size(), 0) << "nothing is written before every entry is made";

  TPixIO io;
  io.PxBitmap()->Allocate(2, 2, px24RGB);
  qbtest::ScratchDir dir;
  // The extension picks the format. The save must fail without leaving a file behind.
  io.SaveToFile(dir / "x.cur");
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(std::filesystem::exists(dir / "x.cur"));
}

TEST(IcoWrite, CancelledProgressStopsTheWrite) {
  TPixIO io;
  io.PxBitmap()->Allocate(2, 2, px24RGB);
  io.Params().ICO_Sizes[0] = {2, 2};
  // Cancels from inside the callback, so the test also depends on the writer reporting progress at
  // least once, even for a 2 x 2 image.
  io.OnProgress = [&](void*, int) { io.SetAborting(true); };
  TPxMemoryStream out;
  io.SaveToStreamICO(out);
  EXPECT_TRUE(io.Aborting());
}

} // namespace
} // namespace pixkit

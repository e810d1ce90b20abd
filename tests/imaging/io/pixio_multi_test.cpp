// Frame counting, readability and the multi-image icon writer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so a chain of + appends to a temporary and a named operand
// such as gce or three keeps its bytes and can be used again.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// Low byte first; bits above the sixteenth are dropped, so a declared count of 0xFFFF becomes FF
// FF.
Bytes Le16(unsigned v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The top byte is cast before its shift because a uint8_t promotes to int, and 0x80 or more
// shifted by 24 would not fit there. The index is not checked, so o + 3 must lie inside the
// buffer.
uint32_t Le32At(const Bytes& b, size_t o) {
  return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24);
}
unsigned Le16At(const Bytes& b, size_t o) {
  return unsigned(b[o] | b[o + 1] << 8);
}

// ---- GIF fixtures

Bytes GifHeader(bool globalTable) {
  // Flag 0x80 announces a global table and its zero size bits mean 2 entries, hence 6 bytes of
  // colour. The block walk has to skip exactly these 6 bytes to land on the first block.
  return Text("GIF89a") + Le16(4) + Le16(4) + Bytes{uint8_t(globalTable ? 0x80 : 0), 0, 0} +
         (globalTable ? Bytes(6, 0x11) : Bytes{});
}

// Flag 0x81 announces a local table of 4 entries, hence the 12 bytes. The three data bytes include
// 0x21 and 0x2C, the values that introduce an extension and an image, so a counter that searched
// for those bytes instead of following the sub-block lengths would count too many frames.
Bytes GifImage(bool localTable) {
  Bytes b = {0x2C};
  b = b + Le16(0) + Le16(0) + Le16(4) + Le16(4) + Bytes{uint8_t(localTable ? 0x81 : 0)};
  if (localTable) b = b + Bytes(12, 0x22);
  return b + Bytes{2, 3, 0x84, 0x21, 0x2C, 0}; // LZW code size, one sub-block, terminator
}

// The data go into a single sub-block whose length is one byte, so they may be at most 255 bytes
// long. The closing 0 is the empty sub-block that ends the extension.
Bytes Extension(uint8_t label, const Bytes& data) {
  return Bytes{0x21, label, uint8_t(data.size())} + data + Bytes{0};
}

class MultiImageTest : public ::testing::Test {
protected:
  // The stream is a temporary, so it is flushed and closed at the end of its statement and the
  // file is complete when the path is returned.
  fs::path Write(const std::string& name, const Bytes& data) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return p;
  }
  static Bytes Read(const fs::path& p) { return qbtest::ReadFileBytes(p); }
  qbtest::ScratchDir dir;
};

TEST_F(MultiImageTest, CountsGifFramesByWalkingBlocks) {
  Bytes comment = Extension(0xFE, Text("hello"));
  Bytes app = Extension(0xFF, Text("NETSCAPE2.0"));
  Bytes gce = Extension(0xF9, Bytes{0, 10, 0, 0});
  // Mixes application, comment and control extensions with images with and without a local table,
  // so each kind of block has to be stepped over by its own length to reach 3.
  Bytes three = GifHeader(true) + app + gce + GifImage(false) + comment + gce + GifImage(true) +
                gce + GifImage(false) + Bytes{0x3B};
  // The second image has a full descriptor, but its sub-block promises 40 bytes and holds 3. It
  // still counts, because a frame is counted by its descriptor and not by complete data.
  Bytes cut = GifHeader(false) + GifImage(false) + Bytes{0x2C} + Le16(0) + Le16(0) + Le16(4) +
              Le16(4) + Bytes{0, 2, 40, 1, 2, 3};
  struct {
    const char* name;
    Bytes data;
    int frames;
  } cases[] = {
      {"one.gif", GifHeader(false) + GifImage(false) + Bytes{0x3B}, 1},
      {"three.gif", three, 3},
      {"cut.gif", cut, 2},
      {"header-only.gif", GifHeader(false), 0},
      {"no-trailer.gif", GifHeader(false) + GifImage(false) + GifImage(false), 2},
      {"stray-bytes.gif", GifHeader(false) + Bytes{0x00, 0x99} + GifImage(false), 1},
      {"not-a-gif.gif", Bytes(40, 0), 0},
      {"truncated-extension.gif", GifHeader(false) + Bytes{0x21, 0xFE, 200, 1}, 0},
      // The cut sub-block runs to the end of the file: the image-like bytes inside it are data.
      {"extension-cut-over-image.gif",
       GifHeader(false) + GifImage(false) + Bytes{0x21, 0xFE, 200} + GifImage(false), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CountFileFrames(Write(c.name, c.data)), c.frames) << c.name;
}

// An icon directory of `count` entries whose data (64 bytes each) follow the directory.
Bytes Icon(int type, int count, int declared = -1) {
  // The declared count changes just the count word; the number of entries and data blocks stays at
  // count. Icon(1, 2, 6) claims six images but is 6 + 32 + 128 = 166 bytes long with two real
  // entries.
  Bytes b = Le16(0) + Le16(unsigned(type)) + Le16(unsigned(declared < 0 ? count : declared));
  uint32_t dataStart = uint32_t(6 + 16 * count);
  for (int i = 0; i < count; ++i)
    b = b + Bytes{16, 16, 0, 0} + Le16(1) + Le16(24) + Le32(64) + Le32(dataStart + 64 * i);
  // The filler is not zero on purpose: when the header overstates the count, the bytes after the
  // last real entry are read as another entry, and 0x40 in its reserved byte disqualifies it.
  return b + Bytes(size_t(64 * count), 0x40);
}

TEST_F(MultiImageTest, CountsOnlyIconEntriesThatFitTheFile) {
  Bytes badReserved = Icon(1, 3);
  // Byte 25 is the reserved byte of the entry starting at 22. The expected count is 1 although the
  // third entry is sound, so counting stops at the first bad entry instead of skipping it.
  badReserved[6 + 16 + 3] = 1; // second entry
  Bytes pastEnd = Icon(1, 3);
  // Changes the low byte of the offset from 182 to 240. The 64 bytes of that entry would then end
  // at 304 in a file of 246 bytes, which leaves two entries that fit.
  pastEnd[6 + 32 + 12] = 0xF0; // third entry's offset far beyond the file
  struct {
    const char* name;
    Bytes data;
    int frames;
  } cases[] = {
      {"six.ico", Icon(1, 6), 6},
      {"overstated.ico", Icon(1, 2, 6), 2},
      {"huge-count.ico", Icon(1, 1, 0xFFFF), 1},
      {"bad-reserved.ico", badReserved, 1},
      {"past-end.ico", pastEnd, 2},
      {"header-only.ico", Le16(0) + Le16(1) + Le16(5), 0},
      {"two.cur", Icon(2, 2), 2},
      {"garbage.cur", Bytes(64, 0x33), -1},
      {"single.png", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10} + Bytes(32, 0), 1},
      {"single.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0} + Bytes(32, 0), 1},
      {"unknown.xyz", Bytes(32, 0), 0},
  };
  // The rows separate two kinds of nothing: a valid icon header with no usable entry gives 0,
  // while a .cur whose header is garbage gives -1.
  for (const auto& c : cases) EXPECT_EQ(CountFileFrames(Write(c.name, c.data)), c.frames) << c.name;
  // A file that does not exist gives 0 and no exception.
  EXPECT_EQ(CountFileFrames(dir / "missing.ico"), 0);
}

TEST_F(MultiImageTest, ReadableFilesByExtension) {
  struct {
    const char* name;
    bool def, readable;
  } cases[] = {{"a.png", false, true}, {"a.JPG", false, true}, {"a.eps", false, false},
               {"a.pdf", true, false}, {"a.avi", true, true},  {"a.mp4", false, false},
               {"a.xyz", true, false}, {"noext", true, false}, {"a.cur", false, true}};
  // None of these names exists on disk, so the answer comes from the name alone. Where the default
  // differs from the expected answer, as for png, pdf and noext, the row cannot pass by handing
  // the default back; the avi and mp4 rows expect the same value as their default.
  for (const auto& c : cases) EXPECT_EQ(IsReadableFile(c.name, c.def), c.readable) << c.name;
}

// ---- WriteIconFile

struct TFrame {
  // Must be declared before io, since members are initialised in declaration order and io attaches
  // to this very object. The attachment is by address, so a TFrame must stay where it was built:
  // moving it would leave io pointing at the old image.
  TPxBitmap image;
  std::unique_ptr<TPixIO> io;
  explicit TFrame(TPxBitmap b) : image(std::move(b)), io(TPixIO::CreateFromBitmap(image)) {}
};

TPxBitmap Rgb(int w, int h) {
  // Red follows x, green follows y and blue is constant, so a swapped channel, a flipped row order
  // or a shifted column shows up in a single pixel. The products wrap at 256 from x = 29 on, which
  // does not matter to the larger frames because those tests look at sizes.
  TPxBitmap b(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels(x, y, CreateRGB(uint8_t(x * 9), uint8_t(y * 5), 77));
  return b;
}

TEST_F(MultiImageTest, IconOfTwo24BitFrames) {
  TFrame a(Rgb(16, 16)), b(Rgb(16, 16));
  fs::path file = dir / "two.ico";
  WriteIconFile(file, {a.io.get(), b.io.get()});
  Bytes f = Read(file);
  // Header of 40 bytes, 16 colour rows of 16 * 3 = 48 bytes and 16 mask rows of 2 bytes padded to
  // 4: 40 + 768 + 64 = 872.
  const size_t entry = 40 + 16 * 48 + 16 * 4;
  ASSERT_EQ(f.size(), 6 + 2 * 16 + 2 * entry);
  EXPECT_EQ(Le16At(f, 2), 1u);
  EXPECT_EQ(Le16At(f, 4), 2u);
  for (int i = 0; i < 2; ++i) {
    size_t d = 6 + 16 * size_t(i);
    EXPECT_EQ(f[d], 16);
    EXPECT_EQ(f[d + 1], 16);
    EXPECT_EQ(f[d + 2], 0);
    EXPECT_EQ(Le16At(f, d + 4), 1u) << "planes";
    EXPECT_EQ(Le16At(f, d + 6), 24u) << "bit count";
    EXPECT_EQ(Le32At(f, d + 8), entry);
    uint32_t offset = Le32At(f, d + 12);
    // The data start after the 6-byte header and two 16-byte entries, at 38, and the second image
    // follows at 38 + 872 = 910.
    EXPECT_EQ(offset, 38 + entry * size_t(i));
    EXPECT_EQ(Le32At(f, offset), 40u);
    EXPECT_EQ(Le32At(f, offset + 8), 32u) << "height doubled";
    EXPECT_EQ(Le32At(f, offset + 20), 16u * (48 + 4)) << "image size: colour and mask rows";
    // 300 / 0.0254 is about 11811. The test sets no resolution, so this is what a frame with
    // untouched parameters gets.
    EXPECT_EQ(Le32At(f, offset + 24), 11811u) << "300 dpi in pixels per metre";
    // Bottom row first: the first colour row is image row 15.
    EXPECT_EQ(f[offset + 40 + 3 * 2], 77) << "blue of pixel 2";
    EXPECT_EQ(f[offset + 40 + 3 * 2 + 1], 15 * 5) << "green of pixel 2, row 15";
    EXPECT_EQ(f[offset + 40 + 3 * 2 + 2], 2 * 9) << "red of pixel 2";
    // A zero mask bit means opaque, and these frames have no alpha. ASSERT ends the test at the
    // first wrong byte instead of reporting up to 64 of them.
    for (size_t m = offset + 40 + 16 * 48; m < offset + entry; ++m) ASSERT_EQ(f[m], 0) << "mask";
  }
}

TEST_F(MultiImageTest, IconDepthFollowsTheImage) {
  TPxBitmap binary(8, 2, px24RGB, 0);
  binary.SetAlpha(1, 0, 0); // alpha 0 and 255 only: 24-bit with a mask
  TPxBitmap soft(8, 2, px24RGB, 0);
  soft.SetAlpha(1, 0, 128); // a partial alpha: 32-bit
  TPxBitmap big(256, 256, px24RGB, 0);
  TPxBitmap palette(4, 4, px8p, 0);
  palette.SetPalette(1, CreateRGB(200, 100, 50));
  palette.Pixels_px8(2, 3) = 1;
  TPxBitmap mono(9, 3, px1g, 0);
  TPxBitmap grey(5, 5, px8g, 0);
  TPxBitmap greyBefore(grey);

  TFrame frames[] = {TFrame(binary),  TFrame(soft), TFrame(big),
                     TFrame(palette), TFrame(mono), TFrame(grey)};
  // The palette frame asks for one 8-bit sample and so keeps its palette. The mono and grey frames
  // ask for nothing: the first still goes out with 1 bit, the second as 24-bit.
  frames[3].io->Params().BitsPerSample = 8;
  frames[3].io->Params().SamplesPerPixel = 1;
  std::vector<TPixIO*> views;
  for (auto& f : frames) views.push_back(f.io.get());
  fs::path file = dir / "depths.ico";
  WriteIconFile(file, views);
  Bytes f = Read(file);

  // The directory and the bitmap header are listed apart because they differ: for the palette and
  // mono frames the directory says 0 planes and 0 bits while the header holds the real depth of 8
  // or 1. A side of 256 does not fit a byte and is stored as 0.
  struct {
    int width, height, colours, planes, bits, headerBits;
  } expected[] = {{8, 2, 0, 1, 24, 24}, {8, 2, 0, 1, 32, 32}, {0, 0, 0, 1, 24, 24},
                  {4, 4, 255, 0, 0, 8}, {9, 3, 2, 0, 0, 1},   {5, 5, 0, 1, 24, 24}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    size_t d = 6 + 16 * i;
    const auto& e = expected[i];
    EXPECT_EQ(f[d], e.width) << i;
    EXPECT_EQ(f[d + 1], e.height) << i;
    EXPECT_EQ(f[d + 2], e.colours) << i;
    EXPECT_EQ(Le16At(f, d + 4), unsigned(e.planes)) << i;
    EXPECT_EQ(Le16At(f, d + 6), unsigned(e.bits)) << i;
    uint32_t offset = Le32At(f, d + 12);
    // Indexing the vector is unchecked, so a wrong offset must end the test here before the header
    // is read through it.
    ASSERT_LT(offset + 40, f.size());
    EXPECT_EQ(Le16At(f, offset + 14), unsigned(e.headerBits)) << i;
    // The offset plus the size of an entry has to equal the offset field of the next entry, or the
    // file size for the last one, which rules out gaps, overlaps and trailing bytes.
    EXPECT_EQ(offset + Le32At(f, d + 8),
              i + 1 < std::size(expected) ? Le32At(f, d + 16 + 12) : uint32_t(f.size()))
        << i << ": entries are contiguous";
  }
  // Entry 0: mask rows of 4 bytes, bottom row first; pixel (1, 0) is in the last mask row.
  uint32_t o0 = Le32At(f, 6 + 12);
  size_t maskStart = o0 + 40 + 2 * 24 + 4; // two colour rows of 24 bytes, then mask row 1
  // Mask bits run from the high bit down, so 0x40 is the second pixel from the left, the one given
  // alpha 0.
  EXPECT_EQ(f[maskStart], 0x40);
  EXPECT_EQ(f[maskStart - 4], 0x00);
  // Entry 1: the alpha byte of pixel (1, 0) in the top (last) colour row.
  uint32_t o1 = Le32At(f, 6 + 16 + 12);
  // Rows are 8 * 4 = 32 bytes and stored bottom first, so skipping one row reaches image row 0;
  // pixel 1 is 4 bytes in, and alpha is its fourth byte.
  EXPECT_EQ(f[o1 + 40 + 32 + 4 + 3], 128);
  // Entry 3: palette entry 1 and pixel (2, 3) in the bottom (first) row.
  uint32_t o3 = Le32At(f, 6 + 48 + 12);
  // Table entries are 4 bytes in the order blue, green, red, unused, so entry 1 starts at 4 and
  // its red is 2 further on.
  EXPECT_EQ(f[o3 + 40 + 4 + 2], 200);
  // The full table takes 256 * 4 = 1024 bytes, after which image row 3 comes first.
  EXPECT_EQ(f[o3 + 40 + 1024 + 2], 1);

  EXPECT_EQ(grey.PixelFormat(), px8g) << "the image being written is not converted";
  EXPECT_EQ(frames[5].image.PixelFormat(), px8g);
}

TEST_F(MultiImageTest, FourBitIconQuantizesTrueColour) {
  TPxBitmap image(6, 2, px24RGB, 0);
  const TRGB colours[] = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255)};
  for (int x = 0; x < 6; ++x) image.SetPixels(x, 0, colours[x % 3]);
  TFrame frame(image);
  frame.io->Params().BitsPerSample = 4;
  frame.io->Params().SamplesPerPixel = 1;
  fs::path file = dir / "four.ico";
  WriteIconFile(file, {frame.io.get()});
  Bytes f = Read(file);
  EXPECT_EQ(f[6 + 2], 16) << "colour count";
  uint32_t o = Le32At(f, 6 + 12);
  EXPECT_EQ(Le16At(f, o + 14), 4u);
  // Six pixels at 4 bits are 3 bytes and six mask bits are 1 byte; each row is padded to 4, and
  // there are two of both kinds: 16.
  EXPECT_EQ(Le32At(f, o + 20), 2u * (4 + 4)) << "image size: colour and mask rows";
  // The top row is the second colour row: decode its six nibbles through the table.
  const uint8_t* table = f.data() + o + 40;
  // Skips the 16 * 4 = 64 bytes of the table and the 4 bytes of the bottom row.
  const uint8_t* top = table + 64 + 4;
  for (int x = 0; x < 6; ++x) {
    // The left pixel of a pair is in the high nibble: x = 2 reads the high half of byte 1, x = 3
    // its low half. Colours are compared through the table because the order the quantizer gives
    // them is not part of the contract.
    int index = x % 2 ? top[x / 2] & 15 : top[x / 2] >> 4;
    const uint8_t* c = table + 4 * index;
    EXPECT_EQ(c[2], colours[x % 3].r) << x;
    EXPECT_EQ(c[1], colours[x % 3].g) << x;
    EXPECT_EQ(c[0], colours[x % 3].b) << x;
  }
  // The writer reports the table size back through the parameters of the frame.
  EXPECT_EQ(frame.io->Params().ColorMapCount, 16);
}

TEST_F(MultiImageTest, IconDataMatchTheRequestedDepth) {
  // A true-colour image asked for 1 bit is converted: white stays white.
  TPxBitmap white(3, 1, px24RGB, 0xFFFFFF);
  white.SetPixels(1, 0, CreateRGB(0, 0, 0));
  // A palette image whose index 20 does not fit 4 bits is quantized instead of truncated.
  TPxBitmap pal(2, 1, px8p, 0);
  pal.SetPalette(20, CreateRGB(1, 200, 3));
  // Cut to 4 bits, index 20 would turn into 4 and show another palette entry; the checks on the
  // green 200 and red 1 below would catch that.
  pal.Pixels_px8(1, 0) = 20;
  TFrame a(white), b(pal);
  a.io->Params().BitsPerSample = 1;
  a.io->Params().SamplesPerPixel = 1;
  b.io->Params().BitsPerSample = 4;
  b.io->Params().SamplesPerPixel = 1;
  fs::path file = dir / "depth.ico";
  WriteIconFile(file, {a.io.get(), b.io.get()});
  Bytes f = Read(file);

  uint32_t oa = Le32At(f, 6 + 12);
  EXPECT_EQ(Le16At(f, oa + 14), 1u);
  // The two-colour table takes 8 bytes, then the bits 1, 0, 1 and padding make 1010 0000, so index
  // 1 is white.
  EXPECT_EQ(f[oa + 40 + 8], 0xA0) << "bits of white, black, white";

  uint32_t ob = Le32At(f, 6 + 16 + 12);
  EXPECT_EQ(Le16At(f, ob + 14), 4u);
  const uint8_t* table = f.data() + ob + 40;
  int index = table[64] & 15;
  EXPECT_EQ(table[4 * index + 1], 200) << "pixel 1 keeps its colour";
  EXPECT_EQ(table[4 * index + 2], 1);
  EXPECT_EQ(b.image.PixelFormat(), px8p) << "the written image is not changed";
  EXPECT_EQ(b.image.Pixels_px8(1, 0), 20);
}

// A directory entry cannot describe a side over 256: such a frame is stored reduced to fit
// 256 x 256 with its aspect ratio, so the entry and the bitmap header always agree.
TEST_F(MultiImageTest, IconFramesOver256AreReducedToFit) {
  TFrame wide(Rgb(300, 150)), square(Rgb(300, 300));
  fs::path file = dir / "big.ico";
  WriteIconFile(file, {wide.io.get(), square.io.get()});
  Bytes f = Read(file);
  const struct { int width, height; } expected[] = {{256, 128}, {256, 256}};
  for (size_t i = 0; i < 2; ++i) {
    const size_t d = 6 + 16 * i;
    // Masking turns the expected 256 into the 0 that the directory stores and leaves 128 as it is.
    EXPECT_EQ(f[d], expected[i].width & 0xFF) << i;
    EXPECT_EQ(f[d + 1], expected[i].height & 0xFF) << i;
    const uint32_t offset = Le32At(f, d + 12);
    EXPECT_EQ(Le32At(f, offset + 4), uint32_t(expected[i].width)) << i;
    EXPECT_EQ(Le32At(f, offset + 8), uint32_t(expected[i].height * 2)) << i;
    // A row costs 256 * 3 = 768 colour bytes and 256 / 8 = 32 mask bytes, so the wide frame takes
    // 40 + 128 * 800 = 102440 bytes.
    EXPECT_EQ(Le32At(f, d + 8), 40u + uint32_t(expected[i].height) * (256 * 3 + 32)) << i;
  }
  EXPECT_EQ(wide.image.Width(), 300) << "the frame itself is not changed";
}

TEST_F(MultiImageTest, IconWriterRefusesEmptyImages) {
  TFrame good(Rgb(4, 4));
  TPixIO empty;
  Write("keep.ico", {9, 9, 9});
  // The empty image comes second, after a good one, so the old file survives only if the writer
  // does not replace it before it has accepted both frames.
  EXPECT_THROW(WriteIconFile(dir / "keep.ico", {good.io.get(), &empty}), EPxException);
  EXPECT_EQ(Read(dir / "keep.ico"), (Bytes{9, 9, 9}));
  // A missing folder is a system error and not an EPxException, so callers can tell a bad path
  // from a bad image.
  EXPECT_THROW(WriteIconFile(dir / "none" / "x.ico", {good.io.get()}), std::system_error);
}

} // namespace

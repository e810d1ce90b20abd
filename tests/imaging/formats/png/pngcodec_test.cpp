// PNG codec: decoding every colour type and depth, transparency, background, text, density,
// the metadata chunk scanner, damaged files, and the writer's colour-type choice and round trips.
// Fixtures are encoded in code, with libpng directly, so the reader is not checked against
// itself.
#include "formats/png/pngcodec.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <optional>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "imaging/formats/png/pngchunks.h"
#include "support/qbtest.h"

using namespace pixkit;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Fixture encoder (libpng used directly)

struct PngFixture {
  // The defaults describe a plain 5 x 4 RGB file with no optional chunks, so a test sets only what
  // it is about. Pixel values are not stored here: SampleAt computes them for the encoder and for
  // the expected result alike.
  int width = 5;
  int height = 4;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlace = false;
  // Required for the palette colour type, since SampleAt takes the index modulo its size. An empty
  // one writes no PLTE.
  std::vector<png_color> palette;
  // May be shorter than the palette; the entries beyond it count as opaque.
  Bytes trnsAlpha;                     // palette tRNS
  std::optional<png_color_16> trnsKey; // grey / RGB tRNS
  std::optional<png_color_16> bkgd;
  std::vector<std::pair<std::string, std::string>> text;
  // One setting for all the texts; it also picks the chunk type, tEXt, zTXt or iTXt.
  int textCompression = PNG_TEXT_COMPRESSION_NONE;
  // pHYs is written only when ppmX is not 0.
  png_uint_32 ppmX = 0, ppmY = 0;
  int ppmUnit = PNG_RESOLUTION_METER;
};

// Grey and palette files both end in the default: one sample a pixel.
int ChannelsOf(int colorType) {
  switch (colorType) {
  case PNG_COLOR_TYPE_GRAY_ALPHA:
    return 2;
  case PNG_COLOR_TYPE_RGB:
    return 3;
  case PNG_COLOR_TYPE_RGB_ALPHA:
    return 4;
  default:
    return 1;
  }
}

// Sample c of pixel (x, y): a pattern that covers the whole range of the depth.
unsigned SampleAt(const PngFixture& fx, int x, int y, int c) {
  // Depth 4 gives 15, depth 16 gives 65535.
  const unsigned maxValue = (1u << fx.bitDepth) - 1;
  // The index stays below both the range of the depth and the palette's size: with 8 bits and 200
  // entries it is (x + 3y) % 200, so it names an existing entry.
  if (fx.colorType == PNG_COLOR_TYPE_PALETTE)
    return unsigned(x + 3 * y) % std::min<unsigned>(maxValue + 1, unsigned(fx.palette.size()));
  // At 16 bits the plain sum would leave the high byte nearly still, so it is multiplied: pixel
  // (1, 1), channel 0, gives 138 * 997 = 137586, which wraps to 6514 (0x1972), with both bytes in
  // use.
  const unsigned v = unsigned(x * 37 + y * 101 + c * 59) * (fx.bitDepth == 16 ? 997u : 1u);
  return v % (maxValue + 1);
}

Bytes PackedRow(const PngFixture& fx, int y) {
  const int channels = ChannelsOf(fx.colorType);
  // Rows are padded to whole bytes: 13 pixels of 1 bit take 13 bits, so 2 bytes.
  const size_t bits = size_t(fx.width) * channels * fx.bitDepth;
  Bytes row((bits + 7) / 8, 0);
  size_t bit = 0;
  for (int x = 0; x < fx.width; ++x)
    for (int c = 0; c < channels; ++c, bit += fx.bitDepth) {
      unsigned v = SampleAt(fx, x, y, c);
      if (fx.bitDepth == 16) {
        // PNG stores 16-bit samples high byte first.
        row[bit / 8] = uint8_t(v >> 8);
        row[bit / 8 + 1] = uint8_t(v);
      } else if (fx.bitDepth == 8) {
        row[bit / 8] = uint8_t(v);
      } else {
        // The leftmost pixel takes the highest bits. At depth 2 the second pixel has bit = 2 and
        // is shifted by 8 - 2 - 2 = 4. The OR relies on the row starting as zeros.
        row[bit / 8] |= uint8_t(v << (8 - fx.bitDepth - bit % 8));
      }
    }
  return row;
}

// Belongs to the caller of EncodeWithLibpng: a longjmp out of libpng runs no destructors, so the
// function that calls setjmp must not own these vectors. rowPointers points into the buffers of
// rows.
struct EncodeState {
  Bytes out;
  std::vector<Bytes> rows;
  std::vector<png_bytep> rowPointers;
  std::vector<png_text> text;
};

// Called by libpng for every piece of output; the io pointer is the vector passed to
// png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Gives false when libpng reports an error; st.out may then hold the part written so far.
bool EncodeWithLibpng(const PngFixture& fx, EncodeState& st) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's default error handler jumps back to this line, where setjmp then returns a value
  // other than 0. The jump buffer must be set before any of the calls below can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &st.out, AppendBytes, nullptr);
  // The header values go in first, as libpng checks later ones, such as the palette's length,
  // against the colour type and depth.
  png_set_IHDR(png, info, fx.width, fx.height, fx.bitDepth, fx.colorType,
               fx.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!fx.palette.empty()) png_set_PLTE(png, info, fx.palette.data(), int(fx.palette.size()));
  if (!fx.trnsAlpha.empty())
    png_set_tRNS(png, info, fx.trnsAlpha.data(), int(fx.trnsAlpha.size()), nullptr);
  png_color_16 key = fx.trnsKey.value_or(png_color_16{});
  if (fx.trnsKey) png_set_tRNS(png, info, nullptr, 0, &key);
  png_color_16 bkgd = fx.bkgd.value_or(png_color_16{});
  if (fx.bkgd) png_set_bKGD(png, info, &bkgd);
  if (fx.ppmX) png_set_pHYs(png, info, fx.ppmX, fx.ppmY, fx.ppmUnit);
  // Set before png_write_info, so the text chunks land ahead of the image data; png_write_end does
  // not write them a second time.
  if (!st.text.empty()) png_set_text(png, info, st.text.data(), int(st.text.size()));
  png_write_info(png, info);
  // Takes whole rows even for an interlaced file: libpng makes the Adam7 passes itself.
  png_write_image(png, st.rowPointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Builds all the rows before taking pointers to them, then hands everything to libpng. The text
// entries point into fx.text, which outlives the call.
Bytes EncodePng(const PngFixture& fx) {
  EncodeState st;
  for (int y = 0; y < fx.height; ++y) st.rows.push_back(PackedRow(fx, y));
  for (auto& r : st.rows) st.rowPointers.push_back(r.data());
  for (auto& [key, value] : fx.text) {
    png_text t{};
    t.compression = fx.textCompression;
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(value.c_str());
    // libpng keeps two length fields. The iTXt settings are the larger constants, so the
    // comparison sends both of them to itxt_length and tEXt and zTXt to text_length.
    if (fx.textCompression >= PNG_ITXT_COMPRESSION_NONE)
      t.itxt_length = value.size();
    else
      t.text_length = value.size();
    st.text.push_back(t);
  }
  // Not fatal: after a failure the test is marked as failed and goes on with whatever bytes were
  // written.
  EXPECT_TRUE(EncodeWithLibpng(fx, st));
  return st.out;
}

// Red steps by an odd number, so entries stay distinct up to 256. Entry 2 is (139, 229, 158), the
// value the background test expects.
std::vector<png_color> TestPalette(int n) {
  std::vector<png_color> p;
  for (int i = 0; i < n; ++i)
    p.push_back(png_color{uint8_t(i * 67 + 5), uint8_t(255 - i * 13), uint8_t(i * 29 + 100)});
  return p;
}

// What the reader must give for pixel (x, y) after its transforms (24-bit with alpha).
TRGBA ExpectedPixel(const PngFixture& fx, int x, int y) {
  // 16-bit samples keep their high byte, and smaller ones are stretched to 0..255. The division
  // leaves no remainder at depths 1, 2, 4 and 8: at depth 4, 5 becomes 5 * 255 / 15 = 85.
  auto to8 = [&](unsigned v) -> uint8_t {
    if (fx.bitDepth == 16) return uint8_t(v >> 8);
    return uint8_t(v * 255 / ((1u << fx.bitDepth) - 1));
  };
  // TRGBA lists blue first, so the braces below run blue, green, red, alpha.
  TRGBA p{0, 0, 0, 255};
  switch (fx.colorType) {
  case PNG_COLOR_TYPE_PALETTE: {
    unsigned i = SampleAt(fx, x, y, 0);
    const png_color& c = fx.palette[i];
    // An index past the end of trnsAlpha is opaque, as PNG allows a tRNS shorter than the palette.
    p = TRGBA{c.blue, c.green, c.red, uint8_t(i < fx.trnsAlpha.size() ? fx.trnsAlpha[i] : 255)};
    break;
  }
  case PNG_COLOR_TYPE_GRAY:
  case PNG_COLOR_TYPE_GRAY_ALPHA: {
    uint8_t g = to8(SampleAt(fx, x, y, 0));
    p = TRGBA{g, g, g, 255};
    if (fx.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) p.a = to8(SampleAt(fx, x, y, 1));
    // The key is compared with the sample at the file's own depth, before to8: two 16-bit samples
    // that share a high byte are still different.
    if (fx.trnsKey && SampleAt(fx, x, y, 0) == fx.trnsKey->gray) p.a = 0;
    break;
  }
  default: {
    // Samples are stored red, green, blue, hence the channel order 2, 1, 0.
    p = TRGBA{to8(SampleAt(fx, x, y, 2)), to8(SampleAt(fx, x, y, 1)), to8(SampleAt(fx, x, y, 0)),
              255};
    if (fx.colorType == PNG_COLOR_TYPE_RGB_ALPHA) p.a = to8(SampleAt(fx, x, y, 3));
    if (fx.trnsKey && SampleAt(fx, x, y, 0) == fx.trnsKey->red &&
        SampleAt(fx, x, y, 1) == fx.trnsKey->green && SampleAt(fx, x, y, 2) == fx.trnsKey->blue)
      p.a = 0;
    break;
  }
  }
  return p;
}

// ---- Decoding helpers

struct Decoded {
  TPxBitmap bitmap;
  TIOParams params;
  bool aborting = false;
  TPxFailure failure;
};

// The flag and the failure record that the reader fills are members of the returned object, so
// they can be examined after the call. Nothing is asserted here; tests look at aborting
// themselves.
std::unique_ptr<Decoded> Decode(const Bytes& data, bool native = false, bool infoOnly = false) {
  auto d = std::make_unique<Decoded>();
  d->params.NativePixelFormat = native;
  TPxMemoryStream stream(data.data(), data.size());
  TProgressRec progress(d->aborting);
  progress.Failure = &d->failure;
  // For infoOnly no bitmap is passed, and d->bitmap stays empty.
  ReadPng(stream, infoOnly ? nullptr : &d->bitmap, d->params, infoOnly, progress);
  return d;
}

TRGBA PixelOf(TPxBitmap& b, int x, int y) {
  TRGB c = b.GetPixels(x, y);
  // A bitmap without an alpha channel reads as opaque, so it compares equal to one whose alpha is
  // 255 everywhere.
  return TRGBA{c.b, c.g, c.r, b.AlphaChannelOpt() ? b.GetAlpha(x, y) : uint8_t(255)};
}

// ---- Raw chunk editing

using Chunk = qbtest::PngChunk;

uint32_t ReadBE32(const uint8_t* p) { return qbtest::PngBE32(p); }

std::vector<Chunk> SplitChunks(const Bytes& png) { return qbtest::SplitPngChunks(png); }

// The length counts the data alone, while the CRC covers the type and the data. Both are written
// high byte first, so a length of 17 becomes 0, 0, 0, 17.
void AppendChunk(Bytes& out, const std::string& type, const Bytes& data) {
  const uint32_t len = uint32_t(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(len >> s));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  const uint32_t crc = uint32_t(crc32(0, typed.data(), uInt(typed.size())));
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
}

// Lengths and CRCs are computed anew, so edited chunks come out well formed. Damage to a length or
// a CRC has to be done on the joined bytes.
Bytes JoinChunks(const std::vector<Chunk>& chunks) {
  Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
  for (auto& c : chunks) AppendChunk(out, c.type, c.data);
  return out;
}

// Inserts a chunk right after IHDR.
Bytes WithChunk(const Bytes& png, const std::string& type, const Bytes& data) {
  // chunks[0] is IHDR. With nested calls the chunk added last comes first in the file.
  auto chunks = SplitChunks(png);
  chunks.insert(chunks.begin() + 1, Chunk{type, data});
  return JoinChunks(chunks);
}

// Keeps NUL bytes, provided the string was built with an explicit length, as in
// std::string("A\0b", 3); without it the text would end at the first NUL.
Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// compressBound gives the worst case for the buffer, which is then cut to the size used. Empty
// input still gives a valid zlib stream, one that inflates to nothing.
Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// Writes any values, also those libpng refuses to encode, such as a width of 0 or a depth of 3.
// Compression, filter method and interlace are 0.
Bytes IHDR(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType) {
  Bytes d;
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
  d.insert(d.end(), {depth, colorType, 0, 0, 0});
  return d;
}

// ---- Encoding helpers

Bytes Encode(TPxBitmap& bitmap, TIOParams& params, bool* aborting = nullptr) {
  TPxMemoryStream out;
  // The bytes are returned even when the save aborts, and params is passed on by reference, so a
  // test can see how WritePng adjusted it.
  bool flag = false;
  TProgressRec progress(flag);
  WritePng(out, bitmap, params, progress);
  if (aborting) *aborting = flag;
  return out.Bytes();
}

struct Header {
  uint32_t width, height;
  int bitDepth, colorType, interlace;
};

// Offsets follow from the 8-byte signature and the 8 bytes of IHDR length and type: width at 16,
// height at 20, depth at 24, colour type at 25, interlace at 28. Signature and the whole IHDR
// chunk take 8 + 25 = 33 bytes.
Header HeaderOf(const Bytes& png) {
  EXPECT_GE(png.size(), 33u);
  return Header{ReadBE32(&png[16]), ReadBE32(&png[20]), png[24], png[25], png[28]};
}

bool HasChunk(const Bytes& png, const std::string& type) {
  for (auto& c : SplitChunks(png))
    if (c.type == type) return true;
  return false;
}

// Gives the first chunk of the type, or one with empty type and data when there is none.
Chunk ChunkOf(const Bytes& png, const std::string& type) {
  for (auto& c : SplitChunks(png))
    if (c.type == type) return c;
  return {};
}

// A colourful 24-bit image: (x, y) -> distinct colour, up to Colours colours in total.
TPxBitmap ColourImage(int w, int h, int colours = 1 << 24) {
  TPxBitmap b(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // v counts pixels row by row and starts over at colours. With 2 it alternates between (0,
      // 11, 200) and (53, 108, 213), which are neither grey nor black and white.
      unsigned v = unsigned(y * w + x) % unsigned(colours);
      b.Pixels_px24RGB(x, y) =
          CreateRGB(uint8_t(v * 53), uint8_t(v * 97 + 11), uint8_t(v * 13 + 200));
    }
  return b;
}

// A fatal assertion leaves only this helper; the calling test continues after it, marked as
// failed.
void ExpectSamePixels(TPxBitmap& a, TPxBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      ASSERT_EQ(PixelOf(a, x, y), PixelOf(b, x, y)) << "at " << x << "," << y;
}

// The engine setting is global and shared by all tests. The destructor puts it back even when a
// fatal assertion leaves the test early.
class EngineGuard {
public:
  EngineGuard() : fSaved(PxGlobals().ActivePNGEngine) {}
  ~EngineGuard() { PxGlobals().ActivePNGEngine = fSaved; }

private:
  TPxImagingEngine fSaved;
};

} // namespace

// ================================================================================ Reading

struct DecodeCase {
  int colorType;
  int bitDepth;
  // Asks for the file's own pixel format instead of 24-bit colour where there is a matching one.
  bool native;
  // The bitmap format expected after the read, and below it whether the bitmap must have an alpha
  // channel.
  TPxPixelFormat format;
  bool alpha;
};

// Each case is run twice, plain and interlaced; the second member of the tuple is the interlace
// flag.
class PngDecodeTest : public ::testing::TestWithParam<std::tuple<DecodeCase, bool>> {};

TEST_P(PngDecodeTest, PixelsFormatAndParams) {
  const auto [c, interlace] = GetParam();
  PngFixture fx;
  fx.width = 13; // odd sizes exercise every Adam7 pass and partial bytes
  fx.height = 11;
  fx.colorType = c.colorType;
  fx.bitDepth = c.bitDepth;
  fx.interlace = interlace;
  // Depths 1 to 4 get a full palette, and depth 8 gets 200 entries, so ColorMapCount is also
  // checked for a count that is not a power of two.
  if (c.colorType == PNG_COLOR_TYPE_PALETTE)
    fx.palette = TestPalette(std::min(1 << c.bitDepth, 200));
  auto d = Decode(EncodePng(fx), c.native);
  ASSERT_FALSE(d->aborting);
  EXPECT_EQ(d->bitmap.PixelFormat(), c.format);
  EXPECT_EQ(d->bitmap.AlphaChannelOpt() != nullptr, c.alpha);
  EXPECT_EQ(d->params.Width(), 13);
  EXPECT_EQ(d->params.Height(), 11);
  EXPECT_EQ(d->params.OriginalWidth, 13);
  EXPECT_EQ(d->params.ImageCount(), 1);
  EXPECT_EQ(d->params.PNG_Interlaced, interlace);
  const bool palette = c.colorType == PNG_COLOR_TYPE_PALETTE;
  // A palette file is reported as 8 bits whatever its stored depth, while the other types report
  // the depth of the file, even when the bitmap is cut to 8 bits a channel.
  EXPECT_EQ(d->params.BitsPerSample, palette ? 8 : c.bitDepth);
  EXPECT_EQ(d->params.SamplesPerPixel, ChannelsOf(c.colorType));
  EXPECT_EQ(d->params.ColorMapCount, palette ? int(fx.palette.size()) : 0);
  for (int y = 0; y < fx.height; ++y)
    for (int x = 0; x < fx.width; ++x) {
      // Native 16-bit grey is compared as raw samples, since PixelOf shows 8 bits only. For px8p
      // both the index and the colour it leads to must match; everything else is compared after
      // the reader's transforms.
      if (c.format == px16g) {
        ASSERT_EQ(d->bitmap.Pixels_px16g(x, y), SampleAt(fx, x, y, 0)) << x << "," << y;
      } else if (c.format == px8p) {
        ASSERT_EQ(d->bitmap.Pixels_px8(x, y), SampleAt(fx, x, y, 0)) << x << "," << y;
        ASSERT_EQ(PixelOf(d->bitmap, x, y), ExpectedPixel(fx, x, y));
      } else {
        ASSERT_EQ(PixelOf(d->bitmap, x, y), ExpectedPixel(fx, x, y)) << x << "," << y;
      }
    }
}

// The native flag changes the format for 8-bit and 16-bit grey and for 8-bit palettes. Grey of 4
// bits becomes 24-bit either way, and 1-bit grey gives px1g without the flag.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, PngDecodeTest,
    ::testing::Combine(
        ::testing::Values(DecodeCase{PNG_COLOR_TYPE_GRAY, 1, false, px1g, false},
                          DecodeCase{PNG_COLOR_TYPE_GRAY, 2, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_GRAY, 4, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_GRAY, 8, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_GRAY, 16, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_GRAY, 8, true, px8g, false},
                          DecodeCase{PNG_COLOR_TYPE_GRAY, 16, true, px16g, false},
                          DecodeCase{PNG_COLOR_TYPE_GRAY, 4, true, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_RGB, 8, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_RGB, 16, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_RGB, 8, true, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_PALETTE, 1, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_PALETTE, 2, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_PALETTE, 4, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_PALETTE, 8, false, px24RGB, false},
                          DecodeCase{PNG_COLOR_TYPE_PALETTE, 8, true, px8p, false},
                          DecodeCase{PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, px24RGB, true},
                          DecodeCase{PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, px24RGB, true},
                          DecodeCase{PNG_COLOR_TYPE_RGB_ALPHA, 8, false, px24RGB, true},
                          DecodeCase{PNG_COLOR_TYPE_RGB_ALPHA, 16, false, px24RGB, true}),
        ::testing::Bool()));

TEST(PngRead, InfoOnlyFillsParamsWithoutBitmap) {
  PngFixture fx;
  fx.width = 300;
  fx.height = 7;
  fx.colorType = PNG_COLOR_TYPE_PALETTE;
  fx.bitDepth = 4;
  fx.palette = TestPalette(16);
  // The last argument asks for information only: size, layout and colour map must be filled, with
  // the 4-bit palette reported as 8 bits, and the bitmap must stay empty.
  auto d = Decode(EncodePng(fx), false, true);
  EXPECT_FALSE(d->aborting);
  EXPECT_EQ(d->params.Width(), 300);
  EXPECT_EQ(d->params.BitsPerSample, 8);
  EXPECT_EQ(d->params.SamplesPerPixel, 1);
  ASSERT_EQ(d->params.ColorMapCount, 16);
  EXPECT_EQ(d->params.ColorMap[3],
            CreateRGB(fx.palette[3].red, fx.palette[3].green, fx.palette[3].blue));
  EXPECT_TRUE(d->bitmap.IsEmpty());
}

TEST(PngTransparency, PaletteTrnsBecomesAlpha) {
  PngFixture fx;
  fx.colorType = PNG_COLOR_TYPE_PALETTE;
  fx.palette = TestPalette(6);
  // The indices are (x + 3y) % 6, so all six entries occur in the 5 x 4 image, those with an alpha
  // of their own and those beyond the list.
  fx.trnsAlpha = {0, 128, 255, 7}; // entries 4 and 5 stay opaque
  for (bool native : {false, true}) {
    auto d = Decode(EncodePng(fx), native);
    ASSERT_FALSE(d->aborting);
    EXPECT_EQ(d->bitmap.PixelFormat(), native ? px8p : px24RGB);
    ASSERT_NE(d->bitmap.AlphaChannelOpt(), nullptr);
    // The channel must not claim to be wholly opaque, as it holds 0, 7 and 128.
    EXPECT_FALSE(d->bitmap.AlphaChannelOpt()->Full());
    for (int y = 0; y < fx.height; ++y)
      for (int x = 0; x < fx.width; ++x)
        ASSERT_EQ(PixelOf(d->bitmap, x, y), ExpectedPixel(fx, x, y)) << native;
  }
}

// The key is the colour of pixel (1, 1), so at least that one becomes clear. Other pixels with
// equal samples must follow it, which ExpectedPixel works out: at 1 bit the key is 138 % 2 = 0,
// and every black pixel is clear.
TEST(PngTransparency, ColourKeyBecomesAlpha) {
  struct Case {
    int colorType, bitDepth;
    bool native;
  } cases[] = {{PNG_COLOR_TYPE_RGB, 8, false},  {PNG_COLOR_TYPE_RGB, 16, false},
               {PNG_COLOR_TYPE_GRAY, 8, false}, {PNG_COLOR_TYPE_GRAY, 8, true},
               {PNG_COLOR_TYPE_GRAY, 1, false}, {PNG_COLOR_TYPE_GRAY, 4, false}};
  for (const Case& c : cases) {
    PngFixture fx;
    fx.colorType = c.colorType;
    fx.bitDepth = c.bitDepth;
    png_color_16 key{};
    key.red = png_uint_16(SampleAt(fx, 1, 1, 0));
    key.green = png_uint_16(SampleAt(fx, 1, 1, 1));
    key.blue = png_uint_16(SampleAt(fx, 1, 1, 2));
    // Grey files use this field and RGB files the three above; filling all four lets one key serve
    // both types.
    key.gray = png_uint_16(SampleAt(fx, 1, 1, 0));
    fx.trnsKey = key;
    auto d = Decode(EncodePng(fx), c.native);
    ASSERT_FALSE(d->aborting);
    ASSERT_NE(d->bitmap.AlphaChannelOpt(), nullptr) << c.colorType << "/" << c.bitDepth;
    EXPECT_EQ(d->bitmap.GetAlpha(1, 1), 0);
    for (int y = 0; y < fx.height; ++y)
      for (int x = 0; x < fx.width; ++x)
        ASSERT_EQ(PixelOf(d->bitmap, x, y), ExpectedPixel(fx, x, y));
  }
}

// The members of png_color_16 are index, red, green, blue and grey, and the colour type decides
// which count. Grey 5 at 4 bits stretches to 85, 16-bit values keep their high byte, and index 2
// looks up the palette.
TEST(PngBackground, BkgdReplacesTheDefault) {
  struct Case {
    int colorType, bitDepth;
    png_color_16 bkgd;
    TRGB expected;
  } cases[] = {
      {PNG_COLOR_TYPE_RGB, 8, {0, 10, 20, 30, 0}, CreateRGB(10, 20, 30)},
      {PNG_COLOR_TYPE_RGB, 16, {0, 0x1234, 0xABCD, 0xFF00, 0}, CreateRGB(0x12, 0xAB, 0xFF)},
      {PNG_COLOR_TYPE_GRAY, 4, {0, 0, 0, 0, 5}, CreateRGB(85, 85, 85)},
      {PNG_COLOR_TYPE_PALETTE, 8, {2, 0, 0, 0, 0}, CreateRGB(139, 229, 158)},
  };
  for (const Case& c : cases) {
    PngFixture fx;
    fx.colorType = c.colorType;
    fx.bitDepth = c.bitDepth;
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) fx.palette = TestPalette(4);
    fx.bkgd = c.bkgd;
    auto d = std::make_unique<Decoded>();
    // Set before the read, which Decode offers no way to do, so the case shows that the chunk
    // replaces a value already there.
    d->params.PNG_Background = CreateRGB(1, 2, 3);
    Bytes png = EncodePng(fx);
    TPxMemoryStream stream(png.data(), png.size());
    TProgressRec progress(d->aborting);
    ReadPng(stream, &d->bitmap, d->params, false, progress);
    EXPECT_EQ(d->params.PNG_Background, c.expected) << c.colorType;
  }
  // Without bKGD the value passed in stays.
  TIOParams params;
  params.PNG_Background = CreateRGB(1, 2, 3);
  Bytes png = EncodePng(PngFixture{});
  TPxMemoryStream stream(png.data(), png.size());
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadPng(stream, nullptr, params, true, progress);
  EXPECT_EQ(params.PNG_Background, CreateRGB(1, 2, 3));
}

// One TPixIO loads both files in turn. The first has no bKGD and must leave the caller's
// background alone; the second must replace it, converted to a TColor.
TEST(PngBackground, PixIOExchangesBackground) {
  PngFixture fx;
  fx.bkgd = png_color_16{0, 200, 100, 50, 0};
  Bytes withBkgd = EncodePng(fx);
  Bytes without = EncodePng(PngFixture{});
  TPixIO io;
  io.SetBackground(0x00112233);
  ASSERT_TRUE(io.LoadFromBuffer(without.data(), int64_t(without.size()), ioPNG));
  EXPECT_EQ(io.Background(), TColor(0x00112233));
  ASSERT_TRUE(io.LoadFromBuffer(withBkgd.data(), int64_t(withBkgd.size()), ioPNG));
  EXPECT_EQ(io.Background(), TRGB2TColor(CreateRGB(200, 100, 50)));
  EXPECT_EQ(io.Params().FileType, ioPNG);
}

// PNG stores pixels per metre: 3780 * 0.0254 = 96.01 and 11811 * 0.0254 = 299.9994, so the result
// has to be rounded, not cut. 20 per metre is about half a dpi and gives the default. The default
// is read from the globals, so no fixed value is assumed.
TEST(PngDensity, PhysGivesDpi) {
  const int def = PxGlobals().DefaultDpiX;
  struct Case {
    png_uint_32 x, y;
    int unit;
    int dpiX, dpiY;
  } cases[] = {{3780, 11811, PNG_RESOLUTION_METER, 96, 300},
               {0, 0, PNG_RESOLUTION_METER, def, def}, // chunk absent
               {3780, 3780, PNG_RESOLUTION_UNKNOWN, def, def},
               {20, 20, PNG_RESOLUTION_METER, def, def}}; // below 2 dpi
  for (const Case& c : cases) {
    PngFixture fx;
    fx.ppmX = c.x;
    fx.ppmY = c.y;
    fx.ppmUnit = c.unit;
    auto d = Decode(EncodePng(fx), false, true);
    EXPECT_EQ(d->params.DpiX, c.dpiX) << c.x;
    EXPECT_EQ(d->params.DpiY, c.dpiY) << c.y;
  }
}

// The four storage forms (plain, compressed, and both kinds of iTXt) must give the same three
// views: key, value, and "key=value" in PNG_Chunks. The exact count of 1 also shows that no text
// is collected twice.
TEST(PngText, TextChunksFillKeysValuesAndChunks) {
  struct Case {
    int compression;
    std::string key, value;
  } cases[] = {{PNG_TEXT_COMPRESSION_NONE, "Comment", "hello"},
               {PNG_TEXT_COMPRESSION_zTXt, "Description", std::string(3000, 'z')},
               {PNG_ITXT_COMPRESSION_NONE, "Title", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"},
               {PNG_ITXT_COMPRESSION_zTXt, "Author", "\xE6\x97\xA5\xE6\x9C\xAC"}};
  for (const Case& c : cases) {
    PngFixture fx;
    fx.text = {{c.key, c.value}};
    fx.textCompression = c.compression;
    auto d = Decode(EncodePng(fx));
    ASSERT_FALSE(d->aborting);
    ASSERT_EQ(d->params.PNG_TextKeys.size(), 1u) << c.key;
    EXPECT_EQ(d->params.PNG_TextKeys[0], c.key);
    EXPECT_EQ(d->params.PNG_TextValues[0], c.value);
    ASSERT_EQ(d->params.PNG_Chunks.size(), 1u);
    EXPECT_EQ(d->params.PNG_Chunks[0], c.key + "=" + c.value);
  }
}

TEST(PngText, Latin1TextBecomesUtf8) {
  PngFixture fx;
  // tEXt holds Latin-1, one byte a character, while the params hold UTF-8: the byte E9 must become
  // the two bytes C3 A9.
  fx.text = {{"Comment", "caf\xE9"}}; // Latin-1 e acute
  auto d = Decode(EncodePng(fx));
  ASSERT_EQ(d->params.PNG_TextValues.size(), 1u);
  EXPECT_EQ(d->params.PNG_TextValues[0], "caf\xC3\xA9");
  EXPECT_EQ(d->params.PNG_Chunks[0], "Comment=caf\xC3\xA9");
}

TEST(PngText, TextAfterTheImageDataIsCollected) {
  auto chunks = SplitChunks(EncodePng(PngFixture{}));
  Bytes data = ToBytes(std::string("Late") + '\0' + "after IDAT");
  // end() - 1 is the place just before IEND, so the text follows the last IDAT and is met only if
  // the reader goes on after the pixels.
  chunks.insert(chunks.end() - 1, Chunk{"tEXt", data});
  auto d = Decode(JoinChunks(chunks));
  ASSERT_FALSE(d->aborting);
  ASSERT_EQ(d->params.PNG_TextKeys.size(), 1u);
  EXPECT_EQ(d->params.PNG_TextValues[0], "after IDAT");
}

// ================================================================================ Scanner

TEST(PngMetadataScan, ExifXmpAndIcc) {
  const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  // The explicit length of 6 keeps the two NULs. Both cases below must give the same EXIF_Raw, so
  // the prefix has to be removed.
  Bytes prefixed = ToBytes(std::string("Exif\0\0", 6));
  prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
  const Bytes icc = Bytes(500, 0x5A);
  // Eleven characters of name, the NUL that ends it and a compression method of 0 make 13 bytes;
  // the zlib data follows.
  Bytes iccp = ToBytes(std::string("ICC profile\0\0", 13));
  Bytes packed = Deflate(icc);
  iccp.insert(iccp.end(), packed.begin(), packed.end());
  const std::string xmp = "<x:xmpmeta>\xC3\xA9</x:xmpmeta>";
  // After the 17-character keyword come five zero bytes: its terminator, the compression flag, the
  // method, an empty language and an empty translated keyword, 22 bytes in all.
  Bytes itxt = ToBytes(std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp);

  struct Case {
    const char* name;
    Bytes png;
  } cases[] = {{"eXIf", WithChunk(EncodePng(PngFixture{}), "eXIf", tiff)},
               {"eXIf with Exif prefix", WithChunk(EncodePng(PngFixture{}), "eXIf", prefixed)}};
  for (auto& c : cases) {
    auto d = Decode(c.png);
    EXPECT_FALSE(d->aborting) << c.name;
    EXPECT_EQ(d->params.EXIF_Raw, tiff) << c.name;
  }
  // Both chunks go into one file, so finding the one must not keep the scan from reaching the
  // other.
  Bytes png = WithChunk(WithChunk(EncodePng(PngFixture{}), "iCCP", iccp), "iTXt", itxt);
  auto d = Decode(png);
  EXPECT_EQ(d->params.InputICCProfile, icc);
  EXPECT_EQ(d->params.XMP_Info, xmp);
  EXPECT_TRUE(d->params.PNG_Chunks.empty()); // XMP is not an ordinary text entry
}

TEST(PngMetadataScan, RawProfileHexText) {
  const Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  Bytes block = ToBytes(std::string("Exif\0\0", 6));
  block.insert(block.end(), tiff.begin(), tiff.end());
  // The profile is text: a line with its name, a line with the byte count, then hex digits. 16 is
  // the 6-byte prefix plus the 10 bytes of tiff.
  std::string hex = "\nexif\n      16\n";
  // Two digits and the terminating NUL that snprintf writes.
  char buf[3];
  for (uint8_t b : block) {
    std::snprintf(buf, sizeof(buf), "%02x", b);
    hex += buf;
  }
  hex += "\n";
  PngFixture fx;
  // The second profile announces 5 bytes, and its ten hex digits decode to "<x>?!".
  fx.text = {{"Raw profile type exif", hex}, {"Raw profile type xmp", "\nxmp\n 5\n3c783e3f21\n"}};
  fx.textCompression = PNG_TEXT_COMPRESSION_zTXt;
  auto d = Decode(EncodePng(fx));
  EXPECT_EQ(d->params.EXIF_Raw, tiff);
  EXPECT_EQ(d->params.XMP_Info, "<x>?!");
}

TEST(PngMetadataScan, NeverTrustsChunkLengths) {
  // The inserted chunk starts at offset 33, right after the signature (8) and IHDR (25). The edits
  // below rely on that position.
  Bytes good = WithChunk(EncodePng(PngFixture{}), "tEXt", ToBytes(std::string("A\0b", 3)));
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases;
  Bytes huge = good;
  huge[33] = 0x7F; // the tEXt length becomes far larger than the file
  cases.push_back({"length past the end", huge});
  Bytes invalid = good;
  invalid[33] = 0xFF; // above 2^31 - 1
  cases.push_back({"invalid length", invalid});
  // Four bytes past offset 33: the chunk has its length but no type.
  cases.push_back({"cut in a chunk header", Bytes(good.begin(), good.begin() + 37)});
  cases.push_back({"signature only", Bytes(good.begin(), good.begin() + 8)});
  // Empty metadata chunks (found by fuzzing: memchr on the data of an empty chunk).
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf"})
    cases.push_back({type, WithChunk(EncodePng(PngFixture{}), type, {})});
  // Seven letters, the NUL and the compression method make 9 bytes; the stream appended to them is
  // valid and inflates to no bytes.
  Bytes emptyZtxt = ToBytes(std::string("Comment\0\0", 9)); // text that inflates to nothing
  Bytes nothing = Deflate({});
  emptyZtxt.insert(emptyZtxt.end(), nothing.begin(), nothing.end());
  cases.push_back({"zTXt of no text", WithChunk(EncodePng(PngFixture{}), "zTXt", emptyZtxt)});
  for (auto& c : cases) {
    TIOParams params;
    TPxMemoryStream stream(c.data.data(), c.data.size());
    stream.Seek(0);
    ReadPngMetadataChunks(stream, params);
    // The position must be restored on the damaged files too, because the image is read from the
    // same stream afterwards.
    EXPECT_EQ(stream.Position(), 0) << c.name;
    EXPECT_TRUE(params.PNG_Chunks.empty()) << c.name;
  }
  // The scan starts at the stream's position (a PNG inside another file) and restores it.
  Bytes embedded(100, 0xEE);
  // 100 bytes that are no PNG come first, so a scan that began at 0 would find nothing.
  embedded.insert(embedded.end(), good.begin(), good.end());
  TIOParams params;
  TPxMemoryStream stream(embedded.data(), embedded.size());
  stream.Seek(100);
  ReadPngMetadataChunks(stream, params);
  EXPECT_EQ(stream.Position(), 100);
  ASSERT_EQ(params.PNG_Chunks.size(), 1u);
  EXPECT_EQ(params.PNG_Chunks[0], "A=b");
}

// ================================================================================ Damage

TEST(PngDamage, TruncatedFileKeepsDecodedRows) {
  PngFixture fx;
  fx.width = 64;
  fx.height = 64;
  Bytes png = EncodePng(fx);
  auto chunks = SplitChunks(png);
  // Re-encode so that the rows come in many small IDAT chunks, then cut in the middle.
  Bytes idat;
  // The IDAT chunks of a file carry one zlib stream, so their data can be joined and divided again
  // at any byte without changing the image.
  for (auto& c : chunks)
    if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
  std::vector<Chunk> split = {chunks[0]};
  for (size_t pos = 0; pos < idat.size(); pos += 64)
    split.push_back({"IDAT", Bytes(idat.begin() + long(pos),
                                   idat.begin() + long(std::min(idat.size(), pos + 64)))});
  Bytes whole = JoinChunks(split);
  // Half of the file leaves a run of whole IDAT chunks before the cut, enough for the first rows
  // but not for the last.
  Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
  auto d = Decode(cut);
  // Truncation is reported as a failure although the bitmap is kept: the size is right, rows
  // already decoded hold their pixels, and the others are opaque black.
  EXPECT_TRUE(d->aborting);
  EXPECT_EQ(d->failure.Code, pxfTruncated);
  EXPECT_EQ(d->failure.Text, "PNG: the data ends before the image does");
  ASSERT_EQ(d->bitmap.Width(), 64);
  EXPECT_EQ(PixelOf(d->bitmap, 5, 0), ExpectedPixel(fx, 5, 0)); // first row decoded
  EXPECT_EQ(PixelOf(d->bitmap, 5, 63), (TRGBA{0, 0, 0, 255}));  // last row cleared
}

// Each file must set the flag, record the code listed and give a text. The edited files are built
// with JoinChunks, so their CRCs are right and the one listed fault is what stops the read.
TEST(PngDamage, BadFilesSetAborting) {
  Bytes good = EncodePng(PngFixture{});
  auto chunks = SplitChunks(good);
  struct Case {
    const char* name;
    Bytes data;
    TPxFailureCode code; // the reason recorded (libpng's own text for malformed data)
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, pxfTruncated});
  cases.push_back({"not a PNG", ToBytes("GIF89a and some more bytes here"), pxfMalformed});
  cases.push_back({"signature only", Bytes(good.begin(), good.begin() + 8), pxfTruncated});
  Bytes badCrc = good;
  // After the IDAT data come its 4-byte CRC and the 12 bytes of IEND, so size - 20 is the fourth
  // byte from the end of the data.
  badCrc[good.size() - 20] ^= 0xFF; // inside IDAT
  cases.push_back({"IDAT CRC", badCrc, pxfMalformed});
  // 900000 x 900000 RGBA pixels would need 3.24 * 10^12 bytes; the read must be refused as too
  // large instead of trying to allocate them.
  cases.push_back({"huge dimensions",
                   JoinChunks({{"IHDR", IHDR(900000, 900000, 8, 6)}, chunks[1], {"IEND", {}}}),
                   pxfTooLarge});
  cases.push_back(
      {"zero width", JoinChunks({{"IHDR", IHDR(0, 5, 8, 2)}, chunks[1]}), pxfMalformed});
  cases.push_back({"bad depth", JoinChunks({{"IHDR", IHDR(5, 4, 3, 2)}, chunks[1]}), pxfMalformed});
  cases.push_back(
      {"palette without PLTE", JoinChunks({{"IHDR", IHDR(5, 4, 8, 3)}, chunks[1]}), pxfMalformed});
  cases.push_back({"no IDAT", JoinChunks({chunks[0], {"IEND", {}}}), pxfMalformed});
  for (auto& c : cases) {
    auto d = Decode(c.data);
    EXPECT_TRUE(d->aborting) << c.name;
    EXPECT_EQ(d->failure.Code, c.code) << c.name << ": " << d->failure.Text;
    // Every reason starts with the same five characters, and the length check below makes sure
    // that some text follows them.
    EXPECT_EQ(d->failure.Text.rfind("PNG: ", 0), 0u) << c.name << ": " << d->failure.Text;
    EXPECT_GT(d->failure.Text.size(), 6u) << c.name;
  }
}

TEST(PngDamage, HarmlessProblemsAfterTheImageDoNotFail) {
  PngFixture fx;
  fx.colorType = PNG_COLOR_TYPE_GRAY;
  Bytes raw;
  for (int y = 0; y < fx.height; ++y) {
    // Filter type 0 (none) goes before each row: 4 rows of 1 + 5 bytes make 24.
    raw.push_back(0);
    Bytes row = PackedRow(fx, y);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  Bytes extra = raw;
  extra.insert(extra.end(), 40, 0x55); // more data than the rows need
  auto base = SplitChunks(EncodePng(fx));
  Bytes badCrcAfter = JoinChunks({base[0], {"IDAT", Deflate(raw)}, {"tEXt", ToBytes("x")}});
  // Adds an IEND by hand with a CRC that does not match, behind a tEXt chunk that has no separator
  // between key and value.
  badCrcAfter.insert(badCrcAfter.end() - 0, {0, 0, 0, 0, 'I', 'E', 'N', 'D', 1, 2, 3, 4});
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"extra compressed data", JoinChunks({base[0], {"IDAT", Deflate(extra)}, {"IEND", {}}})},
      {"no IEND", JoinChunks({base[0], {"IDAT", Deflate(raw)}})},
      {"bad chunk after the image", badCrcAfter},
  };
  for (auto& c : cases) {
    auto d = Decode(c.data);
    EXPECT_FALSE(d->aborting) << c.name;
    // (4, 3) is the last pixel of the 5 x 4 image, so a match means that decoding reached the end.
    EXPECT_EQ(PixelOf(d->bitmap, 4, 3), ExpectedPixel(fx, 4, 3)) << c.name;
  }
}

TEST(PngDamage, EngineNoneFails) {
  EngineGuard guard;
  // With no engine selected, reading and writing must both set the abort flag and throw nothing.
  PxGlobals().ActivePNGEngine = pxenNone;
  auto d = Decode(EncodePng(PngFixture{}));
  EXPECT_TRUE(d->aborting);
  TPxBitmap b(4, 4, px24RGB, 0);
  TIOParams params;
  bool aborting = false;
  Encode(b, params, &aborting);
  EXPECT_TRUE(aborting);
}

TEST(PngSignature, IsPngStreamRestoresPosition) {
  Bytes png = EncodePng(PngFixture{});
  TPxMemoryStream stream(png.data(), png.size());
  EXPECT_TRUE(IsPngStream(stream));
  EXPECT_EQ(stream.Position(), 0);
  // Only the fourth byte differs from the signature, so checking the first three would not be
  // enough.
  Bytes other = ToBytes("\x89PNx\r\n\x1a\n....");
  TPxMemoryStream bad(other.data(), other.size());
  EXPECT_FALSE(IsPngStream(bad));
  TPxMemoryStream empty;
  // A stream too short to hold a signature is answered with false, not with an exception.
  EXPECT_FALSE(IsPngStream(empty));
}

// ================================================================================ Writing

struct WriteCase {
  const char* name;
  std::function<TPxBitmap()> make;
  // What is asked of the writer; the line below holds the colour type and depth that IHDR must
  // then show. The two may differ.
  int samplesPerPixel, bitsPerSample;
  int colorType, bitDepth;
};

// Alpha grows by 40 a column and wraps from the eighth on (7 * 40 = 280 is stored as 24). Column 0
// is fully clear.
TPxBitmap WithAlpha(TPxBitmap b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetAlpha(x, y, uint8_t(x * 40));
  b.AlphaChannel()->SetFull(false);
  return b;
}

TPxBitmap GreyImage(TPxPixelFormat format) {
  TPxBitmap b(6, 5, format, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // At most 5 * 50 + 4 = 254, so the byte does not wrap. The 16-bit value v * 257 + 3 peaks at
      // 65281, and its low byte is not a copy of the high one, so a file that lost it would not
      // compare equal.
      uint8_t v = uint8_t(x * 50 + y);
      if (format == px16g)
        b.Pixels_px16g(x, y) = uint16_t(v * 257 + 3);
      else if (format == px8g)
        b.Pixels_px8(x, y) = v;
      else
        b.Pixels_px24RGB(x, y) = CreateRGB(v, v, v);
    }
  return b;
}

TEST(PngWrite, ColourTypeAndDepthFollowImageAndParams) {
  // The 6 x 5 images have 30 colours, so they fit a palette when one sample is asked for. An image
  // with only grey pixels becomes grey instead, whatever its pixel format.
  const WriteCase cases[] = {
      {"24-bit RGB", [] { return ColourImage(6, 5); }, 3, 8, PNG_COLOR_TYPE_RGB, 8},
      {"24-bit + alpha, 3 samples", [] { return WithAlpha(ColourImage(6, 5)); }, 3, 8,
       PNG_COLOR_TYPE_RGB_ALPHA, 8},
      {"24-bit + alpha, 1 sample", [] { return WithAlpha(ColourImage(6, 5)); }, 1, 8,
       PNG_COLOR_TYPE_PALETTE, 8},
      {"24-bit colours, 1 sample", [] { return ColourImage(6, 5); }, 1, 8, PNG_COLOR_TYPE_PALETTE,
       8},
      {"24-bit grey, 1 sample", [] { return GreyImage(px24RGB); }, 1, 8, PNG_COLOR_TYPE_GRAY, 8},
      {"24-bit grey, 16 bits", [] { return GreyImage(px24RGB); }, 1, 16, PNG_COLOR_TYPE_GRAY, 16},
      {"4 bits become 8", [] { return GreyImage(px24RGB); }, 1, 4, PNG_COLOR_TYPE_GRAY, 8},
      {"palette depth capped", [] { return ColourImage(6, 5); }, 1, 16, PNG_COLOR_TYPE_PALETTE, 8},
      {"px8g", [] { return GreyImage(px8g); }, 1, 8, PNG_COLOR_TYPE_GRAY, 8},
      {"px16g", [] { return GreyImage(px16g); }, 1, 16, PNG_COLOR_TYPE_GRAY, 16},
      {"px8g as RGB", [] { return GreyImage(px8g); }, 3, 8, PNG_COLOR_TYPE_RGB, 8},
      // One bit cannot hold 30 colours: they go into an 8-bit palette instead of being lost.
      {"1 bit", [] { return ColourImage(6, 5); }, 1, 1, PNG_COLOR_TYPE_PALETTE, 8},
      {"1 bit black and white", [] { return TPxBitmap(6, 5, px1g, 1); }, 1, 1, PNG_COLOR_TYPE_GRAY,
       1},
      {"px1g as RGB", [] { return TPxBitmap(6, 5, px1g, 1); }, 3, 8, PNG_COLOR_TYPE_RGB, 8},
      {"px48RGB", [] { return TPxBitmap(6, 5, px48RGB, 0); }, 3, 8, PNG_COLOR_TYPE_RGB, 8},
      {"px48RGB at 16 bits", [] { return TPxBitmap(6, 5, px48RGB, 0); }, 3, 16, PNG_COLOR_TYPE_RGB,
       16},
      {"px48RGB + alpha at 16 bits", [] { return WithAlpha(TPxBitmap(6, 5, px48RGB, 0)); }, 3, 16,
       PNG_COLOR_TYPE_RGB_ALPHA, 16},
      {"px32RGB", [] { return TPxBitmap(6, 5, px32RGB, 0); }, 3, 8, PNG_COLOR_TYPE_RGB, 8},
  };
  for (const WriteCase& c : cases) {
    TPxBitmap b = c.make();
    TIOParams params;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BitsPerSample = c.bitsPerSample;
    // Starts as true, so the check below passes only if Encode stored a false.
    bool aborting = true;
    Bytes png = Encode(b, params, &aborting);
    EXPECT_FALSE(aborting) << c.name;
    Header h = HeaderOf(png);
    EXPECT_EQ(h.colorType, c.colorType) << c.name;
    EXPECT_EQ(h.bitDepth, c.bitDepth) << c.name;
    auto d = Decode(png);
    EXPECT_FALSE(d->aborting) << c.name;
  }
}

// More than 256 colours with alpha asked for as one sample: the quantizer's colours with entry
// 0 transparent, for the pixels whose alpha is below DefaultAlphaThreshold.
TEST(PngWrite, TruecolourWithAlphaAsOneSampleReservesEntryZero) {
  // Saves the global threshold as the guard is created, before the test changes it, and restores
  // it on every way out of the test.
  struct ThresholdGuard {
    int saved = PxGlobals().DefaultAlphaThreshold;
    ~ThresholdGuard() { PxGlobals().DefaultAlphaThreshold = saved; }
  } guard;
  PxGlobals().DefaultAlphaThreshold = 200;
  TPxBitmap b = ColourImage(40, 20, 300);
  // Columns on both sides of the threshold of 200: 0 and 199 are below it and must become clear,
  // 200 and 255 must become opaque.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) b.SetAlpha(x, y, x < 2 ? 0 : x < 4 ? 199 : x < 6 ? 200 : 255);
  b.AlphaChannel()->SetFull(false);
  TIOParams params;
  params.SamplesPerPixel = 1;
  params.PNG_Background = CreateRGB(9, 8, 7);
  Bytes png = Encode(b, params);
  Chunk plte = ChunkOf(png, "PLTE");
  ASSERT_EQ(plte.data.size(), 256u * 3);
  EXPECT_EQ(plte.data[0], 9);
  EXPECT_EQ(plte.data[1], 8);
  EXPECT_EQ(plte.data[2], 7);
  // A single byte: entry 0 has alpha 0, and the entries that tRNS does not list are opaque.
  EXPECT_EQ(ChunkOf(png, "tRNS").data, Bytes{0});
  EXPECT_EQ(ChunkOf(png, "bKGD").data, Bytes{0}); // entry 0 holds the background colour
  auto d = Decode(png);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(PixelOf(d->bitmap, x, y).a, x < 4 ? 0 : 255) << x;
}

// A palette image with transparency keeps its colours and each pixel's alpha exactly.
TEST(PngWrite, Px8pWithAlphaKeepsItsColoursAndAlpha) {
  TPxBitmap b(4, 2, px8p, 0);
  for (int i = 0; i < 256; ++i) b.SetPalette(i, CreateRGB(uint8_t(i), 0, uint8_t(255 - i)));
  // The same colour as entry 1, so the palette holds a duplicate very close to entry 0. A writer
  // that kept entry 0 for transparency and moved opaque pixels to the nearest colour would change
  // pixel (0, 0).
  b.SetPalette(7, CreateRGB(1, 0, 254)); // nearest entry to entry 0 apart from itself
  for (int x = 0; x < 4; ++x) {
    b.Pixels_px8(x, 0) = uint8_t(x * 3); // index 0 opaque at x = 0
    b.Pixels_px8(x, 1) = 200;
  }
  b.SetAlpha(3, 1, 0);
  b.AlphaChannel()->SetFull(false);
  TIOParams params;
  params.SamplesPerPixel = 1;
  const Bytes png = Encode(b, params);
  // Row 0 uses the entries 0, 3, 6 and 9, and row 1 uses entry 200 once opaque and once clear: 4 +
  // 2 = 6 pairs of three bytes. The unused entries are not stored.
  EXPECT_EQ(ChunkOf(png, "PLTE").data.size(), 6u * 3) << "one entry per colour + alpha pair";
  auto native = Decode(png, true);
  ASSERT_EQ(native->bitmap.PixelFormat(), px8p);
  auto d = Decode(png);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      ASSERT_EQ(PixelOf(d->bitmap, x, y), PixelOf(b, x, y)) << x << "," << y;
  EXPECT_EQ(d->bitmap.GetAlpha(3, 1), 0);
  EXPECT_EQ(d->bitmap.GetAlpha(0, 0), 255);
}

// Each image goes through every filter, plain and interlaced. Neither setting may alter a pixel,
// only how the data is stored.
TEST(PngWrite, RoundTripsKeepPixels) {
  struct Case {
    const char* name;
    std::function<TPxBitmap()> make;
    int samples, bits;
    bool native;
  } cases[] = {
      {"RGB", [] { return ColourImage(17, 9); }, 3, 8, false},
      {"RGBA", [] { return WithAlpha(ColourImage(17, 9)); }, 3, 8, false},
      {"palette", [] { return ColourImage(17, 9, 200); }, 1, 8, false},
      {"grey 8", [] { return GreyImage(px8g); }, 1, 8, true},
      {"grey 16", [] { return GreyImage(px16g); }, 1, 16, true},
      {"grey from 24-bit", [] { return GreyImage(px24RGB); }, 1, 8, false},
      {"1 bit", [] { return ColourImage(17, 9, 2); }, 1, 1, false},
  };
  for (const Case& c : cases)
    for (bool interlaced : {false, true})
      for (int filter = ioPNG_FILTER_NONE; filter <= ioPNG_FILTER_ALL; ++filter) {
        SCOPED_TRACE(std::string(c.name) + (interlaced ? " interlaced" : "") + " filter " +
                     std::to_string(filter));
        // Made anew for every combination, so no save can influence the next one.
        TPxBitmap b = c.make();
        TIOParams params;
        params.SamplesPerPixel = c.samples;
        params.BitsPerSample = c.bits;
        params.PNG_Interlaced = interlaced;
        params.PNG_Filter = TIOPNGFilter(filter);
        Bytes png = Encode(b, params);
        EXPECT_EQ(HeaderOf(png).interlace, interlaced ? 1 : 0);
        auto d = Decode(png, c.native);
        ASSERT_FALSE(d->aborting);
        // Compared through the raw samples, as PixelOf would reduce both sides to 8 bits and miss
        // a lost low byte.
        if (b.PixelFormat() == px16g) {
          ASSERT_EQ(d->bitmap.PixelFormat(), px16g);
          for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
              ASSERT_EQ(d->bitmap.Pixels_px16g(x, y), b.Pixels_px16g(x, y));
        } else if (c.bits == 1) {
          // Two colours that are not black and white: a 1-bit palette keeps them.
          EXPECT_EQ(HeaderOf(png).colorType, PNG_COLOR_TYPE_PALETTE);
          EXPECT_EQ(HeaderOf(png).bitDepth, 1);
          ExpectSamePixels(d->bitmap, b);
        } else {
          ExpectSamePixels(d->bitmap, b);
        }
      }
}

// A px8p image whose palette holds the colours of Source at the indices of first appearance.
TPxBitmap AsPalette(const TPxBitmap& source) {
  TPxBitmap b(source.Width(), source.Height(), px8p, 0);
  std::vector<TRGB> colours;
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) {
      const TRGB c = source.GetPixels(x, y);
      auto it = std::find(colours.begin(), colours.end(), c);
      if (it == colours.end()) it = colours.insert(colours.end(), c);
      // The index is the distance from the start of the list and is kept in one byte, so the
      // source may have at most 256 colours.
      b.Pixels_px8(x, y) = uint8_t(it - colours.begin());
    }
  for (size_t i = 0; i < colours.size(); ++i) b.SetPalette(int(i), colours[i]);
  // Records how many entries are in use; the rest of the palette has no colour of the source.
  b.SetPaletteUsed(int(colours.size()));
  // Copies the alpha of the source as well, so tests can build a palette image where one colour
  // occurs with several alpha values.
  if (const TPxBitmap* alpha = source.AlphaChannelOpt()) {
    for (int y = 0; y < source.Height(); ++y)
      for (int x = 0; x < source.Width(); ++x) b.SetAlpha(x, y, alpha->Scanline(y)[x]);
    b.AlphaChannel()->SetFull(false);
  }
  return b;
}

// Values are dealt out in pixel order and repeat: {255, 255, 0} clears every third pixel. The list
// must not be empty, as its size is the divisor.
TPxBitmap WithAlphaValues(TPxBitmap b, std::vector<uint8_t> values) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      b.SetAlpha(x, y, values[size_t(y * b.Width() + x) % values.size()]);
  b.AlphaChannel()->SetFull(false);
  return b;
}

// The stored layout comes from the parameters and the image together: colours and alpha the
// image has are never dropped. Up to 256 colour + alpha pairs give an exact palette with each
// entry's own alpha (1 bit deep when 1 bit is asked for and two pairs fit); more pairs in a grey
// image give grey + alpha, in a palette image RGBA.
TEST(PngWrite, PaletteAndGreySourcesKeepColoursAndAlpha) {
  const WriteCase cases[] = {
      {"two coloured colours asked as 1 bit", [] { return ColourImage(7, 3, 2); }, 1, 1,
       PNG_COLOR_TYPE_PALETTE, 1},
      {"two-colour palette image as 1 bit", [] { return AsPalette(ColourImage(7, 3, 2)); }, 1, 1,
       PNG_COLOR_TYPE_PALETTE, 1},
      {"two colours with transparency as 1 bit",
       [] {
         // A single colour with alpha 255 and 0 makes two pairs, which one bit can tell apart.
         return WithAlphaValues(ColourImage(6, 3, 1), {255, 255, 0});
       },
       1, 1, PNG_COLOR_TYPE_PALETTE, 1},
      {"black and white stays 1-bit grey",
       [] {
         // Black with white at the even columns of row 1. Exactly these two opaque colours fit
         // 1-bit grey, so no palette is needed.
         TPxBitmap b(9, 2, px24RGB, 0);
         for (int x = 0; x < 9; x += 2) b.SetPixels(x, 1, CreateRGB(255, 255, 255));
         return b;
       },
       1, 1, PNG_COLOR_TYPE_GRAY, 1},
      {"many colours asked as 1 bit", [] { return ColourImage(6, 5, 30); }, 1, 1,
       PNG_COLOR_TYPE_PALETTE, 8},
      {"palette with partial alpha",
       [] {
         // 16 colours and five alpha values, but only 32 pixels, so there are at most 32 pairs.
         return AsPalette(WithAlphaValues(ColourImage(8, 4, 16), {0, 37, 128, 200, 255}));
       },
       1, 8, PNG_COLOR_TYPE_PALETTE, 8},
      {"24-bit colours with partial alpha, one sample",
       [] {
         // Six colours against four alpha values repeat after 12 pixels, giving 12 pairs. 127 and
         // 129 lie close to the middle and must not be rounded to clear or opaque.
         return WithAlphaValues(ColourImage(8, 4, 6), {10, 127, 129, 255});
       },
       1, 8, PNG_COLOR_TYPE_PALETTE, 8},
      {"grey with transparency",
       [] {
         return WithAlphaValues(GreyImage(px8g), {0, 255, 255});
       },
       1, 8, PNG_COLOR_TYPE_PALETTE, 8},
      {"grey with many alpha values",
       [] {
         // 40 grey levels (up to 234) times 20 alpha values (up to 247) make 800 pairs, too many
         // for a palette, so alpha needs a channel of its own.
         TPxBitmap b(40, 20, px8g, 0);
         for (int y = 0; y < 20; ++y)
           for (int x = 0; x < 40; ++x)
             b.Pixels_px8(x, y) = uint8_t(x * 6), b.SetAlpha(x, y, uint8_t(y * 13));
         b.AlphaChannel()->SetFull(false);
         return b;
       },
       1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"24-bit grey with 257 grey + alpha pairs",
       [] {
         // 256 opaque levels and 16 clear ones make 272 pairs. The levels alone would fit a
         // palette; it is the clear pixels that exceed it.
         TPxBitmap b(16, 17, px24RGB, 0);
         for (int y = 0; y < 17; ++y)
           for (int x = 0; x < 16; ++x) {
             const uint8_t v = uint8_t(y * 16 + x); // every level, then level 0 to 15 again
             b.SetPixels(x, y, CreateRGB(v, v, v));
             b.SetAlpha(x, y, y == 16 ? 0 : 255);
           }
         b.AlphaChannel()->SetFull(false);
         return b;
       },
       1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"palette with many colour + alpha pairs",
       [] {
         // Every column has its own colour and every row its own alpha, 800 pairs again, but the
         // colours are not grey, so the file has to be RGBA.
         TPxBitmap b = AsPalette(ColourImage(40, 20, 40));
         for (int y = 0; y < 20; ++y)
           for (int x = 0; x < 40; ++x) b.SetAlpha(x, y, uint8_t(y * 13));
         b.AlphaChannel()->SetFull(false);
         return b;
       },
       1, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8},
  };
  for (const WriteCase& c : cases) {
    TPxBitmap b = c.make();
    TIOParams params;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BitsPerSample = c.bitsPerSample;
    const Bytes png = Encode(b, params);
    const Header h = HeaderOf(png);
    EXPECT_EQ(h.colorType, c.colorType) << c.name;
    EXPECT_EQ(h.bitDepth, c.bitDepth) << c.name;
    auto d = Decode(png);
    ASSERT_FALSE(d->aborting) << c.name;
    ASSERT_EQ(d->bitmap.Width(), b.Width()) << c.name;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        ASSERT_EQ(PixelOf(d->bitmap, x, y), PixelOf(b, x, y)) << c.name << " at " << x << "," << y;
  }
}

// Covers the ways a save may convert its input: fewer samples, one bit, and alpha either in the
// fourth byte of a pixel or in a separate channel. The conversions must work on something other
// than the caller's bitmap.
TEST(PngWrite, ImageBeingSavedNeverChanges) {
  TPxBitmap rgba(5, 3, px32RGB, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      rgba.Pixels_px32RGB(x, y) = TRGBA{uint8_t(x), 2, 3, uint8_t(y * 100)};
  TPxBitmap colours = WithAlpha(ColourImage(5, 3));
  for (TPxBitmap* b : {&rgba, &colours})
    for (int samples : {1, 3})
      for (int bits : {1, 8}) {
        TPxBitmap before(*b);
        TIOParams params;
        params.SamplesPerPixel = samples;
        params.BitsPerSample = bits;
        Encode(*b, params);
        ASSERT_EQ(b->PixelFormat(), before.PixelFormat());
        ASSERT_EQ(b->AlphaChannelOpt() != nullptr, before.AlphaChannelOpt() != nullptr);
        // Compares the stored bytes of the rows, so a change in the fourth byte of px32RGB is seen
        // too. Of the alpha channel only its presence is checked, above.
        for (int y = 0; y < 3; ++y)
          ASSERT_EQ(std::memcmp(b->Scanline(y), before.Scanline(y), size_t(b->RowLen())), 0);
      }
}

TEST(PngWrite, DensityBackgroundAndTextRoundTrip) {
  TPxBitmap b = ColourImage(4, 4);
  TIOParams params;
  // PNG stores whole pixels per metre, and 72 dpi is about 2834.6 of them, so the reader must
  // round to get 72 back.
  params.DpiX = 72;
  params.DpiY = 150;
  params.PNG_Background = CreateRGB(250, 128, 3);
  // Keys that cannot be PNG keywords (empty, unprintable, too long, not Latin-1) are left out.
  params.PNG_TextKeys = {"Comment",      "Title",  "",         "\x01\x02", std::string(80, 'k'),
                         "\xE2\x82\xAC", "Author", "extra key"};
  // Values pair with keys by position. There are seven for eight keys, so "extra key" has none and
  // must be left out as well. A PNG keyword has at most 79 characters, which rules out the one of
  // 80.
  params.PNG_TextValues = {"hello", "\xE2\x82\xAC uro", "a", "b", "c", "d", "caf\xC3\xA9"};
  Bytes png = Encode(b, params);
  EXPECT_TRUE(HasChunk(png, "iTXt")); // the euro sign needs UTF-8
  auto d = Decode(png);
  EXPECT_EQ(d->params.DpiX, 72);
  EXPECT_EQ(d->params.DpiY, 150);
  EXPECT_EQ(d->params.PNG_Background, CreateRGB(250, 128, 3));
  EXPECT_EQ(d->params.PNG_TextKeys, (std::vector<std::string>{"Comment", "Title", "Author"}));
  EXPECT_EQ(d->params.PNG_TextValues,
            (std::vector<std::string>{"hello", "\xE2\x82\xAC uro", "caf\xC3\xA9"}));
}

// WritePng changes the caller's params. One sample of 2 or 4 bits goes up to 8, and 12 goes up to
// 16, while 1 stays; with three samples 5 stays as it is.
TEST(PngWrite, ParamsAreNormalised) {
  struct Case {
    int samples, bits, expectedBits;
  } cases[] = {{1, 4, 8}, {1, 12, 16}, {1, 2, 8}, {3, 12, 16}, {3, 5, 5}, {1, 1, 1}};
  for (const Case& c : cases) {
    TPxBitmap b = GreyImage(px8g);
    TIOParams params;
    params.SamplesPerPixel = c.samples;
    params.BitsPerSample = c.bits;
    Encode(b, params);
    EXPECT_EQ(params.BitsPerSample, c.expectedBits) << c.samples << "/" << c.bits;
  }
}

// An empty image is an error of the caller and is raised as an exception, unlike failures during
// the save, which set the abort flag.
TEST(PngWrite, EmptyBitmapRaises) {
  TPxBitmap empty;
  TIOParams params;
  try {
    Encode(empty, params);
    FAIL() << "no exception";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Invalid bitmap");
  }
}

// Accepts the first Limit bytes, then refuses everything.
class ShortStream : public TPxMemoryStream {
public:
  explicit ShortStream(size_t limit) : fLimit(limit) {}
  size_t Write(const void* buffer, size_t count) override {
    // The comparison comes first because the sizes are unsigned and the difference would wrap.
    // With a limit of 40 and 33 bytes held, a write of 8 stores 7, and the next one stores
    // nothing.
    size_t room = fLimit > size_t(Size()) ? fLimit - size_t(Size()) : 0;
    return TPxMemoryStream::Write(buffer, std::min(room, count));
  }

private:
  size_t fLimit;
};

TEST(PngWrite, ShortWriteSetsAborting) {
  TPxBitmap b = ColourImage(300, 300);
  TIOParams params;
  // The samples take 300 * 300 * 3 = 270000 bytes; without compression the file outgrows even the
  // largest limit below.
  params.PNG_Compression = 0;
  // Three places to fail: at the very first byte, just after the 33 bytes of signature and IHDR,
  // and in the middle of the image data.
  for (size_t limit : {size_t(0), size_t(40), size_t(100000)}) {
    ShortStream out(limit);
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxFailure failure;
    progress.Failure = &failure;
    // A refused write must not surface as an exception; it has to arrive as the flag and an I/O
    // failure code.
    EXPECT_NO_THROW(WritePng(out, b, params, progress));
    EXPECT_TRUE(aborting) << limit;
    EXPECT_EQ(failure.Code, pxfIOError) << limit;
  }
}

TEST(PngPixIO, SaveAndLoadThroughFiles) {
  qbtest::ScratchDir dir;
  const auto path = dir / "picture.png";
  TPxBitmap image = WithAlpha(ColourImage(9, 7));
  TPixIO io(image);
  // Three samples let the writer use RGBA, so the colours and the alpha of the image both survive
  // the round trip.
  io.Params().SamplesPerPixel = 3;
  io.SaveToFilePNG(path);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioPNG);

  TPixIO reader;
  ASSERT_TRUE(reader.LoadFromFilePNG(path));
  EXPECT_EQ(reader.Params().Filename, path.string());
  ExpectSamePixels(*reader.PxBitmap(), image);

  // A save that fails leaves the old file as it was.
  const auto before = std::filesystem::file_size(path);
  EngineGuard guard;
  // Makes the next save to the same path fail; the file already there must keep its size.
  PxGlobals().ActivePNGEngine = pxenNone;
  io.SaveToFilePNG(path);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(std::filesystem::file_size(path), before);
}

TEST(PngRead, ProgressReportsAndCanCancel) {
  PngFixture fx;
  fx.width = 8;
  fx.height = 40;
  // Interlaced, so the rows are gone over in several passes. The percentages must cover all passes
  // together, or they would start again and fail the order check.
  fx.interlace = true;
  Bytes png = EncodePng(fx);
  for (bool cancel : {false, true}) {
    bool aborting = false;
    std::vector<int> seen;
    TProgressRec progress(aborting);
    progress.OnProgress = [&](void*, int percent) {
      seen.push_back(percent);
      // Cancelling means setting the flag the reader was given. The last value seen must then be
      // 50, so no further report may follow.
      if (cancel && percent >= 50) aborting = true;
    };
    TPxBitmap bitmap;
    TIOParams params;
    TPxMemoryStream in(png.data(), png.size());
    ReadPng(in, &bitmap, params, false, progress);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(aborting, cancel);
    EXPECT_EQ(seen.back(), cancel ? 50 : 100);
    EXPECT_EQ(bitmap.Width(), 8); // what was decoded stays
  }
}

// The target is itself an alpha channel, and the file brings alpha of its own. This is reported by
// an exception, not by the abort flag.
TEST(PngRead, AlphaImageIntoAnAlphaChannelRaises) {
  PngFixture fx;
  fx.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  Bytes png = EncodePng(fx);
  auto alpha = TPxBitmap::CreateAsAlphaChannel(2, 2, pxMemory);
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream in(png.data(), png.size());
  EXPECT_THROW(ReadPng(in, alpha.get(), params, false, progress), EPxException);
}

TEST(PngWrite, Px32RGBWithAlphaInTheFourthByte) {
  TPxBitmap b(5, 3, px32RGB, 0);
  // Declares the fourth byte of each pixel to be alpha, so the file must be RGBA although no
  // separate alpha channel was filled.
  b.SetAlphaLocation(iaRGBA);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      b.Pixels_px32RGB(x, y) = TRGBA{uint8_t(x * 40), uint8_t(y * 80), 7, uint8_t(x * 50 + y)};
  TIOParams params;
  Bytes png = Encode(b, params);
  EXPECT_EQ(HeaderOf(png).colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  auto d = Decode(png);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      ASSERT_EQ(PixelOf(d->bitmap, x, y), b.Pixels_px32RGB(x, y)) << x << "," << y;
}

TEST(PngMetadataScan, OversizedCompressedTextIsDropped) {
  // 20 MiB of text in a small zTXt chunk: above the 16 MiB cap of one chunk.
  Bytes text(size_t(20) << 20, 'a');
  // The keyword of 7 letters, its NUL and the compression method. Everything after these 9 bytes
  // is the compressed text.
  Bytes ztxt = ToBytes(std::string("Comment\0\0", 9));
  Bytes packed = Deflate(text);
  ztxt.insert(ztxt.end(), packed.begin(), packed.end());
  // The text is dropped whole, key included, rather than cut at the cap, and the image still loads
  // as if the chunk were absent.
  auto d = Decode(WithChunk(EncodePng(PngFixture{}), "zTXt", ztxt));
  EXPECT_FALSE(d->aborting);
  EXPECT_TRUE(d->params.PNG_Chunks.empty());
  EXPECT_TRUE(d->params.PNG_TextKeys.empty());
  EXPECT_EQ(PixelOf(d->bitmap, 2, 2), ExpectedPixel(PngFixture{}, 2, 2));
}

// A chunk whose length runs past the end of the file must not reach libpng, which would
// allocate that length before reading (found by fuzzing: an iTXt of 2 GB in a 204-byte file).
TEST(PngDamage, ChunkLengthsPastTheEndStopTheRead) {
  const Bytes good = EncodePng(PngFixture{});
  auto chunks = SplitChunks(good);
  // Keeps the first chunks of the file, adds one valid chunk and then overwrites the top byte of
  // its length. Also returns where that chunk starts, which is where trust must end.
  auto withHugeChunk = [&](const std::string& type, size_t before) {
    std::vector<Chunk> list(chunks.begin(), chunks.begin() + long(before));
    Bytes out = JoinChunks(list);
    const size_t header = out.size();
    // The data is 17 bytes long (0x11), including the NUL that ends the literal, hence the low
    // byte of the false length.
    AppendChunk(out, type, ToBytes(std::string("Comment\0\0\0\0\0text", 17)));
    out[header] = 0x7E; // length 0x7E000011
    return std::make_pair(out, header);
  };
  const size_t idat = 1, afterIdat = chunks.size() - 1; // IHDR, IDAT..., IEND
  struct Case {
    const char* type;
    size_t before;
    // Ahead of the image data the read has no pixels to give and must fail; after it the image is
    // complete and the bad chunk is ignored.
    bool aborting;
  } cases[] = {{"iTXt", idat, true}, {"zTXt", idat, true},       {"iCCP", idat, true},
               {"abCd", idat, true}, {"tEXt", afterIdat, false}, {"iTXt", afterIdat, false}};
  for (const Case& c : cases) {
    auto [png, header] = withHugeChunk(c.type, c.before);
    TPxMemoryStream stream(png.data(), png.size());
    // The end is the offset of the chunk's header, so the false length itself is already outside
    // the part passed on.
    EXPECT_EQ(PngTrustedEnd(stream), int64_t(header)) << c.type;
    EXPECT_EQ(stream.Position(), 0);
    auto d = Decode(png);
    EXPECT_EQ(d->aborting, c.aborting) << c.type << " before chunk " << c.before;
  }
  // A cut IDAT is streamed: everything up to the end of the file is trusted.
  Bytes cut(good.begin(), good.end() - 20);
  TPxMemoryStream stream(cut.data(), cut.size());
  EXPECT_EQ(PngTrustedEnd(stream), int64_t(cut.size()));
}

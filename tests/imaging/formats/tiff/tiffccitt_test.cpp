// CCITT modified Huffman, Group 3 and Group 4 coding: hand-made code streams, exact encoder
// output, round trips and malformed data.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "formats/tiff/tiffccitt.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;
using Runs = std::vector<uint32_t>; // alternating run lengths, starting with white

// Packs a string of '0' and '1' (other characters ignored), first bit most significant.
Bytes Bits(const std::string& s) {
  Bytes out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// A packed bilevel image (1 = black).
struct Image {
  uint32_t width = 0, height = 0;
  size_t stride = 0;
  Bytes px;

  Image(uint32_t w, uint32_t h, size_t extra = 0)
      : width(w), height(h), stride((w + 7) / 8 + extra), px(stride * h) {}
  bool Get(uint32_t x, uint32_t y) const { return px[y * stride + x / 8] >> (7 - x % 8) & 1; }
  void Set(uint32_t x, uint32_t y, bool black) {
    uint8_t& b = px[y * stride + x / 8];
    const uint8_t bit = uint8_t(0x80 >> (x % 8));
    b = black ? (b | bit) : (b & ~bit);
  }
  // The image's rows as runs.
  Runs RowRuns(uint32_t y) const {
    Runs runs;
    bool colour = false;
    uint32_t run = 0;
    for (uint32_t x = 0; x < width; ++x) {
      if (Get(x, y) != colour) {
        runs.push_back(run);
        run = 0;
        colour = !colour;
      }
      ++run;
    }
    runs.push_back(run);
    return runs;
  }
};

struct Decoded {
  TTiffCcittResult result;
  Image image;
  bool guardsIntact = true;
};

constexpr uint8_t Guard = 0xA5;

// Decodes into an image whose bytes (and a guard area after it) start as Guard.
Decoded Decode(const Bytes& data, int compression, uint32_t t4, uint32_t width, uint32_t rows,
               size_t extra = 0, uint32_t t6 = 0) {
  Decoded d{{}, Image(width, rows, extra)};
  Bytes buffer(d.image.px.size() + 64, Guard);
  TTiffCcittParams p;
  p.Compression = compression;
  p.T4Options = t4;
  p.T6Options = t6;
  p.Width = width;
  p.Rows = rows;
  // Copy the data so that a read past its end is seen by the sanitizers.
  std::unique_ptr<uint8_t[]> in(new uint8_t[data.size() + 1]);
  std::copy(data.begin(), data.end(), in.get());
  d.result = TiffDecodeCcitt(in.get(), data.size(), p, buffer.data(), d.image.stride);
  std::copy_n(buffer.begin(), d.image.px.size(), d.image.px.begin());
  for (size_t i = d.image.px.size(); i < buffer.size(); ++i)
    if (buffer[i] != Guard) d.guardsIntact = false;
  for (uint32_t y = 0; y < rows; ++y)
    for (size_t i = (width + 7) / 8; i < d.image.stride; ++i)
      if (d.image.px[y * d.image.stride + i] != Guard) d.guardsIntact = false;
  return d;
}

Bytes Encode(const Image& image, int compression, uint32_t t4) {
  TTiffCcittParams p;
  p.Compression = compression;
  p.T4Options = t4;
  p.Width = image.width;
  p.Rows = image.height;
  Bytes out;
  TiffEncodeCcitt(image.px.data(), image.stride, p, out);
  return out;
}

const std::string Eol = "000000000001 ";

struct StreamCase {
  const char* name;
  int compression;
  uint32_t t4, t6;
  uint32_t width;
  std::string bits;
  std::vector<Runs> rows;
};

TEST(TiffCcittDecode, HandMadeStreams) {
  const StreamCase cases[] = {
      {"MH rows start on byte boundaries",
       2,
       0,
       0,
       20,
       "1000 11 110101 0000  00110101 00001101000 00000",
       {{3, 2, 15}, {0, 20}}},
      {"MH make-up codes, extended and repeated 2560",
       2,
       0,
       0,
       2600,
       "00000001000 1100  0000001001010 10  10010 00011011",
       {{1797, 643, 160}}},
      {"MH run above 2560", 2, 0, 0, 3000, "000000011111 00110111 01011001", {{3000}}},
      {"G3 1D with fill bits before each EOL",
       3,
       4,
       0,
       16,
       "0000" + Eol + "101010 000000" + Eol + "1011 000101 1011",
       {{16}, {4, 8, 4}}},
      {"G3 1D without EOL on the first row",
       3,
       0,
       0,
       16,
       "1011 000101 1011" + Eol + "101010",
       {{4, 8, 4}, {16}}},
      {"G3 2D: one 1D row, then vertical modes",
       3,
       1,
       0,
       16,
       Eol + "1 1011 000101 1011 " + Eol + "0 011 011 1",
       {{4, 8, 4}, {5, 8, 3}}},
      {"G4 horizontal, pass and vertical modes",
       4,
       0,
       0,
       16,
       "001 0111 10  001 1110 11  1 " // H(2,3) H(6,2) V0
       "0001 011 0000011 "            // P VR1 VR3
       "000010 1 " +
           Eol + Eol, // VL2 V0, EOFB
       {{2, 3, 6, 2, 3}, {12, 4}, {10, 6}}},
      {"G4 uncompressed mode",
       4,
       0,
       2,
       10,
       "0000001111 1 01 000001 0000001 0  1", // enter, B, WB, WWWWW, exit to white, V0
       {{0, 1, 1, 1, 7}}},
      {"G3 1D uncompressed mode",
       3,
       2,
       0,
       10,
       Eol + "000000001111 1 01 000001 00000001 1  010", // ..., W + exit to black, black 1
       {{0, 1, 1, 1, 6, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t rows = uint32_t(c.rows.size());
    const Decoded d = Decode(Bits(c.bits), c.compression, c.t4, c.width, rows, 0, c.t6);
    EXPECT_FALSE(d.result.Error);
    EXPECT_EQ(d.result.Rows, rows);
    EXPECT_TRUE(d.guardsIntact);
    for (uint32_t y = 0; y < rows && y < d.result.Rows; ++y)
      EXPECT_EQ(d.image.RowRuns(y), c.rows[y]) << "row " << y;
  }
}

TEST(TiffCcittDecode, EndsOfData) {
  // Return to control (G3) and end of facsimile block (G4) stop before the requested rows
  // without an error; the rows not reached keep their bytes.
  const struct {
    const char* name;
    int compression;
    uint32_t t4;
    std::string bits;
  } cases[] = {
      {"G3 1D RTC", 3, 0, Eol + "101010" + Eol + Eol + Eol + Eol + Eol + Eol},
      {"G3 2D RTC", 3, 1, Eol + "1 101010 " + Eol + "1" + Eol + "1" + Eol + "1"},
      {"G4 EOFB", 4, 0, "1 " + Eol + Eol},
      {"G4 zero padding only", 4, 0, "1 0000000"},
      {"MH data ends on a row", 2, 0, "101010 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(Bits(c.bits), c.compression, c.t4, 16, 3);
    EXPECT_FALSE(d.result.Error);
    EXPECT_EQ(d.result.Rows, 1u);
    EXPECT_EQ(d.image.RowRuns(0), Runs{16});
    EXPECT_EQ(d.image.px[2], Guard);
    EXPECT_TRUE(d.guardsIntact);
  }
}

TEST(TiffCcittDecode, MalformedDataKeepsTheRowsBefore) {
  const struct {
    const char* name;
    int compression;
    uint32_t t4;
    std::string bits;
    uint32_t rows; // complete rows expected
  } cases[] = {
      {"unknown 2D extension", 4, 0, "1 0000001000 1", 1},
      {"vertical left of the row start", 4, 0, "1 001 000111 11 1  0000010", 2},
      {"G4 end-of-line inside a row", 4, 0, "1 001 1000 " + Eol + "1", 1},
      {"invalid white code", 2, 0, "101010 00  0000000001 01", 1},
      {"make-up code, then the data ends", 2, 0, "101010 00  11011", 1},
      {"G4 data cut in a row", 4, 0, "1 001 1000", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(Bits(c.bits), c.compression, c.t4, 16, 4);
    EXPECT_TRUE(d.result.Error);
    EXPECT_EQ(d.result.Rows, c.rows);
    EXPECT_EQ(d.image.RowRuns(0), Runs{16});
    EXPECT_TRUE(d.guardsIntact);
  }
}

TEST(TiffCcittDecode, RunsAndPositionsAreClampedToTheRow) {
  // Runs past the width end the row at the width; a G3 end-of-line inside a row ends it, the rest
  // in the current colour.
  struct Clamp {
    const char* name;
    int compression;
    std::string bits;
    std::vector<Runs> rows;
    uint32_t t4 = 0;
  };
  const Clamp clamps[] = {
      {"1D white run longer than the row", 2, "01000", {{10}}},         // W11
      {"1D black run past the end", 2, "1000 000100", {{3, 7}}},        // W3 B9
      {"vertical right of the row end", 4, "0000011", {{10}}},          // VR3 at b1 = 10
      {"horizontal runs past the end", 4, "001 1011 000100", {{4, 6}}}, // H(4, 9)
      {"G3 end-of-line inside a row", 3, Eol + "1000 0011 " + Eol + "00111", {{3, 5, 2}, {10}}},
      {"G3 end-of-line inside a black run", 3, Eol + "1000 " + Eol + "00111", {{3, 7}, {10}}},
      {"G3 2D end-of-line inside a black run, the row is the next reference",
       3,
       Eol + "1 1000 " + Eol + "0 1 1",
       {{3, 7}, {3, 7}},
       1},
  };
  for (const auto& c : clamps) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(Bits(c.bits), c.compression, c.t4, 10, uint32_t(c.rows.size()));
    EXPECT_FALSE(d.result.Error);
    ASSERT_EQ(d.result.Rows, c.rows.size());
    for (uint32_t y = 0; y < d.result.Rows; ++y) EXPECT_EQ(d.image.RowRuns(y), c.rows[y]);
    EXPECT_TRUE(d.guardsIntact);
  }
}

TEST(TiffCcittDecode, BadParameters) {
  const Bytes data = Bits("1");
  Bytes out(8, Guard);
  TTiffCcittParams p;
  p.Width = 16;
  p.Rows = 1;
  EXPECT_TRUE(TiffDecodeCcitt(data.data(), data.size(), p, out.data(), 1).Error); // short stride
  p.Compression = 5;
  EXPECT_TRUE(TiffDecodeCcitt(data.data(), data.size(), p, out.data(), 2).Error);
  p.Compression = 4;
  p.Width = 0;
  EXPECT_TRUE(TiffDecodeCcitt(data.data(), data.size(), p, out.data(), 2).Error);
  EXPECT_EQ(out, Bytes(8, Guard));
}

TEST(TiffCcittEncode, ExactCodes) {
  // Two white rows of 8 in Group 4: two V0, an end of facsimile block, zeros to the byte.
  Image white8(8, 2);
  EXPECT_EQ(Encode(white8, 4, 0), Bits("1 1" + Eol + Eol));
  // A white row of 1728 in Group 3 1D: EOL, make-up 1728, terminating 0, and the closing EOL.
  Image white1728(1728, 1);
  EXPECT_EQ(Encode(white1728, 3, 0), Bits(Eol + "010011011 00110101" + Eol));
  // With fill bits every EOL ends on a byte boundary.
  EXPECT_EQ(Encode(white1728, 3, 4), Bits("0000" + Eol + "010011011 00110101 000" + Eol));
  // Modified Huffman: a row starting black begins with a white run of 0; rows are byte-aligned.
  Image mh(10, 2);
  for (uint32_t x = 0; x < 10; ++x) mh.Set(x, 0, x < 3);
  EXPECT_EQ(Encode(mh, 2, 0), Bits("00110101 10 1111 00  00111 000"));
  // Group 3 2D: the first row is 1D (tag 1), the next rows 2D against it (tag 0).
  Image two(16, 2);
  for (uint32_t x = 4; x < 12; ++x) two.Set(x, 0, true);
  for (uint32_t x = 5; x < 13; ++x) two.Set(x, 1, true);
  EXPECT_EQ(Encode(two, 3, 1), Bits(Eol + "1 1011 000101 1011 " + Eol + "0 011 011 1" + Eol));
}

// Images to round-trip: noise, text-like strokes, plain white and black, single columns.
Image MakeImage(int kind, uint32_t w, uint32_t h, uint32_t seed) {
  Image img(w, h, 1);
  std::mt19937 rng(seed);
  // Garbage in the padding bits and bytes: the encoder must ignore it.
  for (auto& b : img.px) b = uint8_t(rng());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      bool black = false;
      switch (kind) {
      case 0:
        black = rng() & 1;
        break;
      case 1:
        black = false;
        break;
      case 2:
        black = true;
        break;
      case 3: { // text-like: glyph boxes on lines with strokes inside
        const uint32_t line = y % 24, col = x % 13;
        const uint32_t glyph = (x / 13 * 7 + y / 24 * 3) % 5;
        black = line > 4 && line < 20 && col > 1 && col < 11 &&
                (glyph == 0   ? (col == 2 || col == 10)
                 : glyph == 1 ? line == 5 || line == 19
                 : glyph == 2 ? (col + line) % 9 == 0
                 : glyph == 3 ? col == line % 11
                              : false);
        break;
      }
      case 4:
        black = (x * 7 + y * 3) % 97 < 50;
        break; // long runs crossing bytes
      }
      img.Set(x, y, black);
    }
  return img;
}

TEST(TiffCcittRoundTrip, EverySchemeAndWidth) {
  const struct {
    int compression;
    uint32_t t4;
  } schemes[] = {{2, 0}, {3, 0}, {3, 4}, {3, 1}, {3, 5}, {4, 0}};
  // 40000: noise rows hold more changes than the decoder first makes room for.
  const uint32_t widths[] = {1, 7, 8, 9, 63, 64, 65, 200, 1728, 2561, 5200, 40000};
  for (const auto& s : schemes)
    for (uint32_t w : widths)
      for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE("compression " + std::to_string(s.compression) + " t4 " +
                     std::to_string(s.t4) + " width " + std::to_string(w) + " kind " +
                     std::to_string(kind));
        const uint32_t h = w > 10000 ? 3 : w > 2000 ? 6 : 30;
        const Image img = MakeImage(kind, w, h, w * 31 + uint32_t(kind));
        const Bytes code = Encode(img, s.compression, s.t4);
        const Decoded d = Decode(code, s.compression, s.t4, w, h, 1);
        ASSERT_FALSE(d.result.Error);
        ASSERT_EQ(d.result.Rows, h);
        for (uint32_t y = 0; y < h; ++y) {
          ASSERT_EQ(d.image.RowRuns(y), img.RowRuns(y)) << "row " << y;
          if (w % 8) { // bits past the width come out clear
            EXPECT_EQ(d.image.px[y * d.image.stride + w / 8] & (0xFF >> (w % 8)), 0);
          }
        }
      }
}

TEST(TiffCcittDecode, CutAndDamagedStreamsStayInBounds) {
  // Every cut of a valid stream, and streams with bytes flipped, decode without reading or
  // writing out of bounds; a cut stream never reports more rows than it holds.
  const Image img = MakeImage(3, 75, 40, 7);
  const struct {
    int compression;
    uint32_t t4;
  } schemes[] = {{2, 0}, {3, 0}, {3, 5}, {4, 0}};
  std::mt19937 rng(3);
  for (const auto& s : schemes) {
    const Bytes code = Encode(img, s.compression, s.t4);
    for (size_t cut = 0; cut < code.size(); ++cut) {
      const Bytes part(code.begin(), code.begin() + ptrdiff_t(cut));
      const Decoded d = Decode(part, s.compression, s.t4, 75, 40);
      ASSERT_TRUE(d.guardsIntact);
      ASSERT_LE(d.result.Rows, 40u);
      for (uint32_t y = 0; y < d.result.Rows; ++y) ASSERT_EQ(d.image.RowRuns(y), img.RowRuns(y));
    }
    for (int i = 0; i < 300; ++i) {
      Bytes bad = code;
      for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= uint8_t(1 << (rng() % 8));
      const Decoded d = Decode(bad, s.compression, s.t4 | 2, 75, 40, 0, 2);
      ASSERT_TRUE(d.guardsIntact);
    }
  }
}

} // namespace
} // namespace pixkit

// GIF codec: the LZW coder, the frame reader and compositing loader, and the one-frame writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// GIF stores 16-bit numbers low byte first: 300 becomes 0x2C, 0x01. Higher bits are dropped, so
// values must lie in 0 to 65535.
void Put16(Bytes& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// A frame for the file builder below.
struct TestFrame {
  // The position may lie outside the screen, which some tests use on purpose. The indices run row
  // by row from the top and must number width * height, since BuildGif does not check this.
  int left = 0, top = 0, width = 0, height = 0;
  Bytes indices;
  // This is the number stored in the file: 0 unspecified, 1 keep, 2 clear to background, 3 restore
  // what was there before.
  int disposal = 0;
  int transparent = -1; // -1: no transparency
  int delay = 0;
  std::vector<TRGB> local; // empty: the global table
  // The indices stay in display order even when this is set; BuildGif puts the rows into
  // interlaced order.
  bool interlaced = false;
  // When false, no control extension is written, and the disposal, transparency and delay above do
  // not reach the file.
  bool gce = true;
};

// Finds the smallest depth, at least 1, whose table holds the entries: 2 gives 1, 3 and 4 give 2,
// 5 gives 3. An empty table also gives 1.
int TableBits(size_t entries) {
  int bits = 1;
  while ((size_t(1) << bits) < entries) ++bits;
  return bits;
}

// The file states a table's size only as a power of two, so missing entries are filled with a
// default TRGB. Components are written one by one as red, green, blue, whatever their order in
// memory.
void AppendTable(Bytes& b, const std::vector<TRGB>& table, int bits) {
  for (int i = 0; i < (1 << bits); ++i) {
    const TRGB c = size_t(i) < table.size() ? table[size_t(i)] : TRGB{};
    b.insert(b.end(), {c.r, c.g, c.b});
  }
}

// Builds the bytes by hand, apart from the LZW data, so reader tests can use frames the one-frame
// writer does not produce. A comment goes into one sub-block with a one-byte length, so it must
// not exceed 255 bytes. Tests that patch bytes count on the fixed sizes here: 13 bytes of header,
// 3 per table entry, 8 per control extension, 10 per descriptor.
Bytes BuildGif(int screenW, int screenH, const std::vector<TRGB>& global, int background,
               const std::vector<TestFrame>& frames,
               const std::vector<std::string>& comments = {}) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, screenW);
  Put16(b, screenH);
  const int gbits = TableBits(global.size());
  // Bit 7 says that a global table follows; the depth less one is stored twice, as colour
  // resolution and as table size. Four colours give 0x80 | 0x10 | 0x01 = 0x91.
  b.push_back(global.empty() ? 0 : uint8_t(0x80 | (gbits - 1) << 4 | (gbits - 1)));
  b.push_back(uint8_t(background));
  b.push_back(0);
  if (!global.empty()) AppendTable(b, global, gbits);
  for (const std::string& c : comments) {
    // A comment costs its length plus four bytes: the two markers, the length and the closing
    // zero. The text "anim" takes 8.
    b.insert(b.end(), {0x21, 0xFE, uint8_t(c.size())});
    b.insert(b.end(), c.begin(), c.end());
    b.push_back(0);
  }
  for (const TestFrame& f : frames) {
    if (f.gce) {
      // Disposal sits in bits 2 to 4 and the transparency flag in bit 0, so disposal 3 with a
      // transparent index gives 0x0D.
      b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(f.disposal << 2 | (f.transparent >= 0))});
      Put16(b, f.delay);
      // Without transparency the index is -1, which would be stored as 255; max makes it 0, and
      // the cleared flag tells readers to ignore it.
      b.insert(b.end(), {uint8_t(std::max(f.transparent, 0)), 0});
    }
    b.push_back(0x2C);
    Put16(b, f.left);
    Put16(b, f.top);
    Put16(b, f.width);
    Put16(b, f.height);
    // A frame without its own table takes the global depth. The same number sizes the local table
    // and sets the depth of the LZW coder.
    const int lbits = f.local.empty() ? gbits : TableBits(f.local.size());
    // Bit 7 announces a local table and bit 6 interlacing. An interlaced frame with two local
    // colours gives 0xC0, as the size field is 1 - 1 = 0.
    b.push_back(uint8_t((f.interlaced ? 0x40 : 0) | (f.local.empty() ? 0 : 0x80 | (lbits - 1))));
    if (!f.local.empty()) AppendTable(b, f.local, lbits);
    Bytes order = f.indices;
    // Stored row n takes the picture row given by GifInterlacedRow. In a frame of 11 rows the
    // stored order is 0, 8, 4, 2, 6, 10, then 1, 3, 5, 7, 9.
    if (f.interlaced)
      for (int n = 0; n < f.height; ++n)
        std::copy_n(&f.indices[size_t(GifInterlacedRow(n, f.height) * f.width)], f.width,
                    &order[size_t(n * f.width)]);
    // The rows are already in stored order, so the coder is told false; true would reorder them a
    // second time. The height comes before the width.
    EncodeGifLzw(b, f.height, f.width, lbits, order.data(), false);
  }
  b.push_back(0x3B);
  return b;
}

// The frame starts with disposal 0, no transparency and the global table; tests then change the
// fields they need.
TestFrame Solid(int left, int top, int w, int h, uint8_t index) {
  TestFrame f;
  f.left = left, f.top = top, f.width = w, f.height = h;
  f.indices.assign(size_t(w * h), index);
  return f;
}

// Four entries make a 2-bit table of 12 bytes with LZW code size 2. Several tests use these
// numbers to find bytes in the file.
const std::vector<TRGB> kColors = {CreateRGB(0, 0, 0), CreateRGB(255, 0, 0), CreateRGB(0, 255, 0),
                                   CreateRGB(0, 0, 255)};

// Only the frame index is set here; other params keep what the test or an earlier load put there.
// The default 0 resets the index when the same object is used again.
bool Load(TPixIO& io, const Bytes& file, int index = 0) {
  io.Params().GIF_ImageIndex = index;
  return io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF);
}

// ---- LZW

TEST(GifLzw, RoundTripsEveryDepthAndSize) {
  struct Case {
    int bits, w, h;
    bool interlaced, runs;
  };
  // The sizes include a single pixel, a single column and a single row, where interlacing and row
  // handling have the least to work with.
  const Case cases[] = {{1, 1, 1, false, false},     {1, 37, 5, true, false},
                        {2, 16, 16, false, true},    {4, 100, 3, false, false},
                        {8, 640, 480, false, false}, {8, 300, 301, true, true},
                        {3, 1, 999, true, false},    {8, 2000, 1, false, true}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    Bytes pixels(size_t(c.w * c.h));
    // The mask keeps indices within the depth, as the coder needs. In the 2-bit run case, pixel 74
    // is 2 * 13 = 26, masked to 2.
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = uint8_t((c.runs ? (i / 37) * 13 : rng()) & ((1 << c.bits) - 1));
    Bytes coded;
    EncodeGifLzw(coded, c.h, c.w, c.bits, pixels.data(), c.interlaced);
    ASSERT_EQ(coded.back(), 0); // the zero-length block ends the data
    TPxMemoryStream stream(coded.data(), coded.size());
    Bytes out;
    ASSERT_TRUE(DecodeGifLzw(stream, c.h, c.w, false, out, c.interlaced)) << c.bits << " " << c.w;
    EXPECT_EQ(out, pixels) << c.bits << " " << c.w << "x" << c.h;
    // The decoder must also consume the zero-length block, or a reader would take it for the start
    // of the next GIF block.
    EXPECT_EQ(stream.Position(), int64_t(coded.size()));
  }
}

TEST(GifLzw, SubBlocksHoldAtMost254Bytes) {
  Bytes pixels(100000);
  std::mt19937 rng(3);
  for (auto& p : pixels) p = uint8_t(rng());
  Bytes coded;
  EncodeGifLzw(coded, 100, 1000, 8, pixels.data(), false);
  // Byte 0 is the code size, so the walk starts at 1 and jumps from one length byte to the next.
  size_t i = 1;
  while (coded[i] != 0) {
    EXPECT_LE(coded[i], 254);
    i += coded[i] + 1u;
  }
  // The walk stops on the zero length, which must be the last byte: nothing may follow it or be
  // left uncounted.
  EXPECT_EQ(i + 1, coded.size());
}

// The classic compress-style GIF coder, kept here as the reference for the encoder's bytes: a
// 5003-slot open-addressed hash (slot (pixel << 4) ^ prefix, stepping back by 5003 - slot), a
// clear code first and whenever the table is full, sub-blocks of 254 bytes.
Bytes ClassicLzw(const Bytes& pixels, int bits) {
  // The first slot probed always lies in the table: a pixel below 256 shifted by 4 and a prefix
  // below 4096 combine to at most 4095. At least one pixel is needed, because pixels[0] is read
  // without a check.
  constexpr int kHashSize = 5003;
  // GIF allows no code size below 2, so 1-bit images also use 2. At 8 bits the clear code is 256,
  // the end code 257, the first free code 258 and the first width 9.
  const int minCode = std::max(2, bits), clear = 1 << minCode, initBits = minCode + 1;
  std::vector<int> hashKeys(kHashSize, -1), hashCodes(kHashSize, 0);
  int nBits = initBits, maxCode = (1 << nBits) - 1, freeCode = clear + 2;
  // The clear code itself still goes out at the old width. This flag makes output return to the
  // first width only after writing it.
  bool clearPending = false;
  Bytes data;
  uint32_t acc = 0;
  int accBits = 0;
  auto output = [&](int code) {
    // At most 7 bits wait from earlier calls and a code has at most 12, so 19 bits are in use and
    // the 32-bit store cannot overflow.
    acc |= uint32_t(code) << accBits;
    accBits += nBits;
    while (accBits >= 8) data.push_back(uint8_t(acc)), acc >>= 8, accBits -= 8;
    if (clearPending) {
      // The width grows one code after the table passes it, in step with a decoder that learns
      // each entry one code later. Once entry 511 exists, freeCode is 512; the next code still has
      // 9 bits and the one after it 10.
      nBits = initBits, maxCode = (1 << nBits) - 1, clearPending = false;
    } else if (freeCode > maxCode) {
      ++nBits;
      // At 12 bits the limit is 4096 rather than 4095. The value of freeCode stops at 4096, so the
      // comparison stays false and no code gets 13 bits.
      maxCode = nBits == 12 ? 4096 : (1 << nBits) - 1;
    }
  };
  output(clear);
  // This holds the code of the longest string matched so far, at first just the first pixel.
  int ent = pixels[0];
  for (size_t k = 1; k < pixels.size(); ++k) {
    const int c = pixels[k];
    // The prefix fits in the low 12 bits and the pixel lies above them, so each pair has its own
    // key. Pixel 3 after code 258 gives key 12546 and first slot 48 ^ 258 = 306.
    const int key = (c << 12) + ent;
    int i = (c << 4) ^ ent;
    bool found = hashKeys[size_t(i)] == key;
    if (!found && hashKeys[size_t(i)] >= 0) {
      // Slot 0 would give a step of 5003, which leads back to itself, so it uses 1. Slot 306 steps
      // by 4697: 306 - 4697 + 5003 = 612.
      const int step = i == 0 ? 1 : kHashSize - i;
      // The search ends at a match or a free slot. At most 4090 entries go into 5003 slots, and
      // since 5003 is prime the steps reach each slot, so a free one is found. The index then also
      // marks where the new entry goes.
      do {
        if ((i -= step) < 0) i += kHashSize;
        found = hashKeys[size_t(i)] == key;
      } while (!found && hashKeys[size_t(i)] >= 0);
    }
    // The longer string is known, so its code replaces ent and nothing is written yet.
    if (found) {
      ent = hashCodes[size_t(i)];
      continue;
    }
    output(ent);
    ent = c;
    if (freeCode < 4096) {
      hashCodes[size_t(i)] = freeCode++;
      hashKeys[size_t(i)] = key;
    } else {
      // With the table full, the new pair is dropped and coding starts afresh. The codes array can
      // keep its old values, since a code is read only after its key matches. The flag must be set
      // before output(clear), which acts on it after writing.
      std::fill(hashKeys.begin(), hashKeys.end(), -1);
      freeCode = clear + 2;
      clearPending = true;
      output(clear);
    }
  }
  // The last string is still pending when the pixels end. It must go out before the end code, and
  // both use the width that output has reached by then.
  output(ent);
  output(clear + 1);
  if (accBits > 0) data.push_back(uint8_t(acc));
  Bytes out = {uint8_t(minCode)};
  // The packed bytes are cut into blocks with a length byte each: 600 bytes become blocks of 254,
  // 254 and 92.
  for (size_t at = 0; at < data.size(); at += 254) {
    const size_t n = std::min<size_t>(254, data.size() - at);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
  }
  out.push_back(0);
  return out;
}

// Any exact string table gives the reference's codes: the same bytes for every depth, for noise
// that fills the table many times over and for long runs.
TEST(GifLzw, EncoderGivesTheClassicCodersBytes) {
  // The larger noise images produce far more strings than the 4096 codes allow, so the clear code
  // in mid-data is compared as well.
  const struct {
    int bits, w, h;
    int kind; // 0 noise, 1 runs, 2 smooth with a little noise
  } cases[] = {{1, 13, 7, 0},     {2, 64, 64, 0},   {4, 333, 97, 2},  {5, 50, 50, 1},
               {8, 1024, 300, 0}, {8, 777, 512, 2}, {8, 4096, 64, 1}, {7, 1, 1, 0}};
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    Bytes pixels(size_t(c.w) * size_t(c.h));
    for (size_t i = 0; i < pixels.size(); ++i) {
      const size_t x = i % size_t(c.w), y = i / size_t(c.w);
      // For kind 2, rng() >> 30 keeps the top two bits, so 0 to 3 is added to a slow gradient.
      const uint32_t v = c.kind == 0   ? rng()
                         : c.kind == 1 ? uint32_t(i / 300)
                                       : uint32_t(x / 9 + y / 7 + (rng() >> 30));
      pixels[i] = uint8_t(v & ((1u << c.bits) - 1));
    }
    Bytes coded;
    EncodeGifLzw(coded, c.h, c.w, c.bits, pixels.data(), false);
    EXPECT_EQ(coded, ClassicLzw(pixels, c.bits)) << c.bits << " " << c.w << "x" << c.h;
  }
}

// Codes packed least significant bit first at the given widths.
Bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
  // A code must fit its width, as extra bits would run into the next one. The codes 4, 1, 6, 5 at
  // 3 bits each pack into the bytes 0x8C, 0x0B, the last padded with zero bits.
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc |= uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) out.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
  }
  if (bits) out.push_back(uint8_t(acc));
  return out;
}

TEST(GifLzw, DecoderRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> codes; // minimum code size 2: clear 4, end 5
    // The total is the number of pixels the image needs. The result is the number decoded, or -1
    // when the data break the rules.
    int64_t total;
    int64_t result;
    Bytes pixels;
  };
  // In "plain", code 6 is the very next free code and not defined yet, so it means the last string
  // plus its first pixel: 1, then 1 1. With 7 instead, the code lies past the next free one and
  // decoding fails. In "truncated", 7 padding bits follow three codes; a 3-bit zero fills code 7,
  // the width grows to 4, and the last 4 bits give another zero, so 4 pixels result.
  const Case cases[] = {
      {"plain", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 6, 3, {1, 1, 1, 0, 0, 0}},
      {"no clear code first", {{2, 3}, {3, 3}, {5, 3}}, 4, 2, {2, 3, 0, 0}},
      {"first code not a literal", {{4, 3}, {6, 3}, {1, 3}, {5, 3}}, 4, 2, {0, 1, 0, 0}},
      {"code beyond the table", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 4, -1, {}},
      // Three codes and the zero bits that pad the last byte; then the data end.
      {"truncated: what is there", {{4, 3}, {2, 3}, {2, 3}}, 9, 4, {2, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"clear then end with data left", {{4, 3}, {5, 3}, {1, 3}, {1, 3}, {1, 3}}, 4, -1, {}},
      {"stops when the image is full",
       {{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {2, 3}},
       4,
       4,
       {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    const Bytes data = PackCodes(c.codes);
    // The buffer starts at zero, so the expected pixels also show that nothing was written beyond
    // the decoded part.
    Bytes out(size_t(c.total), 0);
    EXPECT_EQ(DecodeGifLzwData(data.data(), data.size(), 2, out.data(), c.total), c.result)
        << c.name;
    // After a failure only the result counts; the buffer may hold pixels decoded before the error.
    if (c.result > 0) {
      EXPECT_EQ(out, c.pixels) << c.name;
    }
  }
}

// The decoding rules written plainly, as the reference for the decoder: every string kept as
// its prefix code and last byte, walked back from the end; the same results for data that keep
// and break the rules.
int64_t ReferenceDecode(const Bytes& data, int minCodeSize, Bytes& out) {
  const int clear = 1 << minCodeSize, end = clear + 1;
  std::vector<int> prefix(4096, 0);
  std::vector<uint8_t> last(4096, 0);
  // With code size 9 there are 512 literal codes, but a pixel is one byte, so those from 256 up
  // stand for 0.
  for (int i = 0; i < clear; ++i) last[size_t(i)] = i < 256 ? uint8_t(i) : 0;
  // A prev of -1 means that no string has been read since the start or the last clear code, so
  // there is nothing to extend.
  int width = minCodeSize + 1, next = clear + 2, prev = -1;
  bool justCleared = false;
  size_t pos = 0, done = 0;
  uint32_t acc = 0;
  int bits = 0;
  auto string = [&](int code) {
    Bytes s;
    // The chain of prefixes gives the string from its end, down to a literal below clear, so it is
    // collected backwards and reversed.
    for (; code >= clear; code = prefix[size_t(code)]) s.push_back(last[size_t(code)]);
    s.push_back(last[size_t(code)]);
    return Bytes(s.rbegin(), s.rend());
  };
  while (done < out.size()) {
    while (bits < width && pos < data.size()) acc |= uint32_t(data[pos++]) << bits, bits += 8;
    // Too few bits for a whole code means the data have ended; this is not an error and the pixels
    // so far are kept.
    if (bits < width) break;
    int code = int(acc & ((1u << width) - 1));
    acc >>= width, bits -= width;
    if (code == clear) {
      // The table entries need no wiping: resetting next makes codes above it invalid until they
      // are defined again.
      width = minCodeSize + 1, next = clear + 2, prev = -1, justCleared = true;
      continue;
    }
    if (code == end) {
      // An end code right after a clear code, with bytes still unread, breaks the rules. In other
      // places the end code simply stops decoding.
      if (justCleared && pos < data.size()) return -1;
      break;
    }
    justCleared = false;
    // A code equal to next is allowed, since it names the entry about to be made; a larger one
    // refers to nothing.
    if (prev >= 0 && code > next) return -1;
    // After a clear code only literals have a meaning, so another value is read as pixel 0 instead
    // of failing.
    if (prev < 0 && code >= clear) code = 0;
    // When the code is the entry being made, its string is the previous one plus that string's own
    // first byte. After 1, code 6 at code size 2 gives 1 1.
    Bytes s = prev >= 0 && code == next ? string(prev) : string(code);
    if (prev >= 0 && code == next) s.push_back(s[0]);
    // Each code after the first adds the previous string plus the first byte of this one. At 4096
    // entries the table stays as it is until a clear code, while decoding goes on.
    if (prev >= 0 && next < 4096) {
      prefix[size_t(next)] = prev, last[size_t(next)] = s[0];
      // The width grows as soon as the next free code no longer fits: at code size 2, when next
      // becomes 8, the following code has 4 bits. It stops at 12.
      if (++next == (1 << width) && width < 12) ++width;
    }
    // A string may reach past the last pixel; the rest of it is dropped.
    for (size_t i = 0; i < s.size() && done < out.size(); ++i) out[done++] = s[i];
    prev = code;
  }
  return int64_t(done);
}

TEST(GifLzw, DecoderMatchesTheRulesOnAnyData) {
  std::mt19937 rng(5);
  for (int round = 0; round < 1500; ++round) {
    // Sizes run from 2 to 9. For 9 the coder below still works at 8 bits, so the decoder is given
    // data made for another width and must treat it just as the reference does.
    const int minCodeSize = 2 + int(rng() % 8);
    Bytes data;
    if (round % 3 == 0) { // random bytes: codes out of range, early ends, full tables
      data.resize(rng() % 3000);
      for (auto& b : data) b = uint8_t(rng());
    } else { // coded runs and noise, cut short now and then
      const int bits = std::min(minCodeSize, 8);
      Bytes pixels(1 + rng() % 20000);
      const uint32_t run = 1 + rng() % 64;
      for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t((round % 2 ? i / run : rng()) & ((1u << bits) - 1));
      Bytes coded;
      EncodeGifLzw(coded, 1, int(pixels.size()), bits, pixels.data(), false);
      for (size_t i = 1; i < coded.size();) { // drop the code size byte and the block lengths
        // The closing zero length copies nothing and moves the index to the end, which stops the
        // loop.
        const size_t n = coded[i++];
        data.insert(data.end(), coded.begin() + std::ptrdiff_t(i),
                    coded.begin() + std::ptrdiff_t(i + n));
        i += n;
      }
      // The cut may fall anywhere, from no data at all to the full length.
      if (round % 5 == 0) data.resize(rng() % (data.size() + 1));
    }
    // About half the rounds use at most 40 pixels, so the image fills while data remain; the
    // others go up to 30000, often more than the data supply.
    const size_t total = rng() % 2 ? 1 + rng() % 30000 : 1 + rng() % 40;
    Bytes want(total, 0), got(total, 0);
    const int64_t expected = ReferenceDecode(data, minCodeSize, want);
    ASSERT_EQ(DecodeGifLzwData(data.data(), data.size(), minCodeSize, got.data(), int64_t(total)),
              expected)
        << round;
    if (expected > 0) ASSERT_EQ(got, want) << round; // pixels not reached stay 0
  }
}

TEST(GifLzw, CodeWidthStopsAtTwelveBits) {
  // 5000 distinct pairs fill the table; without clear codes the decoder keeps 12-bit codes.
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  // These two follow the decoder's own counters, so that each code is packed at the width at which
  // it will be read.
  int next = 258, width = 9;
  for (int i = 0; i < 5000; ++i) {
    codes.push_back({i & 0xFF, width});
    // The first literal after the clear code adds no entry, so next is 258 + i. It reaches 512 at
    // i = 254, and the code for i = 255 is the first with 10 bits. From 4096 on, the width stays
    // at 12.
    if (i > 0 && next < 4096 && ++next == (1 << width) && width < 12) ++width;
  }
  const Bytes data = PackCodes(codes);
  Bytes out(5000, 0);
  ASSERT_EQ(DecodeGifLzwData(data.data(), data.size(), 8, out.data(), 5000), 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(out[size_t(i)], i & 0xFF) << i;
}

// Raw mode (old TIFF LZW): no code size byte, no sub-blocks, 8-bit literals, codes taken from
// the rest of the stream. The same codes as a GIF frame's data, without the framing.
TEST(GifLzw, RawModeReadsUnframedCodes) {
  std::mt19937 rng(5);
  for (const auto& [w, h, interlaced] :
       {std::tuple{1, 1, false}, {300, 7, false}, {64, 40, true}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Bytes pixels(size_t(w * h));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 7 == 0 ? rng() : i / 50);
    Bytes framed;
    EncodeGifLzw(framed, h, w, 8, pixels.data(), interlaced);
    // Raw mode takes the literals as 8 bits without being told, so the framed data must have been
    // made at that size.
    ASSERT_EQ(framed[0], 8);
    Bytes raw;
    // Each step copies the bytes after a length byte and goes on to the next length, until the
    // zero block.
    for (size_t i = 1; framed[i] != 0; i += framed[i] + 1u)
      raw.insert(raw.end(), framed.begin() + std::ptrdiff_t(i + 1),
                 framed.begin() + std::ptrdiff_t(i + 1 + framed[i]));
    raw.push_back(0x5A); // bytes after the end code are left alone
    TPxMemoryStream stream(raw.data(), raw.size());
    Bytes out;
    ASSERT_TRUE(DecodeGifLzw(stream, h, w, true, out, interlaced));
    EXPECT_EQ(out, pixels);
  }
  // Codes that break the rules put the stream back.
  const Bytes bad = PackCodes({{256, 9}, {1, 9}, {400, 9}}); // a code far beyond the table
  // After 256 and 1 the next free code is 258, so 400 cannot be valid.
  TPxMemoryStream stream(bad.data(), bad.size());
  Bytes out;
  EXPECT_FALSE(DecodeGifLzw(stream, 1, 4, true, out, false));
  EXPECT_EQ(stream.Position(), 0);
}

TEST(GifLzw, BadMinimumCodeSizePutsTheStreamBack) {
  for (uint8_t size : {0, 1, 10, 12}) {
    const Bytes data = {size, 2, 0x44, 0x01, 0};
    TPxMemoryStream stream(data.data(), data.size());
    Bytes out;
    EXPECT_FALSE(DecodeGifLzw(stream, 1, 2, false, out, false)) << int(size);
    // The stream must stand before the code size byte again, so a caller can see the data as if
    // nothing had been read.
    EXPECT_EQ(stream.Position(), 0);
  }
}

// ---- Reading

TEST(GifRead, ParamsOfTheRequestedFrame) {
  // The two frames differ in delay, transparency and disposal, so a value taken from the wrong
  // frame shows up below.
  TestFrame a = Solid(0, 0, 4, 3, 1);
  a.delay = 7;
  TestFrame b = Solid(1, 2, 2, 1, 2);
  b.delay = 25, b.transparent = 3, b.disposal = 3;
  const Bytes file = BuildGif(6, 5, kColors, 2, {a, b}, {"first", "second"});
  TPixIO io;
  ASSERT_TRUE(Load(io, file, 1));
  const TIOParams& p = io.Params();
  EXPECT_EQ(p.GIF_Version, "GIF89a");
  EXPECT_EQ(p.GIF_WinWidth, 6);
  EXPECT_EQ(p.GIF_WinHeight, 5);
  // The file stores index 2, and the reader turns it into the colour of that table entry. The
  // transparent index 3 is reported as a colour in the same way.
  EXPECT_EQ(p.GIF_Background, kColors[2]);
  EXPECT_EQ(p.GIF_DelayTime, 25);
  EXPECT_TRUE(p.GIF_FlagTranspColor);
  EXPECT_EQ(p.GIF_TranspColor, kColors[3]);
  EXPECT_EQ(p.ImageCount(), 2);
  EXPECT_EQ(p.GIF_ImageCount, 2);
  EXPECT_EQ(p.GIF_ImageIndex, 1);
  EXPECT_EQ(p.BitsPerSample, 2);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.ColorMapCount, 4);
  EXPECT_EQ(p.GIF_Comments, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(p.FileType, ioGIF);

  // Read as stored, the frame keeps its own size, position and disposal.
  int count = 0;
  TPxBitmap frame;
  std::unique_ptr<TPxMask> alpha;
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams raw;
  raw.GIF_ImageIndex = 1;
  TPxMemoryStream s(file.data(), file.size());
  ReadGifFrame(s, &frame, count, false, alpha, false, progress, raw);
  ASSERT_FALSE(aborting);
  // The count covers the whole file, not just the frames up to the requested one.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(frame.Width(), 2);
  EXPECT_EQ(frame.Height(), 1);
  EXPECT_EQ(raw.GIF_XPos, 1);
  EXPECT_EQ(raw.GIF_YPos, 2);
  // The stored disposal 3 comes back as this constant. Only the raw read reports it; the composed
  // load gives a finished canvas.
  EXPECT_EQ(raw.GIF_Action, ioGIF_RestorePrev);
  EXPECT_EQ(frame.GetPixels(0, 0), kColors[2]);

  // The same through TPixIO with GIF_RAWLoad.
  TPixIO rawIO;
  rawIO.Params().GIF_RAWLoad = true;
  ASSERT_TRUE(Load(rawIO, file, 1));
  // The raw width is the frame's 2, where a composed load gives the screen's 6.
  EXPECT_EQ(rawIO.PxBitmap()->Width(), 2);
  EXPECT_EQ(rawIO.Params().GIF_XPos, 1);
}

TEST(GifRead, DrawBackgroundDisposalClearsOnlyThePreviousRectangle) {
  TestFrame big = Solid(0, 0, 4, 4, 1);
  TestFrame first = Solid(1, 1, 2, 2, 3);
  first.disposal = 2;
  TestFrame second = Solid(2, 2, 1, 1, 2);
  // Frame 0 fills the screen; frame 1 covers (1,1)-(2,2) and is removed; frame 2 is one pixel.
  const Bytes file = BuildGif(4, 4, kColors, 0, {big, first, second});
  TPixIO io;
  ASSERT_TRUE(Load(io, file, 2));
  TPxBitmap& img = *io.PxBitmap();
  ASSERT_EQ(img.Width(), 4);
  ASSERT_EQ(img.PixelFormat(), px24RGB);
  EXPECT_EQ(img.GetPixels(0, 0), kColors[1]); // frame 0 kept
  // Pixel (1,1) held frame 1's index 3, then was cleared, and frame 2 does not cover it. Its
  // colour is background entry 0 while its alpha is 0.
  EXPECT_EQ(img.GetPixels(1, 1), kColors[0]); // frame 1's rectangle: background
  EXPECT_EQ(img.GetPixels(2, 2), kColors[2]); // frame 2 on top
  ASSERT_NE(img.AlphaChannelOpt(), nullptr);  // the cleared rectangle is transparent
  EXPECT_EQ(img.GetAlpha(1, 1), 0);
  EXPECT_EQ(img.GetAlpha(2, 2), 255);
  EXPECT_EQ(img.GetAlpha(3, 3), 255);
  // The result is a whole canvas, so its params describe that canvas and not frame 2, whose own
  // disposal is 0 and left edge 2.
  EXPECT_EQ(io.Params().GIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(io.Params().GIF_XPos, 0);
}

TEST(GifRead, RestorePreviousGivesBackWhatTheFrameCovered) {
  TestFrame base = Solid(0, 0, 3, 1, 1);
  base.disposal = 2; // removed before frame 1: frame 1 must restore to the cleared state
  TestFrame over = Solid(0, 0, 2, 1, 2);
  over.disposal = 3;
  TestFrame last = Solid(2, 0, 1, 1, 3);
  const Bytes file = BuildGif(3, 1, kColors, 0, {base, over, last});
  TPixIO io;
  // Frame 1 covers pixels 0 and 1 and is then taken away. What returns is the state after frame 0
  // was cleared, not frame 0's red, so both are transparent.
  ASSERT_TRUE(Load(io, file, 2));
  TPxBitmap& img = *io.PxBitmap();
  EXPECT_EQ(img.GetAlpha(0, 0), 0);
  EXPECT_EQ(img.GetAlpha(1, 0), 0);
  EXPECT_EQ(img.GetPixels(2, 0), kColors[3]);
  EXPECT_EQ(img.GetAlpha(2, 0), 255);
  // While frame 1 itself is shown, its pixels are still there; pixel 2, which it does not cover,
  // is already cleared.
  ASSERT_TRUE(Load(io, file, 1));
  EXPECT_EQ(io.PxBitmap()->GetPixels(0, 0), kColors[2]);
  EXPECT_EQ(io.PxBitmap()->GetAlpha(2, 0), 0);
}

// A restore-previous frame that lies wholly right of or below the canvas covers nothing: there
// is nothing to keep or put back (this once indexed an empty copy).
TEST(GifRead, RestorePreviousFrameOffTheCanvas) {
  TestFrame base = Solid(0, 0, 4, 4, 1);
  TestFrame right = Solid(4, 0, 3, 2, 2); // clipped to zero width, two rows high
  right.disposal = 3;
  TestFrame below = Solid(0, 4, 2, 2, 2); // clipped to zero height
  below.disposal = 3;
  TestFrame last = Solid(1, 1, 1, 1, 3);
  const Bytes file = BuildGif(4, 4, kColors, 0, {base, right, below, last});
  for (int index = 1; index <= 3; ++index) {
    TPixIO io;
    ASSERT_TRUE(Load(io, file, index)) << index;
    const TPxBitmap& img = *io.PxBitmap();
    EXPECT_EQ(img.Width(), 4);
    EXPECT_EQ(img.GetPixels(0, 0), kColors[1]);
    // Only the last frame draws at (1,1). In the two before it, that pixel still shows the base
    // frame.
    EXPECT_EQ(img.GetPixels(1, 1), index == 3 ? kColors[3] : kColors[1]);
  }
}

// An animation with every disposal, transparency, a local table and a frame reaching past the
// screen, read frame by frame with and without the frame cache and in one pass: the same
// canvases, alpha and params.
Bytes Animation() {
  std::vector<TestFrame> frames;
  frames.push_back(Solid(0, 0, 6, 5, 1));
  frames.back().disposal = 2; // removed before frame 1 is drawn
  TestFrame t = Solid(1, 1, 3, 2, 2);
  // Index 1 is the pixel at (2,1), the one visible pixel of the frame; the other five are
  // transparent and leave the canvas showing.
  t.transparent = 2, t.indices[1] = 3, t.disposal = 1, t.delay = 4;
  frames.push_back(t);
  TestFrame r = Solid(2, 0, 2, 3, 3);
  r.disposal = 3;
  frames.push_back(r);
  TestFrame bg = Solid(0, 3, 4, 2, 0);
  // The local table has two entries, so this frame is coded at depth 1 while the file's table has
  // depth 2. The fourth index puts (200, 100, 50) at (3,3).
  bg.disposal = 2, bg.local = {CreateRGB(9, 9, 9), CreateRGB(200, 100, 50)};
  bg.indices[3] = 1;
  frames.push_back(bg);
  frames.push_back(Solid(0, 3, 8, 2, 2)); // wider than the screen: the canvas grows to 8 x 5
  TestFrame r2 = Solid(0, 0, 2, 2, 1);
  r2.disposal = 3;
  frames.push_back(r2);
  frames.push_back(Solid(5, 5, 1, 1, 3));
  return BuildGif(6, 5, kColors, 0, frames, {"anim"});
}

struct Composed {
  Bytes rgb, alpha;
  int width = 0, height = 0, delay = 0, count = 0;
  // The defaulted comparison covers each field, so a single EXPECT_EQ checks size, delay, count,
  // colours and alpha.
  bool operator==(const Composed&) const = default;
};

// A missing mask is written out as 255 for each pixel, so it compares equal to a mask that is
// opaque throughout. The count comes from the caller, because the one-pass loader gives its
// callback no total.
Composed Describe(const TPxBitmap& image, const TPxMask* alpha, const TIOParams& params,
                  int count) {
  Composed c;
  c.rgb = qbtest::RgbBytes(image);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      c.alpha.push_back(uint8_t(alpha ? alpha->GetPixel(x, y) : 255));
  c.width = image.Width(), c.height = image.Height(), c.delay = params.GIF_DelayTime,
  c.count = count;
  return c;
}

// Each call has its own stream, params and bitmap, so the cache is the only thing that links two
// loads. With a null cache the load stands alone and serves as the reference.
Composed LoadComposed(const Bytes& file, int index, TPxGifFrameCache* cache) {
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  params.GIF_ImageIndex = index;
  TPxMemoryStream stream(file.data(), file.size());
  TPxBitmap image;
  std::unique_ptr<TPxMask> alpha;
  const int count = LoadGifFrame(stream, image, alpha, params, progress, cache);
  EXPECT_FALSE(aborting) << index;
  return Describe(image, alpha.get(), params, count);
}

TEST(GifRead, FrameCacheAndOnePassGiveTheSameFrames) {
  const Bytes file = Animation();
  const int n = 7;
  std::vector<Composed> plain;
  for (int i = 0; i < n; ++i) plain.push_back(LoadComposed(file, i, nullptr));
  ASSERT_EQ(plain[0].count, n);
  EXPECT_EQ(plain[6].width, 8);
  // In order, out of order (a jump back starts over) and the same frame twice.
  TPxGifFrameCache cache;
  // Going from 6 to 2 and from 4 to 3 steps backwards, 2 to 4 skips a frame, and 6 to 6 repeats
  // one. The cache must hold the requested frame after each load.
  for (int i : {0, 1, 2, 3, 4, 5, 6, 6, 2, 4, 3, 5}) {
    EXPECT_EQ(LoadComposed(file, i, &cache), plain[size_t(i)]) << "frame " << i;
    EXPECT_EQ(cache.Frame(), i);
  }
  // One pass.
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  TPxMemoryStream stream(file.data(), file.size());
  int seen = 0;
  // The callback sees the frames in rising order, which seen checks. It passes the known n to
  // Describe, as the count is returned only after the last frame.
  const int count = LoadGifFrames(
      stream, params, progress,
      [&](int index, TPxBitmap& frame, std::unique_ptr<TPxMask>& alpha, TIOParams& frameParams) {
        EXPECT_EQ(index, seen++);
        EXPECT_EQ(frameParams.GIF_ImageIndex, index);
        EXPECT_EQ(Describe(frame, alpha.get(), frameParams, n), plain[size_t(index)])
            << "frame " << index;
        return true;
      });
  EXPECT_FALSE(aborting);
  EXPECT_EQ(count, n);
  EXPECT_EQ(seen, n);
  EXPECT_EQ(params.ImageCount(), n);
  EXPECT_EQ(params.GIF_Comments, (std::vector<std::string>{"anim"}));
}

// A cached load reads only the frames after the cached one: with frame 0's data spoiled
// afterwards (same size), frame 4 still loads from the cache and fails without it.
TEST(GifRead, CachedLoadsReadOnlyTheFollowingFrames) {
  const Bytes file = Animation();
  TPxGifFrameCache cache;
  const Composed want = LoadComposed(file, 4, nullptr);
  LoadComposed(file, 3, &cache);
  Bytes spoiled = file;
  // Header, table, comment, control extension, descriptor; then the LZW code size.
  const size_t frame0 = 13 + 12 + 8 + 8 + 10;
  // The offset adds up to 51. This check makes sure that it hits the code size before the byte is
  // changed, so a new layout in the builder fails here and not in a puzzling way below.
  ASSERT_EQ(spoiled[frame0], 2);
  spoiled[frame0] = 11; // out of range
  // Frame 3 is in the cache, so the spoiled frame 0 is not decoded and the result equals the one
  // from the good file.
  EXPECT_EQ(LoadComposed(spoiled, 4, &cache), want);
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  params.GIF_ImageIndex = 4;
  TPxMemoryStream stream(spoiled.data(), spoiled.size());
  TPxBitmap image;
  std::unique_ptr<TPxMask> alpha;
  // Without the cache the canvas must be built from frame 0, whose code size is now out of range,
  // so the load fails.
  LoadGifFrame(stream, image, alpha, params, progress);
  EXPECT_TRUE(aborting);

  // A frame after the cached one that fails: the load fails with the count, the cache empties.
  TPxGifFrameCache again;
  LoadComposed(file, 0, &again);
  // The progress object still refers to this flag, so it must be cleared before the next load uses
  // it.
  aborting = false;
  TIOParams later;
  later.GIF_ImageIndex = 1;
  Bytes broken = file;
  // Frame 1 follows frame 0's data: 0x21 0xF9 ... 0x2C, ten descriptor bytes, then its code size.
  size_t at = frame0 + 1;
  while (broken[at] != 0) at += broken[at] + 1u; // frame 0's sub-blocks
  // From the closing zero of frame 0 this skips that byte, the control extension of 8 bytes and
  // the descriptor of 10, and lands on frame 1's code size.
  at += 1 + 8 + 10;
  ASSERT_EQ(broken[at], 2);
  broken[at] = 12;
  TPxMemoryStream brokenStream(broken.data(), broken.size());
  EXPECT_EQ(LoadGifFrame(brokenStream, image, alpha, later, progress, &again), 7);
  EXPECT_TRUE(aborting);
  // A frame number of -1 means an empty cache. The canvas may be half changed after a failure, so
  // a later load must not go on from it.
  EXPECT_EQ(again.Frame(), -1);
}

TEST(GifRead, TransparencyFlagWithoutTransparentPixelGivesNoAlpha) {
  TestFrame f = Solid(0, 0, 3, 3, 1);
  f.transparent = 2;
  TPixIO io;
  ASSERT_TRUE(Load(io, BuildGif(3, 3, kColors, 0, {f})));
  EXPECT_EQ(io.PxBitmap()->AlphaChannelOpt(), nullptr);
  // Index 4 is the centre of the 3 x 3 frame. Now one pixel really uses the transparent entry, so
  // an alpha channel appears.
  f.indices[4] = 2;
  ASSERT_TRUE(Load(io, BuildGif(3, 3, kColors, 0, {f})));
  ASSERT_NE(io.PxBitmap()->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(io.PxBitmap()->GetAlpha(1, 1), 0);
  EXPECT_EQ(io.PxBitmap()->GetAlpha(0, 0), 255);
}

TEST(GifRead, PixelFormatByTable) {
  struct Case {
    std::vector<TRGB> table;
    bool native;
    TPxPixelFormat format;
  };
  const TRGB black = CreateRGB(0, 0, 0), white = CreateRGB(255, 255, 255);
  // Two colours become 1-bit only as black then white; the same pair the other way round gives
  // 24-bit. The four-colour table stays a palette only when the native format is asked for.
  const Case cases[] = {{{black, white}, false, px1g},
                        {{CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)}, false, px24RGB},
                        {{white, black}, false, px24RGB},
                        {kColors, false, px24RGB},
                        {kColors, true, px8p}};
  for (const Case& c : cases) {
    TestFrame f = Solid(0, 0, 10, 2, 0);
    // Pixels 0, 3, 6 and 9 of the first row get index 1, and the second row stays at 0. Ten pixels
    // do not fill whole bytes in a 1-bit row.
    for (int x = 0; x < 10; x += 3) f.indices[size_t(x)] = 1;
    TPixIO io;
    io.Params().NativePixelFormat = c.native;
    ASSERT_TRUE(Load(io, BuildGif(10, 2, c.table, 0, {f})));
    TPxBitmap& img = *io.PxBitmap();
    ASSERT_EQ(img.PixelFormat(), c.format);
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(img.GetPixels(x, 0), c.table[x % 3 == 0 ? 1 : 0]) << x;
      EXPECT_EQ(img.GetPixels(x, 1), c.table[0]) << x;
    }
    if (c.format == px8p) {
      EXPECT_EQ(img.PaletteUsed(), 4);
    }
  }
}

TEST(GifRead, InterlacedAndLocalTable) {
  TestFrame f;
  // Eleven rows put at least one row into each of the four interlace passes.
  f.width = 3, f.height = 11, f.interlaced = true;
  f.local = {CreateRGB(9, 9, 9), CreateRGB(10, 20, 30)};
  // The width is odd, so the pattern flips from row to row: 0 1 0, then 1 0 1. A row that lands an
  // odd distance from its place is noticed.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 3; ++x) f.indices.push_back(uint8_t((y * 3 + x) % 2));
  TPixIO io;
  ASSERT_TRUE(Load(io, BuildGif(3, 11, kColors, 0, {f})));
  EXPECT_TRUE(io.Params().GIF_Interlaced);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 3; ++x)
      ASSERT_EQ(io.PxBitmap()->GetPixels(x, y), f.local[size_t((y * 3 + x) % 2)]) << x << "," << y;
}

TEST(GifRead, FailuresSetAborting) {
  const Bytes good = BuildGif(4, 4, kColors, 0, {Solid(0, 0, 4, 4, 1), Solid(0, 0, 2, 2, 2)});
  struct Case {
    const char* name;
    Bytes file;
    int index;
    const char* reason;
  };
  Bytes notGif = good;
  notGif[0] = 'X';
  // The table starts at byte 13, so 16 bytes leave just its first entry.
  Bytes cutTable(good.begin(), good.begin() + 16);
  Bytes zeroWidth = BuildGif(4, 4, kColors, 0, {Solid(0, 0, 0, 4, 1)});
  Bytes badCodeSize = good;
  // This file has no comment, so frame 0's code size is at 13 + 12 + 8 + 10 = 43.
  badCodeSize[13 + 12 + 8 + 10] = 11; // minimum code size of frame 0
  // The cut leaves 5 of the descriptor's 10 bytes.
  Bytes cutDescriptor(good.begin(), good.begin() + 13 + 12 + 8 + 5);
  const Case cases[] = {
      {"not a GIF", notGif, 0, "GIF: the signature is not GIF"},
      {"cut in the table", cutTable, 0,
       "GIF: the global colour table runs past the end of the file"},
      {"index past the last frame", good, 2, "GIF: frame 2 is not in the file (2 frames)"},
      {"negative index", good, -1, "GIF: frame -1 is not in the file (2 frames)"},
      {"zero width", zeroWidth, 0, "GIF: frame 0 has no pixels"},
      {"bad code size", badCodeSize, 0, "GIF: LZW code size 11 is out of range"},
      {"cut in the descriptor", cutDescriptor, 0,
       "GIF: an image descriptor or local colour table is cut short"}};
  for (const Case& c : cases) {
    TPixIO io;
    // The object already holds a bitmap, so a false result must come from this load and not from
    // an empty start.
    io.PxBitmap()->Allocate(1, 1, px24RGB);
    EXPECT_FALSE(Load(io, c.file, c.index)) << c.name;
    EXPECT_TRUE(io.Aborting()) << c.name;
    // The reason, from the composing loader and from the frame reader.
    for (const bool raw : {false, true}) {
      TPxFailure failure;
      bool aborting = false;
      TProgressRec progress(aborting);
      // The loader writes its reason through this pointer, so the failure object must live until
      // the load is done.
      progress.Failure = &failure;
      TIOParams params;
      params.GIF_ImageIndex = c.index;
      params.GIF_RAWLoad = raw;
      TPxMemoryStream stream(c.file.data(), c.file.size());
      TPxBitmap image;
      std::unique_ptr<TPxMask> alpha;
      LoadGifFrame(stream, image, alpha, params, progress);
      EXPECT_TRUE(aborting) << c.name;
      EXPECT_EQ(failure.Text, c.reason) << c.name << (raw ? " (raw)" : "");
    }
  }
  // The frame count is still reported for an index past the end.
  TPixIO io;
  io.Params().GIF_ImageIndex = 5;
  TPxMemoryStream s(good.data(), good.size());
  // A failed load returns -1, while the number of frames found is still left in the params.
  EXPECT_EQ(io.LoadFromStreamGIF(s), -1);
  EXPECT_EQ(io.Params().ImageCount(), 2);
}

TEST(GifRead, TruncatedDataDecodesWhatIsThere) {
  TestFrame f = Solid(0, 0, 64, 64, 1);
  for (size_t i = 0; i < f.indices.size(); ++i) f.indices[i] = uint8_t(i * 7 % 4);
  Bytes file = BuildGif(64, 64, kColors, 0, {f});
  // The closing zero and the trailer go too, so the reader has neither an end code nor an end of
  // file mark to stop at.
  file.resize(file.size() - 40); // into the last sub-block
  TPixIO io;
  ASSERT_TRUE(Load(io, file));
  // The pattern i * 7 % 4 runs 0, 3, 2, 1. The last pixel, i = 4095, was written as 1, so reading
  // index 0 there shows that the data ended before it.
  EXPECT_EQ(io.PxBitmap()->GetPixels(1, 0), kColors[3]);
  EXPECT_EQ(io.PxBitmap()->GetPixels(63, 63), kColors[0]); // not reached: index 0
}

TEST(GifRead, HugeClaimsStayCheap) {
  // A 65535 x 65535 screen and frames, with a few bytes of data.
  TestFrame tiny = Solid(0, 0, 1, 1, 1);
  Bytes screen = BuildGif(65535, 65535, kColors, 0, {tiny, tiny});
  TPixIO io;
  EXPECT_FALSE(Load(io, screen, 1));
  // Found by fuzzing: 200 KB of stray bytes do not make a 65535 x 28769 screen believable.
  Bytes padded = BuildGif(65535, 28769, kColors, 0, {tiny, tiny});
  padded.insert(padded.begin() + 13 + 12, 200000, 0x01);
  EXPECT_FALSE(Load(io, padded, 1));
  Bytes frame = BuildGif(10, 10, kColors, 0, {tiny});
  const size_t descriptor = 13 + 12 + 8;
  // Width and height follow the marker and the two position fields, at offsets 5 to 8. Setting
  // these bytes claims a frame of 65535 x 65535.
  frame[descriptor + 5] = frame[descriptor + 6] = frame[descriptor + 7] = frame[descriptor + 8] =
      0xFF;
  EXPECT_FALSE(Load(io, frame));
  // Many empty frames are only counted.
  Bytes many = BuildGif(2, 2, kColors, 0, {Solid(0, 0, 2, 2, 1)});
  // The trailer would end the file before the added frames, so it is taken off here and put back
  // after them.
  many.pop_back();
  // Each added frame has 12 bytes: a 1 x 1 descriptor, a code size and a zero block straight away.
  // Loading frame 0 succeeds although these hold no pixels, so they are counted without being
  // decoded.
  for (int i = 0; i < 20000; ++i) many.insert(many.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0});
  many.push_back(0x3B);
  ASSERT_TRUE(Load(io, many, 0));
  EXPECT_EQ(io.Params().ImageCount(), 20001);
}

// ---- Writing

Bytes Save(TPxBitmap& image, TIOParams& params, bool expectOk = true) {
  // The writer updates params, which is why they are passed by reference and checked by several
  // tests afterwards. With expectOk false, the test passes only if the writer aborts.
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteGif(out, image, params, progress);
  EXPECT_EQ(aborting, !expectOk);
  return Bytes(out.Data(), out.Data() + out.Size());
}

// Red tells the columns apart and green the rows, so at the sizes used here each pixel has its own
// colour. At 40 x 30 that is 1200 colours, more than a GIF table holds.
void Gradient(TPxBitmap& image, int w, int h) {
  ASSERT_TRUE(image.Allocate(w, h, px24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixels(x, y, CreateRGB(uint8_t(x * 5), uint8_t(y * 9), uint8_t((x ^ y) * 3)));
}

// Alpha below the global DefaultAlphaThreshold (128) is transparent; mostly opaque pixels stay.
TEST(GifWrite, AlphaAtEightBitsGets255ColoursAndABlackTransparentEntry) {
  TPxBitmap image;
  Gradient(image, 40, 30);
  // Row 3 has ten pixels each of 0, 127, 128 and 254, on both sides of the threshold 128. The
  // first twenty must become transparent.
  for (int x = 0; x < 40; ++x) image.SetAlpha(x, 3, x < 10 ? 0 : x < 20 ? 127 : x < 30 ? 128 : 254);
  const TPxBitmap before(image);
  TIOParams params;
  const Bytes file = Save(image, params);
  EXPECT_TRUE(params.GIF_FlagTranspColor);
  // The byte is 0x80 for the table flag, 0x70 for the resolution and 7 for the size: 2 to the
  // power 7 + 1 entries.
  ASSERT_EQ(file[10], 0xF7); // global table of 256 entries
  EXPECT_EQ(file[13 + 255 * 3], 0);
  EXPECT_EQ(file[13 + 255 * 3 + 1], 0);
  EXPECT_EQ(file[13 + 255 * 3 + 2], 0);
  // The control extension follows 256 entries of 3 bytes. Its flags are at offset 3 and the
  // transparent index at offset 6, here the last entry, 255.
  const size_t gce = 13 + 768;
  EXPECT_EQ(file[gce + 3] & 1, 1);
  EXPECT_EQ(file[gce + 6], 255);
  // The image is as it was.
  for (int y = 0; y < 30; ++y)
    ASSERT_EQ(std::memcmp(image.Scanline(y), before.Scanline(y), 120), 0);

  TPixIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF));
  TPxBitmap& back = *io.PxBitmap();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(back.GetAlpha(x, y), y == 3 && x < 20 ? 0 : 255) << x << "," << y;

  // A threshold of 255 makes every pixel with any transparency transparent.
  const int saved = PxGlobals().DefaultAlphaThreshold;
  // The threshold is shared by the whole program, so it is put back right after the save, before a
  // failing ASSERT could leave the test.
  PxGlobals().DefaultAlphaThreshold = 255;
  TIOParams strict;
  const Bytes all = Save(image, strict);
  PxGlobals().DefaultAlphaThreshold = saved;
  ASSERT_TRUE(io.LoadFromBuffer(all.data(), int64_t(all.size()), ioGIF));
  // This pixel has alpha 254, which was opaque at 128 and falls below 255. The one in row 4 is
  // fully opaque and stays.
  EXPECT_EQ(io.PxBitmap()->GetAlpha(35, 3), 0);
  EXPECT_EQ(io.PxBitmap()->GetAlpha(35, 4), 255);
}

// A transparent colour in the parameters marks an index only when pixels have that colour, and
// an alpha channel with nothing below the threshold adds no transparent entry.
TEST(GifWrite, OnlyReallyTransparentIndicesAreMarked) {
  TPxBitmap image(4, 2, px24RGB, 0x0000FF);
  image.SetPixels(3, 1, CreateRGB(0, 255, 0));
  const size_t gce = 13 + 3 * 4; // a 4-entry table (2 bits)
  struct Case {
    const char* name;
    TRGB transparent;
    bool expectFlag;
  };
  for (const Case& c : {Case{"colour in no pixel", CreateRGB(10, 20, 30), false},
                        Case{"colour of one pixel", CreateRGB(0, 255, 0), true}}) {
    SCOPED_TRACE(c.name);
    TIOParams params;
    params.BitsPerSample = 2;
    params.GIF_FlagTranspColor = true;
    params.GIF_TranspColor = c.transparent;
    const Bytes file = Save(image, params);
    // A first byte of 0x21 confirms that the table has four entries and that the offset is right.
    ASSERT_EQ(file[gce], 0x21);
    EXPECT_EQ(file[gce + 3] & 1, c.expectFlag ? 1 : 0);
    // The writer also reports back in the params whether a transparent index was really used.
    EXPECT_EQ(params.GIF_FlagTranspColor, c.expectFlag);
    TPixIO io;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF));
    EXPECT_EQ(io.PxBitmap()->GetAlpha(0, 0), 255); // the solid colour stays visible
    EXPECT_EQ(io.PxBitmap()->GetAlpha(3, 1), c.expectFlag ? 0 : 255);
  }
  TPxBitmap opaque(image);
  // Alpha 200 is above the threshold of 128, so no pixel counts as transparent.
  opaque.AlphaChannel()->Fill(200);
  TIOParams params;
  params.BitsPerSample = 2;
  const Bytes file = Save(opaque, params);
  EXPECT_EQ(file[gce + 3] & 1, 0);
  EXPECT_FALSE(params.GIF_FlagTranspColor);
}

TEST(GifWrite, NoEmptyCommentExtensionAndCommentLines) {
  TPxBitmap image(3, 2, px24RGB, 0x336699);
  TIOParams params;
  for (const std::vector<std::string>& none : {std::vector<std::string>{}, {"", ""}}) {
    params.GIF_Comments = none;
    const Bytes file = Save(image, params);
    ASSERT_GE(file.size(), 4u);
    // This is a comment extension with no text. It must not appear for an empty list, nor for a
    // list of two empty lines.
    const Bytes empty = {0x21, 0xFE, 0x00};
    EXPECT_EQ(std::search(file.begin(), file.end(), empty.begin(), empty.end()), file.end());
    EXPECT_EQ(file.back(), 0x3B);
  }
  Bytes file;
  // The empty line is dropped and the long one is cut to 255, the most that one length byte can
  // state.
  params.GIF_Comments = {"one", "", std::string(300, 'x')};
  file = Save(image, params);
  TPixIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF));
  EXPECT_EQ(io.Params().GIF_Comments, (std::vector<std::string>{"one", std::string(255, 'x')}));
}

TEST(GifWrite, RoundTripsByFormatAndDepth) {
  struct Case {
    const char* name;
    TPxPixelFormat format;
    int bits;
    int colors; // distinct colours of the test image
    bool exact; // the pixels come back unchanged
  };
  const Case cases[] = {
      {"px24 few colours", px24RGB, 8, 200, true},
      {"px24 at 4 bits", px24RGB, 4, 16, true},
      {"px24 two colours, 1 bit", px24RGB, 1, 2, true},
      {"px1g", px1g, 1, 2, true},
      {"px1g at 8 bits", px1g, 8, 2, true},
      {"px8p", px8p, 8, 256, true},
      {"px8g", px8g, 8, 256, true},
      {"px24 many colours", px24RGB, 8, 4096, false},
  };
  for (const Case& c : cases) {
    TPxBitmap image(37, 19, px24RGB);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 37; ++x) {
        // With 4096 colours nothing wraps, as the largest value is 36 * 19 + 18 * 7 = 810. The 703
        // pixels then get 703 different values, well over 256 colours.
        const int k = (x * 19 + y * 7) % c.colors;
        image.SetPixels(x, y, CreateRGB(uint8_t(k * 41), uint8_t(k / 16 * 17), uint8_t(k * 3)));
      }
    if (c.format == px1g || c.format == px8g) {
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 37; ++x) {
          const uint8_t v = c.format == px1g ? ((x + y) % 3 ? 255 : 0) : uint8_t(x * 7 + y);
          image.SetPixels(x, y, CreateRGB(v, v, v));
        }
      // The pixels are already grey, or pure black and white, before the format changes, so the
      // conversion does not alter them and the round trip can be exact.
      image.SetPixelFormat(c.format);
    }
    if (c.format == px8p) {
      image.Allocate(37, 19, px8p);
      for (int i = 0; i < 256; ++i) image.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), 7));
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 37; ++x) image.Pixels_px8(x, y) = uint8_t(x * 19 + y);
    }
    TIOParams params;
    params.BitsPerSample = c.bits;
    // Only the 4-bit case is interlaced, which takes the writer's row order through the round trip
    // once.
    params.GIF_Interlaced = c.bits == 4;
    const Bytes file = Save(image, params);
    TPixIO io;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF)) << c.name;
    TPxBitmap& back = *io.PxBitmap();
    ASSERT_EQ(back.Width(), 37);
    int differ = 0;
    int64_t error = 0;
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 37; ++x) {
        const TRGB a = back.GetPixels(x, y), b = image.GetPixels(x, y);
        differ += !(a == b);
        error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    if (c.exact) {
      EXPECT_EQ(differ, 0) << c.name;
    } else {
      // The error is summed over three channels, so the limit of 60 per pixel means 20 per channel
      // on average.
      EXPECT_LT(error / (37 * 19), 60) << c.name; // a sparse sample: about 14 per channel
    }
    if (c.format == px8p) {
      // A palette image keeps its table order as well as its colours: entry 100 is still (100,
      // 155, 7).
      EXPECT_EQ(io.Params().ColorMap[100], image.GetPalette(100));
    }
  }
}

TEST(GifWrite, OneBitWithAlphaKeepsBothColoursApartFromTransparency) {
  TPxBitmap image(8, 2, px24RGB, 0xFFFFFF);
  image.SetPixels(1, 0, CreateRGB(0, 0, 0));
  image.SetAlpha(2, 0, 0);
  TIOParams params;
  // White, black and transparent need three table entries, while 1 bit offers two. The two visible
  // colours must still come back unchanged.
  params.BitsPerSample = 1;
  const Bytes file = Save(image, params);
  TPixIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF));
  TPxBitmap& back = *io.PxBitmap();
  EXPECT_EQ(back.GetPixels(0, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(back.GetPixels(1, 0), CreateRGB(0, 0, 0));
  EXPECT_EQ(back.GetAlpha(0, 0), 255);
  EXPECT_EQ(back.GetAlpha(2, 0), 0);
  EXPECT_EQ(back.GetAlpha(0, 1), 255);
}

TEST(GifWrite, ParamsInTheFile) {
  TPxBitmap image(5, 4, px24RGB, 0x0000FF);
  image.SetPixels(0, 0, CreateRGB(0, 255, 0));
  TIOParams params;
  // A delay of 300 does not fit in one byte, so both bytes of the field are tested.
  params.GIF_DelayTime = 300;
  params.GIF_Action = ioGIF_RestorePrev;
  params.GIF_FlagTranspColor = true;
  params.GIF_TranspColor = CreateRGB(0, 255, 0);
  params.GIF_XPos = 3;
  params.GIF_YPos = 9;
  params.BitsPerSample = 24;
  const Bytes file = Save(image, params);
  // A GIF index has at most 8 bits, so the request for 24 is lowered, and the params show the
  // depth really used.
  EXPECT_EQ(params.BitsPerSample, 8);
  TPxMemoryStream s(file.data(), file.size());
  TIOParams back;
  int count = 0;
  TPxBitmap frame;
  std::unique_ptr<TPxMask> alpha;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadGifFrame(s, &frame, count, false, alpha, false, progress, back);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(back.GIF_DelayTime, 300);
  EXPECT_EQ(back.GIF_Action, ioGIF_RestorePrev);
  EXPECT_EQ(back.GIF_XPos, 3);
  EXPECT_EQ(back.GIF_YPos, 9);
  EXPECT_TRUE(back.GIF_FlagTranspColor);
  EXPECT_EQ(back.GIF_TranspColor, CreateRGB(0, 255, 0));
  ASSERT_NE(alpha, nullptr);
  // Pixel (0,0) is the one with the transparent colour, so the mask is 0 there and 255 beside it.
  EXPECT_EQ(alpha->GetPixel(0, 0), 0);
  EXPECT_EQ(alpha->GetPixel(1, 0), 255);
}

TEST(GifWrite, RefusesSizesTheFileCannotHold) {
  // Width is stored in 16 bits, so 65535 is the limit. The writer must abort instead of storing
  // 70000 - 65536 = 4464.
  TPxBitmap image(70000, 1, px1g);
  TIOParams params;
  Save(image, params, false);
}

TEST(GifWrite, TPixIOFileRoundTrip) {
  TPxBitmap image;
  Gradient(image, 20, 10);
  TPixIO io(image);
  const auto path = std::filesystem::temp_directory_path() / "pixkit_gif_roundtrip_test.gif";
  io.SaveToFileGIF(path);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioGIF);
  TPixIO in;
  // On success the result is the number of frames, here one; the stream loader above returns -1
  // when it fails.
  EXPECT_EQ(in.LoadFromFileGIF(path), 1);
  EXPECT_EQ(in.PxBitmap()->Width(), 20);
  EXPECT_EQ(in.Params().Filename, path.string());
  std::filesystem::remove(path);
}

} // namespace
// The window opens the frames of a GIF through one I/O object each; a shared cache makes every
// load go on from the frame before, with the same result as a load on its own.
TEST(GifRead, IoObjectsSharingACacheLoadEachFrameOnce) {
  const Bytes file = Animation();
  // The cache is declared outside the loop, because each TPixIO holds just a pointer to it and the
  // next one goes on from its contents.
  TPxGifFrameCache cache;
  for (int i = 0; i < 7; ++i) {
    const Composed want = LoadComposed(file, i, nullptr);
    TPixIO io;
    io.GifFrameCache = &cache;
    io.Params().SetImageIndex(i);
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF)) << i;
    // After each load the cache holds the frame just read, so the next object has a single frame
    // to add.
    EXPECT_EQ(cache.Frame(), i);
    EXPECT_EQ(qbtest::RgbBytes(*io.PxBitmap()), want.rgb) << "frame " << i;
  }
}

} // namespace pixkit

// TIFF strip codecs: LZW (both bit orders), PackBits, Deflate, predictors and bit reversal.
// LZW streams are assembled code by code here, with the code widths worked out independently
// of the decoder, so a decoder that widens one code early or late fails.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <zlib.h>

#include "formats/tiff/tiffcompress.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kClear = 256, kEnd = 257;
constexpr uint8_t kGuard = 0xCD;

// Codes packed MSB first (TIFF) or LSB first (the older variant).
class CodePacker {
public:
  explicit CodePacker(bool lsbFirst) : fLsb(lsbFirst) {}
  void Put(unsigned code, int width) {
    for (int i = 0; i < width; ++i) {
      const int bit = fLsb ? (code >> i) & 1 : (code >> (width - 1 - i)) & 1;
      if (fBit == 0) fBytes.push_back(0);
      if (bit) fBytes.back() |= uint8_t(fLsb ? 1 << fBit : 0x80 >> fBit);
      fBit = (fBit + 1) & 7;
    }
  }
  Bytes bytes() const { return fBytes; }

private:
  bool fLsb;
  Bytes fBytes;
  int fBit = 0;
};

// The width of the next code when NextFree is the decoder's next free entry: TIFF widens one
// code early (at 511, 1023, 2047), the older variant at 512, 1024, 2048.
int WidthFor(unsigned nextFree, bool lsbFirst) {
  const unsigned early = lsbFirst ? 0 : 1;
  if (nextFree < 512 - early) return 9;
  if (nextFree < 1024 - early) return 10;
  if (nextFree < 2048 - early) return 11;
  return 12;
}

// A stream of codes: each entry is a code, kClear or kEnd; widths follow the table growth.
Bytes PackCodes(const std::vector<unsigned>& codes, bool lsbFirst = false) {
  CodePacker p(lsbFirst);
  unsigned next = 258;
  bool havePrev = false;
  for (unsigned c : codes) {
    p.Put(c, WidthFor(next, lsbFirst));
    if (c == kClear) {
      next = 258, havePrev = false;
      continue;
    }
    if (havePrev && next < 4096) ++next;
    havePrev = true;
  }
  return p.bytes();
}

struct Decoded {
  TTiffDecodeResult result;
  Bytes out;        // the first Produced bytes
  bool guardIntact; // nothing written past OutSize
};

template <typename Decoder> Decoded RunDecoder(Decoder decode, const Bytes& in, size_t outSize) {
  Bytes buf(outSize + 64, kGuard);
  // The input sits at the very end of its own allocation so reading past it is caught by ASan.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size() ? in.size() : 1]);
  if (!in.empty()) std::memcpy(exact.get(), in.data(), in.size());
  Decoded d;
  d.result = decode(exact.get(), in.size(), buf.data(), outSize);
  d.out.assign(buf.begin(), buf.begin() + std::min(d.result.Produced, outSize));
  d.guardIntact = true;
  for (size_t i = outSize; i < buf.size(); ++i) d.guardIntact &= buf[i] == kGuard;
  return d;
}

Bytes Str(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Literal codes only: every byte value, cycling, Count codes after a Clear.
std::vector<unsigned> LiteralCodes(size_t count) {
  std::vector<unsigned> codes{kClear};
  for (size_t i = 0; i < count; ++i) codes.push_back(unsigned((i * 7 + 3) & 0xFF));
  return codes;
}
Bytes LiteralBytes(size_t count) {
  Bytes b;
  for (size_t i = 0; i < count; ++i) b.push_back(uint8_t((i * 7 + 3) & 0xFF));
  return b;
}

Bytes PhotoLike(size_t size, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(size);
  int v = 128;
  for (size_t i = 0; i < size; ++i) {
    v += int(rng() % 7) - 3;
    v = std::clamp(v, 0, 255);
    b[i] = uint8_t(v);
  }
  return b;
}

// ---- LZW decoding

struct LzwCase {
  const char* name;
  std::vector<unsigned> codes;
  bool lsbFirst;
  size_t outSize;
  std::string expect; // the bytes produced
  bool error;
};

TEST(TiffLzwDecode, CodeStreams) {
  const std::vector<LzwCase> cases = {
      {"strings", {kClear, 'A', 'B', 258, 259, kEnd}, false, 64, "ABABBA", false},
      {"KwKwK", {kClear, 'A', 258, 259, kEnd}, false, 64, "AAAAAA", false},
      {"clear mid-stream",
       {kClear, 'A', 'B', kClear, 'C', 'D', 258, kEnd},
       false,
       64,
       "ABCDCD",
       false},
      {"repeated clears", {kClear, kClear, 'x', kClear, kClear, 'y', kEnd}, false, 64, "xy", false},
      {"no leading clear", {'A', 'B', 258, kEnd}, false, 64, "ABAB", false},
      {"new code right after clear", {kClear, 'A', kClear, 258, kEnd}, false, 64, "A", true},
      {"code beyond the table", {kClear, 'A', 'B', 261, kEnd}, false, 64, "AB", true},
      {"end before out is full", {kClear, 'A', kEnd, 'B'}, false, 64, "A", false},
      {"no end code, input runs out", {kClear, 'A', 'B'}, false, 64, "AB", true},
      {"out full mid-string", {kClear, 'A', 'B', 258, 258, kEnd}, false, 5, "ABABA", false},
      {"KwKwK cut by out size", {kClear, 'A', 258, 259, kEnd}, false, 4, "AAAA", false},
      {"LSB first", {kClear, 'A', 'B', 258, 259, kEnd}, true, 64, "ABABBA", false},
      {"LSB first KwKwK", {kClear, 'Q', 258, kEnd}, true, 64, "QQQ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = RunDecoder(TiffDecodeLzw, PackCodes(c.codes, c.lsbFirst), c.outSize);
    EXPECT_EQ(d.out, Str(c.expect));
    EXPECT_EQ(d.result.Error, c.error);
    EXPECT_TRUE(d.guardIntact);
  }
}

TEST(TiffLzwDecode, WidthChangesAt511_1023_2047AndTableFull) {
  for (bool lsb : {false, true}) {
    SCOPED_TRACE(lsb ? "LSB first" : "MSB first");
    // 3839 literal codes after a Clear fill the table to 4096 entries exactly.
    for (size_t count : {253u, 254u, 255u, 765u, 766u, 767u, 1789u, 1790u, 1791u, 3839u}) {
      SCOPED_TRACE(count);
      auto codes = LiteralCodes(count);
      codes.push_back(kEnd);
      const Decoded d = RunDecoder(TiffDecodeLzw, PackCodes(codes, lsb), count + 10);
      EXPECT_FALSE(d.result.Error);
      EXPECT_EQ(d.out, LiteralBytes(count));
    }
    // One code more would need entry 4096: an error, with the bytes so far kept.
    auto full = LiteralCodes(3841);
    full.push_back(kEnd);
    const Decoded d = RunDecoder(TiffDecodeLzw, PackCodes(full, lsb), 5000);
    EXPECT_TRUE(d.result.Error);
    EXPECT_GE(d.result.Produced, 3839u);
    EXPECT_EQ(Bytes(d.out.begin(), d.out.begin() + 3839), LiteralBytes(3839));
    EXPECT_TRUE(d.guardIntact);
    // A Clear at the full table starts over.
    auto cleared = LiteralCodes(3839);
    cleared.insert(cleared.end(), {kClear, 'z', 258, kEnd});
    const Decoded c = RunDecoder(TiffDecodeLzw, PackCodes(cleared, lsb), 5000);
    EXPECT_FALSE(c.result.Error);
    Bytes want = LiteralBytes(3839);
    want.insert(want.end(), {'z', 'z', 'z'});
    EXPECT_EQ(c.out, want);
  }
}

TEST(TiffLzwDecode, LongStringsNeverPassOutSize) {
  // A run of one byte builds strings up to ~90 bytes; every cut of the output must stop exactly.
  Bytes run(4000, 0x41);
  Bytes packed;
  TiffEncodeLzw(run.data(), run.size(), packed);
  for (size_t outSize : {0u, 1u, 15u, 16u, 17u, 100u, 999u, 3999u, 4000u, 4001u}) {
    SCOPED_TRACE(outSize);
    const Decoded d = RunDecoder(TiffDecodeLzw, packed, outSize);
    EXPECT_EQ(d.result.Produced, std::min<size_t>(outSize, 4000));
    EXPECT_EQ(d.out, Bytes(d.result.Produced, 0x41));
    EXPECT_FALSE(d.result.Error);
    EXPECT_TRUE(d.guardIntact);
  }
}

TEST(TiffLzwDecode, TruncatedStreamsKeepWhatWasDecoded) {
  const Bytes data = PhotoLike(20000);
  Bytes packed;
  TiffEncodeLzw(data.data(), data.size(), packed);
  for (size_t cut : {size_t(0), size_t(1), size_t(2), packed.size() / 3, packed.size() - 3}) {
    SCOPED_TRACE(cut);
    const Decoded d =
        RunDecoder(TiffDecodeLzw, Bytes(packed.begin(), packed.begin() + cut), data.size());
    EXPECT_TRUE(d.result.Error);
    EXPECT_LT(d.result.Produced, data.size());
    EXPECT_EQ(d.out, Bytes(data.begin(), data.begin() + d.result.Produced));
    // Past Produced nothing is left over from chunked copies.
    EXPECT_TRUE(d.guardIntact);
  }
}

TEST(TiffStripDecoders, EmptyBuffersMayBeNull) {
  // Found by fuzzing: an empty output (a strip of no rows) comes as a null pointer.
  const uint8_t data[] = {0x80, 0x00, 0x00};
  for (auto decode : {TiffDecodeLzw, TiffDecodePackBits, TiffDecodeDeflate}) {
    EXPECT_EQ(decode(data, sizeof data, nullptr, 0).Produced, 0u);
    uint8_t out[4] = {};
    EXPECT_EQ(decode(nullptr, 0, out, sizeof out).Produced, 0u);
  }
}

// ---- LZW encoding

TEST(TiffLzwEncode, RoundTrips) {
  std::mt19937 rng(7);
  Bytes noise(300000);
  for (auto& b : noise) b = uint8_t(rng());
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"two equal", {9, 9}},
      {"long run", Bytes(200000, 0)},
      {"noise (many clears)", noise},
      {"photo-like", PhotoLike(500000)},
      {"literal codes", LiteralBytes(10000)},
  };
  for (const auto& [name, in] : inputs) {
    SCOPED_TRACE(name);
    Bytes packed{0xEE}; // output is appended
    TiffEncodeLzw(in.data(), in.size(), packed);
    ASSERT_GE(packed.size(), 3u);
    EXPECT_EQ(packed[0], 0xEE);
    EXPECT_EQ(packed[1], 0x80); // Clear, MSB first
    const Decoded d =
        RunDecoder(TiffDecodeLzw, Bytes(packed.begin() + 1, packed.end()), in.size() + 1);
    EXPECT_FALSE(d.result.Error);
    EXPECT_EQ(d.out, in);
  }
}

TEST(TiffLzwEncode, WidensAfterCode511AndClearsAt4094) {
  // A de Bruijn sequence has no repeated pair of bytes, so every code the encoder writes is a
  // single byte and the whole stream can be predicted: a Clear after every 3836 codes (the
  // next free code reaching 4094) and widths from the decoder's rule.
  Bytes in;
  for (int i = 0; i < 256 && in.size() < 10000; ++i) {
    in.push_back(uint8_t(i));
    for (int j = i + 1; j < 256; ++j) in.insert(in.end(), {uint8_t(i), uint8_t(j)});
  }
  in.resize(10000);
  std::vector<unsigned> codes{kClear};
  size_t sinceClear = 0;
  for (uint8_t b : in) {
    codes.push_back(b);
    if (258 + ++sinceClear == 4094) codes.push_back(kClear), sinceClear = 0;
  }
  codes.push_back(kEnd);
  Bytes packed;
  TiffEncodeLzw(in.data(), in.size(), packed);
  EXPECT_EQ(packed, PackCodes(codes));
  EXPECT_EQ(RunDecoder(TiffDecodeLzw, packed, in.size() + 1).out, in);
}

// ---- PackBits

TEST(TiffPackBits, Decode) {
  struct Case {
    const char* name;
    Bytes in;
    size_t outSize;
    Bytes expect;
    bool error;
  };
  const std::vector<Case> cases = {
      {"literal", {0x02, 1, 2, 3}, 16, {1, 2, 3}, false},
      {"repeat", {0xFD, 7}, 16, {7, 7, 7, 7}, false},
      {"-128 is a no-op", {0x80, 0x00, 5, 0x80, 0xFF, 6}, 16, {5, 6, 6}, false},
      {"mixed", {0xFC, 0xAA, 0x00, 0xBB}, 16, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB}, false},
      {"stops at out size (repeat)", {0x81, 9}, 3, {9, 9, 9}, false},
      {"stops at out size (literal)", {0x04, 1, 2, 3, 4, 5}, 2, {1, 2}, false},
      {"block ends between runs", {0x00, 1}, 16, {1}, false},
      {"literal cut short", {0x05, 1, 2}, 16, {1, 2}, true},
      {"repeat without its byte", {0x00, 1, 0xFE}, 16, {1}, true},
      {"empty block", {}, 16, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = RunDecoder(TiffDecodePackBits, c.in, c.outSize);
    EXPECT_EQ(d.out, c.expect);
    EXPECT_EQ(d.result.Error, c.error);
    EXPECT_TRUE(d.guardIntact);
  }
}

TEST(TiffPackBits, Encode) {
  struct Case {
    const char* name;
    Bytes row;
    uint32_t rows;
    Bytes expect;
  };
  Bytes lit130;
  for (int i = 0; i < 130; ++i) lit130.push_back(uint8_t(i));
  Bytes lit130Packed{127};
  lit130Packed.insert(lit130Packed.end(), lit130.begin(), lit130.begin() + 128);
  lit130Packed.insert(lit130Packed.end(), {1, 128, 129});
  const std::vector<Case> cases = {
      {"run then literal", {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB}, 1, {0xFC, 0xAA, 0x00, 0xBB}},
      {"short runs stay literal", {0xAA, 0xAA, 0xBB}, 1, {0x02, 0xAA, 0xAA, 0xBB}},
      {"rows do not share runs", {5, 5, 5, 5}, 2, {0xFD, 5, 0xFD, 5}},
      {"run of 130 is 128 + literal 2", Bytes(130, 3), 1, {0x81, 3, 0x01, 3, 3}},
      {"literal of 130", lit130, 1, lit130Packed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in;
    for (uint32_t y = 0; y < c.rows; ++y) in.insert(in.end(), c.row.begin(), c.row.end());
    Bytes out;
    TiffEncodePackBits(in.data(), c.row.size(), c.rows, out);
    EXPECT_EQ(out, c.expect);
  }
  const Bytes photo = PhotoLike(64 * 100);
  Bytes packed;
  TiffEncodePackBits(photo.data(), 64, 100, packed);
  EXPECT_EQ(RunDecoder(TiffDecodePackBits, packed, photo.size()).out, photo);
}

// ---- Deflate

Bytes ZlibCompress(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), 6);
  out.resize(n);
  return out;
}

TEST(TiffDeflate, DecodeLimitsAndDamage) {
  const Bytes data = PhotoLike(100000);
  const Bytes packed = ZlibCompress(data);
  {
    const Decoded d = RunDecoder(TiffDecodeDeflate, packed, data.size());
    EXPECT_FALSE(d.result.Error);
    EXPECT_EQ(d.out, data);
  }
  { // A larger buffer: the stream end says how much there is.
    const Decoded d = RunDecoder(TiffDecodeDeflate, packed, data.size() + 1000);
    EXPECT_FALSE(d.result.Error);
    EXPECT_EQ(d.out, data);
  }
  { // Trailing bytes after the stream are ignored.
    Bytes extra = packed;
    extra.insert(extra.end(), 100, 0x55);
    EXPECT_EQ(RunDecoder(TiffDecodeDeflate, extra, data.size()).out, data);
  }
  { // Zip bomb: 16 MB of zeros into a 1000-byte strip.
    const Bytes bomb = ZlibCompress(Bytes(16 << 20, 0));
    const Decoded d = RunDecoder(TiffDecodeDeflate, bomb, 1000);
    EXPECT_EQ(d.result.Produced, 1000u);
    EXPECT_FALSE(d.result.Error);
    EXPECT_TRUE(d.guardIntact);
  }
  { // Cut short: what was inflated is kept.
    const Decoded d = RunDecoder(
        TiffDecodeDeflate, Bytes(packed.begin(), packed.begin() + packed.size() / 2), data.size());
    EXPECT_TRUE(d.result.Error);
    EXPECT_GT(d.result.Produced, 0u);
    EXPECT_LT(d.result.Produced, data.size());
    EXPECT_EQ(d.out, Bytes(data.begin(), data.begin() + d.result.Produced));
  }
  { // Not a zlib stream at all.
    const Decoded d = RunDecoder(TiffDecodeDeflate, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 100);
    EXPECT_TRUE(d.result.Error);
    EXPECT_TRUE(d.guardIntact);
  }
  EXPECT_TRUE(RunDecoder(TiffDecodeDeflate, {}, 100).result.Error);
}

TEST(TiffDeflate, EncodeRoundTripsAtEveryLevel) {
  const Bytes data = PhotoLike(200000);
  for (int level : {-1, 1, 6, 9}) {
    SCOPED_TRACE(level);
    Bytes packed{1, 2};
    ASSERT_TRUE(TiffEncodeDeflate(data.data(), data.size(), level, packed));
    EXPECT_EQ(packed[0], 1);
    EXPECT_EQ(packed[2] & 0x0F, 8); // zlib header: deflate method
    Bytes back(data.size());
    uLongf n = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &n, packed.data() + 2, uLong(packed.size() - 2)), Z_OK);
    EXPECT_EQ(back, data);
  }
  Bytes empty;
  ASSERT_TRUE(TiffEncodeDeflate(nullptr, 0, 6, empty));
  EXPECT_EQ(RunDecoder(TiffDecodeDeflate, empty, 10).result.Produced, 0u);
}

// ---- Predictors

// Samples of Bits bits stored in the given byte order.
Bytes StoreSamples(const std::vector<uint64_t>& v, int bits, bool bigEndian) {
  const int n = bits / 8;
  Bytes b;
  for (uint64_t s : v)
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(s >> (8 * (bigEndian ? n - 1 - i : i))));
  return b;
}

TEST(TiffPredictor, HorizontalUndoAndApply) {
  const bool nativeBig = std::endian::native == std::endian::big;
  // Widths below and well above one 16-byte vector of samples.
  for (uint32_t width : {7u, 45u})
    for (int bits : {8, 16, 32, 64}) {
      for (int spp : {1, 2, 3, 4, 5}) {
        for (bool big : {false, true}) {
          SCOPED_TRACE(std::to_string(width) + " pixels, " + std::to_string(bits) + " bits, " +
                       std::to_string(spp) + " samples, " + (big ? "BE" : "LE"));
          const uint32_t rows = 3;
          const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
          std::mt19937_64 rng(uint64_t(bits * 100 + spp));
          std::vector<uint64_t> plain(size_t(width) * spp * rows), diff(plain.size());
          for (auto& s : plain) s = rng() & mask;
          for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < width * spp; ++x) {
              const size_t i = y * width * spp + x;
              diff[i] = x < uint32_t(spp) ? plain[i] : (plain[i] - plain[i - spp]) & mask;
            }
          // Rows padded by 3 bytes: the padding is left alone.
          const size_t rowBytes = size_t(width) * spp * bits / 8 + 3;
          auto padded = [&](const std::vector<uint64_t>& v, bool order) {
            Bytes out;
            for (uint32_t y = 0; y < rows; ++y) {
              Bytes row = StoreSamples(std::vector<uint64_t>(v.begin() + y * width * spp,
                                                             v.begin() + (y + 1) * width * spp),
                                       bits, order);
              row.insert(row.end(), {0x11, 0x22, 0x33});
              out.insert(out.end(), row.begin(), row.end());
            }
            return out;
          };
          Bytes data = padded(diff, big);
          TiffUndoHorizontalPredictor(data.data(), rowBytes, rows, width, spp, bits, big);
          EXPECT_EQ(data, padded(plain, big)); // still in the file's byte order
          if (big == nativeBig) {
            Bytes native = padded(plain, nativeBig);
            TiffApplyHorizontalPredictor(native.data(), rowBytes, rows, width, spp, bits);
            EXPECT_EQ(native, padded(diff, nativeBig));
          }
        }
      }
    }
  Bytes odd{1, 2, 3, 4};
  TiffUndoHorizontalPredictor(odd.data(), 4, 1, 4, 1, 4, false); // 4-bit: left unchanged
  EXPECT_EQ(odd, (Bytes{1, 2, 3, 4}));
}

// libtiff's floating-point differencing: bytes split into planes (most significant first for
// little-endian files, least significant first for big-endian ones, as libtiff on a
// little-endian machine writes them), then every byte minus the one SamplesPerPixel before it.
Bytes FloatDifference(const Bytes& native, size_t samples, int bytes, int spp, bool bigEndian) {
  Bytes planes(native.size());
  for (size_t j = 0; j < samples; ++j)
    for (int b = 0; b < bytes; ++b) {
      const int significance = bigEndian ? b : bytes - 1 - b;
      const int at =
          std::endian::native == std::endian::little ? significance : bytes - 1 - significance;
      planes[size_t(b) * samples + j] = native[j * bytes + at];
    }
  for (size_t i = planes.size(); i-- > size_t(spp);)
    planes[i] = uint8_t(planes[i] - planes[i - spp]);
  return planes;
}

TEST(TiffPredictor, FloatingPointUndo) {
  for (int bits : {16, 24, 32, 64}) {
    for (int spp : {1, 3}) {
      for (bool big : {false, true}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(spp) + " samples, " +
                     (big ? "BE" : "LE"));
        const uint32_t width = 9, rows = 2;
        const size_t samples = size_t(width) * spp, bytes = size_t(bits) / 8;
        const size_t rowBytes = samples * bytes;
        Bytes native(rowBytes * rows), data;
        for (size_t i = 0; i < native.size() / bytes; ++i) {
          if (bits == 32) {
            const float f = float(i) * 0.37f - 2.5f;
            std::memcpy(&native[i * 4], &f, 4);
          } else if (bits == 64) {
            const double f = double(i) * 1.37 - 20.5;
            std::memcpy(&native[i * 8], &f, 8);
          } else if (bits == 16) {
            const uint16_t h = uint16_t(0x3C00 + i * 37); // half floats as raw words
            std::memcpy(&native[i * 2], &h, 2);
          } else { // 24-bit floats as raw bytes
            for (size_t b = 0; b < 3; ++b) native[i * 3 + b] = uint8_t(i * (b + 5) + 0x40 * b);
          }
        }
        for (uint32_t y = 0; y < rows; ++y) {
          Bytes row(native.begin() + y * rowBytes, native.begin() + (y + 1) * rowBytes);
          Bytes d = FloatDifference(row, samples, int(bytes), spp, big);
          data.insert(data.end(), d.begin(), d.end());
        }
        TiffUndoFloatPredictor(data.data(), rowBytes, rows, width, spp, bits, big);
        EXPECT_EQ(data, native);
      }
    }
  }
}

TEST(TiffFillOrder, ReverseBits) {
  Bytes all(256 + 13);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i);
  Bytes want = all;
  for (auto& b : want) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= uint8_t(((b >> i) & 1) << (7 - i));
    b = r;
  }
  TiffReverseBits(all.data(), all.size());
  EXPECT_EQ(all, want);
  EXPECT_EQ(want[1], 0x80);
  EXPECT_EQ(want[0x0F], 0xF0);
}

} // namespace
} // namespace pixkit

// TIFF LZW: 9- to 12-bit codes with Clear (256) and End of information (257).
//
// The decoder keeps no strings of its own: every table entry is a run of bytes that has already
// been written to the output (the previous code's string and the first byte of the code after
// it sit next to each other there), so an entry is a position and a length in Out and a code's
// string is one copy. The encoder finds "prefix + byte" in a small hash table kept under a
// quarter full.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/pxbytes.h"
#include "formats/tiff/tiffcompress.h"

namespace pixkit {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kMaxCodes = 4096;
constexpr int kMinBits = 9;
constexpr int kMaxBits = 12;
constexpr size_t kCopyChunk = 16;

// Codes MSB first (TIFF) or LSB first (the older variant), refilled 64 bits at a time.
template <bool LsbFirst> class TCodeReader {
public:
  TCodeReader(const uint8_t* In, size_t InSize) : fPos(In), fEnd(In + InSize) {}

  // False when fewer than Width bits are left.
  bool Next(int Width, unsigned& Code) {
    if (fEnd - fPos >= 8) {
      RefillFast(); // every time: cheaper than a branch that is hard to predict
    } else if (fCount < Width) {
      RefillTail();
      if (fCount < Width) return false;
    }
    if constexpr (LsbFirst) {
      Code = unsigned(fBits & ((uint64_t(1) << Width) - 1));
      fBits >>= Width;
    } else {
      Code = unsigned(fBits >> (64 - Width));
      fBits <<= Width;
    }
    fCount -= Width;
    return true;
  }

private:
  // Whole bytes only; bits of a partly taken byte below the valid ones are the true data, so
  // taking that byte again later ORs in the same bits.
  void RefillFast() {
    if constexpr (LsbFirst)
      fBits |= GetLE64(fPos) << fCount;
    else
      fBits |= GetBE64(fPos) >> fCount;
    fPos += (63 - fCount) >> 3;
    fCount |= 56;
  }
  void RefillTail() {
    while (fCount <= 56 && fPos < fEnd) {
      if constexpr (LsbFirst)
        fBits |= uint64_t(*fPos++) << fCount;
      else
        fBits |= uint64_t(*fPos++) << (56 - fCount);
      fCount += 8;
    }
  }

  const uint8_t* fPos;
  const uint8_t* fEnd;
  uint64_t fBits = 0;
  int fCount = 0;
};

// Copies Len bytes from Src to Dst (Src + Len <= Dst) in 16-byte chunks; the copy may run up
// to 15 bytes past Dst + Len, which the caller has room for.
inline void CopyChunks(uint8_t* Dst, const uint8_t* Src, size_t Len) {
  uint8_t chunk[kCopyChunk];
  do {
    std::memcpy(chunk, Src, kCopyChunk);
    std::memcpy(Dst, chunk, kCopyChunk);
    Src += kCopyChunk;
    Dst += kCopyChunk;
  } while (Len > kCopyChunk && (Len -= kCopyChunk));
}

// Single bytes for the literal codes, with room for a chunked copy from the last one.
struct TLiterals {
  uint8_t bytes[256 + kCopyChunk];
  TLiterals() {
    for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
    std::memset(bytes + 256, 0, kCopyChunk);
  }
};
const TLiterals kLiterals;

template <bool LsbFirst>
TTiffDecodeResult DecodeLzw(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
  // The older variant widens when the next free code reaches 512, 1024, 2048; TIFF's "early
  // change" one code sooner.
  constexpr unsigned kEarly = LsbFirst ? 0 : 1;
  TCodeReader<LsbFirst> reader(In, InSize);
  const uint8_t* string[kMaxCodes]; // where each code's string can be copied from
  uint16_t length[kMaxCodes];
  for (unsigned c = 0; c < 256; ++c) string[c] = kLiterals.bytes + c, length[c] = 1;
  unsigned next = kFirstFree;
  int width = kMinBits;
  unsigned widenAt = (1u << kMinBits) - kEarly;
  bool havePrev = false;
  size_t prevPos = 0, prevLen = 0; // where the previous code's string was written
  size_t pos = 0;
  TTiffDecodeResult result;

  while (pos < OutSize) {
    unsigned code;
    if (!reader.Next(width, code)) {
      result.Error = true; // cut short: no End code and Out not full
      break;
    }
    if (code - kClear < 2) {
      if (code == kEnd) break;
      next = kFirstFree;
      width = kMinBits;
      widenAt = (1u << kMinBits) - kEarly;
      havePrev = false;
      continue;
    }

    const size_t room = OutSize - pos;
    size_t len;
    if (code < next) {
      len = length[code];
      if (room >= len + kCopyChunk)
        CopyChunks(Out + pos, string[code], len);
      else
        std::memcpy(Out + pos, string[code], std::min(len, room));
    } else if (code == next && havePrev) {
      // The string being defined: the previous string and its own first byte.
      len = prevLen + 1;
      if (room >= len + kCopyChunk) {
        CopyChunks(Out + pos, Out + prevPos, prevLen);
      } else {
        std::memcpy(Out + pos, Out + prevPos, std::min(prevLen, room));
      }
      if (prevLen < room) Out[pos + prevLen] = Out[prevPos];
    } else {
      result.Error = true; // beyond the table, or a new code right after Clear
      break;
    }

    if (havePrev) {
      if (next >= kMaxCodes) {
        result.Error = true; // table full without a Clear
        pos += std::min(len, room);
        break;
      }
      string[next] = Out + prevPos;
      length[next] = uint16_t(prevLen + 1);
      if (++next == widenAt && width < kMaxBits) {
        ++width;
        widenAt = (1u << width) - kEarly;
      }
    }
    havePrev = true;
    prevPos = pos;
    prevLen = len;
    pos += std::min(len, room);
  }

  // Chunked copies may have run up to 15 bytes past the last string; those read as zero.
  if (pos < OutSize) std::memset(Out + pos, 0, std::min(kCopyChunk - 1, OutSize - pos));
  result.Produced = pos;
  return result;
}

// ---- Encoder

// Codes MSB first into a left-aligned 64-bit accumulator; every Put stores 8 bytes and keeps
// the whole ones, so the caller leaves 8 bytes of slack after the output.
class TCodeWriter {
public:
  explicit TCodeWriter(uint8_t* Out) : fOut(Out), fPos(Out) {}

  void Put(unsigned Code, int Width) {
    fBits |= uint64_t(Code) << (64 - fCount - Width);
    fCount += Width;
    PutBE64(fPos, fBits);
    fPos += fCount >> 3;
    fBits <<= fCount & ~7;
    fCount &= 7;
  }
  // Completes the last byte with 0 bits; returns the bytes written.
  size_t Size() const { return size_t(fPos - fOut); }
  size_t Finish() {
    if (fCount > 0) *fPos++ = uint8_t(fBits >> 56);
    fCount = 0;
    return size_t(fPos - fOut);
  }

private:
  uint8_t* fOut;
  uint8_t* fPos;
  uint64_t fBits = 0;
  int fCount = 0; // bits waiting in fBits, below 8 between calls
};

// "prefix + byte" -> code. Strings of two bytes (a single-byte prefix, which is where every
// string starts) are looked up directly in a 64K-entry table whose entries carry the number
// of the table generation they belong to, so a reset is one increment. Longer prefixes go to
// open addressing over 16384 slots for at most 3836 live entries, under a quarter full, so
// probes are short; a slot holds the 20-bit key above the 12-bit code, 0 being empty (no code
// below 258 is ever stored), and a multiplicative hash spreads neighbouring keys as linear
// probing needs.
constexpr unsigned kHashBits = 14;
constexpr uint32_t kHashMask = (1u << kHashBits) - 1;
constexpr uint32_t kGenerations = 1u << 20;

struct TLzwEncodeTable {
  uint32_t pair[65536] = {}; // generation << 12 | code
  uint32_t slot[1u << kHashBits];
  uint32_t generation = 0;

  void Reset() {
    std::memset(slot, 0, sizeof slot);
    if (++generation == kGenerations) {
      std::memset(pair, 0, sizeof pair);
      generation = 1;
    }
  }
  static uint32_t Home(uint32_t Key) { return (Key * 0x9E3779B1u) >> (32 - kHashBits); }
};

TLzwEncodeTable& EncodeTable() {
  thread_local std::unique_ptr<TLzwEncodeTable> table(new TLzwEncodeTable);
  return *table;
}

// The table is reset when the next free code would reach 4094, as libtiff does.
constexpr unsigned kEncodeLimit = kMaxCodes - 2;

} // namespace

TTiffDecodeResult TiffDecodeLzw(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
  // A TIFF LZW stream starts with Clear, MSB first (0x80); the older variant's LSB-first Clear
  // gives 0x00 then a byte with bit 0 set.
  if (InSize >= 2 && In[0] == 0 && (In[1] & 1)) return DecodeLzw<true>(In, InSize, Out, OutSize);
  return DecodeLzw<false>(In, InSize, Out, OutSize);
}

void TiffEncodeLzw(const uint8_t* In, size_t InSize, std::vector<uint8_t>& Out) {
  // At most one 12-bit code per byte, plus Clear codes (one per 3836 codes), Clear and End, and
  // the writer's slack. That much is reserved, but the output is only sized a block of input
  // ahead, so pages that the codes never reach are never touched (and Out never moves).
  const size_t start = Out.size();
  Out.reserve(start + InSize + InSize / 2 + InSize / 1024 + 128);
  TCodeWriter writer(Out.data() + start);
  constexpr size_t kBlock = size_t(1) << 16;
  auto makeRoom = [&](size_t inputBytes) {
    Out.resize(start + writer.Size() + inputBytes + inputBytes / 2 + 64);
  };
  makeRoom(0);
  TLzwEncodeTable& t = EncodeTable();
  t.Reset();
  unsigned next = kFirstFree;
  int width = kMinBits;
  unsigned widenAbove = (1u << kMinBits) - 1;

  // After a code is written the decoder will add an entry one code later; the encoder counts
  // it now and widens or resets as the decoder will.
  auto widenOrReset = [&]() {
    if (next == kEncodeLimit) {
      writer.Put(kClear, width);
      t.Reset();
      next = kFirstFree;
      width = kMinBits;
      widenAbove = (1u << kMinBits) - 1;
    } else if (next > widenAbove) {
      ++width;
      widenAbove = (1u << width) - 1;
    }
  };

  writer.Put(kClear, width);
  if (InSize > 0) {
    // Branches rather than selects: on a miss the next lookup needs only input bytes, so the
    // processor can start it before this one has finished.
    uint32_t prefix = In[0];
    for (size_t i = 1; i < InSize;) {
      const size_t blockEnd = std::min(InSize, i + kBlock);
      makeRoom(blockEnd - i);
      for (; i < blockEnd; ++i) {
        const uint32_t byte = In[i];
        const uint32_t key = prefix << 8 | byte;
        uint32_t* entry;
        if (prefix < 256) {
          entry = &t.pair[key];
          if ((*entry & ~0xFFFu) == t.generation << 12) {
            prefix = *entry & 0xFFF;
            continue;
          }
          *entry = t.generation << 12 | next;
        } else {
          uint32_t h = TLzwEncodeTable::Home(key);
          uint32_t slot = t.slot[h];
          while (slot != 0 && slot >> 12 != key) slot = t.slot[h = (h + 1) & kHashMask];
          if (slot != 0) {
            prefix = slot & 0xFFF;
            continue;
          }
          t.slot[h] = key << 12 | next;
        }
        writer.Put(prefix, width);
        ++next;
        prefix = byte;
        if (next > widenAbove || next == kEncodeLimit) widenOrReset();
      }
    }
    makeRoom(0);
    writer.Put(prefix, width);
    ++next;
    widenOrReset();
  }
  writer.Put(kEnd, width);
  Out.resize(start + writer.Finish());
}

} // namespace pixkit

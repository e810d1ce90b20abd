// TIFF LZW: 9- to 12-bit codes with Clear (256) and End of information (257).
//
// The decoder keeps no strings of its own: every table entry is a run of bytes that has already
// been written to the output (the previous code's string and the first byte of the code after
// it sit next to each other there), so an entry is an offset and a length into Out and a code's
// string is one copy. The encoder finds "prefix + byte" in a direct child table that is never
// cleared: an entry is trusted only when the code it names is live and was made from that very
// prefix and byte.
#include <algorithm>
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
    if (fCount < Width) {
      Refill();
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
  void Refill() {
    if (fEnd - fPos >= 8) {
      if constexpr (LsbFirst)
        fBits |= GetLE64(fPos) << fCount;
      else
        fBits |= GetBE64(fPos) >> fCount;
      fPos += (63 - fCount) >> 3;
      fCount |= 56;
      return;
    }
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

template <bool LsbFirst>
TTiffDecodeResult DecodeLzw(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
  // The older variant widens when the next free code reaches 512, 1024, 2048; TIFF's "early
  // change" one code sooner.
  constexpr unsigned kEarly = LsbFirst ? 0 : 1;
  TCodeReader<LsbFirst> reader(In, InSize);
  uint32_t offset[kMaxCodes];
  uint16_t length[kMaxCodes];
  unsigned next = kFirstFree;
  int width = kMinBits;
  unsigned widenAt = (1u << kMinBits) - kEarly;
  bool havePrev = false;
  size_t prevPos = 0, prevLen = 0; // where the previous code's string was written
  size_t pos = 0, dirty = 0;       // bytes produced; end of bytes touched by chunked copies
  TTiffDecodeResult result;

  while (pos < OutSize) {
    unsigned code;
    if (!reader.Next(width, code)) {
      result.Error = true; // cut short: no End code and Out not full
      break;
    }
    if (code == kClear) {
      next = kFirstFree;
      width = kMinBits;
      widenAt = (1u << kMinBits) - kEarly;
      havePrev = false;
      continue;
    }
    if (code == kEnd) break;

    const size_t room = OutSize - pos;
    size_t len;
    if (code < 256) {
      Out[pos] = uint8_t(code);
      len = 1;
    } else if (code < next) {
      len = length[code];
      const uint8_t* src = Out + offset[code];
      if (room >= len + kCopyChunk) {
        CopyChunks(Out + pos, src, len);
        dirty = std::max(dirty, pos + ((len + kCopyChunk - 1) & ~(kCopyChunk - 1)));
      } else {
        std::memcpy(Out + pos, src, std::min(len, room));
      }
    } else if (code == next && havePrev) {
      // The string being defined: the previous string and its own first byte.
      len = prevLen + 1;
      const size_t n = std::min(prevLen, room);
      std::memcpy(Out + pos, Out + prevPos, n);
      if (n < room) Out[pos + n] = Out[prevPos];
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
      offset[next] = uint32_t(prevPos);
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

  // Chunked copies may have run past the last string; those bytes read as zero.
  if (dirty > pos) std::memset(Out + pos, 0, dirty - pos);
  result.Produced = pos;
  return result;
}

// ---- Encoder

class TCodeWriter {
public:
  explicit TCodeWriter(uint8_t* Out) : fOut(Out), fPos(Out) {}

  void Put(unsigned Code, int Width) {
    fBits = fBits << Width | Code;
    fCount += Width;
    if (fCount >= 32) {
      fCount -= 32;
      PutBE32(fPos, uint32_t(fBits >> fCount));
      fPos += 4;
    }
  }
  // Completes the last byte with 0 bits; returns the bytes written.
  size_t Finish() {
    for (; fCount > 0; fCount -= 8) *fPos++ = uint8_t(fCount >= 8 ? fBits >> (fCount - 8) : fBits << (8 - fCount));
    fCount = 0;
    return size_t(fPos - fOut);
  }

private:
  uint8_t* fOut;
  uint8_t* fPos;
  uint64_t fBits = 0;
  int fCount = 0;
};

// child[prefix << 8 | byte] names the code of "prefix + byte" when key[code] agrees and the
// code is live; stale entries from earlier tables or calls fail that test, so the 2 MB table
// is zeroed once per thread and never cleared.
struct TLzwEncodeTable {
  uint16_t child[kMaxCodes * 256];
  uint32_t key[kMaxCodes];
};

TLzwEncodeTable& EncodeTable() {
  thread_local std::unique_ptr<TLzwEncodeTable> table;
  if (!table) {
    table.reset(new TLzwEncodeTable());
    std::fill(std::begin(table->key), std::end(table->key), UINT32_MAX);
  }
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
  // At most one 12-bit code per byte, plus Clear codes (one per 3800 codes), Clear and End.
  const size_t start = Out.size();
  Out.resize(start + InSize + InSize / 2 + InSize / 1024 + 16);
  TCodeWriter writer(Out.data() + start);
  TLzwEncodeTable& t = EncodeTable();
  unsigned next = kFirstFree;
  int width = kMinBits;
  unsigned widenAbove = (1u << kMinBits) - 1;

  // Counts the code just written (the decoder adds its entry one code later) and widens or
  // resets as the decoder will.
  auto advance = [&]() {
    if (++next == kEncodeLimit) {
      writer.Put(kClear, width);
      next = kFirstFree;
      width = kMinBits;
      widenAbove = (1u << kMinBits) - 1;
      return false;
    }
    if (next > widenAbove) {
      ++width;
      widenAbove = (1u << width) - 1;
    }
    return true;
  };

  writer.Put(kClear, width);
  if (InSize > 0) {
    unsigned prefix = In[0];
    for (size_t i = 1; i < InSize; ++i) {
      const uint32_t key = prefix << 8 | In[i];
      const unsigned code = t.child[key];
      if (code < next && t.key[code] == key) {
        prefix = code;
        continue;
      }
      writer.Put(prefix, width);
      const unsigned entry = next;
      if (advance()) {
        t.child[key] = uint16_t(entry);
        t.key[entry] = key;
      }
      prefix = In[i];
    }
    writer.Put(prefix, width);
    advance();
  }
  writer.Put(kEnd, width);
  Out.resize(start + writer.Finish());
}

} // namespace pixkit

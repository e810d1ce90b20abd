// The variable-length LZW coder of GIF: codes of (minimum code size + 1) up to 12 bits, least
// significant bit first, with clear and end codes and at most 4096 table entries.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "formats/gif/gifcodec.h"
#include "model/pxbitmaps.h"

namespace pixkit {

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxBits = 12;
constexpr int kBlockSize = 254;

// Every string of the decoder's table is a run of the output written before: its start there and
// its length (literals have no start: they are written as their value).
struct LzwRuns {
  std::array<int64_t, kMaxCodes> start;
  std::array<uint16_t, kMaxCodes> length;
};

// Copies Length bytes from Out[From..] to Out[To..], From + Length <= To, clipped at Total. Away
// from the end of the output whole 16-byte chunks are copied: up to 15 bytes past the string
// get what followed the source, and are written again by the strings after it (the decoder
// clears those left at the end).
inline int64_t CopyString(uint8_t* out, int64_t from, int64_t to, int length, int64_t total) {
  if (to + length + 16 <= total) {
    for (int i = 0; i < length; i += 16) {
      uint8_t chunk[16];
      std::memcpy(chunk, out + from + i, 16);
      std::memcpy(out + to + i, chunk, 16);
    }
    return to + length;
  }
  const int64_t n = std::min<int64_t>(length, total - to);
  std::memmove(out + to, out + from, size_t(n));
  return to + n;
}

// Collects codes of the current width from the data, least significant bit first.
struct BitReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint32_t acc = 0;
  int bits = 0;

  // -1 when the data cannot fill another code.
  int Next(int width) {
    while (bits < width && pos < size) {
      acc |= uint32_t(data[pos++]) << bits;
      bits += 8;
    }
    if (bits < width) return -1;
    const int code = int(acc & ((1u << width) - 1));
    acc >>= width;
    bits -= width;
    return code;
  }
};

} // namespace

// Aligned so that the speed of the decoding loop does not move with unrelated code.
__attribute__((aligned(64))) int64_t DecodeGifLzwData(const uint8_t* Data, size_t Size,
                                                      int MinCodeSize, uint8_t* Out,
                                                      int64_t PixelCount) {
  if (MinCodeSize < 2 || MinCodeSize > 9) return -1;
  auto table = std::make_unique<LzwRuns>();
  LzwRuns& t = *table;
  const int clear = 1 << MinCodeSize, end = clear + 1;
  std::fill_n(t.length.begin(), clear, uint16_t(1));
  // A 9-bit minimum code size names literals a byte cannot hold: they decode as 0.
  auto literal = [](int code) { return code < 256 ? uint8_t(code) : uint8_t(0); };
  int width = MinCodeSize + 1, next = clear + 2, prev = -1;
  int64_t prevStart = 0; // where the string of prev starts in the output
  bool justCleared = false;
  int64_t done = 0;
  BitReader in{Data, Size};
  while (done < PixelCount) {
    int code = in.Next(width);
    if (code < 0) break;
    if (code == clear) {
      width = MinCodeSize + 1, next = clear + 2, prev = -1;
      justCleared = true;
      continue;
    }
    if (code == end) {
      if (justCleared && in.pos < in.size) return -1;
      break;
    }
    justCleared = false;
    const int64_t at = done;
    if (prev < 0) { // first code of a table (a stream may start without a clear code)
      if (code >= clear) code = 0;
      Out[done++] = literal(code);
      prev = code, prevStart = at;
      continue;
    }
    if (code > next) return -1;
    const bool known = code < next;
    if (next < kMaxCodes) {
      // prev's string and the first byte of what follows it: it starts where prev's did.
      t.start[size_t(next)] = prevStart;
      t.length[size_t(next)] = uint16_t(t.length[size_t(prev)] + 1);
      if (++next == (1 << width) && width < kMaxBits) ++width;
    }
    if (code < clear) {
      Out[done++] = literal(code);
    } else if (known) {
      done = CopyString(Out, t.start[size_t(code)], at, t.length[size_t(code)], PixelCount);
    } else { // the string just made: prev's string, then its own first byte
      done = CopyString(Out, prevStart, at, t.length[size_t(prev)], PixelCount);
      if (done < PixelCount) Out[done++] = Out[prevStart];
    }
    prev = code, prevStart = at;
  }
  // The bytes the last chunk copies wrote past the end of the data.
  std::memset(Out + done, 0, size_t(std::min<int64_t>(16, PixelCount - done)));
  return done;
}

// After a clear code the n-th code stands for at most n + 1 pixels; once the table is full every
// code takes 12 bits and stands for at most 4096 pixels.
int64_t GifLzwMaxPixels(int64_t Bytes) {
  const int64_t codes = Bytes * 8 / 3 + 1;
  const int64_t filling = int64_t(kMaxCodes) * (kMaxCodes + 1) / 2;
  return std::min(codes * (codes + 1) / 2, Bytes * 8 / kMaxBits * kMaxCodes + filling);
}

int GifInterlacedRow(int n, int Height) {
  const int pass1 = (Height + 7) / 8, pass2 = (Height + 3) / 8, pass3 = (Height + 1) / 4;
  if (n < pass1) return n * 8;
  n -= pass1;
  if (n < pass2) return 4 + n * 8;
  n -= pass2;
  if (n < pass3) return 2 + n * 4;
  n -= pass3;
  return 1 + n * 2;
}

bool DecodeGifLzw(TPxStream& Stream, int Height, int Width, bool Raw, std::vector<uint8_t>& Indices,
                  bool Interlaced) {
  const int64_t start = Stream.Position();
  auto putBack = [&] {
    Stream.Seek(start);
    return false;
  };
  if (!PxImageSizeAcceptable(Width, Height, px8g)) return false;
  int minCodeSize = 8;
  std::vector<uint8_t> data;
  if (Raw) {
    data.resize(size_t(Stream.Remaining()));
    data.resize(Stream.Read(data.data(), data.size()));
  } else {
    uint8_t b = 0;
    if (!Stream.ReadExact(&b, 1) || b < 2 || b > 9) return putBack();
    minCodeSize = b;
    uint8_t block[255];
    while (Stream.ReadExact(&b, 1) && b != 0) {
      const size_t got = Stream.Read(block, b);
      data.insert(data.end(), block, block + got);
      if (got < b) break;
    }
  }
  const int64_t pixels = int64_t(Width) * Height;
  if (pixels > GifLzwMaxPixels(int64_t(data.size()))) return putBack();
  std::vector<uint8_t> linear(size_t(pixels), 0);
  if (DecodeGifLzwData(data.data(), data.size(), minCodeSize, linear.data(), pixels) <= 0)
    return putBack();
  if (!Interlaced) {
    Indices = std::move(linear);
    return true;
  }
  Indices.assign(size_t(pixels), 0);
  for (int n = 0; n < Height; ++n)
    std::memcpy(&Indices[size_t(GifInterlacedRow(n, Height)) * size_t(Width)],
                &linear[size_t(n) * size_t(Width)], size_t(Width));
  return true;
}

namespace {

// The encoder's string table: an open-addressed table of 2^16 slots (256 KiB, within the core's
// own cache) filled to at most 6 %, so a lookup rarely probes a second slot. A slot holds the
// string's key (prefix code x 256 + pixel) above its code; 0 is an empty slot, since no string
// has code 0. Any exact table gives the codes of the classic compress-style coder, so the bytes
// do not change. One table serves every encode of a thread: only the slots an encode filled
// are emptied again, so a small image does not pay for clearing the whole table.
class LzwStrings {
public:
  static constexpr int kBits = 16;
  static constexpr uint32_t kMask = (1u << kBits) - 1;

  static uint32_t Key(int prefix, uint32_t pixel) { return uint32_t(prefix) << 8 | pixel; }
  // The slot of Key: the one holding it, or the empty one where it would go.
  uint32_t Find(uint32_t key) const {
    uint32_t at = (key * 2654435761u) >> (32 - kBits);
    for (uint32_t e; (e = fSlots[at]) != 0 && e >> 12 != key;) at = (at + 1) & kMask;
    return at;
  }
  // The code at a slot that Find gave; 0 when the string is not in the table.
  int Code(uint32_t at) const { return int(fSlots[at] & 0xFFF); }
  void Put(uint32_t at, uint32_t key, int code) {
    fSlots[at] = key << 12 | uint32_t(code);
    fUsed[fUsedCount++] = uint16_t(at);
  }
  // Empties the slots filled since the last clear.
  void Clear() {
    for (int i = 0; i < fUsedCount; ++i) fSlots[fUsed[size_t(i)]] = 0;
    fUsedCount = 0;
  }

private:
  std::array<uint32_t, size_t(1) << kBits> fSlots{};
  std::array<uint16_t, kMaxCodes> fUsed{};
  int fUsedCount = 0;
};

// The codes of the classic compress-style coder: a clear code first and whenever the table is
// full, the code width growing when the next free code passes the widest code of the current
// width. Codes are packed least significant bit first, four bytes at a time, into a block that
// goes out behind its length byte once it holds kBlockSize bytes. Add works on a local copy of
// the state, which the compiler can keep in registers.
class LzwEncoder {
public:
  LzwEncoder(std::vector<uint8_t>& out, int minCodeSize)
      : fOut(out), fInitBits(minCodeSize + 1), fClear(1 << minCodeSize), fStrings(ThreadTable()) {
    fState.free = fClear + 2;
    fState.bits = fInitBits;
    fState.maxCode = (1 << fInitBits) - 1;
    Output(fState, fClear);
  }

  void Add(const uint8_t* pixels, int count) {
    State st = fState;
    const uint32_t mask = uint32_t(fClear - 1);
    int k = 0, ent = st.ent;
    if (ent < 0 && count > 0) ent = pixels[k++] & mask;
    for (; k < count; ++k) {
      const uint32_t c = pixels[k] & mask;
      const uint32_t key = LzwStrings::Key(ent, c);
      const uint32_t at = fStrings.Find(key);
      if (const int code = fStrings.Code(at)) {
        ent = code;
        continue;
      }
      Output(st, ent);
      ent = int(c);
      if (st.free < kMaxCodes) {
        fStrings.Put(at, key, st.free++);
      } else {
        fStrings.Clear();
        st.free = fClear + 2;
        st.clearPending = true;
        Output(st, fClear);
      }
    }
    st.ent = ent;
    fState = st;
  }

  ~LzwEncoder() { fStrings.Clear(); }
  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;

  void Finish() {
    State& st = fState;
    if (st.ent >= 0) Output(st, st.ent);
    Output(st, fClear + 1);
    for (; st.accBits > 0; st.accBits -= 8, st.acc >>= 8)
      fBlock[st.blockLength++] = uint8_t(st.acc);
    while (st.blockLength > 0) FlushBlock(st);
    fOut.push_back(0);
  }

private:
  static LzwStrings& ThreadTable() {
    thread_local const std::unique_ptr<LzwStrings> table = std::make_unique<LzwStrings>();
    return *table;
  }

  struct State {
    uint64_t acc = 0;
    int accBits = 0;
    size_t blockLength = 0; // bytes in fBlock
    int free = 0;           // the next free code
    int bits = 0;           // the current code width
    int maxCode = 0;        // the widest code of that width
    int ent = -1;           // the code of the string matched so far; -1 before the first pixel
    bool clearPending = false;
  };

  __attribute__((always_inline)) void Output(State& st, int code) {
    st.acc |= uint64_t(code) << st.accBits;
    st.accBits += st.bits;
    if (st.accBits >= 32) {
      const uint32_t word = uint32_t(st.acc);
      const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                uint8_t(word >> 24)};
      std::memcpy(&fBlock[st.blockLength], bytes, 4);
      st.blockLength += 4;
      st.acc >>= 32;
      st.accBits -= 32;
      if (st.blockLength >= kBlockSize) FlushBlock(st);
    }
    if (st.clearPending) {
      st.bits = fInitBits;
      st.maxCode = (1 << st.bits) - 1;
      st.clearPending = false;
    } else if (st.free > st.maxCode) {
      ++st.bits;
      st.maxCode = st.bits == kMaxBits ? kMaxCodes : (1 << st.bits) - 1;
    }
  }
  // Sends up to kBlockSize bytes of the block; what is left moves to its start.
  void FlushBlock(State& st) {
    const size_t n = std::min<size_t>(st.blockLength, kBlockSize);
    fOut.push_back(uint8_t(n));
    fOut.insert(fOut.end(), fBlock.begin(), fBlock.begin() + std::ptrdiff_t(n));
    std::memmove(fBlock.data(), fBlock.data() + n, st.blockLength - n);
    st.blockLength -= n;
  }

  std::vector<uint8_t>& fOut;
  const int fInitBits;
  const int fClear;
  LzwStrings& fStrings;
  std::array<uint8_t, kBlockSize + 8> fBlock{};
  State fState;
};

} // namespace

void EncodeGifLzw(std::vector<uint8_t>& Out, int Height, int Width, int BitsPerPixel,
                  const uint8_t* Indices, bool Interlaced) {
  const int minCodeSize = std::clamp(BitsPerPixel, 2, 8);
  // Room for the most the data can take (a 12-bit code per pixel, the clear codes, the length
  // bytes), so the output grows once; pages that are not written are never touched. Past
  // 256 MiB the output grows as it needs, so a huge image asks for no more than it fills.
  const size_t most =
      std::min<size_t>(size_t(Width) * size_t(Height) * 3 / 2 * 256 / 254 + 64, size_t(256) << 20);
  if (Out.capacity() - Out.size() < most)
    Out.reserve(std::max(Out.capacity() * 2, Out.size() + most));
  Out.push_back(uint8_t(minCodeSize));
  auto encoder = std::make_unique<LzwEncoder>(Out, minCodeSize);
  for (int n = 0; n < Height; ++n) {
    const int row = Interlaced ? GifInterlacedRow(n, Height) : n;
    encoder->Add(Indices + size_t(row) * size_t(Width), Width);
  }
  encoder->Finish();
}

bool EncodeGifLzw(TPxStream& Stream, int Height, int Width, int BitsPerPixel,
                  const uint8_t* Indices, bool Interlaced) {
  std::vector<uint8_t> out;
  EncodeGifLzw(out, Height, Width, BitsPerPixel, Indices, Interlaced);
  return Stream.WriteExact(out.data(), out.size());
}

} // namespace pixkit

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

// The string table: each entry is its prefix entry plus one byte.
struct LzwTable {
  std::array<uint16_t, kMaxCodes> prefix;
  std::array<uint16_t, kMaxCodes> length;
  std::array<uint8_t, kMaxCodes> suffix;
  std::array<uint8_t, kMaxCodes> first;
};

// Writes the string of code at Out[pos..]; the part past PixelCount is dropped.
inline int64_t EmitString(const LzwTable& t, int code, uint8_t* out, int64_t pos, int64_t total) {
  const int len = t.length[size_t(code)];
  int64_t end = pos + len;
  int k = code;
  if (end > total) {
    for (int64_t p = end - 1; p >= pos; --p, k = t.prefix[size_t(k)])
      if (p < total) out[p] = t.suffix[size_t(k)];
    return total;
  }
  for (uint8_t* p = out + end; p > out + pos; k = t.prefix[size_t(k)]) *--p = t.suffix[size_t(k)];
  return end;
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
  auto table = std::make_unique<LzwTable>();
  LzwTable& t = *table;
  const int clear = 1 << MinCodeSize, end = clear + 1;
  for (int i = 0; i < clear; ++i) {
    // A 9-bit minimum code size names literals a byte cannot hold: they decode as 0.
    t.suffix[size_t(i)] = t.first[size_t(i)] = i < 256 ? uint8_t(i) : 0;
    t.length[size_t(i)] = 1;
    t.prefix[size_t(i)] = 0;
  }
  int width = MinCodeSize + 1, next = clear + 2, prev = -1;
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
    if (prev < 0) { // first code of a table (a stream may start without a clear code)
      if (code >= clear) code = 0;
      done = EmitString(t, code, Out, done, PixelCount);
      prev = code;
      continue;
    }
    if (code > next) return -1;
    const bool known = code < next;
    if (next < kMaxCodes) {
      const size_t n = size_t(next);
      t.prefix[n] = uint16_t(prev);
      t.suffix[n] = known ? t.first[size_t(code)] : t.first[size_t(prev)];
      t.first[n] = t.first[size_t(prev)];
      t.length[n] = uint16_t(t.length[size_t(prev)] + 1);
      if (++next == (1 << width) && width < kMaxBits) ++width;
    }
    done = EmitString(t, code, Out, done, PixelCount);
    prev = code;
  }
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

// Packs codes into sub-blocks of kBlockSize bytes behind a length byte.
class BlockWriter {
public:
  explicit BlockWriter(std::vector<uint8_t>& out) : fOut(out) { StartBlock(); }

  void Put(int code, int width) {
    fAcc |= uint32_t(code) << fBits;
    fBits += width;
    while (fBits >= 8) {
      PutByte(uint8_t(fAcc));
      fAcc >>= 8;
      fBits -= 8;
    }
  }
  // Flushes the last bits and ends the data with the zero-length block.
  void Finish() {
    if (fBits > 0) PutByte(uint8_t(fAcc));
    fAcc = 0, fBits = 0;
    if (fLength == 0) return; // the open length byte is the terminator
    fOut[fStart] = uint8_t(fLength);
    fOut.push_back(0);
  }

private:
  void StartBlock() {
    fStart = fOut.size();
    fOut.push_back(0);
    fLength = 0;
  }
  void PutByte(uint8_t b) {
    if (fLength == kBlockSize) {
      fOut[fStart] = uint8_t(kBlockSize);
      StartBlock();
    }
    fOut.push_back(b);
    ++fLength;
  }

  std::vector<uint8_t>& fOut;
  size_t fStart = 0;
  int fLength = 0;
  uint32_t fAcc = 0;
  int fBits = 0;
};

// The string table as a direct child table: entry (prefix code x alphabet + pixel) holds the
// code of that string, 0 when it has none. The codes are those of the classic compress-style
// hash, so the output is the same; a lookup is one read instead of a probe loop. The table
// (2 MiB at 8 bits) is kept per thread and only the entries made since the last clear are reset.
class LzwEncoder {
public:
  LzwEncoder(std::vector<uint8_t>& out, int minCodeSize)
      : fOut(out), fInitBits(minCodeSize + 1), fClear(1 << minCodeSize),
        fChild(ChildTable(size_t(kMaxCodes) << minCodeSize)) {
    fFree = fClear + 2;
    fBits = fInitBits;
    fMaxCode = (1 << fBits) - 1;
    Output(fClear);
  }
  ~LzwEncoder() { ResetChildren(); }
  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;

  void Add(const uint8_t* pixels, int count) {
    const int mask = fClear - 1;
    int i0 = 0;
    if (fEnt < 0 && count > 0) fEnt = pixels[i0++] & mask;
    uint16_t* child = fChild.data();
    for (int k = i0; k < count; ++k) {
      const int c = pixels[k] & mask;
      const size_t slot = size_t(fEnt) * size_t(fClear) + size_t(c);
      if (const uint16_t code = child[slot]) {
        fEnt = code;
        continue;
      }
      Output(fEnt);
      fEnt = c;
      if (fFree < kMaxCodes) {
        child[slot] = uint16_t(fFree++);
        fMade[fMadeCount++] = uint32_t(slot);
      } else {
        ClearTable();
      }
    }
  }

  void Finish() {
    if (fEnt >= 0) Output(fEnt);
    Output(fClear + 1);
    fOut.Finish();
  }

private:
  // The thread's zeroed child table of at least Size entries.
  static std::vector<uint16_t>& ChildTable(size_t size) {
    thread_local std::vector<uint16_t> table;
    if (table.size() < size) table.assign(size, 0);
    return table;
  }

  void ResetChildren() {
    for (int i = 0; i < fMadeCount; ++i) fChild[fMade[size_t(i)]] = 0;
    fMadeCount = 0;
  }

  void Output(int code) {
    fOut.Put(code, fBits);
    if (fClearPending) {
      fBits = fInitBits;
      fMaxCode = (1 << fBits) - 1;
      fClearPending = false;
    } else if (fFree > fMaxCode) {
      ++fBits;
      fMaxCode = fBits == kMaxBits ? kMaxCodes : (1 << fBits) - 1;
    }
  }

  void ClearTable() {
    ResetChildren();
    fFree = fClear + 2;
    fClearPending = true;
    Output(fClear);
  }

  BlockWriter fOut;
  const int fInitBits;
  const int fClear;
  std::vector<uint16_t>& fChild;
  std::array<uint32_t, kMaxCodes> fMade{}; // child entries made since the last clear
  int fMadeCount = 0;
  int fFree = 0;
  int fBits = 0;
  int fMaxCode = 0;
  int fEnt = -1;
  bool fClearPending = false;
};

} // namespace

void EncodeGifLzw(std::vector<uint8_t>& Out, int Height, int Width, int BitsPerPixel,
                  const uint8_t* Indices, bool Interlaced) {
  const int minCodeSize = std::clamp(BitsPerPixel, 2, 8);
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

// CCITT decoding: codes are looked up in tables indexed by the next 12 (white), 13 (black) or 7
// (mode) bits; rows are decoded into change lists, which serve as the reference for the next row
// and are turned into bytes 64 pixels at a time.
#include "formats/tiff/tiffccitt.h"

#include <algorithm>

#include "formats/tiff/tiffccitt_bits.h"
#include "formats/tiff/tiffccitt_codes.h"

namespace pixkit {
namespace {

using namespace ccitt;

enum TCodeKind : uint8_t {
  kInvalid,
  kTerm,   // terminating run code
  kMakeup, // make-up run code
  kEol,    // 000000000001
  kExt1D,  // 000000001111: uncompressed mode from a run position
  kZeros,  // twelve or more zero bits: fill, maybe an end-of-line after it
  kPass,
  kHoriz,
  kVert,  // Value = k + 3 for a1 = b1 + k
  kExt2D, // 0000001xxx: an extension; 0000001111 enters uncompressed mode
};

struct TEntry {
  uint16_t Value = 0;
  uint8_t Len = 0;
  uint8_t Kind = kInvalid;
};

constexpr int WhiteBits = 12, BlackBits = 13, ModeBits = 7;

struct TTables {
  TEntry White[1 << WhiteBits];
  TEntry Black[1 << BlackBits];
  TEntry Mode[1 << ModeBits];

  TTables() {
    for (const TRunCode& c : WhiteTerm) Put(White, WhiteBits, c.Code, c.Len, c.Run, kTerm);
    for (const TRunCode& c : WhiteMakeup) Put(White, WhiteBits, c.Code, c.Len, c.Run, kMakeup);
    for (const TRunCode& c : BlackTerm) Put(Black, BlackBits, c.Code, c.Len, c.Run, kTerm);
    for (const TRunCode& c : BlackMakeup) Put(Black, BlackBits, c.Code, c.Len, c.Run, kMakeup);
    for (const TRunCode& c : ExtMakeup) {
      Put(White, WhiteBits, c.Code, c.Len, c.Run, kMakeup);
      Put(Black, BlackBits, c.Code, c.Len, c.Run, kMakeup);
    }
    for (TEntry* t : {White, Black}) {
      const int bits = t == White ? WhiteBits : BlackBits;
      Put(t, bits, EolCode, EolLen, 0, kEol);
      Put(t, bits, 0x00F, 12, 0, kExt1D);
      Put(t, bits, 0, 12, 0, kZeros);
    }
    Put(Mode, ModeBits, PassCode, PassLen, 0, kPass);
    Put(Mode, ModeBits, HorizCode, HorizLen, 0, kHoriz);
    for (int k = 0; k < 7; ++k) Put(Mode, ModeBits, VertCode[k], VertLen[k], uint16_t(k), kVert);
    Put(Mode, ModeBits, 0x1, 7, 0, kExt2D);
    Put(Mode, ModeBits, 0x0, 7, 0, kZeros);
  }

  // Every index starting with Code (Len bits) gets the entry.
  static void Put(TEntry* Table, int Bits, uint32_t Code, int Len, uint16_t Value, TCodeKind Kind) {
    const int free = Bits - Len;
    const uint32_t first = Code << free;
    for (uint32_t i = 0; i < (1u << free); ++i)
      Table[first + i] = TEntry{Value, uint8_t(Len), uint8_t(Kind)};
  }
};

const TTables& Tables() {
  static const TTables tables;
  return tables;
}

enum class TRowStatus {
  Ok,  // the row reached its width
  Eol, // an end-of-line cut the row short (consumed)
  Bad, // a code that cannot occur
  End, // the data ended inside the row
  Ext, // (from DecodeRun) the one-dimensional uncompressed-mode extension, consumed
};

class TDecoder {
public:
  TDecoder(const uint8_t* In, size_t InSize, const TTiffCcittParams& P)
      : fBits(In, InSize), fWidth(P.Width), fT(Tables()) {
    const size_t initial = size_t(std::min<uint64_t>(fWidth, 1u << 14)) + 8;
    fCur.assign(initial, fWidth);
    fRef.assign(initial, fWidth);
    fWords.assign(size_t(fWidth / 64) + 1, 0);
  }

  TTiffCcittResult Run(const TTiffCcittParams& P, uint8_t* Out, size_t RowBytes);

private:
  // Makes room for Need more entries in the current change list; false when the row would hold
  // more changes than it has pixels.
  bool Room(size_t Count, size_t Need) {
    if (Count + Need + ChangeSentinels <= fCur.size()) return true;
    const uint64_t limit = uint64_t(fWidth) + 8;
    if (fCur.size() >= limit) return false;
    fCur.resize(size_t(std::min<uint64_t>(limit, uint64_t(fCur.size()) * 2)), fWidth);
    return Count + Need + ChangeSentinels <= fCur.size();
  }

  __attribute__((always_inline)) TRowStatus DecodeRun(int Colour, uint32_t& Run);
  TRowStatus ZerosAsEol();
  TRowStatus Uncompressed(uint64_t& Pos, size_t& Count);
  TRowStatus Row1D(size_t& Count);
  TRowStatus Row2D(size_t& Count);
  bool SkipEol();
  bool EolNext() { return (fBits.Peek() >> 53) == 0; }

  TBitReader fBits;
  uint32_t fWidth;
  const TTables& fT;
  std::vector<uint32_t> fCur, fRef;
  std::vector<uint64_t> fWords; // scratch for FillRowFromChanges
  uint64_t fStop = 0;   // where a row cut short stopped
  bool fG3Eols = false; // end-of-lines may cut rows short and be skipped
};

// Consumes fill zeros and the end-of-line 1 bit after them; Eol when found, End when the data
// ends first.
TRowStatus TDecoder::ZerosAsEol() {
  for (;;) {
    const uint64_t w = fBits.Peek64();
    if (w != 0) {
      const int zeros = __builtin_clzll(w);
      fBits.Skip(uint32_t(zeros + 1));
      return fBits.Overrun() ? TRowStatus::End : TRowStatus::Eol;
    }
    if (fBits.AtEnd()) return TRowStatus::End;
    fBits.Skip(64);
  }
}

// Skips an end-of-line (with any fill before it) when one comes next.
bool TDecoder::SkipEol() {
  if (!EolNext()) return false;
  return ZerosAsEol() == TRowStatus::Eol;
}

// One run of the colour: make-up codes and a terminating code, summed (the make-up part capped at
// the width, so the sum cannot wrap).
inline TRowStatus TDecoder::DecodeRun(int Colour, uint32_t& Run) {
  const TEntry* table = Colour ? fT.Black : fT.White;
  const int shift = 64 - (Colour ? BlackBits : WhiteBits);
  uint32_t run = 0;
  for (;;) {
    const TEntry e = table[fBits.Peek() >> shift];
    if (e.Kind == kTerm) {
      fBits.Skip(e.Len);
      Run = uint32_t(std::min<uint64_t>(uint64_t(run) + e.Value, fWidth));
      return TRowStatus::Ok;
    }
    if (e.Kind != kMakeup) {
      if (e.Kind == kZeros) return fBits.AtEnd() ? TRowStatus::End : ZerosAsEol();
      if (e.Kind == kEol || e.Kind == kExt1D) {
        fBits.Skip(e.Len);
        return e.Kind == kEol ? TRowStatus::Eol : TRowStatus::Ext;
      }
      return fBits.Overrun() || fBits.AtEnd() ? TRowStatus::End : TRowStatus::Bad;
    }
    fBits.Skip(e.Len);
    run = uint32_t(std::min<uint64_t>(uint64_t(run) + e.Value, fWidth));
  }
}

// Uncompressed mode: literal pixels until an exit code, which also gives the colour of the run
// that follows. Pos is the pixel position, the change list's parity the current colour.
TRowStatus TDecoder::Uncompressed(uint64_t& Pos, size_t& Count) {
  uint32_t* c = fCur.data();
  auto paint = [&](int Colour, uint64_t Pixels) {
    if (Pixels == 0) return true;
    if (int(Count & 1) != Colour) {
      if (!Room(Count, 1)) return false;
      c = fCur.data();
      c[Count++] = uint32_t(std::min<uint64_t>(Pos, fWidth));
    }
    Pos = std::min<uint64_t>(Pos + Pixels, fWidth);
    return true;
  };
  for (;;) {
    const uint64_t w = fBits.Peek();
    const int zeros = w ? __builtin_clzll(w) : 64;
    if (zeros > 10) return fBits.AtEnd() ? TRowStatus::End : TRowStatus::Bad;
    if (zeros <= 5) {
      fBits.Skip(uint32_t(zeros + 1));
      if (!paint(0, uint32_t(zeros))) return TRowStatus::Bad;
      if (zeros < 5 && !paint(1, 1)) return TRowStatus::Bad;
    } else {
      // Exit: zeros - 6 white pixels, a 1, then the colour of the next run.
      const int colour = int((w << (zeros + 1)) >> 63);
      fBits.Skip(uint32_t(zeros + 2));
      if (!paint(0, uint32_t(zeros - 6))) return TRowStatus::Bad;
      if (int(Count & 1) != colour) {
        if (!Room(Count, 1)) return TRowStatus::Bad;
        fCur[Count++] = uint32_t(std::min<uint64_t>(Pos, fWidth));
      }
      return fBits.Overrun() ? TRowStatus::End : TRowStatus::Ok;
    }
    if (fBits.Overrun()) return TRowStatus::End;
  }
}

// A one-dimensionally coded row: runs alternating from white until the width is reached.
TRowStatus TDecoder::Row1D(size_t& Count) {
  uint64_t pos = 0;
  Count = 0;
  for (;;) {
    uint32_t run = 0;
    TRowStatus s = DecodeRun(int(Count & 1), run);
    if (s == TRowStatus::Ok) {
      if (!Room(Count, 1)) return TRowStatus::Bad;
      pos = std::min<uint64_t>(pos + run, fWidth);
      fCur[Count++] = uint32_t(pos);
      if (pos >= fWidth) return TRowStatus::Ok;
      continue;
    }
    fStop = pos;
    if (s != TRowStatus::Ext) return s;
    s = Uncompressed(pos, Count);
    fStop = pos;
    if (s != TRowStatus::Ok) return s;
    if (pos >= fWidth) return TRowStatus::Ok;
  }
}

// A two-dimensionally coded row against the reference row fRef.
TRowStatus TDecoder::Row2D(size_t& Count) {
  const uint32_t* ref = fRef.data();
  uint32_t* cur = fCur.data();
  const int64_t width = fWidth;
  int64_t a0 = -1; // before the first pixel, white
  size_t m = 0, j = 0;
  TRowStatus status = TRowStatus::Ok;
  auto b1Index = [&]() { return j = FindB1(ref, j, a0, m & 1); };
  while (a0 < width) {
    if (m + 2 + ChangeSentinels > fCur.size()) {
      if (!Room(m, 2)) {
        status = TRowStatus::Bad;
        break;
      }
      cur = fCur.data();
    }
    const TEntry e = fT.Mode[fBits.Peek() >> (64 - ModeBits)];
    if (e.Kind == kVert) {
      fBits.Skip(e.Len);
      const int64_t a1 = int64_t(ref[b1Index()]) + int(e.Value) - 3;
      if (a1 < std::max<int64_t>(a0, 0)) {
        status = TRowStatus::Bad;
        break;
      }
      a0 = std::min(a1, width);
      cur[m++] = uint32_t(a0);
    } else if (e.Kind == kHoriz) {
      fBits.Skip(e.Len);
      uint32_t r1 = 0, r2 = 0;
      const int colour = int(m & 1);
      status = DecodeRun(colour, r1);
      if (status == TRowStatus::Ok) status = DecodeRun(colour ^ 1, r2);
      if (status != TRowStatus::Ok) {
        if (status == TRowStatus::Ext) status = TRowStatus::Bad;
        break;
      }
      const int64_t a1 = std::min(std::max<int64_t>(a0, 0) + r1, width);
      a0 = std::min(a1 + r2, width);
      cur[m++] = uint32_t(a1);
      cur[m++] = uint32_t(a0);
    } else if (e.Kind == kPass) {
      fBits.Skip(e.Len);
      a0 = ref[b1Index() + 1];
    } else if (e.Kind == kExt2D && (fBits.Peek() >> 54) == 0x00F) {
      fBits.Skip(10);
      uint64_t pos = uint64_t(std::max<int64_t>(a0, 0));
      status = Uncompressed(pos, m);
      cur = fCur.data();
      a0 = int64_t(pos);
      if (status != TRowStatus::Ok) break;
    } else if (e.Kind == kZeros && !fBits.AtEnd()) {
      status = EolNext() ? ZerosAsEol() : TRowStatus::Bad;
      break;
    } else {
      status = fBits.AtEnd() ? TRowStatus::End : TRowStatus::Bad;
      break;
    }
  }
  Count = m;
  fStop = uint64_t(std::max<int64_t>(a0, 0));
  return status;
}

TTiffCcittResult TDecoder::Run(const TTiffCcittParams& P, uint8_t* Out, size_t RowBytes) {
  TTiffCcittResult result;
  const bool mh = P.Compression == 2, g4 = P.Compression == 4;
  const bool twoD = g4 || (P.Compression == 3 && (P.T4Options & 1));
  fG3Eols = P.Compression == 3;
  for (uint32_t y = 0; y < P.Rows; ++y) {
    if (mh && y > 0) fBits.AlignToByte();
    if (fBits.AtEnd()) break;
    bool is2D = g4;
    if (g4) {
      if (EolNext()) break; // end of facsimile block, or zero padding
    } else {
      const bool eol = SkipEol();
      if (fBits.AtEnd()) break;
      if (twoD) {
        is2D = (fBits.Peek() >> 63) == 0;
        fBits.Skip(1);
      }
      if (eol && EolNext()) break; // return to control: the page ends here
    }
    size_t count = 0;
    TRowStatus s = is2D ? Row2D(count) : Row1D(count);
    // Past the end the reader sees zeros, which end any row but one whose last code ran over.
    if (fBits.Overrun() && s != TRowStatus::Bad) s = TRowStatus::End;
    if (s == TRowStatus::Eol && !fG3Eols) s = TRowStatus::Bad;
    if (s != TRowStatus::Ok && s != TRowStatus::Eol) {
      // A row cut short by bad or missing data keeps what was decoded; the rest of it is white.
      // (After an end-of-line inside the row the current colour runs on to its end.)
      if (count & 1) {
        if (!Room(count, 1))
          --count;
        else
          fCur[count++] = uint32_t(std::min<uint64_t>(fStop, fWidth));
      }
    }
    std::fill_n(fCur.begin() + ptrdiff_t(count), ChangeSentinels, fWidth);
    FillRowFromChanges(Out + size_t(y) * RowBytes, fWidth, fCur.data(), count, fWords.data());
    if (s != TRowStatus::Ok && s != TRowStatus::Eol) {
      result.Error = true;
      break;
    }
    ++result.Rows;
    std::swap(fCur, fRef);
    if (fCur.size() < fRef.size()) fCur.resize(fRef.size(), fWidth);
  }
  return result;
}

} // namespace

TTiffCcittResult TiffDecodeCcitt(const uint8_t* In, size_t InSize, const TTiffCcittParams& P,
                                 uint8_t* Out, size_t RowBytes) {
  TTiffCcittResult result;
  if (P.Rows == 0) return result;
  if (P.Width == 0 || !Out || RowBytes < (uint64_t(P.Width) + 7) / 8 ||
      (P.Compression != 2 && P.Compression != 3 && P.Compression != 4) || (!In && InSize)) {
    result.Error = true;
    return result;
  }
  TDecoder decoder(In, InSize, P);
  return decoder.Run(P, Out, RowBytes);
}

} // namespace pixkit

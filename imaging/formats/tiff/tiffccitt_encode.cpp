// CCITT encoding: each row is turned into its change list, then coded one-dimensionally (runs)
// or two-dimensionally against the previous row's change list.
#include <algorithm>

#include "formats/tiff/tiffccitt.h"
#include "formats/tiff/tiffccitt_bits.h"
#include "formats/tiff/tiffccitt_codes.h"

namespace pixkit {

namespace ccitt {

namespace {

// The first pixel at or after X (X < Width) whose colour is not Colour, or Width.
uint32_t NextChange(const uint8_t* Row, size_t Bytes, uint32_t X, uint32_t Width, int Colour) {
  // XOR turns pixels of the sought colour into 1 bits, so counting leading zeros finds the first
  // one.
  const uint8_t flip8 = Colour ? 0xFF : 0;
  const uint64_t flip64 = Colour ? ~uint64_t(0) : 0;
  size_t byte = X >> 3;
  // Clears the pixels before X in its byte: X = 11 gives the mask 0x1F, leaving pixels 11 to 15.
  uint8_t b = uint8_t((Row[byte] ^ flip8) & (0xFF >> (X & 7)));
  // __builtin_clz counts in 32 bits, hence the 24. Padding bits past the row may match too, so the
  // result is capped at Width.
  if (b) return std::min<uint64_t>(byte * 8 + uint32_t(__builtin_clz(b) - 24), Width);
  ++byte;
  for (; byte + 8 <= Bytes; byte += 8) {
    uint64_t v;
    std::memcpy(&v, Row + byte, 8);
    v = __builtin_bswap64(v) ^ flip64;
    if (v) return std::min<uint64_t>(byte * 8 + uint32_t(__builtin_clzll(v)), Width);
  }
  for (; byte < Bytes; ++byte) {
    b = uint8_t(Row[byte] ^ flip8);
    if (b) return std::min<uint64_t>(byte * 8 + uint32_t(__builtin_clz(b) - 24), Width);
  }
  return Width;
}

} // namespace

void RowToChanges(const uint8_t* Row, uint32_t Width, std::vector<uint32_t>& Changes,
                  size_t& Count) {
  const size_t bytes = (size_t(Width) + 7) / 8;
  if (Changes.size() < size_t(Width) + ChangeSentinels + 1) Changes.resize(size_t(Width) + 4);
  Count = 0;
  uint32_t x = 0;
  int colour = 0;
  while (x < Width) {
    x = NextChange(Row, bytes, x, Width, colour);
    if (x >= Width) break;
    Changes[Count++] = x;
    colour ^= 1;
  }
  std::fill_n(Changes.begin() + ptrdiff_t(Count), ChangeSentinels, Width);
}

} // namespace ccitt

namespace {

using namespace ccitt;

// Packs codes first bit first. After each Put fewer than 8 bits wait in fAcc; bits already written
// stay above them and are dropped by the cast to a byte. Codes are ORed in unmasked, so they must
// fit in Len bits. Without a final Align the waiting bits do not reach fOut.
class TBitWriter {
public:
  explicit TBitWriter(std::vector<uint8_t>& Out) : fOut(Out) {}

  void Put(uint32_t Code, uint32_t Len) {
    fAcc = fAcc << Len | Code;
    fCount += Len;
    while (fCount >= 8) {
      fCount -= 8;
      fOut.push_back(uint8_t(fAcc >> fCount));
    }
  }
  void Align() {
    if (fCount) Put(0, 8 - fCount);
  }
  // Fill zeros so that a following end-of-line ends on a byte boundary.
  void FillBeforeEol() { Put(0, (12 - fCount) % 8); }

private:
  std::vector<uint8_t>& fOut;
  uint64_t fAcc = 0;
  uint32_t fCount = 0;
};

void PutCode(TBitWriter& W, const TRunCode& C) {
  W.Put(C.Code, C.Len);
}

// Ends with a terminating code even when nothing is left, as DecodeRun completes a run only there.
// A run of 5200 becomes 2560, 2560, 64 and 16.
void PutRun(TBitWriter& W, int Colour, uint32_t Run) {
  while (Run > 2560) {
    PutCode(W, ExtMakeup[12]);
    Run -= 2560;
  }
  if (Run >= 64) {
    const uint32_t m = Run / 64;
    PutCode(W, m <= 27 ? (Colour ? BlackMakeup : WhiteMakeup)[m - 1] : ExtMakeup[m - 28]);
    Run -= m * 64;
  }
  PutCode(W, (Colour ? BlackTerm : WhiteTerm)[Run]);
}

void PutRow1D(TBitWriter& W, const uint32_t* C, size_t Count, uint32_t Width) {
  uint32_t x = 0;
  // The extra pass codes the last run up to Width. A row starting black has C[0] = 0 and so opens
  // with a white run of 0.
  for (size_t i = 0; i <= Count; ++i) {
    const uint32_t next = i < Count ? C[i] : Width;
    PutRun(W, int(i & 1), next - x);
    x = next;
  }
}

// The T.4 two-dimensional coding of a row (changes C) against the reference row (changes R).
void PutRow2D(TBitWriter& W, const uint32_t* C, const uint32_t* R, uint32_t Width) {
  const int64_t width = Width;
  // Starts left of pixel 0 so that FindB1 can return a reference change at 0.
  int64_t a0 = -1;
  size_t k = 0, j = 0; // C[k] is a1; k's parity is the colour of a0
  while (a0 < width) {
    j = FindB1(R, j, a0, k & 1);
    const int64_t b1 = R[j], b2 = R[j + 1], a1 = C[k];
    if (b2 < a1) {
      W.Put(PassCode, PassLen);
      // a1 is still ahead and the colour is unchanged, so k stays put.
      a0 = b2;
    } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
      // a1 = 10 and b1 = 12 give v = 1, the 6-bit code.
      const int v = int(a1 - b1) + 3;
      W.Put(VertCode[v], VertLen[v]);
      a0 = a1;
      ++k;
    } else {
      const int64_t a2 = C[k + 1];
      W.Put(HorizCode, HorizLen);
      // At the row start a0 is -1, but the run counts from pixel 0.
      PutRun(W, int(k & 1), uint32_t(a1 - std::max<int64_t>(a0, 0)));
      PutRun(W, int(k & 1) ^ 1, uint32_t(a2 - a1));
      a0 = a2;
      k += 2;
    }
  }
}

} // namespace

void TiffEncodeCcitt(const uint8_t* In, size_t RowBytes, const TTiffCcittParams& P,
                     std::vector<uint8_t>& Out) {
  if (P.Width == 0 || P.Rows == 0 || !In) return;
  if (P.Compression != 2 && P.Compression != 3 && P.Compression != 4) return;
  const bool g3 = P.Compression == 3, g4 = P.Compression == 4;
  const bool twoD = g4 || (g3 && (P.T4Options & 1));
  const bool fill = g3 && (P.T4Options & 4);
  TBitWriter w(Out);
  // The first Group 4 row is coded against this all-white row: its entries all equal the width, so
  // it has no changes.
  std::vector<uint32_t> cur, ref(size_t(P.Width) + 4, P.Width);
  size_t count = 0;
  auto eol = [&] {
    if (fill) w.FillBeforeEol();
    w.Put(EolCode, EolLen);
  };
  for (uint32_t y = 0; y < P.Rows; ++y) {
    RowToChanges(In + size_t(y) * RowBytes, P.Width, cur, count);
    if (g3) {
      eol();
      // Tag 1 announces a one-dimensional row, 0 a two-dimensional one.
      if (twoD) w.Put(y == 0 ? 1 : 0, 1);
    }
    if (twoD && (g4 || y > 0)) {
      PutRow2D(w, cur.data(), ref.data(), P.Width);
    } else {
      PutRow1D(w, cur.data(), count, P.Width);
    }
    if (!g3 && !g4) w.Align();
    std::swap(cur, ref);
  }
  if (g3) eol();
  if (g4) {
    w.Put(EolCode, EolLen);
    w.Put(EolCode, EolLen);
  }
  w.Align();
}

} // namespace pixkit

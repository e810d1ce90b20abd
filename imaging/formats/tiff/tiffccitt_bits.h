// Bit-level helpers shared by the CCITT decoder and encoder: a bounded MSB-first bit reader,
// change lists of bilevel rows and filling rows from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pixkit::ccitt {

// Reads bits most significant first from a block; beyond its end it sees zero bits, and Overrun()
// tells whether any of them were consumed. The next bits are kept in a 64-bit buffer that is
// reloaded only when fewer than 32 of them are left, so decoding a code costs a shift and a table
// lookup rather than a load at the bit position.
class TBitReader {
public:
  TBitReader(const uint8_t* Data, size_t Size)
      : fData(Data), fSize(Size), fEnd(uint64_t(Size) * 8) {}

  // The next bits, the first one in the top bit: at least the first 32 are valid, the rest are
  // zero or the bits that follow them.
  uint64_t Peek() {
    if (fAvail < 32) Reload();
    return fBuf;
  }
  // Exactly the next 64 bits.
  uint64_t Peek64() const { return Load(fPos); }
  // Bits beyond the 64 of a Peek64 are skipped with a reload.
  void Skip(uint32_t Bits) {
    fPos += Bits;
    if (Bits < 64 && Bits <= fAvail) {
      fBuf <<= Bits;
      fAvail -= Bits;
    } else {
      fAvail = 0;
    }
  }
  void AlignToByte() {
    fPos = (fPos + 7) & ~uint64_t(7);
    fAvail = 0;
  }
  uint64_t Pos() const { return fPos; }
  bool AtEnd() const { return fPos >= fEnd; }
  bool Overrun() const { return fPos > fEnd; }

private:
  void Reload() {
    fBuf = Load(fPos);
    fAvail = 64 - (fPos & 7);
  }
  uint64_t Load(uint64_t Pos) const {
    const size_t byte = size_t(Pos >> 3);
    if (fSize >= 8 && byte <= fSize - 8) {
      uint64_t v;
      std::memcpy(&v, fData + byte, 8);
      return __builtin_bswap64(v) << (Pos & 7);
    }
    return LoadTail(Pos);
  }
  uint64_t LoadTail(uint64_t Pos) const {
    if (Pos >= fEnd) return 0;
    const size_t byte = size_t(Pos >> 3);
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | (byte + i < fSize ? fData[byte + i] : 0);
    return v << (Pos & 7);
  }

  const uint8_t* fData;
  size_t fSize;
  uint64_t fEnd;
  uint64_t fPos = 0;
  uint64_t fBuf = 0;   // the bits from fPos on, first in the top bit
  uint64_t fAvail = 0; // how many bits of fBuf are valid
};

// A row as the positions where its colour changes, starting from white: entries 0, 2, 4, ... are
// where black runs begin, entries 1, 3, 5, ... where white runs begin. Every position is at most
// the width; three copies of the width follow the last change, so searches stop there.
constexpr size_t ChangeSentinels = 3;

// The index of b1 in the reference changes Ref: the first change right of A0 whose colour is the
// opposite of A0's (Parity: 0 when A0 is white), searched from the previous index J. A0 only
// grows along a row, but after a vertical mode to the left of b1 the answer can lie one or two
// entries back. Stops at the sentinels.
inline size_t FindB1(const uint32_t* Ref, size_t J, int64_t A0, size_t Parity) {
  while (J > 0 && int64_t(Ref[J - 1]) > A0) --J;
  while (int64_t(Ref[J]) <= A0) ++J;
  return J + ((J ^ Parity) & 1);
}

// Writes a row of Width pixels from its Count changes, which never decrease. Each change below
// the width flips the pixels from it to the end of its 64-bit word in Words (Width / 64 + 1 zero
// words, left zero again); one pass then carries the colour at the end of each word into the
// next, so the cost does not depend on how the runs fall on bytes.
inline void FillRowFromChanges(uint8_t* Row, uint32_t Width, const uint32_t* Changes,
                               size_t Count, uint64_t* Words) {
  for (size_t i = 0; i < Count; ++i) {
    const uint32_t x = Changes[i];
    if (x >= Width) break;
    Words[x >> 6] ^= ~uint64_t(0) >> (x & 63);
  }
  const size_t bytes = (size_t(Width) + 7) / 8, full = bytes / 8;
  uint64_t carry = 0;
  for (size_t k = 0; k < full; ++k) {
    const uint64_t v = Words[k] ^ carry;
    Words[k] = 0;
    carry = 0 - (v & 1);
    const uint64_t be = __builtin_bswap64(v);
    std::memcpy(Row + k * 8, &be, 8);
  }
  if (bytes > full * 8) {
    const uint64_t be = __builtin_bswap64(Words[full] ^ carry);
    Words[full] = 0;
    std::memcpy(Row + full * 8, &be, bytes - full * 8);
  }
  if (Width & 7) Row[bytes - 1] &= uint8_t(0xFF << (8 - (Width & 7)));
}

// Finds the changes of a packed row; Changes receives them followed by the sentinels and is
// resized to hold them. Bits past Width are ignored.
void RowToChanges(const uint8_t* Row, uint32_t Width, std::vector<uint32_t>& Changes,
                  size_t& Count);

} // namespace pixkit::ccitt

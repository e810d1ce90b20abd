// Byte order: fields in byte buffers in either order, appenders for building headers, and a
// bounds-checked cursor for parsing blocks that came from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pixkit {

// ---- Fixed-order readers and writers on raw bytes (the caller has checked the length)

inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | uint64_t(GetLE32(p + 4)) << 32; }
inline uint16_t GetBE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t GetBE64(const uint8_t* p) { return uint64_t(GetBE32(p)) << 32 | GetBE32(p + 4); }

inline void PutLE16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline void PutLE64(uint8_t* p, uint64_t v) { PutLE32(p, uint32_t(v)), PutLE32(p + 4, uint32_t(v >> 32)); }
inline void PutBE16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
inline void PutBE64(uint8_t* p, uint64_t v) { PutBE32(p, uint32_t(v >> 32)), PutBE32(p + 4, uint32_t(v)); }

// ---- Either order, chosen at run time (TIFF and EXIF say their order in the header)

inline uint16_t Get16(const uint8_t* p, bool BigEndian) { return BigEndian ? GetBE16(p) : GetLE16(p); }
inline uint32_t Get32(const uint8_t* p, bool BigEndian) { return BigEndian ? GetBE32(p) : GetLE32(p); }
inline uint64_t Get64(const uint8_t* p, bool BigEndian) { return BigEndian ? GetBE64(p) : GetLE64(p); }
inline void Put16(uint8_t* p, uint32_t v, bool BigEndian) { BigEndian ? PutBE16(p, v) : PutLE16(p, v); }
inline void Put32(uint8_t* p, uint32_t v, bool BigEndian) { BigEndian ? PutBE32(p, v) : PutLE32(p, v); }
inline void Put64(uint8_t* p, uint64_t v, bool BigEndian) { BigEndian ? PutBE64(p, v) : PutLE64(p, v); }

// ---- Appenders: grow a byte vector field by field

inline void Append8(std::vector<uint8_t>& Out, uint32_t v) { Out.push_back(uint8_t(v)); }
inline void Append16(std::vector<uint8_t>& Out, uint32_t v, bool BigEndian = false) {
  size_t at = Out.size();
  Out.resize(at + 2);
  Put16(Out.data() + at, v, BigEndian);
}
inline void Append32(std::vector<uint8_t>& Out, uint32_t v, bool BigEndian = false) {
  size_t at = Out.size();
  Out.resize(at + 4);
  Put32(Out.data() + at, v, BigEndian);
}
inline void Append64(std::vector<uint8_t>& Out, uint64_t v, bool BigEndian = false) {
  size_t at = Out.size();
  Out.resize(at + 8);
  Put64(Out.data() + at, v, BigEndian);
}
inline void AppendBytes(std::vector<uint8_t>& Out, const void* Data, size_t Count) {
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  Out.insert(Out.end(), p, p + Count);
}

// ---- Bounded cursor over a block of bytes that came from a file.
//
// Every read checks what is left; a read past the end returns 0 (or false), reads nothing and
// latches Failed(), so a parser can read a whole header and test once at the end:
//   TPxByteCursor c(data, size, /*BigEndian=*/false);
//   uint16_t w = c.U16(); uint32_t n = c.U32();
//   if (c.Failed()) return Fail(...);
// Seek and Skip beyond the end also latch Failed(). Sizes are 64-bit and never wrap.
class TPxByteCursor {
public:
  TPxByteCursor() = default;
  TPxByteCursor(const uint8_t* Data, size_t Size, bool BigEndian = false)
      : fData(Data), fSize(Size), fBigEndian(BigEndian) {}
  explicit TPxByteCursor(const std::vector<uint8_t>& Data, bool BigEndian = false)
      : TPxByteCursor(Data.data(), Data.size(), BigEndian) {}

  bool BigEndian() const { return fBigEndian; }
  void SetBigEndian(bool Value) { fBigEndian = Value; }
  size_t Size() const { return fSize; }
  size_t Position() const { return fPos; }
  size_t Left() const { return fSize - fPos; }
  bool Failed() const { return fFailed; }
  bool AtEnd() const { return fPos >= fSize; }
  const uint8_t* Data() const { return fData; }
  // The bytes at the current position (valid for Left() bytes).
  const uint8_t* Here() const { return fData + fPos; }

  // True when Count bytes are left (no latch).
  bool Has(uint64_t Count) const { return Count <= Left(); }
  // True when [Offset, Offset + Count) lies inside the block (no latch, no wrap).
  bool Holds(uint64_t Offset, uint64_t Count) const {
    return Offset <= fSize && Count <= fSize - Offset;
  }

  bool Seek(uint64_t Offset) {
    if (Offset > fSize) return Latch();
    fPos = size_t(Offset);
    return true;
  }
  bool Skip(uint64_t Count) {
    if (!Has(Count)) return Latch();
    fPos += size_t(Count);
    return true;
  }

  uint8_t U8() { return Has(1) ? fData[fPos++] : uint8_t(Latch()); }
  uint16_t U16() { return Take<uint16_t>(2, Get16); }
  uint32_t U32() { return Take<uint32_t>(4, Get32); }
  uint64_t U64() { return Take<uint64_t>(8, Get64); }
  int16_t S16() { return int16_t(U16()); }
  int32_t S32() { return int32_t(U32()); }
  // Copies Count bytes out; false (and nothing copied) when fewer are left.
  bool Bytes(void* Out, size_t Count) {
    if (!Has(Count)) return Latch();
    std::memcpy(Out, fData + fPos, Count);
    fPos += Count;
    return true;
  }
  // A pointer to the next Count bytes, moving past them; null when fewer are left.
  const uint8_t* Take(size_t Count) {
    if (!Has(Count)) return Latch(), nullptr;
    const uint8_t* p = fData + fPos;
    fPos += Count;
    return p;
  }
  // A cursor over the next Count bytes (same byte order), moving past them. Fails like Take.
  TPxByteCursor Sub(size_t Count) {
    const uint8_t* p = Take(Count);
    return p ? TPxByteCursor(p, Count, fBigEndian) : TPxByteCursor();
  }

  // Reads at an absolute offset without moving; 0 and a latch when out of range.
  uint16_t U16At(uint64_t Offset) { return Holds(Offset, 2) ? Get16(fData + Offset, fBigEndian) : uint16_t(Latch()); }
  uint32_t U32At(uint64_t Offset) { return Holds(Offset, 4) ? Get32(fData + Offset, fBigEndian) : uint32_t(Latch()); }
  uint64_t U64At(uint64_t Offset) { return Holds(Offset, 8) ? Get64(fData + Offset, fBigEndian) : uint64_t(Latch()); }

private:
  bool Latch() {
    fFailed = true;
    return false;
  }
  template <class T, class F> T Take(size_t n, F get) {
    if (!Has(n)) return T(Latch());
    T v = T(get(fData + fPos, fBigEndian));
    fPos += n;
    return v;
  }

  const uint8_t* fData = nullptr;
  size_t fSize = 0;
  size_t fPos = 0;
  bool fBigEndian = false;
  bool fFailed = false;
};

} // namespace pixkit

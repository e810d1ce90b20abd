/*
 * Answers the content tests from the bytes the constructor copied; ReadAt turns to the stream only
 * for a range not wholly inside them, adding fBase to its offset.
 */
#include "formats/codec.h"

#include <algorithm>
#include <cstring>

namespace pixkit {

TPxProbe::TPxProbe(TPxStream& Stream) : fStream(Stream) {
  fBase = Stream.Position();
  const int64_t total = Stream.Size();
  fSize = total > fBase ? total - fBase : 0;
  fHeadLen = fStream.Read(fHead.data(), size_t(std::min<int64_t>(fSize, int64_t(fHead.size()))));
}

bool TPxProbe::HeadHas(size_t Offset, std::string_view Text) const {
  return Offset + Text.size() <= fHeadLen &&
         std::memcmp(fHead.data() + Offset, Text.data(), Text.size()) == 0;
}

uint16_t TPxProbe::HeadLE16(size_t Offset) const {
  return uint16_t(HeadByte(Offset) | HeadByte(Offset + 1) << 8);
}

uint32_t TPxProbe::HeadLE32(size_t Offset) const {
  return uint32_t(HeadLE16(Offset)) | uint32_t(HeadLE16(Offset + 2)) << 16;
}

uint16_t TPxProbe::HeadBE16(size_t Offset) const {
  // HeadByte gives -1 past the head, and OR-ing that in sets every bit, so a missing low byte
  // makes the value 0xFFFF.
  return uint16_t(HeadByte(Offset) << 8 | HeadByte(Offset + 1));
}

uint32_t TPxProbe::HeadBE32(size_t Offset) const {
  return uint32_t(HeadBE16(Offset)) << 16 | HeadBE16(Offset + 2);
}

std::string TPxProbe::HeadText5() const {
  std::string s;
  for (size_t i = 0; i < 5 && i < fHeadLen && fHead[i] != 0; ++i) s += char(fHead[i]);
  return s;
}

bool TPxProbe::ReadAt(int64_t Offset, void* Buffer, size_t Count) {
  // Subtracting Count from fSize instead of adding it to Offset avoids overflow: with fSize 100
  // and Count 8, offset 92 passes and 93 fails.
  if (Offset < 0 || int64_t(Count) > fSize || Offset > fSize - int64_t(Count)) return false;
  if (Count == 0) return true;
  if (Offset + int64_t(Count) <= int64_t(fHeadLen)) {
    std::memcpy(Buffer, fHead.data() + Offset, Count);
    return true;
  }
  return fStream.ReadExactAt(fBase + Offset, Buffer, Count);
}

TPxStream& TPxProbe::AtBase() {
  fStream.Seek(fBase);
  return fStream;
}

} // namespace pixkit

// Photoshop image resource lists.

#include "meta/photoshop.h"

#include <cstring>

#include "base/pxbytes.h"

namespace pixkit {

namespace {
constexpr char kApp13Signature[] = "Photoshop 3.0"; // followed by a 0 byte
constexpr size_t kApp13SignatureSize = sizeof(kApp13Signature); // with the 0 byte
} // namespace

bool IsPhotoshopApp13(const uint8_t* Data, size_t Size) {
  return Data && Size >= kApp13SignatureSize &&
         std::memcmp(Data, kApp13Signature, kApp13SignatureSize) == 0;
}

bool FindPhotoshopResource(const uint8_t* Data, size_t Size, uint16_t Id, std::vector<uint8_t>& Out) {
  if (!Data) return false;
  uint64_t at = IsPhotoshopApp13(Data, Size) ? kApp13SignatureSize : 0;
  // Each resource: "8BIM", a 16-bit id, a Pascal name padded to an even length, a 32-bit size
  // and the data padded to an even length; all numbers big-endian.
  while (at + 12 <= Size) {
    if (std::memcmp(Data + at, "8BIM", 4) != 0) return false;
    const uint16_t id = uint16_t(Data[at + 4] << 8 | Data[at + 5]);
    const uint64_t nameLength = Data[at + 6];
    uint64_t p = at + 6 + ((nameLength + 2) & ~uint64_t(1));
    if (p + 4 > Size) return false;
    const uint64_t length = GetBE32(Data + p);
    p += 4;
    if (length > Size - p) return false;
    if (id == Id) {
      Out.assign(Data + p, Data + p + length);
      return true;
    }
    at = p + ((length + 1) & ~uint64_t(1));
  }
  return false;
}

} // namespace pixkit

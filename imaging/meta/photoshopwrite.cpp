// Photoshop image resource lists: parsing into resources and writing them back.
#include "meta/photoshopwrite.h"

#include <algorithm>
#include <cstring>

#include "base/pxbytes.h"
#include "meta/photoshop.h"

namespace pixkit {

namespace {
constexpr char kApp13Signature[] = "Photoshop 3.0"; // written with its 0 byte
constexpr size_t kMaxName = 255;
} // namespace

bool ParsePhotoshopResources(const uint8_t* Data, size_t Size,
                             std::vector<TPxPhotoshopResource>& Out) {
  Out.clear();
  if (!Data) return Size == 0;
  uint64_t at = IsPhotoshopApp13(Data, Size) ? sizeof(kApp13Signature) : 0;
  // Each resource: "8BIM", a 16-bit id, a Pascal name padded to an even length, a 32-bit size
  // and the data padded to an even length; all numbers big-endian. Padding may be missing after
  // the last resource.
  while (at < Size) {
    if (Size - at < 12 || std::memcmp(Data + at, "8BIM", 4) != 0) return false;
    TPxPhotoshopResource r;
    r.Id = uint16_t(GetBE16(Data + at + 4));
    const uint64_t nameLength = Data[at + 6];
    const uint64_t p = at + 6 + ((nameLength + 2) & ~uint64_t(1));
    if (p + 4 > Size) return false;
    const uint64_t length = GetBE32(Data + p);
    if (length > Size - p - 4) return false;
    r.Name.assign(Data + at + 7, Data + at + 7 + nameLength);
    r.Data.assign(Data + p + 4, Data + p + 4 + length);
    Out.push_back(std::move(r));
    at = p + 4 + ((length + 1) & ~uint64_t(1));
  }
  return true;
}

std::vector<uint8_t> BuildPhotoshopApp13(const std::vector<TPxPhotoshopResource>& Resources) {
  std::vector<uint8_t> out(kApp13Signature, kApp13Signature + sizeof(kApp13Signature));
  const std::vector<uint8_t> list = BuildPhotoshopResources(Resources);
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::vector<uint8_t> BuildPhotoshopResources(const std::vector<TPxPhotoshopResource>& Resources) {
  std::vector<uint8_t> out;
  for (const TPxPhotoshopResource& r : Resources) {
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    Append16(out, r.Id, true);
    const size_t name = std::min(r.Name.size(), kMaxName);
    out.push_back(uint8_t(name));
    out.insert(out.end(), r.Name.begin(), r.Name.begin() + ptrdiff_t(name));
    if ((name + 1) % 2) out.push_back(0);
    Append32(out, uint32_t(r.Data.size()), true);
    out.insert(out.end(), r.Data.begin(), r.Data.end());
    if (r.Data.size() % 2) out.push_back(0);
  }
  return out;
}

void SetPhotoshopResource(std::vector<TPxPhotoshopResource>& Resources, uint16_t Id,
                          const std::vector<uint8_t>& Data) {
  auto it = std::find_if(Resources.begin(), Resources.end(),
                         [&](const TPxPhotoshopResource& r) { return r.Id == Id; });
  if (Data.empty()) {
    if (it != Resources.end()) Resources.erase(it);
  } else if (it != Resources.end()) {
    it->Data = Data;
  } else {
    Resources.push_back(TPxPhotoshopResource{Id, {}, Data});
  }
}

} // namespace pixkit

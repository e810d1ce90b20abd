// Building Photoshop image resource lists ("8BIM" blocks) for a JPEG APP13 segment: the IPTC
// records (resource 0x0404) are replaced while every other resource is kept as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixkit {

struct TPxPhotoshopResource {
  uint16_t Id = 0;
  std::vector<uint8_t> Name; // the Pascal name's characters (without its length byte)
  std::vector<uint8_t> Data;
};

// The resources of a list (with or without the APP13 signature in front). False when the list
// is damaged; Out then holds the resources before the damage.
bool ParsePhotoshopResources(const uint8_t* Data, size_t Size,
                             std::vector<TPxPhotoshopResource>& Out);

// The resources as a list ("8BIM" blocks, as TIFF tag 34377 holds them).
std::vector<uint8_t> BuildPhotoshopResources(const std::vector<TPxPhotoshopResource>& Resources);
// An APP13 payload: the "Photoshop 3.0" signature with its 0 byte, then the resources.
std::vector<uint8_t> BuildPhotoshopApp13(const std::vector<TPxPhotoshopResource>& Resources);

// Resource Id set to Data (added at the end when missing), or removed when Data is empty.
void SetPhotoshopResource(std::vector<TPxPhotoshopResource>& Resources, uint16_t Id,
                          const std::vector<uint8_t>& Data);

} // namespace pixkit

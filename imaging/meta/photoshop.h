// Photoshop image resources ("8BIM" blocks), as held by a JPEG APP13 segment ("Photoshop 3.0"
// and a 0 byte first) or by the TIFF tag 34377. Used to find the IPTC records (resource 0x0404).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixkit {

constexpr uint16_t kPhotoshopIptcResource = 0x0404;

// True when the segment starts with the APP13 Photoshop signature.
bool IsPhotoshopApp13(const uint8_t* Data, size_t Size);

// The data of the first resource Id in a list of resources (with or without the APP13
// signature in front). False when there is none; a damaged list ends the search.
bool FindPhotoshopResource(const uint8_t* Data, size_t Size, uint16_t Id, std::vector<uint8_t>& Out);

} // namespace pixkit

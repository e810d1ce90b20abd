// The Adobe RGB (1998) colour space as an ICC display profile (version 2.1), built from the
// published primaries, white point and gamma. A JPEG whose EXIF interoperability index says
// "R03" holds Adobe RGB pixels without carrying a profile; this one is attached in its place.
#pragma once

#include <cstdint>
#include <vector>

namespace pixkit {

// The profile's bytes (560), built once.
const std::vector<uint8_t>& PxAdobeRgb1998Profile();

} // namespace pixkit

// The run-length and mode codes of CCITT T.4 / T.6 shared by the CCITT decoder and encoder.
#pragma once

#include <cstdint>

namespace pixkit::ccitt {

struct TRunCode {
  uint16_t Run;
  uint16_t Code; // the code in its low Len bits, first bit most significant
  uint8_t Len;
};

// Terminating codes for runs 0..63, indexed by the run.
extern const TRunCode WhiteTerm[64];
extern const TRunCode BlackTerm[64];
// Make-up codes for 64..1728, indexed by run / 64 - 1.
extern const TRunCode WhiteMakeup[27];
extern const TRunCode BlackMakeup[27];
// Make-up codes 1792..2560 shared by both colours, indexed by (run - 1792) / 64.
extern const TRunCode ExtMakeup[13];

constexpr uint32_t EolCode = 0x001, EolLen = 12;
constexpr uint32_t PassCode = 0x1, PassLen = 4;
constexpr uint32_t HorizCode = 0x1, HorizLen = 3;
// Vertical modes a1 = b1 + k for k = -3..3, indexed by k + 3.
constexpr uint8_t VertCode[7] = {0x02, 0x02, 0x02, 0x1, 0x3, 0x3, 0x3};
constexpr uint8_t VertLen[7] = {7, 6, 3, 1, 3, 6, 7};

} // namespace pixkit::ccitt

// What the PNG module knows about PNG files without decoding them: the signature, the content
// test and the parameter-only read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/codec.h"

namespace pixkit {

// The eight bytes every PNG stream starts with.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// True when Data (Size bytes) starts with the whole PNG signature.
bool IsPngSignature(const uint8_t* Data, size_t Size);
// True when the stream starts with the PNG signature at its position; the position is restored.
bool IsPngStream(TPxStream& Stream);

extern const TPxFormatModule kPngModule;

} // namespace pixkit

// What the Targa module knows about Targa files without decoding them.
#pragma once

#include "formats/codec.h"

namespace pixkit {

extern const TPxFormatModule kTgaModule;

} // namespace pixkit

// What the BMP module knows about BMP files without decoding them.
#pragma once

#include "formats/codec.h"

namespace pixkit {

extern const TPxFormatModule kBmpModule;

} // namespace pixkit

// What the portable anymap module knows about its files without decoding them.
#pragma once

#include "formats/codec.h"

namespace pixkit {

extern const TPxFormatModule kPxmModule;

} // namespace pixkit

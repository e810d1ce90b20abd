// What the WebP module knows about WebP files without decoding them.
#pragma once

#include "formats/codec.h"

namespace pixkit {

extern const TPxFormatModule kWebpModule;

} // namespace pixkit

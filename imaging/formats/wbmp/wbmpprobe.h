// What the wireless bitmap module knows about its files without decoding them. WBMP has no
// signature, so it has no content test: only the extension names it.
#pragma once

#include "formats/codec.h"

namespace pixkit {

extern const TPxFormatModule kWbmpModule;

} // namespace pixkit

// What the PCX module knows about PCX files without decoding them.
#pragma once

#include "formats/codec.h"

namespace pixkit {

extern const TPxFormatModule kPcxModule;

} // namespace pixkit

// EXIF reader alone: a raw block (TIFF header onward) in, parameters out.
#include <cstddef>
#include <cstdint>

#include "meta/exif.h"
#include "model/tioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixkit::TIOParams params;
  pixkit::ReadExifBlock(data, size, params, true);
  // Touch the decoded text so that a bad length shows up under the sanitizers.
  volatile size_t n = params.EXIF_UserComment.size() + params.EXIF_XPTitle.size() +
                      params.EXIF_MakerNote.size() + params.EXIF_GPSVersionID.size();
  (void)n;
  return 0;
}

// The TIFF strip decoders on their own: LZW (both bit orders), PackBits and Deflate. The first
// byte picks the decoder, the next two the output size; the rest is the strip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/tiff/tiffcompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;
  const int which = Data[0] % 3;
  const size_t outSize = size_t(Data[1] | Data[2] << 8) * 4;
  // The strip in a buffer of its own size, so any read past it is caught.
  std::vector<uint8_t> in(Data + 3, Data + Size);
  std::vector<uint8_t> out(outSize);
  pixkit::TTiffDecodeResult r;
  const uint8_t* p = in.empty() ? nullptr : in.data();
  switch (which) {
  case 0:
    r = pixkit::TiffDecodeLzw(p, in.size(), out.data(), outSize);
    break;
  case 1:
    r = pixkit::TiffDecodePackBits(p, in.size(), out.data(), outSize);
    break;
  default:
    r = pixkit::TiffDecodeDeflate(p, in.size(), out.data(), outSize);
    break;
  }
  if (r.Produced > outSize) __builtin_trap();
  // The encoders must round-trip whatever was decoded.
  if (which == 0 && r.Produced > 0) {
    std::vector<uint8_t> packed, back(r.Produced);
    pixkit::TiffEncodeLzw(out.data(), r.Produced, packed);
    const auto again =
        pixkit::TiffDecodeLzw(packed.data(), packed.size(), back.data(), back.size());
    if (again.Error || again.Produced != r.Produced ||
        std::memcmp(back.data(), out.data(), r.Produced) != 0)
      __builtin_trap();
  }
  return 0;
}

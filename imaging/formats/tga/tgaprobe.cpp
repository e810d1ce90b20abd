/*
 * Plugs Targa into the format modules with a header-only test and a property reader, both reached
 * through kTgaModule. The test decodes no pixels, and the property reader leaves the header to
 * ReadTga, so the two judge a file independently.
 */
#include "formats/tga/tgaprobe.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "formats/tga/tgacodec.h"
#include "model/pxbitmaps.h"

namespace pixkit {

namespace {

// Targa has no signature: the 18-byte header must describe a plausible image whose header, ID
// field and colour map fit in the stream.
bool ProbeTga(TPxProbe& Probe) {
  if (Probe.Size() < 18 || Probe.HeadLen() < 18) return false;
  const uint8_t* h = Probe.Head();
  const int idLength = h[0], mapType = h[1], imageType = h[2];
  const int mapLength = Probe.HeadLE16(5), mapEntryBits = h[7];
  const int width = Probe.HeadLE16(12), height = Probe.HeadLE16(14), depth = h[16];
  const int descriptor = h[17];
  static const int kTypes[] = {1, 2, 3, 9, 10, 11};
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  if (std::find(std::begin(kTypes), std::end(kTypes), imageType) == std::end(kTypes)) return false;
  if (std::find(std::begin(kDepths), std::end(kDepths), depth) == std::end(kDepths)) return false;
  if (mapType > 1 || width == 0 || height == 0 || (descriptor & 0xC0) != 0) return false;
  const bool mapped = imageType == 1 || imageType == 9;
  if (mapped && mapType != 1) return false;
  int64_t mapBytes = 0;
  if (mapType == 1) {
    if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
      return false;
    // Entries occupy whole bytes, so 15 bits round up to 2. A map is counted even for image types
    // that do not use it, because it still takes space.
    mapBytes = int64_t(mapLength) * ((mapEntryBits + 7) / 8);
  }
  // Strict, so at least one byte must remain for pixels: no ID and 256 entries of 24 bits give 18
  // + 768 = 786, and the stream needs 787.
  return 18 + idLength + mapBytes < Probe.Size();
}

void ReadTgaInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  std::unique_ptr<TPxMask> alpha;
  ReadTga(Stream, nullptr, IOParams, false, alpha, true, Progress);
}

} // namespace

extern const TPxFormatModule kTgaModule = {ioTGA, "Targa", ProbeTga, nullptr, ReadTgaInfo, {}};

} // namespace pixkit

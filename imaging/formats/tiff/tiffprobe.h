// What the TIFF module knows about TIFF files without decoding them: the first image directory
// as the content tests need it.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/codec.h"

namespace pixkit {

// One entry of the first directory: tag, type, count, and the value of a SHORT or LONG held in
// the entry itself.
struct TPxTiffProbeEntry {
  uint16_t Tag = 0, Type = 0;
  uint64_t Count = 0, Value = 0;
};

struct TPxTiffProbeDirectory {
  std::vector<TPxTiffProbeEntry> Entries;
  const TPxTiffProbeEntry* Find(uint16_t Tag) const;
};

// Reads the header ("II" or "MM", classic or BigTIFF) and the first directory. False when they
// do not form a readable TIFF structure inside the stream (at least 21 bytes).
bool ReadTiffProbeDirectory(TPxProbe& Probe, TPxTiffProbeDirectory& Directory);

// A TIFF-structured camera raw file: a DNG version tag, a CFA or linear-raw photometric, or a
// small preview directory with sub-directories and EXIF-style tags.
bool ProbeCameraRawTiff(TPxProbe& Probe);
// The 12-byte stream header that TPixIO::StreamHeaders puts before a TIFF ("TIFF", a zero byte).
bool ProbeTiffStreamHeader(TPxProbe& Probe);

extern const TPxFormatModule kTiffModule;

} // namespace pixkit

/*
 * Tells from the header and first directory alone whether a file is a TIFF, a camera raw file or
 * neither, and registers the TIFF module's functions. ReadTiffProbeDirectory parses header and
 * entries into a flat list; the probes then look tags up with Find and combine the size and camera
 * raw tests. A file with image size tags that passes the raw test goes to ProbeCameraRawTiff, and
 * ProbeTiff refuses it, so the two do not both claim one file.
 */
#include "formats/tiff/tiffprobe.h"
#include "formats/tiff/tiffwrite.h"

#include "base/pxbytes.h"
#include "formats/tiff/tiffcodec.h"

namespace pixkit {

namespace {

uint64_t GetOrdered(const uint8_t* p, int bytes, bool big) {
  return bytes == 2 ? Get16(p, big) : bytes == 4 ? Get32(p, big) : Get64(p, big);
}

bool HasImageSize(const TPxTiffProbeDirectory& dir) {
  return dir.Find(256) && dir.Find(257);
}

// One sign is enough: a DNG version of 4 bytes, a CFA (32803) or linear raw (34892) photometric,
// or a preview under 200 x 200 with both tags 330 and 37398.
bool IsCameraRaw(const TPxTiffProbeDirectory& dir) {
  if (const auto* e = dir.Find(50706); e && e->Type == 1 && e->Count == 4) return true;
  if (const auto* e = dir.Find(262);
      e && e->Type == 3 && e->Count == 1 && (e->Value == 32803 || e->Value == 34892))
    return true;
  if (dir.Find(330) && dir.Find(37398)) {
    const auto* w = dir.Find(256);
    const auto* h = dir.Find(257);
    if (w && h && w->Value < 200 && h->Value < 200) return true;
  }
  return false;
}

// A valid TIFF that is neither camera raw nor a DICOM file with a TIFF-like preamble.
bool ProbeTiff(TPxProbe& Probe) {
  TPxTiffProbeDirectory dir;
  return ReadTiffProbeDirectory(Probe, dir) && HasImageSize(dir) && !IsCameraRaw(dir) &&
         !Probe.HeadHas(128, "DICM");
}

} // namespace

// Returns the first match or null; the pointer is valid until Entries changes.
const TPxTiffProbeEntry* TPxTiffProbeDirectory::Find(uint16_t Tag) const {
  for (const auto& e : Entries)
    if (e.Tag == Tag) return &e;
  return nullptr;
}

bool ReadTiffProbeDirectory(TPxProbe& Probe, TPxTiffProbeDirectory& Directory) {
  if (Probe.Size() <= 20) return false;
  bool big;
  if (Probe.HeadHas(0, "II"))
    big = false;
  else if (Probe.HeadHas(0, "MM"))
    big = true;
  else
    return false;
  const uint8_t* h = Probe.Head();
  // Any version other than 43 is read in the classic layout.
  const bool bigTiff = Get16(h + 2, big) == 43;
  uint64_t offset;
  if (bigTiff) {
    if (Probe.HeadLen() < 16 || Get16(h + 4, big) != 8 || Get16(h + 6, big) != 0) return false;
    offset = Get64(h + 8, big);
  } else {
    offset = Get32(h + 4, big);
  }
  if (offset == 0 || offset >= uint64_t(Probe.Size())) return false;
  const int countLen = bigTiff ? 8 : 2;
  uint8_t countBytes[8];
  if (!Probe.ReadAt(int64_t(offset), countBytes, size_t(countLen))) return false;
  const uint64_t count = GetOrdered(countBytes, countLen, big);
  // Dividing the size avoids an overflow of count times entryLen: a 1000-byte classic file can
  // hold at most 83 entries.
  const size_t entryLen = bigTiff ? 20 : 12;
  // The directory must lie inside the stream.
  if (count == 0 || count > uint64_t(Probe.Size()) / entryLen) return false;
  std::vector<uint8_t> raw(size_t(count) * entryLen);
  if (!Probe.ReadAt(int64_t(offset) + countLen, raw.data(), raw.size())) return false;
  Directory.Entries.resize(size_t(count));
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = raw.data() + i * entryLen;
    TPxTiffProbeEntry& t = Directory.Entries[i];
    t.Tag = Get16(e, big);
    t.Type = Get16(e + 2, big);
    t.Count = GetOrdered(e + 4, bigTiff ? 8 : 4, big);
    const uint8_t* v = e + (bigTiff ? 12 : 8);
    // For other types this is just the first four bytes of the value field, so test Type before
    // using Value.
    t.Value = t.Type == 3 ? Get16(v, big) : Get32(v, big); // a SHORT or LONG held in the entry
  }
  return true;
}

bool ProbeCameraRawTiff(TPxProbe& Probe) {
  TPxTiffProbeDirectory dir;
  return ReadTiffProbeDirectory(Probe, dir) && HasImageSize(dir) && IsCameraRaw(dir);
}

bool ProbeTiffStreamHeader(TPxProbe& Probe) {
  return Probe.Size() > 12 && Probe.HeadText5() == "TIFF";
}

// Pages are counted, parameters read and pages edited once the TIFF reader and writer exist.
extern const TPxFormatModule kTiffModule = {
    ioTIFF, "TIFF", ProbeTiff, CountTIFFPages, ReadTIFFInfo, {InsertTIFFPage, ReplaceTIFFPage, DeleteTIFFPage}};

} // namespace pixkit

// libFuzzer target: the metadata of a JPEG or PNG file written back. A small image is read with
// its metadata, saved as JPEG and as PNG and read again: what a save wrote without a warning
// must read back as it was (XMP, IPTC, the ICC profile, the EXIF texts), and no save fails.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/png/pngcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void SaveAndCompare(TPixIO& io, TIOFileType type) {
  const TIOParams& p = io.Params();
  TPxMemoryStream encoded;
  io.SaveToStream(encoded, type);
  Check(!io.Aborting()); // writing to memory cannot fail
  const bool complete = io.LastWarnings().empty();
  TPixIO again;
  Check(again.LoadFromBuffer(encoded.Data(), encoded.Size(), type));
  const TIOParams& q = again.Params();
  if (!complete) return;
  // A PNG text ends at its first 0 byte (an XMP packet has none, but a damaged one may).
  Check(type == ioJPEG ? q.XMP_Info == p.XMP_Info
                       : q.XMP_Info == p.XMP_Info.substr(0, p.XMP_Info.find('\0')));
  Check(q.IPTC_Info == p.IPTC_Info);
  // Libpng may refuse a profile. APP2 segments the reader did not take as a profile (a partial
  // set, say) are kept as they are and may make one in their new places.
  Check(q.InputICCProfile == p.InputICCProfile || type == ioPNG || p.InputICCProfile.empty());
  Check(q.EXIF_HasEXIFData == p.EXIF_HasEXIFData);
  if (p.EXIF_HasEXIFData) {
    Check(q.EXIF_Make == p.EXIF_Make);
    Check(q.EXIF_Model == p.EXIF_Model);
    Check(q.EXIF_DateTimeOriginal == p.EXIF_DateTimeOriginal);
    Check(q.EXIF_GPSLatitudeRef == p.EXIF_GPSLatitudeRef);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    PxGlobals().Limits.MaxJpegMemory = int64_t(256) << 20;
    return true;
  }();
  (void)init;
  const TIOFileType type = size >= 8 && IsPngSignature(data, 8) ? ioPNG : ioJPEG;
  TPixIO probe;
  if (!probe.ParamsFromBuffer(data, int64_t(size), type)) return 0;
  if (int64_t(probe.Params().Width()) * probe.Params().Height() > 256 * 256) return 0;
  TPixIO io;
  if (!io.LoadFromBuffer(data, int64_t(size), type)) return 0;
  if (io.PxBitmap()->IsEmpty()) return 0;
  // The first save changes the parameters (the marker list, the depth); each save starts from
  // what the file gave.
  const TIOParams read = io.Params();
  SaveAndCompare(io, ioJPEG);
  io.Params().Assign(read);
  SaveAndCompare(io, ioPNG);
  return 0;
}

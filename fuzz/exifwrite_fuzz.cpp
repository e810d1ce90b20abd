// EXIF writing fed by the EXIF reader: a raw block (TIFF header onward) is read, written back in
// both byte orders under a maker-note handling picked by the block's length, and the result must
// read again. The maker note found is also parsed, rewritten and relocated on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "meta/exif.h"
#include "meta/exifwrite.h"
#include "meta/tagshandler.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

void CheckNote(const TIOParams& params) {
  if (params.EXIF_MakerNote.empty()) return;
  TPxTagsHandler note;
  if (!note.ReadFromBytes(params.EXIF_MakerNote, params.EXIF_MakerNotePosition,
                          params.EXIF_MakerNoteLittleEndian, false))
    return;
  for (bool little : {true, false}) {
    TPxMemoryStream out;
    out.WriteExact("pad", 3);
    const int64_t written = note.WriteToStream(out, 0, little);
    if (written <= 0) continue;
    TPxTagsHandler again;
    out.Seek(3);
    if (!again.ReadFromStream(out, written, little, 3, true)) std::abort();
    if (again.Count() != note.Count()) std::abort();
    TPxTagsHandlerRelocator relocator;
    relocator.Stream = &out;
    relocator.Position = 3;
    relocator.Offset = 1000;
    relocator.LittleEndian = little;
    relocator.Relocate();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input is the block, so that TIFF files of the corpus serve as seeds.
  PxGlobals().EXIFMakerNotesHandling = TPxEXIFMakerNotesHandling(size % 5);
  TIOParams params;
  if (!ReadExifBlock(data, size, params, true)) return 0;
  CheckNote(params);
  for (bool little : {true, false}) {
    std::vector<uint8_t> block;
    std::string warning;
    if (!PxBuildExifBlock(params, little, block, warning, size_t(1) << 22)) continue;
    TIOParams again;
    if (!ReadExifBlock(block.data(), block.size(), again, true)) std::abort();
    if (again.EXIF_Make != params.EXIF_Make ||
        again.EXIF_GPSLatitudeRef != params.EXIF_GPSLatitudeRef)
      std::abort();
  }
  return 0;
}

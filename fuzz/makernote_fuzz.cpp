// Maker notes alone: the input is a note as found in an EXIF block (its first two bytes give the
// position it stood at). It is parsed in both enclosing byte orders, written back, parsed again,
// and moved to another position both as raw bytes and through the relocator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "meta/tagshandler.h"

using namespace pixkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int64_t position = int64_t(data[0]) << 8 | data[1];
  const std::vector<uint8_t> note(data + 2, data + size);
  for (bool little : {true, false}) {
    TPxTagsHandler h;
    if (h.ReadFromBytes(note, position, little, false)) {
      TPxMemoryStream out;
      out.WriteExact("odd", 3);
      const int64_t written = h.WriteToStream(out, 0, little);
      if (written > 0) {
        TPxTagsHandler again;
        out.Seek(3);
        if (!again.ReadFromStream(out, written, little, 3, true) || again.Count() != h.Count())
          std::abort();
        TPxTagsHandlerRelocator relocator;
        relocator.Stream = &out;
        relocator.Position = 3;
        relocator.Size = written;
        relocator.Offset = 1000;
        relocator.LittleEndian = little;
        relocator.Relocate();
      }
    }
    std::vector<uint8_t> moved = note;
    PxMoveMakerNote(moved.data(), moved.size(), little, position, position + 4096);
    if (moved.size() != note.size()) std::abort();
  }
  return 0;
}

// What the icon and cursor module knows about its files without decoding them: the directory
// check shared by the content tests and the frame counters, and the parameter-only reads.
#pragma once

#include "formats/codec.h"

namespace pixkit {

// How the directory of an icon (Type 1) or cursor (Type 2) file holds up.
struct TPxIconDirectory {
  bool Header = false; // reserved word 0, the type word, a nonzero count, all entries present
  int Count = 0;       // the count word of the header
  // Leading entries whose reserved byte is 0, whose data size is nonzero and whose data start
  // behind the entry.
  int Sound = 0;
  // Of those, the leading ones whose data start early enough to hold a 40-byte header.
  int Usable = 0;
  // The content test: the header and every entry are sound.
  bool Valid() const { return Header && Sound == Count; }
};

// Checks the directory at the probe's start (at least 23 bytes are needed).
TPxIconDirectory CheckIconDirectory(TPxProbe& Probe, int Type);
// The same at the stream's position; the position is restored.
TPxIconDirectory CheckIconDirectory(TPxStream& Stream, int Type);

extern const TPxFormatModule kIcoModule;
extern const TPxFormatModule kCurModule;

} // namespace pixkit

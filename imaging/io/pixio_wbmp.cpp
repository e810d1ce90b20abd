// TPixIO entry points for wireless bitmaps.
#include "formats/wbmp/wbmpcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

// ReadWbmp's own outcome is not looked at: the result is EndLoad's, so BeginLoad and EndLoad must
// bracket the read.
bool TPixIO::LoadFromStreamWBMP(TPxStream& Stream) {
  BeginLoad();
  TProgressRec progress = MakeProgress();
  ReadWbmp(Stream, PxBitmap(), Params(), false, progress);
  return EndLoad(ioWBMP, nullptr);
}

// The writer gets the bitmap as it stands, without a converted copy.
void TPixIO::SaveToStreamWBMP(TPxStream& Stream) {
  BeginSave(ioWBMP);
  TProgressRec progress = MakeProgress();
  WriteWbmp(Stream, *PxBitmap(), Params(), progress);
  EndSave(ioWBMP);
}

} // namespace pixkit

// TPixIO entry points for portable anymaps.
#include "formats/pnm/pnmcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

bool TPixIO::LoadFromStreamPXM(TPxStream& Stream) {
  BeginLoad();
  TProgressRec progress = MakeProgress();
  ReadPxm(Stream, PxBitmap(), Params(), false, progress);
  return EndLoad(ioPXM, nullptr);
}

void TPixIO::SaveToStreamPXM(TPxStream& Stream) {
  BeginSave(ioPXM);
  // Grey and 16-bit formats go to the writer as they are, so that they keep their samples.
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap& image = BitmapForWriting(copy, {px1g, px8g, px16g, px24RGB, px48RGB}, px24RGB);
  TProgressRec progress = MakeProgress();
  WritePxm(Stream, image, Params(), progress, PxmTargetOf(fSaveTarget.extension().string()));
  EndSave(ioPXM);
}

} // namespace pixkit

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
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap& image = BitmapForWriting(copy, {px1g, px24RGB}, px24RGB);
  TProgressRec progress = MakeProgress();
  WritePxm(Stream, image, Params(), progress);
  EndSave(ioPXM);
}

} // namespace pixkit

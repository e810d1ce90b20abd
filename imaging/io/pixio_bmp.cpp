// TPixIO entry points for BMP: the model of every per-format wrapper.
#include "formats/bmp/bmpcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

bool TPixIO::LoadFromStreamBMP(TPxStream& Stream) {
  BeginLoad();
  std::unique_ptr<TPxMask> alpha;
  TProgressRec progress = MakeProgress();
  ReadBmp(Stream, PxBitmap(), 0, false, alpha, false, false, progress, Params());
  // SaveToStreamBMP hands this flag to WriteBmp, so saving with the same parameter block asks for
  // transparency again; a failed load leaves it alone.
  if (alpha && !Aborting()) Params().BMP_HandleTransparency = true;
  return EndLoad(ioBMP, alpha.get());
}

void TPixIO::SaveToStreamBMP(TPxStream& Stream) {
  BeginSave(ioBMP);
  TProgressRec progress = MakeProgress();
  TIOParams& params = Params();
  // The image goes in without a BitmapForWriting copy, so WriteBmp gets whatever pixel format it
  // has.
  WriteBmp(Stream, *PxBitmap(), params, params.BMP_HandleTransparency, progress);
  EndSave(ioBMP);
}

} // namespace pixkit

// TPixIO entry points for WebP.
#include "formats/webp/webpcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

bool TPixIO::LoadFromStreamWebP(TPxStream& Stream) {
  BeginLoad();
  TProgressRec progress = MakeProgress();
  ReadWebp(Stream, PxBitmap(), Params(), false, progress, WebpFrameCache);
  return EndLoad(ioWEBP, nullptr);
}

void TPixIO::SaveToStreamWebP(TPxStream& Stream) {
  BeginSave(ioWEBP);
  // Declared out here so that a bitmap BitmapForWriting may place in it stays alive until
  // WriteWebp has finished with image, which can refer to it.
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap& image = BitmapForWriting(copy, {px24RGB}, px24RGB);
  TProgressRec progress = MakeProgress();
  WriteWebp(Stream, image, Params(), progress);
  EndSave(ioWEBP);
}

} // namespace pixkit

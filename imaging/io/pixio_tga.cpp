// TPixIO entry points for Targa.
#include <cstring>

#include "formats/tga/tgacodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

// Moves Targa images between a stream and the component, with transparency travelling beside the
// colours as a separate mask that the load or save method owns until it returns.
bool TPixIO::LoadFromStreamTGA(TPxStream& Stream) {
  BeginLoad();
  std::unique_ptr<TPxMask> alpha;
  TProgressRec progress = MakeProgress();
  ReadTga(Stream, PxBitmap(), Params(), false, alpha, false, progress);
  return EndLoad(ioTGA, alpha.get());
}

void TPixIO::SaveToStreamTGA(TPxStream& Stream) {
  BeginSave(ioTGA);
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap& image = BitmapForWriting(copy, {px1g, px24RGB}, px24RGB);
  // The alpha channel travels as an 8-bit mask.
  std::unique_ptr<TPxMask> mask;
  if (TPxBitmap* alpha = PxBitmap()->AlphaChannelOpt()) {
    mask = std::make_unique<TPxMask>();
    // If the mask cannot be allocated it is dropped, and WriteTga gets null, just as for an image
    // without an alpha channel.
    if (mask->Allocate(alpha->Width(), alpha->Height(), 8))
      for (int y = 0; y < alpha->Height(); ++y)
        memcpy(mask->Scanline(y), alpha->Scanline(y), size_t(alpha->Width()));
    else
      mask.reset();
  }
  TProgressRec progress = MakeProgress();
  WriteTga(Stream, image, Params(), mask.get(), progress);
  EndSave(ioTGA);
}

} // namespace pixkit

// TPixIO entry points for icons and cursors. Cursors are read only.
#include <vector>

#include "formats/ico/icocodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

bool TPixIO::LoadFromStreamICO(TPxStream& Stream) {
  BeginLoad();
  std::unique_ptr<TPxMask> alpha;
  TProgressRec progress = MakeProgress();
  ReadIco(Stream, PxBitmap(), Params(), alpha, progress, false);
  return EndLoad(ioICO, alpha.get());
}

bool TPixIO::LoadFromStreamCUR(TPxStream& Stream) {
  BeginLoad();
  std::unique_ptr<TPxMask> alpha;
  TProgressRec progress = MakeProgress();
  ReadCur(Stream, PxBitmap(), Params(), alpha, progress, false);
  return EndLoad(ioCUR, alpha.get());
}

// Entries: ICO_Sizes up to the first width of 0. Without any, one entry of the image's own size
// and depth is written (the parameter block is left as it is, so a later save of a resized image
// does not reuse this size).
void TPixIO::SaveToStreamICO(TPxStream& Stream) {
  BeginSave(ioICO);
  const TPxBitmap& original = *PxBitmap();
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap& image = BitmapForWriting(copy, {px1g, px24RGB}, px24RGB);
  TIOParams& params = Params();
  std::vector<int32_t> bitCounts;
  std::vector<TPxICOSize> sizes;
  for (size_t i = 0; i < params.ICO_Sizes.size() && params.ICO_Sizes[i].cx > 0; ++i) {
    bitCounts.push_back(params.ICO_BitCount[i]);
    sizes.push_back(params.ICO_Sizes[i]);
  }
  if (sizes.empty()) {
    const int bits = HasPartialAlpha(image.AlphaChannelOpt()) ? 32 : original.BitCount();
    bitCounts.push_back(bits);
    sizes.push_back({image.Width(), image.Height()});
  }
  TProgressRec progress = MakeProgress();
  WriteIco(Stream, image, params, bitCounts, sizes, progress);
  EndSave(ioICO);
}

} // namespace pixkit

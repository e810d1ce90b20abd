// TPixIO entry points for GIF.
#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Red goes into the low byte and blue into the third: r 0x12, g 0x34, b 0x56 give 0x563412.
TColor ToColor(TRGB c) {
  return TColor(c.r | c.g << 8 | c.b << 16);
}

} // namespace

int TPixIO::LoadFromStreamGIF(TPxStream& Stream) {
  BeginLoad();
  std::unique_ptr<TPxMask> alpha;
  TProgressRec progress = MakeProgress();
  TIOParams& params = Params();
  const int count = LoadGifFrame(Stream, *PxBitmap(), alpha, params, progress, GifFrameCache);
  // The background changes after a successful decode alone; a transparent colour takes precedence
  // over the file's background.
  if (!Aborting())
    SetBackground(
        ToColor(params.GIF_FlagTranspColor ? params.GIF_TranspColor : params.GIF_Background));
  // -1 marks a failed load, even if frames were counted.
  return EndLoad(ioGIF, alpha.get()) ? count : -1;
}

void TPixIO::SaveToStreamGIF(TPxStream& Stream) {
  BeginSave(ioGIF);
  TProgressRec progress = MakeProgress();
  WriteGif(Stream, *PxBitmap(), Params(), progress);
  EndSave(ioGIF);
}

} // namespace pixkit

// TPixIO entry points for PNG. Besides the common load steps the PNG loader exchanges the
// background colour: the component's Background goes into PNG_Background before reading, and
// the file's bKGD (or the unchanged value) comes back into Background afterwards.
#include "formats/png/apng.h"
#include "formats/png/pngcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

bool TPixIO::LoadFromStreamPNG(TPxStream& Stream) {
  BeginLoad();
  TIOParams& params = Params();
  params.PNG_Background = TColor2TRGB(Background());
  TProgressRec progress = MakeProgress();
  if (IsApngStream(Stream))
    ReadApngFrame(Stream, PxBitmap(), params, false, progress, PngFrameCache);
  else
    ReadPng(Stream, PxBitmap(), params, false, progress);
  params.UpdateDpi(dpiCheckValidity);
  SetBackground(TRGB2TColor(params.PNG_Background));
  return EndLoad(ioPNG, nullptr);
}

void TPixIO::SaveToStreamPNG(TPxStream& Stream) {
  BeginSave(ioPNG);
  TProgressRec progress = MakeProgress();
  try {
    WritePng(Stream, *PxBitmap(), Params(), progress);
  } catch (...) {
    // The writer raises only for misuse; the save still ends with its notification.
    SetAborting(true);
    EndSave(ioPNG);
    throw;
  }
  EndSave(ioPNG);
}

} // namespace pixkit

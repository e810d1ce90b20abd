// TPixMIO: a collection of images written as one animated GIF.
#include "formats/gif/multigif.h"

#include <optional>

#include "base/pxsafesave.h"
#include "formats/gif/gifcodec.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

void TPixMIO::SetTask(TPxTask Task) {
  ProgressTask = Task;
  if (fView) fView->ProgressTask = Task;
}

void TPixMIO::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
  SetTask(pxtUnknown);
}

// Image number Image of the collection as frame Frame of the GIF being built.
void TPixMIO::WriteFrame(TPxGifBuilder& Gif, int Image, int Frame, TProgressRec& Inner) {
  TIOParams& params = fImages->Params(Image);
  params.SetImageIndex(Frame);
  const TPxBitmap& image = fImages->Image(Image);
  if (PxGlobals().AutoSetBitDepth) params.UpdateBitDepth(image.PixelFormat(), ioGIF);
  // The writer ignores an alpha channel without a transparent pixel, so the image is written as
  // it is; only a 1-bit frame dithers, by the component's method, through a copy.
  std::optional<TPxBitmap> copy;
  if (image.DefaultDitherMethod != DefaultDitherMethod) {
    copy.emplace(image);
    copy->DefaultDitherMethod = DefaultDitherMethod;
  }
  Gif.Add(copy ? *copy : image, params, Inner);
}

std::vector<uint8_t> TPixMIO::BuildGif(bool SelectedOnly, int& Frames) {
  Frames = 0;
  Aborting = false;
  LastFailure.Clear();
  const bool bySelection = SelectedOnly && fView;
  const std::vector<int> selected = bySelection ? fView->SelectedImages() : std::vector<int>();
  const int count = !fImages ? 0 : bySelection ? int(selected.size()) : fImages->ImageCount();
  if (count == 0) return {};

  SetTask(pxtSaving);
  TProgressRec outer(Aborting), inner(Aborting);
  outer.OnProgress = OnProgress;
  outer.Sender = this;
  outer.Failure = inner.Failure = &LastFailure;
  TPxGifBuilder gif;
  for (int k = 0; k < count && !Aborting; ++k) {
    WriteFrame(gif, bySelection ? selected[size_t(k)] : k, k, inner);
    outer.Report(int(int64_t(k) * 100 / count));
  }
  Frames = gif.Count();
  return gif.Take();
}

void TPixMIO::SaveToStreamGIF(TPxStream& Stream, bool SelectedOnly) {
  int frames = 0;
  const int64_t start = Stream.Position();
  const std::vector<uint8_t> data = BuildGif(SelectedOnly, frames);
  // The frames written before an abort stay, as a complete GIF. An animation ends the stream
  // (as inserting frames into the GIF there does); a single frame leaves what follows it.
  if (!data.empty()) {
    if (!Stream.WriteExact(data.data(), data.size())) {
      TProgressRec progress(Aborting);
      progress.Failure = &LastFailure;
      TPxWriterBase("GIF", progress).WriteFailed();
    } else if (frames > 1) {
      Stream.Truncate(start + int64_t(data.size()));
    }
  }
  FinishWork();
}

void TPixMIO::SaveToFileGIF(const std::filesystem::path& FileName, bool SelectedOnly) {
  if (fImages) fImages->FileName = FileName;
  int frames = 0;
  std::vector<uint8_t> data = BuildGif(SelectedOnly, frames);
  FinishWork();
  if (Aborting) return;
  FinishGifData(data, LoopCount, 0, 0);
  TPxSafeFileWriter out(FileName);
  if (!out.Stream().WriteExact(data.data(), data.size())) {
    TProgressRec progress(Aborting);
    progress.Failure = &LastFailure;
    TPxWriterBase("GIF", progress).WriteFailed();
    return;
  }
  out.Commit();
}

} // namespace pixkit

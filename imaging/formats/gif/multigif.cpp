// TPixMIO: a collection of images written as one animated GIF.
#include "formats/gif/multigif.h"

#include "formats/gif/gifcodec.h"
#include "base/pxsafesave.h"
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

// Image number Image of the collection as frame Frame of the GIF that starts at the stream's
// position.
void TPixMIO::WriteFrame(TPxStream& Stream, int Image, int Frame, TProgressRec& Inner) {
  TIOParams& params = fImages->Params(Image);
  params.SetImageIndex(Frame);
  TPxBitmap work(fImages->Image(Image));
  work.HasAlphaChannel(true); // an alpha channel that is all 255 adds no transparent entry
  work.DefaultDitherMethod = DefaultDitherMethod;
  if (PxGlobals().AutoSetBitDepth) params.UpdateBitDepth(work.PixelFormat(), ioGIF);
  if (Frame == 0)
    WriteGif(Stream, work, params, Inner);
  else
    InsertGifFrame(Stream, work, params, Inner);
}

void TPixMIO::SaveToStreamGIF(TPxStream& Stream, bool SelectedOnly) {
  Aborting = false;
  LastFailure.Clear();
  const bool bySelection = SelectedOnly && fView;
  const std::vector<int> selected = bySelection ? fView->SelectedImages() : std::vector<int>();
  const int count = !fImages ? 0 : bySelection ? int(selected.size()) : fImages->ImageCount();
  if (count == 0) return FinishWork();

  SetTask(pxtSaving);
  TProgressRec outer(Aborting), inner(Aborting);
  outer.OnProgress = OnProgress;
  outer.Sender = this;
  outer.Failure = inner.Failure = &LastFailure;
  const int64_t start = Stream.Position();
  for (int k = 0; k < count && !Aborting; ++k) {
    const int image = bySelection ? selected[size_t(k)] : k;
    Stream.Seek(start);
    WriteFrame(Stream, image, k, inner);
    outer.Report(int(int64_t(k) * 100 / count));
  }
  FinishWork();
}

void TPixMIO::SaveToFileGIF(const std::filesystem::path& FileName, bool SelectedOnly) {
  if (fImages) fImages->FileName = FileName;
  TPxMemoryStream stream;
  SaveToStreamGIF(stream, SelectedOnly);
  if (Aborting) return;
  std::vector<uint8_t> data(stream.Data(), stream.Data() + stream.Size());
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

// TPixIO entry points for JPEG.
#include <algorithm>
#include <new>

#include "formats/jpeg/jpegcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

bool TPixIO::LoadFromStreamJpeg(TPxStream& Stream) {
  BeginLoad();
  TIOParams& params = Params();
  // Read before decoding because the header precedes the JPEG data. A negative value means there
  // is no known end, and the final seek is skipped.
  const int64_t dataEnd = ReadJpegStreamHeader(Stream);
  TProgressRec progress = MakeProgress();
  try {
    ReadJpeg(Stream, nullptr, PxBitmap(), params.NativePixelFormat, -1, true, true, false, true,
             false, false, progress, params);
  } catch (const EPxJpegException&) {
    // Turning the exception into Aborting lets the method carry on to EndLoad, which closes the
    // work begun by BeginLoad.
    SetAborting(true);
  } catch (const std::bad_alloc&) {
    SetAborting(true);
  }
  JpegDpiFromExif(params);
  params.UpdateDpi(dpiCheckValidity);
  // The announced length is not trusted beyond the end of the stream.
  if (dataEnd >= 0) Stream.Seek(std::min(dataEnd, Stream.Size()));
  return EndLoad(ioJPEG, nullptr);
}

void TPixIO::SaveToStreamJpeg(TPxStream& Stream) {
  BeginSave(ioJPEG);
  // Must outlive image, which may refer to the converted bitmap that copy owns.
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap& image = BitmapForWriting(copy, {px1g, px24RGB}, px24RGB);
  TIOParams& params = Params();
  const int64_t header = StreamHeaders ? WriteJpegStreamHeader(Stream) : -1;
  if (StreamHeaders && header < 0) SetAborting(true);
  if (!Aborting()) {
    TProgressRec progress = MakeProgress();
    UpdateJpegMarkersForSave(params, progress, &image);
    WriteJpeg(Stream, image, params, progress);
  }
  // The header is completed after the data has been written, using the position kept from the
  // start; -1 means none was requested or writing it failed.
  if (header >= 0 && !Aborting() && !FinishJpegStreamHeader(Stream, header)) SetAborting(true);
  EndSave(ioJPEG);
}

} // namespace pixkit

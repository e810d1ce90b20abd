// Writing all images of a collection as one animated GIF.
//
// Each image is written with the GIF options of its own parameter block (delay, disposal,
// position, transparency, bit depth), in one pass: the first as a complete one-frame GIF, every
// further one after it with a local colour table. The file form then adds the looping extension
// that LoopCount asks for.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"
#include "model/pxsettings.h"
#include "model/pxtypes.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;
class TPxGifBuilder;

enum TPxTask : int {
  pxtUnknown,
  pxtLoading,
  pxtSaving,
  pxtOtherIO,
  pxtAcquisition,
  pxtPrinting,
  pxtFilling,
  pxtProcessing,
  pxtAnalysis,
  pxtResampling,
  pxtRotating,
  pxtLayers,
  pxtSearching,
};

// An ordered collection of images, each with its own parameter block.
class TPxImageCollection {
public:
  virtual ~TPxImageCollection() = default;
  virtual int ImageCount() = 0;
  virtual const TPxBitmap& Image(int Index) = 0;
  virtual TIOParams& Params(int Index) = 0;

  std::filesystem::path FileName; // set by the writers, also when writing failed
};

// A collection that is shown, with an ordered multi-selection.
class TPxImageView : public TPxImageCollection {
public:
  virtual std::vector<int> SelectedImages() = 0;

  TPxTask ProgressTask = pxtUnknown;
};

class TPixMIO {
public:
  TPixMIO() = default;
  explicit TPixMIO(TPxImageCollection* Images) : fImages(Images) {}
  explicit TPixMIO(TPxImageView* View) : fImages(View), fView(View) {}

  // Writes the GIF at the stream's position; no looping extension is added.
  void SaveToStreamGIF(TPxStream& Stream, bool SelectedOnly = false);
  // Writes the looping GIF in memory and replaces FileName with it once it is complete. An
  // aborted or failed write leaves an existing file as it was. Raises std::system_error when
  // the file cannot be replaced.
  void SaveToFileGIF(const std::filesystem::path& FileName, bool SelectedOnly = false);

  TIOParams& Params(int Index) { return fImages->Params(Index); }

  bool Aborting = false;
  // Why the last save failed ("GIF: sides above 65535 pixels cannot be stored").
  TPxFailure LastFailure;
  // The looping extension of SaveToFileGIF: 0 repeats without end, N repeats N times after the
  // first showing (the count stored in the "NETSCAPE2.0" extension, as GIF_LoopCount reads it
  // back), -1 writes none (the animation shows once).
  int LoopCount = 0;
  TPxDitherMethod DefaultDitherMethod = PxGlobals().DefaultDitherMethod;
  TPxTask ProgressTask = pxtUnknown;
  TPxProgressEvent OnProgress;
  std::function<void(void* Sender)> OnFinishWork;

private:
  void SetTask(TPxTask Task);
  void FinishWork();
  void WriteFrame(TPxGifBuilder& Gif, int Image, int Frame, TProgressRec& Inner);
  // The frames in one pass (those written before an abort, when one comes), without the
  // looping extension; empty when there is nothing to write.
  std::vector<uint8_t> BuildGif(bool SelectedOnly, int& Frames);

  TPxImageCollection* fImages = nullptr;
  TPxImageView* fView = nullptr;
};

} // namespace pixkit

// TPixMView: an unshown container of frames, each with its own I/O parameter block. Used to
// hand several frames to a multi-frame writer.
#pragma once

#include <memory>
#include <vector>

#include "model/pxbitmaps.h"
#include "model/tioparams.h"

class TPixMView {
public:
  // Appends an empty frame, makes it the current one and returns its index.
  int AppendImage();
  // Frame Index becomes a copy of Source. Raises pixkit::EListError for a bad index.
  void SetImage(int Index, const pixkit::TPxBitmap& Source);
  void Clear();

  int ImageCount() const { return int(fFrames.size()); }
  int CurrentIndex() const { return fCurrent; }
  pixkit::TPxBitmap& Image(int Index) { return *At(Index).Bitmap; }
  pixkit::TPxBitmap& CurrentImage() { return Image(fCurrent); }
  pixkit::TIOParams& Params(int Index) { return *At(Index).Params; }

private:
  struct TFrame {
    std::unique_ptr<pixkit::TPxBitmap> Bitmap;
    std::unique_ptr<pixkit::TIOParams> Params;
  };
  TFrame& At(int Index);

  std::vector<TFrame> fFrames;
  int fCurrent = -1;
};

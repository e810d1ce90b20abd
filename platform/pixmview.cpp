/*
 * Keeps a list of separately allocated bitmap and parameter pairs; appending makes the new frame
 * current, clearing resets the current index to -1, and each access by index passes one range
 * check.
 */
#include "pixmview.h"

using namespace pixkit;

int TPixMView::AppendImage() {
  TFrame frame;
  frame.Bitmap = std::make_unique<TPxBitmap>();
  frame.Params = std::make_unique<TIOParams>(frame.Bitmap.get(), true);
  fFrames.push_back(std::move(frame));
  fCurrent = int(fFrames.size()) - 1;
  return fCurrent;
}

void TPixMView::SetImage(int Index, const TPxBitmap& Source) {
  At(Index).Bitmap->Assign(Source);
}

void TPixMView::Clear() {
  fFrames.clear();
  fCurrent = -1;
}

TPixMView::TFrame& TPixMView::At(int Index) {
  if (Index < 0 || Index >= int(fFrames.size())) throw EListError(Index);
  return fFrames[size_t(Index)];
}

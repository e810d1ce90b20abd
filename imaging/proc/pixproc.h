// TPixProc: the editing operations on one image: undo history, crop and clipboard, resampling,
// colour casting and transparency. The processor reaches its viewer and the clipboard only
// through the interfaces of host/pxhost.h.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/pxhost.h"
#include "model/pxbitmaps.h"

namespace pixkit {

enum TPxUndoSource : int {
  pxuUnknown = 0,
  pxuImage = 1,
  pxuSelection = 2,
  pxuObject = 3,
  pxuLayer = 4,
  pxuFullLayer = 5,
  pxuObjectsAndLayers = 6,
};

struct TPxUndoStoreInfo {
  std::string Caption;
  TPxUndoSource Source = pxuUnknown;
  int Operation = 0;
  int MViewIndex = -1;
  int LayerIndex = -1;
};

// Saved states, index 0 the oldest. Reading an entry outside the list gives neutral values
// (empty caption, pxuUnknown, 0, -1, no object); writing there does nothing.
class TPxUndoStore {
public:
  // Appends a state with an empty caption and layer index -1.
  void Add(std::unique_ptr<TPxBitmap> Object, TPxUndoSource Source, int MViewIndex, int Operation);
  // Removes one entry; with FreeObject false its state is handed back instead of freed.
  std::unique_ptr<TPxBitmap> ClearAt(int Index, bool FreeObject = true);
  void ClearAll() { fEntries.clear(); }
  int Count() const { return int(fEntries.size()); }

  TPxBitmap* Object(int Index) const;
  std::string Caption(int Index) const;
  void SetCaption(int Index, const std::string& Value);
  TPxUndoSource Source(int Index) const;
  void SetSource(int Index, TPxUndoSource Value);
  int Operation(int Index) const;
  void SetOperation(int Index, int Value);
  int MViewIndex(int Index) const;
  void SetMViewIndex(int Index, int Value);
  int LayerIndex(int Index) const;
  void SetLayerIndex(int Index, int Value);
  const TPxUndoStoreInfo* Info(int Index) const;

private:
  struct Entry {
    std::unique_ptr<TPxBitmap> Object;
    TPxUndoStoreInfo Info;
  };
  bool Valid(int Index) const { return Index >= 0 && Index < Count(); }
  std::vector<Entry> fEntries;
};

// Formats accepted by an operation (bit i = TPxPixelFormat i); empty: any format.
using TPxFormatSet = unsigned;
constexpr TPxFormatSet PxFormats(std::initializer_list<TPxPixelFormat> Formats) {
  TPxFormatSet s = 0;
  for (TPxPixelFormat f : Formats) s |= 1u << unsigned(f);
  return s;
}

constexpr TColor clNone = 0x1FFFFFFF;

class TPixProc {
public:
  // Works on Bitmap (not owned). With a viewer the processor asks it for the selection, the
  // background, the resolution and repaints; AutoUndo starts on, as for a processor that a
  // viewer owns.
  explicit TPixProc(TPxBitmap* Bitmap = nullptr, TPxViewerHost* Viewer = nullptr);
  ~TPixProc();
  TPixProc(const TPixProc&) = delete;
  TPixProc& operator=(const TPixProc&) = delete;

  TPxBitmap* PxBitmap() const { return fPxBitmap; }
  void SetPxBitmap(TPxBitmap* Value) { fPxBitmap = Value; }
  TPxViewerHost* Viewer() const { return fViewer; }
  void SetViewer(TPxViewerHost* Value) { fViewer = Value; }
  // The clipboard used; null means PxDefaultClipboard().
  void SetClipboard(TPxClipboard* Value) { fClipboard = Value; }

  bool AutoUndo = false;
  // Convert images whose format an operation does not accept (see docs/editing.md).
  bool AutoConversion = true;
  // Background used without a viewer.
  TColor Background = 0xFFFFFF;
  TPxLocation UndoLocation = pxFile;
  int MViewIndex = -1;

  std::function<void(TPixProc* Sender, TPxUndoSource Source)> OnSaveUndo;
  // May take a restore over: set Handled to skip the built-in one.
  std::function<void(TPixProc* Sender, bool IsUndo, TPxUndoSource Source, bool& Handled)>
      OnUndoRedo;
  std::function<void(void* Sender, int Percent)> OnProgress;
  std::function<void(TPixProc* Sender)> OnFinishWork;

  // ---- Undo history
  // True when a state was saved (limit 0, no usable image or an image under 2 x 2 save nothing).
  bool SaveUndo(const std::string& Caption = "", TPxUndoSource Source = pxuImage,
                bool ClearRedo = true, int Operation = 0, const TPxBitmap* UndoBmp = nullptr);
  bool SaveUndoCaptioned(const std::string& Caption, TPxUndoSource Source = pxuImage);
  void Undo(bool AutoUndoRedo = false) { UndoAt(0, AutoUndoRedo); }
  // Restores the entry Position steps back from the newest (0 = newest).
  void UndoAt(int Position, bool AutoUndoRedo = false);
  // Takes back the newest undo of the automatic mode: the current image joins the undo history
  // under Caption and the newest redo state is restored and leaves the redo history. False when
  // there is nothing to redo or no usable image.
  bool Redo(const std::string& Caption = "");
  void ClearUndo();
  void ClearAllUndo() { fUndoList.ClearAll(); }
  void ClearUndoAt(int Position);
  void ClearAllRedo() { fRedoList.ClearAll(); }
  int UndoCount() const { return fUndoList.Count(); }
  int RedoCount() const { return fRedoList.Count(); }
  bool CanUndo() const { return UndoCount() > 0; }
  int UndoLimit() const { return fUndoLimit; }
  // Existing entries are trimmed at the next save.
  void SetUndoLimit(int Value) { fUndoLimit = Value < 0 ? 0 : Value; }
  std::string UndoCaptions(int Index) const;
  const TPxUndoStore& UndoList() const { return fUndoList; }
  const TPxUndoStore& RedoList() const { return fRedoList; }

  // ---- Crop and clipboard
  void CropSel(bool TransparencyOnly = false, TColor FillColor = clNone);
  bool SelCopyToClip(bool IncludePixkitFormat = true);
  bool SelCutToClip(bool IncludePixkitFormat = true, bool CutAlpha = false);
  bool SelPasteFromClip(bool MergeAlpha = true, bool MaintainAspectRatio = false,
                        bool CanStretch = false);

  // ---- Resampling
  void Resample(int NewWidth, int NewHeight, TResampleFilter FilterType = rfNone,
                bool MaintainAspectRatio = false);
  // Target receives the resized copy; the image is unchanged.
  void ResampleTo(TPxBitmap& Target, int TargetWidth, int TargetHeight,
                  TResampleFilter FilterType = rfNone, bool MaintainAspectRatio = false);

  // ---- Colour casting and transparency
  void CastColor(int BmpX, int BmpY, TColor NewColor, int Tolerance, int SampleSize = 1,
                 bool MaxFilter = false, int NewAlpha = -1);
  void CastColor(int BmpX, int BmpY, TRGB NewColor, int Tolerance, int SampleSize = 1,
                 bool MaxFilter = false, int NewAlpha = -1) {
    CastColor(BmpX, BmpY, TRGB2TColor(NewColor), Tolerance, SampleSize, MaxFilter, NewAlpha);
  }
  void CastAlpha(int BmpX, int BmpY, int NewAlpha, int Tolerance, int SampleSize = 1,
                 bool MaxFilter = false, TColor ColorFill = clNone);
  void SetTransparentColors(TRGB MinColor, TRGB MaxColor, int Alpha);
  // The viewer's alpha removal: drops (or with Merge blends and drops) the alpha channel.
  void RemoveAlphaChannel(bool Merge = false);

private:
  // The image when it is present and usable (the viewer is ready), else null.
  TPxBitmap* UsableBitmap() const;
  // The selection mask when the viewer reports a selection, else null.
  const TPxMask* Selection() const;
  TColor BackgroundColor() const;
  void DpiOf(int& DpiX, int& DpiY) const;
  TPxClipboard* Clipboard() const;
  void ImageChanged();
  void Progress(int Percent);

  void RestoreEntry(int Index);
  bool WriteToClipboard(const TPxBitmap& Image, const TPxMask* Mask);
  // The first readable format; DpiX and DpiY receive a BMP header's resolution (else 0).
  bool ReadFromClipboard(TPxClipboard& Clip, TPxBitmap& Image, bool AnyImageType, int& DpiX,
                         int& DpiY);
  void PasteIntoSelection(TPxBitmap& Pasted, const TPxMask& Mask, bool MergeAlpha,
                          bool MaintainAspectRatio);

  // The processing frame shared by the casts: returns the image to work on (the image itself
  // or a copy of the selection's box), or null when the format cannot be made acceptable.
  class Frame;
  friend class Frame;

  TPxBitmap* fPxBitmap = nullptr;
  TPxViewerHost* fViewer = nullptr;
  TPxClipboard* fClipboard = nullptr;
  TPxUndoStore fUndoList;
  TPxUndoStore fRedoList;
  int fUndoLimit = 1;
};

} // namespace pixkit

// TPixProc: the undo store, the undo and redo histories, and what the processor shares with
// every operation (the usable image, the viewer's selection, background and resolution).
#include "model/pxsettings.h"
#include "proc/pixproc.h"

namespace pixkit {

// ---- TPxUndoStore

void TPxUndoStore::Add(std::unique_ptr<TPxBitmap> Object, TPxUndoSource Source, int MViewIndex,
                       int Operation) {
  // New entries go to the end, so index 0 is the oldest and Count() - 1 the newest. The caption
  // and layer index are not parameters; callers set them on the last entry right after adding.
  Entry e;
  e.Object = std::move(Object);
  e.Info.Source = Source;
  e.Info.MViewIndex = MViewIndex;
  e.Info.Operation = Operation;
  fEntries.push_back(std::move(e));
}

// With FreeObject false the bitmap passes to the caller, which is how UndoAt moves entries to the
// redo history without copying pixels. Otherwise it is freed here and the result is null. Later
// entries move down by one index.
std::unique_ptr<TPxBitmap> TPxUndoStore::ClearAt(int Index, bool FreeObject) {
  if (!Valid(Index)) return nullptr;
  std::unique_ptr<TPxBitmap> object = std::move(fEntries[size_t(Index)].Object);
  fEntries.erase(fEntries.begin() + Index);
  if (FreeObject) object.reset();
  return object;
}

// The store keeps ownership: the pointer is good only until the entry is cleared.
TPxBitmap* TPxUndoStore::Object(int Index) const {
  return Valid(Index) ? fEntries[size_t(Index)].Object.get() : nullptr;
}

// Points into the entry itself, so copy what is needed before adding or clearing entries, as
// UndoAt does.
const TPxUndoStoreInfo* TPxUndoStore::Info(int Index) const {
  return Valid(Index) ? &fEntries[size_t(Index)].Info : nullptr;
}

std::string TPxUndoStore::Caption(int Index) const {
  return Valid(Index) ? fEntries[size_t(Index)].Info.Caption : std::string();
}
void TPxUndoStore::SetCaption(int Index, const std::string& Value) {
  if (Valid(Index)) fEntries[size_t(Index)].Info.Caption = Value;
}
TPxUndoSource TPxUndoStore::Source(int Index) const {
  return Valid(Index) ? fEntries[size_t(Index)].Info.Source : pxuUnknown;
}
void TPxUndoStore::SetSource(int Index, TPxUndoSource Value) {
  if (Valid(Index)) fEntries[size_t(Index)].Info.Source = Value;
}
int TPxUndoStore::Operation(int Index) const {
  return Valid(Index) ? fEntries[size_t(Index)].Info.Operation : 0;
}
void TPxUndoStore::SetOperation(int Index, int Value) {
  if (Valid(Index)) fEntries[size_t(Index)].Info.Operation = Value;
}
int TPxUndoStore::MViewIndex(int Index) const {
  return Valid(Index) ? fEntries[size_t(Index)].Info.MViewIndex : -1;
}
void TPxUndoStore::SetMViewIndex(int Index, int Value) {
  if (Valid(Index)) fEntries[size_t(Index)].Info.MViewIndex = Value;
}
int TPxUndoStore::LayerIndex(int Index) const {
  return Valid(Index) ? fEntries[size_t(Index)].Info.LayerIndex : -1;
}
void TPxUndoStore::SetLayerIndex(int Index, int Value) {
  if (Valid(Index)) fEntries[size_t(Index)].Info.LayerIndex = Value;
}

// ---- The processor's shared helpers

TPixProc::TPixProc(TPxBitmap* Bitmap, TPxViewerHost* Viewer)
    : AutoUndo(Viewer != nullptr), fPxBitmap(Bitmap), fViewer(Viewer) {}

TPixProc::~TPixProc() = default;

// Null means that operations must do nothing: there is no bitmap, or the viewer reports that its
// image is not ready.
TPxBitmap* TPixProc::UsableBitmap() const {
  if (!fPxBitmap) return nullptr;
  if (fViewer && !fViewer->ImageReady()) return nullptr;
  return fPxBitmap;
}

const TPxMask* TPixProc::Selection() const {
  if (!fViewer || !fViewer->Selected()) return nullptr;
  return fViewer->SelectionMask();
}

TColor TPixProc::BackgroundColor() const {
  return fViewer ? fViewer->BackgroundColor() : Background;
}

// Each axis falls back to the default separately, so a viewer that knows only one resolution keeps
// that one.
void TPixProc::DpiOf(int& DpiX, int& DpiY) const {
  DpiX = fViewer ? fViewer->DpiX() : 0;
  DpiY = fViewer ? fViewer->DpiY() : 0;
  if (DpiX <= 0) DpiX = PxGlobals().DefaultDpiX;
  if (DpiY <= 0) DpiY = PxGlobals().DefaultDpiY;
}

TPxClipboard* TPixProc::Clipboard() const {
  return fClipboard ? fClipboard : PxDefaultClipboard();
}

void TPixProc::ImageChanged() {
  if (fPxBitmap) fPxBitmap->Changed();
  if (fViewer) fViewer->ImageChanged();
}

void TPixProc::Progress(int Percent) {
  if (OnProgress) OnProgress(this, Percent);
}

// ---- Undo history

namespace {

// A full copy of Image in a store of its own: with pxFile the copy (alpha included) lives in a
// temporary disk file, which is unlinked as soon as it is open.
std::unique_ptr<TPxBitmap> SavedCopy(const TPxBitmap& Image, TPxLocation Location) {
  auto copy = std::make_unique<TPxBitmap>();
  // The threshold and location are set before Assign, so they already apply when the pixels are
  // stored.
  if (Location == pxFile) copy->MinFileSize = 0; // else the default threshold picks the store
  copy->SetLocation(Location);
  if (!copy->Assign(Image)) return nullptr;
  // The alpha channel exists only after Assign, so its storage is chosen separately here.
  TPxBitmap* alpha = copy->AlphaChannelOpt();
  if (alpha && Location == pxFile) {
    alpha->MinFileSize = 0;
    alpha->SetLocation(pxFile);
  }
  copy->SetModified(false);
  return copy;
}

} // namespace

// Stores UndoBmp if given, otherwise the current image. It returns false without touching either
// history when undo is disabled by a limit of 0 or less, the image is unusable, a side is under 2
// pixels or the copy fails.
bool TPixProc::SaveUndo(const std::string& Caption, TPxUndoSource Source, bool ClearRedo,
                        int Operation, const TPxBitmap* UndoBmp) {
  if (fUndoLimit <= 0) return false;
  TPxBitmap* image = UsableBitmap();
  if (!image) return false;
  const TPxBitmap& state = UndoBmp ? *UndoBmp : *image;
  if (state.Width() < 2 || state.Height() < 2) return false;
  // The copy is made before old entries are dropped, so a failed copy costs no history. With a
  // limit of 3 and 3 entries, the loop below removes the oldest and the new one makes 3 again.
  std::unique_ptr<TPxBitmap> copy = SavedCopy(state, UndoLocation);
  if (!copy) return false;
  while (fUndoList.Count() >= fUndoLimit) fUndoList.ClearAt(0);
  fUndoList.Add(std::move(copy), Source, MViewIndex, Operation);
  const int last = fUndoList.Count() - 1;
  if (!Caption.empty()) fUndoList.SetCaption(last, Caption);
  if (fViewer) fUndoList.SetLayerIndex(last, fViewer->LayerIndex());
  if (ClearRedo) fRedoList.ClearAll();
  if (OnSaveUndo) OnSaveUndo(this, Source);
  return true;
}

bool TPixProc::SaveUndoCaptioned(const std::string& Caption, TPxUndoSource Source) {
  // The false keeps the redo history in place.
  return SaveUndo(Caption, Source, false);
}

// Shows an undo entry without removing it. A handler of OnUndoRedo can take over by setting
// handled; ImageChanged runs either way.
void TPixProc::RestoreEntry(int Index) {
  bool handled = false;
  if (OnUndoRedo) OnUndoRedo(this, true, fUndoList.Source(Index), handled);
  if (!handled) {
    const TPxBitmap* saved = fUndoList.Object(Index);
    TPxBitmap* target = fPxBitmap;
    const int layer = fUndoList.LayerIndex(Index);
    if (fViewer && layer >= 0) {
      // Layers may have been removed since the save, so the index is limited to the last one:
      // layer 4 with 3 layers left becomes 2. If the viewer returns no bitmap, the processor's own
      // is the target.
      const int count = std::max(fViewer->LayersCount(), 1);
      if (TPxBitmap* l = fViewer->LayerBitmap(std::min(layer, count - 1))) target = l;
    }
    if (saved && target) target->Assign(*saved);
  }
  ImageChanged();
}

// Position counts back from the newest entry, which is 0. With AutoUndoRedo false the entry is
// only shown and both histories stay as they are.
void TPixProc::UndoAt(int Position, bool AutoUndoRedo) {
  if (!UsableBitmap()) return;
  const int n = fUndoList.Count();
  if (n == 0 || Position < 0 || Position >= n) return;
  const int index = n - 1 - Position;
  if (!AutoUndoRedo) {
    RestoreEntry(index);
    return;
  }
  // Automatic mode: the current image and the entries newer than the target go to the redo
  // history, then the target and everything newer leave the undo history.
  if (std::unique_ptr<TPxBitmap> now = SavedCopy(*fPxBitmap, UndoLocation))
    fRedoList.Add(std::move(now), pxuImage, MViewIndex, 0);
  // Runs from the newest down, so removals do not shift the indices still to visit, and the state
  // next after the target ends up last, where Redo looks first. With undo A, B, C, current image D
  // and Position 1, redo receives D then C, B is shown and undo keeps A.
  for (int i = n - 1; i > index; --i) {
    TPxUndoStoreInfo info = *fUndoList.Info(i);
    fRedoList.Add(fUndoList.ClearAt(i, false), info.Source, info.MViewIndex, info.Operation);
    fRedoList.SetCaption(fRedoList.Count() - 1, info.Caption);
    fRedoList.SetLayerIndex(fRedoList.Count() - 1, info.LayerIndex);
  }
  // The entry is cleared only after the restore, which still reads its bitmap, source and layer.
  RestoreEntry(index);
  fUndoList.ClearAt(index);
}

// Takes the last redo entry. The current image is first added to the undo history, so a following
// undo returns to it; a handler that sets handled skips both that and the assignment, but the
// entry is still used up.
bool TPixProc::Redo(const std::string& Caption) {
  if (!UsableBitmap() || fRedoList.Count() == 0) return false;
  const int last = fRedoList.Count() - 1;
  bool handled = false;
  if (OnUndoRedo) OnUndoRedo(this, false, fRedoList.Source(last), handled);
  if (!handled) {
    // The state redone from must stay undoable: without room for it nothing changes.
    std::unique_ptr<TPxBitmap> now = SavedCopy(*fPxBitmap, UndoLocation);
    // The count test is needed for a limit of 0 or less, where the second condition would hold for
    // an empty list and the loop would not end.
    if (!now || !fRedoList.Object(last)) return false;
    while (fUndoList.Count() > 0 && fUndoList.Count() >= fUndoLimit) fUndoList.ClearAt(0);
    fUndoList.Add(std::move(now), pxuImage, MViewIndex, 0);
    if (!Caption.empty()) fUndoList.SetCaption(fUndoList.Count() - 1, Caption);
    fPxBitmap->Assign(*fRedoList.Object(last));
  }
  fRedoList.ClearAt(last);
  ImageChanged();
  return true;
}

// Removes just the newest entry, not the whole history.
void TPixProc::ClearUndo() {
  if (fUndoList.Count() > 0) fUndoList.ClearAt(fUndoList.Count() - 1);
}

// Position counts back from the newest: with 4 entries, Position 1 removes index 2. A Position
// past the oldest gives a negative index, which is left to ClearAt's own check.
void TPixProc::ClearUndoAt(int Position) {
  if (Position < 0) return;
  fUndoList.ClearAt(fUndoList.Count() - 1 - Position);
}

std::string TPixProc::UndoCaptions(int Index) const {
  if (Index < 0) return {};
  return fUndoList.Caption(fUndoList.Count() - 1 - Index);
}

} // namespace pixkit

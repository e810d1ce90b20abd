// TPixProc: crop to the selection, copy, cut and paste through the clipboard.
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "proc/pixproc.h"
#include "proc/pixproc_clipformats.h"
#include "proc/pixproc_internal.h"
#include "ops/pxresample.h"

namespace pixkit {

using proc::Box;

namespace {

// The box of Image under the mask, background elsewhere; alpha goes along when Image has one.
TPxBitmap MaskedBox(const TPxBitmap& Image, const TPxMask& Mask, const Box& box, TColor bg) {
  TPxBitmap out;
  // On failure the empty bitmap is returned, and the callers test for it with IsEmpty().
  if (!out.Allocate(box.Width(), box.Height(), Image.PixelFormat(), proc::FillValueFor(Image, bg)))
    return out;
  Image.CopyPaletteTo(out);
  // Gives MaskCopy a channel to put the image's alpha into.
  if (Image.AlphaChannelOpt()) out.AlphaChannel();
  proc::MaskCopy(Image, out, box.x1, box.y1, 0, 0, box.Width(), box.Height(), Mask, box.x1, box.y1);
  if (TPxBitmap* a = out.AlphaChannelOpt()) a->SyncFull();
  return out;
}

// Closes the clipboard on every way out.
class ClipboardSession {
public:
  // fClip is null both when there is no clipboard and when Open() fails, so Close() runs only
  // after a successful Open(). Test the session as a bool before using -> or *.
  explicit ClipboardSession(TPxClipboard* c) : fClip(c && c->Open() ? c : nullptr) {}
  ~ClipboardSession() {
    if (fClip) fClip->Close();
  }
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;
  TPxClipboard* operator->() const { return fClip; }
  explicit operator bool() const { return fClip != nullptr; }
  TPxClipboard& operator*() const { return *fClip; }

private:
  TPxClipboard* fClip;
};

} // namespace

void TPixProc::CropSel(bool TransparencyOnly, TColor FillColor) {
  TPxBitmap* image = UsableBitmap();
  if (!image) return;
  const TPxMask* mask = Selection();
  Box box;
  if (mask && proc::SelectionBox(*mask, *image, box)) {
    if (AutoUndo) SaveUndo();
    // This branch keeps the image's size and colours: alpha is 0 outside the box and comes from
    // the mask inside it.
    if (TransparencyOnly) {
      TPxBitmap* alpha = image->AlphaChannel();
      alpha->Fill(0);
      for (int y = box.y1; y <= box.y2; ++y) // the mask's values become the alpha
        for (int x = box.x1; x <= box.x2; ++x)
          alpha->Scanline(y)[x] = uint8_t(mask->GetPixel(x, y));
      alpha->SyncFull();
    } else {
      // MaskedBox carries alpha along only when the image has it, and the merge with FillColor
      // below needs that channel.
      if (FillColor != clNone) image->AlphaChannel();
      TPxBitmap cropped = MaskedBox(*image, *mask, box, BackgroundColor());
      if (!cropped.IsEmpty()) {
        cropped.SwitchTo(*image); // the image keeps its parameters
        if (FillColor == clNone)
          image->HasAlphaChannel(true);
        else
          image->RemoveAlphaChannel(true, FillColor);
      }
    }
    // After a crop the selection's coordinates would still be those of the larger image.
    if (fViewer) fViewer->Deselect();
  }
  ImageChanged();
}

bool TPixProc::WriteToClipboard(const TPxBitmap& Image, const TPxMask* Mask) {
  // The limit applies to the whole image and not to the selected box, which may be smaller.
  if (Image.Width() < 2 || Image.Height() < 2) return false;
  const TPxBitmap* out = &Image;
  TPxBitmap masked;
  Box box;
  if (Mask && proc::SelectionBox(*Mask, Image, box)) {
    masked = MaskedBox(Image, *Mask, box, BackgroundColor());
    if (masked.IsEmpty()) return false;
    out = &masked;
  }
  // Opened only once the masked copy exists, so a failed copy leaves the clipboard's contents
  // alone.
  ClipboardSession clip(Clipboard());
  if (!clip) return false;
  clip->Clear();
  int dpiX = 0, dpiY = 0;
  DpiOf(dpiX, dpiY);
  // The BMP block alone decides the result. Raw and PNG are extras chosen by ClipboardCopyFormats,
  // and their failure is not reported.
  const bool placed = clip->SetData(kPxMimeBmp, PxEncodeBmpFile(*out, dpiX, dpiY));
  const unsigned formats = PxGlobals().ClipboardCopyFormats;
  if (formats & pxcfRaw) clip->SetData(kPxMimeRaw, PxEncodeRaw(*out));
  std::vector<uint8_t> png;
  if ((formats & pxcfPNG) && PxEncodePng(*out, dpiX, dpiY, png))
    clip->SetData(kPxMimePng, std::move(png));
  return placed;
}

bool TPixProc::SelCopyToClip(bool IncludePixkitFormat) {
  TPxBitmap* image = UsableBitmap();
  if (!image) return false;
  const bool ok = WriteToClipboard(*image, Selection());
  ImageChanged();
  return ok;
}

bool TPixProc::SelCutToClip(bool IncludePixkitFormat, bool CutAlpha) {
  TPxBitmap* image = UsableBitmap();
  // A cut needs a selection in the viewer, whereas SelCopyToClip copies the whole image when there
  // is none.
  if (!image || !fViewer || !fViewer->Selected()) return false;
  if (AutoUndo) SaveUndo();
  if (fViewer->AlphaShown()) image->AlphaChannel();
  const TPxMask* mask = fViewer->SelectionMask();
  Box box;
  const bool masked = mask && proc::SelectionBox(*mask, *image, box);
  // When the selection yields no box, the whole image is copied here and cleared below.
  const bool ok = WriteToClipboard(*image, masked ? mask : nullptr);
  // Nothing is erased unless the clipboard took the BMP block.
  if (ok) {
    const double bg = proc::FillValueFor(*image, BackgroundColor());
    if (masked) {
      // A background bitmap of the box's size, copied through the mask so that just the selected
      // pixels are erased. It gets the image's palette so that its pixel values mean the same
      // colours.
      TPxBitmap fill(box.Width(), box.Height(), image->PixelFormat(), bg);
      image->CopyPaletteTo(fill);
      TPxBitmap* alpha = image->AlphaChannelOpt();
      // Set aside so that MaskCopy replaces colours only; CutAlpha decides afterwards what happens
      // to the alpha.
      std::unique_ptr<TPxBitmap> keep = alpha ? image->DetachAlphaChannel() : nullptr;
      proc::MaskCopy(fill, *image, 0, 0, box.x1, box.y1, box.Width(), box.Height(), *mask, box.x1,
                     box.y1);
      if (keep) image->ReplaceAlphaChannel(std::move(keep));
      if (CutAlpha && image->AlphaChannelOpt())
        proc::MaskSetAlpha(*image->AlphaChannel(), *mask, box, 0);
    } else {
      image->Fill(bg);
      if (CutAlpha && image->AlphaChannelOpt()) image->AlphaChannel()->Fill(0);
    }
    if (TPxBitmap* alpha = image->AlphaChannelOpt()) alpha->SyncFull();
  }
  ImageChanged();
  return ok;
}

// Raw, PNG, BMP, then (AnyImageType) any other image type on offer. A block that does not
// decode is passed over for the next format.
bool TPixProc::ReadFromClipboard(TPxClipboard& Clip, TPxBitmap& Image, bool AnyImageType, int& DpiX,
                                 int& DpiY) {
  DpiX = DpiY = 0;
  std::vector<uint8_t> data;
  auto take = [&](const std::string& mime) {
    return Clip.HasFormat(mime) && Clip.GetData(mime, data) && !data.empty();
  };
  // The decoders fill a bitmap of their own and hand it over at the end, so an attempt that
  // returns false leaves Image as it was for the next one. Of these paths, only the BMP one sets
  // DpiX and DpiY.
  if (take(kPxMimeRaw) && PxDecodeRaw(data.data(), data.size(), Image)) return true;
  if (take(kPxMimePng) && PxDecodeImage(data.data(), data.size(), ioPNG, Image)) return true;
  if (take(kPxMimeBmp) && PxDecodeBmp(data.data(), data.size(), Image, DpiX, DpiY)) return true;
  if (!AnyImageType) return false;
  for (const std::string& mime : Clip.Formats()) {
    // rfind at position 0 is a prefix test. PNG and BMP have already been tried above.
    if (mime.rfind("image/", 0) != 0 || mime == kPxMimePng || mime == kPxMimeBmp) continue;
    if (take(mime) && PxDecodeImage(data.data(), data.size(), ioUnknown, Image)) return true;
  }
  return false;
}

void TPixProc::PasteIntoSelection(TPxBitmap& Pasted, const TPxMask& Mask, bool MergeAlpha,
                                  bool MaintainAspectRatio) {
  TPxBitmap& image = *fPxBitmap;
  Box box;
  if (!proc::SelectionBox(Mask, image, box)) return;
  int w = box.Width(), h = box.Height();
  if (MaintainAspectRatio) { // shrink the target to the pasted proportions, top-left fixed
    // Example: 400 x 200 into a box of 100 x 100 compares 40000 with 20000, so the height becomes
    // 200 * 100 / 400 = 50. Neither side drops below 1, and the products are formed in 64 bits.
    const int64_t pw = Pasted.Width(), ph = Pasted.Height();
    if (pw * h > ph * w)
      h = std::max(1, int(ph * w / pw));
    else
      w = std::max(1, int(pw * h / ph));
  }
  TPxBitmap fitted;
  if (!PxResample(Pasted, fitted, w, h, rfNone)) return;
  proc::ConvertLike(fitted, image);
  // The selection under the target, with transparent pasted pixels taken out.
  TPxMask target;
  if (!target.Allocate(w, h, 8)) return;
  const TPxBitmap* alpha = MergeAlpha ? fitted.AlphaChannelOpt() : nullptr;
  // The new mask starts at the target's top left corner, hence the offsets 0, 0 in MaskCopy. Its
  // values are just 255 or 0: a pasted pixel with alpha 1 gets the same 255 as an opaque one.
  for (int j = 0; j < h; ++j) {
    const uint8_t* m = Mask.Scanline(box.y1 + j);
    const uint8_t* a = alpha ? alpha->Scanline(j) : nullptr;
    uint8_t* out = target.Scanline(j);
    for (int i = 0; i < w; ++i)
      out[i] = proc::MaskSet(m, box.x1 + i, Mask.BitsPerPixel()) && (!a || a[i] != 0) ? 255 : 0;
  }
  proc::MaskCopy(fitted, image, 0, 0, box.x1, box.y1, w, h, target, 0, 0);
  if (TPxBitmap* imageAlpha = image.AlphaChannelOpt()) imageAlpha->SyncFull();
}

bool TPixProc::SelPasteFromClip(bool MergeAlpha, bool MaintainAspectRatio, bool CanStretch) {
  TPxBitmap* image = UsableBitmap();
  if (!image) return false;
  const TPxMask* mask = Selection();
  Box box;
  // With a selection only raw, PNG and BMP are accepted; without one, other image types will do as
  // well and the paste replaces the whole image.
  const bool intoSelection = mask && proc::SelectionBox(*mask, *image, box);
  TPxBitmap pasted;
  int dpiX = 0, dpiY = 0;
  {
    // The inner block closes the clipboard before the image is changed.
    ClipboardSession clip(Clipboard());
    if (!clip || !ReadFromClipboard(*clip, pasted, !intoSelection, dpiX, dpiY) || pasted.IsEmpty())
      return false;
  }
  // Comes after decoding, so a failed paste adds no undo step.
  if (AutoUndo) SaveUndo();
  if (intoSelection) {
    PasteIntoSelection(pasted, *mask, MergeAlpha, MaintainAspectRatio);
  } else {
    pasted.SwitchTo(*image);
    // A value of 0 means that the block gave no resolution.
    if (image->HasParams() && dpiX > 0) image->Params().DpiX = dpiX;
    if (image->HasParams() && dpiY > 0) image->Params().DpiY = dpiY;
  }
  ImageChanged();
  return true;
}

} // namespace pixkit

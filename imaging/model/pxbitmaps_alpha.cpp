// TPxBitmap: the alpha model (separate alpha bitmap or the 4th byte of px32RGB pixels).
#include <cmath>

#include "model/pxbitmaps.h"
#include "model/pxbitmaps_internal.h"
#include "model/pxsettings.h"

namespace pixkit {

namespace {

// Resamples an 8-bit alpha bitmap to w x h: nearest, or bilinear when smooth.
void ResampleAlpha(const TPxBitmap& src, TPxBitmap& dst, bool smooth) {
  // The scale factors divide by the target size and the lookups read the source, so both bitmaps
  // need at least one row and column, at one byte per pixel.
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  std::vector<int> xs(static_cast<size_t>(dw));
  // The column map is the same for every row, so it is built once. From 4 to 8 columns, x = 5
  // reads column 5 * 4 / 8 = 2. The 64-bit product keeps large widths from overflowing.
  for (int x = 0; x < dw; ++x) xs[size_t(x)] = int(int64_t(x) * sw / dw);
  for (int y = 0; y < dh; ++y) {
    uint8_t* out = dst.Scanline(y);
    if (!smooth) {
      const uint8_t* in = src.Scanline(int(int64_t(y) * sh / dh));
      for (int x = 0; x < dw; ++x) out[x] = in[xs[size_t(x)]];
      continue;
    }
    // Pixel centres are aligned, not corners. From 2 rows to 4, y = 1 gives 1.5 * 2 / 4 - 0.5 =
    // 0.25, a quarter of the way from row 0 to row 1; y = 0 gives -0.25 and is clamped to 0.
    double fy = std::clamp((y + 0.5) * sh / dh - 0.5, 0.0, double(sh - 1));
    int y0 = int(fy), y1 = std::min(y0 + 1, sh - 1);
    double wy = fy - y0;
    const uint8_t *r0 = src.Scanline(y0), *r1 = src.Scanline(y1);
    for (int x = 0; x < dw; ++x) {
      double fx = std::clamp((x + 0.5) * sw / dw - 0.5, 0.0, double(sw - 1));
      int x0 = int(fx), x1 = std::min(x0 + 1, sw - 1);
      double wx = fx - x0;
      double top = r0[x0] + (r0[x1] - r0[x0]) * wx;
      double bottom = r1[x0] + (r1[x1] - r1[x0]) * wx;
      out[x] = pxb::ClampByteD(std::floor(top + (bottom - top) * wy + 0.5));
    }
  }
}

} // namespace

// The separate bitmap is created on first use and stays owned by this object. Asking for it also
// moves the alpha location to iaAlphaChannel, so a caller that must keep the location has to
// restore it.
TPxBitmap* TPxBitmap::AlphaChannel() {
  fAlphaLocation = iaAlphaChannel;
  if (fIsAlpha) return nullptr; // an alpha bitmap has no alpha of its own
  if (!fAlphaChannel) {
    fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
  }
  return fAlphaChannel.get();
}

// With Validate set, a channel that is 255 throughout is deleted and reported as absent, which
// leaves pointers obtained earlier from AlphaChannel dangling.
bool TPxBitmap::HasAlphaChannel(bool Validate) {
  if (!fAlphaChannel) return false;
  if (Validate && fAlphaChannel->SyncFull()) {
    fAlphaChannel.reset();
    return false;
  }
  return true;
}

// Rescans the pixel data, without row padding, and stops at the first byte other than 255. A
// bitmap without rows counts as full.
bool TPxBitmap::SyncFull() {
  fFull = true;
  size_t len = size_t(pxb::DataBytes(fWidth, fBitCount));
  for (int y = 0; y < fHeight && fFull; ++y) {
    const uint8_t* row = Scanline(y);
    for (size_t i = 0; i < len; ++i)
      if (row[i] != 255) {
        fFull = false;
        break;
      }
  }
  return fFull;
}

// Needs a px24RGB image and a channel of equal size; RemoveAlphaChannel checks both. Each band
// writes only its own rows, so bands can run in parallel.
void TPxBitmap::MergeAlpha(TColor BackgroundColor) {
  const TRGB bg = TColor2TRGB(BackgroundColor);
  const TPxBitmap& alpha = *fAlphaChannel;
  PxParallelRows(fHeight, int64_t(fWidth) * 4, [&](int first, int last) {
    for (int y = first; y < last; ++y)
      pxb::MergeAlphaRow(Scanline(y), alpha.Scanline(y), fWidth, bg);
  });
}

void TPxBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  if (Merge && fPixelFormat == px24RGB && !IsEmpty() && fAlphaChannel->Width() == fWidth &&
      fAlphaChannel->Height() == fHeight)
    MergeAlpha(BackgroundColor);
  fAlphaChannel.reset();
  Changed();
}

// Takes ownership of Value. Null simply drops the current channel; anything else is marked as
// alpha, stripped of its own alpha, then brought to px8g and this image's size.
void TPxBitmap::ReplaceAlphaChannel(std::unique_ptr<TPxBitmap> Value) {
  if (fIsAlpha || Value.get() == fAlphaChannel.get()) return;
  fAlphaChannel = std::move(Value);
  if (!fAlphaChannel) return;
  fAlphaChannel->fIsAlpha = true;
  fAlphaChannel->fAlphaChannel.reset();
  fAlphaLocation = iaAlphaChannel;
  SyncAlphaChannel(false, false);
}

// Ownership passes to the caller and this image is left without a channel. The result can still be
// null, as an alpha bitmap never creates one.
std::unique_ptr<TPxBitmap> TPxBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
  if (!fAlphaChannel && CreateIfNotExists) AlphaChannel();
  return std::move(fAlphaChannel);
}

TPxAlphaLocation TPxBitmap::AlphaLocation() const {
  // iaRGBA only counts while the pixels have a fourth byte; in other formats the separate channel
  // is reported.
  return fAlphaLocation == iaRGBA && fPixelFormat != px32RGB ? iaAlphaChannel : fAlphaLocation;
}

void TPxBitmap::SetAlphaLocation(TPxAlphaLocation Value) {
  if (Value == fAlphaLocation) return;
  if (Value == iaRGBA) {
    if (!IsEmpty()) {
      // Only a channel with some transparency is worth copying into the fourth bytes; pixels
      // converted from another format already get 255 there.
      if (fAlphaChannel && !fAlphaChannel->SyncFull()) {
        SetPixelFormat(px32RGB);
        SynchronizeRGBA(false, false);
      } else {
        SetPixelFormat(px32RGB);
      }
    }
    fAlphaLocation = iaRGBA;
  } else {
    SynchronizeRGBA(true, false);
    fAlphaLocation = iaAlphaChannel;
  }
}

void TPxBitmap::SynchronizeRGBA(bool RGBAtoAlpha, bool UpdatePixelFormat) {
  if (IsEmpty() || fIsAlpha) return;
  if (RGBAtoAlpha) {
    if (fPixelFormat != px32RGB) return;
    // AlphaChannel changes the location as a side effect, so it is saved and put back.
    TPxAlphaLocation keep = fAlphaLocation;
    TPxBitmap* alpha = AlphaChannel();
    fAlphaLocation = keep;
    if (alpha->Width() != fWidth || alpha->Height() != fHeight) {
      SyncAlphaChannel(false, false);
      // The resize may have replaced the channel object, so the pointer is fetched again.
      alpha = fAlphaChannel.get();
    }
    bool full = true;
    for (int y = 0; y < fHeight; ++y) {
      const uint8_t* in = Scanline(y);
      uint8_t* out = alpha->Scanline(y);
      for (int x = 0; x < fWidth; ++x) {
        out[x] = in[4 * x + 3];
        full &= out[x] == 255;
      }
    }
    alpha->fFull = full;
    if (UpdatePixelFormat) {
      std::unique_ptr<TPxBitmap> a = std::move(fAlphaChannel);
      // Set before the format change, because SetPixelFormat would otherwise see iaRGBA and copy
      // the alpha out a second time.
      fAlphaLocation = iaAlphaChannel;
      SetPixelFormat(px24RGB);
      fAlphaChannel = std::move(a);
    }
  } else {
    if (UpdatePixelFormat && fPixelFormat != px32RGB) {
      std::unique_ptr<TPxBitmap> a = std::move(fAlphaChannel);
      SetPixelFormat(px32RGB);
      fAlphaChannel = std::move(a);
    }
    if (fPixelFormat != px32RGB) return;
    const TPxBitmap* alpha = fAlphaChannel.get();
    // A channel of another size or format is not read; the pixels become opaque instead.
    bool sized = alpha && alpha->Width() == fWidth && alpha->Height() == fHeight &&
                 alpha->PixelFormat() == px8g;
    for (int y = 0; y < fHeight; ++y) {
      uint8_t* out = Scanline(y);
      const uint8_t* in = sized ? alpha->Scanline(y) : nullptr;
      for (int x = 0; x < fWidth; ++x) out[4 * x + 3] = in ? in[x] : 255;
    }
  }
  Changed();
}

void TPxBitmap::SyncAlphaChannel(bool AntiAlias, bool ClearHiddenContent) {
  if (fIsAlpha) return;
  if (!fAlphaChannel) {
    if (ClearHiddenContent) return;
    AlphaChannel();
    return;
  }
  TPxBitmap& alpha = *fAlphaChannel;
  // The format comes first because the resampling below reads one byte per pixel.
  if (alpha.PixelFormat() != px8g) alpha.SetPixelFormat(px8g);
  if (!IsEmpty() && (alpha.Width() != fWidth || alpha.Height() != fHeight)) {
    if (alpha.IsEmpty()) {
      fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
    } else {
      auto sized = std::make_unique<TPxBitmap>();
      sized->fIsAlpha = true;
      sized->fLocation = fLocation;
      if (!sized->Allocate(fWidth, fHeight, px8g)) return;
      ResampleAlpha(alpha, *sized, AntiAlias);
      fAlphaChannel = std::move(sized);
    }
  }
  fAlphaChannel->SyncFull();
  if (ClearHiddenContent && fPixelFormat == px24RGB && !IsEmpty()) {
    for (int y = 0; y < fHeight; ++y) {
      TRGB* px = reinterpret_cast<TRGB*>(Scanline(y));
      const uint8_t* a = fAlphaChannel->Scanline(y);
      // Colour under zero alpha is invisible, so it is overwritten with zeros.
      for (int x = 0; x < fWidth; ++x)
        if (a[x] == 0) px[x] = TRGB{};
    }
  }
}

uint8_t TPxBitmap::GetAlpha(int x, int y) const {
  if (fAlphaLocation == iaRGBA && fPixelFormat == px32RGB) return Scanline(y)[4 * x + 3];
  if (!fAlphaChannel) return 255;
  return fAlphaChannel->Scanline(y)[x];
}

void TPxBitmap::SetAlpha(int x, int y, uint8_t Value) {
  if (fAlphaLocation == iaRGBA && fPixelFormat == px32RGB) {
    Scanline(y)[4 * x + 3] = Value;
    return;
  }
  TPxBitmap* alpha = AlphaChannel();
  if (!alpha) return;
  alpha->Scanline(y)[x] = Value;
  // Writing 255 does not set the flag again, since other pixels may still be transparent; only a
  // rescan can tell.
  if (Value != 255) alpha->fFull = false;
}

void TPxBitmap::AlphaFill(double Value, bool Scaled) {
  TPxBitmap* alpha = AlphaChannel();
  if (!alpha || alpha->IsEmpty()) return;
  if (!Scaled) {
    alpha->Fill(std::clamp(Value, 0.0, 255.0));
    return;
  }
  uint8_t table[256];
  // Each of the 256 possible values is scaled once and rounded to nearest: with Value 0.5, 101
  // becomes floor(50.5 + 0.5) = 51.
  for (int i = 0; i < 256; ++i) table[i] = pxb::ClampByteD(std::floor(i * Value + 0.5));
  for (int y = 0; y < alpha->Height(); ++y) {
    uint8_t* row = alpha->Scanline(y);
    for (int x = 0; x < alpha->Width(); ++x) row[x] = table[row[x]];
  }
  // Scaling can make the channel opaque or end its opacity, so the flag is recomputed.
  alpha->SyncFull();
  Changed();
}

} // namespace pixkit

// TPxBitmap: whole-image copies (Assign, CopyRectTo, Crop, Resize), tests and mask import.
#include "model/pxbitmaps.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "model/pxbitmaps_internal.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Copies count bits from src (starting at bit sx) to dst (starting at bit dx), MSB first.
void CopyBits(const uint8_t* src, int sx, uint8_t* dst, int dx, int count) {
  // When both starts lie on byte boundaries, whole bytes are moved first and the loop below gets
  // only the rest: 19 bits move as 2 bytes, leaving 3 bits.
  if ((sx & 7) == 0 && (dx & 7) == 0) {
    int bytes = count >> 3;
    std::memmove(dst + (dx >> 3), src + (sx >> 3), size_t(bytes));
    sx += bytes * 8;
    dx += bytes * 8;
    count -= bytes * 8;
  }
  // Each destination byte is read, changed in one bit and written back, so bits outside the range
  // keep their value.
  for (int i = 0; i < count; ++i, ++sx, ++dx) {
    bool on = src[sx >> 3] & (0x80 >> (sx & 7));
    uint8_t bit = uint8_t(0x80 >> (dx & 7));
    dst[dx >> 3] = on ? uint8_t(dst[dx >> 3] | bit) : uint8_t(dst[dx >> 3] & ~bit);
  }
}

// Mask of the meaningful bits of the last data byte of a row.
uint8_t LastByteMask(int width, int bitCount) {
  // Width 10 at 1 bit leaves 2 bits in the last byte, so the mask is 0xFF << 6, cut to 0xC0. The
  // product is taken in 64 bits because width x bitCount may exceed an int.
  int bits = int((int64_t(width) * bitCount) % 8);
  return bits == 0 ? 0xFF : uint8_t(0xFF << (8 - bits));
}

} // namespace

// Gives this bitmap the buffer of Canvas (same format) and Alpha as its alpha bitmap.
void TPxBitmap::AdoptCanvas(TPxBitmap& Canvas, std::unique_ptr<TPxBitmap> Alpha) {
  // The palette this bitmap had before the switch is put back after it, so the pixel indices
  // carried over by Crop and Resize keep their colours.
  std::vector<TRGB> palette = std::move(fPalette);
  int used = fPaletteUsed;
  Canvas.SwitchTo(*this);
  fPalette = std::move(palette);
  fPaletteUsed = used;
  // A null Alpha leaves the bitmap without an alpha channel.
  fAlphaChannel = std::move(Alpha);
  fFull = false;
  Changed();
}

// Copies geometry, pixels and palette, but neither alpha nor parameters. An empty source releases
// the buffer, takes over the format and counts as success. False means that no buffer could be
// allocated; both callers then free the image.
bool TPxBitmap::CopyPixelsFrom(const TPxBitmap& Source) {
  fBitAlignment = Source.fBitAlignment;
  fOrigin = Source.fOrigin;
  if (Source.IsEmpty()) {
    ReleaseBuffer();
    SetFormatFields(Source.fPixelFormat);
    return true;
  }
  // Reusing a buffer of the same geometry spares a fresh allocation; every byte is overwritten.
  bool reuse = fStorage && fWidth == Source.fWidth && fHeight == Source.fHeight &&
               fPixelFormat == Source.fPixelFormat && fRowLen == Source.fRowLen;
  // The reuse test does not compare fOrigin, which may have changed just above, so the row table
  // is rebuilt even though the buffer stays.
  if (reuse)
    BuildRowTable();
  else if (!AllocateBuffer(Source.fWidth, Source.fHeight, Source.fPixelFormat, false))
    return false;
  // The shorter of the two row lengths keeps the copy inside both buffers.
  size_t len = size_t(std::min(fRowLen, Source.fRowLen));
  for (int y = 0; y < fHeight; ++y) std::memcpy(Scanline(y), Source.Scanline(y), len);
  fPalette = Source.fPalette;
  fPaletteUsed = Source.fPaletteUsed;
  return true;
}

// Full copy: pixels, alpha, grey window and dither method, plus the I/O parameters on request. It
// succeeds or fails as a whole: if either the pixels or the alpha cannot be copied, the image is
// freed and false is returned.
bool TPxBitmap::AssignEx(const TPxBitmap& Source, bool AssignParams) {
  if (&Source == this) return true;
  bool ok = CopyPixelsFrom(Source);
  fFull = Source.fFull;
  fAlphaLocation = Source.fAlphaLocation;
  // An alpha bitmap takes no alpha of its own, which also ends the recursion after one level. In
  // the other branch the old channel is dropped, so it cannot stay behind over new pixels.
  if (ok && Source.fAlphaChannel && !fIsAlpha) {
    if (!fAlphaChannel) {
      fAlphaChannel = std::make_unique<TPxBitmap>();
      fAlphaChannel->fIsAlpha = true;
      fAlphaChannel->fLocation = fLocation;
    }
    ok = fAlphaChannel->AssignEx(*Source.fAlphaChannel, false);
    if (!ok) fAlphaChannel.reset();
  } else {
    fAlphaChannel.reset();
  }
  DefaultDitherMethod = Source.DefaultDitherMethod;
  BlackValue = Source.BlackValue;
  WhiteValue = Source.WhiteValue;
  // Without parameters in the source, this bitmap keeps the ones it has.
  if (AssignParams && Source.fIOParams) Params().Assign(*Source.fIOParams);
  if (!ok) FreeImage(true);
  Changed();
  return ok;
}

// Replaces the pixels but keeps this bitmap's own alpha channel; the source's alpha is ignored.
bool TPxBitmap::AssignImage(const TPxBitmap& Source) {
  if (&Source == this) return true;
  // The channel is held aside while CopyPixelsFrom releases or replaces the buffer, then put back.
  // It goes through SyncAlphaChannel only if its size no longer matches the new pixels.
  std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
  bool ok = CopyPixelsFrom(Source);
  fAlphaChannel = std::move(alpha);
  if (!ok)
    FreeImage(true);
  else if (fAlphaChannel && !IsEmpty() &&
           (fAlphaChannel->fWidth != fWidth || fAlphaChannel->fHeight != fHeight))
    SyncAlphaChannel(false, false);
  Changed();
  return ok;
}

// Copies a rectangle without scaling. Pixels are written for px1g to px1g, px1g to px24RGB, and
// equal formats of whole bytes per pixel; with other pairs the destination pixels stay as they
// are. Dest.Changed() is called even if clipping leaves nothing to copy.
void TPxBitmap::CopyRectTo(TPxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int RectWidth,
                           int RectHeight, bool CopyAlpha) const {
  if (RectWidth < 1 || RectHeight < 1) return;
  // The alpha copy gets the unclipped rectangle because the nested call clips for itself. The
  // destination alpha stays marked full only if both channels were full beforehand. A copy within
  // one bitmap leaves its alpha alone.
  if (CopyAlpha && fAlphaChannel && !Dest.fIsAlpha && &Dest != this) {
    TPxBitmap* destAlpha = Dest.AlphaChannel();
    bool full = fAlphaChannel->fFull && destAlpha->fFull;
    fAlphaChannel->CopyRectTo(*destAlpha, SrcX, SrcY, DstX, DstY, RectWidth, RectHeight, false);
    destAlpha->fFull = full;
  }
  // Clip in 64 bits: a start left of (above) either image moves both starts by the same amount.
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = RectWidth, h = RectHeight;
  // With SrcX = -5, DstX = 2 and RectWidth = 20 the shift is 5, giving sx = 0, dx = 7 and w = 15.
  // The right and bottom edges are cut afterwards, from the shifted starts.
  int64_t shiftX = std::max<int64_t>({0, -sx, -dx}), shiftY = std::max<int64_t>({0, -sy, -dy});
  sx += shiftX, dx += shiftX, w -= shiftX;
  sy += shiftY, dy += shiftY, h -= shiftY;
  w = std::min({w, int64_t(fWidth) - sx, int64_t(Dest.fWidth) - dx});
  h = std::min({h, int64_t(fHeight) - sy, int64_t(Dest.fHeight) - dy});
  if (w >= 1 && h >= 1) {
    const TPxPixelFormat from = fPixelFormat, to = Dest.fPixelFormat;
    // This is 0 for 1-bit images, which the bpp > 0 test below keeps away from the byte copy.
    const int bpp = fBitCount / 8;
    for (int64_t r = 0; r < h; ++r) {
      const uint8_t* in = Scanline(int(sy + r));
      uint8_t* out = Dest.Scanline(int(dy + r));
      if (from == px1g && to == px1g) {
        CopyBits(in, int(sx), out, int(dx), int(w));
      } else if (from == px1g && to == px24RGB) {
        for (int64_t x = 0; x < w; ++x) {
          int bit = int(sx + x);
          uint8_t v = (in[bit >> 3] & (0x80 >> (bit & 7))) ? 255 : 0;
          std::memset(out + (dx + x) * 3, v, 3);
        }
      } else if (from == to && bpp > 0) {
        std::memmove(out + dx * bpp, in + sx * bpp, size_t(w * bpp));
      }
    }
    // Indices are copied raw, so they need the source palette. It is handed over only if the copy
    // covers all of Dest or Dest's palette is still all zero; otherwise the pixels outside the
    // rectangle would change colour.
    if (from == px8p && to == px8p && &Dest != this) {
      bool whole = dx == 0 && dy == 0 && w == Dest.fWidth && h == Dest.fHeight;
      bool zero = std::all_of(Dest.fPalette.begin(), Dest.fPalette.end(),
                              [](TRGB c) { return c == TRGB{}; });
      if (whole || zero) CopyPaletteTo(Dest);
    }
  }
  Dest.Changed();
}

// The corners are inclusive and may lie outside the image, which then grows: x1 = -10 and x2 = 109
// on a width of 100 give a width of 120, with the old pixels starting at x = 10. If the canvas
// cannot be allocated, the image stays unchanged.
void TPxBitmap::Crop(int x1, int y1, int x2, int y2, TColor FillColor) {
  if (IsEmpty() || x2 < x1 || y2 < y1) return;
  if (x1 == 0 && y1 == 0 && x2 == fWidth - 1 && y2 == fHeight - 1) return;
  // Taken in 64 bits since x2 - x1 + 1 can overflow an int for far apart corners.
  int64_t w64 = int64_t(x2) - x1 + 1, h64 = int64_t(y2) - y1 + 1;
  if (w64 > PxMaxImageSide() || h64 > PxMaxImageSide()) return;
  const int w = int(w64), h = int(h64);
  const bool transparent = FillColor == TColor(kPxTransparentFill);
  TPxBitmap canvas;
  canvas.fLocation = fLocation;
  canvas.fBitAlignment = fBitAlignment;
  canvas.fOrigin = fOrigin;
  canvas.MinFileSize = MinFileSize;
  if (!canvas.AllocateBuffer(w, h, fPixelFormat)) return;
  // A crop that lies wholly inside overwrites every canvas pixel, so filling first would be
  // wasted.
  const bool inside = x1 >= 0 && y1 >= 0 && x2 < fWidth && y2 < fHeight;
  if (!transparent && !inside) canvas.Fill(double(FillColor));
  CopyRectTo(canvas, x1, y1, 0, 0, w, h, false);
  std::unique_ptr<TPxBitmap> alpha;
  if (fAlphaChannel) {
    alpha = CreateAsAlphaChannel(w, h, fLocation);
    if (transparent) alpha->Fill(0);
    fAlphaChannel->CopyRectTo(*alpha, x1, y1, 0, 0, w, h, false);
    // The new channel is a mix of fill and copied pixels, so its full flag has to be worked out
    // from the result.
    alpha->SyncFull();
  }
  AdoptCanvas(canvas, std::move(alpha));
}

// Changes the canvas size without scaling the pixels; the alignments decide where the old image
// lands. A zero side frees the image, a negative one throws.
void TPxBitmap::Resize(int NewWidth, int NewHeight, double BackgroundValue, int FillAlpha,
                       TPxHAlign HorizAlign, TPxVAlign VertAlign) {
  if (NewWidth < 0 || NewHeight < 0) throw EPxException("Invalid size");
  if (NewWidth == fWidth && NewHeight == fHeight) return;
  if (NewWidth == 0 || NewHeight == 0) {
    FreeImage(true);
    Changed();
    return;
  }
  const bool transparent = BackgroundValue == kPxTransparentFill;
  const int fillAlpha = transparent ? 0 : std::clamp(FillAlpha, 0, 255);
  if (IsEmpty()) {
    Allocate(NewWidth, NewHeight, fPixelFormat == pxNull ? px24RGB : fPixelFormat, BackgroundValue,
             fillAlpha);
    return;
  }
  // Alignment 1 centres, 2 moves to the far edge, and other values give 0. Centring 100 in 151
  // gives 25. Shrinking gives a negative offset: 100 to 51 yields -24, which CopyRectTo turns into
  // a source start of 24.
  auto offset = [](int oldSize, int newSize, int align) {
    return align == 1 ? (newSize - oldSize) / 2 : (align == 2 ? newSize - oldSize : 0);
  };
  const int dx = offset(fWidth, NewWidth, HorizAlign), dy = offset(fHeight, NewHeight, VertAlign);
  TPxBitmap canvas;
  canvas.fLocation = fLocation;
  canvas.fBitAlignment = fBitAlignment;
  canvas.fOrigin = fOrigin;
  canvas.MinFileSize = MinFileSize;
  if (!canvas.AllocateBuffer(NewWidth, NewHeight, fPixelFormat)) return;
  canvas.Fill(transparent ? double(0xFFFFFF) : BackgroundValue);
  CopyRectTo(canvas, 0, 0, dx, dy, fWidth, fHeight, false);
  std::unique_ptr<TPxBitmap> alpha;
  // An image without alpha gets a channel only if it grows in some direction and the added area is
  // not opaque. The old image's rectangle is then set to 255, with inclusive corners.
  bool grows = NewWidth > fWidth || NewHeight > fHeight;
  if (fAlphaChannel || (grows && fillAlpha < 255)) {
    alpha = CreateAsAlphaChannel(NewWidth, NewHeight, fLocation);
    alpha->Fill(fillAlpha);
    if (fAlphaChannel)
      fAlphaChannel->CopyRectTo(*alpha, 0, 0, dx, dy, fWidth, fHeight, false);
    else
      alpha->FillRect(dx, dy, dx + fWidth - 1, dy + fHeight - 1, 255);
    alpha->SyncFull();
  }
  AdoptCanvas(canvas, std::move(alpha));
}

// ---- Whole-image tests

bool TPxBitmap::IsGrayScale(int Tolerance) const {
  auto grey = [Tolerance](int r, int g, int b) {
    return std::abs(r - b) <= Tolerance && std::abs(b - g) <= Tolerance;
  };
  switch (fPixelFormat) {
  // The whole palette is tested, whether or not a pixel uses the entry.
  case px8p:
    return std::all_of(fPalette.begin(), fPalette.end(),
                       [&](TRGB c) { return grey(c.r, c.g, c.b); });
  case px24RGB:
  case px32RGB: {
    const int step = fBitCount / 8;
    for (int y = 0; y < fHeight; ++y) {
      const uint8_t* p = Scanline(y);
      for (int x = 0; x < fWidth; ++x, p += step)
        if (!grey(p[2], p[1], p[0])) return false;
    }
    return true;
  }
  // Tolerance applies to the stored 16-bit values here, so the same number is a much finer limit
  // than for 8-bit channels.
  case px48RGB:
    for (int y = 0; y < fHeight; ++y) {
      const uint8_t* p = Scanline(y);
      for (int x = 0; x < fWidth; ++x, p += 6) {
        TRGB48 c;
        std::memcpy(&c, p, 6);
        if (!grey(c.r, c.g, c.b)) return false;
      }
    }
    return true;
  default:
    return true;
  }
}

bool TPxBitmap::IsBlank() const {
  if (IsEmpty()) return true;
  const size_t len = size_t(pxb::DataBytes(fWidth, fBitCount));
  // Padding bits in the last data byte are masked out, and row bytes beyond DataBytes are not
  // read, so leftovers there cannot affect the result.
  const uint8_t last = LastByteMask(fWidth, fBitCount);
  const uint8_t first = Scanline(0)[0];
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* row = Scanline(y);
    for (size_t i = 0; i + 1 < len; ++i)
      if (row[i] != first) return false;
    if ((row[len - 1] & last) != (first & last)) return false;
  }
  return true;
}

bool TPxBitmap::IsAllBlack() const {
  if (IsEmpty()) return true;
  const size_t len = size_t(pxb::DataBytes(fWidth, fBitCount));
  const uint8_t last = LastByteMask(fWidth, fBitCount);
  // The last byte of each row is tested apart from the others because only it can hold padding
  // bits.
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* row = Scanline(y);
    for (size_t i = 0; i + 1 < len; ++i)
      if (row[i] != 0) return false;
    if ((row[len - 1] & last) != 0) return false;
  }
  return true;
}

// A null or empty mask stands for everything selected: the existing pixels are filled with the
// maximum value. Otherwise the bitmap takes the mask's size and becomes px1g or px8g.
void TPxBitmap::CopyFromTPxMask(const TPxMask* Source) {
  if (!Source || Source->IsEmpty()) {
    if (!IsEmpty()) Fill(fPixelFormat == px16g ? 65535 : (fBitCount >= 24 ? 0xFFFFFF : 255));
    fFull = !IsEmpty();
    Changed();
    return;
  }
  const TPxPixelFormat fmt = Source->BitsPerPixel() == 1 ? px1g : px8g;
  std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
  fBitAlignment = 32;
  if (!AllocateBuffer(Source->Width(), Source->Height(), fmt)) {
    Changed();
    return;
  }
  const size_t len = size_t(std::min(fRowLen, Source->RowLen()));
  for (int y = 0; y < fHeight; ++y) std::memcpy(Scanline(y), Source->Scanline(y), len);
  // A bitmap serving as alpha is widened to 8 bits. fFull is set only afterwards, so the mask's
  // flag has the last word.
  if (fIsAlpha && fmt == px1g) SetPixelFormat(px8g);
  fFull = Source->Full;
  if (alpha && !fIsAlpha) {
    fAlphaChannel = std::move(alpha);
    SyncAlphaChannel(false, false);
  }
  Changed();
}

// ---- TPxMask

TPxMask::TPxMask(int MaskWidth, int MaskHeight, int BitsPerPixel) {
  // The result is not reported; a refused size or depth leaves a mask of zero size.
  Allocate(MaskWidth, MaskHeight, BitsPerPixel);
}

// Clears first and sets the size fields only once the memory is there, so a failure leaves an
// empty mask. The new data is zero, which matches the empty box set by Clear.
bool TPxMask::Allocate(int MaskWidth, int MaskHeight, int BitsPerPixel) {
  Clear();
  if (BitsPerPixel != 1 && BitsPerPixel != 8) return false;
  if (!PxImageSizeAcceptable(MaskWidth, MaskHeight, BitsPerPixel == 1 ? px1g : px8g)) return false;
  const int64_t rowLen = PxRowLen(MaskWidth, BitsPerPixel);
  try {
    fData.assign(size_t(rowLen) * size_t(MaskHeight), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  fWidth = MaskWidth;
  fHeight = MaskHeight;
  fBitsPerPixel = BitsPerPixel;
  fRowLen = rowLen;
  return true;
}

void TPxMask::Clear() {
  fData.clear();
  fData.shrink_to_fit();
  fWidth = fHeight = 0;
  fRowLen = 0;
  // X2 and Y2 below X1 and Y1 mark an empty box, since 0..0 would already contain one pixel.
  X1 = Y1 = 0;
  X2 = Y2 = -1;
  Full = false;
}

void TPxMask::Fill(int Value) {
  if (IsEmpty()) return;
  // In a 1-bit mask every nonzero value sets all bits, including those past the width; readers of
  // whole bytes must mask them, as MaskRow does. An 8-bit value is clamped, so 300 becomes 255.
  const uint8_t byte = fBitsPerPixel == 1 ? (Value ? 0xFF : 0) : uint8_t(std::clamp(Value, 0, 255));
  std::fill(fData.begin(), fData.end(), byte);
  if (byte) {
    X1 = Y1 = 0;
    X2 = fWidth - 1;
    Y2 = fHeight - 1;
  } else {
    X1 = Y1 = 0;
    X2 = Y2 = -1;
  }
  Full = byte == 0xFF;
}

// Keeps box and flag valid at low cost: the box only grows and Full is only cleared. After pixels
// are erased the box may be too large until SyncRect runs, and only SyncFull or a Fill can set
// Full again.
void TPxMask::SetPixel(int x, int y, int Value) {
  if (!IsPointInside(x, y)) return;
  uint8_t* row = Scanline(y);
  const int v = std::clamp(Value, 0, 255);
  if (fBitsPerPixel == 1) {
    uint8_t bit = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = v ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
  } else {
    row[x] = uint8_t(v);
  }
  if (v == 0 || (fBitsPerPixel == 8 && v != 255)) Full = false;
  if (v == 0) return;
  if (IsBoxEmpty()) {
    X1 = X2 = x;
    Y1 = Y2 = y;
    return;
  }
  X1 = std::min(X1, x);
  Y1 = std::min(Y1, y);
  X2 = std::max(X2, x);
  Y2 = std::max(Y2, y);
}

// Points outside read as 0, and a set bit reads as 255, so callers see the same range for both
// depths.
int TPxMask::GetPixel(int x, int y) const {
  if (!IsPointInside(x, y)) return 0;
  const uint8_t* row = Scanline(y);
  if (fBitsPerPixel == 1) return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  return row[x];
}

namespace {

constexpr size_t kNone = size_t(-1);

// Index of the first nonzero byte of p[from, to), or `to`. Eight bytes at a time.
size_t FirstNonZero(const uint8_t* p, size_t from, size_t to) {
  // A word is only tested for zero, so byte order does not matter; the byte loop then finds the
  // position in it and also covers a tail shorter than 8. The memcpy allows any alignment.
  size_t i = from;
  for (uint64_t w; i + 8 <= to; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (w) break;
  }
  for (; i < to; ++i)
    if (p[i]) return i;
  return to;
}

// Index of the last nonzero byte of p[from, to), or kNone.
size_t LastNonZero(const uint8_t* p, size_t from, size_t to) {
  // Here i is one past the next byte to test. Comparing with from + 8 keeps the unsigned index
  // from running below from.
  size_t i = to;
  for (uint64_t w; i >= from + 8; i -= 8) {
    std::memcpy(&w, p + i - 8, 8);
    if (w) break;
  }
  while (i > from)
    if (p[--i]) return i;
  return kNone;
}

// The set pixels of one mask row, found byte-wise. 1-bit rows are MSB first; bits past the
// width (a Fill sets them) do not count.
struct MaskRow {
  const uint8_t* p;
  int width;
  bool oneBit;

  size_t Bytes() const { return oneBit ? (size_t(width) + 7) / 8 : size_t(width); }
  uint8_t Byte(size_t k) const {
    if (!oneBit || k + 1 < Bytes() || width % 8 == 0) return p[k];
    // For width 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two valid bits.
    return uint8_t(p[k] & (0xFF00 >> (width % 8)));
  }
  // The first set x below Limit, or Limit.
  int First(int Limit) const {
    if (!oneBit) return int(FirstNonZero(p, 0, size_t(Limit)));
    // Only bytes holding a bit below Limit are searched. The last of them may also hold bits at or
    // above it: with Limit 10 and the first set bit at 13, the minimum below returns 10.
    const size_t end = std::min(Bytes(), (size_t(Limit) + 7) / 8);
    const size_t k = FirstNonZero(p, 0, end);
    if (k == end || !Byte(k)) return Limit; // only the last byte can mask to zero
    return std::min(Limit, int(k) * 8 + std::countl_zero(Byte(k)));
  }
  // The last set x above After, or After.
  int Last(int After) const {
    // After is -1 when nothing has been found yet, so the search starts at byte 0. For 1-bit rows
    // the first byte may include bits up to After, which the final maximum discards: After = 9
    // starts at byte 1, and a lone bit at 8 still gives 9.
    const size_t from = oneBit ? size_t(After + 1) / 8 : size_t(After + 1);
    size_t k = LastNonZero(p, from, Bytes());
    if (k == kNone) return After;
    if (!oneBit) return int(k);
    // The last byte may hold nothing but bits past the width; the search then goes on in the bytes
    // before it.
    if (!Byte(k)) k = LastNonZero(p, from, k);
    if (k == kNone) return After;
    return std::max(After, int(k) * 8 + 7 - std::countr_zero(Byte(k)));
  }
  bool Any() const { return First(width) < width; }
};

} // namespace

// Rows are scanned byte-wise: the first and last rows with a set pixel bound the box
// vertically; rows between only need the parts left of X1 and right of X2.
void TPxMask::SyncRect() {
  X1 = Y1 = 0;
  X2 = Y2 = -1;
  const bool oneBit = fBitsPerPixel == 1;
  auto row = [&](int y) { return MaskRow{Scanline(y), fWidth, oneBit}; };
  int top = 0;
  while (top < fHeight && !row(top).Any()) ++top;
  if (top == fHeight) return;
  // Row top is known to have a set pixel, so the scan upward can stop there without testing it
  // again.
  int bottom = fHeight - 1;
  while (bottom > top && !row(bottom).Any()) --bottom;
  // These starting values make the first row search its full width; later rows can only widen the
  // box. Pixels 40..60 followed by 30..50 give First(40) = 30 and Last(60) = 60, so the box is
  // 30..60.
  int left = fWidth, right = -1;
  for (int y = top; y <= bottom; ++y) {
    const MaskRow r = row(y);
    left = r.First(left);
    right = r.Last(right);
  }
  X1 = left, Y1 = top, X2 = right, Y2 = bottom;
}

bool TPxMask::SyncFull() {
  // An empty mask is not full, and the loop then does not run, so n is at least 1 below. The scan
  // ends at the first row with a gap.
  Full = !IsEmpty();
  const bool oneBit = fBitsPerPixel == 1;
  for (int y = 0; y < fHeight && Full; ++y) {
    const MaskRow r{Scanline(y), fWidth, oneBit};
    const size_t n = r.Bytes();
    const uint8_t* p = r.p;
    // The last byte is compared after masking: for a 1-bit width of 10 it must equal 0xC0,
    // whatever the six padding bits hold.
    Full = std::all_of(p, p + n - 1, [](uint8_t v) { return v == 255; }) &&
           r.Byte(n - 1) == (oneBit && fWidth % 8 ? uint8_t(0xFF00 >> (fWidth % 8)) : 255);
  }
  return Full;
}

} // namespace pixkit

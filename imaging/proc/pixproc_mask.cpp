// Mask copies, fills and format matching shared by crop, clipboard and the casts.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "model/pxsettings.h"
#include "proc/pixproc_internal.h"

namespace pixkit::proc {

// Returns before writing Result when the mask, its box or the image is empty. After that Result is
// filled in even if the answer is false, so callers must test the return value and not the box.
bool SelectionBox(const TPxMask& Mask, const TPxBitmap& Image, Box& Result) {
  if (Mask.IsEmpty() || Mask.IsBoxEmpty() || Image.IsEmpty()) return false;
  Result.x1 = std::max(Mask.X1, 0);
  Result.y1 = std::max(Mask.Y1, 0);
  // Box edges are inclusive, hence the minus one. Mask and image may differ in size and the
  // smaller one wins: a box ending at x = 120 in a 200 wide mask over a 100 wide image ends at 99.
  Result.x2 = std::min({Mask.X2, Mask.Width() - 1, Image.Width() - 1});
  Result.y2 = std::min({Mask.Y2, Mask.Height() - 1, Image.Height() - 1});
  return !Result.Empty();
}

namespace {

// Clips a copy to the three images; false when nothing is left.
bool Clip(const TPxBitmap& s, const TPxBitmap& d, const TPxMask& m, int& sx, int& sy, int& dx,
          int& dy, int& mx, int& my, int& w, int& h) {
  // One shift per axis serves all three images, so source, target and mask pixels stay paired.
  // With sx = 0, dx = -3, mx = 0 and w = 10 the shift is 3, giving sx = 3, dx = 0, mx = 3 and w =
  // 7.
  const int shiftX = std::max({0, -sx, -dx, -mx}), shiftY = std::max({0, -sy, -dy, -my});
  sx += shiftX, dx += shiftX, mx += shiftX, w -= shiftX;
  sy += shiftY, dy += shiftY, my += shiftY, h -= shiftY;
  // The far edges are measured from the shifted corners, so this has to follow the shift.
  w = std::min({w, s.Width() - sx, d.Width() - dx, m.Width() - mx});
  h = std::min({h, s.Height() - sy, d.Height() - dy, m.Height() - my});
  return w > 0 && h > 0;
}

// B is the pixel size in bytes, fixed at compile time so that each memcpy has a constant length.
// in and out already point at the first pixel of the rectangle, while the mask is still indexed
// from its row start because it may be packed 8 pixels to a byte.
template <int B>
void CopyMaskedRow(const uint8_t* in, uint8_t* out, const uint8_t* mask, int mx, int bits, int w) {
  for (int i = 0; i < w; ++i)
    if (MaskSet(mask, mx + i, bits)) std::memcpy(out + size_t(i) * B, in + size_t(i) * B, B);
}

// Source and target bits may sit at different positions within their bytes, so whole bytes cannot
// be copied. Each bit is tested and written alone, which also preserves the unselected neighbours
// in the same target byte.
void CopyMaskedBits(const uint8_t* in, int sx, uint8_t* out, int dx, const uint8_t* mask, int mx,
                    int bits, int w) {
  for (int i = 0; i < w; ++i) {
    if (!MaskSet(mask, mx + i, bits)) continue;
    const int s = sx + i, d = dx + i;
    // The leftmost pixel is the highest bit: d = 10 lies in byte 1 under the bit 0x80 >> 2 = 0x20.
    const uint8_t bit = uint8_t(0x80 >> (d & 7));
    if (in[s >> 3] & (0x80 >> (s & 7)))
      out[d >> 3] |= bit;
    else
      out[d >> 3] &= uint8_t(~bit);
  }
}

// Copies one plane, either the pixels or the alpha channel. It does no clipping and assumes both
// bitmaps share a bit depth, so Clip must have run on the coordinates first.
void CopyPlane(const TPxBitmap& s, TPxBitmap& d, int sx, int sy, int dx, int dy, int w, int h,
               const TPxMask& m, int mx, int my) {
  const int bytes = s.BitCount() / 8, bits = m.BitsPerPixel();
  for (int j = 0; j < h; ++j) {
    const uint8_t* in = s.Scanline(sy + j);
    uint8_t* out = d.Scanline(dy + j);
    const uint8_t* mask = m.Scanline(my + j);
    // At 1 bit the byte count above is 0, so this case must be taken before any offset or switch
    // uses it.
    if (s.BitCount() == 1) {
      CopyMaskedBits(in, sx, out, dx, mask, mx, bits, w);
      continue;
    }
    in += size_t(sx) * size_t(bytes);
    out += size_t(dx) * size_t(bytes);
    switch (bytes) {
    case 1:
      CopyMaskedRow<1>(in, out, mask, mx, bits, w);
      break;
    case 2:
      CopyMaskedRow<2>(in, out, mask, mx, bits, w);
      break;
    case 3:
      CopyMaskedRow<3>(in, out, mask, mx, bits, w);
      break;
    case 4:
      CopyMaskedRow<4>(in, out, mask, mx, bits, w);
      break;
    case 6:
      CopyMaskedRow<6>(in, out, mask, mx, bits, w);
      break;
    default:
      break;
    }
  }
}

} // namespace

// The colour plane goes first, then the alpha with the same clipped rectangle. Differing pixel
// formats copy nothing, so callers match them beforehand, for instance with ConvertLike.
void MaskCopy(const TPxBitmap& Src, TPxBitmap& Dst, int sx, int sy, int dx, int dy, int Width,
              int Height, const TPxMask& Mask, int mx, int my) {
  if (Src.IsEmpty() || Dst.IsEmpty() || Src.PixelFormat() != Dst.PixelFormat()) return;
  if (!Clip(Src, Dst, Mask, sx, sy, dx, dy, mx, my, Width, Height)) return;
  CopyPlane(Src, Dst, sx, sy, dx, dy, Width, Height, Mask, mx, my);
  TPxBitmap* dstAlpha = Dst.AlphaChannelOpt();
  if (!dstAlpha || dstAlpha->Width() != Dst.Width() || dstAlpha->Height() != Dst.Height()) return;
  const TPxBitmap* srcAlpha = Src.AlphaChannelOpt();
  if (srcAlpha && srcAlpha->Width() == Src.Width() && srcAlpha->Height() == Src.Height()) {
    CopyPlane(*srcAlpha, *dstAlpha, sx, sy, dx, dy, Width, Height, Mask, mx, my);
    // The target's alpha stays marked full only if both channels were, since the copy may have
    // brought in values below 255.
    dstAlpha->SetFull(dstAlpha->Full() && srcAlpha->Full());
  } else { // the copied pixels become opaque
    const int bits = Mask.BitsPerPixel();
    for (int j = 0; j < Height; ++j) {
      const uint8_t* m = Mask.Scanline(my + j);
      uint8_t* a = dstAlpha->Scanline(dy + j) + dx;
      for (int i = 0; i < Width; ++i)
        if (MaskSet(m, mx + i, bits)) a[i] = 255;
    }
  }
}

// Region is inclusive and read in the same coordinates for the alpha and the mask, with no offset
// between them.
void MaskSetAlpha(TPxBitmap& Alpha, const TPxMask& Mask, const Box& Region, uint8_t Value) {
  const int x2 = std::min({Region.x2, Alpha.Width() - 1, Mask.Width() - 1});
  const int y2 = std::min({Region.y2, Alpha.Height() - 1, Mask.Height() - 1});
  const int bits = Mask.BitsPerPixel();
  for (int y = std::max(Region.y1, 0); y <= y2; ++y) {
    const uint8_t* m = Mask.Scanline(y);
    uint8_t* a = Alpha.Scanline(y);
    for (int x = std::max(Region.x1, 0); x <= x2; ++x)
      if (MaskSet(m, x, bits)) a[x] = Value;
  }
  if (Value != 255) Alpha.SetFull(false);
}

namespace {
// The coefficients are percentages, hence the division by 100; the clamp covers settings that do
// not add up to 100.
int Grey(TRGB c) {
  const TPxGlobalSettings& g = PxGlobals();
  return std::clamp((c.r * g.GreyRedCoef + c.g * g.GreyGreenCoef + c.b * g.GreyBlueCoef) / 100, 0,
                    255);
}
} // namespace

// Ties go to the lowest index because only a smaller distance replaces the best. The start value 1
// << 30 exceeds the largest possible distance, 3 * 255 * 255 = 195075. With no used entries
// recorded, entry 0 alone is tried.
int NearestPaletteIndex(const TPxBitmap& Image, TRGB c) {
  int best = 0, bestDistance = 1 << 30;
  const int n = std::min(Image.PaletteLength(), std::max(Image.PaletteUsed(), 1));
  for (int i = 0; i < n; ++i) {
    const TRGB p = Image.GetPalette(i);
    const int dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) best = i, bestDistance = d;
    if (d == 0) break;
  }
  return best;
}

double FillValueFor(const TPxBitmap& Image, TColor Colour) {
  Colour &= 0xFFFFFF;
  const TRGB c = TColor2TRGB(Colour);
  switch (Image.PixelFormat()) {
  case px1g:
    return Grey(c) >= 128 ? 1 : 0;
  case px8p:
    return NearestPaletteIndex(Image, c);
  case px8g:
    return Grey(c);
  // 257 stretches 8 bits over the full 16-bit range: 255 * 257 = 65535.
  case px16g:
    return Grey(c) * 257;
  case px32f:
    return Grey(c) / 255.0;
  case px32RGB:
    return double(Colour | 0xFF000000u);
  default:
    return double(Colour);
  }
}

void ConvertLike(TPxBitmap& Source, const TPxBitmap& Target) {
  const TPxPixelFormat f = Target.PixelFormat();
  // Equal formats are enough except for palettes: two 8-bit images may hold different colours
  // under the same index, so those are mapped anew.
  if (Source.PixelFormat() == f && f != px8p) return;
  if (f != px8p) {
    Source.SetPixelFormat(f);
    return;
  }
  Source.SetPixelFormat(px24RGB);
  TPxBitmap mapped(Source.Width(), Source.Height(), px8p);
  Target.CopyPaletteTo(mapped);
  // Remembers the index found for each colour, so the palette search runs once per distinct colour
  // instead of once per pixel.
  std::unordered_map<uint32_t, uint8_t> cache;
  for (int y = 0; y < Source.Height(); ++y) {
    const auto* in = reinterpret_cast<const TRGB*>(Source.Scanline(y));
    uint8_t* out = mapped.Scanline(y);
    for (int x = 0; x < Source.Width(); ++x) {
      const uint32_t key = TRGB2TColor(in[x]);
      auto it = cache.find(key);
      if (it == cache.end())
        it = cache.emplace(key, uint8_t(NearestPaletteIndex(mapped, in[x]))).first;
      out[x] = it->second;
    }
  }
  // The alpha is taken off before SwitchTo replaces Source's content and put back afterwards;
  // mapped has none of its own to offer.
  std::unique_ptr<TPxBitmap> alpha = Source.DetachAlphaChannel();
  mapped.SwitchTo(Source);
  if (alpha) Source.ReplaceAlphaChannel(std::move(alpha));
}

} // namespace pixkit::proc

/*
 * Converts rows of raw X image memory to packed 24-bit pixels, one row per call and with no state
 * kept between calls. The caller checks the layout with X11LayoutSupported first: the conversion
 * does not check it, and an empty mask would lead to a division by zero. The common 32-bit layout
 * is copied byte by byte, while others go through ReadPixel and one TChannel per colour.
 */
#include "capture/x11pixels.h"

#include <bit>

namespace {

// Where one channel sits in a pixel value, and how to widen it to 8 bits.
struct TChannel {
  uint32_t Mask;
  int Shift;
  int Bits;
  uint32_t Max;

  // Shift and Bits describe the mask fully only when its set bits are contiguous: 0xF800 gives
  // Shift 11, Bits 5 and Max 31.
  explicit TChannel(uint32_t mask)
      : Mask(mask), Shift(mask ? std::countr_zero(mask) : 0), Bits(std::popcount(mask)),
        Max(Bits >= 32 ? 0xFFFFFFFFu : (1u << Bits) - 1) {}

  uint8_t Value(uint32_t pixel) const {
    uint32_t v = (pixel & Mask) >> Shift;
    if (Bits >= 8) return uint8_t(v >> (Bits - 8));
    // Adding Max / 2 rounds to the nearest value: 16 of 31 becomes (4080 + 15) / 31 = 132, and 31
    // becomes exactly 255.
    return uint8_t((v * 255 + Max / 2) / Max);
  }
};

uint32_t ReadPixel(const uint8_t* p, int bytes, bool msbFirst) {
  uint32_t v = 0;
  if (msbFirst) {
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  } else {
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

bool IsPlainBgrx(const TX11PixelLayout& l) {
  return l.BitsPerPixel == 32 && !l.MsbFirst && l.RedMask == 0xFF0000 && l.GreenMask == 0xFF00 &&
         l.BlueMask == 0xFF;
}

} // namespace

bool X11LayoutSupported(const TX11PixelLayout& Layout) {
  int bpp = Layout.BitsPerPixel;
  return (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) && Layout.RedMask && Layout.GreenMask &&
         Layout.BlueMask;
}

void ConvertX11Row(const uint8_t* Source, int Width, const TX11PixelLayout& Layout,
                   uint8_t* Target) {
  if (IsPlainBgrx(Layout)) { // the usual depth-24 screen: bytes B, G, R, X
    for (int x = 0; x < Width; ++x, Source += 4, Target += 3) {
      Target[0] = Source[0];
      Target[1] = Source[1];
      Target[2] = Source[2];
    }
    return;
  }
  const TChannel red(Layout.RedMask), green(Layout.GreenMask), blue(Layout.BlueMask);
  const int bytes = Layout.BitsPerPixel / 8;
  for (int x = 0; x < Width; ++x, Source += bytes, Target += 3) {
    uint32_t pixel = ReadPixel(Source, bytes, Layout.MsbFirst);
    Target[0] = blue.Value(pixel);
    Target[1] = green.Value(pixel);
    Target[2] = red.Value(pixel);
  }
}

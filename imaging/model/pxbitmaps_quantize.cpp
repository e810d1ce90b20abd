// TPxBitmap: conversion of 24-bit pixels to an 8-bit palette image.
#include <unordered_map>

#include "model/pxbitmaps.h"
#include "model/pxbitmaps_internal.h"

namespace pixkit::pxb {

namespace {
// Packs the channels into the low 24 bits, so two pixels share a key exactly when their colours
// match: r=1, g=2, b=3 gives 0x010203.
uint32_t Key(TRGB c) {
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}
} // namespace

// Exact colours when the image has at most PaletteUsed of them, else a 3-3-2 colour cube.
bool QuantizeRows(const TPxBitmap& src, TPxBitmap& dst) {
  const int w = src.Width(), h = src.Height(), limit = dst.PaletteUsed();
  std::unordered_map<uint32_t, uint8_t> index;
  std::vector<TRGB> colours;
  bool exact = true;
  for (int y = 0; y < h && exact; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(src.Scanline(y));
    for (int x = 0; x < w; ++x) {
      // The vector's size is read before the push below, so the stored number is the palette slot
      // the new colour is about to take.
      auto [it, added] = index.try_emplace(Key(row[x]), uint8_t(colours.size()));
      if (!added) continue;
      // A new colour has come up with every slot taken. The break leaves only this row; the outer
      // loop then stops on exact.
      if (int(colours.size()) == limit) {
        exact = false;
        break;
      }
      colours.push_back(row[x]);
    }
  }
  TRGB* pal = dst.Palette();
  if (!pal) return false;
  if (exact) {
    for (size_t i = 0; i < colours.size(); ++i) pal[i] = colours[i];
    for (int y = 0; y < h; ++y) {
      const TRGB* in = reinterpret_cast<const TRGB*>(src.Scanline(y));
      uint8_t* out = dst.Scanline(y);
      // The first pass saw every pixel, so this lookup finds an entry and never inserts one.
      for (int x = 0; x < w; ++x) out[x] = index[Key(in[x])];
    }
    return true;
  }
  // Index bits are rrrgggbb: i=100 (01100100) has levels 3, 1, 0 and becomes the colour 109, 36,
  // 0.
  for (int i = 0; i < 256; ++i)
    pal[i] = CreateRGB(uint8_t((i >> 5) * 255 / 7), uint8_t(((i >> 2) & 7) * 255 / 7),
                       uint8_t((i & 3) * 255 / 3));
  for (int y = 0; y < h; ++y) {
    const TRGB* in = reinterpret_cast<const TRGB*>(src.Scanline(y));
    uint8_t* out = dst.Scanline(y);
    for (int x = 0; x < w; ++x) {
      // Adding 127 rounds to the nearest level: red 128 gives 1023 / 255 = 4, where plain division
      // would give 3.
      int r = (in[x].r * 7 + 127) / 255, g = (in[x].g * 7 + 127) / 255,
          b = (in[x].b * 3 + 127) / 255;
      out[x] = uint8_t(r << 5 | g << 2 | b);
    }
  }
  return true;
}

} // namespace pixkit::pxb

// TPxBitmap: conversion of 24-bit pixels to an 8-bit palette image through the colour quantizer.
#include "ops/quantizer.h"
#include "model/pxbitmaps.h"
#include "model/pxbitmaps_internal.h"
#include "model/pxsettings.h"

namespace pixkit::pxb {

bool QuantizeRows(const TPxBitmap& src, TPxBitmap& dst) {
  TRGB* palette = dst.Palette();
  if (!palette || src.PixelFormat() != px24RGB) return false;
  TPxQuantizer quantizer(src, palette, dst.PaletteUsed());
  PxParallelRows(src.Height(), int64_t(src.Width()) * 16, [&](int first, int last) {
    for (int y = first; y < last; ++y)
      quantizer.MapRow(reinterpret_cast<const TRGB*>(src.Scanline(y)), dst.Scanline(y),
                       src.Width());
  });
  return true;
}

} // namespace pixkit::pxb

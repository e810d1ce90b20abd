// Shared helpers of the pxbitmaps sources (not part of the public interface).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model/pxbitmaps.h"

namespace pixkit {

// One pixel buffer. Exactly one of Memory, Fragments or File holds the rows.
struct TPxBitmap::TStorage {
  TStorage() = default;
  ~TStorage();
  TStorage(const TStorage&) = delete;
  TStorage& operator=(const TStorage&) = delete;

  uint8_t* Block = nullptr;  // start of the contiguous allocation
  size_t BlockBytes = 0;     // its size (for munmap)
  bool BlockMapped = false;  // from mmap (true) or the heap (false)
  uint8_t* Memory = nullptr; // first pixel byte, 64-byte aligned
  std::vector<uint8_t*> Fragments;
  size_t FragmentBytes = 0;
  int RowsPerFragment = 0;
  TPxFileBuffer File;
  int64_t Bytes = 0; // RowLen x Height
};

// Internal operations on a bitmap's private state.
struct TPxBitmapAccess {
  // Resizes the contiguous mapped block of b to Bytes of pixels plus the slack, which is zeroed;
  // a growing block may move, so the row table must be rebuilt. False, with nothing changed, when
  // b has no such block or it cannot be resized.
  static bool ResizeMappedBlock(TPxBitmap& b, int64_t Bytes);
  // SetPixelFormat(To) (not px1g or px8p) inside b's own mapped block, resized to fit: no fresh
  // buffer to zero, fill and free. False, with nothing changed, when b has no such block, the
  // result would belong on disk, or the block cannot grow.
  static bool ConvertInPlace(TPxBitmap& b, TPxPixelFormat To, double black, double white);
};

namespace pxb {

// Row kernels with byte shuffles are built for AVX2 and for the baseline; the loader picks one
// for the machine (the baseline x86-64 target has no byte shuffle to vectorise them with).
#if defined(__x86_64__) && defined(__clang__)
// clang does not combine target_clones with an alignment attribute.
#define PXB_VECTOR_KERNEL __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__) && defined(__GNUC__)
// Kernels start on a 64-byte boundary: where their hot loop falls relative to the cache line
// otherwise moves with unrelated code and changes their speed by a fifth.
#define PXB_VECTOR_KERNEL __attribute__((target_clones("avx2", "default"), aligned(64)))
#else
#define PXB_VECTOR_KERNEL
#endif

inline uint8_t ClampByte(int v) {
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}
inline uint8_t ClampByteD(double v) {
  if (!(v > 0)) return 0; // also NaN
  return v >= 255 ? 255 : uint8_t(v);
}

// Grey from the global colour-to-grey weights (percent), truncated.
int GreyOf(TRGB c);

// Bytes of row data that carry pixels (Width x BitCount / 8, rounded up).
inline int64_t DataBytes(int width, int bitCount) {
  return (int64_t(width) * bitCount + 7) / 8;
}

// Row kernels of the common conversions (in and out must not overlap). Grey is
// min((21R + 71G + 8B) / 100, 255) with the given weights, negative weights counting as 0.
void Rgb24ToRgba32Row(const uint8_t* in, uint8_t* out, int width);
void Rgba32ToRgb24Row(const uint8_t* in, uint8_t* out, int width);
void Rgb24ToGreyRow(const uint8_t* in, uint8_t* out, int width, int cr, int cg, int cb);
// Blends a 24-bit row toward bg by its alpha row: v := bg + floor((v - bg) x alpha / 256).
void MergeAlphaRow(uint8_t* px, const uint8_t* alpha, int width, TRGB bg);

// Converts one row of any format to 24-bit; Src is the source bitmap (palette, grey window).
void RowToRGB(const TPxBitmap& Src, const uint8_t* in, TRGB* out, int width, double black,
              double white);
// Converts one 24-bit row to Format (not px1g, px8p: they need the whole image).
void RowFromRGB(TPxPixelFormat Format, const TRGB* in, uint8_t* out, int width);

// Converts one row of src's format (not To) to To (not px1g, px8p); rgb holds Width pixels.
void ConvertRow(const TPxBitmap& src, TPxPixelFormat To, const uint8_t* in, uint8_t* out, TRGB* rgb,
                double black, double white);
// Converts every row of src into dst's format (same size); black/white is src's grey window.
void ConvertRows(const TPxBitmap& src, TPxBitmap& dst, double black, double white);
// Builds dst's palette (PaletteUsed colours) from a 24-bit source and maps every pixel to it.
bool QuantizeRows(const TPxBitmap& src24, TPxBitmap& dst);

// Standard CIE L*a*b* <-> sRGB (D65).
TRGB LabToRGB(TCIELab lab);
TCIELab RGBToLab(TRGB rgb);

} // namespace pxb
} // namespace pixkit

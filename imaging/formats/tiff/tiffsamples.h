// TIFF sample decoding: turns decompressed rows of one page layout (photometric, samples, bits,
// sample format, byte order) into rows of the destination bitmap and the alpha mask.
//
// A row goes through two steps, each chosen once per page: the samples are brought to one of
// three working forms (8-bit, native 16-bit or 32-bit float, one value per sample), then a row
// kernel for the photometric interpretation stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/pxtypes.h"

namespace pixkit {

enum TTiffSampleKind : int { tskU8 = 0, tskU16 = 1, tskF32 = 2 };

struct TTiffSampleLayout {
  int Photometric = 1; // after the reader's adjustments (6 arrives here as 2 when pre-converted)
  int Samples = 1;     // samples per pixel in the row
  int Bits = 8;
  int SampleFormat = 1; // 1 unsigned, 2 signed, 3 float
  bool BigEndian = false;
  bool NativeOrder = false; // 16/32-bit samples already in the machine's order (float predictor)
  bool Palette = false;     // sample 0 is an index: no scaling
  int AlphaSample = -1;     // index of the alpha sample, -1 none
  bool Associated = false;  // alpha is premultiplied
  bool InvertAlpha = false; // palette + second sample: alpha is 255 - value
  bool Shift4 = false;      // 16-bit grey of the one old writer that stores 12 significant bits
  TPxPixelFormat Dest = px24RGB;
  const TRGB* ColorMap = nullptr;
  int ColorMapCount = 0;

  TTiffSampleKind Kind() const;
  // Bytes of one packed row of Width pixels (64-bit; chunky).
  uint64_t RowBytes(uint64_t Width) const { return (Width * uint64_t(Samples) * uint64_t(Bits) + 7) / 8; }
};

// Row conversion for one page.
class TTiffRowDecoder {
public:
  // False when the layout cannot be decoded (photometric / depth combination not handled).
  bool Setup(const TTiffSampleLayout& Layout);
  const TTiffSampleLayout& Layout() const { return fL; }

  // Stores Width pixels of one packed row at destination pixel Col. Dst is the bitmap row, Alpha
  // the mask row (may be null).
  void StoreRow(const uint8_t* Packed, uint32_t Width, uint8_t* Dst, uint32_t Col, uint8_t* Alpha);
  // Same from a row already in working form (kind of the layout, Samples values per pixel).
  void StoreWorkRow(const void* Work, uint32_t Width, uint8_t* Dst, uint32_t Col, uint8_t* Alpha);
  // Brings a packed row into working form; returns the working row (valid until the next call).
  const void* ToWork(const uint8_t* Packed, uint32_t Width);

private:
  TTiffSampleLayout fL;
  int fKernel = 0;
  std::vector<uint8_t> fWork;
};

// YCbCr (8-bit, subsampled H x V) to RGB. Src holds the data units of one unit row (V image
// rows, ceil(Width / H) units of H*V luma + Cb + Cr); writes Rows (<= V) rows of 3-byte RGB to
// Out (stride 3 * Width).
void TiffYCbCrUnitRowToRgb(const uint8_t* Src, size_t SrcSize, uint32_t Width, int H, int V,
                           int Rows, const float* Coefficients, const float* RefBW, uint8_t* Out);

} // namespace pixkit

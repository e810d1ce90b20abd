// Internal shape of one TIFF page read, shared by the reader's source files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/tiff/tiffcodec.h"
#include "formats/tiff/tiffsamples.h"
#include "model/pxtypes.h"

namespace pixkit {

// Tags of one page with their defaults, checked.
struct TTIFFPageInfo {
  uint32_t ImageWidth = 0, ImageHeight = 0;
  uint32_t SamplesPerPixel = 1, BitsPerSample = 1, RowsPerStrip = 0;
  int64_t TileWidth = -1, TileLength = -1;
  int Photometric = 2, Planar = 1, Orientation = 1, Compression = 1, SampleFormat = 1;
  int Predictor = 1, FillOrder = 1;
  uint32_t T4Options = 0, T6Options = 0;
  std::string Software;
  uint32_t YCbCrSub[2] = {2, 2};
  float YCbCrCoef[3] = {0.299f, 0.587f, 0.114f};
  float RefBW[6] = {0, 255, 128, 255, 128, 255};
  uint32_t JPEGProc = 0;
  uint64_t JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0;
  int64_t JPEGQTables[7] = {}, JPEGDCTables[7] = {}, JPEGACTables[7] = {};
  std::vector<int64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TRGB> ColorMap;
  std::vector<uint8_t> JPEGTables;
  std::vector<int> ExtraSamples; // at most SamplesPerPixel - 1 values
  bool LittleEndian = true, BigTIFF = false;
};

// JPEG-compressed blocks (compression 7): decodes one block into a work bitmap of the block's
// size, or returns false (and sets the reason) when the JPEG reader refuses it.
bool DecodeTiffJpegBlock(const TTIFFPageInfo& Page, const uint8_t* Data, size_t Size,
                         bool NativePixelFormat, TPxBitmap& Work, TProgressRec& Progress,
                         TIOParams& IOParams);

// Old-style JPEG (compression 6): decodes the whole page into Bitmap (px24RGB).
bool DecodeTiffOldJpeg(const TTIFFPageInfo& Page, TPxStream& Stream, int64_t Base,
                       TPxBitmap& Bitmap, TProgressRec& Progress);

} // namespace pixkit

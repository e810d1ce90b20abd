// TIFF strip and tile codecs other than CCITT and JPEG: LZW (both variants), PackBits,
// Deflate, the predictors and bit reversal for FillOrder 2.
//
// Decoders write at most OutSize bytes, never read past InSize and report malformed data
// through Error; what was decoded before the error stays in Out. A stream that ends before Out
// is full without its end marker (LZW End of information, the zlib stream end) is cut short
// and also sets Error; PackBits has no end marker, so a short block just gives a short
// Produced. Bytes of Out past Produced are left unchanged or cleared to zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixkit {

struct TTiffDecodeResult {
  size_t Produced = 0; // bytes written to Out
  bool Error = false;  // malformed data
};

// LZW with early change (compression 5); the older LSB-first variant (a stream starting 0x00
// 0x01) is recognised and decoded too.
TTiffDecodeResult TiffDecodeLzw(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize);
// PackBits (32773).
TTiffDecodeResult TiffDecodePackBits(const uint8_t* In, size_t InSize, uint8_t* Out,
                                     size_t OutSize);
// Deflate (8 and 32946): a zlib stream; inflates at most OutSize bytes (zip bombs end cleanly).
TTiffDecodeResult TiffDecodeDeflate(const uint8_t* In, size_t InSize, uint8_t* Out,
                                    size_t OutSize);

// Predictor 2 undone in place on Rows rows of RowBytes bytes, each holding Width pixels of
// SamplesPerPixel chunky samples of BitsPerSample bits (8, 16, 32 and, for 16/32, in the file's
// byte order). Other depths are left as they are. The samples stay in the file's byte order
// (the sums are taken on the values, whatever the order). 64-bit samples work too.
void TiffUndoHorizontalPredictor(uint8_t* Data, size_t RowBytes, uint32_t Rows, uint32_t Width,
                                 int SamplesPerPixel, int BitsPerSample, bool BigEndian);
// Predictor 3 (floating point, 16/24/32/64-bit samples) undone in place; the result is in the
// machine's byte order. The byte planes run in the reverse of the file's byte order (most
// significant first in little-endian files), as libtiff writes them.
void TiffUndoFloatPredictor(uint8_t* Data, size_t RowBytes, uint32_t Rows, uint32_t Width,
                            int SamplesPerPixel, int BitsPerSample, bool BigEndian);
// Reverses the bits of every byte (FillOrder 2).
void TiffReverseBits(uint8_t* Data, size_t Size);

// Encoders, appending to Out. LZW writes the early-change variant with a Clear code first and
// End of information last.
void TiffEncodeLzw(const uint8_t* In, size_t InSize, std::vector<uint8_t>& Out);
// PackBits, each row packed on its own (rows never share a run).
void TiffEncodePackBits(const uint8_t* In, size_t RowBytes, uint32_t Rows, std::vector<uint8_t>& Out);
// Deflate as a zlib stream at Level (1..9, or -1 for zlib's default). False when the
// compressor fails.
bool TiffEncodeDeflate(const uint8_t* In, size_t InSize, int Level, std::vector<uint8_t>& Out);
// Predictor 2 applied in place (the inverse of TiffUndoHorizontalPredictor), samples in the
// machine's byte order.
void TiffApplyHorizontalPredictor(uint8_t* Data, size_t RowBytes, uint32_t Rows, uint32_t Width,
                                  int SamplesPerPixel, int BitsPerSample);

} // namespace pixkit

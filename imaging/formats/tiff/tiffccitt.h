// CCITT bilevel coding for TIFF: modified Huffman (compression 2), Group 3 one- and
// two-dimensional (3, with T4Options) and Group 4 (4, with T6Options).
//
// Rows are packed one bit per pixel, most significant bit first, (Width + 7) / 8 bytes used of
// each row; a 1 bit is a black pixel. The input is in FillOrder 1 (the caller reverses bits for
// FillOrder 2). Runs and positions are clamped to the row; malformed data ends decoding with
// Error set and the rows decoded so far kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixkit {

struct TTiffCcittParams {
  int Compression = 4;     // 2, 3 or 4
  uint32_t T4Options = 0;  // bit 0: 2-D coding, bit 1: uncompressed mode, bit 2: fill bits
  uint32_t T6Options = 0;  // bit 1: uncompressed mode
  uint32_t Width = 0;
  uint32_t Rows = 0;
};

struct TTiffCcittResult {
  uint32_t Rows = 0; // rows decoded completely
  bool Error = false;
};

// Decodes up to P.Rows rows into Out (row stride RowBytes >= (Width + 7) / 8). Rows that are not
// reached are left as they are.
// Only the (Width + 7) / 8 bytes of each row are written, bits past Width cleared. A row cut short
// by bad or missing data is written with the rest white but not counted in Rows. Data that ends
// cleanly (end of data, return to control or end of facsimile block at a row start) before
// P.Rows gives fewer Rows without Error; the caller decides whether that is a failure. Group 3
// end-of-lines may be missing; an end-of-line inside a Group 3 row ends that row (the rest in
// the current colour) and decoding goes on. Uncompressed-mode extensions are decoded whatever the options say.
TTiffCcittResult TiffDecodeCcitt(const uint8_t* In, size_t InSize, const TTiffCcittParams& P,
                                 uint8_t* Out, size_t RowBytes);

// Encodes P.Rows rows of In (stride RowBytes, 1 = black) and appends the code to Out.
// Group 3 rows each start with an end-of-line (2-D: then a tag bit, only the first row of the
// strip coded 1-D), fill bits when bit 2 of T4Options is set, and the strip ends with one more
// end-of-line; Group 4 strips end with an end of facsimile block; modified Huffman rows are
// byte-aligned. Uncompressed mode is never written.
void TiffEncodeCcitt(const uint8_t* In, size_t RowBytes, const TTiffCcittParams& P,
                     std::vector<uint8_t>& Out);

} // namespace pixkit

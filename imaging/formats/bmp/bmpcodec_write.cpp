// BMP writing: 1-, 4-, 8-, 24- and 32-bit files with the OS/2 1.x core header or a 40- or
// 64-byte info header, uncompressed or RLE4/RLE8.
//
// The image being saved is never changed: every conversion the output needs (blending the alpha
// onto white, a 24-bit or 1-bit version) is made on a copy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "base/pxbytes.h"
#include "formats/bmp/bmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "ops/pxpalette.h"
#include "ops/quantizer.h"

namespace pixkit {

namespace {

// Rows at least this long go to a plain stream in one write each, without a copy.
constexpr size_t kWriteBufferSize = 16384;
constexpr size_t kBatchBytes = 1 << 20; // unpadded 24-bit rows written per call

// Appends literal pixels [first, first + count) as pieces of at most 255 pixels.
void FlushLiterals8(const uint8_t* first, int count, std::vector<uint8_t>& out) {
  // Escapes (0, 0), (0, 1) and (0, 2) mean end of line, end of bitmap and delta, so a literal
  // block needs at least three pixels. One or two leftover pixels go out as runs of length one
  // instead. A count of zero writes nothing.
  while (count > 0) {
    const int n = std::min(count, 255);
    if (n <= 2) {
      for (int i = 0; i < n; ++i) out.insert(out.end(), {1, first[i]});
    } else {
      out.insert(out.end(), {0, uint8_t(n)});
      out.insert(out.end(), first, first + n);
      // Literal blocks must fill whole 16-bit words: three pixels a, b, c become 0, 3, a, b, c, 0.
      if (n & 1) out.push_back(0);
    }
    first += n;
    count -= n;
  }
}

// Same splitting as the 8-bit version, but pixels are packed two to a byte, the left one in the
// high nibble.
void FlushLiterals4(const uint8_t* first, int count, std::vector<uint8_t>& out) {
  while (count > 0) {
    const int n = std::min(count, 255);
    if (n == 1) {
      out.insert(out.end(), {1, uint8_t(first[0] << 4)});
    } else if (n == 2) {
      // An RLE4 run alternates between the two nibbles of its byte, so one command can carry two
      // different pixels: indices 3 and 10 become 2, 0x3A.
      out.insert(out.end(), {2, uint8_t(first[0] << 4 | (first[1] & 0x0F))});
    } else {
      out.insert(out.end(), {0, uint8_t(n)});
      const int packed = (n + 1) / 2;
      for (int i = 0; i < packed; ++i) {
        const uint8_t hi = uint8_t(first[2 * i] << 4);
        // With an odd count the last low nibble has no pixel; the test also keeps the read inside
        // the block.
        const uint8_t lo = 2 * i + 1 < n ? first[2 * i + 1] & 0x0F : 0;
        out.push_back(hi | lo);
      }
      // The word padding depends on the packed bytes, not the pixels: 5 pixels take 3 bytes and
      // need a pad byte, 7 take 4 and need none.
      if (packed & 1) out.push_back(0);
    }
    first += n;
    count -= n;
  }
}

} // namespace

// Encodes one row of indices (one per byte) as RLE8 or RLE4 commands, ending with end of line.
void BmpEncodeRleRow(const uint8_t* indices, int count, bool rle4, std::vector<uint8_t>& out) {
  auto flush = rle4 ? FlushLiterals4 : FlushLiterals8;
  // Pixels in [literal, p) are scanned but not yet written; all before literal is already in out.
  // For RLE8, the row 5 5 5 7 8 gives (3, 5), then (1, 7), (1, 8) and (0, 0).
  int literal = 0, p = 0;
  while (p < count) {
    if (p - literal > 255) {
      flush(indices + literal, p - literal, out);
      literal = p;
    }
    // A pixel equal to its right neighbour starts a run, so two equal pixels are enough. The last
    // pixel has no neighbour to read and joins the pending literals.
    if (p == count - 1 || indices[p] != indices[p + 1]) {
      ++p;
      continue;
    }
    // Pending literals lie to the left of the run and must be written first.
    flush(indices + literal, p - literal, out);
    // The run length must fit a byte, so 300 equal pixels become runs of 255 and 45.
    int end = p + 1;
    while (end < count && end - p < 255 && indices[end] == indices[p]) ++end;
    const uint8_t v = indices[p];
    // Multiplying by 17 copies the nibble into both halves (0x0A becomes 0xAA), so that both
    // alternating pixels of an RLE4 run get the same index.
    out.insert(out.end(), {uint8_t(end - p), rle4 ? uint8_t((v & 0x0F) * 17) : v});
    literal = p = end;
  }
  flush(indices + literal, count - literal, out);
  out.insert(out.end(), {0, 0});
}

namespace {

// Holds the state of a single Run: choose the image and layout, write headers with blank size
// fields, then the palette and the rows from the bottom up, and finally seek back to fill in the
// blanks. An object must not be run twice, because fDataStart and fBlended keep their values.
class BmpWriter : TPxWriterBase {
public:
  BmpWriter(TPxStream& out, const TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress)
      : TPxWriterBase("BMP", progress), fOut(out), fSource(bitmap), fParams(params),
        fProgress(progress) {}

  void Run(bool handleTransparency);

private:
  bool Write(const void* data, size_t size) { return fOut.WriteExact(data, size) || WriteFailed(); }
  const TPxBitmap& Copy(std::unique_ptr<TPxBitmap>& holder, TPxPixelFormat format);
  int OutputBitCount();
  bool WriteHeaders();
  bool WritePalette(const std::vector<TRGB>& palette);
  // Reports the share of rows already written, before row y goes out: with four rows, y = 3 gives
  // 0 and y = 0 gives 75. A false result ends the save.
  bool BeginRow(int y) { return fProgress.Report(int(double(fHeight - 1 - y) * fProgress.per1)); }
  bool WriteRow(const uint8_t* data, size_t pixelBytes, size_t rows = 1);
  bool Write1();
  bool WriteIndexed();
  bool Write24();
  bool Write32();
  bool Patch();

  TPxStream& fOut;
  const TPxBitmap* fImage = nullptr; // what is written: the source or a blended copy of it
  const TPxBitmap& fSource;
  TIOParams& fParams;
  TProgressRec& fProgress;
  // Owns the copy that fImage may point to, so it has to outlive all use of fImage.
  std::unique_ptr<TPxBitmap> fBlended;
  int fWidth = 0, fHeight = 0;
  int fBitCount = 24;
  bool fCore = false; // OS/2 1.x core header
  bool fRle = false;
  // fStart need not be 0, and the offsets stored in the file are relative to it. fDataStart stays
  // 0 until a palette is written, which Patch relies on.
  int64_t fStart = 0, fDataStart = 0;
  int fInfoSize = 40;
  // One output row including its padding. Its size, not only its contents, matters: WriteRow and
  // Write24 take it as the padded row length.
  std::vector<uint8_t> fRow;
};

// A copy of the image being written, converted to format (alpha blended already when needed).
const TPxBitmap& BmpWriter::Copy(std::unique_ptr<TPxBitmap>& holder, TPxPixelFormat format) {
  // Always starts from fImage. Reusing a holder frees its previous copy, so references to that one
  // become invalid.
  holder = std::make_unique<TPxBitmap>(*fImage);
  holder->SetPixelFormat(format);
  return *holder;
}

// An explicit 1 or 4 bits wins over a single-sample request, which gives 8; only then does alpha
// decide between 24 and 32. Call it after fImage is chosen, since blending changes the answer.
int BmpWriter::OutputBitCount() {
  if (fParams.BitsPerSample == 1 || fParams.BitsPerSample == 4) return fParams.BitsPerSample;
  if (fParams.SamplesPerPixel == 1) return 8;
  const bool rgbaBytes = fImage->PixelFormat() == px32RGB && fImage->AlphaLocation() == iaRGBA;
  return fImage->HasAlphaChannel() || rgbaBytes ? 32 : 24;
}

void BmpWriter::Run(bool handleTransparency) {
  fImage = &fSource;
  if (fSource.IsEmpty()) {
    Fail(pxfMalformed, "the image is empty");
    return;
  }
  const bool rgbaBytes = fSource.PixelFormat() == px32RGB && fSource.AlphaLocation() == iaRGBA;
  if (!handleTransparency && (fSource.HasAlphaChannel() || rgbaBytes)) {
    // Blend onto white in a copy; the caller's image keeps its alpha.
    fBlended = std::make_unique<TPxBitmap>(fSource);
    // The alpha stored in the pixels has to be dealt with before the conversion below, as 24-bit
    // pixels have no fourth byte to keep it in.
    if (rgbaBytes) fBlended->SynchronizeRGBA(true, true);
    if (fBlended->PixelFormat() != px24RGB) fBlended->SetPixelFormat(px24RGB);
    fBlended->RemoveAlphaChannel(true, 0xFFFFFF);
    fImage = fBlended.get();
  }
  fWidth = fImage->Width();
  fHeight = fImage->Height();
  fBitCount = OutputBitCount();
  fCore = fParams.BMP_Version == ioBMP_BMOS2V1;
  // An RLE request is silently dropped for the core header and for depths other than 4 and 8; the
  // file is then written uncompressed.
  fRle = !fCore && fParams.BMP_Compression == ioBMP_RLE && (fBitCount == 4 || fBitCount == 8);
  fInfoSize = fCore ? 12 : fParams.BMP_Version == ioBMP_BMOS2V2 ? 64 : 40;
  if (fCore && (fWidth > 0xFFFF || fHeight > 0xFFFF)) {
    TooLarge("the OS/2 1.x header holds sides of at most 65535 pixels");
    return;
  }
  const int64_t rowBytes = PxRowLen(fWidth, fBitCount);
  if (rowBytes <= 0) {
    TooLarge("the rows are too long");
    return;
  }
  fRow.assign(size_t(rowBytes), 0);
  fProgress.per1 = 100.0 / double(fHeight);
  fStart = fOut.Position();
  // Uncompressed, the file's size is known: headers, palette and rows.
  if (!fRle)
    fOut.Reserve(fStart + 14 + fInfoSize + (fBitCount <= 8 ? 4 << fBitCount : 0) +
                 rowBytes * fHeight);
  if (!WriteHeaders()) return;
  bool ok = false;
  switch (fBitCount) {
  case 1:
    ok = Write1();
    break;
  case 4:
  case 8:
    ok = WriteIndexed();
    break;
  case 32:
    ok = Write32();
    break;
  default:
    ok = Write24();
    break;
  }
  // After a failed or cancelled row the size and offset fields are left at zero.
  if (ok) Patch();
}

bool BmpWriter::WriteHeaders() {
  // Zero-filled, so fields not set here are written as 0. That includes the file size, data offset
  // and image size, which Patch fills in later.
  uint8_t h[14 + 64] = {'B', 'M'};
  uint8_t* info = h + 14;
  PutLE32(info, uint32_t(fInfoSize));
  if (fCore) {
    PutLE16(info + 4, uint32_t(fWidth));
    PutLE16(info + 6, uint32_t(fHeight));
    PutLE16(info + 8, 1);
    PutLE16(info + 10, uint32_t(fBitCount));
  } else {
    PutLE32(info + 4, uint32_t(fWidth));
    // A positive height declares bottom-up rows, which is why the row loops start at fHeight - 1.
    PutLE32(info + 8, uint32_t(fHeight));
    PutLE16(info + 12, 1);
    PutLE16(info + 14, uint32_t(fBitCount));
    PutLE32(info + 16, fRle ? (fBitCount == 4 ? 2u : 1u) : 0u);
    // Converts dots per inch to pixels per metre: 96 / 2.54 * 100 rounds to 3780. Negative
    // settings become 0.
    auto toPpm = [](int dpi) { return uint32_t(std::max(0L, std::lround(dpi / 2.54 * 100))); };
    PutLE32(info + 24, toPpm(fParams.DpiX));
    PutLE32(info + 28, toPpm(fParams.DpiY));
    // This promises a full palette, so the writers must supply exactly 2, 16 or 256 entries.
    PutLE32(info + 32, fBitCount <= 8 ? 1u << fBitCount : 0u);
    PutLE32(info + 36, 1u << (fBitCount % 32));
  }
  return Write(h, size_t(14 + fInfoSize));
}

bool BmpWriter::WritePalette(const std::vector<TRGB>& palette) {
  // Core header palettes use three bytes per colour, the others four, with the last left at zero.
  const size_t entry = fCore ? 3 : 4;
  std::vector<uint8_t> bytes(palette.size() * entry, 0);
  for (size_t i = 0; i < palette.size(); ++i) {
    bytes[i * entry] = palette[i].b;
    bytes[i * entry + 1] = palette[i].g;
    bytes[i * entry + 2] = palette[i].r;
  }
  // The palette actually written is also handed back to the caller through the parameters.
  fParams.ColorMap = palette;
  fParams.ColorMapCount = int(palette.size());
  if (!Write(bytes.data(), bytes.size())) return false;
  // Pixel data follow the palette directly, so this position becomes the data offset.
  fDataStart = fOut.Position();
  return true;
}

// Writes pixelBytes of data and the zero padding of the row (of rows rows without padding).
bool BmpWriter::WriteRow(const uint8_t* data, size_t pixelBytes, size_t rows) {
  if (!Write(data, pixelBytes)) return false;
  // pixelBytes is the total for all rows passed. A 24-bit row of 5 pixels has 15 bytes in a
  // 16-byte row and gets one zero; several rows at once must need no padding at all.
  const size_t pad = fRow.size() * rows - pixelBytes;
  static const uint8_t zeros[4] = {};
  return pad == 0 || Write(zeros, pad);
}

bool BmpWriter::Write1() {
  std::vector<TRGB> palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  std::unique_ptr<TPxBitmap> holder;
  const TPxBitmap* rgb = fImage;
  if (fImage->PixelFormat() != px1g && fImage->PixelFormat() != px24RGB)
    rgb = &Copy(holder, px24RGB);

  // Exactly two colours: one bit per pixel, the darker colour first.
  bool twoColors = false;
  if (rgb->PixelFormat() == px24RGB) {
    TRGB dark, light;
    twoColors = PxTwoColours(*rgb, dark, light);
    if (twoColors) {
      palette = {dark, light};
    } else {
      // Converts fImage anew rather than the 24-bit copy, which this call frees if there was one;
      // rgb is redirected at once.
      rgb = &Copy(holder, px1g);
    }
  }
  if (!WritePalette(palette)) return false;

  const size_t pixelBytes = (size_t(fWidth) + 7) / 8;
  for (int y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) return false;
    uint8_t* out = fRow.data();
    if (twoColors) {
      // Bits are only ever set below, so those of the previous row must be cleared first.
      std::fill_n(out, pixelBytes, 0);
      const auto* row = reinterpret_cast<const TRGB*>(rgb->Scanline(y));
      const TRGB one = palette[1];
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      for (int x = 0; x < fWidth; ++x)
        if (row[x] == one) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else {
      std::memcpy(out, rgb->Scanline(y), pixelBytes);
      // Clears the bits beyond the width. With 10 pixels the mask is 0xC0, keeping the top two
      // bits of the last byte.
      if (fWidth & 7) out[pixelBytes - 1] &= uint8_t(0xFF00 >> (fWidth & 7));
    }
    if (!WriteRow(out, pixelBytes)) return false;
  }
  return true;
}

bool BmpWriter::WriteIndexed() {
  const int colors = fBitCount == 4 ? 16 : 256;
  std::unique_ptr<TPxBitmap> holder;
  const TPxBitmap* src = fImage;
  const TPxPixelFormat format = src->PixelFormat();
  // Grey values can serve directly as indices only with 256 entries; for 4 bits they go through
  // the quantizer.
  bool indexRows = format == px8p || (format == px8g && fBitCount == 8);
  if (format == px8p && fBitCount == 4) {
    // Indices of 16 and more do not fit a nibble: such an image is quantized from its colours.
    for (int y = 0; y < fHeight && indexRows; ++y) {
      const uint8_t* row = src->Scanline(y);
      indexRows = std::all_of(row, row + fWidth, [](uint8_t i) { return i < 16; });
    }
  }
  if (!indexRows && format != px24RGB) src = &Copy(holder, px24RGB);

  std::vector<TRGB> palette(static_cast<size_t>(colors));
  TPxQuantizer quantizer(*src, palette, colors);
  // Whatever size the vector has after quantizing, it must match the count announced in the
  // header.
  palette.resize(size_t(colors));
  if (!WritePalette(palette)) return false;

  std::vector<uint8_t> indices(static_cast<size_t>(fWidth));
  std::vector<uint8_t> encoded;
  const size_t pixelBytes = fBitCount == 4 ? (size_t(fWidth) + 1) / 2 : size_t(fWidth);
  for (int y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) return false;
    const uint8_t* idx = src->Scanline(y);
    if (!indexRows) {
      quantizer.MapRow(reinterpret_cast<const TRGB*>(idx), indices.data(), fWidth);
      idx = indices.data();
    }
    // Encoded rows vary in length and carry their own end of line, so they bypass WriteRow and its
    // padding.
    if (fRle) {
      encoded.clear();
      BmpEncodeRleRow(idx, fWidth, fBitCount == 4, encoded);
      if (!Write(encoded.data(), encoded.size())) return false;
    } else if (fBitCount == 8) {
      if (!WriteRow(idx, pixelBytes)) return false;
    } else {
      uint8_t* out = fRow.data();
      for (int x = 0; x + 1 < fWidth; x += 2)
        out[x / 2] = uint8_t(idx[x] << 4 | (idx[x + 1] & 0x0F));
      // With an odd width the last pixel sits alone in a high nibble: for 5 pixels, in byte 2.
      if (fWidth & 1) out[fWidth / 2] = uint8_t(idx[fWidth - 1] << 4);
      if (!WriteRow(out, pixelBytes)) return false;
    }
  }
  static const uint8_t endOfBitmap[2] = {0, 1};
  return !fRle || Write(endOfBitmap, 2);
}

bool BmpWriter::Write24() {
  std::unique_ptr<TPxBitmap> holder;
  const TPxBitmap* src = fImage->PixelFormat() == px24RGB ? fImage : &Copy(holder, px24RGB);
  const size_t pixelBytes = size_t(fWidth) * 3;
  // Unpadded rows that follow one another in memory bottom-up (the usual storage) go out in
  // large writes that bypass the stream's buffer.
  const bool batch = pixelBytes == fRow.size();
  // At least one row, so rows longer than the batch size still advance. At 3000 bytes a row, 349
  // rows fit.
  const int batchRows = int(std::max<size_t>(1, kBatchBytes / pixelBytes));
  for (int y = fHeight - 1; y >= 0;) {
    const uint8_t* first = src->Scanline(y);
    int count = 1;
    // Counts rows whose memory follows directly on the previous one; testing y - count first keeps
    // Scanline from being asked for a negative row.
    while (batch && count < batchRows && y - count >= 0 &&
           src->Scanline(y - count) == first + size_t(count) * pixelBytes)
      ++count;
    // Progress covers the whole batch before it is written, so cancelling here writes none of its
    // rows.
    for (int k = 0; k < count; ++k)
      if (!BeginRow(y - k)) return false;
    if (!WriteRow(first, pixelBytes * size_t(count), size_t(count))) return false;
    y -= count;
  }
  return true;
}

bool BmpWriter::Write32() {
  const bool rgbaBytes = fImage->PixelFormat() == px32RGB && fImage->AlphaLocation() == iaRGBA;
  std::unique_ptr<TPxBitmap> holder;
  const TPxBitmap* src = fImage;
  if (!rgbaBytes && src->PixelFormat() != px24RGB) src = &Copy(holder, px24RGB);
  const TPxBitmap* alpha = fImage->AlphaChannelOpt();
  // A mask of another size or format is ignored, and the pixels come out opaque.
  if (alpha &&
      (alpha->Width() != fWidth || alpha->Height() != fHeight || alpha->PixelFormat() != px8g))
    alpha = nullptr;
  const size_t pixelBytes = size_t(fWidth) * 4;
  for (int y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) return false;
    if (rgbaBytes) {
      // Four-byte pixels always end on a 4-byte boundary, so 32-bit rows need no padding.
      if (!Write(src->Scanline(y), pixelBytes)) return false;
      continue;
    }
    const uint8_t* in = src->Scanline(y);
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    uint8_t* out = fRow.data();
    for (int x = 0; x < fWidth; ++x, in += 3, out += 4) {
      out[0] = in[0], out[1] = in[1], out[2] = in[2];
      out[3] = a ? a[x] : 255;
    }
    if (!Write(fRow.data(), pixelBytes)) return false;
  }
  return true;
}

// Fills in the sizes and offsets once the pixel data are written.
bool BmpWriter::Patch() {
  // For example fStart + 54 with the 40-byte header.
  if (fDataStart == 0) fDataStart = fStart + 14 + fInfoSize; // no palette
  const int64_t end = fOut.Position();
  const int64_t fileSize = end - fStart;
  uint8_t field[4];
  // Sizes beyond 32 bits are capped instead of wrapping to a small number.
  PutLE32(field, uint32_t(std::min<int64_t>(fileSize, UINT32_MAX)));
  fOut.Seek(fStart + 2);
  if (!Write(field, 4)) return false;
  // An 8-bit file with a 40-byte header stores 14 + 40 + 1024 = 1078.
  PutLE32(field, uint32_t(fDataStart - fStart));
  fOut.Seek(fStart + 10);
  if (!Write(field, 4)) return false;
  // The 12-byte core header has no image size field; offset 20 would fall into the palette or
  // pixels.
  if (!fCore) {
    PutLE32(field, uint32_t(std::min<int64_t>(end - fDataStart, UINT32_MAX)));
    fOut.Seek(fStart + 14 + 20);
    if (!Write(field, 4)) return false;
  }
  // Leaves the stream behind the BMP, so that whatever the caller writes next follows it.
  fOut.Seek(end);
  return true;
}

} // namespace

void WriteBmp(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              bool HandleTransparency, TProgressRec& Progress) {
  // Small writes are collected; a caller's buffered stream is used as it is.
  auto* buffered = dynamic_cast<TPxBufferedWriteStream*>(&Stream);
  std::optional<TPxBufferedWriteStream> own;
  TPxStream& out = buffered ? *buffered : own.emplace(Stream, kWriteBufferSize);
  BmpWriter(out, Bitmap, IOParams, Progress).Run(HandleTransparency);
  // The last bytes may still sit in the local buffer, so a write error can first show up here. A
  // caller's own buffered stream is not flushed.
  if (own && !own->Flush()) TPxWriterBase("BMP", Progress).WriteFailed();
}

} // namespace pixkit

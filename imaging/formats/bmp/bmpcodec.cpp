// BMP reading: every header variant, 1- to 32-bit pixels, RLE4 and RLE8, bit fields and the
// alpha channel of 32-bit pixels.
//
// Nothing taken from the file is used before it is checked against the bytes the stream holds and
// the size of the image. Malformed data ends the read with Aborting set; it never throws and never
// reaches outside a buffer.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/pxbuffered.h"
#include "base/pxbytes.h"
#include "formats/bmp/bmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr uint16_t kBmpType = 0x4D42; // "BM"
constexpr size_t kReadBufferSize = 65536;
constexpr int64_t kBatchBytes = 1 << 20; // uncompressed rows read per call
// An RLE image may hold at most this many pixels per byte of compressed data (plus a small
// allowance). Real files stay far below it: a run of 255 pixels costs two bytes.
constexpr int64_t kRlePixelsPerByte = 4096;
constexpr int64_t kRlePixelAllowance = 65536;

enum : uint32_t {
  kBiRgb = 0,
  kBiRle8 = 1,
  kBiRle4 = 2,
  kBiBitFields = 3,
  kBiJpeg = 4, // the pixel data is a whole JPEG file
  kBiPng = 5,  // the pixel data is a whole PNG file
  kBiAlphaBitFields = 6,
};

// What the headers say about the pixels.
struct BmpInfo {
  int64_t start = 0;       // stream position of the first byte of the BMP
  uint32_t dataOffset = 0; // from start; 0 means right after the palette
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0; // absolute value
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = kBiRgb;
  uint32_t imageSize = 0;
  std::array<uint32_t, 4> masks{}; // red, green, blue, alpha
  bool masksRead = false;
  bool suppressAlpha = false; // 32-bit pixels carry no alpha (short header with bit fields)
  bool noNative32 = false;
  std::vector<TRGB> palette;
};

// One colour channel of a bit-field pixel. Every shift is derived from its own mask, so no shift
// reaches 32 bits; an empty mask decodes to a fixed value.
struct BitChannel {
  int shift = 0;
  uint32_t low = 0; // the channel's bits once shifted down
  int drop = 0;     // low bits dropped from channels wider than 8 bits
  std::array<uint8_t, 256> scale{};

  uint8_t Decode(uint32_t pixel) const { return scale[((pixel >> shift) & low) >> drop]; }
};

// Number of contiguous set bits from the lowest set bit (32 for a full mask).
int MaskWidth(uint32_t mask) {
  return mask ? std::countr_one(mask >> std::countr_zero(mask)) : 0;
}

// Widens a value of 1 to 8 bits to 0..255 by repeating its bits, so the largest value is 255.
uint8_t Widen(unsigned value, int bits) {
  unsigned out = 0;
  for (int s = 8 - bits; s > -bits; s -= bits) out |= s >= 0 ? value << s : value >> -s;
  return uint8_t(out);
}

BitChannel MakeChannel(uint32_t mask, uint8_t absentValue) {
  BitChannel c;
  if (mask == 0) {
    c.scale.fill(absentValue);
    return c;
  }
  c.shift = std::countr_zero(mask);
  const int width = MaskWidth(mask);
  c.low = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  c.drop = std::max(0, width - 8);
  const int bits = std::min(width, 8);
  for (unsigned v = 0; v < (1u << bits); ++v) c.scale[v] = Widen(v, bits);
  return c;
}

// How one file row becomes one image row.
enum class RowMode {
  Direct,     // file row read straight into the image row (1-bit px1g, 8-bit px8p, 24-bit)
  Bits1ToRGB, // 1-bit through a two-colour palette
  Nibbles,    // 4-bit indices to px8p
  NibblesRGB, // 4-bit indices through the palette
  BytesRGB,   // 8-bit indices through the palette
  Grey16,     // 16-bit grey words to px16g
  Grey16RGB,  // high byte of 16-bit grey words into all three channels
  Fields16,   // 16-bit bit fields to px24RGB
  Bgra32,     // 32-bit default masks
  Fields32,   // 32-bit other masks
};

// Standard 32-bit pixels to a 24-bit row and an alpha row (null: alpha only counted). The rows
// never overlap, which lets the compiler vectorise the loop. Out of line, so that the
// vectorised loop does not depend on how the row decoder around it is inlined.
[[gnu::noinline]] void SplitBgra(const uint8_t* __restrict src, uint8_t* __restrict dst,
                                 uint8_t* __restrict alpha, int w, unsigned& aAndOut,
                                 unsigned& aOrOut) {
  unsigned aAnd = aAndOut, aOr = aOrOut;
  for (int x = 0; x < w; ++x) {
    dst[3 * x] = src[4 * x], dst[3 * x + 1] = src[4 * x + 1], dst[3 * x + 2] = src[4 * x + 2];
    aAnd &= src[4 * x + 3];
    aOr |= src[4 * x + 3];
  }
  if (alpha)
    for (int x = 0; x < w; ++x) alpha[x] = src[4 * x + 3];
  aAndOut = aAnd, aOrOut = aOr;
}

class BmpReader : TPxReaderBase {
public:
  BmpReader(TPxBufferedReadStream& in, TPxBitmap* bitmap, TIOParams& params, TProgressRec& progress)
      : TPxReaderBase("BMP", progress), fIn(in), fBitmap(bitmap), fParams(params),
        fProgress(progress) {}

  void Run(int64_t maxSize, bool noAlphaMask, bool noFileHeader, bool infoOnly,
           std::unique_ptr<TPxMask>& alphaMask);

private:
  int64_t Left() { return std::max<int64_t>(0, fIn.Size() - fIn.Position()); }
  bool ReadFileHeader(bool noFileHeader, int64_t& maxSize);
  bool ReadCoreHeader();
  bool ReadInfoHeader();
  bool ReadPalette(uint32_t count, int entrySize);
  void StoreInfo();
  bool DecodesPixels() const;
  bool ChooseFormat(TPxPixelFormat& format);
  bool SizeFitsData(int64_t dataLength) const;
  bool DecodeUncompressed();
  bool DecodeRle(int64_t dataLength);
  void DecodeRow(const uint8_t* src, int y);
  void DecodeRow32(const uint8_t* src, uint8_t* dst, int y);
  void DecodeAlpha16(const uint8_t* src, int y);
  void FinishAlpha(std::unique_ptr<TPxMask>& alphaMask);
  // RLE8 on 8-bit and RLE4 on 4-bit pixels; deeper pixels are stored rows whatever the
  // compression field says.
  bool IsRle() const {
    return (fInfo.bitCount == 8 && fInfo.compression == kBiRle8) ||
           (fInfo.bitCount == 4 && fInfo.compression == kBiRle4);
  }
  int ImageRow(int64_t fileRow) const {
    return int(fInfo.topDown ? fileRow : fInfo.height - 1 - fileRow);
  }
  bool ReportRow(int64_t rowsDone) {
    return fProgress.Report(int(double(rowsDone) * fProgress.per1));
  }

  TPxBufferedReadStream& fIn;
  TPxBitmap* fBitmap;
  TIOParams& fParams;
  TProgressRec& fProgress;
  BmpInfo fInfo;

  // Decoding plan.
  RowMode fMode = RowMode::Direct;
  bool fInvert1 = false;           // 1-bit palette white, black
  std::array<TRGB, 256> fColors{}; // palette; black past its end
  std::array<BitChannel, 4> fChannels;
  bool fWantAlpha = false; // 16- and 32-bit alpha goes to fAlpha
  std::unique_ptr<TPxMask> fAlpha;
  uint8_t fAlphaAnd = 255; // AND and OR of every alpha value met
  uint8_t fAlphaOr = 0;
};

bool BmpReader::ReadFileHeader(bool noFileHeader, int64_t& maxSize) {
  fInfo.start = fIn.Position();
  if (noFileHeader || fParams.IsResource) {
    if (maxSize <= 0) maxSize = fIn.Size() - fInfo.start;
    return true;
  }
  uint8_t h[14];
  if (!fIn.ReadExact(h, sizeof h)) return Truncated("the file header is cut short");
  if (GetLE16(h) != kBmpType) return Malformed("the file does not start with \"BM\"");
  const uint32_t fileSize = GetLE32(h + 2);
  fInfo.dataOffset = GetLE32(h + 10);
  if (maxSize <= 0 && fileSize != 0) maxSize = fileSize;
  return true;
}

bool BmpReader::ReadCoreHeader() {
  uint8_t h[12];
  if (!fIn.ReadExact(h, sizeof h)) return Truncated("the bitmap header is cut short");
  fParams.BMP_Version = ioBMP_BMOS2V1;
  fInfo.width = GetLE16(h + 4);
  fInfo.height = GetLE16(h + 6);
  fInfo.bitCount = GetLE16(h + 10);
  fInfo.compression = kBiRgb;
  fParams.UpdateDpi(0, 0);
  if (fInfo.bitCount <= 8) return ReadPalette(1u << fInfo.bitCount, 3);
  return true;
}

bool BmpReader::ReadInfoHeader() {
  const uint32_t size = fInfo.headerSize;
  uint8_t h[124] = {};
  const bool windowsV3Plus = size == 56 || size == 108 || size == 124;
  const uint32_t kept = windowsV3Plus ? size : std::min<uint32_t>(size, 64);
  if (!fIn.ReadExact(h, kept)) return Truncated("the bitmap header is cut short");
  if (size > kept) {
    if (Left() < int64_t(size - kept)) return Truncated("the bitmap header is cut short");
    fIn.Skip(size - kept);
  }
  if (windowsV3Plus)
    fParams.BMP_Version = size == 56 ? ioBMP_V3 : size == 108 ? ioBMP_V4 : ioBMP_V5;
  else
    fParams.BMP_Version = size == 64 ? ioBMP_BMOS2V2 : size == 40 ? ioBMP_BM3 : ioBMP_BM;

  const int32_t width = int32_t(GetLE32(h + 4));
  const int32_t height = int32_t(GetLE32(h + 8));
  if (width < 0) return Malformed("the width is negative");
  if (height == INT32_MIN) return Malformed("the height is out of range");
  fInfo.width = width;
  fInfo.topDown = height < 0;
  fInfo.height = height < 0 ? -int64_t(height) : height;
  fInfo.bitCount = GetLE16(h + 14);
  fInfo.compression = GetLE32(h + 16);
  fInfo.imageSize = GetLE32(h + 20);
  const int32_t xPpm = int32_t(GetLE32(h + 24));
  const int32_t yPpm = int32_t(GetLE32(h + 28));
  uint32_t colorsUsed = GetLE32(h + 32);

  // Pixels per metre to dots per inch, rounding half to even.
  auto toDpi = [](int32_t ppm) { return std::max(0.0, std::nearbyint(ppm / 100.0 * 2.54)); };
  fParams.UpdateDpi(toDpi(xPpm), toDpi(yPpm));

  const bool bitFields =
      fInfo.compression == kBiBitFields || fInfo.compression == kBiAlphaBitFields;
  // The 52-byte and longer Windows headers (not the 64-byte OS/2 one) hold the masks at 40.
  const bool masksInHeader = size >= 52 && size != 64;
  if (bitFields && masksInHeader) {
    fInfo.masks = {GetLE32(h + 40), GetLE32(h + 44), GetLE32(h + 48),
                   size >= 56 ? GetLE32(h + 52) : 0};
    fInfo.masksRead = true;
    if (size < 56 && fInfo.bitCount == 32) fInfo.suppressAlpha = fInfo.noNative32 = true;
  } else if (bitFields && (fInfo.bitCount == 16 || fInfo.bitCount == 32)) {
    // Short headers: the masks follow the header (the alpha mask only with alpha bit fields).
    const int count = fInfo.compression == kBiAlphaBitFields ? 4 : 3;
    uint8_t m[16] = {};
    if (!fIn.ReadExact(m, size_t(count) * 4))
      return Truncated("the colour masks run past the end of the file");
    fInfo.masks = {GetLE32(m), GetLE32(m + 4), GetLE32(m + 8), GetLE32(m + 12)};
    fInfo.masksRead = true;
    if (fInfo.bitCount == 32 && count == 3) fInfo.suppressAlpha = fInfo.noNative32 = true;
  }

  if (colorsUsed > 256) colorsUsed = 0;
  if (colorsUsed == 0 && fInfo.bitCount <= 8) colorsUsed = 1u << fInfo.bitCount;
  if (colorsUsed > 0 && fInfo.bitCount <= 8) return ReadPalette(colorsUsed, 4);
  return true;
}

// Reads count entries of entrySize bytes into ColorMap. A palette never reaches into the pixel
// data: with a pixel data offset the count is cut to the entries that fit before it.
bool BmpReader::ReadPalette(uint32_t count, int entrySize) {
  const int64_t here = fIn.Position() - fInfo.start;
  if (fInfo.dataOffset != 0 && fInfo.dataOffset >= here)
    count = uint32_t(std::min<int64_t>(count, (fInfo.dataOffset - here) / entrySize));
  uint8_t raw[256 * 4];
  if (int64_t(count) * entrySize > Left() || !fIn.ReadExact(raw, size_t(count) * size_t(entrySize)))
    return Truncated("palette runs past the end of the file");
  fInfo.palette.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = raw + size_t(i) * size_t(entrySize);
    fInfo.palette[i] = TRGB{e[0], e[1], e[2]};
  }
  fParams.ColorMap = fInfo.palette;
  fParams.ColorMapCount = int(count);
  return true;
}

void BmpReader::StoreInfo() {
  fParams.SetWidth(int(fInfo.width));
  fParams.SetHeight(int(fInfo.height));
  fParams.OriginalWidth = int(fInfo.width);
  fParams.OriginalHeight = int(fInfo.height);
  fParams.SetImageCount(1);
  if (fInfo.compression == kBiRgb || fInfo.compression == kBiBitFields)
    fParams.BMP_Compression = ioBMP_UNCOMPRESSED;
  else if (fInfo.compression == kBiRle8 || fInfo.compression == kBiRle4)
    fParams.BMP_Compression = ioBMP_RLE;
  switch (fInfo.bitCount) {
  case 1:
    fParams.BitsPerSample = 1, fParams.SamplesPerPixel = 1;
    break;
  case 4:
    fParams.BitsPerSample = 4, fParams.SamplesPerPixel = 1;
    break;
  case 8:
    fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 1;
    break;
  case 16:
    fParams.BitsPerSample = 5, fParams.SamplesPerPixel = 3;
    break;
  case 24:
    fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 3;
    break;
  case 32:
    fParams.BitsPerSample = 8, fParams.SamplesPerPixel = 4;
    break;
  default:
    break;
  }
}

// True when the bit count and compression name pixels this reader can decode.
bool BmpReader::DecodesPixels() const {
  const uint32_t c = fInfo.compression;
  switch (fInfo.bitCount) {
  case 1:
    return c == kBiRgb;
  case 4:
    return c == kBiRgb || c == kBiRle4;
  case 8:
    return c == kBiRgb || c == kBiRle8;
  case 16:
  case 24:
  case 32:
    // Stray compression values are ignored at these depths, but embedded JPEG or PNG data
    // would come out as noise.
    return c != kBiJpeg && c != kBiPng;
  default:
    return false;
  }
}

bool BmpReader::ChooseFormat(TPxPixelFormat& format) {
  const bool native = fParams.NativePixelFormat;
  for (size_t i = 0; i < fInfo.palette.size(); ++i) fColors[i] = fInfo.palette[i];
  switch (fInfo.bitCount) {
  case 1: {
    const TRGB black{}, white{255, 255, 255};
    const TRGB c0 = fColors[0], c1 = fColors[1];
    format = px1g;
    fMode = RowMode::Direct;
    if (c0 == white && c1 == black) {
      fInvert1 = true;
    } else if (!(c0 == black && c1 == white) && !native) {
      format = px24RGB;
      fMode = RowMode::Bits1ToRGB;
    }
    return true;
  }
  case 4:
    format = native ? px8p : px24RGB;
    fMode = native ? RowMode::Nibbles : RowMode::NibblesRGB;
    return true;
  case 8:
    format = native ? px8p : px24RGB;
    fMode = native ? RowMode::Direct : RowMode::BytesRGB;
    return true;
  case 16: {
    if (!fInfo.masksRead) fInfo.masks = {0x7C00, 0x03E0, 0x001F, 0};
    const auto& m = fInfo.masks;
    const bool allFull = m[0] == 0xFFFFFFFFu && m[1] == m[0] && m[2] == m[0];
    const bool anyFull = m[0] == 0xFFFFFFFFu || m[1] == 0xFFFFFFFFu || m[2] == 0xFFFFFFFFu;
    if (native && allFull) {
      format = px16g;
      fMode = RowMode::Grey16;
    } else if (anyFull) {
      format = px24RGB;
      fMode = RowMode::Grey16RGB;
    } else {
      format = px24RGB;
      fMode = RowMode::Fields16;
      for (int i = 0; i < 4; ++i)
        fChannels[size_t(i)] = MakeChannel(m[size_t(i)] & 0xFFFF, i == 3 ? 255 : 0);
      fWantAlpha = (m[3] & 0xFFFF) != 0;
    }
    return true;
  }
  case 24:
    format = px24RGB;
    fMode = RowMode::Direct;
    return true;
  case 32: {
    if (!fInfo.masksRead) fInfo.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    if (fInfo.suppressAlpha) fInfo.masks[3] = 0;
    const auto& m = fInfo.masks;
    const bool nativeRgba = native && !fInfo.noNative32;
    format = nativeRgba ? px32RGB : px24RGB;
    const bool standard =
        m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF && (m[3] == 0xFF000000 || m[3] == 0);
    fMode = standard ? RowMode::Bgra32 : RowMode::Fields32;
    for (int i = 0; i < 4; ++i) fChannels[size_t(i)] = MakeChannel(m[size_t(i)], i == 3 ? 255 : 0);
    fWantAlpha = !nativeRgba && m[3] != 0;
    return true;
  }
  default:
    return false;
  }
}

// Refuses sizes the data cannot hold, before anything is allocated.
bool BmpReader::SizeFitsData(int64_t dataLength) const {
  const int64_t w = fInfo.width, h = fInfo.height;
  if (IsRle()) return w * h <= dataLength * kRlePixelsPerByte + kRlePixelAllowance;
  // The last row may lack its padding.
  const int64_t rowBytes = (w * fInfo.bitCount + 31) / 32 * 4;
  const int64_t lastRow = (w * fInfo.bitCount + 7) / 8;
  return rowBytes * (h - 1) + lastRow <= dataLength;
}

void BmpReader::Run(int64_t maxSize, bool noAlphaMask, bool noFileHeader, bool infoOnly,
                    std::unique_ptr<TPxMask>& alphaMask) {
  alphaMask.reset();
  if (!ReadFileHeader(noFileHeader, maxSize)) return;
  uint32_t headerSize = 0;
  if (!fIn.ReadLE(headerSize)) {
    Truncated("the bitmap header is cut short");
    return;
  }
  if (headerSize < 12) {
    Malformed("the bitmap header size " + std::to_string(headerSize) + " is impossible");
    return;
  }
  if (headerSize > fIn.Size() - fIn.Position() + 4) {
    Truncated("the bitmap header is cut short");
    return;
  }
  fIn.Seek(-4, soCurrent);
  fInfo.headerSize = headerSize;
  fParams.ColorMap.clear();
  fParams.ColorMapCount = 0;
  if (!(headerSize == 12 ? ReadCoreHeader() : ReadInfoHeader())) return;
  if (fInfo.bitCount > 32) {
    Malformed(std::to_string(fInfo.bitCount) + " bits per pixel is impossible");
    return;
  }
  StoreInfo();

  if (fInfo.dataOffset != 0) {
    if (fInfo.dataOffset > fIn.Size() - fInfo.start) {
      Truncated("the pixel data offset lies past the end of the file");
      return;
    }
    fIn.Seek(fInfo.start + fInfo.dataOffset);
  }
  if (infoOnly) return;
  if (fInfo.width == 0 || fInfo.height == 0) {
    Malformed("the image has no pixels");
    return;
  }
  if (!DecodesPixels()) {
    Unsupported(std::to_string(fInfo.bitCount) + "-bit pixels with compression " +
                std::to_string(fInfo.compression));
    return;
  }
  if (!fBitmap) {
    Fail(pxfUnsupported, "no bitmap to decode into");
    return;
  }

  // Compressed data: what belongs to the BMP, else what the header names, never more than is
  // left in the stream.
  int64_t dataLength = Left();
  const bool rle = IsRle();
  if (rle) {
    const int64_t consumed = fIn.Position() - fInfo.start;
    if (maxSize > consumed)
      dataLength = std::min(dataLength, maxSize - consumed);
    else if (maxSize <= 0 && fInfo.imageSize > 0)
      dataLength = std::min<int64_t>(dataLength, fInfo.imageSize);
  }

  TPxPixelFormat format = pxNull;
  if (!ChooseFormat(format)) {
    Unsupported(std::to_string(fInfo.bitCount) + "-bit pixels");
    return;
  }
  if (!PxImageSizeAcceptable(int(fInfo.width), int(fInfo.height), format)) {
    TooLarge();
    return;
  }
  if (!SizeFitsData(dataLength)) {
    Truncated("the data ends before the image does");
    return;
  }
  if (!fBitmap->Allocate(int(fInfo.width), int(fInfo.height), format)) {
    TooLarge("not enough memory for the image");
    return;
  }
  if (format == px8p) {
    for (int i = 0; i < 256; ++i) fBitmap->SetPalette(i, fColors[size_t(i)]);
    fBitmap->SetPaletteUsed(fInfo.bitCount == 4 ? 16 : 256);
  }
  // Every row of a 16- or 32-bit image is decoded (or the read fails), so the mask needs no fill.
  if (fWantAlpha && !noAlphaMask) {
    fAlpha = std::make_unique<TPxMask>();
    if (!fAlpha->Allocate(int(fInfo.width), int(fInfo.height), 8)) {
      TooLarge("not enough memory for the alpha channel");
      return;
    }
  }
  fProgress.per1 = 100.0 / double(fInfo.height);

  const bool decoded = rle ? DecodeRle(dataLength) : DecodeUncompressed();
  if (!decoded) return;
  if (format == px32RGB) fBitmap->SetAlphaLocation(iaRGBA);
  FinishAlpha(alphaMask);
}

bool BmpReader::DecodeUncompressed() {
  const int64_t rowBytes = (fInfo.width * fInfo.bitCount + 31) / 32 * 4;
  const int64_t pixelBytes = (fInfo.width * fInfo.bitCount + 7) / 8;
  // Rows whose layout matches the image (and its 32-bit row alignment) are read in place.
  const bool inPlace = fMode == RowMode::Direct && fBitmap->RowLen() == rowBytes;
  // Rows are read in batches large enough to bypass the stream's buffer: straight into the image
  // while its rows follow one another in memory in file order, else into a scratch block.
  const int64_t batchRows = std::max<int64_t>(1, kBatchBytes / rowBytes);
  std::vector<uint8_t> scratch;
  if (!inPlace) scratch.resize(size_t(std::min(batchRows, fInfo.height) * rowBytes));
  for (int64_t n = 0; n < fInfo.height;) {
    // The last row is read on its own: its padding may be missing.
    int64_t count = 1;
    uint8_t* dst = inPlace ? fBitmap->Scanline(ImageRow(n)) : scratch.data();
    if (n + 1 < fInfo.height) {
      const int64_t limit = std::min(batchRows, fInfo.height - 1 - n);
      while (count < limit &&
             (!inPlace || fBitmap->Scanline(ImageRow(n + count)) == dst + count * rowBytes))
        ++count;
    }
    for (int64_t k = 0; k < count; ++k)
      if (!ReportRow(n + k)) return false;
    const bool last = n + count == fInfo.height;
    const size_t want =
        last ? size_t(std::min(rowBytes, std::max(pixelBytes, Left()))) : size_t(count * rowBytes);
    if (fIn.Read(dst, want) < (last ? size_t(pixelBytes) : want))
      return Truncated("the data ends before the image does");
    for (int64_t k = 0; k < count; ++k) DecodeRow(dst + k * rowBytes, ImageRow(n + k));
    n += count;
  }
  return true;
}

// Turns one file row (already in place for RowMode::Direct) into image row y.
void BmpReader::DecodeRow(const uint8_t* src, int y) {
  const int w = int(fInfo.width);
  uint8_t* dst = fBitmap->Scanline(y);
  switch (fMode) {
  case RowMode::Direct:
    if (src != dst)
      std::memcpy(
          dst, src,
          size_t(std::min<int64_t>(fBitmap->RowLen(), (int64_t(w) * fInfo.bitCount + 7) / 8)));
    if (fInvert1) {
      for (int64_t i = 0, n = (w + 7) / 8; i < n; ++i) dst[i] = uint8_t(~dst[i]);
    }
    break;
  case RowMode::Bits1ToRGB: {
    auto* out = reinterpret_cast<TRGB*>(dst);
    for (int x = 0; x < w; ++x) out[x] = fColors[(src[x >> 3] >> (7 - (x & 7))) & 1];
    break;
  }
  case RowMode::Nibbles:
    for (int x = 0; x < w; ++x) dst[x] = (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4;
    break;
  case RowMode::NibblesRGB: {
    auto* out = reinterpret_cast<TRGB*>(dst);
    for (int x = 0; x < w; ++x) out[x] = fColors[(x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4];
    break;
  }
  case RowMode::BytesRGB: {
    auto* out = reinterpret_cast<TRGB*>(dst);
    for (int x = 0; x < w; ++x) out[x] = fColors[src[x]];
    break;
  }
  case RowMode::Grey16:
    std::memcpy(dst, src, size_t(w) * 2);
    break;
  case RowMode::Grey16RGB:
    for (int x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[2 * x + 1];
    break;
  case RowMode::Fields16: {
    const BitChannel &r = fChannels[0], &g = fChannels[1], &b = fChannels[2];
    for (int x = 0; x < w; ++x) {
      const uint32_t p = GetLE16(src + 2 * x);
      dst[3 * x] = b.Decode(p);
      dst[3 * x + 1] = g.Decode(p);
      dst[3 * x + 2] = r.Decode(p);
    }
    if (fWantAlpha) DecodeAlpha16(src, y);
    break;
  }
  case RowMode::Bgra32:
  case RowMode::Fields32:
    DecodeRow32(src, dst, y);
    break;
  }
}

// The alpha of 16-bit bit-field pixels to the alpha mask, with the AND and OR of its values.
void BmpReader::DecodeAlpha16(const uint8_t* src, int y) {
  const int w = int(fInfo.width);
  uint8_t* alpha = fAlpha ? fAlpha->Scanline(y) : nullptr;
  const BitChannel& a = fChannels[3];
  unsigned aAnd = fAlphaAnd, aOr = fAlphaOr;
  for (int x = 0; x < w; ++x) {
    const uint8_t v = a.Decode(GetLE16(src + 2 * x));
    if (alpha) alpha[x] = v;
    aAnd &= v;
    aOr |= v;
  }
  fAlphaAnd = uint8_t(aAnd), fAlphaOr = uint8_t(aOr);
}

// 32-bit pixels: colour to the image row, alpha to the RGBA bytes or the alpha mask, and the AND
// and OR of all alpha values kept to tell later whether the alpha says anything.
void BmpReader::DecodeRow32(const uint8_t* src, uint8_t* dst, int y) {
  const int w = int(fInfo.width);
  uint8_t* alpha = fAlpha ? fAlpha->Scanline(y) : nullptr;
  const bool rgba = fBitmap->PixelFormat() == px32RGB;
  unsigned aAnd = fAlphaAnd, aOr = fAlphaOr;
  if (fMode == RowMode::Bgra32 && !rgba && fInfo.masks[3] == 0) {
    for (int x = 0; x < w; ++x, src += 4, dst += 3)
      dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
    aOr = 255;
  } else if (fMode == RowMode::Bgra32 && !rgba) {
    SplitBgra(src, dst, alpha, w, aAnd, aOr);
  } else if (fMode == RowMode::Bgra32) {
    std::memcpy(dst, src, size_t(w) * 4);
    for (int x = 0; x < w; ++x) aAnd &= src[4 * x + 3], aOr |= src[4 * x + 3];
    if (fInfo.masks[3] == 0)
      for (int x = 0; x < w; ++x) dst[4 * x + 3] = 255;
  } else {
    const size_t step = rgba ? 4 : 3;
    for (int x = 0; x < w; ++x, src += 4, dst += step) {
      const uint32_t p = GetLE32(src);
      dst[0] = fChannels[2].Decode(p), dst[1] = fChannels[1].Decode(p),
      dst[2] = fChannels[0].Decode(p);
      const uint8_t a = fChannels[3].Decode(p);
      if (rgba) dst[3] = a;
      if (alpha) alpha[x] = a;
      aAnd &= a;
      aOr |= a;
    }
  }
  if (fMode == RowMode::Bgra32 && fInfo.masks[3] == 0) aAnd = 255, aOr = 255;
  fAlphaAnd = uint8_t(aAnd), fAlphaOr = uint8_t(aOr);
}

// Keeps the alpha mask only when it carries information. A native RGBA image whose alpha bytes
// are all 0 had no alpha at all (the fourth byte is unused in plain 32-bit files): it becomes
// opaque instead of invisible.
void BmpReader::FinishAlpha(std::unique_ptr<TPxMask>& alphaMask) {
  if (fInfo.bitCount != 32 && fInfo.bitCount != 16) return;
  const bool uniform = fAlphaAnd == 255 || fAlphaOr == 0;
  if (fAlpha && !uniform) alphaMask = std::move(fAlpha);
  fAlpha.reset();
  if (fBitmap->PixelFormat() == px32RGB && fAlphaOr == 0) {
    for (int y = 0; y < fBitmap->Height(); ++y) {
      uint8_t* p = fBitmap->Scanline(y);
      for (int x = 0; x < fBitmap->Width(); ++x) p[4 * x + 3] = 255;
    }
  }
}

bool BmpReader::DecodeRle(int64_t dataLength) {
  std::vector<uint8_t> data(static_cast<size_t>(dataLength));
  data.resize(fIn.Read(data.data(), data.size()));
  const bool rle4 = fInfo.compression == kBiRle4;
  const bool native = fBitmap->PixelFormat() == px8p;
  const int64_t w = fInfo.width, h = fInfo.height;

  // Pixels no command reaches keep index 0.
  if (native) {
    fBitmap->Fill(0);
  } else {
    for (int y = 0; y < int(h); ++y)
      std::fill_n(reinterpret_cast<TRGB*>(fBitmap->Scanline(y)), w, fColors[0]);
  }

  int64_t row = 0, x = 0; // row in file order; x never passes w
  uint8_t* line = fBitmap->Scanline(ImageRow(0));
  // Writes one index at x when it lies inside the row; pixels past the right edge are dropped.
  auto put = [&](uint8_t index) {
    if (x < w) {
      if (native)
        line[x] = index;
      else
        reinterpret_cast<TRGB*>(line)[x] = fColors[index];
      ++x;
    }
  };
  const uint8_t* d = data.data();
  const size_t size = data.size();
  size_t i = 0;
  while (i + 1 < size) {
    const uint8_t count = d[i], value = d[i + 1];
    i += 2;
    if (count > 0) {
      const int n = int(std::min<int64_t>(count, w - x));
      if (!rle4 && native) {
        std::memset(line + x, value, size_t(n));
        x += n;
      } else if (!rle4) {
        std::fill_n(reinterpret_cast<TRGB*>(line) + x, n, fColors[value]);
        x += n;
      } else {
        for (int k = 0; k < n; ++k) put((k & 1) ? value & 0x0F : value >> 4);
      }
    } else if (value == 0) { // end of line
      if (++row >= h) break;
      x = 0;
      line = fBitmap->Scanline(ImageRow(row));
      if (!ReportRow(row)) return false;
    } else if (value == 1) { // end of bitmap
      break;
    } else if (value == 2) { // delta
      if (i + 2 > size) break;
      x = std::min<int64_t>(x + d[i], w);
      row += d[i + 1];
      i += 2;
      if (row >= h) break;
      line = fBitmap->Scanline(ImageRow(row));
    } else { // absolute run of `value` pixels, padded to a 16-bit boundary
      const size_t bytes = rle4 ? (size_t(value) + 1) / 2 : value;
      const size_t avail = std::min(bytes, size - i);
      const uint8_t* src = d + i;
      if (rle4) {
        for (size_t k = 0; k < size_t(value) && k / 2 < avail; ++k)
          put((k & 1) ? src[k / 2] & 0x0F : src[k / 2] >> 4);
      } else {
        for (size_t k = 0; k < avail; ++k) put(src[k]);
      }
      i += bytes + (bytes & 1);
    }
  }
  return true;
}

} // namespace

void ReadBmp(TPxStream& Stream, TPxBitmap* Bitmap, int64_t MaxSize, bool NoAlphaMask,
             std::unique_ptr<TPxMask>& AlphaMask, bool NoFileHeader, bool InfoOnly,
             TProgressRec& Progress, TIOParams& IOParams) {
  // Codecs read through a buffer; a caller's buffered stream is used as it is.
  TPxBufferedInput in(Stream, kReadBufferSize);
  BmpReader(*in, Bitmap, IOParams, Progress)
      .Run(MaxSize, NoAlphaMask, NoFileHeader, InfoOnly, AlphaMask);
}

} // namespace pixkit

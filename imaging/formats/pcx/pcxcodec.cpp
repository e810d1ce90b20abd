// PCX reading and writing.
//
// Reading: the header is checked against the image it describes (bytes per line must hold a
// plane line) and the data is held in memory, so every decoded line is bounded both by its
// bytes-per-line value and by the data left. Run-length counts that cross a line end carry over
// to the next line, never past the row buffer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "base/pxbuffered.h"
#include "base/pxbytes.h"
#include "formats/pcx/pcxcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "ops/pxpalette.h"

namespace pixkit {

namespace {

constexpr int kHeaderSize = 128;
constexpr int kPaletteBlock = 769;           // the byte 12 and 256 entries of red, green, blue
constexpr int64_t kMaxBytesPerDataByte = 32; // a count byte and a value yield at most 63 bytes
constexpr int64_t kWindowBytes = 1 << 18;    // pixel data read at a time

// A 16-bit header field; values outside 0..65535 are stored as the nearest that fits.
void PutClamped16(uint8_t* p, int v) {
  PutLE16(p, uint32_t(std::clamp(v, 0, 0xFFFF)));
}

// Red, green and blue plane lines into a row of blue, green, red pixels; four pixels go out as
// three 32-bit stores.
void InterleavePlanes(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out,
                      int width) {
  int x = 0;
  for (; x + 4 <= width; x += 4, out += 12) {
    PutLE32(out, b[x] | g[x] << 8 | r[x] << 16 | uint32_t(b[x + 1]) << 24);
    PutLE32(out + 4, g[x + 1] | r[x + 1] << 8 | b[x + 2] << 16 | uint32_t(g[x + 2]) << 24);
    PutLE32(out + 8, r[x + 2] | b[x + 3] << 8 | g[x + 3] << 16 | uint32_t(r[x + 3]) << 24);
  }
  for (; x < width; ++x, out += 3) out[0] = b[x], out[1] = g[x], out[2] = r[x];
}

class PcxReader : TPxReaderBase {
public:
  PcxReader(TPxStream& in, TPxBitmap* bitmap, TIOParams& params, TProgressRec& progress)
      : TPxReaderBase("PCX", progress), fIn(in), fBitmap(bitmap), fParams(params),
        fProgress(progress) {}

  void Run(bool infoOnly, int64_t dataSize);

private:
  bool ReadHeader(int64_t dataSize);
  bool ReadPalette256(int64_t start, int64_t& dataSize);
  bool Refill();
  bool DecodeLine(uint8_t* line);
  size_t DecodeBytes(uint8_t* line, size_t i, size_t n);
  void StoreRow(const uint8_t* lines, int y);

  TPxStream& fIn;
  TPxBitmap* fBitmap;
  TIOParams& fParams;
  TProgressRec& fProgress;
  uint8_t fHead[kHeaderSize] = {};
  int fWidth = 0, fHeight = 0, fBits = 0, fPlanes = 0, fBytesPerLine = 0;
  bool fRle = false;
  std::array<TRGB, 16> fPalette16{};
  std::array<TRGB, 256> fPalette256{};
  std::array<uint32_t, 256> fColour256{}; // the same colours as blue | green << 8 | red << 16
  // The pixel data is read through a window: fData[fPos, fEnd) holds the bytes not decoded
  // yet, fLeft counts those still in the stream.
  std::vector<uint8_t> fData;
  size_t fPos = 0, fEnd = 0;
  int64_t fLeft = 0;
  int fRunLeft = 0; // a run cut at the end of the previous line
  uint8_t fRunValue = 0;
};

bool PcxReader::ReadHeader(int64_t dataSize) {
  if (dataSize < kHeaderSize || !fIn.ReadExact(fHead, sizeof fHead))
    return Truncated("the header is cut short");
  fBits = fHead[3];
  fPlanes = fHead[65];
  fBytesPerLine = GetLE16(fHead + 66);
  if (fHead[0] != 10) return Malformed("the manufacturer byte is not 10");
  if (fBits > 8) return Unsupported(std::to_string(fBits) + " bits per pixel are not supported");
  if (fHead[2] > 1)
    return Unsupported("encoding " + std::to_string(fHead[2]) + " is not supported");
  fRle = fHead[2] == 1;
  fWidth = GetLE16(fHead + 8) - GetLE16(fHead + 4) + 1;
  fHeight = GetLE16(fHead + 10) - GetLE16(fHead + 6) + 1;
  for (int i = 0; i < 16; ++i)
    fPalette16[size_t(i)] = TRGB{fHead[16 + 3 * i + 2], fHead[16 + 3 * i + 1], fHead[16 + 3 * i]};
  return true;
}

// The 256-colour palette: the last 769 bytes of the data when they start with 12. Without it the
// indices are grey levels. A palette found is cut off the pixel data.
bool PcxReader::ReadPalette256(int64_t start, int64_t& dataSize) {
  for (int i = 0; i < 256; ++i) fPalette256[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  if (dataSize < kHeaderSize + kPaletteBlock) return true;
  uint8_t block[kPaletteBlock];
  fIn.Seek(start + dataSize - kPaletteBlock);
  if (!fIn.ReadExact(block, sizeof block)) return Truncated("the palette cannot be read");
  fIn.Seek(start + kHeaderSize);
  if (block[0] != 12) return true;
  for (int i = 0; i < 256; ++i)
    fPalette256[size_t(i)] = TRGB{block[1 + 3 * i + 2], block[1 + 3 * i + 1], block[1 + 3 * i]};
  dataSize -= kPaletteBlock;
  return true;
}

void PcxReader::Run(bool infoOnly, int64_t dataSize) {
  const int64_t start = fIn.Position();
  const int64_t left = std::max<int64_t>(0, fIn.Size() - start);
  dataSize = dataSize > 0 ? std::min(dataSize, left) : left;
  if (!ReadHeader(dataSize)) return;
  const bool palette256 = fPlanes == 1 && fBits > 4;
  if (palette256 && !ReadPalette256(start, dataSize)) return;

  fParams.SetImageCount(1);
  const int hRes = GetLE16(fHead + 12), vRes = GetLE16(fHead + 14);
  if (hRes == fWidth || vRes == fHeight)
    fParams.UpdateDpi(dpiResetToDefault);
  else
    fParams.UpdateDpi(hRes, vRes);
  fParams.BitsPerSample = fBits;
  fParams.SamplesPerPixel = fPlanes;
  fParams.SetWidth(std::max(fWidth, 0));
  fParams.SetHeight(std::max(fHeight, 0));
  fParams.OriginalWidth = std::max(fWidth, 0);
  fParams.OriginalHeight = std::max(fHeight, 0);
  fParams.PCX_Version = fHead[1];
  fParams.PCX_Compression = fRle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  if (fBits == 8) {
    fParams.ColorMap.assign(fPalette256.begin(), fPalette256.end());
  } else if (fBits == 1 && fPlanes == 4) {
    fParams.ColorMap.assign(fPalette16.begin(), fPalette16.end());
    fParams.BitsPerSample = 4;
    fParams.SamplesPerPixel = 1;
  } else {
    fParams.ColorMap.assign(fPalette16.begin(), fPalette16.begin() + std::min(16, 1 << fBits));
  }
  fParams.ColorMapCount = int(fParams.ColorMap.size());
  if (infoOnly) return;
  for (size_t i = 0; i < 256; ++i) {
    const TRGB c = fPalette256[i];
    fColour256[i] = uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16;
  }

  // Layouts decoded: packed indices in one plane, three 8-bit planes, four 1-bit planes.
  const bool packed = fPlanes == 1 && (fBits == 1 || fBits == 2 || fBits == 4 || fBits == 8);
  const bool known = packed || (fPlanes == 3 && fBits == 8) || (fPlanes == 4 && fBits == 1);
  const int64_t lineBytes = (int64_t(std::max(fWidth, 0)) * fBits + 7) / 8;
  const TPxPixelFormat format = fBits == 1 && fPlanes == 1 ? px1g : px24RGB;
  const int64_t dataBytes = dataSize - kHeaderSize;
  const int64_t decoded = int64_t(fBytesPerLine) * fPlanes * std::max(fHeight, 0);
  if (!fBitmap) {
    Fail(pxfMalformed, "no image to read into");
    return;
  }
  if (!known) {
    Unsupported(std::to_string(fPlanes) + " planes of " + std::to_string(fBits) +
                " bits are not supported");
    return;
  }
  if (fWidth <= 0 || fHeight <= 0) {
    Malformed("the image window is empty");
    return;
  }
  if (fBytesPerLine < lineBytes) {
    Malformed("bytes per line (" + std::to_string(fBytesPerLine) + ") do not hold a row");
    return;
  }
  if (decoded > dataBytes * (fRle ? kMaxBytesPerDataByte : 1)) {
    Truncated("the pixel data is shorter than the image");
    return;
  }
  if (!PxImageSizeAcceptable(fWidth, fHeight, format)) {
    TooLarge();
    return;
  }
  fData.resize(size_t(std::min<int64_t>(dataBytes, kWindowBytes)));
  fLeft = dataBytes;
  if (!fBitmap->Allocate(fWidth, fHeight, format)) {
    TooLarge("there is not enough memory for the image");
    return;
  }
  std::vector<uint8_t> lines(size_t(fBytesPerLine) * size_t(fPlanes));
  for (int y = 0; y < fHeight; ++y) {
    if (!fProgress.Report(int(int64_t(y) * 100 / fHeight))) return;
    for (int p = 0; p < fPlanes; ++p)
      if (!DecodeLine(&lines[size_t(p) * size_t(fBytesPerLine)])) {
        Truncated("the pixel data ends at row " + std::to_string(y));
        return;
      }
    StoreRow(lines.data(), y);
  }
  fProgress.Report(100);
}

// Moves the bytes not decoded yet to the front of the window and tops it up from the stream.
bool PcxReader::Refill() {
  if (fLeft == 0) return true;
  const size_t keep = fEnd - fPos;
  memmove(fData.data(), fData.data() + fPos, keep);
  fPos = 0;
  fEnd = keep;
  const size_t want = size_t(std::min<int64_t>(fLeft, int64_t(fData.size() - keep)));
  fLeft -= int64_t(want);
  if (!fIn.ReadExact(fData.data() + keep, want)) {
    fLeft = 0;
    return false;
  }
  fEnd += want;
  return true;
}

bool PcxReader::DecodeLine(uint8_t* line) {
  const size_t n = size_t(fBytesPerLine);
  size_t i = 0;
  while (i < n) {
    if (fRunLeft > 0) {
      const size_t k = std::min(size_t(fRunLeft), n - i);
      memset(line + i, fRunValue, k);
      i += k;
      fRunLeft -= int(k);
      continue;
    }
    if (fEnd - fPos < 2 && !Refill()) return false;
    if (fPos == fEnd) return false;
    if (!fRle) {
      const size_t k = std::min(n - i, fEnd - fPos);
      memcpy(line + i, &fData[fPos], k);
      i += k;
      fPos += k;
    } else if (fEnd - fPos == 1) { // the last byte of the data: only a literal is whole
      if (fData[fPos] >= 192) return false;
      line[i++] = fData[fPos++];
    } else {
      i = DecodeBytes(line, i, n);
    }
  }
  return true;
}

// Run-length coded bytes from Line[I] on, while the window holds a count byte with its value;
// returns where the line stands. A run cut at the line's end is left in fRunLeft.
size_t PcxReader::DecodeBytes(uint8_t* line, size_t i, size_t n) {
  const uint8_t* d = fData.data();
  size_t pos = fPos;
  const size_t stop = fEnd - 1;
  while (i < n && pos < stop) {
    // Up to eight literals at once: the bytes before the first count byte (top two bits set)
    // of the next eight are copied as they are.
    if (pos + 8 <= fEnd && i + 8 <= n) {
      const uint64_t bytes = GetLE64(d + pos);
      const uint64_t counts = bytes & bytes << 1 & 0x8080808080808080ull;
      const size_t literals = counts ? size_t(std::countr_zero(counts)) / 8 : 8;
      memcpy(line + i, d + pos, 8);
      i += literals;
      pos += literals;
      if (literals == 8 || i >= n || pos >= stop) continue;
    }
    // Literals and short runs, which make up most of a photograph, take no branch of their
    // own: eight copies of the value are stored and the line moves on by the count.
    const uint8_t b = d[pos];
    const bool literal = b < 192;
    const uint8_t v = literal ? b : d[pos + 1];
    const size_t count = literal ? 1 : b & 63;
    pos += literal ? 1 : 2;
    if (count <= 8 && i + 8 <= n) {
      const uint64_t copies = v * 0x0101010101010101ull;
      memcpy(line + i, &copies, 8);
      i += count;
      continue;
    }
    const size_t k = std::min(count, n - i);
    memset(line + i, v, k);
    i += k;
    if (k < count) fRunLeft = int(count - k), fRunValue = v;
  }
  fPos = pos;
  return i;
}

void PcxReader::StoreRow(const uint8_t* lines, int y) {
  uint8_t* row = fBitmap->Scanline(y);
  auto* rgb = reinterpret_cast<TRGB*>(row);
  const int w = fWidth;
  if (fPlanes == 3) {
    InterleavePlanes(lines, lines + fBytesPerLine, lines + 2 * fBytesPerLine, row, w);
  } else if (fPlanes == 4) {
    for (int x = 0; x < w; ++x) {
      const int shift = 7 - (x & 7);
      int index = 0;
      for (int p = 0; p < 4; ++p) index |= ((lines[p * fBytesPerLine + x / 8] >> shift) & 1) << p;
      rgb[x] = fPalette16[size_t(index)];
    }
  } else if (fBits == 1) {
    memcpy(row, lines, size_t(w + 7) / 8);
  } else if (fBits == 8) {
    // Each colour goes out as one 32-bit store whose fourth byte the next pixel overwrites.
    for (int x = 0; x + 1 < w; ++x) PutLE32(row + 3 * x, fColour256[lines[x]]);
    rgb[w - 1] = fPalette256[lines[w - 1]];
  } else {
    // 2 or 4 bits per pixel, the first pixel in the high bits.
    const int perByte = 8 / fBits, mask = (1 << fBits) - 1;
    for (int x = 0; x < w; ++x) {
      const int shift = 8 - fBits * (x % perByte + 1);
      rgb[x] = fPalette16[size_t((lines[x / perByte] >> shift) & mask)];
    }
  }
}

// ---- Writing

class PcxWriter : TPxWriterBase {
public:
  PcxWriter(TPxStream& out, const TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress)
      : TPxWriterBase("PCX", progress), fOut(out), fSource(bitmap), fParams(params),
        fProgress(progress) {}

  bool Run();
  using TPxWriterBase::WriteFailed;

private:
  void UseImage(TPxPixelFormat format);
  void Prepare();
  bool WriteHeader();
  void RowLines(int y, std::vector<uint8_t>& lines) const;
  int Planes() const { return fDepth == 24 ? 3 : fDepth == 4 ? 4 : 1; }

  TPxStream& fOut;
  const TPxBitmap& fSource;
  TIOParams& fParams;
  TProgressRec& fProgress;
  std::optional<TPxBitmap> fConverted;
  const TPxBitmap* fImage = nullptr;
  int fDepth = 24;       // 1 (one bit plane), 4 (four bit planes), 8 (palette) or 24 (RGB planes)
  int fLineBytes = 0;    // bytes of a plane line that carry pixels
  int fBytesPerLine = 0; // rounded up to even
  TPxExactPalette fMap;  // depths 4 and 8: the palette and one index per pixel
};

void PcxWriter::UseImage(TPxPixelFormat format) {
  fImage = &fSource;
  if (fSource.PixelFormat() == format) return;
  fConverted.emplace(fSource);
  fConverted->SetPixelFormat(format);
  fImage = &*fConverted;
}

bool IsBlackAndWhite(const TPxExactPalette& map) {
  for (const TRGBA& c : map.Entries)
    if (!(c == TRGBA{0, 0, 0, 255}) && !(c == TRGBA{255, 255, 255, 255})) return false;
  return true;
}

// The layout follows the parameters and the image together. Three or more samples (or more than
// 8 bits, which PCX cannot hold) give 24-bit planes. A palette request keeps the image's own
// colours when at most 2, 16 or 256 (by BitsPerSample) occur: black and white as one bit
// plane, other colours of a request up to 4 bits as four bit planes with the header palette,
// else the 256-colour palette; more colours go to black and white (1-bit request) or the
// quantizer's palette.
void PcxWriter::Prepare() {
  const int bps = fParams.BitsPerSample, spp = fParams.SamplesPerPixel;
  if (spp >= 3 || bps > 8) {
    fDepth = 24;
    UseImage(px24RGB);
  } else if (fSource.PixelFormat() == px1g) {
    fDepth = 1;
    UseImage(px1g);
  } else if (fSource.PixelFormat() == px8p && bps > 4) {
    // A palette image keeps its palette and its indices.
    fDepth = 8;
    fImage = &fSource;
    for (int i = 0; i < 256; ++i) {
      const TRGB c = fSource.GetPalette(i);
      fMap.Entries.push_back(TRGBA{c.b, c.g, c.r, 255});
    }
  } else {
    UseImage(px24RGB);
    const int limit = bps <= 1 ? 2 : bps <= 4 ? 16 : 256;
    if (PxExactPalette(*fImage, nullptr, limit, fMap)) {
      const int found = int(fMap.Entries.size());
      fDepth = found <= 2 && IsBlackAndWhite(fMap) ? 1 : limit <= 16 ? 4 : 8;
      if (fDepth == 1) UseImage(px1g);
    } else if (limit == 2) {
      fDepth = 1; // black and white, by the bitmap's dither method
      UseImage(px1g);
    } else {
      fDepth = limit == 16 ? 4 : 8;
      PxQuantizedPalette(*fImage, limit, fMap);
    }
  }
  const int w = fImage->Width();
  fLineBytes = fDepth <= 4 ? (w + 7) / 8 : w;
  fBytesPerLine = fLineBytes + (fLineBytes & 1);
  if (fDepth == 4 || fDepth == 8) {
    fParams.ColorMap.clear();
    for (const TRGBA& c : fMap.Entries) fParams.ColorMap.push_back(TRGB{c.b, c.g, c.r});
    fParams.ColorMapCount = int(fMap.Entries.size());
  }
}

bool PcxWriter::WriteHeader() {
  uint8_t h[kHeaderSize] = {};
  h[0] = 10;
  h[1] = uint8_t(fParams.PCX_Version);
  h[2] = fParams.PCX_Compression == ioPCX_RLE ? 1 : 0;
  h[3] = uint8_t(fDepth <= 4 ? 1 : 8);
  PutClamped16(h + 8, fImage->Width() - 1);
  PutClamped16(h + 10, fImage->Height() - 1);
  PutClamped16(h + 12, fParams.DpiX);
  PutClamped16(h + 14, fParams.DpiY);
  if (fDepth == 1) {
    h[19] = h[20] = h[21] = 255; // entry 1 white
  } else if (fDepth == 4) {
    for (size_t i = 0; i < fMap.Entries.size(); ++i) {
      h[16 + 3 * i] = fMap.Entries[i].r;
      h[17 + 3 * i] = fMap.Entries[i].g;
      h[18 + 3 * i] = fMap.Entries[i].b;
    }
  }
  h[65] = uint8_t(Planes());
  PutClamped16(h + 66, fBytesPerLine);
  PutClamped16(h + 68, fDepth == 24 ? 0 : 1);
  return fOut.WriteExact(h, sizeof h) || WriteFailed();
}

// The row's plane lines, fBytesPerLine bytes each (pad bytes 0).
void PcxWriter::RowLines(int y, std::vector<uint8_t>& lines) const {
  const uint8_t* src = fImage->Scanline(y);
  const int w = fImage->Width();
  const size_t bpl = size_t(fBytesPerLine);
  std::fill(lines.begin(), lines.end(), 0);
  if (fDepth == 1) {
    memcpy(lines.data(), src, size_t(fLineBytes));
    if (w % 8) lines[size_t(fLineBytes) - 1] &= uint8_t(0xFF00 >> (w % 8));
    return;
  }
  if (fDepth == 24) {
    for (int x = 0; x < w; ++x) {
      lines[size_t(x)] = src[3 * x + 2];
      lines[bpl + size_t(x)] = src[3 * x + 1];
      lines[2 * bpl + size_t(x)] = src[3 * x];
    }
    return;
  }
  const uint8_t* index = fImage->PixelFormat() == px8p ? src : &fMap.Indices[size_t(y) * size_t(w)];
  if (fDepth == 8) {
    std::copy(index, index + w, lines.begin());
    return;
  }
  // Four bit planes: plane p holds bit p of each index, the first pixel in the high bit.
  for (int x = 0; x < w; ++x) {
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    for (int p = 0; p < 4; ++p)
      if (index[x] >> p & 1) lines[size_t(p) * bpl + size_t(x >> 3)] |= bit;
  }
}

bool PcxWriter::Run() {
  if (fSource.IsEmpty()) return Unsupported("the image is empty");
  if (fSource.Width() > 0x10000 || fSource.Height() > 0x10000)
    return TooLarge("sides above 65536 pixels cannot be stored");
  Prepare();
  const int planes = Planes();
  // The size of the plain data; run-length encoding rarely ends far from it.
  fOut.Reserve(fOut.Position() + kHeaderSize + int64_t(fImage->Height()) * planes * fBytesPerLine +
               kPaletteBlock);
  if (!WriteHeader()) return false;
  const bool rle = fParams.PCX_Compression == ioPCX_RLE;
  std::vector<uint8_t> lines(size_t(fBytesPerLine) * planes), out;
  const int h = fImage->Height();
  for (int y = 0; y < h; ++y) {
    if (!fProgress.Report(int(int64_t(y) * 100 / h))) return false;
    RowLines(y, lines);
    out.clear();
    for (int p = 0; p < planes; ++p) {
      const uint8_t* line = &lines[size_t(p) * size_t(fBytesPerLine)];
      if (rle)
        PcxEncodeLine(line, fLineBytes, out);
      else
        out.insert(out.end(), line, line + fBytesPerLine);
    }
    if (!fOut.WriteExact(out.data(), out.size())) return WriteFailed();
  }
  if (fDepth == 8) {
    out.assign(1, 12);
    for (const TRGBA& c : fMap.Entries) out.insert(out.end(), {c.r, c.g, c.b});
    out.resize(kPaletteBlock, 0);
    if (!fOut.WriteExact(out.data(), out.size())) return WriteFailed();
  }
  return fProgress.Report(100);
}

} // namespace

namespace {

// Encodes the run that starts at Line[I] (of Count values) at Out; returns where the next run
// starts and moves Out past what it wrote.
inline int EncodeRun(const uint8_t* Line, int I, int Count, uint8_t*& Out) {
  const uint8_t v = Line[I];
  int n = 1;
  if (I + 8 <= Count) {
    // The run within the next eight bytes at once: the first byte that differs from V.
    const uint64_t differ = GetLE64(Line + I) ^ (v * 0x0101010101010101ull);
    n = differ ? std::countr_zero(differ) / 8 : 8;
  }
  if (n == 8 || I + 8 > Count)
    while (n < 63 && I + n < Count && Line[I + n] == v) ++n;
  // A count byte when needed, then the value; written without a branch.
  const unsigned counted = unsigned(n > 1) | unsigned(v >= 192);
  Out[0] = uint8_t(v + counted * unsigned(192 + n - v));
  Out[1] = v;
  Out += 1 + counted;
  return I + n;
}

} // namespace

void PcxEncodeLine(const uint8_t* Line, int Count, std::vector<uint8_t>& Out) {
  // At most two bytes per value and the pad byte.
  const size_t start = Out.size();
  Out.resize(start + 2 * size_t(std::max(Count, 0)) + 1);
  uint8_t* out = Out.data() + start;
  // Each run starts where the one before ended, so one walk waits on its own loads. Long lines
  // are walked as two halves at once, split where the value changes: no run crosses such a
  // place, so the bytes are the same as one walk's. The second half goes to a scratch row first.
  int split = Count;
  if (Count >= 256) {
    split = Count / 2;
    while (split < Count && Line[split] == Line[split - 1]) ++split;
  }
  thread_local std::vector<uint8_t> second;
  second.resize(2 * size_t(std::max(Count - split, 0)));
  uint8_t* out2 = second.data();
  int i = 0, k = split;
  while (i < split && k < Count) {
    i = EncodeRun(Line, i, split, out);
    k = EncodeRun(Line, k, Count, out2);
  }
  while (i < split) i = EncodeRun(Line, i, split, out);
  while (k < Count) k = EncodeRun(Line, k, Count, out2);
  const size_t secondBytes = size_t(out2 - second.data());
  if (secondBytes) std::memcpy(out, second.data(), secondBytes);
  out += secondBytes;
  if (Count & 1) *out++ = 0;
  Out.resize(size_t(out - Out.data()));
}

void ReadPcx(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
             TProgressRec& Progress, int64_t DataSize) {
  TPxBufferedInput in(Stream, 8192);
  PcxReader(*in, Bitmap, IOParams, Progress).Run(InfoOnly, DataSize);
}

void WritePcx(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress) {
  TPxBufferedWriteStream out(Stream);
  PcxWriter writer(out, Bitmap, IOParams, Progress);
  const bool ok = writer.Run();
  if (ok && !out.Flush()) writer.WriteFailed();
  if (!ok) Progress.Aborting = true;
}

} // namespace pixkit

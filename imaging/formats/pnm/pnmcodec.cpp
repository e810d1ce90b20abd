// Portable anymap reading and writing.
//
// Header numbers are parsed with a bounded number of digits; every sample above the maximum is
// clamped to it; binary pixel data must be present in full, and text data must have at least the
// bytes that its samples need, before anything is allocated.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/pxbuffered.h"
#include "base/pxbytes.h"
#include "formats/pnm/pnmcodec.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr int kMaxDigits = 9; // larger numbers read as "not a number"
constexpr size_t kMaxComment = 4096;
constexpr size_t kMaxComments = 1024;

bool IsAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") + 1 - a);
}

class PxmReader : TPxReaderBase {
public:
  PxmReader(TPxBufferedReadStream& in, TPxBitmap* bitmap, TIOParams& params, TProgressRec& progress)
      : TPxReaderBase("PNM", progress), fIn(in), fBitmap(bitmap), fParams(params),
        fProgress(progress) {}

  void Run(bool infoOnly);

private:
  int64_t Left() { return std::max<int64_t>(0, fIn.Size() - fIn.Position()); }
  // Next token of letters and digits; comments are collected when Comments is set. Empty at the
  // end of the data.
  std::string Token(bool comments);
  // Next token as a decimal number; -1 when it is not one (or too long), -2 at the end.
  int64_t Number(bool comments = false);
  // Allocates the image once the data holds at least RowBytes per row (less BytesSaved in all).
  // Overwrite: the caller writes every row itself (or clears those it does not reach), so a
  // recycled buffer is not cleared first.
  bool Allocate(TPxPixelFormat format, int64_t rowBytes, int bytesSaved = 0,
                bool overwrite = false);
  // Clears rows From.. of the image (rows a failed read did not reach).
  void ClearRowsFrom(int from);
  bool ReadText1();
  bool ReadTextSamples(int samples);
  bool ReadBinary1();
  bool ReadBinarySamples(int samples);
  bool ReadBinaryBytes(int samples);
  bool ReadBinaryWords(int samples);
  bool Row(int y) { return fProgress.Report(int(int64_t(y + 1) * 100 / fHeight)); }
  uint16_t Scale(int64_t v, unsigned top) const {
    return uint16_t(std::clamp<int64_t>(v, 0, fMax) * top / fMax);
  }

  TPxBufferedReadStream& fIn;
  TPxBitmap* fBitmap;
  TIOParams& fParams;
  TProgressRec& fProgress;
  int fWidth = 0, fHeight = 0;
  int64_t fMax = 1;
};

std::string PxmReader::Token(bool comments) {
  int c = fIn.ReadByte();
  while (c >= 0 && !IsAlnum(c)) {
    if (c == '#') {
      std::string text;
      while ((c = fIn.ReadByte()) >= 0 && c != '\n' && c != '\r')
        if (text.size() < kMaxComment) text.push_back(char(c));
      if (comments && fParams.PXM_Comments.size() < kMaxComments)
        fParams.PXM_Comments.push_back(Trim(text));
    }
    if (c >= 0) c = fIn.ReadByte();
  }
  std::string token;
  // The byte that ends the token is consumed: it is the separator before binary data.
  for (; c >= 0 && IsAlnum(c); c = fIn.ReadByte())
    if (token.size() <= kMaxDigits) token.push_back(char(c));
  return token;
}

int64_t PxmReader::Number(bool comments) {
  const std::string t = Token(comments);
  if (t.empty()) return -2;
  if (t.size() > kMaxDigits) return -1;
  int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

void PxmReader::Run(bool infoOnly) {
  fParams.PXM_Comments.clear();
  const std::string magic = Token(true);
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
    return void(Malformed("the file does not start with P1 to P6"));
  const bool bitmap = magic == "P1" || magic == "P4";
  const int64_t width = Number(true), height = Number(true);
  if (width == -2 || height == -2) return void(Truncated("the header is cut short"));
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
    return void(Malformed("the width or height is not a positive number"));
  fMax = bitmap ? 1 : Number(true);
  if (fMax == -2) return void(Truncated("the header is cut short"));
  if (fMax <= 0 || fMax > 65535)
    return void(Malformed("the maximum value is not a number from 1 to 65535"));
  fWidth = int(width), fHeight = int(height);

  const int kind = magic[1] - '0';
  const bool wide = fMax > 255;
  const int samples = (kind == 3 || kind == 6) ? 3 : 1;
  fParams.ColorMap.clear();
  fParams.ColorMapCount = 0;
  fParams.SetWidth(fWidth);
  fParams.SetHeight(fHeight);
  fParams.OriginalWidth = fWidth;
  fParams.OriginalHeight = fHeight;
  fParams.UpdateDpi(dpiResetToDefault);
  fParams.SetImageCount(1);
  fParams.BitsPerSample = bitmap ? 1 : wide && kind >= 5 ? 16 : 8;
  fParams.SamplesPerPixel = samples;
  if (infoOnly) return;
  if (!fBitmap) return void(Fail(pxfMalformed, "no image to read into"));

  switch (kind) {
  case 1:
    ReadText1();
    break;
  case 2:
  case 3:
    ReadTextSamples(samples);
    break;
  case 4:
    ReadBinary1();
    break;
  default:
    ReadBinarySamples(samples);
  }
}

bool PxmReader::Allocate(TPxPixelFormat format, int64_t rowBytes, int bytesSaved, bool overwrite) {
  // Compared per row: the product of a large width and height would overflow.
  if (rowBytes > (Left() + bytesSaved) / fHeight)
    return Truncated("the pixel data is shorter than the image");
  if (!PxImageSizeAcceptable(fWidth, fHeight, format)) return TooLarge();
  const bool allocated = overwrite ? fBitmap->AllocateForOverwrite(fWidth, fHeight, format)
                                   : fBitmap->Allocate(fWidth, fHeight, format);
  if (!allocated) return TooLarge("there is not enough memory for the image");
  return true;
}

void PxmReader::ClearRowsFrom(int from) {
  for (int y = std::max(from, 0); y < fHeight; ++y)
    std::memset(fBitmap->Scanline(y), 0, size_t(fBitmap->RowLen()));
}

// "0" white, "1" black; every pixel needs at least one byte.
bool PxmReader::ReadText1() {
  if (!Allocate(px1g, fWidth)) return false;
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* row = fBitmap->Scanline(y);
    std::fill_n(row, (fWidth + 7) / 8, 0);
    for (int x = 0; x < fWidth;) {
      const int c = fIn.ReadByte();
      if (c < 0) return Truncated("the pixel data ends at row " + std::to_string(y));
      if (c != '0' && c != '1') continue;
      if (c == '0') row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      ++x;
    }
    if (!Row(y)) return false;
  }
  return true;
}

// Decimal samples; each takes at least a digit and a separator (the last one only a digit).
bool PxmReader::ReadTextSamples(int samples) {
  if (!Allocate(px24RGB, 2 * int64_t(fWidth) * samples, 1)) return false;
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* row = fBitmap->Scanline(y);
    for (int x = 0; x < fWidth; ++x) {
      uint8_t v[3];
      for (int s = 0; s < samples; ++s) {
        const int64_t n = Number();
        if (n == -2) return Truncated("the pixel data ends at row " + std::to_string(y));
        v[s] = uint8_t(Scale(n, 255));
      }
      // The row holds blue, green, red.
      row[3 * x] = samples == 3 ? v[2] : v[0];
      row[3 * x + 1] = samples == 3 ? v[1] : v[0];
      row[3 * x + 2] = v[0];
    }
    if (!Row(y)) return false;
  }
  return true;
}

// Rows of bits, a set bit black: inverted into the px1g convention.
bool PxmReader::ReadBinary1() {
  const size_t rowBytes = (size_t(fWidth) + 7) / 8;
  if (!Allocate(px1g, int64_t(rowBytes))) return false;
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* row = fBitmap->Scanline(y);
    if (!fIn.ReadExact(row, rowBytes))
      return Truncated("the pixel data ends at row " + std::to_string(y));
    for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~row[i]);
    if (!Row(y)) return false;
  }
  return true;
}

// Red and blue of every pixel of a row of three-byte pixels trade places.
void SwapRedBlue(uint8_t* p, int width) {
  for (int x = 0; x < width; ++x, p += 3) {
    const uint8_t r = p[0];
    p[0] = p[2];
    p[2] = r;
  }
}

// Each grey byte of a row into the three channels of a 24-bit row. Grey3 holds each scaled
// value three times (g | g << 8 | g << 16); four pixels go out as 12 bytes in three stores.
void ExpandGrey(const uint8_t* grey, uint8_t* rgb, int width, const uint32_t* grey3) {
  int x = 0;
  for (; x + 4 <= width; x += 4, rgb += 12) {
    const uint32_t g0 = grey3[grey[x]], g1 = grey3[grey[x + 1]], g2 = grey3[grey[x + 2]],
                   g3 = grey3[grey[x + 3]];
    PutLE32(rgb, g0 | g1 << 24);
    PutLE32(rgb + 4, g1 >> 8 | g2 << 16);
    PutLE32(rgb + 8, g2 >> 16 | g3 << 8);
  }
  for (; x < width; ++x, rgb += 3) std::fill_n(rgb, 3, uint8_t(grey3[grey[x]]));
}

bool PxmReader::ReadBinarySamples(int samples) {
  return fMax <= 255 ? ReadBinaryBytes(samples) : ReadBinaryWords(samples);
}

// One byte per sample. Rows are read straight into the image: pixmaps then swap red and blue in
// place, 8-bit greymaps (NativePixelFormat) stay as they are, other greymaps are expanded into
// the three channels. A maximum below 255 scales each byte through a table of the 256 values.
bool PxmReader::ReadBinaryBytes(int samples) {
  const bool grey8 = samples == 1 && fParams.NativePixelFormat;
  const size_t rowBytes = size_t(fWidth) * size_t(samples);
  if (!Allocate(grey8 ? px8g : px24RGB, int64_t(rowBytes), 0, true)) return false;
  std::array<uint8_t, 256> table;
  std::array<uint32_t, 256> grey3;
  for (unsigned v = 0; v < 256; ++v) {
    table[v] = uint8_t(Scale(v, 255));
    grey3[v] = table[v] * 0x010101u;
  }
  const bool scaled = fMax != 255;
  std::vector<uint8_t> grey(samples == 1 && !grey8 ? rowBytes : 0);
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* row = fBitmap->Scanline(y);
    uint8_t* in = grey.empty() ? row : grey.data();
    if (!fIn.ReadExact(in, rowBytes)) {
      ClearRowsFrom(y);
      return Truncated("the pixel data ends at row " + std::to_string(y));
    }
    if (!grey.empty()) {
      ExpandGrey(in, row, fWidth, grey3.data());
    } else {
      if (scaled)
        for (size_t i = 0; i < rowBytes; ++i) row[i] = table[row[i]];
      if (samples == 3) SwapRedBlue(row, fWidth);
    }
    if (!Row(y)) {
      ClearRowsFrom(y + 1);
      return false;
    }
  }
  return true;
}

// Two bytes per sample, most significant first.
bool PxmReader::ReadBinaryWords(int samples) {
  const size_t rowBytes = size_t(fWidth) * size_t(samples) * 2;
  const bool native = fParams.NativePixelFormat;
  const TPxPixelFormat format = !native ? px24RGB : samples == 3 ? px48RGB : px16g;
  if (!Allocate(format, int64_t(rowBytes))) return false;
  std::vector<uint8_t> raw(rowBytes);
  std::vector<uint16_t> value(size_t(fWidth) * size_t(samples));
  const unsigned top = native ? 65535 : 255;
  // Every sample value scaled once instead of a division per sample, when the image has more
  // samples than there are values.
  const size_t values = 65536;
  std::vector<uint16_t> scaled;
  if (uint64_t(fWidth) * uint64_t(fHeight) * uint64_t(samples) > values) {
    scaled.resize(values);
    for (size_t v = 0; v < values; ++v) scaled[v] = Scale(int64_t(v), top);
  }
  for (int y = 0; y < fHeight; ++y) {
    if (!fIn.ReadExact(raw.data(), rowBytes))
      return Truncated("the pixel data ends at row " + std::to_string(y));
    if (scaled.empty())
      for (size_t i = 0; i < value.size(); ++i)
        value[i] = Scale(unsigned(raw[2 * i] << 8 | raw[2 * i + 1]), top);
    else
      for (size_t i = 0; i < value.size(); ++i)
        value[i] = scaled[unsigned(raw[2 * i] << 8 | raw[2 * i + 1])];
    uint8_t* row = fBitmap->Scanline(y);
    if (format == px16g) {
      std::copy(value.begin(), value.end(), reinterpret_cast<uint16_t*>(row));
    } else if (format == px48RGB) {
      auto* px = reinterpret_cast<TRGB48*>(row);
      for (int x = 0; x < fWidth; ++x) px[x] = {value[3 * x], value[3 * x + 1], value[3 * x + 2]};
    } else if (samples == 3) {
      for (int x = 0; x < fWidth; ++x) {
        row[3 * x] = uint8_t(value[3 * x + 2]);
        row[3 * x + 1] = uint8_t(value[3 * x + 1]);
        row[3 * x + 2] = uint8_t(value[3 * x]);
      }
    } else {
      for (int x = 0; x < fWidth; ++x) std::fill_n(row + 3 * x, 3, uint8_t(value[x]));
    }
    if (!Row(y)) return false;
  }
  return true;
}

// ---- Writing

enum class Variant { Bits, Grey8, Grey16, Rgb8, Rgb16From8, Rgb16 };

// True when every pixel of a px24RGB image has equal red, green and blue; with BlackAndWhite,
// also only the values 0 and 255.
bool AllGrey(const TPxBitmap& image, bool blackAndWhite) {
  for (int y = 0; y < image.Height(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(image.Scanline(y));
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB c = row[x];
      if (c.r != c.g || c.g != c.b || (blackAndWhite && c.r != 0 && c.r != 255)) return false;
    }
  }
  return true;
}

Variant ChooseVariant(const TPxBitmap& image, const TIOParams& params, TPxmTarget target) {
  const TPxPixelFormat f = image.PixelFormat();
  const bool wide = f == px16g || f == px48RGB;
  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  switch (target) {
  case pxmBitmap:
    return Variant::Bits;
  case pxmGreymap:
    return wide ? Variant::Grey16 : Variant::Grey8;
  case pxmPixmap:
    return wide ? Variant::Rgb16 : bps == 16 && spp == 3 ? Variant::Rgb16From8 : Variant::Rgb8;
  case pxmAny:
    break;
  }
  if (f == px1g) return Variant::Bits;
  if (f == px16g) return Variant::Grey16;
  if (f == px8g) return Variant::Grey8;
  if (f == px48RGB) return Variant::Rgb16;
  if (bps == 1 && spp == 1 && AllGrey(image, true)) return Variant::Bits;
  if (bps == 8 && spp == 1 && AllGrey(image, false)) return Variant::Grey8;
  if (bps == 16 && spp == 3) return Variant::Rgb16From8;
  return Variant::Rgb8;
}

// The pixel format each variant reads its rows from (px16g and px48RGB serve both 16-bit ones).
bool RowsReady(Variant v, TPxPixelFormat f) {
  switch (v) {
  case Variant::Bits:
    return f == px1g;
  case Variant::Grey8:
    return f == px8g || f == px24RGB;
  case Variant::Grey16:
  case Variant::Rgb16:
    return f == px16g || f == px48RGB;
  default:
    return f == px24RGB;
  }
}

std::string Header(Variant v, const TPxBitmap& image, const TIOParams& params) {
  std::string h = v == Variant::Bits                            ? "P4"
                  : v == Variant::Grey8 || v == Variant::Grey16 ? "P5"
                                                                : "P6";
  h += ' ';
  for (const std::string& c : params.PXM_Comments) {
    // A line break inside a comment would end it early and corrupt the header.
    std::string line = c;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    h += "\n# " + line + "\n";
  }
  h += std::to_string(image.Width()) + ' ' + std::to_string(image.Height());
  if (v == Variant::Grey8 || v == Variant::Rgb8) h += " 255";
  if (v == Variant::Grey16 || v == Variant::Rgb16 || v == Variant::Rgb16From8) h += " 65535";
  return h + '\n';
}

void Put16BE(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// One file row of the image's row y.
void EncodeRow(Variant v, const TPxBitmap& image, int y, std::vector<uint8_t>& out) {
  const uint8_t* row = image.Scanline(y);
  const int w = image.Width();
  const TPxGlobalSettings& g = PxGlobals();
  const int cr = std::max(0, g.GreyRedCoef), cg = std::max(0, g.GreyGreenCoef),
            cb = std::max(0, g.GreyBlueCoef);
  const bool grey16 = image.PixelFormat() == px16g;
  const auto* px16 = reinterpret_cast<const uint16_t*>(row);
  const auto* px48 = reinterpret_cast<const TRGB48*>(row);
  switch (v) {
  case Variant::Bits:
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(~row[i]);
    if (w % 8) out.back() &= uint8_t(0xFF00 >> (w % 8));
    break;
  case Variant::Grey8:
    if (image.PixelFormat() == px8g) {
      std::copy(row, row + w, out.begin());
      break;
    }
    for (int x = 0; x < w; ++x) {
      const int grey = (row[3 * x + 2] * cr + row[3 * x + 1] * cg + row[3 * x] * cb) / 100;
      out[size_t(x)] = uint8_t(std::min(grey, 255));
    }
    break;
  case Variant::Grey16:
    for (int x = 0; x < w; ++x) {
      const int64_t grey =
          grey16
              ? px16[x]
              : (int64_t(px48[x].r) * cr + int64_t(px48[x].g) * cg + int64_t(px48[x].b) * cb) / 100;
      Put16BE(&out[2 * size_t(x)], unsigned(std::min<int64_t>(grey, 65535)));
    }
    break;
  case Variant::Rgb8:
    for (int x = 0; x < w; ++x) {
      out[3 * size_t(x)] = row[3 * x + 2];
      out[3 * size_t(x) + 1] = row[3 * x + 1];
      out[3 * size_t(x) + 2] = row[3 * x];
    }
    break;
  case Variant::Rgb16From8:
    // v x 257 repeats the byte, most significant first.
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < 3; ++s)
        out[6 * size_t(x) + 2 * s] = out[6 * size_t(x) + 2 * s + 1] = row[3 * x + 2 - s];
    break;
  case Variant::Rgb16:
    for (int x = 0; x < w; ++x) {
      const uint16_t s[3] = {grey16 ? px16[x] : px48[x].r, grey16 ? px16[x] : px48[x].g,
                             grey16 ? px16[x] : px48[x].b};
      for (int k = 0; k < 3; ++k) Put16BE(&out[6 * size_t(x) + 2 * size_t(k)], s[k]);
    }
    break;
  }
}

size_t RowBytes(Variant v, int width) {
  switch (v) {
  case Variant::Bits:
    return (size_t(width) + 7) / 8;
  case Variant::Grey8:
    return size_t(width);
  case Variant::Grey16:
    return size_t(width) * 2;
  case Variant::Rgb8:
    return size_t(width) * 3;
  default:
    return size_t(width) * 6;
  }
}

} // namespace

void ReadPxm(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
             TProgressRec& Progress) {
  // A small buffer serves the header; binary rows longer than it are read past it, straight
  // from the stream into the image.
  TPxBufferedInput in(Stream, 1024);
  PxmReader(*in, Bitmap, IOParams, Progress).Run(InfoOnly);
}

TPxmTarget PxmTargetOf(const std::string& Extension) {
  std::string e;
  for (char c : Extension)
    if (c != '.') e.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  return e == "pbm" ? pxmBitmap : e == "pgm" ? pxmGreymap : e == "ppm" ? pxmPixmap : pxmAny;
}

void WritePxm(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress, TPxmTarget Target) {
  TPxWriterBase writer("PNM", Progress);
  if (Bitmap.IsEmpty()) {
    writer.Unsupported("the image is empty");
    return;
  }
  // Formats without rows of their own (palette, 32-bit, float, CMYK, ...) are read as 24 bits.
  std::optional<TPxBitmap> converted;
  const TPxBitmap* image = &Bitmap;
  const TPxPixelFormat own[] = {px1g, px8g, px16g, px24RGB, px48RGB};
  if (std::find(std::begin(own), std::end(own), Bitmap.PixelFormat()) == std::end(own)) {
    converted.emplace(Bitmap);
    converted->SetPixelFormat(px24RGB);
    image = &*converted;
  }
  const Variant variant = ChooseVariant(*image, IOParams, Target);
  if (!RowsReady(variant, image->PixelFormat())) {
    const TPxPixelFormat need = variant == Variant::Bits                                  ? px1g
                                : variant == Variant::Grey16 || variant == Variant::Rgb16 ? px48RGB
                                                                                          : px24RGB;
    if (!converted) converted.emplace(*image);
    converted->SetPixelFormat(need);
    image = &*converted;
  }
  TPxBufferedWriteStream out(Stream);
  const std::string header = Header(variant, *image, IOParams);
  bool ok = out.WriteExact(header.data(), header.size()) || writer.WriteFailed();
  std::vector<uint8_t> row(RowBytes(variant, image->Width()));
  const int h = image->Height();
  for (int y = 0; ok && y < h; ++y) {
    EncodeRow(variant, *image, y, row);
    ok = (out.WriteExact(row.data(), row.size()) || writer.WriteFailed()) &&
         Progress.Report(int(int64_t(y + 1) * 100 / h));
  }
  if (ok && !out.Flush()) ok = writer.WriteFailed();
  if (!ok) Progress.Aborting = true;
}

} // namespace pixkit

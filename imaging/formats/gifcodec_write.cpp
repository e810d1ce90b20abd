// GIF writing: one frame with a global colour table, a graphic control extension, the LZW data
// and a comment extension.
//
// The image being saved is never changed: every conversion (to 24 bits, to 1 bit, the RGBA bytes
// to an alpha channel) is made on a copy. The file is built in memory and written at once.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/gifcodec.h"
#include "formats/quantizer.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};

// A frame ready to be coded: its indices, its colour table and the indices the header and the
// graphic control extension name. Shared by the one-frame writer and later frame writers.
struct GifFrameData {
  int bits = 8;                 // colour table size is 2^bits
  int colors = 256;             // entries for real colours; the transparent entry follows
  bool alpha = false;           // pixels with alpha below 255 get index `colors`
  std::vector<TRGB> table;      // 2^bits entries
  std::vector<uint8_t> indices; // one per pixel, rows top-down
  int width = 0, height = 0;
  int background = 0;
  int transparent = 0;
};

void Put16(std::vector<uint8_t>& out, int v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Index of the entry nearest to c (sum of absolute channel differences, the first on ties).
int NearestEntry(const std::vector<TRGB>& table, int count, TRGB c) {
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const TRGB& e = table[size_t(i)];
    const int d = std::abs(e.r - c.r) + std::abs(e.g - c.g) + std::abs(e.b - c.b);
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

// The two colours of an image that has exactly two, the darker first; false otherwise.
bool TwoColors(const TPxBitmap& rgb, TRGB& dark, TRGB& light) {
  TRGB c[2];
  int found = 0;
  for (int y = 0; y < rgb.Height(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(rgb.Scanline(y));
    for (int x = 0; x < rgb.Width(); ++x) {
      if ((found > 0 && row[x] == c[0]) || (found > 1 && row[x] == c[1])) continue;
      if (found == 2) return false;
      c[found++] = row[x];
    }
  }
  if (found != 2) return false;
  const TPxGlobalSettings& g = PxGlobals();
  auto grey = [&](TRGB v) {
    return std::lround((v.r * g.GreyRedCoef + v.g * g.GreyGreenCoef + v.b * g.GreyBlueCoef) /
                       100.0);
  };
  if (grey(c[1]) < grey(c[0])) std::swap(c[0], c[1]);
  dark = c[0], light = c[1];
  return true;
}

// 1-bit indices: px1g bits, or the two colours of a two-colour image, or a black-and-white
// conversion of anything else.
void PrepareOneBit(const TPxBitmap& source, GifFrameData& d) {
  d.table = {kBlack, kWhite};
  const size_t w = size_t(d.width);
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap* bits = &source;
  if (source.PixelFormat() != px1g) {
    copy = std::make_unique<TPxBitmap>(source);
    if (copy->PixelFormat() != px24RGB) copy->SetPixelFormat(px24RGB);
    TRGB dark, light;
    if (TwoColors(*copy, dark, light)) {
      d.table = {dark, light};
      for (int y = 0; y < d.height; ++y) {
        const auto* row = reinterpret_cast<const TRGB*>(copy->Scanline(y));
        uint8_t* out = &d.indices[size_t(y) * w];
        for (size_t x = 0; x < w; ++x) out[x] = row[x] == light;
      }
      return;
    }
    copy->SetPixelFormat(px1g);
    bits = copy.get();
  }
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* row = bits->Scanline(y);
    uint8_t* out = &d.indices[size_t(y) * w];
    for (size_t x = 0; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// A px8p image keeps its indices when every opaque pixel's index has a table entry.
bool IndicesFit(const TPxBitmap& image, const TPxBitmap* alpha, int colors) {
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Scanline(y);
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    for (int x = 0; x < image.Width(); ++x)
      if (row[x] >= colors && (!a || a[x] == 255)) return false;
  }
  return true;
}

// Palette indices for 2 to 8 bits: a px8p image's own, else the quantizer's.
void PrepareIndexed(const TPxBitmap& image, const TPxBitmap* alpha, const TIOParams& params,
                    GifFrameData& d) {
  const size_t w = size_t(d.width);
  d.table.assign(size_t(1) << d.bits, kBlack);
  if (image.PixelFormat() == px8p && IndicesFit(image, alpha, d.colors)) {
    for (int i = 0; i < d.colors; ++i) d.table[size_t(i)] = image.GetPalette(i);
    for (int y = 0; y < d.height; ++y) std::memcpy(&d.indices[size_t(y) * w], image.Scanline(y), w);
    d.background = NearestEntry(d.table, d.colors, params.GIF_Background);
    d.transparent = NearestEntry(d.table, d.colors, params.GIF_TranspColor);
    return;
  }
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap* rgb = &image;
  if (image.PixelFormat() != px24RGB) {
    copy = std::make_unique<TPxBitmap>(image);
    copy->RemoveAlphaChannel();
    copy->SetPixelFormat(px24RGB);
    rgb = copy.get();
  }
  std::vector<TRGB> palette(size_t(d.colors));
  TPxQuantizer quantizer(*rgb, palette, d.colors);
  std::copy_n(palette.begin(), d.colors, d.table.begin());
  for (int y = 0; y < d.height; ++y)
    quantizer.MapRow(reinterpret_cast<const TRGB*>(rgb->Scanline(y)), &d.indices[size_t(y) * w],
                     d.width);
  d.background = quantizer.GetRGBIndex(params.GIF_Background);
  d.transparent = quantizer.GetRGBIndex(params.GIF_TranspColor);
}

// Turns the image into indices and a table. BitsPerSample above 8 becomes 8 in the params, and
// an image with an alpha channel sets GIF_FlagTranspColor.
bool PrepareFrame(const TPxBitmap& bitmap, TIOParams& params, GifFrameData& d) {
  if (params.BitsPerSample > 8) params.BitsPerSample = 8;
  d.bits = params.BitsPerSample >= 1 ? params.BitsPerSample : 8;
  d.width = bitmap.Width();
  d.height = bitmap.Height();
  if (d.width > 0xFFFF || d.height > 0xFFFF) return false; // sizes are 16-bit in the file

  // RGBA bytes and the formats the table cannot come from are read from a 24-bit copy.
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap* image = &bitmap;
  const TPxPixelFormat format = bitmap.PixelFormat();
  if (format != px1g && format != px8p && format != px24RGB) {
    copy = std::make_unique<TPxBitmap>(bitmap);
    if (copy->PixelFormat() == px32RGB && copy->AlphaLocation() == iaRGBA)
      copy->SynchronizeRGBA(true, true);
    if (copy->PixelFormat() != px24RGB) copy->SetPixelFormat(px24RGB);
    image = copy.get();
  }
  const TPxBitmap* alpha = image->AlphaChannelOpt();
  if (alpha &&
      (alpha->Width() != d.width || alpha->Height() != d.height || alpha->PixelFormat() != px8g))
    alpha = nullptr;
  d.alpha = alpha != nullptr;
  // One bit leaves no room for a transparent entry beside two colours: such images take two.
  if (d.alpha && d.bits == 1) d.bits = 2;
  d.colors = (1 << d.bits) - (d.alpha ? 1 : 0);
  if (d.alpha) params.GIF_FlagTranspColor = true;

  d.indices.assign(size_t(d.width) * size_t(d.height), 0);
  if (d.bits == 1) {
    PrepareOneBit(*image, d);
    d.background = NearestEntry(d.table, 2, params.GIF_Background);
    d.transparent = NearestEntry(d.table, 2, params.GIF_TranspColor);
  } else {
    PrepareIndexed(*image, alpha, params, d);
  }
  if (!d.alpha) return true;
  d.transparent = d.colors;
  d.table[size_t(d.colors)] = kBlack;
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* a = alpha->Scanline(y);
    uint8_t* out = &d.indices[size_t(y) * size_t(d.width)];
    for (int x = 0; x < d.width; ++x)
      if (a[x] != 255) out[x] = uint8_t(d.colors);
  }
  return true;
}

void AppendTable(std::vector<uint8_t>& out, const std::vector<TRGB>& table) {
  for (const TRGB& c : table) out.insert(out.end(), {c.r, c.g, c.b});
}

void AppendGraphicControl(std::vector<uint8_t>& out, const TIOParams& params, int transparent) {
  const int packed =
      (std::clamp(int(params.GIF_Action), 0, 7) << 2) | (params.GIF_FlagTranspColor ? 1 : 0);
  out.insert(out.end(), {0x21, 0xF9, 0x04, uint8_t(packed)});
  Put16(out, std::clamp(params.GIF_DelayTime, 0, 0xFFFF));
  out.insert(out.end(), {uint8_t(transparent), 0x00});
}

// One sub-block per line; empty lines are left out, as a zero length would end the block.
void AppendComments(std::vector<uint8_t>& out, const std::vector<std::string>& lines) {
  out.insert(out.end(), {0x21, 0xFE});
  for (const std::string& line : lines) {
    const size_t n = std::min<size_t>(line.size(), 255);
    if (n == 0) continue;
    out.push_back(uint8_t(n));
    out.insert(out.end(), line.begin(), line.begin() + std::ptrdiff_t(n));
  }
  out.push_back(0x00);
}

} // namespace

void WriteGif(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress) {
  if (!Progress.Report(0)) return;
  GifFrameData d;
  if (Bitmap.IsEmpty() || !PrepareFrame(Bitmap, IOParams, d)) {
    Progress.Aborting = true;
    return;
  }
  if (!Progress.Report(30)) return;

  std::vector<uint8_t> out;
  const std::string& v = IOParams.GIF_Version;
  out.insert(out.end(), {'G', 'I', 'F', '8', v == "GIF87a" ? uint8_t('7') : uint8_t('9'), 'a'});
  Put16(out, d.width);
  Put16(out, d.height);
  out.insert(out.end(),
             {uint8_t(0x80 | (d.bits - 1) << 4 | (d.bits - 1)), uint8_t(d.background), 0x00});
  AppendTable(out, d.table);
  AppendGraphicControl(out, IOParams, d.transparent);
  out.push_back(0x2C);
  Put16(out, std::clamp(IOParams.GIF_XPos, 0, 0xFFFF));
  Put16(out, std::clamp(IOParams.GIF_YPos, 0, 0xFFFF));
  Put16(out, d.width);
  Put16(out, d.height);
  out.push_back(IOParams.GIF_Interlaced ? 0x40 : 0x00);
  if (!Progress.Report(70)) return;
  EncodeGifLzw(out, d.height, d.width, d.bits, d.indices.data(), IOParams.GIF_Interlaced);
  AppendComments(out, IOParams.GIF_Comments);
  out.push_back(0x3B);
  IOParams.ColorMap = d.table;
  IOParams.ColorMapCount = int(d.table.size());
  if (!Stream.WriteExact(out.data(), out.size())) {
    Progress.Aborting = true;
    return;
  }
  Progress.Report(100);
}

} // namespace pixkit

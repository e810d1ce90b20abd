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

#include "formats/gif/gifcodec.h"
#include "base/pxbytes.h"
#include "ops/pxpalette.h"
#include "ops/quantizer.h"
#include "base/pxsafesave.h"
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
  int transparent = -1; // the index marked transparent; -1: none
};

// True when alpha makes a pixel transparent: below the global DefaultAlphaThreshold.
bool Transparent(uint8_t alpha) {
  return alpha < PxGlobals().DefaultAlphaThreshold;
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
      if (row[x] >= colors && (!a || !Transparent(a[x]))) return false;
  }
  return true;
}

// True when some pixel of the alpha bitmap is transparent.
bool AnyTransparent(const TPxBitmap& alpha) {
  for (int y = 0; y < alpha.Height(); ++y) {
    const uint8_t* a = alpha.Scanline(y);
    if (std::any_of(a, a + alpha.Width(), Transparent)) return true;
  }
  return false;
}

// Without an alpha channel a transparent colour from the parameters is kept only when some
// pixel has exactly that colour: an index no pixel uses would hide a real colour of the table.
int TransparentIndexOf(const GifFrameData& d, TRGB colour) {
  const int entries = 1 << d.bits;
  std::vector<bool> used(size_t(entries), false);
  for (uint8_t i : d.indices) used[i] = true;
  for (int i = 0; i < entries; ++i)
    if (used[size_t(i)] && d.table[size_t(i)] == colour) return i;
  return -1;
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
  // An image with few enough colours keeps them exactly (a grey image would otherwise get an
  // even ramp of greys).
  TPxExactPalette exact;
  if (PxExactPalette(*rgb, nullptr, d.colors, exact)) {
    for (size_t i = 0; i < exact.Entries.size(); ++i)
      d.table[i] = TRGB{exact.Entries[i].b, exact.Entries[i].g, exact.Entries[i].r};
    d.indices = std::move(exact.Indices);
    d.background = NearestEntry(d.table, int(exact.Entries.size()), params.GIF_Background);
    return;
  }
  std::vector<TRGB> palette(size_t(d.colors));
  TPxQuantizer quantizer(*rgb, palette, d.colors);
  std::copy_n(palette.begin(), d.colors, d.table.begin());
  for (int y = 0; y < d.height; ++y)
    quantizer.MapRow(reinterpret_cast<const TRGB*>(rgb->Scanline(y)), &d.indices[size_t(y) * w],
                     d.width);
  d.background = quantizer.GetRGBIndex(params.GIF_Background);
}

// True when a 1-bit frame would lose colours: not px1g and not exactly two colours.
bool OneBitLosesColors(const TPxBitmap& image) {
  if (image.PixelFormat() == px1g) return false;
  TPxBitmap rgb(image);
  if (rgb.PixelFormat() != px24RGB) rgb.SetPixelFormat(px24RGB);
  TRGB dark, light;
  return !TwoColors(rgb, dark, light);
}

// Turns the image into indices and a table. BitsPerSample above 8 becomes 8 in the params.
// Pixels whose alpha is below DefaultAlphaThreshold get a transparent entry of their own;
// without such pixels, GIF_FlagTranspColor marks the entry of GIF_TranspColor only when pixels
// have exactly that colour. GIF_FlagTranspColor is left saying whether an index is marked. With
// KeepColors, a 1-bit request that would lose colours is written with 8 bits (frames with a
// local table of their own).
bool PrepareFrame(const TPxBitmap& bitmap, TIOParams& params, GifFrameData& d,
                  bool KeepColors = false) {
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
  if (KeepColors && d.bits == 1 && OneBitLosesColors(*image)) d.bits = 8;
  const TPxBitmap* alpha = image->AlphaChannelOpt();
  if (alpha && (alpha->Width() != d.width || alpha->Height() != d.height ||
                alpha->PixelFormat() != px8g || !AnyTransparent(*alpha)))
    alpha = nullptr;
  d.alpha = alpha != nullptr;
  // One bit leaves no room for a transparent entry beside two colours: such images take two.
  if (d.alpha && d.bits == 1) d.bits = 2;
  d.colors = (1 << d.bits) - (d.alpha ? 1 : 0);

  d.indices.assign(size_t(d.width) * size_t(d.height), 0);
  if (d.bits == 1) {
    PrepareOneBit(*image, d);
    d.background = NearestEntry(d.table, 2, params.GIF_Background);
  } else {
    PrepareIndexed(*image, alpha, params, d);
  }
  if (!d.alpha) {
    d.transparent = params.GIF_FlagTranspColor ? TransparentIndexOf(d, params.GIF_TranspColor) : -1;
    params.GIF_FlagTranspColor = d.transparent >= 0;
    return true;
  }
  d.transparent = d.colors;
  params.GIF_FlagTranspColor = true;
  d.table[size_t(d.colors)] = kBlack;
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* a = alpha->Scanline(y);
    uint8_t* out = &d.indices[size_t(y) * size_t(d.width)];
    for (int x = 0; x < d.width; ++x)
      if (Transparent(a[x])) out[x] = uint8_t(d.colors);
  }
  return true;
}

void AppendTable(std::vector<uint8_t>& out, const std::vector<TRGB>& table) {
  for (const TRGB& c : table) out.insert(out.end(), {c.r, c.g, c.b});
}

void AppendGraphicControl(std::vector<uint8_t>& out, const TIOParams& params, int transparent) {
  const int packed = (std::clamp(int(params.GIF_Action), 0, 7) << 2) | (transparent >= 0 ? 1 : 0);
  out.insert(out.end(), {0x21, 0xF9, 0x04, uint8_t(packed)});
  Append16(out, std::clamp(params.GIF_DelayTime, 0, 0xFFFF));
  out.insert(out.end(), {uint8_t(std::max(transparent, 0)), 0x00});
}

// One sub-block per line; empty lines are left out, as a zero length would end the block. No
// extension at all without a line to put in it (an empty one makes some readers refuse the
// file).
void AppendComments(std::vector<uint8_t>& out, const std::vector<std::string>& lines) {
  if (std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return l.empty(); }))
    return;
  out.insert(out.end(), {0x21, 0xFE});
  for (const std::string& line : lines) {
    const size_t n = std::min<size_t>(line.size(), 255);
    if (n == 0) continue;
    out.push_back(uint8_t(n));
    out.insert(out.end(), line.begin(), line.begin() + std::ptrdiff_t(n));
  }
  out.push_back(0x00);
}

// ---- Walking the blocks of a GIF held in memory. Every length is checked against the data; a
// block that runs past the end gives 0.

using Bytes = std::vector<uint8_t>;

// The position just after a chain of sub-blocks and its zero-length end.
size_t SubBlocksEnd(const Bytes& b, size_t p) {
  while (p < b.size()) {
    const size_t n = b[p++];
    if (n == 0) return p;
    if (n > b.size() - p) return 0;
    p += n;
  }
  return 0;
}

// The position after the extension (0x21) or image (0x2C) block at p.
size_t BlockEnd(const Bytes& b, size_t p) {
  if (b[p] == 0x21) return b.size() - p >= 2 ? SubBlocksEnd(b, p + 2) : 0;
  if (b.size() - p < 10) return 0;
  size_t q = p + 10;
  const uint8_t packed = b[p + 9];
  if (packed & 0x80) {
    const size_t table = size_t(3) << ((packed & 7) + 1);
    if (table > b.size() - q) return 0;
    q += table;
  }
  return q < b.size() ? SubBlocksEnd(b, q + 1) : 0; // the byte at q is the LZW code size
}

// The position after the header, logical screen and global table; 0 for data that is no GIF.
size_t ScreenEnd(const Bytes& b) {
  if (b.size() < 13 || b[0] != 'G' || b[1] != 'I' || b[2] != 'F') return 0;
  size_t end = 13;
  if (b[10] & 0x80) end += size_t(3) << ((b[10] & 7) + 1);
  return end <= b.size() ? end : 0;
}

bool IsGraphicControl(const Bytes& b, size_t p) {
  return b[p] == 0x21 && p + 1 < b.size() && b[p + 1] == 0xF9;
}

constexpr char kLoopApp[] = "NETSCAPE2.0";

bool IsLoopExtension(const Bytes& b, size_t p) {
  return b[p] == 0x21 && b.size() - p >= 14 && b[p + 1] == 0xFF && b[p + 2] == 11 &&
         std::memcmp(&b[p + 3], kLoopApp, 11) == 0;
}

void ForceVersion89a(Bytes& b) {
  b[3] = '8', b[4] = '9', b[5] = 'a';
}

// Graphic control extension and image descriptor; with Local, the frame's own table after it.
void AppendFrameHead(Bytes& out, const GifFrameData& d, const TIOParams& params, bool local) {
  AppendGraphicControl(out, params, d.transparent);
  out.push_back(0x2C);
  Append16(out, std::clamp(params.GIF_XPos, 0, 0xFFFF));
  Append16(out, std::clamp(params.GIF_YPos, 0, 0xFFFF));
  Append16(out, d.width);
  Append16(out, d.height);
  const uint8_t interlaced = params.GIF_Interlaced ? 0x40 : 0x00;
  if (!local) {
    out.push_back(interlaced);
    return;
  }
  out.push_back(uint8_t(0x80 | interlaced | (d.bits - 1)));
  AppendTable(out, d.table);
}

// A frame with a local table: its head, the table and the LZW data.
void AppendLocalFrame(Bytes& out, const GifFrameData& d, const TIOParams& params) {
  AppendFrameHead(out, d, params, true);
  EncodeGifLzw(out, d.height, d.width, d.bits, d.indices.data(), params.GIF_Interlaced);
}

// Copies the blocks of `in` after the screen into `out`, putting `frame` in as frame `target`
// (a target past the last frame goes before the trailer). Returns the frame count including the
// new frame, or -1 for a block cut short.
int CopyWithFrame(const Bytes& in, size_t p, const Bytes& frame, int target, Bytes& out) {
  int count = 0;
  bool inserted = false;
  auto insert = [&] {
    out.insert(out.end(), frame.begin(), frame.end());
    inserted = true;
  };
  while (p < in.size() && in[p] != 0x3B) {
    const uint8_t tag = in[p];
    if (tag != 0x21 && tag != 0x2C) { // a stray byte, which readers step over
      out.push_back(in[p++]);
      continue;
    }
    if (!inserted && count == target && (tag == 0x2C || IsGraphicControl(in, p))) insert();
    const size_t end = BlockEnd(in, p);
    if (end == 0) return -1;
    out.insert(out.end(), in.begin() + std::ptrdiff_t(p), in.begin() + std::ptrdiff_t(end));
    p = end;
    if (tag == 0x2C && ++count == target && !inserted) insert();
  }
  if (!inserted) insert();
  out.push_back(0x3B);
  return count + 1;
}

// An image the writer can store: not empty, sides within the file's 16-bit fields.
bool CanWrite(const TPxBitmap& image, TPxWriterBase& writer) {
  if (image.IsEmpty()) return writer.Unsupported("the image is empty");
  if (image.Width() > 0xFFFF || image.Height() > 0xFFFF)
    return writer.TooLarge("sides above 65535 pixels cannot be stored");
  return true;
}

bool ReadRest(TPxStream& stream, Bytes& data) {
  const int64_t left = stream.Size() - stream.Position();
  if (left < 0) return false;
  data.resize(size_t(left));
  return stream.ReadExact(data.data(), data.size());
}

} // namespace

bool TPxGifBuilder::Add(const TPxBitmap& Bitmap, TIOParams& IOParams, TProgressRec& Progress) {
  if (!Progress.Report(0)) return false;
  TPxWriterBase writer("GIF", Progress);
  GifFrameData d;
  const bool first = fCount == 0;
  if (!CanWrite(Bitmap, writer) || !PrepareFrame(Bitmap, IOParams, d, !first)) {
    Progress.Aborting = true;
    return false;
  }
  if (!Progress.Report(30)) return false;
  const size_t mark = fBody.size();
  if (first) {
    const std::string& v = IOParams.GIF_Version;
    fBody.insert(fBody.end(),
                 {'G', 'I', 'F', '8', v == "GIF87a" ? uint8_t('7') : uint8_t('9'), 'a'});
    Append16(fBody, d.width);
    Append16(fBody, d.height);
    fBody.insert(fBody.end(),
                 {uint8_t(0x80 | (d.bits - 1) << 4 | (d.bits - 1)), uint8_t(d.background), 0x00});
    AppendTable(fBody, d.table);
    AppendFrameHead(fBody, d, IOParams, false);
    if (!Progress.Report(70)) {
      fBody.resize(mark);
      return false;
    }
    EncodeGifLzw(fBody, d.height, d.width, d.bits, d.indices.data(), IOParams.GIF_Interlaced);
    // The first frame's comments and the trailer close the file; later frames go before them.
    AppendComments(fTail, IOParams.GIF_Comments);
    fTail.push_back(0x3B);
  } else {
    if (fCount == 1) ForceVersion89a(fBody); // later frames need the 89a extensions
    AppendLocalFrame(fBody, d, IOParams);
  }
  IOParams.ColorMap = d.table;
  IOParams.ColorMapCount = int(d.table.size());
  ++fCount;
  return true;
}

std::vector<uint8_t> TPxGifBuilder::Take() {
  std::vector<uint8_t> out = std::move(fBody);
  out.insert(out.end(), fTail.begin(), fTail.end());
  fBody.clear();
  fTail.clear();
  fCount = 0;
  return out;
}

void WriteGif(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress) {
  TPxGifBuilder gif;
  if (!gif.Add(Bitmap, IOParams, Progress)) return;
  const std::vector<uint8_t> out = gif.Take();
  if (!Stream.WriteExact(out.data(), out.size())) {
    TPxWriterBase("GIF", Progress).WriteFailed();
    return;
  }
  Progress.Report(100);
}

int InsertGifFrame(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                   TProgressRec& Progress) {
  if (!Progress.Report(0)) return 0;
  TPxWriterBase writer("GIF", Progress);
  const int64_t start = Stream.Position();
  Bytes in;
  const size_t body = ReadRest(Stream, in) ? ScreenEnd(in) : 0;
  GifFrameData d;
  if (body == 0) return writer.Fail(pxfMalformed, "the file to add a frame to is no GIF");
  if (!CanWrite(Bitmap, writer) || !PrepareFrame(Bitmap, IOParams, d, true)) {
    Progress.Aborting = true;
    return 0;
  }
  if (!Progress.Report(30)) return 0;

  Bytes frame;
  AppendLocalFrame(frame, d, IOParams);
  Bytes out(in.begin(), in.begin() + std::ptrdiff_t(body));
  ForceVersion89a(out);
  const int count = CopyWithFrame(in, body, frame, std::max(0, IOParams.GIF_ImageIndex), out);
  if (count < 0) return writer.Fail(pxfTruncated, "a block of the file runs past its end");
  IOParams.ColorMap = d.table;
  IOParams.ColorMapCount = int(d.table.size());
  Stream.Seek(start);
  if (!Stream.WriteExact(out.data(), out.size())) return writer.WriteFailed();
  Stream.Truncate(start + int64_t(out.size()));
  Progress.Report(100);
  return count;
}

bool FinishGifData(std::vector<uint8_t>& Data, int LoopCount, int MinWidth, int MinHeight) {
  const size_t body = ScreenEnd(Data);
  if (body == 0) return false;
  Bytes out(Data.begin(), Data.begin() + std::ptrdiff_t(body));
  ForceVersion89a(out);
  const int width = std::max(out[6] | out[7] << 8, std::clamp(MinWidth, 0, 0xFFFF));
  const int height = std::max(out[8] | out[9] << 8, std::clamp(MinHeight, 0, 0xFFFF));
  out[6] = uint8_t(width), out[7] = uint8_t(width >> 8);
  out[8] = uint8_t(height), out[9] = uint8_t(height >> 8);
  if (LoopCount >= 0) {
    out.insert(out.end(), {0x21, 0xFF, 11});
    out.insert(out.end(), kLoopApp, kLoopApp + 11);
    out.insert(out.end(), {3, 1});
    Append16(out, std::min(LoopCount, 0xFFFF));
    out.push_back(0);
  }

  // Any other looping extension is dropped so the file holds exactly one. Data this walk cannot
  // follow are kept as they are.
  size_t p = body;
  while (p < Data.size() && (Data[p] == 0x21 || Data[p] == 0x2C)) {
    const size_t end = BlockEnd(Data, p);
    if (end == 0) break;
    if (!IsLoopExtension(Data, p))
      out.insert(out.end(), Data.begin() + std::ptrdiff_t(p), Data.begin() + std::ptrdiff_t(end));
    p = end;
  }
  out.insert(out.end(), Data.begin() + std::ptrdiff_t(p), Data.end());
  Data = std::move(out);
  return true;
}

int GifDataLoopCount(const std::vector<uint8_t>& Data) {
  size_t p = ScreenEnd(Data);
  if (p == 0) return -1;
  while (p < Data.size() && (Data[p] == 0x21 || Data[p] == 0x2C)) {
    const size_t end = BlockEnd(Data, p);
    if (end == 0) break;
    // name block, then the data block: 3, 1, count (16 bits)
    if (IsLoopExtension(Data, p) && end - p >= 19 && Data[p + 14] >= 3 && Data[p + 15] == 1)
      return Data[p + 16] | Data[p + 17] << 8;
    p = end;
  }
  return -1;
}

bool FinishGifFile(const std::filesystem::path& FileName, int LoopCount, int MinWidth,
                   int MinHeight) {
  Bytes data;
  {
    TPxFileStream in(FileName, fmOpenRead);
    if (!ReadRest(in, data)) return false;
  }
  if (!FinishGifData(data, LoopCount, MinWidth, MinHeight)) return false;
  TPxSafeFileWriter out(FileName);
  if (!out.Stream().WriteExact(data.data(), data.size())) return false;
  out.Commit();
  return true;
}

} // namespace pixkit

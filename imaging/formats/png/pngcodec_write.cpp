// PNG writing over libpng.
//
// The plan (colour type, depth, palette, the row layout) is made first from the bitmap and the
// parameters, with conversions done on a copy so the bitmap being saved never changes. Libpng
// then runs in steps under RunProtected, the only function that calls setjmp; the steps own no
// C++ objects with destructors, so the error callback's longjmp never skips one.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/jpeg/jpegcodec.h"
#include "formats/png/pngcodec.h"
#include "formats/png/pngidat.h"
#include "meta/exifwrite.h"
#include "meta/photoshop.h"
#include "meta/photoshopwrite.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "ops/pxpalette.h"
#include "ops/quantizer.h"

namespace pixkit {

namespace {

enum class RowMode {
  Indexed,      // exact palette: one index per pixel from the plan (1 or 8 bits)
  PaletteAlpha, // quantized truecolour with entry 0 transparent
  Palette,      // palette without transparency
  RGBA,
  RGB,
  RGB16, // px48RGB at 16 bits, with the alpha (spread over 16 bits) when there is one
  Grey16,
  Grey8,
  Grey1,
  GreyAlpha16,
  GreyAlpha8,
};

struct PngWriteContext {
  PngWriteContext(TPxStream& output, TProgressRec& progressRec)
      : out(output), progress(progressRec) {}
  ~PngWriteContext() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  PngWriteContext(const PngWriteContext&) = delete;
  PngWriteContext& operator=(const PngWriteContext&) = delete;

  TPxBufferedWriteStream out;
  TProgressRec& progress;
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool writeFailed = false;
  int writeError = 0; // errno of the failed write
  char message[200] = {};

  // The plan.
  const TPxBitmap* source = nullptr; // px1g, px8p, px8g, px16g or px24RGB
  const TPxBitmap* alpha = nullptr;  // px8g of the source's size, when the image has alpha
  TPxQuantizer* quantizer = nullptr;
  const uint8_t* indices = nullptr; // Indexed: one index per pixel, rows top-down
  int alphaThreshold = 128;         // PaletteAlpha: alpha below this is transparent
  RowMode mode = RowMode::RGB;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  png_color palette[256] = {};
  png_byte paletteAlpha[256] = {}; // tRNS of an Indexed plan
  int paletteAlphaCount = 0;
  int paletteCount = 0;
  png_color_16 background = {};
  png_uint_32 xppm = 0, yppm = 0;
  int filters = PNG_FILTER_NONE;
  int level = 5;
  png_text* text = nullptr;
  int textCount = 0;
  // Metadata chunks: eXIf (a TIFF-form EXIF block), iCCP. Empty when not written.
  const std::vector<uint8_t>* exif = nullptr;
  const std::vector<uint8_t>* icc = nullptr;
  bool iccLeftOut = false;
  std::string lastWarning; // libpng's last warning, which says why a chunk was refused

  uint8_t* row = nullptr; // scratch row, 8 bytes per pixel at most
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngWriteContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof(ctx->message), "%s", message ? message : "");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngWriteContext*>(png_get_error_ptr(png));
  ctx->lastWarning = message ? message : "";
}

void OnPngWrite(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngWriteContext*>(png_get_io_ptr(png));
  if (ctx->out.Write(data, length) != length) {
    ctx->writeFailed = true;
    ctx->writeError = errno;
    png_error(png, "Write error");
  }
}

void OnPngFlush(png_structp) {}

bool RunProtected(PngWriteContext& ctx, void (*step)(PngWriteContext&)) {
  if (setjmp(png_jmpbuf(ctx.png))) return false;
  step(ctx);
  return true;
}

void WriteHeaderStep(PngWriteContext& ctx) {
  png_structp png = ctx.png;
  png_infop info = ctx.info;
  png_set_IHDR(png, info, png_uint_32(ctx.source->Width()), png_uint_32(ctx.source->Height()),
               ctx.bitDepth, ctx.colorType,
               ctx.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (ctx.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, ctx.palette, ctx.paletteCount);
    if (ctx.mode == RowMode::PaletteAlpha) {
      png_byte transparent = 0;
      png_set_tRNS(png, info, &transparent, 1, nullptr);
    } else if (ctx.paletteAlphaCount > 0) {
      png_set_tRNS(png, info, ctx.paletteAlpha, ctx.paletteAlphaCount, nullptr);
    }
  }
  if (ctx.xppm > 0 && ctx.yppm > 0)
    png_set_pHYs(png, info, ctx.xppm, ctx.yppm, PNG_RESOLUTION_METER);
  png_set_bKGD(png, info, &ctx.background);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, ctx.filters);
  png_set_compression_level(png, ctx.level);
  if (ctx.textCount > 0) png_set_text(png, info, ctx.text, ctx.textCount);
  if (ctx.icc) {
    // Libpng checks the profile against the PNG (a grey image cannot take an RGB profile, the
    // header must be sound); a profile it refuses is left out with a warning, benign errors
    // being warnings here.
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, ctx.icc->data(),
                 png_uint_32(ctx.icc->size()));
    ctx.iccLeftOut = png_get_valid(png, info, PNG_INFO_iCCP) == 0;
  }
  png_write_info(png, info);
  // Written as a chunk of its own: libpng's eXIf support writes the chunk before and after the
  // image data.
  if (ctx.exif) {
    static const png_byte kExif[5] = "eXIf";
    png_write_chunk(png, kExif, ctx.exif->data(), ctx.exif->size());
  }
  if (ctx.mode == RowMode::RGB || ctx.mode == RowMode::RGBA) png_set_bgr(png);
  if (ctx.mode == RowMode::Indexed && ctx.bitDepth < 8) png_set_packing(png); // a byte per index
}

// A truecolour row through the quantizer, entry 0 left for the transparent pixels.
void BuildPaletteAlphaRow(const PngWriteContext& ctx, int y, uint8_t* out) {
  const int w = ctx.source->Width();
  const uint8_t* a = ctx.alpha->Scanline(y);
  // Quantizer indices 0..254 move up by one: entry 0 is the transparent one.
  ctx.quantizer->MapRow(reinterpret_cast<const TRGB*>(ctx.source->Scanline(y)), out, w);
  for (int x = 0; x < w; ++x)
    out[x] = a[x] < ctx.alphaThreshold ? 0 : uint8_t(std::min(out[x] + 1, 255));
}

// Grey level of pixel x of a source row (all sources of a grey plan are grey).
uint8_t GreyAt(const TPxBitmap& source, const uint8_t* in, int x) {
  switch (source.PixelFormat()) {
  case px8g:
    return in[x];
  case px8p:
    return source.GetPalette(in[x]).r;
  case px16g:
    return uint8_t(reinterpret_cast<const uint16_t*>(in)[x] >> 8);
  default:
    return reinterpret_cast<const TRGB*>(in)[x].r;
  }
}

// The row to hand to libpng for row y, built in Scratch (8 bytes per pixel) when it is not the
// source row itself. Reads the context only, so threads may build rows at once.
const uint8_t* BuildRow(const PngWriteContext& ctx, int y, uint8_t* scratch) {
  const int w = ctx.source->Width();
  const uint8_t* in = ctx.source->Scanline(y);
  uint8_t* out = scratch;
  switch (ctx.mode) {
  case RowMode::Indexed:
    return ctx.indices + size_t(y) * size_t(w);
  case RowMode::PaletteAlpha:
    BuildPaletteAlphaRow(ctx, y, out);
    return out;
  case RowMode::Palette:
    if (ctx.source->PixelFormat() == px8p) return in;
    ctx.quantizer->MapRow(reinterpret_cast<const TRGB*>(in), out, w);
    return out;
  case RowMode::RGBA: {
    const uint8_t* a = ctx.alpha->Scanline(y);
    for (int x = 0; x < w; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = a[x];
    }
    return scratch;
  }
  case RowMode::RGB:
  case RowMode::Grey1:
    return in;
  case RowMode::RGB16: {
    const TRGB48* p = reinterpret_cast<const TRGB48*>(in);
    const uint8_t* a = ctx.alpha ? ctx.alpha->Scanline(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      for (const uint16_t v : {p[x].r, p[x].g, p[x].b})
        *out++ = uint8_t(v >> 8), *out++ = uint8_t(v);
      if (a) *out++ = a[x], *out++ = a[x];
    }
    return scratch;
  }
  case RowMode::Grey16:
    // Big-endian samples; 8-bit levels are spread over the whole 16-bit range (v * 257).
    if (ctx.source->PixelFormat() == px16g) {
      const uint16_t* g = reinterpret_cast<const uint16_t*>(in);
      for (int x = 0; x < w; ++x, out += 2) {
        out[0] = uint8_t(g[x] >> 8);
        out[1] = uint8_t(g[x]);
      }
    } else {
      for (int x = 0; x < w; ++x, out += 2) out[0] = out[1] = GreyAt(*ctx.source, in, x);
    }
    return scratch;
  case RowMode::Grey8:
    if (ctx.source->PixelFormat() == px8g) return in;
    for (int x = 0; x < w; ++x) out[x] = GreyAt(*ctx.source, in, x);
    return out;
  case RowMode::GreyAlpha16: {
    // Big-endian grey and alpha; the 8-bit alpha is spread over the 16-bit range.
    const uint8_t* a = ctx.alpha->Scanline(y);
    const uint16_t* g = reinterpret_cast<const uint16_t*>(in);
    for (int x = 0; x < w; ++x, out += 4) {
      out[0] = uint8_t(g[x] >> 8), out[1] = uint8_t(g[x]);
      out[2] = out[3] = a[x];
    }
    return scratch;
  }
  case RowMode::GreyAlpha8: {
    const uint8_t* a = ctx.alpha->Scanline(y);
    for (int x = 0; x < w; ++x, out += 2) out[0] = GreyAt(*ctx.source, in, x), out[1] = a[x];
    return scratch;
  }
  }
  return in;
}

void WriteRowsStep(PngWriteContext& ctx) {
  const int passes = png_set_interlace_handling(ctx.png);
  const int h = ctx.source->Height();
  const double per1 = 100.0 / (double(h) * passes);
  ctx.progress.per1 = per1;
  int done = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h; ++y) {
      png_write_row(ctx.png, BuildRow(ctx, y, ctx.row));
      if (!ctx.progress.Report(int(per1 * ++done))) return;
    }
  }
  png_write_end(ctx.png, ctx.info);
}

int SamplesOf(int colorType) {
  switch (colorType) {
  case PNG_COLOR_TYPE_RGB:
    return 3;
  case PNG_COLOR_TYPE_RGB_ALPHA:
    return 4;
  case PNG_COLOR_TYPE_GRAY_ALPHA:
    return 2;
  default: // grey, palette
    return 1;
  }
}

// Stored bytes of a row of the plan.
size_t StoredRowBytes(const PngWriteContext& ctx) {
  return (size_t(ctx.source->Width()) * size_t(ctx.bitDepth) * size_t(SamplesOf(ctx.colorType)) +
          7) / 8;
}

// Large images whose rows libpng would pass on as they are (no packing of indices) get their
// image data filtered and deflated on the pool instead of row by row in libpng.
bool UsePiecewiseIdat(const PngWriteContext& ctx) {
  if (ctx.interlaced || (ctx.mode == RowMode::Indexed && ctx.bitDepth < 8)) return false;
  return PngPiecewiseIdat(ctx.source->Height(), StoredRowBytes(ctx));
}

TPngIdatResult WritePiecewiseIdat(PngWriteContext& ctx) {
  TPngIdatJob job;
  job.Height = ctx.source->Height();
  job.RowBytes = StoredRowBytes(ctx);
  job.BytesPerPixel = std::max(1, ctx.bitDepth * SamplesOf(ctx.colorType) / 8);
  job.FilterMask = ctx.filters;
  job.Level = ctx.level;
  const int w = ctx.source->Width();
  job.ScratchBytes = size_t(w) * 8;
  // Libpng's BGR swap of the truecolour rows, done here.
  const bool swap = ctx.mode == RowMode::RGB || ctx.mode == RowMode::RGBA;
  const size_t step = ctx.mode == RowMode::RGBA ? 4 : 3;
  job.Row = [&ctx, swap, step, w](int y, uint8_t* scratch) -> const uint8_t* {
    const uint8_t* row = BuildRow(ctx, y, scratch);
    if (!swap) return row;
    if (row != scratch) std::memcpy(scratch, row, size_t(w) * step);
    for (size_t i = 0, n = size_t(w) * step; i < n; i += step) std::swap(scratch[i], scratch[i + 2]);
    return scratch;
  };
  const double per1 = 100.0 / double(job.Height);
  ctx.progress.per1 = per1;
  return WritePngIdat(ctx.out, job, ctx.progress, per1);
}

// ---- Planning

// The exact palette of a one-sample image with at most Limit colour + alpha pairs, as a plan
// of indices; false when the image has more.
bool PlanExactPalette(PngWriteContext& ctx, int limit, TPxExactPalette& exact) {
  const TPxBitmap& source = *ctx.source;
  std::unique_ptr<TPxBitmap> rgb;
  if (source.PixelFormat() != px24RGB) {
    rgb = std::make_unique<TPxBitmap>(source);
    rgb->RemoveAlphaChannel();
    rgb->SetPixelFormat(px24RGB);
  }
  const TPxBitmap& colours = rgb ? *rgb : source;
  if (!PxExactPalette(colours, PxAlphaRowsOf(colours, ctx.alpha), limit, exact)) return false;
  ctx.mode = RowMode::Indexed;
  ctx.colorType = PNG_COLOR_TYPE_PALETTE;
  ctx.bitDepth = exact.Entries.size() <= 2 && limit <= 2 ? 1 : 8;
  ctx.paletteCount = int(exact.Entries.size());
  ctx.paletteAlphaCount = 0;
  for (size_t i = 0; i < exact.Entries.size(); ++i) {
    const TRGBA& e = exact.Entries[i];
    ctx.palette[i] = png_color{e.r, e.g, e.b};
    ctx.paletteAlpha[i] = e.a;
    if (e.a != 255) ctx.paletteAlphaCount = int(i) + 1; // tRNS ends at the last one not opaque
  }
  ctx.indices = exact.Indices.data();
  return true;
}

// True for a px1g image, or one whose pixels are all pure black or white.
bool IsBlackAndWhite(const TPxBitmap& bitmap) {
  if (bitmap.PixelFormat() == px1g) return true;
  if (bitmap.PixelFormat() == px8p) {
    for (int i = 0; i < std::min(bitmap.PaletteLength(), 256); ++i) {
      const TRGB c = bitmap.GetPalette(i);
      if (!(c == TRGB{} || c == TRGB{255, 255, 255})) return false; // unused entries too
    }
    return true;
  }
  if (bitmap.PixelFormat() != px24RGB) return false;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap.Scanline(y));
    for (int x = 0; x < bitmap.Width(); ++x)
      if (!(row[x] == TRGB{} || row[x] == TRGB{255, 255, 255})) return false;
  }
  return true;
}

// Nearest palette entry at index First or above to Colour (squared RGB distance).
int NearestEntry(const png_color* palette, int count, int first, TRGB colour, int limit) {
  int best = -1, bestDistance = limit;
  for (int i = first; i < count; ++i) {
    const int dr = palette[i].red - colour.r, dg = palette[i].green - colour.g,
              db = palette[i].blue - colour.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

void SetPaletteFromRGB(PngWriteContext& ctx, const TRGB* colours, int count, int first) {
  for (int i = 0; i < count && first + i < 256; ++i)
    ctx.palette[first + i] = png_color{colours[i].r, colours[i].g, colours[i].b};
}

int FilterMask(TIOPNGFilter filter) {
  switch (filter) {
  case ioPNG_FILTER_SUB:
    return PNG_FILTER_SUB;
  case ioPNG_FILTER_PAETH:
    return PNG_FILTER_PAETH;
  case ioPNG_FILTER_UP:
    return PNG_FILTER_UP;
  case ioPNG_FILTER_AVG:
    return PNG_FILTER_AVG;
  case ioPNG_FILTER_ALL:
    return PNG_ALL_FILTERS;
  default:
    return PNG_FILTER_NONE;
  }
}

void PlanBackground(PngWriteContext& ctx, TRGB colour) {
  png_color_16& bkgd = ctx.background;
  switch (ctx.colorType) {
  case PNG_COLOR_TYPE_PALETTE:
    bkgd.index =
        png_byte(std::max(0, NearestEntry(ctx.palette, ctx.paletteCount, 0, colour, 1 << 30)));
    break;
  case PNG_COLOR_TYPE_GRAY: {
    const int level = (int(colour.r) * 21 + int(colour.g) * 71 + int(colour.b) * 8 + 50) / 100;
    bkgd.gray = ctx.bitDepth == 16  ? png_uint_16(level * 257)
                : ctx.bitDepth == 1 ? png_uint_16(level >= 128)
                                    : png_uint_16(level);
    break;
  }
  default:
    bkgd.red = colour.r;
    bkgd.green = colour.g;
    bkgd.blue = colour.b;
    break;
  }
}

// Libpng turns unprintable keyword characters into spaces and trims spaces; a keyword left
// empty by that is an error, so such entries are dropped beforehand.
bool IsUsableKeyword(const std::string& key) {
  if (key.empty() || key.size() > 79) return false;
  return std::any_of(key.begin(), key.end(), [](char ch) {
    const unsigned char c = uint8_t(ch);
    return (c > 32 && c < 127) || c >= 161;
  });
}

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
// PNG has no chunk of its own for IPTC; this compressed text is where readers look for it.
constexpr char kIptcKeyword[] = "Raw profile type iptc";

// Text chunks that carry a block written from its own parameter: the XMP packet comes from
// XMP_Info and the EXIF block from the EXIF values, so their copies among the texts (a read
// file lists them there too) are not written a second time.
bool IsSupersededText(const std::string& key, bool xmp, bool exif, bool iptc) {
  if (xmp && (key == kXmpKeyword || key == "Raw profile type xmp")) return true;
  if (iptc && key == kIptcKeyword) return true;
  return exif && key == "Raw profile type exif";
}

// A block as the text of a "Raw profile type" chunk: a newline, the profile name, the length in
// eight columns, then the bytes in hexadecimal, 36 to a line.
std::string RawProfileText(const char* name, const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  char head[32];
  std::snprintf(head, sizeof(head), "\n%s\n%8zu", name, bytes.size());
  std::string text = head;
  text.reserve(text.size() + bytes.size() * 2 + bytes.size() / 36 + 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 36 == 0) text.push_back('\n');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  text.push_back('\n');
  return text;
}

// Text entries as tEXt when they fit Latin-1 and as iTXt (UTF-8) otherwise. Entries whose
// keyword cannot be a PNG keyword (1 to 79 Latin-1 characters) are left out. XMP_Info goes out
// as an uncompressed iTXt chunk with the XMP keyword, as XMP readers look for it, and IPTC_Info
// as a compressed "Raw profile type iptc" text.
void PlanText(const TIOParams& params, bool exif, std::vector<std::string>& storage,
              std::vector<png_text>& text) {
  const size_t n = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
  const bool xmp = !params.XMP_Info.empty();
  const bool iptc = !params.IPTC_Info.empty();
  storage.reserve(2 * n + 1); // no reallocation: text points into these strings
  if (xmp) {
    png_text entry{};
    entry.compression = PNG_ITXT_COMPRESSION_NONE;
    entry.key = const_cast<char*>(kXmpKeyword);
    entry.text = const_cast<char*>(params.XMP_Info.c_str());
    // The text of a chunk ends at its first 0 byte (padding some JPEG writers leave).
    entry.itxt_length = std::strlen(entry.text);
    text.push_back(entry);
  }
  if (iptc) {
    // The records go in a Photoshop resource list: bare records cannot always be told from one.
    const std::vector<uint8_t> list = BuildPhotoshopResources(
        {TPxPhotoshopResource{kPhotoshopIptcResource, {}, params.IPTC_Info}});
    storage.push_back(RawProfileText("iptc", list));
    png_text entry{};
    entry.compression = PNG_TEXT_COMPRESSION_zTXt;
    entry.key = const_cast<char*>(kIptcKeyword);
    entry.text = storage.back().data();
    entry.text_length = storage.back().size();
    text.push_back(entry);
  }
  for (size_t i = 0; i < n; ++i) {
    std::string key, value;
    if (!PngUtf8ToLatin1(params.PNG_TextKeys[i], key) || !IsUsableKeyword(key)) continue;
    if (IsSupersededText(key, xmp, exif, iptc)) continue;
    const bool latin1 = PngUtf8ToLatin1(params.PNG_TextValues[i], value);
    storage.push_back(std::move(key));
    png_text entry{};
    entry.key = storage.back().data();
    storage.push_back(latin1 ? std::move(value) : params.PNG_TextValues[i]);
    entry.compression = latin1 ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
    entry.text = storage.back().data();
    if (latin1)
      entry.text_length = storage.back().size();
    else
      entry.itxt_length = storage.back().size();
    text.push_back(entry);
  }
}

// The image the rows come from: Bitmap itself when its format suits the plan, else a copy in
// px24RGB. 48-bit colour keeps its 16 bits when 16 bits are asked for.
const TPxBitmap* PrepareSource(const TPxBitmap& bitmap, bool oneSample, bool oneBit,
                               int bitsPerSample, std::unique_ptr<TPxBitmap>& copy) {
  const TPxPixelFormat format = bitmap.PixelFormat();
  const bool deep = !oneSample && format == px48RGB && bitsPerSample == 16;
  if (format != px24RGB && !deep &&
      !(oneSample && (format == px8p || format == px8g || format == px16g)) &&
      !(oneBit && format == px1g)) {
    copy = std::make_unique<TPxBitmap>(bitmap);
    if (format == px32RGB && copy->AlphaLocation() == iaRGBA)
      copy->SynchronizeRGBA(true, true);
    else
      copy->SetPixelFormat(px24RGB);
  }
  return copy ? copy.get() : &bitmap;
}

// The source's alpha channel unless it is marked entirely opaque; one of another size or format
// is first fitted to the image (on a copy).
const TPxBitmap* PrepareAlpha(const TPxBitmap*& source, std::unique_ptr<TPxBitmap>& copy) {
  const TPxBitmap* alpha = source->AlphaChannelOpt();
  if (!alpha || alpha->Full()) return nullptr;
  if (alpha->Width() != source->Width() || alpha->Height() != source->Height() ||
      alpha->PixelFormat() != px8g) {
    if (!copy) copy = std::make_unique<TPxBitmap>(*source);
    copy->SyncAlphaChannel();
    source = copy.get();
    alpha = copy->AlphaChannelOpt();
  }
  return alpha;
}

// One sample per pixel with alpha. Up to 256 colour + alpha pairs are stored exactly as a palette
// with each entry's alpha. Beyond that a grey image keeps grey + alpha, a palette image RGBA,
// and a truecolour image (one sample asked for) the quantizer's 255 colours after a transparent
// entry 0 holding PNG_Background, with DefaultAlphaThreshold deciding which pixels are
// transparent.
void PlanOneSampleWithAlpha(PngWriteContext& ctx, const TIOParams& params,
                            std::unique_ptr<TPxQuantizer>& quantizer,
                            std::unique_ptr<TPxBitmap>& copy, TPxExactPalette& exact) {
  const TPxBitmap& source = *ctx.source;
  const TPxPixelFormat format = source.PixelFormat();
  const bool grey16 = format == px16g && params.BitsPerSample == 16;
  const bool oneBit = params.BitsPerSample == 1;
  if (!grey16 && ((oneBit && PlanExactPalette(ctx, 2, exact)) || PlanExactPalette(ctx, 256, exact)))
    return;
  const bool grey = format == px8g || format == px16g || source.IsGrayScale();
  if (grey) {
    ctx.mode = grey16 ? RowMode::GreyAlpha16 : RowMode::GreyAlpha8;
    ctx.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    ctx.bitDepth = grey16 ? 16 : 8;
    return;
  }
  if (format == px8p) {
    // The copy keeps the alpha channel: RGBA rows read both.
    copy = std::make_unique<TPxBitmap>(source);
    copy->SetPixelFormat(px24RGB);
    ctx.source = copy.get();
    ctx.alpha = copy->AlphaChannelOpt();
    ctx.mode = RowMode::RGBA;
    ctx.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    ctx.bitDepth = 8;
    return;
  }
  ctx.mode = RowMode::PaletteAlpha;
  ctx.colorType = PNG_COLOR_TYPE_PALETTE;
  ctx.bitDepth = 8;
  ctx.paletteCount = 256;
  ctx.alphaThreshold = PxGlobals().DefaultAlphaThreshold;
  const TRGB bg = params.PNG_Background;
  ctx.palette[0] = png_color{bg.r, bg.g, bg.b};
  TRGB colours[255] = {};
  quantizer = std::make_unique<TPxQuantizer>(source, colours, 255);
  SetPaletteFromRGB(ctx, colours, 255, 1);
}

// One sample per pixel without alpha: grey at the requested depth when the image is grey,
// otherwise an 8-bit palette (the source's own, or built by the quantizer).
void PlanOneSample(PngWriteContext& ctx, int greyDepth, std::unique_ptr<TPxQuantizer>& quantizer) {
  const TPxBitmap& source = *ctx.source;
  bool grey = source.PixelFormat() == px8g || source.PixelFormat() == px16g;
  if (source.PixelFormat() == px8p) {
    grey = source.IsGrayScale();
    SetPaletteFromRGB(ctx, source.Palette(), std::min(source.PaletteLength(), 256), 0);
  } else if (source.PixelFormat() == px24RGB) {
    TRGB colours[256] = {};
    quantizer = std::make_unique<TPxQuantizer>(source, colours, 256);
    grey = quantizer->IsGrayScale();
    SetPaletteFromRGB(ctx, colours, 256, 0);
  }
  if (grey) {
    ctx.colorType = PNG_COLOR_TYPE_GRAY;
    ctx.bitDepth = greyDepth;
    ctx.mode = ctx.bitDepth == 16 ? RowMode::Grey16 : RowMode::Grey8;
  } else {
    ctx.colorType = PNG_COLOR_TYPE_PALETTE;
    ctx.bitDepth = 8;
    ctx.mode = RowMode::Palette;
    ctx.paletteCount = 256;
  }
}

// The stored layout from the parameters and the image together: the parameters choose the
// smallest layout, and a layout that would lose colours or alpha the image has is replaced by
// one that keeps them. One bit per pixel is 1-bit grey for black and white, a 1-bit palette for
// two other colour + alpha pairs, and the one-sample plans below for anything more.
void PlanColours(PngWriteContext& ctx, const TIOParams& params, bool oneSample, bool oneBit,
                 std::unique_ptr<TPxQuantizer>& quantizer, std::unique_ptr<TPxBitmap>& copy,
                 TPxExactPalette& exact) {
  if (!oneSample) {
    const bool deep = ctx.source->PixelFormat() == px48RGB;
    ctx.mode = deep ? RowMode::RGB16 : ctx.alpha ? RowMode::RGBA : RowMode::RGB;
    ctx.colorType = ctx.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    ctx.bitDepth = deep ? 16 : 8;
  } else if (ctx.alpha) {
    PlanOneSampleWithAlpha(ctx, params, quantizer, copy, exact);
  } else if (oneBit && IsBlackAndWhite(*ctx.source)) {
    if (ctx.source->PixelFormat() != px1g) {
      copy = std::make_unique<TPxBitmap>(*ctx.source);
      copy->RemoveAlphaChannel();
      copy->SetPixelFormat(px1g);
      ctx.source = copy.get();
    }
    ctx.mode = RowMode::Grey1;
    ctx.colorType = PNG_COLOR_TYPE_GRAY;
    ctx.bitDepth = 1;
  } else if (!oneBit || !PlanExactPalette(ctx, 2, exact)) {
    PlanOneSample(ctx, oneBit ? 8 : params.BitsPerSample, quantizer);
  }
  ctx.quantizer = quantizer.get();
}

// The EXIF block of the eXIf chunk, built from the parameters when they hold EXIF data (in the
// byte order it was read in, with a thumbnail of the image when the block read had one). A block
// larger than a reader keeps is left out with a warning.
bool PngExifBlock(const TIOParams& params, const TPxBitmap& image, std::vector<uint8_t>& block,
                  TPxWriterBase& out) {
  if (!params.EXIF_HasEXIFData) return false;
  std::string warning;
  const size_t limit = size_t(std::max<int64_t>(PxGlobals().Limits.MaxMetadataBytes, 0));
  std::vector<uint8_t> thumbnail;
  if (ExifHadThumbnail(params)) MakeExifThumbnail(image, thumbnail);
  const bool built = PxBuildExifBlock(params, block, warning, limit, thumbnail);
  if (!warning.empty()) out.Warn(warning);
  return built;
}

void PlanChunks(PngWriteContext& ctx, const TIOParams& params) {
  ctx.interlaced = params.PNG_Interlaced;
  PlanBackground(ctx, params.PNG_Background);
  if (params.DpiX > 0 && params.DpiY > 0) {
    ctx.xppm = png_uint_32(std::lround(params.DpiX * 100 / 2.54));
    ctx.yppm = png_uint_32(std::lround(params.DpiY * 100 / 2.54));
  }
  ctx.filters = FilterMask(params.PNG_Filter);
  ctx.level = std::clamp(params.PNG_Compression, 0, 9);
}

} // namespace

void WritePng(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress) {
  TPxWriterBase fail("PNG", Progress);
  if (Bitmap.Width() < 1 || Bitmap.Height() < 1 || Bitmap.IsEmpty()) {
    fail.Fail(pxfMalformed, "the image is empty");
    throw EInvalidGraphic("Invalid bitmap");
  }
  if (!PxEngineAvailable(PxGlobals().ActivePNGEngine)) {
    fail.Unsupported("no PNG engine is active");
    return;
  }

  // Normalised depth: 16 above 8; one sample per pixel takes 1, 8 or 16 bits.
  if (IOParams.BitsPerSample > 8) IOParams.BitsPerSample = 16;
  if (IOParams.SamplesPerPixel == 1 && IOParams.BitsPerSample != 1 && IOParams.BitsPerSample != 8 &&
      IOParams.BitsPerSample != 16)
    IOParams.BitsPerSample = 8;
  const bool oneSample = IOParams.SamplesPerPixel == 1;
  const bool oneBit = oneSample && IOParams.BitsPerSample == 1;

  PngWriteContext ctx(Stream, Progress);
  std::unique_ptr<TPxBitmap> copy, planCopy;
  const TPxBitmap* source = PrepareSource(Bitmap, oneSample, oneBit, IOParams.BitsPerSample, copy);
  ctx.alpha = PrepareAlpha(source, copy);
  ctx.source = source;
  std::unique_ptr<TPxQuantizer> quantizer;
  TPxExactPalette exact;
  PlanColours(ctx, IOParams, oneSample, oneBit, quantizer, planCopy, exact);
  source = ctx.source;
  PlanChunks(ctx, IOParams);
  std::vector<uint8_t> exif;
  if (PngExifBlock(IOParams, Bitmap, exif, fail)) ctx.exif = &exif;
  if (!IOParams.InputICCProfile.empty()) ctx.icc = &IOParams.InputICCProfile;
  std::vector<std::string> textStorage;
  std::vector<png_text> text;
  PlanText(IOParams, ctx.exif != nullptr, textStorage, text);
  ctx.text = text.data();
  ctx.textCount = int(text.size());
  std::vector<uint8_t> row(size_t(source->Width()) * 8);
  ctx.row = row.data();

  ctx.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnPngError, OnPngWarning);
  if (ctx.png) ctx.info = png_create_info_struct(ctx.png);
  if (!ctx.png || !ctx.info) {
    fail.TooLarge("libpng cannot be set up");
    throw EInvalidGraphic("Error on creating PNG");
  }
  png_set_write_fn(ctx.png, &ctx, OnPngWrite, OnPngFlush);
  png_set_benign_errors(ctx.png, 1);

  const bool piecewise = UsePiecewiseIdat(ctx);
  if (!RunProtected(ctx, WriteHeaderStep) ||
      (!piecewise && !RunProtected(ctx, WriteRowsStep))) {
    if (ctx.writeFailed) {
      errno = ctx.writeError;
      fail.WriteFailed();
      return;
    }
    if (Progress.Aborting) return; // cancelled: the reason is already recorded
    fail.Fail(pxfMalformed, ctx.message);
    throw EInvalidGraphic("Error on creating PNG");
  }
  if (piecewise) {
    const TPngIdatResult result = WritePiecewiseIdat(ctx);
    if (result == TPngIdatResult::Cancelled) return;
    if (result == TPngIdatResult::WriteFailed) {
      fail.WriteFailed();
      return;
    }
  }
  if (!ctx.out.Flush()) fail.WriteFailed();
  if (ctx.iccLeftOut)
    fail.Warn("the ICC profile does not suit the image and is left out (" + ctx.lastWarning + ")");
}

} // namespace pixkit

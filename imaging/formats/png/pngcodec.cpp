// PNG reading over libpng.
//
// Libpng reports errors through a callback that must not return. Ours records the message and
// longjmps back to RunProtected, which is the only function that calls setjmp. The steps run
// under it (ReadHeaderStep, ReadRowsStep, ReadEndStep) own no C++ objects with destructors, so
// the jump never skips one; everything with a destructor (buffers, the stream wrapper, the libpng
// structures through PngReadContext) lives in ReadPng, above the jump.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/pxchannels.h"
#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

struct PngReadContext {
  PngReadContext(TPxStream& input, TProgressRec& progressRec) : in(input), progress(progressRec) {}
  ~PngReadContext() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  PngReadContext(const PngReadContext&) = delete;
  PngReadContext& operator=(const PngReadContext&) = delete;

  TPxStream& in;
  TProgressRec& progress;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = {};
  bool dataEnded = false; // the last libpng error was ours: the data ran out
  int64_t trustedEnd = 0; // libpng reads nothing from here on (see PngTrustedEnd)

  // Header and the decoding plan.
  bool nativeRequested = false;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  bool native = false;   // rows land as they are in px8p, px8g or px16g
  bool packed1g = false; // 1-bit grey read straight into px1g
  int passes = 1;
  int channels = 0; // per decoded pixel, after the transforms

  // Decoding state.
  TPxBitmap* bitmap = nullptr;
  TPxBitmap* alpha = nullptr; // with 4 channels
  uint8_t* scratch = nullptr; // one BGRA row with 4 channels
  int rowsRead = 0;           // rows of the last pass read completely
  bool imageComplete = false;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngReadContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof(ctx->message), "%s", message ? message : "");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngRead(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<PngReadContext*>(png_get_io_ptr(png));
  if (ctx->in.Position() + int64_t(length) > ctx->trustedEnd ||
      ctx->in.Read(data, length) != length) {
    ctx->dataEnded = true;
    png_error(png, "Read error");
  }
}

// Runs one libpng step; false when libpng raised an error in it.
bool RunProtected(PngReadContext& ctx, void (*step)(PngReadContext&)) {
  if (setjmp(png_jmpbuf(ctx.png))) return false;
  step(ctx);
  return true;
}

void ReadHeaderStep(PngReadContext& ctx) {
  png_structp png = ctx.png;
  png_infop info = ctx.info;
  png_read_info(png, info);
  png_get_IHDR(png, info, &ctx.width, &ctx.height, &ctx.bitDepth, &ctx.colorType, &ctx.interlace,
               nullptr, nullptr);
  const bool grey = ctx.colorType == PNG_COLOR_TYPE_GRAY;
  const bool palette = ctx.colorType == PNG_COLOR_TYPE_PALETTE;
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  ctx.native =
      ctx.nativeRequested && (ctx.bitDepth == 8 || ctx.bitDepth == 16) && (grey || palette);
  // A 1-bit grey image with tRNS goes the 24-bit way so that its transparency is kept.
  ctx.packed1g = grey && ctx.bitDepth == 1 && !hasTrns;
  if (ctx.native) {
    if (ctx.bitDepth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  } else if (!ctx.packed1g) {
    if (palette) png_set_palette_to_rgb(png);
    if (grey && ctx.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (ctx.bitDepth == 16) png_set_strip_16(png);
    if (grey || ctx.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (hasTrns) png_set_tRNS_to_alpha(png);
    png_set_bgr(png);
  }
  ctx.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  ctx.channels = png_get_channels(png, info);
}

bool RowInPass(png_uint_32 y, int pass, png_uint_32 width, int passes) {
  if (passes == 1) return true;
  return PNG_ROW_IN_INTERLACE_PASS(y, pass) && PNG_PASS_COLS(width, pass) != 0;
}


// Reads every row of every pass. With 4 channels a row goes through the BGRA scratch row: for
// interlaced images the pixels of the earlier passes are merged back in first, because libpng
// only writes the pixels of the current pass into the row it is given.
void ReadRowsStep(PngReadContext& ctx) {
  const double per1 = 100.0 / (double(ctx.height) * ctx.passes);
  ctx.progress.per1 = per1;
  int done = 0;
  for (int pass = 0; pass < ctx.passes; ++pass) {
    ctx.rowsRead = 0;
    for (png_uint_32 y = 0; y < ctx.height; ++y) {
      uint8_t* row = ctx.bitmap->Scanline(int(y));
      if (ctx.channels == 4) {
        uint8_t* alphaRow = ctx.alpha->Scanline(int(y));
        const bool inPass = RowInPass(y, pass, ctx.width, ctx.passes);
        if (inPass && ctx.passes > 1) MergeBGRA(row, alphaRow, ctx.scratch, ctx.width);
        png_read_row(ctx.png, ctx.scratch, nullptr);
        if (inPass) SplitBGRA(ctx.scratch, row, alphaRow, ctx.width);
      } else {
        png_read_row(ctx.png, row, nullptr);
      }
      ctx.rowsRead = int(y) + 1;
      if (!ctx.progress.Report(int(per1 * ++done))) return;
    }
  }
  ctx.imageComplete = true;
}

void ReadEndStep(PngReadContext& ctx) {
  png_read_end(ctx.png, ctx.info);
}

// bKGD as a 24-bit colour; Default when the chunk is absent or unusable.
TRGB Background(const PngReadContext& ctx, TRGB Default) {
  png_color_16p bkgd = nullptr;
  if (!png_get_bKGD(ctx.png, ctx.info, &bkgd) || !bkgd) return Default;
  auto scale = [&](png_uint_16 v) -> uint8_t {
    if (ctx.bitDepth == 16) return uint8_t(v >> 8);
    const unsigned maxValue = (1u << ctx.bitDepth) - 1;
    return uint8_t(std::min<unsigned>(v, maxValue) * 255 / maxValue);
  };
  switch (ctx.colorType) {
  case PNG_COLOR_TYPE_PALETTE: {
    png_colorp palette = nullptr;
    int count = 0;
    if (!png_get_PLTE(ctx.png, ctx.info, &palette, &count) || bkgd->index >= count) return Default;
    const png_color& c = palette[bkgd->index];
    return CreateRGB(c.red, c.green, c.blue);
  }
  case PNG_COLOR_TYPE_GRAY:
  case PNG_COLOR_TYPE_GRAY_ALPHA: {
    uint8_t g = scale(bkgd->gray);
    return CreateRGB(g, g, g);
  }
  default:
    return CreateRGB(scale(bkgd->red), scale(bkgd->green), scale(bkgd->blue));
  }
}

// Appends the text chunks that libpng holds beyond the first Known ones.
void CollectText(const PngReadContext& ctx, TIOParams& params, size_t known) {
  png_textp text = nullptr;
  int count = 0;
  png_get_text(ctx.png, ctx.info, &text, &count);
  for (int i = int(known); i < count; ++i) {
    const bool utf8 = text[i].compression >= PNG_ITXT_COMPRESSION_NONE;
    std::string key = PngLatin1ToUtf8(text[i].key ? text[i].key : "");
    std::string value = text[i].text ? text[i].text : "";
    params.PNG_TextKeys.push_back(std::move(key));
    params.PNG_TextValues.push_back(utf8 ? std::move(value) : PngLatin1ToUtf8(value));
  }
}

size_t TextCount(const PngReadContext& ctx) {
  png_textp text = nullptr;
  int count = 0;
  png_get_text(ctx.png, ctx.info, &text, &count);
  return size_t(std::max(count, 0));
}

void FillParams(const PngReadContext& ctx, TIOParams& params) {
  params.PNG_TextKeys.clear();
  params.PNG_TextValues.clear();
  CollectText(ctx, params, 0);
  params.PNG_Background = Background(ctx, params.PNG_Background);

  params.SetImageCount(1);
  params.SetWidth(int(ctx.width));
  params.SetHeight(int(ctx.height));
  params.OriginalWidth = int(ctx.width);
  params.OriginalHeight = int(ctx.height);
  params.BitsPerSample = ctx.bitDepth;
  switch (ctx.colorType) {
  case PNG_COLOR_TYPE_GRAY:
    params.SamplesPerPixel = 1;
    break;
  case PNG_COLOR_TYPE_PALETTE:
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 8;
    break;
  case PNG_COLOR_TYPE_GRAY_ALPHA:
    params.SamplesPerPixel = 2;
    break;
  case PNG_COLOR_TYPE_RGB_ALPHA:
    params.SamplesPerPixel = 4;
    break;
  default:
    params.SamplesPerPixel = 3;
    break;
  }

  // pHYs values count only in pixels per metre; unit 0 gives just an aspect ratio.
  png_uint_32 xppm = 0, yppm = 0;
  int unit = 0;
  if (!png_get_pHYs(ctx.png, ctx.info, &xppm, &yppm, &unit) || unit != PNG_RESOLUTION_METER)
    xppm = yppm = 0;
  params.UpdateDpi(xppm / 100.0 * 2.54, yppm / 100.0 * 2.54);

  params.ColorMap.clear();
  params.ColorMapCount = 0;
  png_colorp palette = nullptr;
  int count = 0;
  if (ctx.colorType == PNG_COLOR_TYPE_PALETTE &&
      png_get_PLTE(ctx.png, ctx.info, &palette, &count)) {
    count = std::clamp(count, 0, 256);
    for (int i = 0; i < count; ++i)
      params.ColorMap.push_back(CreateRGB(palette[i].red, palette[i].green, palette[i].blue));
    params.ColorMapCount = count;
  }
  params.PNG_Interlaced = ctx.interlace != PNG_INTERLACE_NONE;
}

TPxPixelFormat TargetFormat(const PngReadContext& ctx) {
  if (ctx.packed1g) return px1g;
  if (ctx.native) {
    if (ctx.colorType == PNG_COLOR_TYPE_PALETTE) return px8p;
    return ctx.bitDepth == 16 ? px16g : px8g;
  }
  return px24RGB;
}

// Sizes the bitmap for the decoded rows. False (with the reason) when that cannot be done.
bool PrepareBitmap(PngReadContext& ctx, TPxBitmap& bitmap, const TIOParams& params,
                   TPxReaderBase& fail) {
  const TPxPixelFormat format = TargetFormat(ctx);
  const int w = int(ctx.width), h = int(ctx.height);
  if (!PxImageSizeAcceptable(w, h, format)) return fail.TooLarge();
  // The decoded rows must fit the bitmap rows (or the BGRA scratch row) they are read into.
  const bool colour = format == px24RGB;
  const uint64_t rowBytes = png_get_rowbytes(ctx.png, ctx.info);
  const uint64_t room =
      ctx.channels == 4 ? uint64_t(w) * 4 : uint64_t(PxRowLen(w, PxBitCount(format)));
  if ((colour ? (ctx.channels != 3 && ctx.channels != 4) : ctx.channels != 1) || rowBytes > room)
    return fail.Unsupported("rows of this colour type and depth");
  // Interlaced rows are completed pass by pass, so they must start out defined.
  const double fill = ctx.passes > 1 ? 0 : -1;
  if (!bitmap.Allocate(w, h, format, fill)) return fail.TooLarge("not enough memory for the image");
  if (format == px8p) {
    bitmap.SetPaletteUsed(256);
    for (int i = 0; i < params.ColorMapCount; ++i) bitmap.SetPalette(i, params.ColorMap[size_t(i)]);
  }
  ctx.bitmap = &bitmap;
  if (ctx.channels == 4) {
    if (bitmap.IsAlpha()) throw EPxException("Cannot load PNG into alpha channel");
    ctx.alpha = bitmap.AlphaChannel();
    ctx.alpha->SetFull(false);
  }
  return true;
}

// Native grey and palette rows carry their tRNS as an alpha channel of their own.
void ApplyNativeTransparency(const PngReadContext& ctx, TPxBitmap& bitmap) {
  png_bytep alphas = nullptr;
  int count = 0;
  png_color_16p grey = nullptr;
  if (!ctx.native || !png_get_tRNS(ctx.png, ctx.info, &alphas, &count, &grey)) return;
  TPxBitmap* alpha = bitmap.AlphaChannel();
  alpha->SetFull(false);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = (alphas && i < count) ? alphas[i] : 255;
  const int w = bitmap.Width();
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* out = alpha->Scanline(y);
    if (bitmap.PixelFormat() == px8p) {
      const uint8_t* in = bitmap.Scanline(y);
      for (int x = 0; x < w; ++x) out[x] = table[in[x]];
    } else if (bitmap.PixelFormat() == px8g && grey) {
      const uint8_t* in = bitmap.Scanline(y);
      for (int x = 0; x < w; ++x) out[x] = in[x] == grey->gray ? 0 : 255;
    } else if (bitmap.PixelFormat() == px16g && grey) {
      const uint16_t* in = reinterpret_cast<const uint16_t*>(bitmap.Scanline(y));
      for (int x = 0; x < w; ++x) out[x] = in[x] == grey->gray ? 0 : 255;
    }
  }
}

// Rows below the last one read of a non-interlaced image were never written.
void ClearUnreadRows(const PngReadContext& ctx) {
  if (!ctx.bitmap || ctx.passes > 1) return;
  for (int y = ctx.rowsRead; y < ctx.bitmap->Height(); ++y)
    std::memset(ctx.bitmap->Scanline(y), 0, size_t(ctx.bitmap->RowLen()));
}

// Deflate turns at most about 1032 bytes into one, so a stream shorter than the declared rows
// need is certainly truncated: such sizes fail here, before the bitmap is allocated.
bool DataCanHoldImage(PngReadContext& ctx) {
  int samples = 1;
  switch (ctx.colorType) {
  case PNG_COLOR_TYPE_GRAY_ALPHA:
    samples = 2;
    break;
  case PNG_COLOR_TYPE_RGB:
    samples = 3;
    break;
  case PNG_COLOR_TYPE_RGB_ALPHA:
    samples = 4;
    break;
  default:
    break;
  }
  const uint64_t rowBytes = (uint64_t(ctx.width) * samples * uint64_t(ctx.bitDepth) + 7) / 8;
  const uint64_t rawBytes = uint64_t(ctx.height) * (rowBytes + 1);
  const int64_t left = std::min(ctx.in.Remaining(), ctx.trustedEnd - ctx.in.Position());
  return rawBytes / 1032 <= uint64_t(std::max<int64_t>(left, 0)) + 64;
}

// Records why libpng stopped: the data running out is a truncated file, its size limits a too
// large image, anything else a damaged one (with libpng's own message).
bool FailFromLibpng(PngReadContext& ctx, TPxReaderBase& fail, const char* truncatedWhat) {
  if (ctx.dataEnded) return fail.Truncated(truncatedWhat);
  if (std::strstr(ctx.message, "exceeds user limit") || std::strstr(ctx.message, "too large"))
    return fail.TooLarge(ctx.message);
  return fail.Malformed(ctx.message[0] ? ctx.message : "libpng reported an error");
}

bool CreateReader(PngReadContext& ctx) {
  ctx.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnPngError, OnPngWarning);
  if (!ctx.png) return false;
  ctx.info = png_create_info_struct(ctx.png);
  if (!ctx.info) return false;
  png_set_read_fn(ctx.png, &ctx, OnPngRead);
  // Recoverable faults (such as extra compressed data after the last row) are only warnings.
  png_set_benign_errors(ctx.png, 1);
  png_set_user_limits(ctx.png, PxMaxImageSide(), PxMaxImageSide());
  // Chunks libpng keeps (text, profiles) are metadata blocks; 64 KiB always fit, so that the
  // palette and the small chunks never fail (and 0, which means "no limit" to libpng, is avoided).
  const int64_t chunkMax = std::max<int64_t>(PxGlobals().Limits.MaxMetadataBytes, int64_t(1) << 16);
  png_set_chunk_malloc_max(ctx.png, size_t(std::min<int64_t>(chunkMax, PTRDIFF_MAX)));
  return true;
}

} // namespace

void ReadPng(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
             TProgressRec& Progress) {
  TPxReaderBase fail("PNG", Progress);
  if (!PxEngineAvailable(PxGlobals().ActivePNGEngine)) {
    fail.Unsupported("no PNG engine is active");
    return;
  }
  ReadPngMetadataChunks(Stream, IOParams);

  // Libpng asks for the image data a few KiB at a time. Memory streams and read-ahead streams
  // serve such reads without a system call, so libpng reads them directly; anything else gets a
  // read-ahead buffer of its own.
  std::unique_ptr<TPxBufferedReadStream> readAhead;
  TPxStream* input = &Stream;
  if (!dynamic_cast<TPxMemoryStream*>(&Stream) && !dynamic_cast<TPxBufferedReadStream*>(&Stream)) {
    readAhead = std::make_unique<TPxBufferedReadStream>(Stream, 65536);
    input = readAhead.get();
  }
  TPxStream& in = *input;
  PngReadContext ctx(in, Progress);
  ctx.trustedEnd = PngTrustedEnd(in);
  ctx.nativeRequested = IOParams.NativePixelFormat;
  if (!CreateReader(ctx)) {
    fail.TooLarge("libpng cannot be set up");
    return;
  }
  if (!RunProtected(ctx, ReadHeaderStep)) {
    FailFromLibpng(ctx, fail, "the file ends inside its header");
    return;
  }
  FillParams(ctx, IOParams);
  if (InfoOnly) return;
  if (!Bitmap) {
    fail.Fail(pxfUnsupported, "no bitmap to decode into");
    return;
  }
  if (!PxImageSizeAcceptable(int(ctx.width), int(ctx.height), TargetFormat(ctx))) {
    fail.TooLarge();
    return;
  }
  if (!DataCanHoldImage(ctx)) {
    fail.Truncated("the data ends before the image does");
    return;
  }
  if (!PrepareBitmap(ctx, *Bitmap, IOParams, fail)) return;

  std::vector<uint8_t> scratch(ctx.channels == 4 ? size_t(ctx.width) * 4 : 0);
  ctx.scratch = scratch.data();
  const bool rowsOk = RunProtected(ctx, ReadRowsStep);
  if (!ctx.imageComplete) {
    if (!rowsOk) FailFromLibpng(ctx, fail, "the data ends before the image does");
    ClearUnreadRows(ctx);
  } else if (!Progress.Aborting) {
    // The image is complete: trouble in the chunks after it no longer fails the load.
    // Text chunks read before such trouble are kept.
    const size_t known = TextCount(ctx);
    RunProtected(ctx, ReadEndStep);
    CollectText(ctx, IOParams, known);
  }
  ApplyNativeTransparency(ctx, *Bitmap);
}

} // namespace pixkit

// Animated PNG and WebP next to their bare libraries.
//
// APNG: every frame of a 32-frame 512 x 512 animation (a photo-like background with a square
// moving over it, so later frames store only a changed rectangle) read through TPixIO with the
// frame cache, against bare libpng decoding the same frames' data as plain PNG files (built
// once, outside the timing: IHDR with the frame's size, the frame's data as IDAT) into BGRA rows.
// Our side also composes each frame on the canvas and splits it into colour and alpha planes.
//
// WebP: a 2048 x 2048 photo-like image, lossy at quality 80 and lossless, decoded by ReadWebp
// against WebPDecodeBGRInto, and encoded by WriteWebp against WebPEncode with the same
// configuration (method 4).
#include "qbbench.h"
#include "qblibpng.h"
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>

#include "base/pxbytes.h"
#include "formats/png/apng.h"
#include "formats/webp/webpcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

// kFrames and the square's step of 14 in AnimationFrames belong together: the last square covers
// columns 434 to 497, inside kSide. A higher frame count or a longer step must keep (kFrames - 1)
// * 14 + 63 below 512.
constexpr int kFrames = 32, kSide = 512, kWebpSide = 2048;

// Built on the first call and kept for the whole run, so Apng can hand out pointers to these
// bitmaps.
const std::vector<TPxBitmap>& AnimationFrames() {
  static std::vector<TPxBitmap> frames;
  if (frames.empty()) {
    const TPxBitmap background = qbfixture::PhotoLike(kSide, kSide);
    for (int i = 0; i < kFrames; ++i) {
      // Each frame starts from the untouched background, so two neighbours differ only where the
      // old and the new square lie.
      TPxBitmap f = background;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          f.SetPixels(i * 14 + x, 200 + y, TRGB{40, uint8_t(i * 8), 220});
      frames.push_back(std::move(f));
    }
  }
  return frames;
}

// Encodes on the first call only; later calls return the same bytes, which both the pixkit
// benchmark and PlainFrames read.
const std::vector<uint8_t>& Apng() {
  static std::vector<uint8_t> file;
  if (file.empty()) {
    std::vector<TPxApngFrame> list;
    for (const TPxBitmap& f : AnimationFrames()) list.push_back({&f, 40});
    TIOParams options;
    options.PNG_Compression = 6;
    options.PNG_Filter = ioPNG_FILTER_ALL;
    TPxMemoryStream out;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteApng(out, list, options, progress);
    file.assign(out.Data(), out.Data() + out.Size());
  }
  return file;
}

// Writes one PNG chunk: big-endian length, four type letters, data, CRC. The length counts the
// data alone, so an IEND chunk with null data and size 0 still takes 12 bytes.
void AppendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  Append32(out, uint32_t(size), true);
  // The CRC covers type and data but not the length, hence the start mark after the length and the
  // size + 4 below.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  Append32(out, uint32_t(crc32(0, out.data() + start, uInt(size + 4))), true);
}

// The animation's frames as plain PNG files, for bare libpng.
const std::vector<std::vector<uint8_t>>& PlainFrames() {
  static std::vector<std::vector<uint8_t>> files;
  if (!files.empty()) return files;
  const std::vector<uint8_t>& apng = Apng();
  std::vector<uint8_t> ihdr;
  std::vector<uint8_t>* current = nullptr;
  // Starts behind the 8-byte signature. The 12 bytes are the length, type and CRC that surround
  // the data of a chunk.
  for (size_t at = 8; at + 12 <= apng.size();) {
    const uint32_t length = GetBE32(apng.data() + at);
    const char* type = reinterpret_cast<const char*>(apng.data() + at + 4);
    const uint8_t* data = apng.data() + at + 8;
    // Kept as a template for every frame's header; it has to be filled before the first fcTL,
    // where 8 bytes of its copy are overwritten.
    if (!std::memcmp(type, "IHDR", 4)) ihdr.assign(data, data + 13);
    if (!std::memcmp(type, "fcTL", 4)) {
      // A new fcTL ends the previous frame's file. This must come before emplace_back, which can
      // move the vectors and leave current dangling.
      if (current) AppendChunk(*current, "IEND", nullptr, 0);
      files.emplace_back(apng.begin(), apng.begin() + 8);
      current = &files.back();
      std::vector<uint8_t> frameHeader = ihdr;
      // fcTL data opens with a 4-byte sequence number, then width and height in the same
      // big-endian layout that opens IHDR, so the 8 bytes copy over unchanged.
      std::memcpy(frameHeader.data(), data + 4, 8); // the frame's width and height
      AppendChunk(*current, "IHDR", frameHeader.data(), 13);
    }
    // Image data ahead of the first fcTL is a still image outside the animation; current is still
    // null then and the data is skipped.
    if (!std::memcmp(type, "IDAT", 4) && current) AppendChunk(*current, "IDAT", data, length);
    // fdAT is IDAT with a 4-byte sequence number in front, which plain PNG doesn't have.
    if (!std::memcmp(type, "fdAT", 4) && current)
      AppendChunk(*current, "IDAT", data + 4, length - 4);
    at += 12 + length;
  }
  // No fcTL follows the last frame, so its file is closed here.
  if (current) AppendChunk(*current, "IEND", nullptr, 0);
  return files;
}

void BM_ApngAllFrames(benchmark::State& state) {
  const std::vector<uint8_t>& file = Apng();
  for (auto _ : state) {
    // A new cache per iteration makes each round decode the whole animation again; within the
    // round all 32 loads share it.
    TPxPngFrameCache cache;
    for (int k = 0; k < kFrames; ++k) {
      TPixIO io;
      io.PngFrameCache = &cache;
      io.Params().SetImageIndex(k);
      io.LoadFromBuffer(file.data(), int64_t(file.size()), ioPNG);
      benchmark::DoNotOptimize(io.PxBitmap()->Scanline(0));
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void DecodeBare(const std::vector<uint8_t>& file, std::vector<uint8_t>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  qbbench::PngMemoryReader reader{file.data(), file.size()};
  // libpng reports errors by jumping back here, so this must stand before the first read call.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, &reader, qbbench::PngReadFromMemory);
  png_read_info(png, info);
  png_set_bgr(png);
  // Adds an opaque fourth byte to pixels without alpha, giving the 4 bytes per pixel that the row
  // offsets below count on.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Must follow the transformations above, so that the row layout takes them into account.
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  rows.resize(size_t(w) * h * 4);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, rows.data() + size_t(y) * w * 4, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

void BM_LibpngPlainFrames(benchmark::State& state) {
  const auto& files = PlainFrames();
  // Lives outside the loop so that its memory is reused from frame to frame.
  std::vector<uint8_t> rows;
  for (auto _ : state)
    for (const auto& f : files) {
      DecodeBare(f, rows);
      benchmark::DoNotOptimize(rows.data());
    }
  state.SetItemsProcessed(state.iterations() * int64_t(files.size()));
}

const TPxBitmap& WebpImage() {
  static const TPxBitmap image = qbfixture::PhotoLike(kWebpSide, kWebpSide);
  return image;
}

TIOParams WebpParams(bool lossless) {
  TIOParams params;
  params.WEBP_Lossless = lossless;
  params.WEBP_Quality = 80;
  return params;
}

// The flag indexes the array: 0 is the lossy file, 1 the lossless one, each encoded on first
// request.
const std::vector<uint8_t>& WebpFile(bool lossless) {
  static std::vector<uint8_t> files[2];
  if (files[lossless].empty()) {
    TPxMemoryStream out;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteWebp(out, WebpImage(), WebpParams(lossless), progress);
    files[lossless].assign(out.Data(), out.Data() + out.Size());
  }
  return files[lossless];
}

void BM_WebpDecode(benchmark::State& state) {
  // Fetched before the loop, which keeps the encoding out of the measured time.
  const std::vector<uint8_t>& file = WebpFile(state.range(0));
  TPxBitmap image;
  for (auto _ : state) {
    TPxMemoryStream in(file.data(), file.size());
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadWebp(in, &image, params, false, progress);
    benchmark::DoNotOptimize(image.Scanline(0));
  }
  // Items are pixels here: 4,194,304 per iteration.
  state.SetItemsProcessed(state.iterations() * kWebpSide * kWebpSide);
}

void BM_LibwebpDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = WebpFile(state.range(0));
  // Three bytes per pixel without row padding, so the stride passed below is 2048 * 3 = 6144
  // bytes.
  std::vector<uint8_t> rows(size_t(kWebpSide) * kWebpSide * 3);
  for (auto _ : state) {
    WebPDecodeBGRInto(file.data(), file.size(), rows.data(), rows.size(), kWebpSide * 3);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kWebpSide * kWebpSide);
}

void BM_WebpEncode(benchmark::State& state) {
  const TIOParams params = WebpParams(state.range(0));
  for (auto _ : state) {
    TPxMemoryStream out;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteWebp(out, WebpImage(), params, progress);
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetItemsProcessed(state.iterations() * kWebpSide * kWebpSide);
}

void BM_LibwebpEncode(benchmark::State& state) {
  const TPxBitmap& image = WebpImage();
  std::vector<uint8_t> bgr(size_t(kWebpSide) * kWebpSide * 3);
  // Packs the scanlines into one block with a fixed stride, as the import call expects; done once,
  // before timing.
  for (int y = 0; y < kWebpSide; ++y)
    std::memcpy(bgr.data() + size_t(y) * kWebpSide * 3, image.Scanline(y), size_t(kWebpSide) * 3);
  const bool lossless = state.range(0);
  for (auto _ : state) {
    WebPConfig config;
    // Fills the whole configuration, so the single settings must come after it.
    WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 80);
    config.lossless = lossless;
    config.exact = lossless;
    config.method = 4;
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = pic.height = kWebpSide;
    // Chooses ARGB storage for lossless and YUV for lossy. It has to be set, like the size, before
    // the import, which allocates and converts accordingly.
    pic.use_argb = lossless;
    WebPPictureImportBGR(&pic, bgr.data(), kWebpSide * 3);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    // WebPMemoryWrite finds its growing buffer through this pointer.
    pic.custom_ptr = &writer;
    WebPEncode(&config, &pic);
    benchmark::DoNotOptimize(writer.mem);
    WebPPictureFree(&pic);
    // The picture and the writer own separate memory, so both are released in every round, after
    // the output was last used.
    WebPMemoryWriterClear(&writer);
  }
  state.SetItemsProcessed(state.iterations() * kWebpSide * kWebpSide);
}

} // namespace

BENCHMARK(BM_ApngAllFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngPlainFrames)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_ApngAllFrames", "BM_LibpngPlainFrames");
// Arg 0 runs the lossy case and Arg 1 the lossless one, read through state.range(0).
BENCHMARK(BM_WebpDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibwebpDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_WebpDecode", "BM_LibwebpDecode");
BENCHMARK(BM_WebpEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibwebpEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_WebpEncode", "BM_LibwebpEncode");

QB_BENCH_MAIN();

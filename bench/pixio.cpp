// The cost of the dispatch: a load through TPixIO (content detection, the format table, the
// common load steps) next to the codec's reader called directly, on small images where the
// dispatch weighs most; and a parameter-only read, which decodes nothing.
#include "qbbench.h"

#include <memory>
#include <vector>

#include "formats/bmp/bmpcodec.h"
#include "formats/gif/gifcodec.h"
#include "formats/pcx/pcxcodec.h"
#include "formats/png/pngcodec.h"
#include "formats/tga/tgacodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

constexpr int kSide = 64;
// The benchmark Arg indexes this table. A new entry needs a wider DenseRange and a case in
// ReadDirect.
const TIOFileType kTypes[] = {ioBMP, ioPNG, ioGIF, ioPCX, ioTGA};

std::vector<uint8_t> Encode(TIOFileType type) {
  TPxBitmap image(kSide, kSide, px24RGB);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      image.SetPixels(x, y, CreateRGB(uint8_t(x * 4), uint8_t(y * 4), uint8_t((x ^ y) & 0xF0)));
  TPixIO io(image);
  TPxMemoryStream out;
  io.SaveToStream(out, type);
  return out.Bytes();
}

void ReadDirect(TIOFileType type, TPxStream& in, TPxBitmap& image, TIOParams& params,
                TProgressRec& progress) {
  // Some readers take this holder for a mask. Whatever it owns is freed on return, inside the
  // timed round.
  std::unique_ptr<TPxMask> alpha;
  switch (type) {
  case ioBMP:
    ReadBmp(in, &image, 0, false, alpha, false, false, progress, params);
    break;
  case ioPNG:
    ReadPng(in, &image, params, false, progress);
    break;
  case ioGIF:
    LoadGifFrame(in, image, alpha, params, progress);
    break;
  case ioPCX:
    ReadPcx(in, &image, params, false, progress);
    break;
  case ioTGA:
    ReadTga(in, &image, params, false, alpha, false, progress);
    break;
  // A type without a case reads nothing and leaves the abort flag unset, so BM_CodecRead would
  // time an empty call without reporting an error.
  default:
    break;
  }
}

// Arg: index into kTypes.
void BM_PixioLoad(benchmark::State& state) {
  // Encoding happens before the loop and is not timed.
  const std::vector<uint8_t> file = Encode(kTypes[state.range(0)]);
  // One object serves all rounds, as BM_CodecRead keeps its bitmap.
  TPixIO io;
  for (auto _ : state)
    if (!io.LoadFromBuffer(file.data(), int64_t(file.size()))) state.SkipWithError("load failed");
}
BENCHMARK(BM_PixioLoad)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_CodecRead(benchmark::State& state) {
  const TIOFileType type = kTypes[state.range(0)];
  const std::vector<uint8_t> file = Encode(type);
  TPxBitmap image;
  for (auto _ : state) {
    TPxMemoryStream in(file.data(), file.size());
    TIOParams params;
    // The flag starts false in each round. ReadDirect returns no result, so this flag is the only
    // sign of failure checked.
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadDirect(type, in, image, params, progress);
    if (aborting) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_CodecRead)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_PixioParams(benchmark::State& state) {
  const std::vector<uint8_t> file = Encode(kTypes[state.range(0)]);
  TPixIO io;
  for (auto _ : state)
    if (!io.ParamsFromBuffer(file.data(), int64_t(file.size()))) state.SkipWithError("read failed");
}
BENCHMARK(BM_PixioParams)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace

QB_BENCH_PEER("BM_PixioLoad", "BM_CodecRead");
// Here the peer is the full load of the same bytes, so the ratio shows what skipping the pixels
// saves, not the dispatch cost.
QB_BENCH_PEER("BM_PixioParams", "BM_PixioLoad");
QB_BENCH_MAIN();

// GIF decode and encode of a 2048 x 2048 palette image (LZW coding dominates both) against
// Pillow; every frame of animations against Pillow and giflib; building a 64-frame animation
// from files, whole process, against gifsicle.
#include "qbbench.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef QB_HAVE_GIFLIB
#include <gif_lib.h>
#endif

#include "formats/gif/gifcodec.h"
#include "formats/gif/multigif.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

constexpr int kSide = 2048;
constexpr int64_t kPixels = int64_t(kSide) * kSide;

// Smooth areas with some noise: 256 colours, compressing about as well as a photograph does.
const TPxBitmap& Source() {
  static const TPxBitmap image = qbfixture::Palette256(kSide, kSide);
  return image;
}

std::vector<uint8_t> Encode() {
  TIOParams params;
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteGif(stream, Source(), params, progress);
  return stream.Bytes();
}

void BM_GifDecode(benchmark::State& state) {
  const std::vector<uint8_t> file = Encode();
  for (auto _ : state) {
    TPixIO io;
    io.Params().NativePixelFormat = state.range(0) != 0;
    if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF))
      state.SkipWithError("decode failed");
  }
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GifEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Encode());
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifEncode)->Unit(benchmark::kMillisecond);

// Arg 1: Pillow's own palette image; 0: converted to RGB, as our 24-bit load gives.
void BM_PillowDecode(benchmark::State& state) {
  qbbench::PillowTimed(state, Encode(), ".gif",
                       state.range(0) ? "im.load()" : "im.load(); im.convert('RGB')");
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PillowDecode)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_GifDecode", "BM_PillowDecode");

// Pillow writing the decoded palette image as GIF (the open and decode are not timed).
void BM_PillowEncode(benchmark::State& state) {
  qbbench::PillowTimed(state, Encode(), ".gif",
                       "im.load(); t = time.perf_counter(); "
                       "im.save(__import__('io').BytesIO(), 'GIF')");
  state.counters["MPix/s"] = benchmark::Counter(double(kPixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PillowEncode)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_GifEncode", "BM_PillowEncode");

// ---- Animation: 500 frames of 96 x 72 moving over a 480 x 360 screen, disposals mixed.

constexpr int kFrames = 500, kScreenW = 480, kScreenH = 360, kPatchW = 96, kPatchH = 72;

std::vector<uint8_t> Animation(int frames) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  put16(kScreenW);
  put16(kScreenH);
  b.insert(b.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  std::vector<uint8_t> indices(size_t(kScreenW) * kScreenH);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i / 97);
  auto frame = [&](int left, int top, int w, int h, int disposal, int seed) {
    b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2 | 1), 4, 0, 255, 0});
    b.push_back(0x2C);
    put16(left), put16(top), put16(w), put16(h);
    b.push_back(0);
    std::vector<uint8_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i / 13 + size_t(seed) * 5) % 255);
    EncodeGifLzw(b, h, w, 8, px.data(), false);
  };
  b.insert(b.end(), {0x21, 0xF9, 4, 0, 4, 0, 0, 0, 0x2C, 0, 0, 0, 0});
  put16(kScreenW), put16(kScreenH);
  b.push_back(0);
  EncodeGifLzw(b, kScreenH, kScreenW, 8, indices.data(), false);
  for (int k = 1; k < frames; ++k)
    frame(k * 37 % (kScreenW - kPatchW), k * 23 % (kScreenH - kPatchH), kPatchW, kPatchH, k % 4, k);
  b.push_back(0x3B);
  return b;
}

const std::vector<uint8_t>& AnimationFile() {
  static const std::vector<uint8_t> file = Animation(kFrames);
  return file;
}

// Every frame of File composed, in one pass through the frame cache; the frames seen, or -1
// when the decode failed.
int DecodeAllFrames(const std::vector<uint8_t>& file) {
  TPxMemoryStream stream(file.data(), file.size());
  bool aborting = false;
  TProgressRec progress(aborting);
  TIOParams params;
  int seen = 0;
  LoadGifFrames(stream, params, progress,
                [&](int, TPxBitmap& frame, std::unique_ptr<TPxMask>&, TIOParams&) {
                  benchmark::DoNotOptimize(frame.Scanline(0));
                  return ++seen > 0;
                });
  return aborting ? -1 : seen;
}

void BM_GifAllFrames(benchmark::State& state) {
  for (auto _ : state)
    if (DecodeAllFrames(AnimationFile()) != kFrames) state.SkipWithError("decode failed");
  state.counters["frames/s"] =
      benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifAllFrames)->Unit(benchmark::kMillisecond);

// The same frames loaded one by one without a cache (each load composes from frame 0): the
// cost the cache removes, on the first 64 frames.
void BM_GifFramesUncached64(benchmark::State& state) {
  const std::vector<uint8_t>& file = AnimationFile();
  for (auto _ : state)
    for (int k = 0; k < 64; ++k) {
      TPixIO io;
      io.Params().GIF_ImageIndex = k;
      if (!io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF))
        state.SkipWithError("decode failed");
    }
}
BENCHMARK(BM_GifFramesUncached64)->Unit(benchmark::kMillisecond);

// Pillow decoding every frame of the same file once.
void BM_PillowAllFrames(benchmark::State& state) {
  qbbench::PillowTimed(state, AnimationFile(), ".gif",
                       "for i in range(im.n_frames): im.seek(i); im.load()");
}
BENCHMARK(BM_PillowAllFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_GifAllFrames", "BM_PillowAllFrames");

// ---- 64 full frames of 480 x 360, each with its own palette: an animation as pack makes it.

constexpr int kAnimFrames = 64, kAnimW = 480, kAnimH = 360;

TPxBitmap AnimFrame(int k) {
  TPxBitmap frame = qbfixture::Palette256(kAnimW, kAnimH, uint32_t(1000 + k));
  for (int i = 0; i < 256; ++i)
    frame.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(i / 2 + k), uint8_t(k * 4)));
  return frame;
}

class AnimFrames : public TPxImageCollection {
public:
  AnimFrames() {
    for (int k = 0; k < kAnimFrames; ++k) {
      images.push_back(AnimFrame(k));
      params.emplace_back();
      params.back().GIF_DelayTime = 4;
    }
  }
  int ImageCount() override { return int(images.size()); }
  const TPxBitmap& Image(int Index) override { return images[size_t(Index)]; }
  TIOParams& Params(int Index) override { return params[size_t(Index)]; }

  std::vector<TPxBitmap> images;
  std::vector<TIOParams> params;
};

const std::vector<uint8_t>& Anim64File() {
  static const std::vector<uint8_t> file = [] {
    AnimFrames frames;
    TPixMIO io(&frames);
    TPxMemoryStream stream;
    io.SaveToStreamGIF(stream);
    return stream.Bytes();
  }();
  return file;
}

// Every frame of the 64-frame animation as it shows, 24-bit, in one pass.
void BM_GifAnim64AllFrames(benchmark::State& state) {
  for (auto _ : state)
    if (DecodeAllFrames(Anim64File()) != kAnimFrames) state.SkipWithError("decode failed");
}
BENCHMARK(BM_GifAnim64AllFrames)->Unit(benchmark::kMillisecond);

// The animation encoded in memory: 64 palette frames, each kept with its own palette.
void BM_GifAnim64Encode(benchmark::State& state) {
  AnimFrames frames;
  for (auto _ : state) {
    TPixMIO io(&frames);
    TPxMemoryStream stream;
    io.SaveToStreamGIF(stream);
    if (io.Aborting) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(stream.Data());
  }
}
BENCHMARK(BM_GifAnim64Encode)->Unit(benchmark::kMillisecond);

#ifdef QB_HAVE_GIFLIB
struct GifSource {
  const uint8_t* data;
  size_t size, pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  const size_t take = std::min(size_t(n), s->size - s->pos);
  std::memcpy(out, s->data + s->pos, take);
  s->pos += take;
  return int(take);
}

// giflib decoding every frame (DGifSlurp) and drawing each on an RGB canvas with its disposal,
// the work a viewer does with it to show every frame.
void BM_GiflibAnim64AllFrames(benchmark::State& state) {
  const std::vector<uint8_t>& file = Anim64File();
  for (auto _ : state) {
    GifSource source{file.data(), file.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, ReadFromMemory, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib failed");
      break;
    }
    const int w = gif->SWidth, h = gif->SHeight;
    std::vector<uint8_t> canvas(size_t(w) * h * 3, 0), shown(canvas.size());
    for (int k = 0; k < gif->ImageCount; ++k) {
      const SavedImage& image = gif->SavedImages[k];
      GraphicsControlBlock gcb{};
      DGifSavedExtensionToGCB(gif, k, &gcb);
      const ColorMapObject* map =
          image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
      const GifImageDesc& d = image.ImageDesc;
      for (int y = 0; y < d.Height && d.Top + y < h; ++y) {
        const GifByteType* src = image.RasterBits + size_t(y) * d.Width;
        uint8_t* dst = &canvas[(size_t(d.Top + y) * w + d.Left) * 3];
        for (int x = 0; x < d.Width && d.Left + x < w; ++x) {
          if (src[x] == gcb.TransparentColor) continue;
          const GifColorType c = map->Colors[src[x]];
          dst[3 * x] = c.Red, dst[3 * x + 1] = c.Green, dst[3 * x + 2] = c.Blue;
        }
      }
      std::memcpy(shown.data(), canvas.data(), canvas.size());
      benchmark::DoNotOptimize(shown.data());
    }
    DGifCloseFile(gif, &error);
  }
}
BENCHMARK(BM_GiflibAnim64AllFrames)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_GifAnim64AllFrames", "BM_GiflibAnim64AllFrames");
#endif

#ifdef QB_CLI_PATH
// The 64 frames as one-frame GIF files in a folder of their own, written once and removed at
// the end of the run.
struct FrameFolder {
  FrameFolder() {
    dir = std::filesystem::temp_directory_path() / ("qb_bench_gif64_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int k = 0; k < kAnimFrames; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "f%02d.gif", k);
      TPxBitmap frame = AnimFrame(k);
      TPixIO io(frame);
      io.SaveToFile(dir / name);
      files.push_back((dir / name).string());
    }
  }
  ~FrameFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::vector<std::string> files;
};

const FrameFolder& Frames() {
  static const FrameFolder folder;
  return folder;
}

// Runs Command once per iteration and hands its wall time to the state (->UseManualTime()).
void TimeCommand(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

std::string FrameList() {
  std::string list;
  for (const std::string& f : Frames().files) list += " " + f;
  return list;
}

// Whole process: quiverbook-cli pack of the 64 files into a looping animation.
void BM_PackAnim64(benchmark::State& state) {
  TimeCommand(state, std::string(QB_CLI_PATH) + " pack " + (Frames().dir / "pack.gif").string() +
                         FrameList() + " --delay 40");
}
BENCHMARK(BM_PackAnim64)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Whole process: gifsicle merging the same files into a looping animation.
void BM_GifsicleAnim64(benchmark::State& state) {
  if (std::system("command -v gifsicle >/dev/null") != 0) {
    state.SkipWithError("gifsicle is not installed");
    return;
  }
  TimeCommand(state, "gifsicle --no-warnings --delay 4 --loopcount" + FrameList() + " -o " +
                         (Frames().dir / "gifsicle.gif").string());
}
BENCHMARK(BM_GifsicleAnim64)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
QB_BENCH_PEER("BM_PackAnim64", "BM_GifsicleAnim64");
#endif

} // namespace

QB_BENCH_MAIN();

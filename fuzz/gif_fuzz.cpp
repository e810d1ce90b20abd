// libFuzzer target: the GIF loader (composed and raw frames) through TPixIO, the one-pass reader
// against frames composed one by one, and the writer over what it produced. The last input byte
// picks the frame and the options.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

// The canvas and frames a file may claim grow with its size (LZW packs up to 2730 pixels in a
// byte); larger inputs would measure memory rather than find bugs.
constexpr size_t kMaxInput = 16384;
// Even so a few bytes can declare a screen of millions of pixels, and every composed frame
// converts the whole canvas (in native mode down to a palette): such files are only read for
// their parameters, else a run would measure that conversion rather than find bugs.
constexpr int64_t kMaxCanvasPixels = int64_t(1024) * 1024;

namespace {

bool SameFrame(const TPxBitmap& a, const TPxMask* aa, const TPxBitmap& b, const TPxMask* ba) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat() ||
      !aa != !ba)
    return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.GetPixels(x, y) == b.GetPixels(x, y)) || (aa && aa->GetPixel(x, y) != ba->GetPixel(x, y)))
        return false;
  return true;
}

// Every frame read in one pass (through the frame cache) equals the frame composed on its own.
void CheckOnePass(const uint8_t* data, size_t size, bool native) {
  TPxMemoryStream stream(data, size);
  bool failed = false;
  TProgressRec progress(failed);
  TIOParams params;
  params.NativePixelFormat = native;
  LoadGifFrames(stream, params, progress,
                [&](int index, TPxBitmap& frame, std::unique_ptr<TPxMask>& alpha, TIOParams&) {
                  if (index >= 6 || int64_t(frame.Width()) * frame.Height() > 128 * 128)
                    return false;
                  TPxMemoryStream single(data, size);
                  bool singleFailed = false;
                  TProgressRec singleProgress(singleFailed);
                  TIOParams singleParams;
                  singleParams.NativePixelFormat = native;
                  singleParams.GIF_ImageIndex = index;
                  TPxBitmap own;
                  std::unique_ptr<TPxMask> ownAlpha;
                  LoadGifFrame(single, own, ownAlpha, singleParams, singleProgress);
                  if (singleFailed || !SameFrame(frame, alpha.get(), own, ownAlpha.get()))
                    __builtin_trap();
                  return true;
                });
}

bool CanvasSmallEnough(const uint8_t* data, size_t size) {
  TPixIO probe;
  if (!probe.ParamsFromBuffer(data, int64_t(size), ioGIF)) return true; // the load fails as fast
  const TIOParams& p = probe.Params();
  const int64_t w = std::max(p.GIF_WinWidth, p.Width()), h = std::max(p.GIF_WinHeight, p.Height());
  return w * h <= kMaxCanvasPixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput || !CanvasSmallEnough(data, size)) return 0;
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  if (options & 128) CheckOnePass(data, size, options & 4);
  TPixIO io;
  TIOParams& params = io.Params();
  params.GIF_ImageIndex = options & 3;
  params.NativePixelFormat = options & 4;
  params.GIF_RAWLoad = options & 8;
  if (!io.LoadFromBuffer(data, int64_t(size), ioGIF)) return 0;
  TPxBitmap& image = *io.PxBitmap();
  if (image.IsEmpty()) __builtin_trap(); // success means pixels
  if (int64_t(image.Width()) * image.Height() > 256 * 256) return 0;
  // The reader refuses frames with a side above 65000 that have less than 2000 bytes of data
  // behind them (unless black and white), which a well-compressed file of ours may be.
  if (image.Width() > 65000 || image.Height() > 65000) return 0;

  // Save in a depth chosen by the input and read the result again.
  static const int kDepths[] = {1, 2, 4, 8};
  TIOParams out;
  out.BitsPerSample = kDepths[(options >> 4) & 3];
  out.GIF_Interlaced = options & 64;
  out.GIF_Comments = params.GIF_Comments;
  TPxMemoryStream encoded;
  bool failed = false;
  TProgressRec progress(failed);
  WriteGif(encoded, image, out, progress);
  if (failed) __builtin_trap(); // writing to memory cannot fail
  TPixIO again;
  if (!again.LoadFromBuffer(encoded.Data(), int64_t(encoded.Size()), ioGIF)) __builtin_trap();
  const TPxBitmap& back = *again.PxBitmap();
  if (back.Width() != image.Width() || back.Height() != image.Height()) __builtin_trap();
  return 0;
}

// libFuzzer target: the BMP reader (ReadBmp) in every option mode, and the writer over what it
// produced. The last input byte picks the options so that every decoding path is reached.
#include <cstddef>
#include <cstdint>

#include "formats/bmp/bmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

// Larger images are only read for their parameters: a few RLE bytes can legitimately describe a
// big image, and decoding it would measure memory rather than find bugs.
constexpr int64_t kMaxFuzzPixels = int64_t(4096) * 4096;

bool Read(const uint8_t* data, size_t size, TPxBitmap* bitmap, TIOParams& params, bool noHeader,
          bool infoOnly, bool noAlpha, std::unique_ptr<TPxMask>& alpha) {
  TPxMemoryStream stream(data, size);
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadBmp(stream, bitmap, 0, noAlpha, alpha, noHeader, infoOnly, progress, params);
  return !aborting;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  const bool noHeader = options & 1;
  TIOParams params;
  params.NativePixelFormat = options & 2;
  std::unique_ptr<TPxMask> alpha;
  if (!Read(data, size, nullptr, params, noHeader, true, false, alpha)) return 0;
  if (int64_t(params.Width()) * params.Height() > kMaxFuzzPixels) return 0;

  TPxBitmap image;
  if (!Read(data, size, &image, params, noHeader, false, options & 4, alpha)) return 0;
  if (image.IsEmpty()) __builtin_trap(); // success means pixels
  if (alpha && (alpha->Width() != image.Width() || alpha->Height() != image.Height()))
    __builtin_trap();
  if (int64_t(image.Width()) * image.Height() > 64 * 64) return 0;

  // Write back in a depth chosen by the input and read the result again.
  static const int kDepths[][2] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}};
  const int* depth = kDepths[(options >> 3) & 3];
  TIOParams out;
  out.BitsPerSample = depth[0];
  out.SamplesPerPixel = depth[1];
  out.BMP_Compression = (options & 32) ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
  out.BMP_Version = (options & 64) ? ioBMP_BMOS2V1 : ioBMP_BM3;
  TPxMemoryStream encoded;
  bool failed = false;
  TProgressRec progress(failed);
  WriteBmp(encoded, image, out, options & 128, progress);
  const bool coreTooBig = (options & 64) && (image.Width() > 0xFFFF || image.Height() > 0xFFFF);
  if (failed != coreTooBig) __builtin_trap(); // writing to memory cannot fail otherwise
  if (failed) return 0;
  TPxBitmap again;
  TIOParams againParams;
  std::unique_ptr<TPxMask> againAlpha;
  if (!Read(encoded.Data(), size_t(encoded.Size()), &again, againParams, false, false, false,
            againAlpha))
    __builtin_trap();
  if (again.Width() != image.Width() || again.Height() != image.Height()) __builtin_trap();
  return 0;
}

// libFuzzer target: the clipboard readers. The input is tried as a raw-layout block (behind the
// layout's magic, so the header fields are reached at once), as it is, and as a DIB or BMP block.
// Whatever decodes is encoded again and must decode to the same size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/pxbitmaps.h"
#include "proc/pixproc_clipformats.h"

using namespace pixkit;

namespace {

void CheckRaw(const uint8_t* data, size_t size) {
  TPxBitmap image;
  if (!PxDecodeRaw(data, size, image)) return;
  if (image.IsEmpty()) __builtin_trap();
  if (int64_t(image.Width()) * image.Height() > 256 * 256) return;
  const std::vector<uint8_t> again = PxEncodeRaw(image);
  TPxBitmap back;
  if (!PxDecodeRaw(again.data(), again.size(), back)) __builtin_trap();
  if (back.Width() != image.Width() || back.Height() != image.Height() ||
      back.PixelFormat() != image.PixelFormat())
    __builtin_trap();
  // Pasting converts what it got: the raw pixels (floats, Lab, 16-bit grey with a window from
  // the block) go through the conversions.
  for (const TPxPixelFormat target : {px24RGB, px8g, px1g}) {
    TPxBitmap converted(image);
    converted.SetPixelFormat(target);
  }
}

void CheckBmp(const uint8_t* data, size_t size) {
  TPxBitmap image;
  int dpiX = 0, dpiY = 0;
  if (!PxDecodeBmp(data, size, image, dpiX, dpiY)) return;
  if (image.IsEmpty()) __builtin_trap();
  if (int64_t(image.Width()) * image.Height() > 256 * 256) return;
  const std::vector<uint8_t> dib = PxEncodeDib(image, 96, 96);
  TPxBitmap back;
  if (!PxDecodeBmp(dib.data(), dib.size(), back, dpiX, dpiY)) __builtin_trap();
  if (back.Width() != image.Width() || back.Height() != image.Height()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kMagic[] = "TPxBITMAPRAW";
  std::vector<uint8_t> raw(kMagic, kMagic + 12);
  raw.insert(raw.end(), data, data + size);
  CheckRaw(raw.data(), raw.size());
  CheckRaw(data, size);
  CheckBmp(data, size);
  // The same bytes behind a BMP file header whose pixel offset the input cannot name.
  std::vector<uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), data, data + size);
  CheckBmp(file.data(), file.size());
  return 0;
}

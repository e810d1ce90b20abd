// libFuzzer target: the CCITT decoder alone. The first four bytes pick the scheme and options,
// the width and the row count; the rest is the code. What decodes is coded again in Group 4 and
// must decode back to the same rows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/tiff/tiffccitt.h"

using namespace pixkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const int kCompression[] = {2, 3, 3, 4};
  TTiffCcittParams p;
  p.Compression = kCompression[data[0] & 3];
  p.T4Options = ((data[0] & 3) == 2 ? 1 : 0) | (data[0] & 4) | (data[0] & 8 ? 2 : 0);
  p.T6Options = data[0] & 8 ? 2 : 0;
  // Widths up to 65536, so that rows can hold more changes than the decoder first makes room for.
  p.Width = 1 + (uint32_t(data[1]) | uint32_t(data[2]) << 8);
  p.Rows = 1 + data[3] % (p.Width > 4096 ? 4 : 64);
  const size_t stride = (p.Width + 7) / 8 + (data[0] >> 7);
  // Exact sizes, so that the sanitizers see any access outside the code or the rows.
  std::unique_ptr<uint8_t[]> in(new uint8_t[size - 4]);
  std::copy(data + 4, data + size, in.get());
  std::unique_ptr<uint8_t[]> out(new uint8_t[stride * p.Rows]());
  const TTiffCcittResult r = TiffDecodeCcitt(in.get(), size - 4, p, out.get(), stride);
  if (r.Rows > p.Rows) __builtin_trap();
  if (r.Rows == 0) return 0;
  TTiffCcittParams g4 = p;
  g4.Compression = 4;
  g4.Rows = r.Rows;
  std::vector<uint8_t> code;
  TiffEncodeCcitt(out.get(), stride, g4, code);
  std::vector<uint8_t> again(stride * r.Rows);
  const TTiffCcittResult back = TiffDecodeCcitt(code.data(), code.size(), g4, again.data(), stride);
  if (back.Error || back.Rows != r.Rows) __builtin_trap();
  const size_t rowBytes = (p.Width + 7) / 8;
  for (uint32_t y = 0; y < r.Rows; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      if (again[y * stride + i] != out[y * stride + i]) __builtin_trap();
  return 0;
}

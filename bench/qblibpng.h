// Bare libpng reading from memory, shared by the benches that time libpng directly.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qbbench {

struct PngMemoryReader {
  const uint8_t* data;
  size_t left;
};

// libpng read callback over a PngMemoryReader (set with png_set_read_fn).
inline void PngReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* in = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
  if (length > in->left) png_error(png, "Read error");
  std::memcpy(out, in->data, length);
  in->data += length;
  in->left -= length;
}

} // namespace qbbench

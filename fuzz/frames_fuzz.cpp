// libFuzzer target: frame counting and readability of a file on disk. The first input byte picks
// the extension, the rest is the file; CountFileFrames detects the content, so icon, cursor and
// GIF directories are walked whatever the name says.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "io/pixio_multi.h"
#include "model/pxbitmaps.h"

using namespace pixkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[] = {".ico", ".cur", ".gif", ".bmp",
                                            ".tif", ".png", ".jpg", ".bin"};
  static const std::string base =
      (std::filesystem::temp_directory_path() / ("qb-frames-" + std::to_string(getpid()))).string();
  const uint8_t pick = size ? data[0] : 0;
  const std::string name = base + kExtensions[pick & 7];
  {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  try {
    (void)CountFileFrames(name);
  } catch (const std::system_error&) {
  } catch (const EPxException&) {
  }
  (void)IsReadableFile(name);
  std::remove(name.c_str());
  return 0;
}

// For the CCITT tests: the few tags of a TIFF's first page that locate and describe its CCITT
// strips, read with every offset checked, and the strips decoded with our decoder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/pxbytes.h"
#include "formats/tiff/tiffccitt.h"
#include "support/qbtest.h"

namespace pixkit::ccitttest {

using Bytes = std::vector<uint8_t>;

struct TiffFile {
  Bytes data;
  bool big = false;

  // The values of a SHORT or LONG tag of the first IFD; empty when absent or out of the file.
  std::vector<uint32_t> Tag(uint16_t tag) const {
    std::vector<uint32_t> values;
    if (data.size() < 8) return values;
    const uint64_t ifd = Get32(&data[4], big);
    if (ifd + 2 > data.size()) return values;
    const uint32_t count = Get16(&data[ifd], big);
    for (uint32_t i = 0; i < count && ifd + 2 + (i + 1) * 12 <= data.size(); ++i) {
      const uint8_t* e = &data[ifd + 2 + i * 12];
      if (Get16(e, big) != tag) continue;
      const uint16_t type = Get16(e + 2, big);
      if (type != 3 && type != 4) return values;
      const uint64_t n = Get32(e + 4, big), size = type == 3 ? 2 : 4;
      const uint64_t at = n * size <= 4 ? uint64_t(e + 8 - data.data()) : Get32(e + 8, big);
      if (at + n * size > data.size()) return values;
      for (uint64_t k = 0; k < n; ++k)
        values.push_back(size == 2 ? Get16(&data[at + 2 * k], big) : Get32(&data[at + 4 * k], big));
    }
    return values;
  }
  uint32_t Value(uint16_t tag, uint32_t fallback) const {
    const auto v = Tag(tag);
    return v.empty() ? fallback : v[0];
  }
};

inline TiffFile ReadTiff(const std::filesystem::path& path) {
  TiffFile f;
  f.data = qbtest::ReadFileBytes(path);
  f.big = f.data.size() > 2 && f.data[0] == 'M';
  return f;
}

// Decodes every strip of the first page into Out (Height rows of Stride bytes, 1 = black run).
// False, with the reason, when a strip is missing, malformed or short.
inline bool DecodeStrips(const TiffFile& f, uint32_t Width, uint32_t Height, size_t Stride,
                         uint8_t* Out, std::string& why) {
  const auto offsets = f.Tag(273), counts = f.Tag(279);
  const uint32_t rps = std::max<uint32_t>(1, std::min(f.Value(278, Height), Height));
  if (offsets.size() != counts.size() || offsets.empty()) return why = "strip tags", false;
  TTiffCcittParams p;
  p.Compression = int(f.Value(259, 1));
  p.T4Options = f.Value(292, 0);
  p.T6Options = f.Value(293, 0);
  p.Width = Width;
  for (size_t s = 0; s < offsets.size(); ++s) {
    const uint32_t y0 = uint32_t(s) * rps;
    if (y0 >= Height) break;
    p.Rows = std::min(rps, Height - y0);
    if (uint64_t(offsets[s]) + counts[s] > f.data.size()) return why = "strip past the end", false;
    Bytes strip(f.data.begin() + offsets[s], f.data.begin() + offsets[s] + counts[s]);
    if (f.Value(266, 1) == 2)
      for (uint8_t& b : strip) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = uint8_t(r << 1 | (b >> i & 1));
        b = r;
      }
    const TTiffCcittResult r =
        TiffDecodeCcitt(strip.data(), strip.size(), p, Out + y0 * Stride, Stride);
    if (r.Error || r.Rows != p.Rows)
      return why = "strip " + std::to_string(s) + ": " + std::to_string(r.Rows) + " rows" +
                   (r.Error ? ", error" : ""),
             false;
  }
  return true;
}

} // namespace pixkit::ccitttest

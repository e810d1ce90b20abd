// The chunk list of an encoded PNG, for tests that check what a save wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qbtest {

struct PngChunk {
  std::string type;
  std::vector<uint8_t> data;
};

inline uint32_t PngBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every chunk after the signature (a cut last chunk is left out).
inline std::vector<PngChunk> SplitPngChunks(const std::vector<uint8_t>& png) {
  std::vector<PngChunk> chunks;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t len = PngBE32(&png[pos]);
    if (len > png.size() - pos - 12) break;
    chunks.push_back(
        {std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4),
         std::vector<uint8_t>(png.begin() + long(pos) + 8, png.begin() + long(pos + 8 + len))});
    pos += 12 + size_t(len);
  }
  return chunks;
}

} // namespace qbtest

// JPEG fixtures for the metadata tests: a small encoded image, marker segments inserted after
// SOI, and the payloads of the EXIF, Photoshop and ICC segments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/pxbytes.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace qbtest {

using JpegBytes = std::vector<uint8_t>;

// A w x h gradient saved as JPEG with the default settings.
inline JpegBytes EncodeJpeg(int w, int h) {
  pixkit::TPxBitmap bmp;
  bmp.Allocate(w, h, pixkit::px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bmp.Pixels_px24RGB(x, y) = pixkit::CreateRGB(uint8_t(x * 9), uint8_t(y * 9), 90);
  pixkit::TPixIO io(bmp);
  pixkit::TPxMemoryStream out;
  io.SaveToStreamJpeg(out);
  return out.Bytes();
}

// Inserts marker segments right after SOI.
inline JpegBytes WithSegments(JpegBytes jpg,
                              const std::vector<std::pair<uint8_t, JpegBytes>>& segments) {
  JpegBytes extra;
  for (const auto& [type, data] : segments) {
    extra.push_back(0xFF);
    extra.push_back(type);
    pixkit::Append16(extra, uint32_t(data.size() + 2), true);
    extra.insert(extra.end(), data.begin(), data.end());
  }
  jpg.insert(jpg.begin() + 2, extra.begin(), extra.end());
  return jpg;
}

inline JpegBytes ExifSegment(const JpegBytes& block) {
  JpegBytes s = {'E', 'x', 'i', 'f', 0, 0};
  s.insert(s.end(), block.begin(), block.end());
  return s;
}

// "Photoshop 3.0" and a list of resources, each with an empty name.
inline JpegBytes PhotoshopSegment(const std::vector<std::pair<uint16_t, JpegBytes>>& resources) {
  const char sig[] = "Photoshop 3.0";
  JpegBytes s(sig, sig + sizeof(sig));
  for (const auto& [id, d] : resources) {
    s.insert(s.end(), {'8', 'B', 'I', 'M'});
    pixkit::Append16(s, id, true);
    s.push_back(0); // empty name, padded to 2 bytes
    s.push_back(0);
    pixkit::Append32(s, uint32_t(d.size()), true);
    s.insert(s.end(), d.begin(), d.end());
    if (d.size() % 2) s.push_back(0);
  }
  return s;
}

// Another resource first (odd length), then Id.
inline JpegBytes PhotoshopSegment(uint16_t id, const JpegBytes& data) {
  return PhotoshopSegment({{0x03ED, JpegBytes(15, 1)}, {id, data}});
}

// The APP2 segments of an ICC profile, Chunk bytes each.
inline std::vector<std::pair<uint8_t, JpegBytes>> IccSegments(const JpegBytes& profile,
                                                              size_t chunk) {
  std::vector<std::pair<uint8_t, JpegBytes>> out;
  const size_t count = (profile.size() + chunk - 1) / chunk;
  for (size_t i = 0; i < count; ++i) {
    const char sig[] = "ICC_PROFILE";
    JpegBytes s(sig, sig + sizeof(sig));
    s.push_back(uint8_t(i + 1));
    s.push_back(uint8_t(count));
    const size_t from = i * chunk, n = std::min(chunk, profile.size() - from);
    s.insert(s.end(), profile.begin() + ptrdiff_t(from), profile.begin() + ptrdiff_t(from + n));
    out.emplace_back(0xE2, std::move(s));
  }
  return out;
}

} // namespace qbtest

// Builds small TIFF files in code for the tests: pages of tags and strip or tile data, in either
// byte order, classic or BigTIFF.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/pxbytes.h"

namespace qbtest {

// One IFD entry before it is encoded. Type is the TIFF field type number, and the default 3 is
// SHORT.
struct TiffTag {
  uint16_t Tag = 0;
  uint16_t Type = 3;
  std::vector<uint64_t> Values; // numbers (rationals: numerator, denominator pairs)
  std::vector<uint8_t> Raw;     // used instead of Values for bytes, ASCII and undefined data
};

struct TiffPage {
  // Keyed by tag number, so BuildTiff writes the entries in the ascending order that TIFF
  // requires, whatever order a test sets them in.
  std::map<uint16_t, TiffTag> Tags;
  std::vector<std::vector<uint8_t>> Blocks; // strips or tiles, written before the IFD
  bool Tiled = false;
  bool WriteByteCounts = true;

  // Replaces an earlier value of the same tag and returns the page, so calls can be chained.
  TiffPage& Set(uint16_t tag, uint16_t type, std::vector<uint64_t> values) {
    Tags[tag] = TiffTag{tag, type, std::move(values), {}};
    return *this;
  }
  TiffPage& Short(uint16_t tag, std::vector<uint64_t> values) { return Set(tag, 3, std::move(values)); }
  TiffPage& Long(uint16_t tag, std::vector<uint64_t> values) { return Set(tag, 4, std::move(values)); }
  // The bytes are written as they are, without swapping, so multi-byte data must already be in the
  // file's byte order.
  TiffPage& Bytes(uint16_t tag, uint16_t type, std::vector<uint8_t> raw) {
    Tags[tag] = TiffTag{tag, type, {}, std::move(raw)};
    return *this;
  }
  TiffPage& Ascii(uint16_t tag, const std::string& s) {
    std::vector<uint8_t> raw(s.begin(), s.end());
    raw.push_back(0);
    return Bytes(tag, 2, raw);
  }
  // A basic image: size, samples, bits, photometric, compression, rows per strip.
  TiffPage& Image(uint32_t w, uint32_t h, int spp, int bps, int photometric, int compression = 1) {
    Long(256, {w});
    Long(257, {h});
    Short(277, {uint64_t(spp)});
    // One value per sample: three samples of 8 bits give 8, 8, 8.
    std::vector<uint64_t> bits(static_cast<size_t>(spp), static_cast<uint64_t>(bps));
    Short(258, bits);
    Short(262, {uint64_t(photometric)});
    Short(259, {uint64_t(compression)});
    return *this;
  }
};

inline int TiffTypeSize(int type) {
  switch (type) {
  case 1: case 2: case 6: case 7: return 1;
  case 3: case 8: return 2;
  case 4: case 9: case 11: case 13: return 4;
  default: return 8;
  }
}

// Lays the file out: header, then per page its blocks, its out-of-line values and its IFD.
// NextOverride (when not empty) replaces the next-IFD offsets (index = page).
inline std::vector<uint8_t> BuildTiff(const std::vector<TiffPage>& pages, bool bigEndian = false,
                                      bool bigTiff = false,
                                      std::vector<int64_t> nextOverride = {}) {
  using namespace pixkit;
  std::vector<uint8_t> f;
  const bool be = bigEndian;
  f.push_back(be ? 'M' : 'I');
  f.push_back(be ? 'M' : 'I');
  Append16(f, bigTiff ? 43 : 42, be);
  // Where the offset of the first IFD is stored. It is written as 0 now and patched once the first
  // page's blocks and values are in place.
  size_t firstPtr;
  if (bigTiff) {
    Append16(f, 8, be);
    Append16(f, 0, be);
    firstPtr = f.size();
    Append64(f, 0, be);
  } else {
    firstPtr = f.size();
    Append32(f, 0, be);
  }
  auto putOff = [&](size_t at, uint64_t v) {
    if (bigTiff)
      Put64(f.data() + at, v, be);
    else
      Put32(f.data() + at, uint32_t(v), be);
  };
  // Position of the pointer to fill in next: first the header's, then the next-IFD field of each
  // page in turn, which links the pages into a chain.
  size_t prevNext = firstPtr;
  std::vector<size_t> nextPtrs;
  for (size_t pi = 0; pi < pages.size(); ++pi) {
    // Works on a copy, so the strip or tile tags added below do not end up in the caller's page.
    TiffPage page = pages[pi];
    std::vector<uint64_t> offs, counts;
    for (const auto& b : page.Blocks) {
      if (f.size() & 1) f.push_back(0);
      offs.push_back(f.size());
      counts.push_back(b.size());
      f.insert(f.end(), b.begin(), b.end());
    }
    if (!page.Blocks.empty()) {
      const uint16_t offTag = page.Tiled ? 324 : 273, cntTag = page.Tiled ? 325 : 279;
      // An offset or count tag the test has set itself is kept, which lets a test describe its
      // blocks differently from how they are laid out.
      if (!page.Tags.count(offTag)) page.Long(offTag, offs);
      if (page.WriteByteCounts && !page.Tags.count(cntTag)) page.Long(cntTag, counts);
    }
    // Value bytes of each tag in file order.
    std::map<uint16_t, std::vector<uint8_t>> data;
    for (auto& [id, t] : page.Tags) {
      std::vector<uint8_t> d = t.Raw;
      if (d.empty()) {
        for (uint64_t v : t.Values) {
          switch (TiffTypeSize(t.Type)) {
          case 1: Append8(d, uint32_t(v)); break;
          case 2: Append16(d, uint32_t(v), be); break;
          case 4: Append32(d, uint32_t(v), be); break;
          default:
            // A rational is two 32-bit numbers, so each of its values takes four bytes although
            // the type's size is eight.
            if (t.Type == 5 || t.Type == 10) Append32(d, uint32_t(v), be);
            else Append64(d, v, be);
          }
        }
      }
      data[id] = d;
    }
    // Values up to this size sit in the entry itself; longer ones go before the IFD and the entry
    // holds their offset.
    const size_t inlineMax = bigTiff ? 8 : 4;
    std::map<uint16_t, uint64_t> where;
    for (auto& [id, d] : data)
      if (d.size() > inlineMax) {
        if (f.size() & 1) f.push_back(0);
        where[id] = f.size();
        f.insert(f.end(), d.begin(), d.end());
      }
    if (f.size() & 1) f.push_back(0);
    putOff(prevNext, f.size());
    if (bigTiff) Append64(f, page.Tags.size(), be);
    else Append16(f, uint32_t(page.Tags.size()), be);
    for (auto& [id, t] : page.Tags) {
      const std::vector<uint8_t>& d = data[id];
      // Values holds numerators and denominators separately, so two numbers count as one rational.
      // For raw data the count is the byte length divided by the type size.
      const uint64_t count = t.Raw.empty() ? (t.Type == 5 || t.Type == 10 ? t.Values.size() / 2 : t.Values.size())
                                           : t.Raw.size() / size_t(TiffTypeSize(t.Type));
      Append16(f, id, be);
      Append16(f, t.Type, be);
      if (bigTiff) Append64(f, count, be);
      else Append32(f, uint32_t(count), be);
      std::vector<uint8_t> field(inlineMax, 0);
      // Short values are left-aligned and padded with zeros: a big-endian SHORT of 1 becomes 00 01
      // 00 00.
      if (d.size() <= inlineMax) std::memcpy(field.data(), d.data(), d.size());
      else if (bigTiff) Put64(field.data(), where[id], be);
      else Put32(field.data(), uint32_t(where[id]), be);
      f.insert(f.end(), field.begin(), field.end());
    }
    prevNext = f.size();
    if (bigTiff) Append64(f, 0, be);
    else Append32(f, 0, be);
    nextPtrs.push_back(prevNext);
  }
  // A negative entry leaves that page's link alone. Others are written unchecked, so a test can
  // make the chain loop or point outside the file.
  for (size_t i = 0; i < nextOverride.size() && i < nextPtrs.size(); ++i)
    if (nextOverride[i] >= 0) putOff(nextPtrs[i], uint64_t(nextOverride[i]));
  return f;
}

} // namespace qbtest

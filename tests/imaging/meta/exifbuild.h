// Builds EXIF blocks (a TIFF header, IFD0 and linked sub-directories) in code for the tests,
// in either byte order, with room for malformed counts and offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/pxbytes.h"

namespace qbtest {

class ExifBuilder {
public:
  struct Entry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Data; // the values in the block's byte order
    int SubDir = -1;           // pointer to that directory
    int64_t ForceOffset = -1;  // written instead of the real offset (malformed blocks)
    int Blob = -1;             // the offset of that blob
  };

  explicit ExifBuilder(bool bigEndian = false) : fBE(bigEndian), fDirs(1) {}
  bool BigEndian() const { return fBE; }

  // Adds a directory pointed to from Parent by PointerTag and returns its index.
  int AddDir(int parent, uint16_t pointerTag) {
    fDirs.emplace_back();
    const int index = int(fDirs.size()) - 1;
    Entry e{pointerTag, 4, 1, {}, index};
    fDirs[size_t(parent)].push_back(e);
    return index;
  }
  // Adds the directory that follows Dir in the chain (IFD1, the thumbnail's) and returns it.
  int AddNext(int dir) {
    fDirs.emplace_back();
    fNext.resize(fDirs.size(), -1);
    fNext[size_t(dir)] = int(fDirs.size()) - 1;
    return int(fDirs.size()) - 1;
  }
  // An entry holding the offset of Blob (appended after the directories).
  void BlobOffset(int dir, uint16_t tag, std::vector<uint8_t> blob) {
    fBlobs.push_back(std::move(blob));
    Entry e{tag, 4, 1, {}, -1};
    e.Blob = int(fBlobs.size()) - 1;
    fDirs[size_t(dir)].push_back(e);
  }
  // A pointer entry with a given value (loops, offsets out of the block).
  void Pointer(int dir, uint16_t tag, uint32_t value) { Long(dir, tag, {value}); }

  void Raw(int dir, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data,
           int64_t forceOffset = -1) {
    fDirs[size_t(dir)].push_back(Entry{tag, type, count, std::move(data), -1, forceOffset});
  }
  void Bytes(int dir, uint16_t tag, uint16_t type, std::vector<uint8_t> data) {
    const uint32_t n = uint32_t(data.size());
    Raw(dir, tag, type, n, std::move(data));
  }
  void Ascii(int dir, uint16_t tag, const std::string& s) {
    std::vector<uint8_t> d(s.begin(), s.end());
    d.push_back(0);
    Bytes(dir, tag, 2, d);
  }
  void Short(int dir, uint16_t tag, std::vector<uint16_t> v, uint16_t type = 3) {
    std::vector<uint8_t> d;
    for (uint16_t x : v) pixkit::Append16(d, x, fBE);
    Raw(dir, tag, type, uint32_t(v.size()), d);
  }
  void Long(int dir, uint16_t tag, std::vector<uint32_t> v, uint16_t type = 4) {
    std::vector<uint8_t> d;
    for (uint32_t x : v) pixkit::Append32(d, x, fBE);
    Raw(dir, tag, type, uint32_t(v.size()), d);
  }
  void Rational(int dir, uint16_t tag, std::vector<std::pair<int64_t, int64_t>> v, uint16_t type = 5) {
    std::vector<uint8_t> d;
    for (auto [n, q] : v) {
      pixkit::Append32(d, uint32_t(n), fBE);
      pixkit::Append32(d, uint32_t(q), fBE);
    }
    Raw(dir, tag, type, uint32_t(v.size()), d);
  }
  // UTF-16 little-endian text with a terminating 0 unit (XP tags).
  void Wide(int dir, uint16_t tag, const std::u16string& s, bool terminate = true) {
    std::vector<uint8_t> d;
    for (char16_t c : s) pixkit::Append16(d, c, false);
    if (terminate) pixkit::Append16(d, 0, false);
    Bytes(dir, tag, 1, d);
  }

  // Header, then each directory (count, entries, next offset 0) followed by its long values.
  std::vector<uint8_t> Build() const {
    std::vector<uint32_t> at(fDirs.size());
    uint32_t pos = 8;
    for (size_t i = 0; i < fDirs.size(); ++i) {
      at[i] = pos;
      pos += 2 + 12 * uint32_t(fDirs[i].size()) + 4;
      for (const Entry& e : fDirs[i])
        if (e.Data.size() > 4) pos += uint32_t((e.Data.size() + 1) & ~size_t(1));
    }
    std::vector<uint32_t> blobAt;
    for (const auto& blob : fBlobs) {
      blobAt.push_back(pos);
      pos += uint32_t(blob.size());
    }
    std::vector<uint8_t> f;
    f.push_back(fBE ? 'M' : 'I');
    f.push_back(fBE ? 'M' : 'I');
    pixkit::Append16(f, 42, fBE);
    pixkit::Append32(f, 8, fBE);
    for (size_t i = 0; i < fDirs.size(); ++i) {
      const auto& dir = fDirs[i];
      pixkit::Append16(f, uint16_t(dir.size()), fBE);
      uint32_t data = at[i] + 2 + 12 * uint32_t(dir.size()) + 4;
      std::vector<uint8_t> area;
      for (const Entry& e : dir) {
        pixkit::Append16(f, e.Tag, fBE);
        pixkit::Append16(f, e.Type, fBE);
        pixkit::Append32(f, e.Count, fBE);
        if (e.SubDir >= 0) {
          pixkit::Append32(f, at[size_t(e.SubDir)], fBE);
        } else if (e.Blob >= 0) {
          pixkit::Append32(f, blobAt[size_t(e.Blob)], fBE);
        } else if (e.Data.size() > 4 || e.ForceOffset >= 0) {
          pixkit::Append32(f, e.ForceOffset >= 0 ? uint32_t(e.ForceOffset) : data, fBE);
          if (e.Data.size() > 4) {
            area.insert(area.end(), e.Data.begin(), e.Data.end());
            if (area.size() % 2) area.push_back(0);
            data += uint32_t((e.Data.size() + 1) & ~size_t(1));
          }
        } else {
          uint8_t field[4] = {};
          std::memcpy(field, e.Data.data(), e.Data.size());
          f.insert(f.end(), field, field + 4);
        }
      }
      const int next = i < fNext.size() ? fNext[i] : -1;
      pixkit::Append32(f, next >= 0 ? at[size_t(next)] : 0, fBE);
      f.insert(f.end(), area.begin(), area.end());
    }
    for (const auto& blob : fBlobs) f.insert(f.end(), blob.begin(), blob.end());
    return f;
  }

private:
  bool fBE;
  std::vector<std::vector<Entry>> fDirs;
  std::vector<int> fNext;
  std::vector<std::vector<uint8_t>> fBlobs;
};

} // namespace qbtest

// libtiff reading and writing TIFF files held in memory, for the benchmarks that measure the TIFF
// codec next to it.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qbbench {

// Lets libtiff read and write a TIFF kept in a byte vector. OpenMem passes the MemFile's address
// as the client handle, and the callbacks cast it back and share its position, so the object must
// outlive the TIFF handle. Closing frees nothing, which leaves the bytes there for a later open.
struct MemFile {
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

inline tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  // A read is cut at the end of the data: with 10 bytes and pos 8, a request for 4 copies 2.
  const toff_t n = f->pos >= f->data.size() ? 0 : std::min<toff_t>(toff_t(size), f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return tsize_t(n);
}
inline tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  if (f->pos + toff_t(size) > f->data.size()) f->data.resize(f->pos + toff_t(size));
  std::memcpy(f->data.data() + f->pos, buf, size_t(size));
  f->pos += toff_t(size);
  return size;
}
inline toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
  return f->pos;
}
inline int MemClose(thandle_t) { return 0; }
inline toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Returning 0 says mapping is unavailable, so libtiff falls back to MemRead.
inline int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
inline void MemUnmap(thandle_t, tdata_t, toff_t) {}
inline TIFF* OpenMem(MemFile& f, const char* mode) {
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

} // namespace qbbench

#include "formats/png/pngidat.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/pxbytes.h"
#include "model/pxsettings.h"

namespace pixkit {

namespace {

constexpr size_t kPieceBytes = size_t(512) << 10; // filtered bytes per piece, about
constexpr size_t kWindow = size_t(32) << 10;      // deflate's history
constexpr int kMaxPiecesPerGroup = 32;            // pieces in memory at a time, at most

// The filter types in the order libpng tries them, with their mask bits.
constexpr struct {
  int type, mask;
} kFilters[] = {{0, PNG_FILTER_NONE},
                {1, PNG_FILTER_SUB},
                {2, PNG_FILTER_UP},
                {3, PNG_FILTER_AVG},
                {4, PNG_FILTER_PAETH}};

inline int Paeth(int a, int b, int c) {
  const int p = b - c, q = a - c;
  const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row filtered with Type into Out (RowBytes bytes); Prev is the row above (zeros for row 0).
void FilterRow(int type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp,
               uint8_t* out) {
  switch (type) {
  case 0:
    std::memcpy(out, row, n);
    return;
  case 1:
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] - (i >= bpp ? row[i - bpp] : 0));
    return;
  case 2:
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] - prev[i]);
    return;
  case 3:
    for (size_t i = 0; i < n; ++i)
      out[i] = uint8_t(row[i] - ((i >= bpp ? row[i - bpp] : 0) + prev[i]) / 2);
    return;
  default:
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
      out[i] = uint8_t(row[i] - Paeth(a, prev[i], c));
    }
    return;
  }
}

// Libpng's measure of a filtered row: each byte read as a signed value, summed in magnitude.
uint64_t Cost(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
  return sum;
}

// Writes the filter byte and the row filtered the cheapest way among Mask into Out; Trial is
// scratch of RowBytes.
void FilterBest(const uint8_t* row, const uint8_t* prev, const TPngIdatJob& job, uint8_t* trial,
                uint8_t* out) {
  const size_t n = job.RowBytes, bpp = size_t(job.BytesPerPixel);
  int chosen = -1;
  uint64_t best = 0;
  for (const auto& f : kFilters) {
    if (!(job.FilterMask & f.mask)) continue;
    if (chosen < 0) { // the first candidate goes straight to the output
      FilterRow(f.type, row, prev, n, bpp, out + 1);
      chosen = f.type;
      best = Cost(out + 1, n);
      continue;
    }
    FilterRow(f.type, row, prev, n, bpp, trial);
    const uint64_t cost = Cost(trial, n);
    if (cost < best) {
      best = cost;
      chosen = f.type;
      std::memcpy(out + 1, trial, n);
    }
  }
  if (chosen < 0) { // no filter allowed: none
    std::memcpy(out + 1, row, n);
    chosen = 0;
  }
  out[0] = uint8_t(chosen);
}

struct Piece {
  int first = 0, last = 0;       // rows
  size_t offset = 0, bytes = 0;  // filtered bytes within the group
  std::vector<uint8_t> deflated; // raw deflate, ending on a byte boundary (capacity reused)
  uint32_t adler = 1;
  size_t adlerBytes = 0;
  bool failed = false;
};

// Filters rows [p.first, p.last) into Group at p.offset.
void FilterPiece(const TPngIdatJob& job, Piece& p, uint8_t* group) {
  std::vector<uint8_t> scratch(job.ScratchBytes), prevScratch(job.ScratchBytes);
  std::vector<uint8_t> zeros(job.RowBytes, 0), prevCopy(job.RowBytes), trial(job.RowBytes);
  const uint8_t* prev = zeros.data();
  if (p.first > 0) {
    std::memcpy(prevCopy.data(), job.Row(p.first - 1, prevScratch.data()), job.RowBytes);
    prev = prevCopy.data();
  }
  uint8_t* out = group + p.offset;
  for (int y = p.first; y < p.last; ++y, out += job.RowBytes + 1) {
    const uint8_t* row = job.Row(y, scratch.data());
    FilterBest(row, prev, job, trial.data(), out);
    // The row stays valid for the next one: keep it where the next build cannot overwrite it.
    std::memcpy(prevCopy.data(), row, job.RowBytes);
    prev = prevCopy.data();
  }
}

// Deflates Data as one run of the stream, primed with Dictionary; Last ends the stream.
void DeflatePiece(const uint8_t* data, size_t bytes, const uint8_t* dictionary, size_t dictBytes,
                  int level, bool filtered, bool last, Piece& p) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    p.failed = true;
    return;
  }
  if (dictBytes && deflateSetDictionary(&z, dictionary, uInt(dictBytes)) != Z_OK) p.failed = true;
  p.deflated.resize(deflateBound(&z, uLong(bytes)) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(bytes);
  z.next_out = p.deflated.data();
  z.avail_out = uInt(p.deflated.size());
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (status != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) p.failed = true;
  p.deflated.resize(p.deflated.size() - z.avail_out);
  deflateEnd(&z);
  p.adler = uint32_t(adler32(1, data, uInt(bytes)));
  p.adlerBytes = bytes;
}

// The two bytes that open a zlib stream of this level (32 KiB window), as zlib writes them.
void ZlibHeader(int level, uint8_t out[2]) {
  const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = 0x78u << 8 | unsigned(flevel) << 6;
  header += 31 - header % 31;
  out[0] = uint8_t(header >> 8);
  out[1] = uint8_t(header);
}

bool WriteChunk(TPxStream& out, const char* type, const uint8_t* data, size_t bytes,
                const uint8_t* prefix = nullptr, size_t prefixBytes = 0,
                const uint8_t* suffix = nullptr, size_t suffixBytes = 0) {
  uint8_t head[8];
  PutBE32(head, uint32_t(prefixBytes + bytes + suffixBytes));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (prefixBytes) crc = crc32(crc, prefix, uInt(prefixBytes));
  if (bytes) crc = crc32(crc, data, uInt(bytes));
  if (suffixBytes) crc = crc32(crc, suffix, uInt(suffixBytes));
  uint8_t tail[4];
  PutBE32(tail, uint32_t(crc));
  return out.WriteExact(head, 8) && (!prefixBytes || out.WriteExact(prefix, prefixBytes)) &&
         (!bytes || out.WriteExact(data, bytes)) &&
         (!suffixBytes || out.WriteExact(suffix, suffixBytes)) && out.WriteExact(tail, 4);
}

} // namespace

bool PngPiecewiseIdat(int Height, size_t RowBytes) {
  return uint64_t(Height) * (RowBytes + 1) >= 2 * kPieceBytes;
}

TPngIdatResult WritePngIdat(TPxStream& Out, const TPngIdatJob& Job, TProgressRec& Progress,
                            double Per1) {
  const size_t stride = Job.RowBytes + 1;
  const int rowsPerPiece = int(std::max<size_t>(1, kPieceBytes / stride));
  const int pieces = (Job.Height + rowsPerPiece - 1) / rowsPerPiece;
  const bool filtered = (Job.FilterMask & ~PNG_FILTER_NONE) != 0;
  // Enough pieces at a time to keep the threads busy (two each); on a thread that is itself one
  // band of a larger loop (a file of a batch) the pieces run inline, and four are enough.
  const int threads = PxInParallelBand() ? 1 : PxThreadLimit();
  const int perGroup = std::clamp(2 * threads, 4, kMaxPiecesPerGroup);
  // The buffers stay with the thread from one image to the next, so a batch of images does not
  // map and fault in fresh pages for every file.
  // (References, because a thread-local named inside the loops' bodies would be the worker's.)
  thread_local std::vector<uint8_t> threadGroup;
  thread_local std::vector<Piece> threadPieces;
  std::vector<uint8_t>& group = threadGroup;
  std::vector<Piece>& groupPieces = threadPieces;
  const size_t groupBytes = size_t(std::min(pieces, perGroup)) * size_t(rowsPerPiece) * stride;
  if (group.size() < groupBytes) group.resize(groupBytes);
  std::vector<uint8_t> history; // the last filtered bytes before the group, up to a window
  uint32_t adler = 1;
  bool first = true;
  for (int g0 = 0; g0 < pieces; g0 += perGroup) {
    const int count = std::min(perGroup, pieces - g0);
    if (groupPieces.size() < size_t(count)) groupPieces.resize(size_t(count));
    for (int k = 0; k < count; ++k) {
      Piece& p = groupPieces[size_t(k)];
      p.failed = false;
      p.first = (g0 + k) * rowsPerPiece;
      p.last = std::min(Job.Height, p.first + rowsPerPiece);
      p.offset = size_t(k) * size_t(rowsPerPiece) * stride;
      p.bytes = size_t(p.last - p.first) * stride;
    }
    PxParallelForEach(count, threads,
                      [&](int64_t k) { FilterPiece(Job, groupPieces[size_t(k)], group.data()); });
    PxParallelForEach(count, threads, [&](int64_t k) {
      Piece& p = groupPieces[size_t(k)];
      const uint8_t* data = group.data() + p.offset;
      const bool last = g0 + int(k) == pieces - 1;
      if (k > 0) {
        const size_t dict = std::min(kWindow, p.offset);
        DeflatePiece(data, p.bytes, data - dict, dict, Job.Level, filtered, last, p);
      } else {
        DeflatePiece(data, p.bytes, history.data(), history.size(), Job.Level, filtered, last, p);
      }
    });
    for (int k = 0; k < count; ++k) {
      Piece& p = groupPieces[size_t(k)];
      if (p.failed) { // zlib could not be set up: out of memory
        errno = ENOMEM;
        return TPngIdatResult::WriteFailed;
      }
      adler = uint32_t(adler32_combine(adler, p.adler, z_off_t(p.adlerBytes)));
      uint8_t header[2], trailer[4];
      ZlibHeader(Job.Level, header);
      const bool last = g0 + k == pieces - 1;
      PutBE32(trailer, adler);
      if (!WriteChunk(Out, "IDAT", p.deflated.data(), p.deflated.size(), first ? header : nullptr,
                      first ? 2 : 0, last ? trailer : nullptr, last ? 4 : 0))
        return TPngIdatResult::WriteFailed;
      first = false;
      if (!Progress.Report(int(Per1 * p.last))) return TPngIdatResult::Cancelled;
    }
    const Piece& tail = groupPieces[size_t(count) - 1];
    const size_t end = tail.offset + tail.bytes, keep = std::min(kWindow, end);
    history.assign(group.begin() + long(end - keep), group.begin() + long(end));
  }
  return WriteChunk(Out, "IEND", nullptr, 0) ? TPngIdatResult::Done : TPngIdatResult::WriteFailed;
}

} // namespace pixkit

// TIFF PackBits and Deflate, the horizontal and floating-point predictors and bit reversal.
// LZW is in tiffcompress_lzw.cpp.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <zlib.h>
#if QB_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "base/pxbytes.h"
#include "formats/tiff/tiffcompress.h"

namespace pixkit {

// ---- PackBits

TTiffDecodeResult TiffDecodePackBits(const uint8_t* In, size_t InSize, uint8_t* Out,
                                     size_t OutSize) {
  TTiffDecodeResult result;
  size_t in = 0, out = 0;
  while (out < OutSize && in < InSize) {
    const int n = int8_t(In[in++]);
    if (n >= 0) {
      const size_t count = size_t(n) + 1, avail = InSize - in, room = OutSize - out;
      const size_t take = std::min({count, avail, room});
      std::memcpy(Out + out, In + in, take);
      out += take;
      in += std::min(count, avail);
      if (avail < count && avail < room) result.Error = true; // the block ends inside the run
    } else if (n != -128) {                                   // -128 is a no-op
      if (in >= InSize) {
        result.Error = true;
        break;
      }
      const size_t take = std::min(size_t(1 - n), OutSize - out);
      std::memset(Out + out, In[in++], take);
      out += take;
    }
  }
  result.Produced = out;
  return result;
}

void TiffEncodePackBits(const uint8_t* In, size_t RowBytes, uint32_t Rows,
                        std::vector<uint8_t>& Out) {
  // Worst case one header byte per 128 literal bytes.
  const size_t start = Out.size();
  Out.resize(start + size_t(Rows) * (RowBytes + RowBytes / 128 + 1));
  uint8_t* o = Out.data() + start;
  auto flushLiteral = [&o](const uint8_t* from, const uint8_t* to) {
    while (from < to) {
      const size_t n = std::min<size_t>(size_t(to - from), 128);
      *o++ = uint8_t(n - 1);
      std::memcpy(o, from, n);
      o += n;
      from += n;
    }
  };
  for (uint32_t y = 0; y < Rows; ++y) {
    const uint8_t* row = In + size_t(y) * RowBytes;
    const uint8_t* end = row + RowBytes;
    const uint8_t* literal = row;
    const uint8_t* p = row;
    while (p < end) {
      const uint8_t* runEnd = p + 1;
      const uint8_t* runLimit = p + std::min<size_t>(size_t(end - p), 128);
      while (runEnd < runLimit && *runEnd == *p) ++runEnd;
      const size_t run = size_t(runEnd - p);
      if (run >= 4) { // shorter runs stay inside literal runs
        flushLiteral(literal, p);
        *o++ = uint8_t(1 - int(run));
        *o++ = *p;
        literal = runEnd;
      }
      p = runEnd;
    }
    flushLiteral(literal, end);
  }
  Out.resize(size_t(o - Out.data()));
}

// ---- Deflate

namespace {

// zlib inflate into Out, at most OutSize bytes, over inputs and outputs of any size.
TTiffDecodeResult InflateWithZlib(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
  TTiffDecodeResult result;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    result.Error = true;
    return result;
  }
  size_t inLeft = InSize, outLeft = OutSize;
  z.next_in = const_cast<Bytef*>(In);
  z.next_out = Out;
  int rc = Z_OK;
  while (outLeft > 0 || z.avail_out > 0) {
    if (z.avail_in == 0 && inLeft > 0) {
      z.avail_in = uInt(std::min<size_t>(inLeft, UINT_MAX));
      inLeft -= z.avail_in;
    }
    if (z.avail_out == 0) {
      z.avail_out = uInt(std::min<size_t>(outLeft, UINT_MAX));
      outLeft -= z.avail_out;
    }
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_out > 0 && z.avail_in == 0 && inLeft == 0) break; // cut
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (z.avail_out == 0 && outLeft == 0) break; // Out is full: anything more is ignored
  }
  result.Produced = size_t(z.next_out - Out);
  result.Error = rc != Z_STREAM_END && result.Produced < OutSize;
  inflateEnd(&z);
  return result;
}

#if QB_HAVE_LIBDEFLATE
struct TDecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct TCompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_decompressor* Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, TDecompressorFree> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

libdeflate_compressor* Compressor(int Level) {
  thread_local std::unique_ptr<libdeflate_compressor, TCompressorFree> c;
  thread_local int level = 0;
  if (!c || level != Level) {
    c.reset(libdeflate_alloc_compressor(Level));
    level = Level;
  }
  return c.get();
}
#endif

} // namespace

TTiffDecodeResult TiffDecodeDeflate(const uint8_t* In, size_t InSize, uint8_t* Out,
                                    size_t OutSize) {
#if QB_HAVE_LIBDEFLATE
  // One whole-buffer call for the usual case; a stream that is longer than Out, damaged or cut
  // short goes through zlib, which keeps what it inflated before stopping.
  if (libdeflate_decompressor* d = Decompressor()) {
    size_t inUsed = 0, produced = 0;
    if (libdeflate_zlib_decompress_ex(d, In, InSize, Out, OutSize, &inUsed, &produced) ==
        LIBDEFLATE_SUCCESS)
      return {produced, false};
  }
#endif
  return InflateWithZlib(In, InSize, Out, OutSize);
}

bool TiffEncodeDeflate(const uint8_t* In, size_t InSize, int Level, std::vector<uint8_t>& Out) {
  if (Level < 0) Level = 6; // zlib's default
  Level = std::clamp(Level, 1, 9);
  const size_t start = Out.size();
#if QB_HAVE_LIBDEFLATE
  if (libdeflate_compressor* c = Compressor(Level)) {
    const size_t bound = libdeflate_zlib_compress_bound(c, InSize);
    Out.resize(start + bound);
    const size_t n = libdeflate_zlib_compress(c, In, InSize, Out.data() + start, bound);
    Out.resize(start + n);
    return n > 0;
  }
#endif
  if (InSize > ULONG_MAX / 2) return false;
  uLongf n = compressBound(uLong(InSize));
  Out.resize(start + n);
  const bool ok = compress2(Out.data() + start, &n, In, uLong(InSize), Level) == Z_OK;
  Out.resize(ok ? start + n : start);
  return ok;
}

// ---- Predictors

namespace {

template <typename T> inline T ByteSwap(T v) {
  if constexpr (sizeof(T) == 1)
    return v;
  else if constexpr (sizeof(T) == 2)
    return T(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4)
    return T(__builtin_bswap32(v));
  else
    return T(__builtin_bswap64(v));
}
template <typename T> inline T Load(const uint8_t* p, bool Swap) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return Swap ? ByteSwap(v) : v;
}
template <typename T> inline void Store(uint8_t* p, T v, bool Swap) {
  if (Swap) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

// Running sums per channel, scalar.
template <int Spp> void UndoRow8(uint8_t* Row, size_t Count) {
  for (size_t i = Spp; i < Count; ++i) Row[i] = uint8_t(Row[i] + Row[i - Spp]);
}

#if defined(__x86_64__) || defined(__i386__)
// 8-bit rows of 1 to 4 samples, 16 bytes at a time: a prefix sum over the pixels of the
// vector (shifts by 1, 2, 4, 8 pixels), plus the last pixel of the vector before, broadcast.
// For 3 samples a step takes 15 bytes (5 pixels) and keeps the 16th byte as it was.
template <int Spp> __attribute__((target("ssse3"))) void UndoRow8Ssse3(uint8_t* Row, size_t Count) {
  constexpr size_t kStep = 16 - 16 % Spp;
  alignas(16) int8_t last[16], keep[16];
  for (int j = 0; j < 16; ++j) {
    last[j] = int8_t(kStep - Spp + j % Spp);
    keep[j] = size_t(j) < kStep ? 0 : -1;
  }
  const __m128i lastPixel = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
  const __m128i keepMask = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
  __m128i carry = _mm_setzero_si128();
  size_t i = 0;
  // Each vector is loaded before the previous one is stored: with 3 samples they share a byte,
  // and a load that overlaps a pending store stalls.
  __m128i next = Count >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row)) : carry;
  for (; i + 16 <= Count; i += kStep) {
    const __m128i x = next;
    if (i + kStep + 16 <= Count)
      next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i + kStep));
    __m128i sum = _mm_add_epi8(x, _mm_slli_si128(x, Spp));
    if constexpr (2 * Spp < 16) sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2 * Spp));
    if constexpr (4 * Spp < 16) sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4 * Spp));
    if constexpr (8 * Spp < 16) sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8 * Spp));
    sum = _mm_add_epi8(sum, carry);
    if constexpr (kStep < 16)
      sum = _mm_or_si128(_mm_andnot_si128(keepMask, sum), _mm_and_si128(keepMask, x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + i), sum);
    carry = _mm_shuffle_epi8(sum, lastPixel);
  }
  for (i = std::max<size_t>(i, Spp); i < Count; ++i) Row[i] = uint8_t(Row[i] + Row[i - Spp]);
}

bool HaveSsse3() {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  return ssse3;
}
#endif

template <int Spp> void UndoRow8Fast(uint8_t* Row, size_t Count) {
#if defined(__x86_64__) || defined(__i386__)
  if (HaveSsse3()) return UndoRow8Ssse3<Spp>(Row, Count);
#endif
  UndoRow8<Spp>(Row, Count);
}

template <typename T> void UndoRow(uint8_t* Row, size_t Count, size_t Spp, bool Swap) {
  constexpr size_t n = sizeof(T);
  for (size_t i = Spp; i < Count; ++i)
    Store<T>(Row + i * n, T(Load<T>(Row + i * n, Swap) + Load<T>(Row + (i - Spp) * n, Swap)), Swap);
}

// Backwards, so every sample is taken away from its neighbour's original value; 16 bytes at a
// time with SSE2 (the neighbours read are still untouched), the rest one by one.
template <typename T> void ApplyRow(uint8_t* Row, size_t Count, size_t Spp) {
  constexpr size_t n = sizeof(T);
  size_t i = Count * n; // bytes not done yet: [0, i)
#if defined(__SSE2__)
  const size_t stride = Spp * n;
  for (; i >= stride + 16; i -= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i - 16));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i - 16 - stride));
    __m128i d;
    if constexpr (n == 1)
      d = _mm_sub_epi8(x, y);
    else if constexpr (n == 2)
      d = _mm_sub_epi16(x, y);
    else if constexpr (n == 4)
      d = _mm_sub_epi32(x, y);
    else
      d = _mm_sub_epi64(x, y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + i - 16), d);
  }
#endif
  for (size_t k = i / n; k-- > Spp;)
    Store<T>(Row + k * n, T(Load<T>(Row + k * n, false) - Load<T>(Row + (k - Spp) * n, false)),
             false);
}

// Samples per row that fit the row, or 0 for a layout the predictors do not handle.
size_t RowSamples(size_t RowBytes, uint32_t Width, int SamplesPerPixel, int BitsPerSample) {
  if (SamplesPerPixel < 1 || BitsPerSample < 8 || BitsPerSample > 64 ||
      (BitsPerSample & (BitsPerSample - 1)))
    return 0;
  const size_t bytes = size_t(BitsPerSample) / 8;
  const uint64_t wanted = uint64_t(Width) * uint64_t(SamplesPerPixel);
  return size_t(std::min<uint64_t>(wanted, RowBytes / bytes));
}

} // namespace

void TiffUndoHorizontalPredictor(uint8_t* Data, size_t RowBytes, uint32_t Rows, uint32_t Width,
                                 int SamplesPerPixel, int BitsPerSample, bool BigEndian) {
  const size_t count = RowSamples(RowBytes, Width, SamplesPerPixel, BitsPerSample);
  if (count == 0) return;
  const size_t spp = size_t(SamplesPerPixel);
  const bool swap = BigEndian != (std::endian::native == std::endian::big);
  for (uint32_t y = 0; y < Rows; ++y) {
    uint8_t* row = Data + size_t(y) * RowBytes;
    switch (BitsPerSample) {
    case 8:
      switch (spp) {
      case 1:
        UndoRow8Fast<1>(row, count);
        break;
      case 2:
        UndoRow8Fast<2>(row, count);
        break;
      case 3:
        UndoRow8Fast<3>(row, count);
        break;
      case 4:
        UndoRow8Fast<4>(row, count);
        break;
      default:
        UndoRow<uint8_t>(row, count, spp, false);
        break;
      }
      break;
    case 16:
      UndoRow<uint16_t>(row, count, spp, swap);
      break;
    case 32:
      UndoRow<uint32_t>(row, count, spp, swap);
      break;
    case 64:
      UndoRow<uint64_t>(row, count, spp, swap);
      break;
    }
  }
}

void TiffApplyHorizontalPredictor(uint8_t* Data, size_t RowBytes, uint32_t Rows, uint32_t Width,
                                  int SamplesPerPixel, int BitsPerSample) {
  const size_t count = RowSamples(RowBytes, Width, SamplesPerPixel, BitsPerSample);
  if (count == 0) return;
  const size_t spp = size_t(SamplesPerPixel);
  for (uint32_t y = 0; y < Rows; ++y) {
    uint8_t* row = Data + size_t(y) * RowBytes;
    switch (BitsPerSample) {
    case 8:
      ApplyRow<uint8_t>(row, count, spp);
      break;
    case 16:
      ApplyRow<uint16_t>(row, count, spp);
      break;
    case 32:
      ApplyRow<uint32_t>(row, count, spp);
      break;
    case 64:
      ApplyRow<uint64_t>(row, count, spp);
      break;
    }
  }
}

void TiffUndoFloatPredictor(uint8_t* Data, size_t RowBytes, uint32_t Rows, uint32_t Width,
                            int SamplesPerPixel, int BitsPerSample, bool BigEndian) {
  // The row holds the samples' bytes as planes, each plane differenced byte-wise across the
  // whole row. The planes run in the reverse of the file's byte order: most significant first
  // in little-endian files, least significant first in big-endian ones, which is how libtiff
  // writes and reads big-endian files on little-endian machines.
  // 24-bit floats (as some camera files store them) work the same way.
  if (BitsPerSample != 16 && BitsPerSample != 24 && BitsPerSample != 32 && BitsPerSample != 64)
    return;
  if (SamplesPerPixel < 1) return;
  const size_t bytes = size_t(BitsPerSample) / 8;
  const uint64_t samples = uint64_t(Width) * uint64_t(SamplesPerPixel);
  if (samples == 0 || samples > RowBytes / bytes) return; // not a whole row: left as it is
  const size_t n = size_t(samples), total = n * bytes, spp = size_t(SamplesPerPixel);
  std::unique_ptr<uint8_t[]> planes(new uint8_t[total]);
  for (uint32_t y = 0; y < Rows; ++y) {
    uint8_t* row = Data + size_t(y) * RowBytes;
    for (size_t i = spp; i < total; ++i) row[i] = uint8_t(row[i] + row[i - spp]);
    std::memcpy(planes.get(), row, total);
    for (size_t b = 0; b < bytes; ++b) {
      const size_t significance = BigEndian ? b : bytes - 1 - b; // 0 = least significant
      const size_t at =
          std::endian::native == std::endian::little ? significance : bytes - 1 - significance;
      const uint8_t* plane = planes.get() + b * n;
      for (size_t j = 0; j < n; ++j) row[j * bytes + at] = plane[j];
    }
  }
}

// ---- FillOrder 2

void TiffReverseBits(uint8_t* Data, size_t Size) {
  size_t i = 0;
  for (; i + 8 <= Size; i += 8) {
    uint64_t v;
    std::memcpy(&v, Data + i, 8);
    v = (v >> 1 & 0x5555555555555555u) | (v & 0x5555555555555555u) << 1;
    v = (v >> 2 & 0x3333333333333333u) | (v & 0x3333333333333333u) << 2;
    v = (v >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (v & 0x0F0F0F0F0F0F0F0Fu) << 4;
    std::memcpy(Data + i, &v, 8);
  }
  for (; i < Size; ++i) {
    uint32_t b = Data[i];
    b = (b >> 1 & 0x55) | (b & 0x55) << 1;
    b = (b >> 2 & 0x33) | (b & 0x33) << 2;
    Data[i] = uint8_t(b >> 4 | b << 4);
  }
}

} // namespace pixkit

// Row shuffles between interleaved BGRA and the separate colour and alpha planes.
#include "base/pxchannels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace pixkit {

namespace {

// Scalar form, used whole where SSSE3 is missing and for the last 0 to 15 pixels of the vector
// form. Colour advances 3 bytes a pixel and BGRA 4, while alpha is indexed by x; a width of 0
// touches nothing.
void MergeBGRAPlain(const uint8_t* bgr, const uint8_t* alpha, uint8_t* bgra, size_t width) {
  for (size_t x = 0; x < width; ++x, bgr += 3, bgra += 4) {
    bgra[0] = bgr[0];
    bgra[1] = bgr[1];
    bgra[2] = bgr[2];
    bgra[3] = alpha[x];
  }
}

void SplitBGRAPlain(const uint8_t* bgra, uint8_t* bgr, uint8_t* alpha, size_t width) {
  for (size_t x = 0; x < width; ++x, bgr += 3, bgra += 4) {
    bgr[0] = bgra[0];
    bgr[1] = bgra[1];
    bgr[2] = bgra[2];
    alpha[x] = bgra[3];
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Byte shuffles for 16 pixels at a time: four vectors of BGRA against three vectors of BGR and
// one of alpha. A shuffle index of -128 yields a zero byte, so the pieces are combined with OR.
struct ShuffleMasks {
  // Each 16-byte row must stay 16-byte aligned, because Shuffle loads it with the aligned load.
  // Two sources per BGR vector are enough: 16 BGR bytes touch at most 6 pixels, which lie in BGRA
  // vectors o and o + 1.
  alignas(16) int8_t split[3][2][16]; // BGR vector o from BGRA vector o + s
  alignas(16) int8_t splitAlpha[4][16];
  alignas(16) int8_t merge[4][3][16]; // BGRA vector i from BGR vector s
  alignas(16) int8_t mergeAlpha[4][16];
};

constexpr ShuffleMasks MakeShuffleMasks() {
  ShuffleMasks m{};
  for (int o = 0; o < 3; ++o)
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 16; ++t) {
        const int k = 16 * o + t, pixel = k / 3; // byte k of the BGR run
        // For o = 1, t = 0: k = 16 is channel 1 of pixel 5, which sits in BGRA vector 1 at byte 4
        // * 1 + 1 = 5, so split[1][0][0] is 5 and split[1][1][0] is -128. Exactly one s supplies
        // each byte, so the OR cannot mix two values.
        m.split[o][s][t] = pixel / 4 == o + s ? int8_t(4 * (pixel % 4) + k % 3) : int8_t(-128);
      }
  for (int i = 0; i < 4; ++i)
    for (int t = 0; t < 16; ++t) {
      // The inverse mapping: for i = 1, t = 5 this is pixel 5, channel 1, so k = 16 and the byte
      // comes from BGR vector 1, index 0. Channel 3 gets -128 in all three colour masks, leaving
      // the slot free for mergeAlpha.
      const int pixel = 4 * i + t / 4, channel = t % 4, k = 3 * pixel + channel;
      m.splitAlpha[i][t] = t / 4 == i ? int8_t(4 * (t % 4) + 3) : int8_t(-128);
      for (int s = 0; s < 3; ++s)
        m.merge[i][s][t] = channel < 3 && k / 16 == s ? int8_t(k % 16) : int8_t(-128);
      m.mergeAlpha[i][t] = channel == 3 ? int8_t(pixel) : int8_t(-128);
    }
  return m;
}

constexpr ShuffleMasks kShuffleMasks = MakeShuffleMasks();

// The target attribute permits the SSSE3 intrinsic without enabling it for the whole build, so
// callers must run only after HaveSsse3 has returned true.
__attribute__((target("ssse3"))) inline __m128i Shuffle(__m128i v, const int8_t* mask) {
  return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

__attribute__((target("ssse3"))) void SplitBGRASsse3(const uint8_t* bgra, uint8_t* bgr,
                                                     uint8_t* alpha, size_t width) {
  const ShuffleMasks& m = kShuffleMasks;
  size_t x = 0;
  // A pass reads exactly 64 bytes and writes 48 and 16, never beyond the row. A width of 20 takes
  // one pass and leaves 4 pixels to the scalar call.
  for (; x + 16 <= width; x += 16, bgra += 64, bgr += 48) {
    __m128i v[4];
    for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra) + i);
    for (int o = 0; o < 3; ++o)
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(bgr) + o,
          _mm_or_si128(Shuffle(v[o], m.split[o][0]), Shuffle(v[o + 1], m.split[o][1])));
    const __m128i a =
        _mm_or_si128(_mm_or_si128(Shuffle(v[0], m.splitAlpha[0]), Shuffle(v[1], m.splitAlpha[1])),
                     _mm_or_si128(Shuffle(v[2], m.splitAlpha[2]), Shuffle(v[3], m.splitAlpha[3])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + x), a);
  }
  SplitBGRAPlain(bgra, bgr, alpha + x, width - x);
}

__attribute__((target("ssse3"))) void MergeBGRASsse3(const uint8_t* bgr, const uint8_t* alpha,
                                                     uint8_t* bgra, size_t width) {
  const ShuffleMasks& m = kShuffleMasks;
  size_t x = 0;
  for (; x + 16 <= width; x += 16, bgr += 48, bgra += 64) {
    __m128i c[3];
    for (int s = 0; s < 3; ++s) c[s] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr) + s);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
    for (int i = 0; i < 4; ++i) {
      const __m128i colour =
          _mm_or_si128(_mm_or_si128(Shuffle(c[0], m.merge[i][0]), Shuffle(c[1], m.merge[i][1])),
                       Shuffle(c[2], m.merge[i][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra) + i,
                       _mm_or_si128(colour, Shuffle(a, m.mergeAlpha[i])));
    }
  }
  // bgr and bgra have already moved past the finished pixels; alpha has not, hence alpha + x.
  MergeBGRAPlain(bgr, alpha + x, bgra, width - x);
}

bool HaveSsse3() {
  // The processor is queried once, on the first call.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  return ssse3;
}

#endif

} // namespace

void SplitBGRA(const uint8_t* bgra, uint8_t* bgr, uint8_t* alpha, size_t width) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HaveSsse3()) return SplitBGRASsse3(bgra, bgr, alpha, width);
#endif
  SplitBGRAPlain(bgra, bgr, alpha, width);
}

void MergeBGRA(const uint8_t* bgr, const uint8_t* alpha, uint8_t* bgra, size_t width) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (HaveSsse3()) return MergeBGRASsse3(bgr, alpha, bgra, width);
#endif
  MergeBGRAPlain(bgr, alpha, bgra, width);
}

} // namespace pixkit

/*
 * Turns decompressed TIFF rows into destination bitmap pixels plus an optional 8-bit alpha mask.
 * Setup comes first: it copies the layout and picks one kernel that later rows use. StoreRow then
 * handles bilevel and 5-5-5 rows straight from the packed bytes and sends the others through
 * ToWork, which unpacks samples to 8-bit, 16-bit or float values, into StoreWorkRow, which
 * converts colour and writes pixels. The unpacked row lives in a buffer owned by the decoder and
 * is reused by the next row. Subsampled YCbCr has a separate function that yields plain RGB bytes.
 */
#include "formats/tiff/tiffsamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "model/pxbitmaps_internal.h"

namespace pixkit {

namespace {

constexpr uint8_t Rev8(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// One value per store loop. kBilevel and kRgb555 are handled in StoreRow from packed bytes, so
// StoreWorkRow has no case for them and writes nothing if it meets them or kNone.
enum Kernel : int {
  kNone = 0,
  kBilevel,
  kGrey8,
  kGrey16,
  kGreyF,
  kPalette8,
  kPalette16,
  kRgb8,
  kRgb16,
  kRgbF,
  kCmyk8,
  kCmyk16,
  kLab8,
  kLab16,
  kRgb555, // one 16-bit sample of 5-5-5 colour, low byte first whatever the file's order
};

// Widens a 16-bit half float. The exponent bias goes from 15 to 127, hence the + 112: 0x3C00 has
// exponent 15, which becomes 127 and gives 1.0.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h >> 15) << 31, exp = (h >> 10) & 31, man = h & 0x3FF;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else { // subnormal
      // No hidden leading one here, so the value is man times 2^-24; ldexp does the normalising
      // that the bit pattern would otherwise need.
      float f = std::ldexp(float(man), -24);
      return sign ? -f : f;
    }
  } else if (exp == 31) {
    // Infinity and NaN keep an all-ones exponent, and the mantissa bits are carried over, so a NaN
    // stays a NaN.
    bits = sign | 0x7F800000u | (man << 13);
  } else {
    bits = sign | ((exp + 112) << 23) | (man << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// RGB to BGR, 16 pixels per step where SSSE3 is there.
__attribute__((target("ssse3"))) void RgbToBgrSsse3(const uint8_t* s, uint8_t* d, uint32_t n) {
  const __m128i m0 = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1);
  // A 16-byte load needs at least six pixels left (18 bytes), as five give only 15. With n = 6 one
  // step writes pixels 0 to 4 and the tail writes pixel 5. Source and destination must not be the
  // same buffer, because the spare byte 15 would spoil the next pixel before it is read.
  uint32_t x = 0;
  // Each 16-byte load swaps 5 whole pixels; step by 15 bytes and let the next load redo byte 15.
  for (; x + 6 <= n; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
    const __m128i r = _mm_shuffle_epi8(v, m0);
    // Byte 15 of the result is garbage but is overwritten by the next store (or the tail).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), r);
  }
  for (; x < n; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
}

void RgbToBgr(const uint8_t* s, uint8_t* d, uint32_t n) {
  // The CPU is asked once, on the first call, and the answer is kept for later rows.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return RgbToBgrSsse3(s, d, n);
  for (uint32_t x = 0; x < n; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
}

uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Float RGB to 8 bits with a display gamma of 1 / 2.19921875.
constexpr double kFloatGamma = 0.4547069271758437;
uint8_t FloatTo8(float v) {
  // Written as a negated test so that NaN lands here too, along with zero and negatives. Values
  // from 1 up are cut off next, so pow only sees numbers between 0 and 1; 0.5 comes out as 186.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return Clamp8(int(std::nearbyint(255.0 * std::pow(double(v), kFloatGamma))));
}
uint16_t FloatTo16(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 65535;
  // Truncates, whereas FloatTo8 rounds to nearest.
  return uint16_t(65535.0 * std::pow(double(v), kFloatGamma));
}

uint8_t AlphaOf(const uint8_t* s) { return *s; }
uint8_t AlphaOf(const uint16_t* s) { return uint8_t(*s >> 8); }
// Linear scaling with rounding and no gamma: 0.5 gives 128, NaN gives 0. The kGreyF kernel also
// uses this overload for its grey values.
uint8_t AlphaOf(const float* s) {
  const float v = *s;
  return !(v > 0) ? 0 : v >= 1 ? 255 : uint8_t(v * 255 + 0.5f);
}

// Colour byte of associated (premultiplied) alpha back to straight colour.
inline uint8_t Unpremultiply(int c, int a) {
  // Full alpha needs no change, and zero alpha must not reach the division. Otherwise c = 64 with
  // a = 128 gives 127, and a colour larger than its alpha, such as 200 over 100, is clamped from
  // 510 to 255.
  if (a == 255) return uint8_t(c);
  if (a == 0) return uint8_t(c ? 255 : 0);
  return Clamp8(c * 255 / a);
}

} // namespace

// Picks the working form that ToWork produces and the kernels read. Sample format 3 counts as
// float only at 16, 24, 32 or 64 bits; at other depths the samples are handled as integers.
TTiffSampleKind TTiffSampleLayout::Kind() const {
  if (SampleFormat == 3 && (Bits == 16 || Bits == 24 || Bits == 32 || Bits == 64)) return tskF32;
  return Bits <= 8 ? tskU8 : tskU16;
}

// Stores the layout and selects the kernel; rows may be stored only after it returned true. The
// colour map is kept as a pointer, so it must outlive the decoder's use. Dest is not checked here:
// kernels that don't recognise it write three bytes per pixel, and the row must have room for
// that.
bool TTiffRowDecoder::Setup(const TTiffSampleLayout& Layout) {
  fL = Layout;
  const TTiffSampleKind k = fL.Kind();
  const int ph = fL.Photometric, spp = fL.Samples;
  fKernel = kNone;
  if (fL.Bits < 1 || fL.Bits > 64 || spp < 1) return false;
  // An alpha index outside the pixel is dropped, since the kernels use it as an offset into the
  // pixel's samples.
  if (fL.AlphaSample >= spp) fL.AlphaSample = -1;
  switch (ph) {
  case 0:
  case 1:
    // Only single-sample 1-bit rows can be copied as bits. With extra samples, 1-bit grey goes
    // through ToWork, which spreads it to 0 and 255.
    if (fL.Bits == 1 && spp == 1)
      fKernel = kBilevel;
    else
      fKernel = k == tskU8 ? kGrey8 : k == tskU16 ? kGrey16 : kGreyF;
    break;
  case 3:
    // Indices are looked up from 8-bit or 16-bit working values, so float or deeper samples and a
    // missing map are refused.
    if (k == tskF32 || fL.Bits > 16 || !fL.ColorMap) return false;
    fKernel = k == tskU8 ? kPalette8 : kPalette16;
    break;
  case 2:
    // A lone 16-bit sample holds all three colours, so it has to be caught before the test for
    // three samples.
    if (spp == 1 && fL.Bits == 16 && fL.SampleFormat != 3) {
      fKernel = kRgb555;
      break;
    }
    if (spp < 3) return false;
    fKernel = k == tskU8 ? kRgb8 : k == tskU16 ? kRgb16 : kRgbF;
    break;
  case 5:
    if (spp < 4 || k == tskF32) return false;
    fKernel = k == tskU8 ? kCmyk8 : kCmyk16;
    break;
  case 8:
    if (spp < 3 || k == tskF32) return false;
    fKernel = k == tskU8 ? kLab8 : kLab16;
    break;
  default:
    return false;
  }
  return true;
}

// Unpacks one row into the form named by Kind. The result points either at Packed itself or at
// fWork, so it lasts only as long as Packed stays unchanged and until the next call.
const void* TTiffRowDecoder::ToWork(const uint8_t* Packed, uint32_t Width) {
  const size_t n = size_t(Width) * size_t(fL.Samples);
  const int bits = fL.Bits;
  const bool grey = fL.Photometric <= 1;
  // Bytes are swapped only for big-endian data that has not been put into machine order already.
  const bool be = fL.BigEndian && !fL.NativeOrder;
  const TTiffSampleKind kind = fL.Kind();
  if (kind == tskU8) {
    if (bits == 8) {
      // Plain 8-bit samples need no work, so the input is handed back without a copy. Signed grey
      // has its top bit flipped, which moves -128..127 to 0..255: -128 becomes 0 and 0 becomes
      // 128.
      if (!(fL.SampleFormat == 2 && grey)) return Packed;
      fWork.resize(n);
      for (size_t i = 0; i < n; ++i) fWork[i] = uint8_t(Packed[i] ^ 0x80);
      return fWork.data();
    }
    fWork.resize(n);
    // The table stretches samples to 0..255 with rounding: 4-bit 7 becomes (7 * 255 + 7) / 15 =
    // 119. Palette indices must stay unscaled, so a layout with photometric 3 and fewer than 8
    // bits needs Palette set as well.
    const int maxv = (1 << bits) - 1;
    uint8_t scale[256];
    for (int v = 0; v <= maxv; ++v)
      scale[v] = fL.Palette ? uint8_t(v) : uint8_t((v * 255 + maxv / 2) / maxv);
    uint64_t bit = 0;
    for (size_t i = 0; i < n; ++i, bit += uint64_t(bits)) {
      const size_t byte = size_t(bit >> 3);
      const unsigned shift = unsigned(bit & 7);
      // A sample of up to 7 bits spans at most two bytes.
      unsigned w = unsigned(Packed[byte]) << 8;
      // The second byte is read only when the sample crosses into it, so the last sample doesn't
      // read past the row. For 6-bit samples, the second starts at bit 6 and takes 2 bits from
      // this byte and 4 from the next.
      if (shift + unsigned(bits) > 8) w |= Packed[byte + 1];
      fWork[i] = scale[(w >> (16 - shift - unsigned(bits))) & unsigned(maxv)];
    }
    return fWork.data();
  }
  if (kind == tskF32) {
    fWork.resize(n * 4);
    float* out = reinterpret_cast<float*>(fWork.data());
    const int bytes = bits / 8;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = Packed + i * size_t(bytes);
      if (bits == 32) {
        uint32_t v;
        // Copied with memcpy because Packed is a byte pointer with no promised alignment.
        std::memcpy(&v, p, 4);
        if (be) v = __builtin_bswap32(v);
        std::memcpy(&out[i], &v, 4);
      } else if (bits == 64) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if (be) v = __builtin_bswap64(v);
        double d;
        std::memcpy(&d, &v, 8);
        out[i] = float(d);
      } else if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        if (be) v = __builtin_bswap16(v);
        out[i] = HalfToFloat(v);
      } else { // 24-bit float: sign, 7-bit exponent bias 63, 16-bit mantissa
        const uint32_t v = be ? uint32_t(p[0]) << 16 | p[1] << 8 | p[2] : uint32_t(p[2]) << 16 | p[1] << 8 | p[0];
        const int e = int((v >> 16) & 0x7F);
        // An exponent of 0 means no hidden one and uses the exponent of 1 instead, as with other
        // subnormals. For example 0x3F0000 has exponent 63 and mantissa 0, which gives 1.0.
        const float m = e ? 1.0f + float(v & 0xFFFF) / 65536.0f : float(v & 0xFFFF) / 65536.0f;
        const float f = std::ldexp(m, (e ? e : 1) - 63);
        out[i] = (v & 0x800000) ? -f : f;
      }
    }
    return fWork.data();
  }
  // 16-bit working form.
  fWork.resize(n * 2);
  uint16_t* out = reinterpret_cast<uint16_t*>(fWork.data());
  // Signed grey is shifted to unsigned by flipping the top bit. Each branch below leaves the
  // sample's sign in bit 15, so one mask serves them all.
  const uint16_t flip = fL.SampleFormat == 2 && grey ? 0x8000 : 0;
  if (bits == 16) {
    std::memcpy(out, Packed, n * 2);
    if (be)
      for (size_t i = 0; i < n; ++i) out[i] = __builtin_bswap16(out[i]);
    if (flip)
      for (size_t i = 0; i < n; ++i) out[i] ^= flip;
  } else if (bits == 32) {
    // Only the two most significant bytes are kept: little-endian 78 56 34 12 becomes 0x1234. The
    // 64-bit and 24-bit branches do the same with their own byte positions.
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = Packed + 4 * i;
      out[i] = uint16_t((be ? (p[0] << 8 | p[1]) : (p[3] << 8 | p[2])) ^ flip);
    }
  } else if (bits == 64) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = Packed + 8 * i;
      out[i] = uint16_t((be ? (p[0] << 8 | p[1]) : (p[7] << 8 | p[6])) ^ flip);
    }
  } else if (bits == 24 && true) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = Packed + 3 * i;
      out[i] = uint16_t((be ? (p[0] << 8 | p[1]) : (p[2] << 8 | p[1])) ^ flip);
    }
  } else {
    // Bit-packed samples of 9 to 63 bits, most significant bit first: the top 16 bits are kept
    // (12-bit values become value x 16).
    uint64_t bit = 0;
    for (size_t i = 0; i < n; ++i, bit += uint64_t(bits)) {
      uint64_t v = 0;
      for (int b = 0; b < bits; ++b) {
        const uint64_t at = bit + uint64_t(b);
        v = v << 1 | ((Packed[at >> 3] >> (7 - (at & 7))) & 1);
      }
      // Short samples are shifted up so their top bit is always bit 15; 12-bit 0xABC becomes
      // 0xABC0. The kernels can then take the high byte whatever the depth, and kPalette16 shifts
      // back down to recover the index.
      out[i] = uint16_t((bits >= 16 ? v >> (bits - 16) : v << (16 - bits)) ^ flip);
    }
  }
  return fWork.data();
}

// Bilevel and 5-5-5 rows return early and leave the alpha mask untouched.
void TTiffRowDecoder::StoreRow(const uint8_t* Packed, uint32_t Width, uint8_t* Dst, uint32_t Col,
                               uint8_t* Alpha) {
  if (fKernel == kBilevel) {
    // px1g: a set bit is white; photometric 0 stores white as 0.
    const bool invert = fL.Photometric == 0;
    const size_t bytes = (size_t(Width) + 7) / 8;
    // On a byte boundary whole bytes are written, including the unused bits of the last one. With
    // Width = 10 the six bits after the block change too, so a neighbour sharing that byte has to
    // be stored afterwards.
    if ((Col & 7) == 0) {
      uint8_t* d = Dst + Col / 8;
      if (invert) {
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
          uint64_t w;
          std::memcpy(&w, Packed + i, 8);
          w = ~w;
          std::memcpy(d + i, &w, 8);
        }
        for (; i < bytes; ++i) d[i] = uint8_t(~Packed[i]);
      } else
        std::memcpy(d, Packed, bytes);
      return;
    }
    // Off a byte boundary each bit is set or cleared on its own, which preserves neighbouring
    // pixels in shared bytes. With Col = 3 the first pixel uses mask 0x10.
    for (uint32_t x = 0; x < Width; ++x) {
      bool v = (Packed[x >> 3] >> (7 - (x & 7))) & 1;
      if (invert) v = !v;
      const uint32_t dx = Col + x;
      if (v)
        Dst[dx >> 3] |= uint8_t(0x80 >> (dx & 7));
      else
        Dst[dx >> 3] &= uint8_t(~(0x80 >> (dx & 7)));
    }
    return;
  }
  if (fKernel == kRgb555) {
    uint8_t* d = Dst + size_t(Col) * 3;
    for (uint32_t x = 0; x < Width; ++x, d += 3) {
      const unsigned w = Packed[2 * x] | unsigned(Packed[2 * x + 1]) << 8;
      // The lowest five bits are blue and go first, as the bitmap is in BGR order. Each field
      // moves to the top of its byte, so 31 becomes 248.
      d[0] = uint8_t((w & 31) << 3), d[1] = uint8_t(((w >> 5) & 31) << 3), d[2] = uint8_t(((w >> 10) & 31) << 3);
    }
    return;
  }
  StoreWorkRow(ToWork(Packed, Width), Width, Dst, Col, Alpha);
}

namespace {

template <class T>
void StoreAlpha(const T* s, int spp, int alphaSample, bool invert, uint32_t width, uint8_t* alpha) {
  // Without a mask row or an alpha sample nothing is written, and the mask keeps what it held.
  if (!alpha || alphaSample < 0) return;
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t a = AlphaOf(s + size_t(x) * size_t(spp) + alphaSample);
    alpha[x] = invert ? uint8_t(255 - a) : a;
  }
}

// Colour bytes of one BGR pixel, unpremultiplied when the alpha is associated.
inline void PutBgr(uint8_t* d, int r, int g, int b, int a, bool assoc) {
  // The alpha argument matters only when assoc is set; other callers may pass anything.
  if (assoc) r = Unpremultiply(r, a), g = Unpremultiply(g, a), b = Unpremultiply(b, a);
  d[0] = uint8_t(b), d[1] = uint8_t(g), d[2] = uint8_t(r);
}

} // namespace

// Work must be in the form given by the layout's Kind, since the kernel casts it without checking.
// Where a kernel has a native Dest it writes that format, otherwise 24-bit BGR.
void TTiffRowDecoder::StoreWorkRow(const void* Work, uint32_t Width, uint8_t* Dst, uint32_t Col,
                                   uint8_t* Alpha) {
  const int spp = fL.Samples;
  const int as = fL.AlphaSample;
  const bool assoc = fL.Associated && as >= 0;
  // The mask pointer is moved to Col here, so StoreAlpha counts from 0.
  uint8_t* alpha = Alpha ? Alpha + Col : nullptr;
  const TPxPixelFormat dest = fL.Dest;
  const bool ph0 = fL.Photometric == 0;
  switch (fKernel) {
  case kGrey8: {
    const uint8_t* s = static_cast<const uint8_t*>(Work);
    if (dest == px8g) {
      for (uint32_t x = 0; x < Width; ++x) Dst[Col + x] = s[size_t(x) * size_t(spp)];
    } else {
      uint8_t* d = Dst + size_t(Col) * 3;
      // For photometric 0, XOR with 255 is the same as 255 - value.
      const uint8_t inv = ph0 ? 255 : 0;
      for (uint32_t x = 0; x < Width; ++x, d += 3) {
        const uint8_t g = uint8_t(s[size_t(x) * size_t(spp)] ^ inv);
        d[0] = d[1] = d[2] = assoc ? Unpremultiply(g, s[size_t(x) * size_t(spp) + size_t(as)]) : g;
      }
    }
    StoreAlpha(s, spp, as, false, Width, alpha);
    break;
  }
  case kGrey16: {
    const uint16_t* s = static_cast<const uint16_t*>(Work);
    const uint16_t inv = ph0 ? 0xFFFF : 0;
    if (dest == px16g) {
      uint16_t* d = reinterpret_cast<uint16_t*>(Dst) + Col;
      for (uint32_t x = 0; x < Width; ++x) d[x] = uint16_t(s[size_t(x) * size_t(spp)] ^ inv);
    } else {
      uint8_t* d = Dst + size_t(Col) * 3;
      for (uint32_t x = 0; x < Width; ++x, d += 3) {
        const unsigned w = unsigned(s[size_t(x) * size_t(spp)] ^ inv);
        // With Shift4 the sample's 12 significant bits sit at the bottom, so 0x0FFF >> 4 gives
        // 255. The min stops larger values from wrapping: 0x1234 >> 4 is 291 and becomes 255.
        uint8_t g = fL.Shift4 ? uint8_t(std::min(255u, w >> 4)) : uint8_t(w >> 8);
        if (assoc) g = Unpremultiply(g, s[size_t(x) * size_t(spp) + size_t(as)] >> 8);
        d[0] = d[1] = d[2] = g;
      }
    }
    StoreAlpha(s, spp, as, false, Width, alpha);
    break;
  }
  case kGreyF: {
    const float* s = static_cast<const float*>(Work);
    if (dest == px32f) {
      float* d = reinterpret_cast<float*>(Dst) + Col;
      for (uint32_t x = 0; x < Width; ++x) {
        const float v = s[size_t(x) * size_t(spp)];
        // Float destinations keep values outside 0..1 as they are; only the 24-bit branch clamps.
        d[x] = ph0 ? 1.0f - v : v;
      }
    } else {
      uint8_t* d = Dst + size_t(Col) * 3;
      for (uint32_t x = 0; x < Width; ++x, d += 3) {
        float v = s[size_t(x) * size_t(spp)];
        if (ph0) v = 1.0f - v;
        d[0] = d[1] = d[2] = AlphaOf(&v);
      }
    }
    StoreAlpha(s, spp, as, false, Width, alpha);
    break;
  }
  case kPalette8:
  case kPalette16: {
    const bool wide = fKernel == kPalette16;
    // Both pointers view the same row; only the one matching wide may be read.
    const uint8_t* s8 = static_cast<const uint8_t*>(Work);
    const uint16_t* s16 = static_cast<const uint16_t*>(Work);
    const int count = fL.ColorMapCount;
    // Indices are kept only for 8-bit working rows. A 16-bit index doesn't fit a px8p pixel, so
    // wide rows are always resolved to colours.
    if (dest == px8p && !wide) {
      for (uint32_t x = 0; x < Width; ++x) Dst[Col + x] = s8[size_t(x) * size_t(spp)];
    } else {
      uint8_t* d = Dst + size_t(Col) * 3;
      for (uint32_t x = 0; x < Width; ++x, d += 3) {
        // Undoes the upward shift made by ToWork: 12-bit index 5 arrives as 80, and 80 >> 4 is 5
        // again.
        const int i = wide ? s16[size_t(x) * size_t(spp)] >> (16 - fL.Bits) : s8[size_t(x) * size_t(spp)];
        const TRGB c = i < count ? fL.ColorMap[i] : TRGB{}; // out of the map: black
        std::memcpy(d, &c, 3);
      }
    }
    if (wide)
      StoreAlpha(s16, spp, as, fL.InvertAlpha, Width, alpha);
    else
      StoreAlpha(s8, spp, as, fL.InvertAlpha, Width, alpha);
    break;
  }
  case kRgb8: {
    const uint8_t* s = static_cast<const uint8_t*>(Work);
    uint8_t* d = Dst + size_t(Col) * 3;
    // Three samples leave no room for a separate alpha, so the fast swap is enough and the mask is
    // skipped.
    if (spp == 3) {
      RgbToBgr(s, d, Width);
      break;
    }
    if (!assoc) {
      for (uint32_t x = 0; x < Width; ++x, d += 3)
        d[0] = s[size_t(x) * size_t(spp) + 2], d[1] = s[size_t(x) * size_t(spp) + 1], d[2] = s[size_t(x) * size_t(spp)];
    } else {
      for (uint32_t x = 0; x < Width; ++x, d += 3) {
        const uint8_t* p = s + size_t(x) * size_t(spp);
        PutBgr(d, p[0], p[1], p[2], p[as], true);
      }
    }
    StoreAlpha(s, spp, as, false, Width, alpha);
    break;
  }
  case kRgb16: {
    const uint16_t* s = static_cast<const uint16_t*>(Work);
    if (dest == px48RGB) {
      TRGB48* d = reinterpret_cast<TRGB48*>(Dst) + Col;
      for (uint32_t x = 0; x < Width; ++x) {
        const uint16_t* p = s + size_t(x) * size_t(spp);
        d[x].r = p[0], d[x].g = p[1], d[x].b = p[2];
      }
    } else {
      uint8_t* d = Dst + size_t(Col) * 3;
      for (uint32_t x = 0; x < Width; ++x, d += 3) {
        const uint16_t* p = s + size_t(x) * size_t(spp);
        // Colour and alpha are both cut to their high bytes before the division, so Unpremultiply
        // works on 0..255 values.
        PutBgr(d, p[0] >> 8, p[1] >> 8, p[2] >> 8, assoc ? p[as] >> 8 : 255, assoc);
      }
    }
    StoreAlpha(s, spp, as, false, Width, alpha);
    break;
  }
  case kRgbF: {
    const float* s = static_cast<const float*>(Work);
    if (dest == px48RGB) {
      TRGB48* d = reinterpret_cast<TRGB48*>(Dst) + Col;
      for (uint32_t x = 0; x < Width; ++x) {
        const float* p = s + size_t(x) * size_t(spp);
        // Float colour is treated as linear light and gets the display gamma, unlike float grey.
        d[x].r = FloatTo16(p[0]), d[x].g = FloatTo16(p[1]), d[x].b = FloatTo16(p[2]);
      }
    } else {
      uint8_t* d = Dst + size_t(Col) * 3;
      for (uint32_t x = 0; x < Width; ++x, d += 3) {
        const float* p = s + size_t(x) * size_t(spp);
        d[0] = FloatTo8(p[2]), d[1] = FloatTo8(p[1]), d[2] = FloatTo8(p[0]);
      }
    }
    StoreAlpha(s, spp, as, false, Width, alpha);
    break;
  }
  case kCmyk8:
  case kCmyk16: {
    const bool wide = fKernel == kCmyk16;
    const uint8_t* s8 = static_cast<const uint8_t*>(Work);
    const uint16_t* s16 = static_cast<const uint16_t*>(Work);
    // Reads ink i of pixel x as 0..255 from whichever working form is in use, so both depths share
    // the loops below.
    auto ink = [&](uint32_t x, int i) {
      const size_t at = size_t(x) * size_t(spp) + size_t(i);
      return wide ? int(s16[at] >> 8) : int(s8[at]);
    };
    if (dest == pxCMYK) {
      uint8_t* d = Dst + size_t(Col) * 4;
      // The CMYK bitmap holds inverted inks: full ink is stored as 0 and no ink as 255.
      for (uint32_t x = 0; x < Width; ++x, d += 4)
        for (int i = 0; i < 4; ++i) d[i] = uint8_t(255 - ink(x, i));
    } else {
      uint8_t* d = Dst + size_t(Col) * 3;
      for (uint32_t x = 0; x < Width; ++x, d += 3) {
        // k is the light left by black, and each colour ink then takes its share. Cyan 100 with
        // black 55 gives k = 200 and red 200 * 155 / 255 = 121.
        const int k = 255 - ink(x, 3);
        d[2] = uint8_t(k * (255 - ink(x, 0)) / 255);
        d[1] = uint8_t(k * (255 - ink(x, 1)) / 255);
        d[0] = uint8_t(k * (255 - ink(x, 2)) / 255);
      }
    }
    if (wide)
      StoreAlpha(s16, spp, as, false, Width, alpha);
    else
      StoreAlpha(s8, spp, as, false, Width, alpha);
    break;
  }
  case kLab8:
  case kLab16: {
    const bool wide = fKernel == kLab16;
    const uint8_t* s8 = static_cast<const uint8_t*>(Work);
    const uint16_t* s16 = static_cast<const uint16_t*>(Work);
    uint8_t* d = Dst + size_t(Col) * 3;
    for (uint32_t x = 0; x < Width; ++x, d += 3) {
      const size_t at = size_t(x) * size_t(spp);
      TCIELab lab;
      if (wide) {
        // Lightness is unsigned, while a and b are two's complement, so a high byte of 0xF6 means
        // -10.
        lab.l = uint8_t(s16[at] >> 8), lab.a = int8_t(s16[at + 1] >> 8), lab.b = int8_t(s16[at + 2] >> 8);
      } else {
        lab.l = s8[at], lab.a = int8_t(s8[at + 1]), lab.b = int8_t(s8[at + 2]);
      }
      const TRGB c = pxb::LabToRGB(lab);
      std::memcpy(d, &c, 3);
    }
    if (wide)
      StoreAlpha(s16, spp, as, false, Width, alpha);
    else
      StoreAlpha(s8, spp, as, false, Width, alpha);
    break;
  }
  default:
    break;
  }
}

// Converts one row of data units. H and V must be at least 1, Coef holds three values and RefBW
// six. Output is in R, G, B order, which the kRgb8 kernel expects as input.
void TiffYCbCrUnitRowToRgb(const uint8_t* Src, size_t SrcSize, uint32_t Width, int H, int V,
                           int Rows, const float* Coef, const float* RefBW, uint8_t* Out) {
  // A unit is H * V luma bytes, then one Cb and one Cr: 6 bytes for 2 x 2. The unit count rounds
  // up, so Width = 5 with H = 2 needs 3 units.
  const size_t unitBytes = size_t(H) * size_t(V) + 2;
  const uint32_t units = (Width + uint32_t(H) - 1) / uint32_t(H);
  const float lr = Coef[0], lg = Coef[1], lb = Coef[2];
  // Reference black and white are stretched to the full range, and an empty range falls back to 1
  // instead of dividing by zero. The pairs 0..255 and 128..255 give a scale of exactly 1.
  const float yScale = RefBW[1] != RefBW[0] ? 255.0f / (RefBW[1] - RefBW[0]) : 1.0f;
  const float cbScale = RefBW[3] != RefBW[2] ? 127.0f / (RefBW[3] - RefBW[2]) : 1.0f;
  const float crScale = RefBW[5] != RefBW[4] ? 127.0f / (RefBW[5] - RefBW[4]) : 1.0f;
  for (uint32_t u = 0; u < units; ++u) {
    const size_t at = size_t(u) * unitBytes;
    // Short input ends the conversion at the last whole unit; pixels of the remaining units keep
    // what Out already held.
    if (at + unitBytes > SrcSize) break;
    const uint8_t* p = Src + at;
    const float cb = (float(p[H * V]) - RefBW[2]) * cbScale;
    const float cr = (float(p[H * V + 1]) - RefBW[4]) * crScale;
    for (int j = 0; j < V && j < Rows; ++j)
      for (int i = 0; i < H; ++i) {
        const uint32_t x = u * uint32_t(H) + uint32_t(i);
        if (x >= Width) break; // odd widths: the unit's spare columns are dropped
        const float y = (float(p[j * H + i]) - RefBW[0]) * yScale;
        // Red and blue come from the colour differences, then green is solved from y = lr * r + lg
        // * g + lb * b using the unclamped values. With the coefficients 0.299, 0.587, 0.114 and y
        // = 100, cb = 0, cr = 50, this gives r = 170.1, b = 100 and g = 64.3.
        const float r = y + cr * (2 - 2 * lr);
        const float b = y + cb * (2 - 2 * lb);
        const float g = lg != 0 ? (y - lb * b - lr * r) / lg : y;
        uint8_t* d = Out + (size_t(j) * Width + x) * 3;
        d[0] = Clamp8(int(std::lround(r)));
        d[1] = Clamp8(int(std::lround(g)));
        d[2] = Clamp8(int(std::lround(b)));
      }
  }
}

} // namespace pixkit

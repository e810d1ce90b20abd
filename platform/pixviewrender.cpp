/*
 * Converts bitmap rows to 32-bit pixels and builds the viewer's pictures from them, whole, sampled
 * or averaged. A row first gets opaque colours according to its pixel format and is then
 * multiplied by its alpha, if AlphaSourceOf found a source for the image. Sampling keeps one pixel
 * per step, while averaging adds full rows into column sums and then adds those across each block.
 * The builders settle the target memory once and let PxParallelRows fill it, each callback writing
 * only the rows it is given.
 */
#include "pixviewrender.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/pxsettings.h"

using namespace pixkit;

namespace pixview {
namespace {

constexpr uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) {
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Gives c * a / 255 rounded to nearest without a division, for values up to 255. With c = 255 and
// a = 128, t is 32768 and the result is (32768 + 128) >> 8 = 128.
inline uint32_t Mul255(uint32_t c, uint32_t a) {
  const uint32_t t = c * a + 128;
  return (t + (t >> 8)) >> 8;
}

// Expects an opaque input pixel: at a = 255 it is returned as it is, top byte included. At a = 0
// the colour must vanish too, since a premultiplied channel may not exceed its alpha.
inline uint32_t Premultiply(uint32_t argb, uint32_t a) {
  if (a == 255) return argb;
  if (a == 0) return 0;
  return a << 24 | Mul255((argb >> 16) & 0xFF, a) << 16 | Mul255((argb >> 8) & 0xFF, a) << 8 |
         Mul255(argb & 0xFF, a);
}

// Limits the value to 0..1 before scaling, because a float outside the uint8_t range cannot be
// converted reliably. The added 0.5 rounds, so 0.5 becomes 128.
inline uint8_t Clamp255(float v) {
  return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Colour part, opaque. Hot formats get tight loops; rare ones go through GetPixels.
void ConvertColour(const TPxBitmap& bmp, int row, int x0, int step, int n, uint32_t* dst) {
  const uint8_t* src = bmp.Scanline(row);
  switch (bmp.PixelFormat()) {
  case px24RGB: {
    const uint8_t* p = src + size_t(x0) * 3;
    // The check for n > 0 protects the separate write to dst[n - 1] below; an empty run falls
    // through to the plain loop, which does nothing.
    if (step == 1 && n > 0 && std::endian::native == std::endian::little) {
      // Four bytes b, g, r, next read as one word are 0xNNRRGGBB: forcing the top byte gives
      // the pixel. The last pixel is read bytewise so nothing past the row is touched.
      for (int i = 0; i < n - 1; ++i, p += 3) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        dst[i] = v | 0xFF000000u;
      }
      dst[n - 1] = Opaque(p[2], p[1], p[0]);
      return;
    }
    const size_t stride = size_t(step) * 3;
    for (int i = 0; i < n; ++i, p += stride) dst[i] = Opaque(p[2], p[1], p[0]);
    return;
  }
  case px32RGB: {
    const uint8_t* p = src + size_t(x0) * 4;
    if (step == 1 && std::endian::native == std::endian::little) {
      std::memcpy(dst, p, size_t(n) * 4);
      // The fourth byte may hold alpha or anything else, so it is overwritten here; ConvertRow
      // reads the alpha from the source row again.
      for (int i = 0; i < n; ++i) dst[i] |= 0xFF000000u;
      return;
    }
    const size_t stride = size_t(step) * 4;
    for (int i = 0; i < n; ++i, p += stride) dst[i] = Opaque(p[2], p[1], p[0]);
    return;
  }
  case px8g: {
    const uint8_t* p = src + x0;
    for (int i = 0; i < n; ++i, p += step) dst[i] = Opaque(*p, *p, *p);
    return;
  }
  case px1g:
    for (int i = 0, x = x0; i < n; ++i, x += step) {
      // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 with mask 0x80 >> 2 =
      // 0x20.
      const uint32_t v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      dst[i] = Opaque(v, v, v);
    }
    return;
  case px8p: {
    uint32_t lut[256];
    // The palette is turned into finished pixels once per call, leaving one table lookup per
    // pixel.
    for (int c = 0; c < 256; ++c) {
      const TRGB e = bmp.GetPalette(c);
      lut[c] = Opaque(e.r, e.g, e.b);
    }
    const uint8_t* p = src + x0;
    for (int i = 0; i < n; ++i, p += step) dst[i] = lut[*p];
    return;
  }
  case px16g: {
    const uint16_t* p = reinterpret_cast<const uint16_t*>(src) + x0;
    for (int i = 0; i < n; ++i, p += step) {
      // Keeps the high byte, so 0xABCD is shown as 0xAB.
      const uint32_t v = *p >> 8;
      dst[i] = Opaque(v, v, v);
    }
    return;
  }
  case px48RGB: {
    const TRGB48* p = reinterpret_cast<const TRGB48*>(src) + x0;
    for (int i = 0; i < n; ++i, p += step) dst[i] = Opaque(p->r >> 8, p->g >> 8, p->b >> 8);
    return;
  }
  case px32f: {
    const float* p = reinterpret_cast<const float*>(src) + x0;
    for (int i = 0; i < n; ++i, p += step) {
      const uint32_t v = Clamp255(*p);
      dst[i] = Opaque(v, v, v);
    }
    return;
  }
  case pxCMYK: {
    // Each ink is stored as its complement (255 = no ink).
    const TCMYK* p = reinterpret_cast<const TCMYK*>(src) + x0;
    // With complemented inks, multiplying by k darkens: c = 255 and k = 128 give red 128, and k =
    // 0 gives black whatever the other inks are.
    for (int i = 0; i < n; ++i, p += step)
      dst[i] = Opaque(Mul255(p->c, p->k), Mul255(p->m, p->k), Mul255(p->y, p->k));
    return;
  }
  default:
    for (int i = 0, x = x0; i < n; ++i, x += step) {
      const TRGB c = bmp.GetPixels(x, row);
      dst[i] = Opaque(c.r, c.g, c.b);
    }
    return;
  }
}

} // namespace

TAlphaSource AlphaSourceOf(TPxBitmap& Bitmap, bool ShowAlpha) {
  TAlphaSource source;
  if (!ShowAlpha) return source;
  // A separate channel takes precedence over the fourth byte. One of another size or format is
  // passed over, because ConvertRow indexes it with the image's own coordinates, and the fourth
  // byte is then considered.
  if (TPxBitmap* channel = Bitmap.AlphaChannelOpt();
      channel && channel->Width() == Bitmap.Width() && channel->Height() == Bitmap.Height() &&
      channel->PixelFormat() == px8g)
    source.Channel = channel;
  else if (Bitmap.PixelFormat() == px32RGB && Bitmap.AlphaLocation() == iaRGBA)
    source.RGBAByte = true;
  return source;
}

void ConvertRow(const TPxBitmap& Bitmap, const TAlphaSource& Alpha, int Row, int X0, int Step,
                int Count, uint32_t* Dest) {
  ConvertColour(Bitmap, Row, X0, Step, Count, Dest);
  if (Alpha.Channel) {
    const uint8_t* a = Alpha.Channel->Scanline(Row) + X0;
    for (int i = 0; i < Count; ++i, a += Step) Dest[i] = Premultiply(Dest[i], *a);
  } else if (Alpha.RGBAByte) {
    // Starts at the fourth byte of pixel X0 and moves by whole sampled pixels, in step with Dest.
    const uint8_t* a = Bitmap.Scanline(Row) + size_t(X0) * 4 + 3;
    const size_t stride = size_t(Step) * 4;
    for (int i = 0; i < Count; ++i, a += stride) Dest[i] = Premultiply(Dest[i], *a);
  }
}

QImage ConvertToImage(TPxBitmap& Bitmap, bool ShowAlpha, int Step, QImage Reuse) {
  if (Bitmap.IsEmpty() || Step < 1) return {};
  const TAlphaSource alpha = AlphaSourceOf(Bitmap, ShowAlpha);
  const bool opaque = !alpha.Channel && !alpha.RGBAByte;
  // Rounds up so that a partial last step still gives a pixel: width 10 at step 4 gives 3 columns,
  // taken from 0, 4 and 8. The last sample, (w - 1) * Step, therefore stays inside the image.
  const int w = (Bitmap.Width() + Step - 1) / Step;
  const int h = (Bitmap.Height() + Step - 1) / Step;
  const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  // Writing into the previous picture's memory saves faulting in fresh pages on every change.
  QImage image = Reuse.size() == QSize(w, h) && Reuse.format() == format ? std::move(Reuse)
                                                                         : QImage(w, h, format);
  if (image.isNull()) return {}; // out of memory: show nothing rather than fail
  uint8_t* bits = image.bits();  // detached once here, not per row on the worker threads
  const qsizetype stride = image.bytesPerLine();
  PxParallelRows(h, int64_t(w) * 4 * Step, [&](int Begin, int End) {
    for (int y = Begin; y < End; ++y)
      ConvertRow(Bitmap, alpha, y * Step, 0, Step, w,
                 reinterpret_cast<uint32_t*>(bits + y * stride));
  });
  return image;
}

namespace {
inline uint32_t RoundedDiv(uint32_t Sum, uint32_t N) {
  return (Sum + N / 2) / N;
}

// Rounded division of sums below 65536 by one divisor, through a multiplication: with the
// reciprocal rounded up to 32 fraction bits the quotient is exact for every such sum.
struct TLaneDivider {
  void SetDivisor(uint32_t N) {
    // Full blocks in a row share one pixel count, so the 64-bit division is normally repeated only
    // for a narrower block at the right edge. N must not be 0.
    if (N == fN) return;
    fN = N;
    fReciprocal = ((uint64_t(1) << 32) + N - 1) / N;
  }
  uint32_t operator()(uint32_t Sum) const {
    // Adding fN / 2 first makes the truncating shift round to nearest. For N = 3 the reciprocal is
    // 1431655766, and Sum = 8 gives (9 * 1431655766) >> 32 = 3. The product needs 64 bits.
    return uint32_t((uint64_t(Sum + fN / 2) * fReciprocal) >> 32);
  }

private:
  uint32_t fN = 0;
  uint64_t fReciprocal = 0;
};

// Adds the red/blue and the alpha/green lane pairs of N pixels to the column sums.
inline void AddLanes(const uint32_t* In, uint32_t* RedBlue, uint32_t* AlphaGreen, int N) {
  // Both loops share x: the vector loop takes groups of four, and the scalar loop finishes the
  // remaining pixels or does all of them without SSE2.
  int x = 0;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(0x00FF00FF);
  for (; x + 4 <= N; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + x));
    auto* rb = reinterpret_cast<__m128i*>(RedBlue + x);
    auto* ag = reinterpret_cast<__m128i*>(AlphaGreen + x);
    _mm_storeu_si128(rb, _mm_add_epi32(_mm_loadu_si128(rb), _mm_and_si128(v, mask)));
    _mm_storeu_si128(ag,
                     _mm_add_epi32(_mm_loadu_si128(ag), _mm_and_si128(_mm_srli_epi32(v, 8), mask)));
  }
#endif
  for (; x < N; ++x) {
    // The mask leaves 0x00RR00BB, with eight free bits above each channel where sums can grow
    // without carrying into the neighbour.
    RedBlue[x] += In[x] & 0x00FF00FFu;
    AlphaGreen[x] += (In[x] >> 8) & 0x00FF00FFu;
  }
}

// Averages Factor x Factor blocks of a SourceW x SourceH picture whose rows Row(y, scratch) hands
// out as 0xAARRGGBB words, into the rows Begin..End-1 of Out. Up to 16 x 16 blocks the four
// channels are summed two to a word (16-bit lanes: 255 x 256 still fits), column sums first.
template <class RowFn>
void AverageBlocks(int SourceW, int SourceH, int Factor, RowFn Row, QImage& Out, uint8_t* OutBits,
                   int Begin, int End) {
  const int w = Out.width();
  // The buffers are local to the call, so callbacks running in parallel do not share them.
  std::vector<uint32_t> scratch(static_cast<size_t>(SourceW));
  // A 16 x 16 block sums to at most 65280 per channel, but 17 x 17 could reach 73695 and spill out
  // of its 16-bit lane.
  const bool packed = Factor <= 16;
  // Packed: the red/blue and the alpha/green lane pairs of each column in two arrays (so the
  // loops vectorise); otherwise one sum per channel.
  std::vector<uint32_t> columns(size_t(SourceW) * (packed ? 2 : 4));
  uint32_t* const rbSums = columns.data();
  uint32_t* const agSums = columns.data() + SourceW;
  for (int oy = Begin; oy < End; ++oy) {
    std::fill(columns.begin(), columns.end(), 0u);
    // The last block row may be shorter: with height 10 and factor 4, output row 2 covers only
    // source rows 8 and 9.
    const int y0 = oy * Factor, y1 = std::min(SourceH, y0 + Factor);
    for (int y = y0; y < y1; ++y) {
      const uint32_t* in = Row(y, scratch.data());
      uint32_t* c = columns.data();
      if (packed) {
        AddLanes(in, rbSums, agSums, SourceW);
      } else {
        for (int x = 0; x < SourceW; ++x) {
          c[4 * x] += in[x] >> 24;
          c[4 * x + 1] += (in[x] >> 16) & 0xFF;
          c[4 * x + 2] += (in[x] >> 8) & 0xFF;
          c[4 * x + 3] += in[x] & 0xFF;
        }
      }
    }
    auto* out = reinterpret_cast<uint32_t*>(OutBits + oy * Out.bytesPerLine());
    const uint32_t rows = uint32_t(y1 - y0);
    TLaneDivider divide;
    for (int ox = 0; ox < w; ++ox) {
      const int x0 = ox * Factor, x1 = std::min(SourceW, x0 + Factor);
      // Divides by the pixels the block really holds, so edge blocks do not darken. A corner of 2
      // rows and 3 columns uses 6.
      const uint32_t n = rows * uint32_t(x1 - x0);
      if (packed) {
        uint32_t rb = 0, ag = 0;
        for (int x = x0; x < x1; ++x) {
          rb += rbSums[x];
          ag += agSums[x];
        }
        divide.SetDivisor(n);
        // The high lane of each pair holds alpha or red, the low one green or blue. Averaging
        // premultiplied values keeps fully transparent pixels from tinting the result.
        out[ox] = divide(ag >> 16) << 24 | divide(rb >> 16) << 16 | divide(ag & 0xFFFF) << 8 |
                  divide(rb & 0xFFFF);
      } else {
        uint32_t a = 0, r = 0, g = 0, b = 0;
        for (int x = x0; x < x1; ++x) {
          a += columns[size_t(4 * x)];
          r += columns[size_t(4 * x + 1)];
          g += columns[size_t(4 * x + 2)];
          b += columns[size_t(4 * x + 3)];
        }
        out[ox] = RoundedDiv(a, n) << 24 | RoundedDiv(r, n) << 16 | RoundedDiv(g, n) << 8 |
                  RoundedDiv(b, n);
      }
    }
  }
}
} // namespace

QImage ReduceToImage(TPxBitmap& Bitmap, bool ShowAlpha, int Factor, QImage Reuse) {
  if (Factor <= 1) return ConvertToImage(Bitmap, ShowAlpha, 1, std::move(Reuse));
  if (Bitmap.IsEmpty()) return {};
  const TAlphaSource alpha = AlphaSourceOf(Bitmap, ShowAlpha);
  const bool opaque = !alpha.Channel && !alpha.RGBAByte;
  const int sw = Bitmap.Width(), sh = Bitmap.Height();
  const int w = (sw + Factor - 1) / Factor, h = (sh + Factor - 1) / Factor;
  const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  QImage image = Reuse.size() == QSize(w, h) && Reuse.format() == format ? std::move(Reuse)
                                                                         : QImage(w, h, format);
  if (image.isNull()) return {};
  uint8_t* bits = image.bits();
  PxParallelRows(h, int64_t(sw) * 4 * Factor, [&](int Begin, int End) {
    // Converts each source row at full resolution into the caller's scratch buffer. The next call
    // overwrites it, which is fine because AverageBlocks adds a row to its sums before asking for
    // another.
    auto row = [&](int y, uint32_t* scratch) {
      ConvertRow(Bitmap, alpha, y, 0, 1, sw, scratch);
      return static_cast<const uint32_t*>(scratch);
    };
    AverageBlocks(sw, sh, Factor, row, image, bits, Begin, End);
  });
  return image;
}

QImage ShrinkImage(const QImage& Picture, int Factor) {
  if (Picture.isNull() || Factor <= 1) return Picture;
  const int sw = Picture.width(), sh = Picture.height();
  // Keeping the source format is enough for opaque pictures too: alpha bytes that are all 255
  // average to 255.
  QImage image((sw + Factor - 1) / Factor, (sh + Factor - 1) / Factor, Picture.format());
  if (image.isNull()) return {};
  uint8_t* bits = image.bits();
  PxParallelRows(image.height(), int64_t(sw) * 4 * Factor, [&](int Begin, int End) {
    // The picture already holds 32-bit words, so its rows are read in place and the scratch buffer
    // is ignored. constScanLine does not detach the shared image data.
    auto row = [&](int y, uint32_t*) {
      return reinterpret_cast<const uint32_t*>(Picture.constScanLine(y));
    };
    AverageBlocks(sw, sh, Factor, row, image, bits, Begin, End);
  });
  return image;
}

} // namespace pixview

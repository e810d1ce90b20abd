// TPxBitmap: pixel format conversion, single-pixel access and fills.
#include <atomic>
#include <cmath>

#include "model/pxbitmaps.h"
#include "model/pxbitmaps_internal.h"
#include "model/pxsettings.h"

namespace pixkit {
namespace pxb {

int GreyOf(TRGB c) {
  const TPxGlobalSettings& g = PxGlobals();
  return std::clamp((c.r * g.GreyRedCoef + c.g * g.GreyGreenCoef + c.b * g.GreyBlueCoef) / 100, 0,
                    255);
}

namespace {

double SrgbToLinear(int c) {
  double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double LinearToSrgb(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return v * 255;
}
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;
constexpr double kDelta = 6.0 / 29.0;
double LabF(double t) {
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}
double LabFInv(double t) {
  return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}

uint8_t RoundClamp(double v) {
  return ClampByteD(std::floor(v + 0.5));
}

// Grey window of px8g / px16g: BlackValue..WhiteValue stretched to 0..255.
uint8_t Windowed(double v, double black, double white) {
  if (v <= black) return 0;
  if (v > white) return 255;
  return ClampByteD(std::floor((v - black) / (white - black) * 255 + 0.5));
}

} // namespace

TRGB LabToRGB(TCIELab lab) {
  double fy = (lab.l / 2.55 + 16) / 116;
  double fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
  double x = kXn * LabFInv(fx), y = kYn * LabFInv(fy), z = kZn * LabFInv(fz);
  double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  auto ch = [](double v) { return RoundClamp(LinearToSrgb(std::clamp(v, 0.0, 1.0))); };
  return CreateRGB(ch(r), ch(g), ch(b));
}

TCIELab RGBToLab(TRGB rgb) {
  double r = SrgbToLinear(rgb.r), g = SrgbToLinear(rgb.g), b = SrgbToLinear(rgb.b);
  double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  double fx = LabF(x / kXn), fy = LabF(y / kYn), fz = LabF(z / kZn);
  double L = 116 * fy - 16, A = 500 * (fx - fy), B = 200 * (fy - fz);
  TCIELab out;
  out.l = ClampByteD(L * 2.55);
  out.a = int8_t(std::clamp(std::trunc(A), -128.0, 127.0));
  out.b = int8_t(std::clamp(std::trunc(B), -128.0, 127.0));
  return out;
}

// Division by 100 of any 16-bit grey sum up to 255 x 100 as a multiply-high and a shift, which
// vectorises; checked for every sum at compile time.
constexpr unsigned kDiv100Mul = 41944, kDiv100Shift = 6, kMaxGreySum = 25500;
constexpr bool Div100IsExact() {
  for (unsigned s = 0; s <= kMaxGreySum; ++s)
    if ((s * kDiv100Mul >> 16 >> kDiv100Shift) != s / 100) return false;
  return true;
}
static_assert(Div100IsExact());

void Rgb24ToRgba32Row(const uint8_t* __restrict in, uint8_t* __restrict out, int width) {
  // Two pixels per 8-byte load (which also takes two bytes of the next pixel) and store; the last
  // pixels go one by one so no load passes the end of the row.
  int x = 0;
  for (; x + 3 <= width; x += 2) {
    uint64_t v;
    std::memcpy(&v, in + 3 * x, 8);
    v = (v & 0xFFFFFFu) | ((v << 8) & 0xFFFFFF00000000u) | 0xFF000000FF000000u;
    std::memcpy(out + 4 * x, &v, 8);
  }
  for (; x < width; ++x) {
    std::memcpy(out + 4 * x, in + 3 * x, 3);
    out[4 * x + 3] = 255;
  }
}

PXB_VECTOR_KERNEL
void Rgba32ToRgb24Row(const uint8_t* __restrict in, uint8_t* __restrict out, int width) {
  for (int x = 0; x < width; ++x) {
    out[3 * x] = in[4 * x];
    out[3 * x + 1] = in[4 * x + 1];
    out[3 * x + 2] = in[4 * x + 2];
  }
}

PXB_VECTOR_KERNEL
void Rgb24ToGreyRow(const uint8_t* __restrict in, uint8_t* __restrict out, int width, int cr,
                    int cg, int cb) {
  if (cr >= 0 && cg >= 0 && cb >= 0 && cr + cg + cb <= 100) {
    // The sum fits 16 bits and its quotient needs no clamp.
    const uint16_t ur = uint16_t(cr), ug = uint16_t(cg), ub = uint16_t(cb);
    for (int x = 0; x < width; ++x) {
      const uint16_t sum = uint16_t(in[3 * x + 2] * ur + in[3 * x + 1] * ug + in[3 * x] * ub);
      out[x] = uint8_t(uint16_t(sum * kDiv100Mul >> 16) >> kDiv100Shift);
    }
    return;
  }
  const unsigned ur = unsigned(std::max(cr, 0)), ug = unsigned(std::max(cg, 0)),
                 ub = unsigned(std::max(cb, 0));
  for (int x = 0; x < width; ++x)
    out[x] =
        uint8_t(std::min((in[3 * x + 2] * ur + in[3 * x + 1] * ug + in[3 * x] * ub) / 100u, 255u));
}

PXB_VECTOR_KERNEL
void MergeAlphaRow(uint8_t* __restrict px, const uint8_t* __restrict alpha, int width, TRGB bg) {
  const int bb = bg.b, bgg = bg.g, br = bg.r;
  // >> on a negative int is a floor division in C++20.
  for (int x = 0; x < width; ++x) {
    const int a = alpha[x];
    px[3 * x] = uint8_t(bb + (((px[3 * x] - bb) * a) >> 8));
    px[3 * x + 1] = uint8_t(bgg + (((px[3 * x + 1] - bgg) * a) >> 8));
    px[3 * x + 2] = uint8_t(br + (((px[3 * x + 2] - br) * a) >> 8));
  }
}

void RowToRGB(const TPxBitmap& Src, const uint8_t* in, TRGB* out, int width, double black,
              double white) {
  bool window = white - black != 0;
  switch (Src.PixelFormat()) {
  case px1g:
    for (int x = 0; x < width; ++x) {
      uint8_t v = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      out[x] = TRGB{v, v, v};
    }
    break;
  case px8p: {
    const TRGB* pal = Src.Palette();
    int n = Src.PaletteLength();
    for (int x = 0; x < width; ++x) out[x] = in[x] < n ? pal[in[x]] : TRGB{};
    break;
  }
  case px8g:
    for (int x = 0; x < width; ++x) {
      uint8_t v = window ? Windowed(in[x], black, white) : in[x];
      out[x] = TRGB{v, v, v};
    }
    break;
  case px16g:
    for (int x = 0; x < width; ++x) {
      uint16_t w;
      std::memcpy(&w, in + 2 * x, 2);
      uint8_t v = window ? Windowed(w, black, white) : uint8_t(w >> 8);
      out[x] = TRGB{v, v, v};
    }
    break;
  case px24RGB:
    std::memcpy(out, in, size_t(width) * 3);
    break;
  case px32f:
    for (int x = 0; x < width; ++x) {
      float f;
      std::memcpy(&f, in + 4 * x, 4);
      uint8_t v = ClampByteD(double(f) * 255);
      out[x] = TRGB{v, v, v};
    }
    break;
  case pxCMYK:
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = in + 4 * x;
      int k = p[3];
      out[x] = CreateRGB(uint8_t(k * p[0] / 255), uint8_t(k * p[1] / 255), uint8_t(k * p[2] / 255));
    }
    break;
  case px48RGB:
    for (int x = 0; x < width; ++x) {
      TRGB48 w;
      std::memcpy(&w, in + 6 * x, 6);
      out[x] = CreateRGB(uint8_t(w.r >> 8), uint8_t(w.g >> 8), uint8_t(w.b >> 8));
    }
    break;
  case pxCIELab:
    for (int x = 0; x < width; ++x) {
      TCIELab lab;
      std::memcpy(&lab, in + 3 * x, 3);
      out[x] = LabToRGB(lab);
    }
    break;
  case px32RGB:
    Rgba32ToRgb24Row(in, reinterpret_cast<uint8_t*>(out), width);
    break;
  default:
    std::fill(out, out + width, TRGB{});
    break;
  }
}

void RowFromRGB(TPxPixelFormat Format, const TRGB* in, uint8_t* out, int width) {
  const TPxGlobalSettings& g = PxGlobals();
  const int cr = g.GreyRedCoef, cg = g.GreyGreenCoef, cb = g.GreyBlueCoef;
  auto grey = [&](TRGB c) { return std::clamp((c.r * cr + c.g * cg + c.b * cb) / 100, 0, 255); };
  switch (Format) {
  case px8g:
    Rgb24ToGreyRow(reinterpret_cast<const uint8_t*>(in), out, width, cr, cg, cb);
    break;
  case px16g:
    for (int x = 0; x < width; ++x) {
      uint16_t w = uint16_t(grey(in[x]) * 257);
      std::memcpy(out + 2 * x, &w, 2);
    }
    break;
  case px24RGB:
    std::memcpy(out, in, size_t(width) * 3);
    break;
  case px32f:
    for (int x = 0; x < width; ++x) {
      float f = float((0.2126 * in[x].r + 0.7152 * in[x].g + 0.0722 * in[x].b) / 255);
      std::memcpy(out + 4 * x, &f, 4);
    }
    break;
  case pxCMYK:
    for (int x = 0; x < width; ++x) {
      TRGB c = in[x];
      int k = std::max({c.r, c.g, c.b});
      uint8_t* p = out + 4 * x;
      if (k > 0) {
        p[0] = uint8_t(c.r * 255 / k);
        p[1] = uint8_t(c.g * 255 / k);
        p[2] = uint8_t(c.b * 255 / k);
      } else {
        p[0] = p[1] = p[2] = 255;
      }
      p[3] = uint8_t(k);
    }
    break;
  case px48RGB:
    for (int x = 0; x < width; ++x) {
      TRGB48 w{uint16_t(in[x].r * 257), uint16_t(in[x].g * 257), uint16_t(in[x].b * 257)};
      std::memcpy(out + 6 * x, &w, 6);
    }
    break;
  case pxCIELab:
    for (int x = 0; x < width; ++x) {
      TCIELab lab = RGBToLab(in[x]);
      std::memcpy(out + 3 * x, &lab, 3);
    }
    break;
  case px32RGB:
    Rgb24ToRgba32Row(reinterpret_cast<const uint8_t*>(in), out, width);
    break;
  default:
    break;
  }
}

} // namespace pxb

using namespace pxb;

namespace {

constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

void SetBit(uint8_t* row, int x, bool on) {
  if (on)
    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else
    row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// 24-bit source rows -> 1-bit rows by the bitmap's dither method.
void ConvertTo1g(const TPxBitmap& src, TPxBitmap& dst, double black, double white,
                 TPxDitherMethod method) {
  const int w = src.Width(), h = src.Height();
  const int64_t rowWork = int64_t(w) * 8;
  if (method == pxOrdered) {
    PxParallelRows(h, rowWork, [&](int first, int last) {
      std::vector<TRGB> rgb(size_t(w) + 1);
      for (int y = first; y < last; ++y) {
        RowToRGB(src, src.Scanline(y), rgb.data(), w, black, white);
        uint8_t* out = dst.Scanline(y);
        for (int x = 0; x < w; ++x)
          SetBit(out, x, GreyOf(rgb[x]) >= kBayer8[y & 7][x & 7] * 4 + 2);
      }
    });
    return;
  }
  std::vector<TRGB> rgb(size_t(w) + 1);
  if (method == pxDithering) { // Floyd-Steinberg error diffusion on the grey value (row order)
    std::vector<int> err(size_t(w) + 2, 0), next(size_t(w) + 2, 0);
    for (int y = 0; y < h; ++y) {
      RowToRGB(src, src.Scanline(y), rgb.data(), w, black, white);
      uint8_t* out = dst.Scanline(y);
      std::fill(next.begin(), next.end(), 0);
      for (int x = 0; x < w; ++x) {
        int v = GreyOf(rgb[x]) + err[size_t(x) + 1] / 16;
        bool on = v >= 128;
        int e = v - (on ? 255 : 0);
        SetBit(out, x, on);
        err[size_t(x) + 2] += e * 7;
        next[size_t(x)] += e * 3;
        next[size_t(x) + 1] += e * 5;
        next[size_t(x) + 2] += e;
      }
      std::swap(err, next);
    }
    return;
  }
  // Threshold: the grey of the image's average colour. The sums are exact integers, so adding
  // the bands' parts in any order gives the same threshold.
  std::atomic<uint64_t> sr{0}, sg{0}, sb{0};
  PxParallelRows(h, rowWork, [&](int first, int last) {
    std::vector<TRGB> band(size_t(w) + 1);
    uint64_t r = 0, g = 0, b = 0;
    for (int y = first; y < last; ++y) {
      RowToRGB(src, src.Scanline(y), band.data(), w, black, white);
      for (int x = 0; x < w; ++x) {
        r += band[x].r;
        g += band[x].g;
        b += band[x].b;
      }
    }
    sr += r;
    sg += g;
    sb += b;
  });
  uint64_t n = uint64_t(w) * uint64_t(h);
  int threshold = GreyOf(CreateRGB(uint8_t(sr / n), uint8_t(sg / n), uint8_t(sb / n)));
  PxParallelRows(h, rowWork, [&](int first, int last) {
    std::vector<TRGB> band(size_t(w) + 1);
    for (int y = first; y < last; ++y) {
      RowToRGB(src, src.Scanline(y), band.data(), w, black, white);
      uint8_t* out = dst.Scanline(y);
      for (int x = 0; x < w; ++x) SetBit(out, x, GreyOf(band[x]) >= threshold);
    }
  });
}

} // namespace

void pxb::ConvertRow(const TPxBitmap& src, TPxPixelFormat To, const uint8_t* in, uint8_t* out,
                     TRGB* rgb, double black, double white) {
  const int w = src.Width();
  if (src.PixelFormat() == px32RGB && To == px24RGB) {
    Rgba32ToRgb24Row(in, out, w);
  } else if (src.PixelFormat() == px24RGB) {
    RowFromRGB(To, reinterpret_cast<const TRGB*>(in), out, w);
  } else {
    RowToRGB(src, in, rgb, w, black, white);
    RowFromRGB(To, rgb, out, w);
  }
}

void pxb::ConvertRows(const TPxBitmap& src, TPxBitmap& dst, double black, double white) {
  const int h = src.Height();
  const TPxPixelFormat from = src.PixelFormat(), to = dst.PixelFormat();
  if (from == to) {
    size_t len = size_t(std::min(src.RowLen(), dst.RowLen()));
    PxParallelRows(h, int64_t(len), [&](int first, int last) {
      for (int y = first; y < last; ++y) std::memcpy(dst.Scanline(y), src.Scanline(y), len);
    });
    return;
  }
  if (to == px1g) {
    ConvertTo1g(src, dst, black, white, dst.DefaultDitherMethod);
    return;
  }
  PxParallelRows(h, src.RowLen() + dst.RowLen(), [&](int first, int last) {
    std::vector<TRGB> rgb(size_t(src.Width()));
    for (int y = first; y < last; ++y)
      ConvertRow(src, to, src.Scanline(y), dst.Scanline(y), rgb.data(), black, white);
  });
}

namespace {

// Runs Range(first, last) over block rows [0, Rows) for a conversion in place, where block row k
// moves from k x OldLen to k x NewLen. Its new place only covers the old bytes of the rows near
// k x NewLen / OldLen, so a row may be written once those have been read. Range converts its
// rows front to back when rows shrink and back to front when they grow, which makes one band
// safe on its own; beyond that, when rows shrink, rows [A, A x OldLen / NewLen) depend only on
// rows below A (mirrored when they grow), so each such wave runs as parallel bands once the rows
// it depends on are done. Rows that keep their length do not depend on each other at all.
template <class F> void InPlaceWaves(int Rows, int64_t OldLen, int64_t NewLen, F&& Range) {
  const int64_t rowBytes = std::max(OldLen, NewLen);
  if (OldLen == NewLen) {
    PxParallelRows(Rows, rowBytes, Range);
    return;
  }
  // Below this many rows a wave is not worth sharing; such rows go as one band in order, which
  // is always safe.
  const int64_t minWave = 2 * (kPxMinBandBytes / rowBytes + 1);
  auto wave = [&](int64_t first, int64_t last) {
    PxParallelRows(int(last - first), rowBytes,
                   [&](int a, int b) { Range(int(first) + a, int(first) + b); });
  };
  if (NewLen < OldLen) {
    for (int64_t done = 0; done < Rows;) {
      const int64_t next = std::min<int64_t>(Rows, done * OldLen / NewLen);
      if (next - done < minWave) {
        const int64_t end = std::min<int64_t>(Rows, done + minWave);
        Range(int(done), int(end));
        done = end;
      } else {
        wave(done, next);
        done = next;
      }
    }
  } else {
    for (int64_t done = Rows; done > 0;) { // rows [done, Rows) are converted
      const int64_t next = (done * OldLen + NewLen - 1) / NewLen;
      if (done - next < minWave) {
        const int64_t start = std::max<int64_t>(0, done - minWave);
        Range(int(start), int(done));
        done = start;
      } else {
        wave(next, done);
        done = next;
      }
    }
  }
}

} // namespace

bool TPxBitmapAccess::ConvertInPlace(TPxBitmap& b, TPxPixelFormat To, double black, double white) {
  const TPxBitmap::TStorage* st = b.fStorage.get();
  if (!st || !st->Block || !st->BlockMapped || To == px1g || To == px8p) return false;
  const int h = b.fHeight;
  const int64_t oldLen = b.fRowLen, newLen = PxRowLen(b.fWidth, PxBitCount(To), b.fBitAlignment);
  if (newLen <= 0 || newLen > PxMaxImageBytes() / h) return false;
  const int64_t bytes = newLen * h;
  if (bytes > b.MinFileSize) return false; // a new buffer of this size would go to disk
  // Block row k moves from k x oldLen to k x newLen: front to back when rows shrink, back to
  // front when they grow, so no row is overwritten before it is read. Only the first rows can
  // overlap their old place; they are converted into a separate row first.
  const bool grow = newLen > oldLen;
  if (grow && !ResizeMappedBlock(b, bytes)) return false;
  uint8_t* base = b.fStorage->Memory;
  const size_t data = size_t(DataBytes(b.fWidth, PxBitCount(To)));
  // Block rows [first, last), each band in the safe direction with its own scratch rows.
  auto convertRange = [&](int first, int last) {
    std::vector<uint8_t> row(size_t(newLen), 0);
    std::vector<TRGB> rgb(size_t(b.fWidth));
    for (int i = first; i < last; ++i) {
      const int64_t k = grow ? last - 1 - (i - first) : i;
      const int64_t from = k * oldLen, to = k * newLen;
      const uint8_t* in = base + from;
      uint8_t* out = base + to;
      if (std::max(from, to) < std::min(from + oldLen, to + newLen)) {
        ConvertRow(b, To, in, row.data(), rgb.data(), black, white);
        std::memcpy(out, row.data(), size_t(newLen));
      } else {
        ConvertRow(b, To, in, out, rgb.data(), black, white);
        std::memset(out + data, 0, size_t(newLen) - data);
      }
    }
  };
  InPlaceWaves(h, oldLen, newLen, convertRange);
  if (!grow && !ResizeMappedBlock(b, bytes)) { // keeps the larger block
    b.fStorage->Bytes = bytes;
    std::memset(base + bytes, 0, size_t(st->BlockBytes - bytes));
  }
  b.fPalette.clear();
  b.fRowLen = newLen;
  b.SetFormatFields(To);
  b.BuildRowTable();
  b.fFull = false;
  return true;
}

void TPxBitmap::SetPixelFormat(TPxPixelFormat Value) {
  if (Value == fPixelFormat) return;
  if (IsEmpty() || Value == pxNull) {
    if (Value == pxNull)
      FreeImage(false);
    else
      SetFormatFields(Value);
    return;
  }
  if (PxBitCount(Value) == 0) return;
  if (Value != px32RGB && fAlphaLocation == iaRGBA) {
    SynchronizeRGBA(true, false);
    fAlphaLocation = iaAlphaChannel;
  }
  const double black = BlackValue, white = WhiteValue;
  const TPxPixelFormat from = fPixelFormat;
  if (TPxBitmapAccess::ConvertInPlace(*this, Value, black, white)) {
    if ((from == px8g || from == px16g) && white - black != 0) BlackValue = WhiteValue = 0;
    Changed();
    return;
  }
  TPxBitmap old;
  old.fLocation = fLocation;
  std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
  SwitchTo(old);
  fOrigin = old.fOrigin;
  fBitAlignment = old.fBitAlignment;
  bool ok = AllocateBuffer(old.fWidth, old.fHeight, Value);
  if (ok && Value == px8p) {
    if (old.fPixelFormat == px24RGB) {
      ok = QuantizeRows(old, *this);
    } else {
      TPxBitmap rgb;
      rgb.fLocation = old.fLocation;
      ok = rgb.AllocateBuffer(old.fWidth, old.fHeight, px24RGB);
      if (ok) ConvertRows(old, rgb, black, white);
      ok = ok && QuantizeRows(rgb, *this);
    }
  } else if (ok) {
    ConvertRows(old, *this, black, white);
  }
  if (!ok) { // out of memory: keep the image as it was
    old.SwitchTo(*this);
    fAlphaChannel = std::move(alpha);
    return;
  }
  if ((old.fPixelFormat == px8g || old.fPixelFormat == px16g) && white - black != 0)
    BlackValue = WhiteValue = 0;
  fPaletteUsed = old.fPaletteUsed;
  fAlphaChannel = std::move(alpha);
  Changed();
}

// ---- Single pixels

TRGB TPxBitmap::GetPixels(int x, int y) const {
  const uint8_t* row = Scanline(y);
  switch (fPixelFormat) {
  case px1g: {
    uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    return TRGB{v, v, v};
  }
  case px8p:
    return GetPalette(row[x]);
  case pxNull:
    return TRGB{};
  default: {
    TRGB out;
    // The row converter handles one pixel as well as many; the window is not applied here.
    RowToRGB(*this, row + int64_t(x) * fBitCount / 8, &out, 1, 0, 0);
    return out;
  }
  }
}

void TPxBitmap::SetPixels(int x, int y, TRGB Value) {
  uint8_t* row = Scanline(y);
  switch (fPixelFormat) {
  case px1g:
    SetBit(row, x, Value.r || Value.g || Value.b);
    break;
  case px8p:
  case pxNull:
    break;
  case px32f: {
    // The 21/71/8 grey of the 8-bit formats, not the weights of the whole-image conversion.
    const float f = float(GreyOf(Value) / 255.0);
    std::memcpy(row + int64_t(x) * 4, &f, 4);
    break;
  }
  default:
    RowFromRGB(fPixelFormat, &Value, row + int64_t(x) * fBitCount / 8, 1);
    break;
  }
}

// ---- Fills

namespace {

TColor ColorOf(double v) {
  if (!(v >= 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : TColor(int64_t(v));
}

// The bytes of one pixel of value v (formats of 8 bits or more). Returns the byte count.
int PixelPattern(TPxPixelFormat fmt, double v, uint8_t* out) {
  switch (fmt) {
  case px8p:
  case px8g:
    out[0] = ClampByteD(v);
    return 1;
  case px16g: {
    uint16_t w = uint16_t(!(v > 0) ? 0 : (v >= 65535 ? 65535 : v));
    std::memcpy(out, &w, 2);
    return 2;
  }
  case px32f: {
    float f = float(v);
    std::memcpy(out, &f, 4);
    return 4;
  }
  case px32RGB: {
    TColor c = ColorOf(v);
    TRGB rgb = TColor2TRGB(c);
    RowFromRGB(px32RGB, &rgb, out, 1);
    out[3] = uint8_t(c >> 24);
    return 4;
  }
  default: {
    TRGB rgb = TColor2TRGB(ColorOf(v));
    RowFromRGB(fmt, &rgb, out, 1);
    return PxBitCount(fmt) / 8;
  }
  }
}

bool IsMaxValue(TPxPixelFormat fmt, double v) {
  switch (fmt) {
  case px1g:
    return v != 0;
  case px8p:
  case px8g:
    return v >= 255;
  case px16g:
    return v >= 65535;
  case px32f:
    return v >= 1.0;
  default:
    return (ColorOf(v) & 0xFFFFFF) == 0xFFFFFF;
  }
}

// Repeats a pixel pattern over count pixels of a row by doubling copies.
void RepeatPattern(uint8_t* row, const uint8_t* pattern, int bytesPerPixel, int64_t count) {
  int64_t total = count * bytesPerPixel;
  if (total <= 0) return;
  std::memcpy(row, pattern, size_t(bytesPerPixel));
  int64_t done = bytesPerPixel;
  while (done < total) {
    int64_t n = std::min(done, total - done);
    std::memcpy(row + done, row, size_t(n));
    done += n;
  }
}

} // namespace

void TPxBitmap::Fill(double Value) {
  if (IsEmpty()) return;
  if (Value == kPxTransparentFill) { // white, fully transparent
    Fill(double(0xFFFFFF));
    if (fPixelFormat == px32RGB)
      for (int y = 0; y < fHeight; ++y)
        for (int x = 0; x < fWidth; ++x) Scanline(y)[4 * x + 3] = 0;
    if (!fIsAlpha) {
      AlphaChannel()->Fill(0);
    }
    return;
  }
  size_t len = size_t(fRowLen);
  if (fPixelFormat == px1g) {
    std::memset(Scanline(0), Value != 0 ? 0xFF : 0, len);
  } else if (fPixelFormat != pxNull) {
    uint8_t pattern[8];
    int bpp = PixelPattern(fPixelFormat, Value, pattern);
    RepeatPattern(Scanline(0), pattern, bpp, fWidth);
    int64_t data = int64_t(fWidth) * bpp;
    std::memset(Scanline(0) + data, 0, size_t(fRowLen - data));
  }
  for (int y = 1; y < fHeight; ++y) std::memcpy(Scanline(y), Scanline(0), len);
  fFull = IsMaxValue(fPixelFormat, Value);
  Changed();
}

void TPxBitmap::FillRect(int x1, int y1, int x2, int y2, double Value) {
  if (IsEmpty()) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  if (x2 < x1 || y2 < y1) return;
  if (fPixelFormat == px1g) {
    bool on = Value != 0;
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) SetBit(Scanline(y), x, on);
  } else {
    uint8_t pattern[8];
    int bpp = PixelPattern(fPixelFormat, Value, pattern);
    RepeatPattern(Scanline(y1) + int64_t(x1) * bpp, pattern, bpp, x2 - x1 + 1);
    for (int y = y1 + 1; y <= y2; ++y)
      std::memcpy(Scanline(y) + int64_t(x1) * bpp, Scanline(y1) + int64_t(x1) * bpp,
                  size_t(x2 - x1 + 1) * size_t(bpp));
  }
  if (!IsMaxValue(fPixelFormat, Value)) fFull = false;
  Changed();
}

} // namespace pixkit

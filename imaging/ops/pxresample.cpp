// Target-size rule, nearest-pixel resize and the separable filtered resize.
//
// The filtered resize precomputes, for each output column and row, the first source index and
// the fixed-point weights of the taps (14 fraction bits, each set summing exactly to one, so a
// uniform image stays uniform). When both sides shrink it filters vertically first, which
// turns the larger pass into whole-row multiply-adds the compiler vectorises; otherwise it
// filters horizontally first through a ring of intermediate rows. Either way only a few rows
// live at a time. Alpha is premultiplied into an extra channel while filtering.
#include "ops/pxresample.h"

#include "model/pxsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace pixkit {

// ---- Target size

namespace {

int64_t ResolveSide(int64_t requested, int64_t own) {
  if (requested == 0) return own;
  return requested < 0 ? -requested : requested;
}

int ClampSide(int64_t v) {
  if (v < 1) return 1;
  return v > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(v);
}

} // namespace

bool PxResampleTargetSize(int w0, int h0, int W, int H, bool MaintainAspectRatio, int& Width,
                          int& Height) {
  Width = w0;
  Height = h0;
  if (w0 <= 0 || h0 <= 0) return false;
  if (W <= 0 || H <= 0) MaintainAspectRatio = false;
  if (W < 0 && H < 0) return false;
  int64_t w, h;
  if (W == -1)
    w = int64_t(w0) * ResolveSide(H, h0) / h0; // H >= 0 here: 0 means the image's own height
  else
    w = ResolveSide(W, w0);
  w = ClampSide(w);
  if (H == -1)
    h = int64_t(h0) * w / w0;
  else
    h = ResolveSide(H, h0);
  h = ClampSide(h);
  if (MaintainAspectRatio) {
    const double fw = double(w), fh = double(h);
    if (double(w0) / fw > double(h0) / fh)
      h = ClampSide(int64_t(std::nearbyint(double(h0) * (fw / double(w0)))));
    else
      w = ClampSide(int64_t(std::nearbyint(double(w0) * (fh / double(h0)))));
  }
  Width = int(w);
  Height = int(h);
  return true;
}

// ---- Nearest pixel

namespace {

// Source index of every destination index: min(trunc(i * (s / d)), s - 1).
std::vector<int> NearestMap(int s, int d) {
  std::vector<int> map(static_cast<size_t>(d));
  const double ratio = double(s) / double(d);
  for (int i = 0; i < d; ++i) map[size_t(i)] = std::min(int(double(i) * ratio), s - 1);
  return map;
}

template <int B> struct Pixel { uint8_t b[B]; };

// The hot row kernels start on a 64-byte boundary, so that their speed does not move with
// unrelated code.
#define PX_HOT_KERNEL __attribute__((aligned(64)))

template <int B> PX_HOT_KERNEL void MapRow(const uint8_t* in, uint8_t* out, const std::vector<int>& cols) {
  auto* o = reinterpret_cast<Pixel<B>*>(out);
  const auto* s = reinterpret_cast<const Pixel<B>*>(in);
  const int* c = cols.data();
  for (size_t i = 0, n = cols.size(); i < n; ++i) o[i] = s[c[i]];
}

// Three-byte pixels as one four-byte move each: the extra byte lands on the next pixel, which
// its own move then writes. The last pixel of the row, and any source pixel whose fourth byte
// would lie past the last source pixel, go byte by byte, so nothing outside either row is
// touched.
template <> PX_HOT_KERNEL void MapRow<3>(const uint8_t* in, uint8_t* out, const std::vector<int>& cols) {
  const int* c = cols.data();
  const size_t n = cols.size();
  if (n == 0) return;
  const int lastSafe = c[n - 1] - 1; // columns are non-decreasing: below this, 4 bytes are in
  size_t i = 0;
  for (; i + 1 < n && c[i] <= lastSafe; ++i) {
    uint32_t v;
    std::memcpy(&v, in + 3 * size_t(c[i]), 4);
    std::memcpy(out + 3 * i, &v, 4);
  }
  for (; i < n; ++i) std::memcpy(out + 3 * i, in + 3 * size_t(c[i]), 3);
}

void MapRowBits(const uint8_t* in, uint8_t* out, const std::vector<int>& cols) {
  const size_t n = cols.size();
  std::memset(out, 0, (n + 7) / 8);
  for (size_t i = 0; i < n; ++i) {
    const int c = cols[i];
    if (in[c >> 3] & (0x80 >> (c & 7))) out[i >> 3] |= uint8_t(0x80 >> (i & 7));
  }
}

using RowMapper = void (*)(const uint8_t*, uint8_t*, const std::vector<int>&);

RowMapper MapperFor(int bitCount) {
  switch (bitCount) {
  case 1:
    return MapRowBits;
  case 8:
    return MapRow<1>;
  case 16:
    return MapRow<2>;
  case 24:
    return MapRow<3>;
  case 32:
    return MapRow<4>;
  case 48:
    return MapRow<6>;
  default:
    return nullptr;
  }
}

// Rows [0, Rows) through Body(first, last) on the pool. With a progress callback the rows go in
// waves, and after each wave the calling thread reports every row of it in order, so the callback
// sees the same percentages as a single-threaded loop and never runs on another thread.
template <class F>
void RunRows(int Rows, int64_t RowBytes, const TPxResampleProgress& Progress, F&& Body) {
  if (!Progress) {
    PxParallelRows(Rows, RowBytes, Body);
    return;
  }
  const int64_t minRows = kPxMinBandBytes / std::max<int64_t>(RowBytes, 1) + 1;
  const int wave = int(std::clamp<int64_t>(std::max<int64_t>(minRows * PxThreadLimit(), Rows / 16),
                                           1, std::max(Rows, 1)));
  for (int first = 0; first < Rows; first += wave) {
    const int last = std::min(Rows, first + wave);
    PxParallelRows(last - first, RowBytes, [&](int a, int b) { Body(first + a, first + b); });
    for (int j = first; j < last; ++j) Progress(int(double(j) * 100.0 / (double(Rows) + 0.5)));
  }
}

// Maps every row of Source into Dest (same format); rows repeated by an enlargement are copied
// from the row above within a band.
void MapPlane(const TPxBitmap& Source, TPxBitmap& Dest, const std::vector<int>& cols,
              const std::vector<int>& rows, const TPxResampleProgress& Progress) {
  const RowMapper map = MapperFor(Source.BitCount());
  if (!map) return;
  const size_t bytes = size_t((int64_t(Dest.Width()) * Dest.BitCount() + 7) / 8);
  RunRows(Dest.Height(), int64_t(bytes), Progress, [&](int first, int last) {
    for (int j = first; j < last; ++j) {
      if (j > first && rows[size_t(j)] == rows[size_t(j) - 1])
        std::memcpy(Dest.Scanline(j), Dest.Scanline(j - 1), bytes);
      else
        map(Source.Scanline(rows[size_t(j)]), Dest.Scanline(j), cols);
    }
  });
}

} // namespace

void PxResizeNearest(const TPxBitmap& Source, TPxBitmap& Dest,
                     const TPxResampleProgress& Progress) {
  if (Source.IsEmpty() || Dest.IsEmpty() || Source.PixelFormat() != Dest.PixelFormat()) return;
  const std::vector<int> cols = NearestMap(Source.Width(), Dest.Width());
  const std::vector<int> rows = NearestMap(Source.Height(), Dest.Height());
  Source.CopyPaletteTo(Dest);
  MapPlane(Source, Dest, cols, rows, Progress);
  const TPxBitmap* alpha = Source.AlphaChannelOpt();
  if (alpha && alpha->Width() == Source.Width() && alpha->Height() == Source.Height()) {
    TPxBitmap* destAlpha = Dest.AlphaChannel();
    MapPlane(*alpha, *destAlpha, cols, rows, {});
    destAlpha->SetFull(alpha->Full());
  } else {
    Dest.RemoveAlphaChannel();
  }
}

// ---- Filter kernels

namespace {

constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;
constexpr int kHalf = 1 << (kWeightBits - 1);

double Sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Cubic(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1)
    return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
            (8 * b + 24 * c)) /
           6;
  return 0;
}

struct Kernel {
  double support = 0;
  double (*value)(double) = nullptr;
};

// The filter a filter type stands for; rfNone for the unfiltered ones.
TResampleFilter Canonical(TResampleFilter f) {
  switch (f) {
  case rfTriangle:
  case rfLinear:
  case rfFastLinear:
  case rfBilinear:
  case rfWICLinear:
  case rfWICFant:
    return rfTriangle;
  case rfBicubic:
  case rfWICCubic:
  case rfWICCubicHQ:
    return rfBicubic;
  case rfHermite:
  case rfBell:
  case rfBSpline:
  case rfLanczos3:
  case rfMitchell:
    return f;
  default:
    return rfNone;
  }
}

Kernel KernelFor(TResampleFilter f) {
  switch (f) {
  case rfTriangle:
    return {1.0, [](double x) { return std::max(0.0, 1 - std::fabs(x)); }};
  case rfHermite:
    return {1.0, [](double x) {
              x = std::fabs(x);
              return x < 1 ? (2 * x - 3) * x * x + 1 : 0.0;
            }};
  case rfBell:
    return {1.5, [](double x) {
              x = std::fabs(x);
              if (x < 0.5) return 0.75 - x * x;
              if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
              return 0.0;
            }};
  case rfBSpline:
    return {2.0, [](double x) { return Cubic(x, 1, 0); }};
  case rfLanczos3:
    return {3.0, [](double x) { return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0.0; }};
  case rfMitchell:
    return {2.0, [](double x) { return Cubic(x, 1.0 / 3, 1.0 / 3); }};
  case rfBicubic:
    return {2.0, [](double x) { return Cubic(x, 0, 0.5); }}; // Catmull-Rom
  default:
    return {};
  }
}

// Taps of every output index along one axis.
struct Taps {
  std::vector<int> first;      // first source index
  std::vector<int> count;      // number of taps
  std::vector<int16_t> weight; // maxCount per output index
  int maxCount = 0;

  const int16_t* Weights(int i) const { return weight.data() + size_t(i) * size_t(maxCount); }
};

Taps MakeTaps(int in, int out, const Kernel& k) {
  Taps t;
  const double scale = double(in) / double(out);
  const double filterScale = std::max(scale, 1.0);
  const double support = k.support * filterScale;
  t.maxCount = std::min(int(std::ceil(support)) * 2 + 1, in);
  t.first.resize(size_t(out));
  t.count.resize(size_t(out));
  t.weight.assign(size_t(out) * size_t(t.maxCount), 0);
  std::vector<double> w(size_t(t.maxCount));
  for (int i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    int lo = std::max(int(center - support + 0.5), 0);
    int hi = std::min(int(center + support + 0.5), in);
    hi = std::min(hi, lo + t.maxCount);
    double sum = 0;
    for (int x = lo; x < hi; ++x) {
      w[size_t(x - lo)] = k.value((x - center + 0.5) / filterScale);
      sum += w[size_t(x - lo)];
    }
    int16_t* dst = t.weight.data() + size_t(i) * size_t(t.maxCount);
    if (hi <= lo || sum == 0) { // degenerate: take the nearest pixel
      lo = std::clamp(int(center), 0, in - 1);
      hi = lo + 1;
      w[0] = sum = 1;
    }
    int total = 0, largest = 0;
    for (int x = 0; x < hi - lo; ++x) {
      dst[x] = int16_t(std::lround(w[size_t(x)] / sum * kOne));
      total += dst[x];
      if (dst[x] > dst[largest]) largest = x;
    }
    dst[largest] = int16_t(dst[largest] + (kOne - total));
    t.first[size_t(i)] = lo;
    t.count[size_t(i)] = hi - lo;
  }
  return t;
}

inline uint8_t Clamp8(int32_t v) {
  v >>= kWeightBits;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One output row of the horizontal pass, N interleaved channels.
template <int N> PX_HOT_KERNEL void FilterRowH(const uint8_t* in, uint8_t* out, const Taps& t) {
  const int outCount = int(t.first.size());
  for (int x = 0; x < outCount; ++x) {
    const uint8_t* p = in + size_t(t.first[size_t(x)]) * N;
    const int16_t* w = t.Weights(x);
    const int n = t.count[size_t(x)];
    int32_t acc[N];
    for (int c = 0; c < N; ++c) acc[c] = kHalf;
    for (int k = 0; k < n; ++k, p += N) {
      const int32_t wk = w[k];
      for (int c = 0; c < N; ++c) acc[c] += int32_t(p[c]) * wk;
    }
    for (int c = 0; c < N; ++c) out[size_t(x) * N + c] = Clamp8(acc[c]);
  }
}

using HorizontalFn = void (*)(const uint8_t*, uint8_t*, const Taps&);

HorizontalFn HorizontalFor(int channels) {
  switch (channels) {
  case 1:
    return FilterRowH<1>;
  case 2:
    return FilterRowH<2>;
  case 3:
    return FilterRowH<3>;
  default:
    return FilterRowH<4>;
  }
}

// One output row of the vertical pass over Len bytes: whole-row multiply-adds, two taps at a
// time (16-bit operands, so the compiler can use its multiply-add instructions).
PX_HOT_KERNEL void FilterRowV(const uint8_t* const* rows, const int16_t* w, int n, size_t len, int32_t* acc,
                uint8_t* out) {
  std::fill(acc, acc + len, kHalf);
  int k = 0;
  for (; k + 1 < n; k += 2) {
    const uint8_t* r0 = rows[k];
    const uint8_t* r1 = rows[k + 1];
    const int16_t w0 = w[k], w1 = w[k + 1];
    for (size_t i = 0; i < len; ++i) acc[i] += int16_t(r0[i]) * w0 + int16_t(r1[i]) * w1;
  }
  if (k < n) {
    const uint8_t* r0 = rows[k];
    const int16_t w0 = w[k];
    for (size_t i = 0; i < len; ++i) acc[i] += int16_t(r0[i]) * w0;
  }
  for (size_t i = 0; i < len; ++i) out[i] = Clamp8(acc[i]);
}

// ---- Pixel layout of the filtered path

// How the source's pixels become the interleaved channels that are filtered, and back.
struct Layout {
  int bytesPerPixel = 0;            // of the image's rows
  int channels = 0;                 // filtered channels (alpha last when premultiplied)
  const TPxBitmap* alpha = nullptr; // separate alpha channel that is premultiplied in
  bool inlineAlpha = false;         // px32RGB with the alpha in its 4th byte
  bool Packs() const { return alpha || inlineAlpha; }
};

Layout LayoutFor(const TPxBitmap& s) {
  Layout l;
  l.bytesPerPixel = s.BitCount() / 8;
  l.channels = l.bytesPerPixel;
  const TPxBitmap* a = s.AlphaChannelOpt();
  if (a && !a->Full() && a->Width() == s.Width() && a->Height() == s.Height()) {
    l.alpha = a;
    l.channels = std::min(l.bytesPerPixel + 1, 4);
  } else if (s.PixelFormat() == px32RGB && s.AlphaLocation() == iaRGBA) {
    l.inlineAlpha = true;
  }
  return l;
}

inline uint8_t Premultiply(uint8_t c, uint8_t a) {
  const uint32_t v = uint32_t(c) * a + 128;
  return uint8_t((v + (v >> 8)) >> 8);
}

// Source row y as interleaved premultiplied channels.
void PackRow(const TPxBitmap& s, const Layout& l, int y, uint8_t* out) {
  const uint8_t* in = s.Scanline(y);
  const int w = s.Width();
  const int colour = l.inlineAlpha ? 3 : l.channels - 1;
  const uint8_t* a = l.alpha ? l.alpha->Scanline(y) : nullptr;
  for (int x = 0; x < w; ++x, in += l.bytesPerPixel, out += l.channels) {
    const uint8_t alpha = a ? a[x] : in[3];
    for (int c = 0; c < colour; ++c) out[c] = Premultiply(in[c], alpha);
    out[l.channels - 1] = alpha;
  }
}

struct Unpremultiplier {
  uint32_t scale[256]; // 255 / a in 16.16
  Unpremultiplier() {
    scale[0] = 0;
    for (int a = 1; a < 256; ++a) scale[a] = uint32_t((255u << 16) / unsigned(a));
  }
  uint8_t operator()(uint8_t c, uint8_t a) const {
    const uint32_t v = (uint32_t(c) * scale[a] + 0x8000) >> 16;
    return uint8_t(v > 255 ? 255 : v);
  }
};

void UnpackRow(const uint8_t* in, const Layout& l, TPxBitmap& d, TPxBitmap* dAlpha, int y) {
  static const Unpremultiplier unpremultiply;
  uint8_t* out = d.Scanline(y);
  uint8_t* a = dAlpha ? dAlpha->Scanline(y) : nullptr;
  const int w = d.Width();
  const int colour = l.inlineAlpha ? 3 : l.channels - 1;
  for (int x = 0; x < w; ++x, in += l.channels, out += l.bytesPerPixel) {
    const uint8_t alpha = in[l.channels - 1];
    for (int c = 0; c < colour; ++c) out[c] = unpremultiply(in[c], alpha);
    if (l.bytesPerPixel == 4) out[3] = alpha;
    if (a) a[x] = alpha;
  }
}

// ---- The two passes

class FilteredResize {
public:
  FilteredResize(const TPxBitmap& s, TPxBitmap& d, const Kernel& k)
      : fSrc(s), fDst(d), fLayout(LayoutFor(s)), fH(MakeTaps(s.Width(), d.Width(), k)),
        fV(MakeTaps(s.Height(), d.Height(), k)), fHorizontal(HorizontalFor(fLayout.channels)),
        fDstAlpha(fLayout.alpha ? d.AlphaChannel() : nullptr) {}

  // Output rows are independent: each band of them runs on its own thread with its own scratch
  // rows (a band that filters horizontally first starts its ring at its first window).
  void Run() {
    const bool verticalFirst = VerticalFirst();
    const int64_t work = int64_t(fSrc.Width() + fDst.Width()) * fLayout.channels *
                         std::max(fH.maxCount, fV.maxCount);
    PxParallelRows(fDst.Height(), work, [&](int first, int last) {
      if (verticalFirst)
        RunVerticalFirst(first, last);
      else
        RunHorizontalFirst(first, last);
    });
    if (fDstAlpha) fDstAlpha->SyncFull();
  }

private:
  // Scalar taps cost about four times a vectorised vertical tap.
  bool VerticalFirst() const {
    if (fLayout.Packs()) return false; // packing each source row once needs rows in order
    const double sw = fSrc.Width(), sh = fSrc.Height(), dw = fDst.Width(), dh = fDst.Height();
    const double th = fH.maxCount, tv = fV.maxCount;
    const double hFirst = sh * dw * th + 0.25 * dh * dw * tv;
    const double vFirst = dh * dw * th + 0.25 * dh * sw * tv;
    return vFirst < hFirst;
  }

  size_t RowBytes(int width) const { return size_t(width) * size_t(fLayout.channels); }

  // Filters a finished intermediate row horizontally into output row j.
  void Emit(const uint8_t* filtered, int j) {
    if (fLayout.Packs())
      UnpackRow(filtered, fLayout, fDst, fDstAlpha, j);
    else if (filtered != fDst.Scanline(j))
      std::memcpy(fDst.Scanline(j), filtered, RowBytes(fDst.Width()));
  }

  void RunVerticalFirst(int j0, int j1) {
    const int sw = fSrc.Width(), dw = fDst.Width();
    const bool sameWidth = sw == dw;
    std::vector<uint8_t> mid(RowBytes(sw));
    std::vector<int32_t> acc(RowBytes(sw));
    std::vector<const uint8_t*> rows(size_t(fV.maxCount));
    for (int j = j0; j < j1; ++j) {
      const int first = fV.first[size_t(j)], n = fV.count[size_t(j)];
      for (int k = 0; k < n; ++k) rows[size_t(k)] = fSrc.Scanline(first + k);
      uint8_t* out = fDst.Scanline(j);
      FilterRowV(rows.data(), fV.Weights(j), n, RowBytes(sw), acc.data(),
                 sameWidth ? out : mid.data());
      if (!sameWidth) fHorizontal(mid.data(), out, fH);
    }
  }

  void RunHorizontalFirst(int j0, int j1) {
    const int sh = fSrc.Height(), dw = fDst.Width();
    const bool sameWidth = fSrc.Width() == dw;
    // Ring of horizontally filtered source rows: the vertical windows only move down.
    const int ringRows = fV.maxCount;
    std::vector<uint8_t> ring(RowBytes(dw) * size_t(ringRows));
    std::vector<uint8_t> packed(fLayout.Packs() ? RowBytes(fSrc.Width()) : 0);
    std::vector<uint8_t> out(RowBytes(dw));
    std::vector<int32_t> acc(RowBytes(dw));
    std::vector<const uint8_t*> rows(size_t(fV.maxCount));
    int done = fV.first[size_t(j0)]; // source rows below this are not needed by the band
    for (int j = j0; j < j1; ++j) {
      const int first = fV.first[size_t(j)], n = fV.count[size_t(j)];
      for (; done < std::min(first + n, sh); ++done) {
        uint8_t* slot = ring.data() + RowBytes(dw) * size_t(done % ringRows);
        const uint8_t* in = fSrc.Scanline(done);
        if (fLayout.Packs()) {
          PackRow(fSrc, fLayout, done, packed.data());
          in = packed.data();
        }
        if (sameWidth)
          std::memcpy(slot, in, RowBytes(dw));
        else
          fHorizontal(in, slot, fH);
      }
      for (int k = 0; k < n; ++k)
        rows[size_t(k)] = ring.data() + RowBytes(dw) * size_t((first + k) % ringRows);
      uint8_t* target = fLayout.Packs() ? out.data() : fDst.Scanline(j);
      FilterRowV(rows.data(), fV.Weights(j), n, RowBytes(dw), acc.data(), target);
      Emit(target, j);
    }
  }

  const TPxBitmap& fSrc;
  TPxBitmap& fDst;
  Layout fLayout;
  Taps fH, fV;
  HorizontalFn fHorizontal;
  TPxBitmap* fDstAlpha; // written through Scanline only, so bands may share it
};

bool FilterableFormat(TPxPixelFormat f) {
  return f == px8g || f == px24RGB || f == px32RGB;
}

} // namespace

bool PxFilterSupported(const TPxBitmap& Source, TResampleFilter FilterType) {
  return Canonical(FilterType) != rfNone && FilterableFormat(Source.PixelFormat());
}

bool PxResample(const TPxBitmap& Source, TPxBitmap& Dest, int DestWidth, int DestHeight,
                TResampleFilter FilterType, const TPxResampleProgress& Progress) {
  if (&Source == &Dest || Source.IsEmpty()) return false;
  if (DestWidth == Source.Width() && DestHeight == Source.Height()) return Dest.Assign(Source);
  if (!Dest.Allocate(DestWidth, DestHeight, Source.PixelFormat())) return false;
  const bool inlineAlpha =
      Source.PixelFormat() == px32RGB && Source.AlphaLocation() == iaRGBA;
  if (!PxFilterSupported(Source, FilterType)) {
    PxResizeNearest(Source, Dest, Progress);
    if (inlineAlpha) Dest.SetAlphaLocation(iaRGBA);
    return true;
  }
  const TPxBitmap* alpha = Source.AlphaChannelOpt();
  if (alpha)
    Dest.AlphaChannel()->SetFull(true);
  else
    Dest.RemoveAlphaChannel();
  FilteredResize(Source, Dest, KernelFor(Canonical(FilterType))).Run();
  if (inlineAlpha) Dest.SetAlphaLocation(iaRGBA);
  return true;
}

} // namespace pixkit

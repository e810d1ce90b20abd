// TPixProc: the processing frame (format check, selection box), the scanline seed fill, and
// the colour and alpha casts built on them.
#include <algorithm>
#include <cstdlib>

#include "proc/pixproc.h"
#include "proc/pixproc_internal.h"

namespace pixkit {

using proc::Box;

// ---- Processing frame

namespace {

// Conversion candidates by current format, tried in order.
const std::vector<TPxPixelFormat>& Candidates(TPxPixelFormat f) {
  // The row number is the enum value of the current format, so a change in the order of
  // TPxPixelFormat must be mirrored here. Row 0 is empty and also serves values out of range.
  static const std::vector<TPxPixelFormat> table[] = {
      {},
      {px8g, px16g, px32f, px24RGB},
      {px24RGB, pxCMYK, px48RGB, pxCIELab},
      {px16g, px32f, px24RGB, pxCMYK, px48RGB},
      {px32f, px8g, px48RGB, px24RGB, pxCMYK},
      {pxCMYK, pxCIELab, px48RGB, px8p, px16g, px8g},
      {px16g, px8g, px24RGB, px48RGB, pxCIELab},
      {px24RGB, px48RGB, pxCIELab, px8g},
      {px24RGB, pxCMYK, pxCIELab, px16g},
      {px24RGB, pxCMYK, px48RGB, px8g},
      {px24RGB, pxCMYK, px48RGB, px8g},
  };
  const int i = int(f);
  return table[i >= 0 && i <= int(px32RGB) ? i : 0];
}

bool Allowed(TPxFormatSet set, TPxPixelFormat f) {
  return (set >> unsigned(f)) & 1u;
}

// The format an image must be converted to, pxNull when none applies.
TPxPixelFormat ConversionTarget(TPxPixelFormat f, TPxFormatSet allowed) {
  for (TPxPixelFormat c : Candidates(f))
    if (Allowed(allowed, c)) return c;
  // No row of the table lists px32RGB, so this loop is the one way to reach it. It takes the
  // highest allowed enum value when the row gave nothing.
  for (int c = int(px32RGB); c > int(pxNull); --c)
    if (Allowed(allowed, TPxPixelFormat(c))) return TPxPixelFormat(c);
  return pxNull;
}

} // namespace

// Wraps one operation: the constructor picks the bitmap to work on, the caller edits what Work()
// returns, and Finish() must follow even when Work() is null, because it also repaints and reports
// the end. With a selection the caller edits a copy of the box, so a cast can write whole runs
// without testing the mask; the mask is applied once, in Finish().
class TPixProc::Frame {
public:
  Frame(TPixProc& p, TPxFormatSet allowed) : fProc(p) {
    fImage = p.UsableBitmap();
    if (!fImage) throw EPxException("Active layer does not contain bitmap");
    // Saved before AcceptFormat, which may convert the image in place, so the undo step also
    // covers the conversion.
    if (p.AutoUndo) p.SaveUndo();
    if (fImage->IsEmpty() || !AcceptFormat(allowed)) return;
    fMask = p.Selection();
    if (fMask && proc::SelectionBox(*fMask, *fImage, fBox)) {
      // Taken after the conversion, so the copy already has an accepted format.
      fCopy = std::make_unique<TPxBitmap>(*fImage, fBox.x1, fBox.y1, fBox.x2, fBox.y2);
      fWork = fCopy.get();
    } else {
      fWork = fImage;
    }
  }

  // The image to work on; null when the operation does nothing.
  TPxBitmap* Work() const { return fWork; }

  // Writes the box copy back through the mask, repaints and reports the end.
  void Finish() {
    if (fCopy) {
      TPxBitmap* alpha = fCopy->AlphaChannelOpt();
      std::unique_ptr<TPxBitmap> keep;
      // An alpha channel that a cast created on the copy needs a counterpart in the image to land
      // in. Without alpha on the copy, the image's own channel is set aside during the copy and
      // put back unchanged.
      if (alpha)
        fImage->AlphaChannel();
      else
        keep = fImage->DetachAlphaChannel(); // the copy's colours only
      proc::MaskCopy(*fCopy, *fImage, 0, 0, fBox.x1, fBox.y1, fBox.Width(), fBox.Height(), *fMask,
                     fBox.x1, fBox.y1);
      if (keep) fImage->ReplaceAlphaChannel(std::move(keep));
      if (TPxBitmap* a = fImage->AlphaChannelOpt()) a->SyncFull();
      // fWork still points at the freed copy from here on, so Work() must not be used after
      // Finish().
      fCopy.reset();
    }
    fProc.ImageChanged();
    if (fProc.OnFinishWork) fProc.OnFinishWork(&fProc);
  }

private:
  bool AcceptFormat(TPxFormatSet allowed) {
    const TPxPixelFormat f = fImage->PixelFormat();
    // An empty set accepts any format. Otherwise a conversion needs AutoConversion, and
    // AcceptFormat reads the format back afterwards because the image counts as accepted only when
    // the target was reached.
    if (allowed == 0 || Allowed(allowed, f)) return true;
    if (!fProc.AutoConversion) return false;
    const TPxPixelFormat target = ConversionTarget(f, allowed);
    if (target == pxNull) return false;
    fImage->SetPixelFormat(target);
    return fImage->PixelFormat() == target;
  }

  TPixProc& fProc;
  TPxBitmap* fImage = nullptr;
  TPxBitmap* fWork = nullptr;
  const TPxMask* fMask = nullptr;
  Box fBox;
  std::unique_ptr<TPxBitmap> fCopy;
};

// ---- Scanline seed fill

namespace {

// One bit per pixel, rows of Stride bytes.
struct Region {
  int width = 0, height = 0;
  size_t stride = 0;
  std::vector<uint8_t> bits;
  Box box;

  void Allocate(int w, int h) {
    width = w, height = h;
    stride = size_t(w + 7) / 8;
    bits.assign(stride * size_t(h), 0);
  }
  uint8_t* Row(int y) { return bits.data() + stride * size_t(y); }
  const uint8_t* Row(int y) const { return bits.data() + stride * size_t(y); }
  bool Empty() const { return box.Empty(); }
};

// The leftmost pixel is the highest bit: x = 10 lies in byte 1 and is shifted down by 7 - 2 = 5,
// which matches the mask 0x80 >> 2 = 0x20 in SetBit.
inline bool Bit(const uint8_t* row, int x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void SetBit(uint8_t* row, int x) {
  row[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// Sets the bits from..to (inclusive).
void SetBits(uint8_t* row, int from, int to) {
  while (from <= to && (from & 7)) SetBit(row, from++);
  for (; from + 7 <= to; from += 8) row[from >> 3] = 0xFF;
  while (from <= to) SetBit(row, from++);
}

// Heckbert's fill over 4-connected spans. A span (y, xl, xr, dy) says that row y from xl to xr is
// filled and row y + dy is next to explore; spans that would reach outside the image are never
// pushed.
class SeedFill {
public:
  SeedFill(const TPxBitmap& image, TRGB seed, int tolerance, Region& region)
      : fImage(image), fRegion(region), fW(image.Width()), fH(image.Height()),
        fBpp(image.BitCount() / 8) {
    // A negative tolerance counts as 0. The limits are ints because they may leave the byte range:
    // 250 with a tolerance of 10 gives 240..260, and a byte would wrap.
    const int t = std::max(tolerance, 0);
    fLo[0] = seed.b - t, fLo[1] = seed.g - t, fLo[2] = seed.r - t;
    fHi[0] = seed.b + t, fHi[1] = seed.g + t, fHi[2] = seed.r + t;
  }

  void Run(int x, int y) {
    fStack.reserve(size_t(fW) * 2);
    Push(y, x, x, 1);
    // Popped first, since the stack is last in, first out. It names y + 1 as a made-up parent so
    // that the seed row itself is scanned. Push checks just the row to explore, so y + 1 may lie
    // below the image.
    Push(y + 1, x, x, -1);
    while (!fStack.empty()) {
      const Span s = fStack.back();
      fStack.pop_back();
      Scan(s.y + s.dy, s.xl, s.xr, s.dy);
    }
  }

private:
  struct Span {
    int y, xl, xr, dy;
  };

  void Push(int y, int xl, int xr, int dy) {
    const int next = y + dy;
    if (next < 0 || next >= fH) return;
    if (fStack.size() == fStack.capacity()) fStack.reserve(fStack.size() + size_t(fW) * 2);
    fStack.push_back({y, xl, xr, dy});
  }

  bool Near(const uint8_t* p) const {
    return p[0] >= fLo[0] && p[0] <= fHi[0] && p[1] >= fLo[1] && p[1] <= fHi[1] && p[2] >= fLo[2] &&
           p[2] <= fHi[2];
  }

  // The box must cover each bit that is set, because Dilate and ForEachRun look no further than
  // the box.
  void Mark(int y, int from, int to) {
    Box& b = fRegion.box;
    if (b.Empty()) {
      b = Box{from, y, to, y};
      return;
    }
    b.x1 = std::min(b.x1, from), b.x2 = std::max(b.x2, to);
    b.y1 = std::min(b.y1, y), b.y2 = std::max(b.y2, y);
  }

  // Explores row y below (dy = 1) or above (dy = -1) the filled span x1..x2 of row y - dy.
  void Scan(int y, int x1, int x2, int dy) {
    const uint8_t* row = fImage.Scanline(y);
    uint8_t* bits = fRegion.Row(y);
    // A filled pixel is no longer fillable, which is what ends the fill when spans lead back to
    // rows already visited.
    auto fillable = [&](int x) { return !Bit(bits, x) && Near(row + size_t(x) * size_t(fBpp)); };
    // Example: the parent is 10..20 and row y matches at 7..12 and 15..23. The walk left finds 7
    // and pushes 7..9 back towards the parent's row; the first run pushes 7..12 onwards. The
    // search then stops at 15, and the second run pushes 15..23 onwards and 21..23 back.
    int x = x1;
    while (x >= 0 && fillable(x)) --x;
    const bool leftRun = x < x1;
    int left = x + 1;
    if (leftRun) {
      SetBits(bits, left, x1);
      Mark(y, left, x1);
      // Pixels beyond the parent's ends may have unexplored neighbours on the parent's side too,
      // hence the reversed direction.
      if (left < x1) Push(y, left, x1 - 1, -dy); // leak on the left
      x = x1 + 1;
    }
    bool inRun = leftRun;
    do {
      if (inRun) {
        const int start = x;
        while (x < fW && fillable(x)) ++x;
        if (x > start) {
          SetBits(bits, start, x - 1);
          Mark(y, start, x - 1);
        }
        Push(y, left, x - 1, dy);
        if (x > x2 + 1) Push(y, x2 + 1, x - 1, -dy); // leak on the right
      }
      for (++x; x <= x2; ++x) { // over the parent's filled part, a byte at a time
        while ((x & 7) == 0 && x + 7 <= x2 && bits[x >> 3] == 0xFF) x += 8;
        // The byte skip can carry x to x2 + 1, which may equal the width, so the range is tested
        // before the pixel is read.
        if (x > x2 || fillable(x)) break;
      }
      left = x;
      inRun = true;
    } while (x <= x2);
  }

  const TPxBitmap& fImage;
  Region& fRegion;
  const int fW, fH, fBpp;
  int fLo[3], fHi[3];
  std::vector<Span> fStack;
};

TRGB SeedColour(const TPxBitmap& image, int x, int y, int sampleSize) {
  const int bpp = image.BitCount() / 8;
  auto at = [&](int px, int py) {
    const uint8_t* p = image.Scanline(py) + size_t(px) * size_t(bpp);
    return TRGB{p[0], p[1], p[2]};
  };
  if (sampleSize < 2) return at(x, y);
  // The square is 2 * half + 1 pixels wide, so sizes 2 and 3 both give 3 x 3. It is clipped at the
  // edges: a corner seed in a larger image averages 4 pixels. n is at least 1 because FillRegion
  // has checked that the seed is inside.
  const int half = sampleSize / 2;
  int64_t sum[3] = {0, 0, 0}, n = 0;
  for (int py = std::max(y - half, 0); py <= std::min(y + half, image.Height() - 1); ++py)
    for (int px = std::max(x - half, 0); px <= std::min(x + half, image.Width() - 1); ++px) {
      const TRGB c = at(px, py);
      sum[0] += c.b, sum[1] += c.g, sum[2] += c.r, ++n;
    }
  return TRGB{uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)};
}

// One-pixel dilation of the region (the 3 x 3 block around every filled pixel).
void Dilate(Region& r) {
  // Written to a second region, because bits added to r itself would be met again by the scan and
  // grow further.
  Region grown;
  grown.Allocate(r.width, r.height);
  const Box b = r.box;
  for (int y = b.y1; y <= b.y2; ++y) {
    const uint8_t* row = r.Row(y);
    for (int x = b.x1; x <= b.x2; ++x) {
      if (!Bit(row, x)) continue;
      for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, r.height - 1); ++yy)
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, r.width - 1); ++xx)
          SetBit(grown.Row(yy), xx);
    }
  }
  grown.box = Box{std::max(b.x1 - 1, 0), std::max(b.y1 - 1, 0), std::min(b.x2 + 1, r.width - 1),
                  std::min(b.y2 + 1, r.height - 1)};
  r = std::move(grown);
}

// The region of pixels connected to (x, y) within the tolerance; empty outside the image.
Region FillRegion(const TPxBitmap& image, int x, int y, int tolerance, int sampleSize,
                  bool maxFilter) {
  Region r;
  if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return r;
  r.Allocate(image.Width(), image.Height());
  // The colour test reads the first three bytes of a pixel, so the image must be px24RGB or
  // px32RGB, as the formats allowed by CastColor and CastAlpha ensure.
  SeedFill(image, SeedColour(image, x, y, sampleSize), tolerance, r).Run(x, y);
  if (maxFilter && !r.Empty()) Dilate(r);
  return r;
}

// Calls f(y, from, to) for every run of region pixels (from..to inclusive), row by row.
template <class F> void ForEachRun(const Region& r, F f) {
  const int end = r.box.x2;
  // A byte may be taken whole only if all 8 pixels lie within the box, so that a run cannot reach
  // past end.
  auto wholeByte = [end](int x) { return (x & 7) == 0 && x + 7 <= end; };
  for (int y = r.box.y1; y <= r.box.y2; ++y) {
    const uint8_t* bits = r.Row(y);
    int x = r.box.x1;
    while (x <= end) {
      if (wholeByte(x) && bits[x >> 3] == 0) {
        x += 8;
        continue;
      }
      if (!Bit(bits, x)) {
        ++x;
        continue;
      }
      const int from = x;
      while (x <= end) {
        if (wholeByte(x) && bits[x >> 3] == 0xFF)
          x += 8;
        else if (Bit(bits, x))
          ++x;
        else
          break;
      }
      f(y, from, x - 1);
    }
  }
}

uint8_t ClampAlpha(int a) {
  return uint8_t(std::clamp(a, 0, 255));
}

} // namespace

// ---- The casts

void TPixProc::CastColor(int BmpX, int BmpY, TColor NewColor, int Tolerance, int SampleSize,
                         bool MaxFilter, int NewAlpha) {
  Frame frame(*this, PxFormats({px24RGB, px32RGB}));
  if (TPxBitmap* work = frame.Work()) {
    // The whole region is known before the first pixel changes, so the new colour cannot affect
    // what counts as connected.
    const Region region = FillRegion(*work, BmpX, BmpY, Tolerance, SampleSize, MaxFilter);
    const bool recolour = NewColor != clNone;
    const TRGB c = TColor2TRGB(NewColor);
    TPxBitmap* alpha = work->AlphaChannelOpt();
    const bool setAlpha = NewAlpha >= 0 && alpha;
    const uint8_t a = ClampAlpha(NewAlpha);
    if (work->PixelFormat() == px32RGB) {
      // A negative NewAlpha leaves the alpha channel alone, but the fourth byte of px32RGB is
      // still written, as 255.
      const uint8_t byte3 = NewAlpha < 0 ? 255 : a;
      ForEachRun(region, [&](int y, int from, int to) {
        TRGBA* p = work->PPixels_px32RGB(0, y);
        const TRGBA value{c.b, c.g, c.r, byte3};
        for (int x = from; x <= to; ++x) {
          if (recolour)
            p[x] = value;
          else
            p[x].a = byte3;
        }
        if (setAlpha) std::fill(alpha->Scanline(y) + from, alpha->Scanline(y) + to + 1, a);
      });
    } else {
      ForEachRun(region, [&](int y, int from, int to) {
        if (recolour)
          std::fill(work->PPixels_px24RGB(from, y), work->PPixels_px24RGB(to, y) + 1, c);
        if (setAlpha) std::fill(alpha->Scanline(y) + from, alpha->Scanline(y) + to + 1, a);
      });
    }
    if (alpha) alpha->SyncFull();
  }
  frame.Finish();
}

void TPixProc::CastAlpha(int BmpX, int BmpY, int NewAlpha, int Tolerance, int SampleSize,
                         bool MaxFilter, TColor ColorFill) {
  Frame frame(*this, PxFormats({px24RGB}));
  if (TPxBitmap* work = frame.Work()) {
    // Creates the channel when there is none, whereas CastColor sets alpha just where a channel
    // exists. Finish() then carries the new channel from a box copy to the image.
    TPxBitmap* alpha = work->AlphaChannel();
    const Region region = FillRegion(*work, BmpX, BmpY, Tolerance, SampleSize, MaxFilter);
    const uint8_t a = ClampAlpha(NewAlpha);
    const bool recolour = ColorFill != clNone;
    const TRGB c = TColor2TRGB(ColorFill);
    ForEachRun(region, [&](int y, int from, int to) {
      std::fill(alpha->Scanline(y) + from, alpha->Scanline(y) + to + 1, a);
      if (recolour) std::fill(work->PPixels_px24RGB(from, y), work->PPixels_px24RGB(to, y) + 1, c);
    });
    alpha->SyncFull();
  }
  frame.Finish();
}

// Pixels whose three channels lie between MinColor and MaxColor, both ends included, get the new
// alpha; the others keep theirs.
void TPixProc::SetTransparentColors(TRGB MinColor, TRGB MaxColor, int Alpha) {
  Frame frame(*this, PxFormats({px1g, px24RGB, px32RGB}));
  if (TPxBitmap* work = frame.Work()) {
    TPxBitmap* alpha = work->AlphaChannel();
    const uint8_t a = ClampAlpha(Alpha);
    const int w = work->Width();
    if (work->PixelFormat() == px1g) {
      // One-bit pixels have no range to test: a nonzero MinColor.r picks the set bits, zero picks
      // the clear ones, and MaxColor plays no part.
      const bool white = MinColor.r != 0;
      for (int y = 0; y < work->Height(); ++y) {
        const uint8_t* row = work->Scanline(y);
        uint8_t* out = alpha->Scanline(y);
        for (int x = 0; x < w; ++x)
          if (Bit(row, x) == white) out[x] = a;
      }
    } else {
      const int bpp = work->BitCount() / 8;
      for (int y = 0; y < work->Height(); ++y) {
        const uint8_t* p = work->Scanline(y);
        uint8_t* out = alpha->Scanline(y);
        for (int x = 0; x < w; ++x, p += bpp)
          if (p[0] >= MinColor.b && p[0] <= MaxColor.b && p[1] >= MinColor.g &&
              p[1] <= MaxColor.g && p[2] >= MinColor.r && p[2] <= MaxColor.r)
            out[x] = a;
      }
      if (work->PixelFormat() == px32RGB) work->SynchronizeRGBA(false, false);
    }
    alpha->SyncFull();
  }
  frame.Finish();
}

// Works without Frame, so the selection has no effect and OnFinishWork is not called; the whole
// image is changed.
void TPixProc::RemoveAlphaChannel(bool Merge) {
  TPxBitmap* image = UsableBitmap();
  if (!image || image->IsEmpty()) return;
  image->RemoveAlphaChannel(Merge, BackgroundColor());
  ImageChanged();
}

} // namespace pixkit

// Variance-based box splitting on a 5-bit-per-channel histogram.
//
// A box is a range of histogram bins per channel. Its spread is its sum of squared deviations
// (in bin units) over the image's pixel count. The box with the largest spread is split along
// the channel whose cut leaves the smallest total spread, at the bin that maximises the variance
// between the two halves.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "ops/quantizer.h"

namespace pixkit {

void TPxQuantizer::TMedianCut::AddImage(const TPxBitmap& Source) {
  const int step = Source.PixelFormat() == px32RGB ? 4 : 3;
  const int w = Source.Width();
  uint32_t* hist = Hist.data();
  uint64_t* sums = Sums.data();
  for (int y = 0; y < Source.Height(); ++y) {
    const uint8_t* p = Source.Scanline(y);
    for (int x = 0; x < w; ++x, p += step) {
      const int cell = Cell(p[2] >> 3, p[1] >> 3, p[0] >> 3);
      ++hist[cell];
      uint64_t* s = sums + 3 * cell;
      s[0] += p[2];
      s[1] += p[1];
      s[2] += p[0];
    }
  }
  Pixels += uint64_t(w) * uint64_t(std::max(Source.Height(), 0));
}

// Marginals from the 3D table within the box's bounds; then the bounds shrink to the non-empty
// bins and count, means and spread follow.
void TPxQuantizer::TMedianCut::Rebuild(TBox& Box) const {
  for (auto& h : Box.Hist) std::fill(std::begin(h), std::end(h), 0);
  for (int r = Box.Lower[0]; r < Box.Upper[0]; ++r)
    for (int g = Box.Lower[1]; g < Box.Upper[1]; ++g) {
      const uint32_t* row = Hist.data() + Cell(r, g, 0);
      for (int b = Box.Lower[2]; b < Box.Upper[2]; ++b) {
        const uint32_t n = row[b];
        if (!n) continue;
        Box.Hist[0][r] += n;
        Box.Hist[1][g] += n;
        Box.Hist[2][b] += n;
      }
    }
  Box.Count = 0;
  double spread = 0;
  for (int c = 0; c < 3; ++c) {
    const uint64_t* h = Box.Hist[c];
    int lo = Box.Lower[c], hi = Box.Upper[c];
    while (lo < hi && h[lo] == 0) ++lo;
    while (hi > lo && h[hi - 1] == 0) --hi;
    Box.Lower[c] = lo;
    Box.Upper[c] = hi;
    uint64_t count = 0;
    double sum = 0, sum2 = 0;
    for (int i = lo; i < hi; ++i) {
      count += h[i];
      sum += double(i) * double(h[i]);
      sum2 += double(i) * double(i) * double(h[i]);
    }
    Box.Count = count;
    Box.Mean[c] = count ? sum / double(count) : 0;
    spread += sum2 - Box.Mean[c] * Box.Mean[c] * double(count);
  }
  Box.Spread = Pixels ? std::max(spread, 0.0) / double(Pixels) : 0;
}

// Cuts the box after the bin that maximises n1 / (n - n1) * (m - m1)^2, the variance between
// the part below the cut (n1 pixels of mean m1) and the whole box (n pixels of mean m).
bool TPxQuantizer::TMedianCut::SplitAlong(const TBox& Box, int Channel, TBox& Low,
                                          TBox& High) const {
  const int lower = Box.Lower[Channel], upper = Box.Upper[Channel];
  if (upper - lower <= 1) return false;
  const double m = Box.Mean[Channel];
  const double n = double(Box.Count);
  const int first = int(std::lround((lower + m) / 2)), last = int(std::lround((upper + m) / 2));
  const uint64_t* h = Box.Hist[Channel];
  uint64_t count = 0;
  double sum = 0, bestScore = -1;
  int cut = -1;
  for (int g = lower; g < upper && g <= last; ++g) {
    count += h[g];
    sum += double(g) * double(h[g]);
    if (count == Box.Count) break;
    if (g < first || count == 0) continue;
    const double d = m - sum / double(count);
    const double score = double(count) / (n - double(count)) * d * d;
    if (score > bestScore) {
      bestScore = score;
      cut = g;
    }
  }
  if (cut < 0) return false;
  Low = Box;
  High = Box;
  Low.Upper[Channel] = cut + 1;
  High.Lower[Channel] = cut + 1;
  Rebuild(Low);
  Rebuild(High);
  return Low.Count > 0 && High.Count > 0;
}

bool TPxQuantizer::TMedianCut::Split(int BoxIndex) {
  TBox& box = Boxes[size_t(BoxIndex)];
  TBox bestLow, bestHigh, low, high;
  double bestScore = kNoSplit;
  for (int c = 0; c < 3; ++c) {
    if (!SplitAlong(box, c, low, high)) continue;
    const double score = low.Spread + high.Spread;
    if (score < bestScore) {
      bestScore = score;
      bestLow = low;
      bestHigh = high;
    }
  }
  if (bestScore >= kNoSplit) {
    box.Spread = 0;
    return false;
  }
  box = bestLow;
  Boxes.push_back(bestHigh);
  return true;
}

int TPxQuantizer::TMedianCut::Build(int ColorCount, TRGB* Palette) {
  const int wanted = std::clamp(ColorCount, 1, 256);
  Boxes.clear();
  Boxes.reserve(size_t(wanted));
  TBox all;
  for (int c = 0; c < 3; ++c) all.Upper[c] = 32;
  Rebuild(all);
  Boxes.push_back(all);
  while (int(Boxes.size()) < wanted) {
    int best = -1;
    double bestSpread = 0;
    for (int i = 0; i < int(Boxes.size()); ++i)
      if (Boxes[size_t(i)].Spread > bestSpread) {
        bestSpread = Boxes[size_t(i)].Spread;
        best = i;
      }
    if (best < 0) break;
    Split(best);
  }

  // Each entry is the mean colour of the box's pixels; the cells of a box map to its entry.
  Colors.assign(Boxes.size(), TRGB{});
  Table.assign(32768, -1);
  for (size_t k = 0; k < Boxes.size(); ++k) {
    const TBox& box = Boxes[k];
    uint64_t s[3] = {}, count = 0;
    for (int r = box.Lower[0]; r < box.Upper[0]; ++r)
      for (int g = box.Lower[1]; g < box.Upper[1]; ++g)
        for (int b = box.Lower[2]; b < box.Upper[2]; ++b) {
          const int cell = Cell(r, g, b);
          Table[size_t(cell)] = int16_t(k);
          count += Hist[size_t(cell)];
          for (int c = 0; c < 3; ++c) s[c] += Sums[size_t(3 * cell + c)];
        }
    if (count) {
      auto mean = [&](int c) { return uint8_t((s[c] + count / 2) / count); };
      Colors[k] = CreateRGB(mean(0), mean(1), mean(2));
    }
    Palette[k] = Colors[k];
  }
  return int(Boxes.size());
}

int TPxQuantizer::TMedianCut::NearestColor(int Cell) const {
  const int r = (Cell >> 10 << 3) + 4, g = ((Cell >> 5 & 31) << 3) + 4, b = ((Cell & 31) << 3) + 4;
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < int(Colors.size()); ++i) {
    const TRGB c = Colors[size_t(i)];
    const int d = (c.r - r) * (c.r - r) + (c.g - g) * (c.g - g) + (c.b - b) * (c.b - b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

int TPxQuantizer::TMedianCut::Index(TRGB Color) const {
  const int cell = Cell(Color.r >> 3, Color.g >> 3, Color.b >> 3);
  // Filled on first use; concurrent lookups may both compute the same entry.
  std::atomic_ref<int16_t> entry(Table[size_t(cell)]);
  int16_t index = entry.load(std::memory_order_relaxed);
  if (index < 0) {
    index = int16_t(NearestColor(cell));
    entry.store(index, std::memory_order_relaxed);
  }
  return index;
}

} // namespace pixkit

// NeuQuant: the self-organising network colour quantizer of A. Dekker (1994), with as many
// neurons as palette entries.
//
// Values are fixed point: colours carry 4 extra bits while learning (kNetBiasShift), learning
// rates 10 bits (kAlphaBiasShift) and frequencies 16 bits (kIntBiasShift).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ops/quantizer.h"

namespace pixkit {

namespace {

constexpr int kNetBiasShift = 4;
constexpr int kCycles = 100;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;                      // 1/1024
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift); // beta * gamma
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift); // 2^18
constexpr int kPrimes[4] = {499, 491, 487, 503};

// The contest runs once per sample over every neuron; on x86-64 an AVX2 build of it is picked
// at load time when the processor has AVX2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__APPLE__)
#define PX_CONTEST_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PX_CONTEST_CLONES
#endif

} // namespace

TPxQuantizer::TNeuQuant::TNeuQuant(int Size) : NetSize(std::clamp(Size, 1, 256)) {
  for (int i = 0; i < NetSize; ++i) {
    const int v = (i << (kNetBiasShift + 8)) / NetSize;
    Net[0][i] = Net[1][i] = Net[2][i] = v;
    Freq[i] = kIntBias / NetSize;
    Bias[i] = 0;
  }
}

int TPxQuantizer::TNeuQuant::SamplingFactor(int64_t Pixels, int Quality) {
  if (Quality >= 0) {
    const int q = std::min(Quality, 100);
    return int((100 - q) / 100.0 * 29) + 1;
  }
  if (Pixels < 2000) return 1;
  const double f = std::round(13.0 * double(Pixels - 2000) / 148000.0 + 2.0);
  return int(std::clamp(f, 1.0, 30.0));
}

// Finds the closest neuron, moves every neuron's frequency and bias, and returns the neuron
// whose biased distance is smallest (the first of equals, for both).
// Each distance is paired with its neuron as distance * 256 + index, so one minimum gives the
// first neuron of the smallest distance. This cannot overflow: a distance is at most 3 * 4080
// and a biased one lies within 2^19 of it.
PX_CONTEST_CLONES int TPxQuantizer::TNeuQuant::Contest(int b, int g, int r) {
  const int *nb = Net[0], *ng = Net[1], *nr = Net[2];
  int best = 0x7FFFFFFF, bestbias = 0x7FFFFFFF;
  for (int i = 0; i < NetSize; ++i) {
    const int d = std::abs(nb[i] - b) + std::abs(ng[i] - g) + std::abs(nr[i] - r);
    const int bd = d - (Bias[i] >> (kIntBiasShift - kNetBiasShift));
    best = std::min(best, d * 256 + i);
    bestbias = std::min(bestbias, bd * 256 + i);
    const int betafreq = Freq[i] >> kBetaShift;
    Freq[i] -= betafreq;
    Bias[i] += betafreq << kGammaShift;
  }
  const int bestpos = best & 255;
  Freq[bestpos] += kBeta;
  Bias[bestpos] -= kBetaGamma;
  return bestbias & 255;
}

void TPxQuantizer::TNeuQuant::AlterSingle(int alpha, int i, int b, int g, int r) {
  Net[0][i] -= alpha * (Net[0][i] - b) / kInitAlpha;
  Net[1][i] -= alpha * (Net[1][i] - g) / kInitAlpha;
  Net[2][i] -= alpha * (Net[2][i] - r) / kInitAlpha;
}

void TPxQuantizer::TNeuQuant::AlterNeighbours(int rad, int i, int b, int g, int r) {
  const int lo = std::max(i - rad, -1), hi = std::min(i + rad, NetSize);
  auto move = [&](int n, int a) {
    Net[0][n] -= a * (Net[0][n] - b) / kAlphaRadBias;
    Net[1][n] -= a * (Net[1][n] - g) / kAlphaRadBias;
    Net[2][n] -= a * (Net[2][n] - r) / kAlphaRadBias;
  };
  int j = i + 1, k = i - 1, q = 0;
  while (j < hi || k > lo) {
    const int a = RadPower[++q];
    if (j < hi) move(j++, a);
    if (k > lo) move(k--, a);
  }
}

void TPxQuantizer::TNeuQuant::SetRadPower(int rad, int alpha) {
  for (int i = 0; i < rad; ++i)
    RadPower[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
}

void TPxQuantizer::TNeuQuant::Learn(const TPxBitmap& Source, int SampleFactor) {
  const int w = Source.Width();
  const int64_t pixels = int64_t(w) * Source.Height();
  if (pixels <= 0) return;
  const int factor = std::clamp(SampleFactor, 1, 30);
  const int pixelBytes = Source.PixelFormat() == px32RGB ? 4 : 3;
  const int alphadec = 30 + (factor - 1) / 3;
  const int64_t samples = pixels / factor;
  // At least 1, so that images with fewer samples than cycles still learn (and never divide
  // by zero).
  const int64_t delta = std::max<int64_t>(samples / kCycles, 1);

  // The step through the pixels is the first prime that does not divide the byte length, so
  // the walk visits every pixel before it repeats.
  const int64_t byteLength = pixels * 3;
  int64_t step = kPrimes[3];
  for (int i = 0; i < 3; ++i)
    if (byteLength % kPrimes[i] != 0) {
      step = kPrimes[i];
      break;
    }
  step %= pixels;

  int alpha = kInitAlpha;
  int radius = (NetSize >> 3) * kRadiusBias;
  int rad = radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  SetRadPower(rad, alpha);

  int64_t pos = 0;
  for (int64_t i = 0; i < samples;) {
    const uint8_t* p = Source.Scanline(int(pos / w)) + (pos % w) * pixelBytes;
    const int b = p[0] << kNetBiasShift, g = p[1] << kNetBiasShift, r = p[2] << kNetBiasShift;
    const int j = Contest(b, g, r);
    AlterSingle(alpha, j, b, g, r);
    if (rad) AlterNeighbours(rad, j, b, g, r);
    pos += step;
    if (pos >= pixels) pos -= pixels;
    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alphadec;
      radius -= radius / kRadiusDec;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      SetRadPower(rad, alpha);
    }
  }
}

void TPxQuantizer::TNeuQuant::Finish(TRGB* Palette) {
  for (int i = 0; i < NetSize; ++i) {
    for (int c = 0; c < 3; ++c)
      Network[i][c] = std::clamp((Net[c][i] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255);
    Network[i][3] = i;
    Palette[i] = TRGB{uint8_t(Network[i][0]), uint8_t(Network[i][1]), uint8_t(Network[i][2])};
  }

  // Selection sort by green; NetIndex[g] is where the search for green g starts.
  int previous = 0, start = 0;
  const int last = NetSize - 1;
  for (int i = 0; i < NetSize; ++i) {
    int smallpos = i, smallval = Network[i][1];
    for (int j = i + 1; j < NetSize; ++j)
      if (Network[j][1] < smallval) {
        smallpos = j;
        smallval = Network[j][1];
      }
    if (smallpos != i) std::swap(Network[i], Network[smallpos]);
    if (smallval != previous) {
      NetIndex[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < smallval; ++j) NetIndex[j] = i;
      previous = smallval;
      start = i;
    }
  }
  NetIndex[previous] = (start + last) >> 1;
  for (int j = previous + 1; j < 256; ++j) NetIndex[j] = last;
}

int TPxQuantizer::TNeuQuant::Search(TRGB Color) const {
  const int b = Color.b, g = Color.g, r = Color.r;
  int bestd = 1000, best = 0;
  int i = NetIndex[g], j = i - 1;
  while (i < NetSize || j >= 0) {
    if (i < NetSize) {
      const int* p = Network[i];
      int dist = p[1] - g;
      if (dist >= bestd) {
        i = NetSize;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
    if (j >= 0) {
      const int* p = Network[j];
      int dist = g - p[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
  }
  return best;
}

} // namespace pixkit

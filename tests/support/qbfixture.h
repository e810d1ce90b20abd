// Test images made in code, shared by the tests and the benchmarks (header only: the benchmarks
// link nothing but Pixkit and Google Benchmark).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "model/pxbitmaps.h"

namespace qbfixture {

using pixkit::TPxBitmap;
using pixkit::TRGB;

// A deterministic stand-in for a photograph: a sky gradient over textured ground, a few shaded
// discs with hard edges, and sensor noise of the given standard deviation. Compresses and
// quantizes about as a real photograph does.
inline TPxBitmap PhotoLike(int w, int h, float sigma = 2.0f, uint32_t seed = 1) {
  TPxBitmap b(w, h, pixkit::px24RGB);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f, sigma);
  struct Disc {
    float cx, cy, r, cr, cg, cb;
  };
  const Disc discs[] = {{0.30f, 0.62f, 0.16f, 200, 60, 40},
                        {0.68f, 0.55f, 0.12f, 230, 190, 60},
                        {0.52f, 0.80f, 0.09f, 90, 70, 160},
                        {0.82f, 0.22f, 0.07f, 250, 240, 220}};
  auto px = [](float v) { return uint8_t(std::clamp(int(v + 0.5f), 0, 255)); };
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    const float fy = float(y) / float(h);
    for (int x = 0; x < w; ++x) {
      const float fx = float(x) / float(w);
      float r, g, bl;
      const float horizon = 0.42f + 0.04f * std::sin(fx * 9.0f);
      if (fy < horizon) { // sky: deep blue to pale near the horizon
        const float t = fy / horizon;
        r = 40 + 150 * t;
        g = 90 + 120 * t;
        bl = 200 + 40 * t;
      } else { // ground: greens and browns with a soft texture
        const float t = (fy - horizon) / (1 - horizon);
        const float tex = 0.5f + 0.25f * std::sin(fx * 40 + std::sin(fy * 23) * 3) +
                          0.25f * std::sin(fy * 61 + fx * 7);
        r = 70 + 60 * tex + 40 * t;
        g = 110 + 50 * tex - 30 * t;
        bl = 40 + 20 * tex;
      }
      for (const Disc& d : discs) {
        const float dx = (fx - d.cx) / d.r, dy = (fy - d.cy) / d.r * float(h) / float(w);
        const float d2 = dx * dx + dy * dy;
        if (d2 < 1) { // shaded sphere lit from the top left
          const float nz = std::sqrt(1 - d2),
                      shade = std::clamp(0.25f + 0.75f * (0.6f * nz - 0.5f * dx - 0.6f * dy), 0.1f,
                                         1.0f);
          r = d.cr * shade;
          g = d.cg * shade;
          bl = d.cb * shade;
        }
      }
      row[x] = pixkit::CreateRGB(px(r + noise(rng)), px(g + noise(rng)), px(bl + noise(rng)));
    }
  }
  return b;
}

// A screenshot-like image: 200 flat colours in bands and blocks.
inline TPxBitmap FewColours(int w, int h) {
  TPxBitmap b(w, h, pixkit::px24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int x = 0; x < w; ++x) {
      const int k = (x / 37 + y / 23 * 7) % 200;
      row[x] = pixkit::CreateRGB(uint8_t(k * 41), uint8_t(k * 13 + 7), uint8_t(255 - k));
    }
  }
  return b;
}

// Every sample random (the worst case for any compression), repeatable from the seed.
inline TPxBitmap Noise(int w, int h, uint32_t seed = 12345) {
  TPxBitmap b(w, h, pixkit::px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int i = 0; i < w * 3; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = uint8_t(seed >> 24);
    }
  }
  return b;
}

// Gives an image an alpha channel: a diagonal ramp from transparent at the top left to opaque,
// so every alpha value occurs.
inline void AddAlphaRamp(TPxBitmap& b) {
  const int w = b.Width(), h = b.Height();
  TPxBitmap* alpha = b.AlphaChannel();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = alpha->Scanline(y);
    for (int x = 0; x < w; ++x) row[x] = uint8_t(int64_t(x + y) * 255 / std::max(1, w + h - 2));
  }
  alpha->SetFull(false);
}

// A 256-colour palette image of smooth areas with a little noise.
inline TPxBitmap Palette256(int w, int h, uint32_t seed = 12345) {
  TPxBitmap b(w, h, pixkit::px8p);
  for (int i = 0; i < 256; ++i) b.SetPalette(i, pixkit::CreateRGB(uint8_t(i), uint8_t(i / 2), 7));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = uint8_t((x / 16 + y / 16) + (seed >> 30));
    }
  }
  return b;
}

} // namespace qbfixture

// Exact colour + alpha palettes.
#include "ops/pxpalette.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/pxsettings.h"

#include "ops/quantizer.h"

namespace pixkit {

// The result keeps the Alpha pointer, not a copy, so that bitmap must outlive it. The null result
// tests false, which the functions below read as fully opaque.
TPxAlphaRows PxAlphaRowsOf(const TPxBitmap& Image, const TPxBitmap* Alpha) {
  if (!Alpha || Alpha->PixelFormat() != px8g || Alpha->Width() != Image.Width() ||
      Alpha->Height() != Image.Height())
    return nullptr;
  return [Alpha](int y) { return Alpha->Scanline(y); };
}

bool PxHasTransparency(const TPxAlphaRows& Alpha, int Width, int Height) {
  if (!Alpha) return false;
  for (int y = 0; y < Height; ++y) {
    const uint8_t* a = Alpha(y);
    if (std::any_of(a, a + Width, [](uint8_t v) { return v != 255; })) return true;
  }
  return false;
}

namespace {

// Open-addressed table of at most 256 keys (colour << 8 | alpha, plus a high bit so that no key
// is 0) in 1024 slots.
class PairTable {
public:
  // The index of key, adding it when there is room; -1 when the table is full.
  int Find(uint64_t key, int limit) {
    // Linear probing needs no slot count to stop: PxExactPalette caps limit at 256, so at least
    // 768 of the 1024 slots stay empty and end the search.
    for (uint32_t s = Hash(key);; s = (s + 1) & kMask) {
      if (fKeys[s] == key) return fIndex[s];
      if (fKeys[s] != 0) continue;
      // Checked only for a new key, so colours already stored are still found once the table is
      // full.
      if (fCount == limit) return -1;
      fKeys[s] = key;
      fIndex[s] = uint8_t(fCount);
      return fCount++;
    }
  }

private:
  static constexpr uint32_t kMask = 1023;
  // The shift by 54 leaves the top 10 bits of the product, 0 to 1023, which is exactly the slot
  // range.
  static uint32_t Hash(uint64_t key) { return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 54); }
  std::array<uint64_t, 1024> fKeys{};
  std::array<uint8_t, 1024> fIndex{};
  int fCount = 0;
};

} // namespace

bool PxExactPalette(const TPxBitmap& Rgb, const TPxAlphaRows& Alpha, int Limit,
                    TPxExactPalette& Out) {
  Out = TPxExactPalette{};
  if (Rgb.PixelFormat() != px24RGB || Rgb.IsEmpty()) return false;
  Limit = std::clamp(Limit, 1, 256);
  const int w = Rgb.Width(), h = Rgb.Height();
  PairTable table;
  Out.Indices.resize(size_t(w) * size_t(h));
  // No key is 0 because bit 40 is set in each, so the first pixel always goes through the table.
  uint64_t lastKey = 0;
  int lastIndex = -1;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(Rgb.Scanline(y));
    const uint8_t* a = Alpha ? Alpha(y) : nullptr;
    uint8_t* out = &Out.Indices[size_t(y) * size_t(w)];
    for (int x = 0; x < w; ++x) {
      const TRGB c = row[x];
      const uint8_t alpha = a ? a[x] : 255;
      // Opaque pure red gives 0x100FF0000FF: the marker bit, then r, g, b and alpha in one byte
      // each.
      const uint64_t key = uint64_t(1) << 40 | uint64_t(c.r) << 24 | uint64_t(c.g) << 16 |
                           uint64_t(c.b) << 8 | alpha;
      if (key != lastKey) {
        lastIndex = table.Find(key, Limit);
        if (lastIndex < 0) {
          Out = TPxExactPalette{};
          return false;
        }
        // Find numbers new keys in sequence, so an index equal to the entry count means this pair
        // was just added.
        if (size_t(lastIndex) == Out.Entries.size()) {
          Out.Entries.push_back(TRGBA{c.b, c.g, c.r, alpha});
          Out.HasAlpha = Out.HasAlpha || alpha != 255;
        }
        lastKey = key;
      }
      out[x] = uint8_t(lastIndex);
    }
  }
  return true;
}

void PxQuantizedPalette(const TPxBitmap& Rgb, int Colors, TPxExactPalette& Out) {
  Out = TPxExactPalette{};
  // An image with fewer exact colours than requested fills only the front: 3 colours with Colors
  // 16 still yield 16 entries, the last 13 left at their initial value.
  std::vector<TRGB> palette(static_cast<size_t>(std::clamp(Colors, 2, 256)));
  TPxQuantizer quantizer(Rgb, palette, int(palette.size()));
  for (const TRGB& c : palette) Out.Entries.push_back(TRGBA{c.b, c.g, c.r, 255});
  const int w = Rgb.Width(), h = Rgb.Height();
  Out.Indices.resize(size_t(w) * size_t(h));
  // Bands share the quantizer through its const MapRow and write separate index rows.
  PxParallelRows(h, int64_t(w) * 16, [&](int first, int last) {
    for (int y = first; y < last; ++y)
      quantizer.MapRow(reinterpret_cast<const TRGB*>(Rgb.Scanline(y)),
                       &Out.Indices[size_t(y) * size_t(w)], w);
  });
}

bool PxTwoColours(const TPxBitmap& Rgb, TRGB& Dark, TRGB& Light) {
  if (Rgb.PixelFormat() != px24RGB) return false;
  TRGB colors[2];
  int found = 0;
  for (int y = 0; y < Rgb.Height(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(Rgb.Scanline(y));
    for (int x = 0; x < Rgb.Width(); ++x) {
      // The checks on found keep unset slots of colors out of the comparison.
      if (found > 0 && row[x] == colors[0]) continue;
      if (found > 1 && row[x] == colors[1]) continue;
      if (found == 2) return false;
      colors[found++] = row[x];
    }
  }
  if (found != 2) return false;
  const TPxGlobalSettings& g = PxGlobals();
  auto grey = [&](TRGB c) {
    return std::lround((c.r * g.GreyRedCoef + c.g * g.GreyGreenCoef + c.b * g.GreyBlueCoef) / 100.0);
  };
  // Strict comparison: on equal greys the colour met first becomes Dark.
  const bool swap = grey(colors[1]) < grey(colors[0]);
  Dark = colors[swap ? 1 : 0];
  Light = colors[swap ? 0 : 1];
  return true;
}

} // namespace pixkit

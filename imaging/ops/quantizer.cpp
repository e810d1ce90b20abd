// TPxQuantizer: strategy choice, the exact-colour table and index lookup.
#include "ops/quantizer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pixkit {

namespace {

uint32_t Key(TRGB c) {
  return 0x1000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

int Distance2(TRGB a, TRGB b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

bool IsColorSource(TPxPixelFormat f) {
  return f == px24RGB || f == px32RGB;
}
bool IsGreyFormat(TPxPixelFormat f) {
  return f == px1g || f == px8g || f == px16g || f == px32f;
}

// Calls Fn(const uint8_t* pixel) for every pixel of a px24RGB or px32RGB image, row by row from
// the top, until Fn returns false. Returns false when it was stopped.
template <class Fn> bool ForEachPixel(const TPxBitmap& Source, Fn fn) {
  const int step = Source.PixelFormat() == px32RGB ? 4 : 3;
  const int w = Source.Width();
  for (int y = 0; y < Source.Height(); ++y) {
    const uint8_t* p = Source.Scanline(y);
    for (int x = 0; x < w; ++x, p += step)
      if (!fn(p)) return false;
  }
  return true;
}

} // namespace

// Direct-mapped cache of colour -> index for the lookups that cost more than a table read.
// A slot packs the colour (24 bits) over the index (8 bits). Empty slots hold black -> 0,
// except black's own slot, which holds 0x000001 -> 0: a colour only ever probes its own slot,
// so neither placeholder can be mistaken for a result.
// The 64 colours of one 4 x 4 x 4 cube share a block of 64 slots (found by hashing the cube),
// so that neighbouring pixels, whose colours are mostly close, probe the same cache lines.
struct TPxQuantizer::TLookupCache {
  explicit TLookupCache(int64_t Pixels) {
    Bits = 12;
    while (Bits < 20 && (int64_t(1) << Bits) < Pixels / 4) ++Bits;
    Slots.assign(size_t(1) << Bits, 0);
    Slots[Slot(0)] = 1u << 8;
  }
  uint32_t Slot(uint32_t rgb) const {
    const uint32_t cube = rgb >> 2 & 0x3F3F3F, low = rgb & 0x030303;
    const uint32_t block = (cube * 0x9E3779B1u) >> (32 - (Bits - 6));
    return block << 6 | low >> 12 | (low >> 6 & 0xC) | (low & 3);
  }

  int Bits;
  std::vector<uint32_t> Slots;
};

TPxQuantizerSettings& PxQuantizerSettings() {
  static TPxQuantizerSettings settings;
  return settings;
}

// ---- TColorTable

bool TPxQuantizer::TColorTable::Add(TRGB Color, int Capacity) {
  const uint32_t key = Key(Color);
  for (uint32_t s = (key * 0x9E3779B1u) >> 22;; s = (s + 1) & 1023) {
    if (Keys[s] == key) return true;
    if (Keys[s] == 0) {
      if (Size() >= Capacity) return false;
      Keys[s] = key;
      Values[s] = uint8_t(Colors.size());
      Colors.push_back(Color);
      return true;
    }
  }
}

void TPxQuantizer::TColorTable::AddEntry(TRGB Color) {
  const uint32_t key = Key(Color);
  for (uint32_t s = (key * 0x9E3779B1u) >> 22;; s = (s + 1) & 1023) {
    if (Keys[s] == key) break;
    if (Keys[s] == 0) {
      Keys[s] = key;
      Values[s] = uint8_t(Colors.size());
      break;
    }
  }
  Colors.push_back(Color);
}

int TPxQuantizer::TColorTable::Find(TRGB Color) const {
  const uint32_t key = Key(Color);
  for (uint32_t s = (key * 0x9E3779B1u) >> 22;; s = (s + 1) & 1023) {
    if (Keys[s] == key) return Values[s];
    if (Keys[s] == 0) return -1;
  }
}

int TPxQuantizer::TColorTable::Nearest(TRGB Color) const {
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < Size(); ++i) {
    const int d = Distance2(Color, Colors[size_t(i)]);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

// ---- TPxQuantizer

TPxQuantizer::TPxQuantizer(const TPxBitmap& Source, TRGB* Palette, int ColorCount,
                           bool AlwaysSubsample)
    : fNCol(std::clamp(ColorCount, 2, 256)) {
  Build(Source, AlwaysSubsample);
  CopyPaletteOut(Palette);
}

TPxQuantizer::TPxQuantizer(const TPxBitmap& Source, std::vector<TRGB>& Palette, int ColorCount,
                           bool AlwaysSubsample)
    : fNCol(std::clamp(ColorCount, 2, 256)) {
  Build(Source, AlwaysSubsample);
  if (int(Palette.size()) < fNCol) Palette.resize(size_t(fNCol));
  CopyPaletteOut(Palette.data());
}

TPxQuantizer::~TPxQuantizer() = default;

void TPxQuantizer::CopyPaletteOut(TRGB* Dest) const {
  if (Dest) std::copy(fPalette, fPalette + fWritten, Dest);
}

void TPxQuantizer::Build(const TPxBitmap& Source, bool AlwaysSubsample) {
  const TPxPixelFormat format = Source.PixelFormat();
  fNColFound = fNCol;

  // A palette image keeps its palette; it is never treated as grey, because callers that see a
  // grey quantizer store grey levels where this image has palette indices.
  if (format == px8p) {
    fStrategy = pxqPalette;
    fTable = std::make_unique<TColorTable>();
    const int n = std::min(fNCol, Source.PaletteLength());
    for (int i = 0; i < n; ++i) {
      fPalette[i] = Source.GetPalette(i);
      fTable->AddEntry(fPalette[i]);
    }
    fWritten = n;
    return;
  }

  fGrayScale = IsGreyFormat(format) || (!AlwaysSubsample && Source.IsGrayScale());
  if (fGrayScale) {
    fStrategy = pxqGrey;
    for (int i = 0; i < fNCol; ++i) {
      const auto v = uint8_t(i * 255.0 / (fNCol - 1) + 0.5);
      fPalette[i] = TRGB{v, v, v};
    }
    fWritten = fNCol;
    return;
  }
  if (!IsColorSource(format) || Source.IsEmpty()) return;

  if (FindExactColors(Source)) return;

  int algorithm = PxQuantizerSettings().ColorReductionAlgorithm;
  if (algorithm != 0 && algorithm != 1) algorithm = fNCol < 128 ? 1 : 0;
  fMethod = algorithm;
  if (algorithm == 0) {
    fStrategy = pxqNeuQuant;
    fNeuQuant = std::make_unique<TNeuQuant>(fNCol);
    const int64_t pixels = int64_t(Source.Width()) * Source.Height();
    fNeuQuant->Learn(
        Source, TNeuQuant::SamplingFactor(pixels, PxQuantizerSettings().ColorReductionQuality));
    fNeuQuant->Finish(fPalette);
    fCache = std::make_unique<TLookupCache>(pixels);
  } else {
    fStrategy = pxqMedianCut;
    fMedianCut = std::make_unique<TMedianCut>();
    fMedianCut->AddImage(Source);
    const int boxes = fMedianCut->Build(fNCol, fPalette);
    // Fewer boxes than colours only when the image has fewer distinct cells; the rest are black.
    std::fill(fPalette + boxes, fPalette + fNCol, TRGB{});
  }
  fWritten = fNCol;
}

// The image's own colours in the order first met, when there are at most fNCol of them.
bool TPxQuantizer::FindExactColors(const TPxBitmap& Source) {
  auto table = std::make_unique<TColorTable>();
  uint32_t last = 0;
  const bool fits = ForEachPixel(Source, [&](const uint8_t* p) {
    const uint32_t key = 0x1000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    if (key == last) return true;
    last = key;
    return table->Add(TRGB{p[0], p[1], p[2]}, fNCol);
  });
  if (!fits) return false;
  fStrategy = pxqExact;
  fNColFound = table->Size();
  std::copy(table->Colors.begin(), table->Colors.end(), fPalette);
  fWritten = fNColFound;
  fTable = std::move(table);
  return true;
}

int TPxQuantizer::GetRGBIndex(TRGB Color) const {
  switch (fStrategy) {
  case pxqGrey:
    return Color.r * fNCol >> 8;
  case pxqMedianCut:
    return fMedianCut->Index(Color);
  case pxqNeuQuant: {
    // The slot is one word holding both colour and index, so threads mapping rows at once
    // only ever read a whole entry; a lost update just costs another search.
    const uint32_t rgb = Key(Color) & 0xFFFFFF;
    std::atomic_ref<uint32_t> slot(fCache->Slots[fCache->Slot(rgb)]);
    uint32_t entry = slot.load(std::memory_order_relaxed);
    if (entry >> 8 != rgb) {
      entry = rgb << 8 | uint32_t(fNeuQuant->Search(Color));
      slot.store(entry, std::memory_order_relaxed);
    }
    return int(entry & 0xFF);
  }
  case pxqExact:
  case pxqPalette: {
    const int i = fTable->Find(Color);
    return i >= 0 ? i : fTable->Nearest(Color);
  }
  default:
    return 0;
  }
}

void TPxQuantizer::MapRow(const TRGB* Src, uint8_t* Dst, int Count) const {
  switch (fStrategy) {
  case pxqGrey:
    for (int i = 0; i < Count; ++i) Dst[i] = uint8_t(Src[i].r * fNCol >> 8);
    return;
  case pxqMedianCut:
    for (int i = 0; i < Count; ++i) Dst[i] = uint8_t(fMedianCut->Index(Src[i]));
    return;
  case pxqNone:
    std::memset(Dst, 0, size_t(std::max(Count, 0)));
    return;
  default:
    break;
  }
  // Runs of one colour are common in the images that reach these strategies.
  for (int i = 0; i < Count; ++i) {
    if (i > 0 && Src[i] == Src[i - 1]) {
      Dst[i] = Dst[i - 1];
      continue;
    }
    Dst[i] = uint8_t(GetRGBIndex(Src[i]));
  }
}

void TPxQuantizer::MapRow(const TRGBA* Src, uint8_t* Dst, int Count) const {
  TRGB row[256];
  for (int done = 0; done < Count;) {
    const int n = std::min(Count - done, 256);
    for (int i = 0; i < n; ++i) row[i] = TRGB{Src[done + i].b, Src[done + i].g, Src[done + i].r};
    MapRow(row, Dst + done, n);
    done += n;
  }
}

} // namespace pixkit

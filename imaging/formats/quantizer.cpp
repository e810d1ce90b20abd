// TPxQuantizer: strategy choice and index lookup.
#include "formats/quantizer.h"

#include <algorithm>

namespace pixkit {

struct TPxQuantizer::TColorTable {};
struct TPxQuantizer::TNeuQuant {};
struct TPxQuantizer::TMedianCut {};
struct TPxQuantizer::TLookupCache {};

TPxQuantizerSettings& PxQuantizerSettings() {
  // Built on the first call and then shared by the whole process; the returned reference lets
  // callers change the settings in place.
  static TPxQuantizerSettings settings;
  return settings;
}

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
  // Only grows: a larger vector keeps its size, so data() has room for fNCol entries either way.
  if (int(Palette.size()) < fNCol) Palette.resize(size_t(fNCol));
  CopyPaletteOut(Palette.data());
}

// Defined here because the unique_ptr members need the nested types complete when they delete
// them.
TPxQuantizer::~TPxQuantizer() = default;

void TPxQuantizer::Build(const TPxBitmap& Source, bool AlwaysSubsample) {
  fNColFound = fNCol;
}

void TPxQuantizer::CopyPaletteOut(TRGB* Dest) const {
  // Entries from fWritten on keep what the caller had there.
  if (Dest) std::copy(fPalette, fPalette + fWritten, Dest);
}

int TPxQuantizer::GetRGBIndex(TRGB Color) const {
  return 0;
}

void TPxQuantizer::MapRow(const TRGB* Src, uint8_t* Dst, int Count) const {
  for (int i = 0; i < Count; ++i) Dst[i] = uint8_t(GetRGBIndex(Src[i]));
}

void TPxQuantizer::MapRow(const TRGBA* Src, uint8_t* Dst, int Count) const {
  // TRGB takes blue first; the fourth byte is dropped.
  for (int i = 0; i < Count; ++i) Dst[i] = uint8_t(GetRGBIndex(TRGB{Src[i].b, Src[i].g, Src[i].r}));
}

} // namespace pixkit

// TPxQuantizer: reduces an image to a palette of at most 256 colours and maps colours to
// palette indices. Used by every writer that stores a true-colour image with a palette (BMP,
// GIF, palette PNG, icons, TIFF, Targa, PCX) and by the px24RGB -> px8p conversion.
//
// The strategy is chosen when the quantizer is built:
//   - pxqPalette:   a px8p source keeps its own palette (its first ColorCount() entries);
//   - pxqGrey:      a grey source gets a ramp of ColorCount() evenly spaced greys;
//   - pxqExact:     a colour source with at most ColorCount() distinct colours gets exactly those
//                   colours, in the order first met (top row first);
//   - pxqNeuQuant:  the self-organising network quantizer (one neuron per palette entry);
//   - pxqMedianCut: variance-based box splitting on a 5-bit-per-channel histogram.
// Colour sources are px24RGB and px32RGB (whose 4th byte is ignored).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/pxbitmaps.h"
#include "model/pxtypes.h"

namespace pixkit {

// Settings of the reduction algorithms, process-wide like PxGlobals().
struct TPxQuantizerSettings {
  // -1 automatic (box splitting below 128 colours, NeuQuant otherwise), 0 NeuQuant, 1 box
  // splitting.
  int ColorReductionAlgorithm = -1;
  // -1 automatic (NeuQuant sampling by image size), otherwise 0 (fastest) to 100 (every pixel).
  int ColorReductionQuality = -1;
};
TPxQuantizerSettings& PxQuantizerSettings();

enum TPxQuantizerStrategy : int {
  pxqNone = 0, // a source the quantizer cannot read: palette untouched, every index 0
  pxqExact = 1,
  pxqGrey = 2,
  pxqPalette = 3,
  pxqNeuQuant = 4,
  pxqMedianCut = 5,
};

class TPxQuantizer {
public:
  // Builds the palette at once and writes it to Palette, which needs room for ColorCount()
  // entries: the requested count clamped to 2..256. Entries beyond the colours found by the
  // exact-colour strategy are left as they are. With AlwaysSubsample the grey test is skipped
  // (a source whose format is grey is still treated as grey).
  TPxQuantizer(const TPxBitmap& Source, TRGB* Palette, int ColorCount,
               bool AlwaysSubsample = false);
  // Same, growing Palette to ColorCount() entries when it is smaller.
  TPxQuantizer(const TPxBitmap& Source, std::vector<TRGB>& Palette, int ColorCount,
               bool AlwaysSubsample = false);
  ~TPxQuantizer();
  TPxQuantizer(const TPxQuantizer&) = delete;
  TPxQuantizer& operator=(const TPxQuantizer&) = delete;

  // Palette index (0 .. ColorCount() - 1) for a colour. Colours that the palette does not hold
  // map to the nearest entry. Keeps a small cache, so concurrent calls on one object are unsafe.
  int GetRGBIndex(TRGB Color) const;
  // GetRGBIndex for Count pixels of a row.
  void MapRow(const TRGB* Src, uint8_t* Dst, int Count) const;
  // Same for px32RGB rows (the 4th byte is ignored).
  void MapRow(const TRGBA* Src, uint8_t* Dst, int Count) const;

  // The clamped colour count (the palette size).
  int ColorCount() const { return fNCol; }
  // Distinct colours found by the exact-colour strategy (otherwise ColorCount()).
  int ColorsFound() const { return fNColFound; }
  // The source was found grey (every pixel with equal red, green and blue) or has a grey format.
  bool IsGrayScale() const { return fGrayScale; }
  TPxQuantizerStrategy Strategy() const { return fStrategy; }
  // Reduction algorithm that ran: 0 NeuQuant, 1 box splitting, -1 none.
  int Method() const { return fMethod; }
  // The palette as built (ColorCount() entries; unfound exact-colour entries are black here).
  const TRGB* Palette() const { return fPalette; }

  struct TColorTable; // exact colours and palette sources
  struct TNeuQuant;
  struct TMedianCut;
  struct TLookupCache;

private:
  void Build(const TPxBitmap& Source, bool AlwaysSubsample);
  void CopyPaletteOut(TRGB* Dest) const;

  TRGB fPalette[256] = {};
  int fNCol = 2;
  int fNColFound = 0;
  int fWritten = 0; // palette entries the strategy wrote
  bool fGrayScale = false;
  int fMethod = -1;
  TPxQuantizerStrategy fStrategy = pxqNone;
  std::unique_ptr<TColorTable> fTable;
  std::unique_ptr<TNeuQuant> fNeuQuant;
  std::unique_ptr<TMedianCut> fMedianCut;
  std::unique_ptr<TLookupCache> fCache;
};

} // namespace pixkit

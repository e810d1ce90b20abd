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
  // map to the nearest entry. Safe to call from several threads at once (the lookup caches are
  // filled with atomic word stores), so rows may be mapped in parallel.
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
  // Never true for a px8p source: its pixels are palette indices, not grey levels.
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
  bool FindExactColors(const TPxBitmap& Source);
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

// ---- Building blocks of TPxQuantizer (defined in quantizer*.cpp; public for the tests).

// Up to 256 colours with a hash index: the exact colours of an image, or a palette.
struct TPxQuantizer::TColorTable {
  // Adds Color unless present; false when the table already holds Capacity colours.
  bool Add(TRGB Color, int Capacity);
  // Appends Color as the next entry; the hash keeps the first index of equal entries.
  void AddEntry(TRGB Color);
  // Index of Color, or -1.
  int Find(TRGB Color) const;
  // Index of the entry nearest to Color (squared distance, the first on ties).
  int Nearest(TRGB Color) const;
  int Size() const { return int(Colors.size()); }

  std::vector<TRGB> Colors;
  uint32_t Keys[1024] = {}; // 0 = empty slot, else 0x1000000 | rgb
  uint8_t Values[1024] = {};
};

// Self-organising network quantizer with one neuron per palette entry.
struct TPxQuantizer::TNeuQuant {
  explicit TNeuQuant(int NetSize);
  // Sampling factor for an image of Pixels pixels and a quality -1 (automatic) or 0..100.
  static int SamplingFactor(int64_t Pixels, int Quality);
  // Trains the network on a px24RGB or px32RGB image.
  void Learn(const TPxBitmap& Source, int SampleFactor);
  // Rounds the network to 8 bits, writes the palette (neuron order) and builds the search index.
  void Finish(TRGB* Palette);
  // The nearest neuron's palette index (search from the green index outward).
  int Search(TRGB Color) const;

  int NetSize;
  // Blue, green and red planes while learning (4 extra bits of precision); kept apart so that
  // the search over all neurons runs on whole vectors.
  int Net[3][256] = {};
  // After Finish: blue, green, red and palette index, sorted by green.
  int Network[256][4] = {};
  int Bias[256] = {};
  int Freq[256] = {};
  int RadPower[32] = {};
  int NetIndex[256] = {};

private:
  int Contest(int b, int g, int r);
  void AlterSingle(int alpha, int i, int b, int g, int r);
  void AlterNeighbours(int rad, int i, int b, int g, int r);
  void SetRadPower(int rad, int alpha);
};

// Variance-based box splitting on a 32 x 32 x 32 histogram (5 bits per channel).
struct TPxQuantizer::TMedianCut {
  struct TBox {
    int Lower[3] = {}, Upper[3] = {}; // per channel red, green, blue; Upper is exclusive
    uint64_t Hist[3][32] = {};
    uint64_t Count = 0;
    double Mean[3] = {};
    double Spread = 0;
  };
  // The score of a split that cannot be made.
  static constexpr double kNoSplit = 17523.6;
  static int Cell(int r5, int g5, int b5) { return r5 << 10 | g5 << 5 | b5; }

  // Counts a px24RGB or px32RGB image.
  void AddImage(const TPxBitmap& Source);
  // Splits into at most ColorCount boxes, writes their mean colours and fills the cell table.
  int Build(int ColorCount, TRGB* Palette);
  // Palette index of a colour: its cell's box, or the nearest entry for a cell outside every box.
  int Index(TRGB Color) const;

  std::vector<uint32_t> Hist = std::vector<uint32_t>(32768);
  // Channel sums per cell, so that palette entries are the true means of their pixels.
  std::vector<uint64_t> Sums = std::vector<uint64_t>(3 * 32768);
  uint64_t Pixels = 0;
  std::vector<TBox> Boxes;
  std::vector<TRGB> Colors;
  mutable std::vector<int16_t> Table; // cell -> palette index, -1 until looked up

private:
  void Rebuild(TBox& Box) const;
  bool SplitAlong(const TBox& Box, int Channel, TBox& Low, TBox& High) const;
  bool Split(int BoxIndex);
  int NearestColor(int Cell) const;
};

} // namespace pixkit

// The TIFF page loader: header, directory, tags with their defaults, the destination format, and
// the walk over strips and tiles (chunky or planar) through the decompressors and the row
// kernels of tiffsamples.
#include "formats/tiff/tiffread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/tiff/tiffccitt.h"
#include "formats/tiff/tiffcompress.h"
#include "meta/exif.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Applies to pages and to single tiles; 32768 x 32768 is exactly at the limit and passes.
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 30;
constexpr uint32_t kMaxSamples = 16;
// Pages above this many bytes must not claim more than this ratio to the file's size.
constexpr uint64_t kLargePageBytes = uint64_t(256) << 20;
// Slightly above the best Deflate can do, about 1032 to 1.
constexpr uint64_t kMaxCompressionRatio = 1100;
// Uncompressed strips are read this many bytes at a time.
constexpr uint64_t kRawChunkBytes = uint64_t(4) << 20;

// One pointer for all loads, replaced through SetTIFFMetadataReader; null switches metadata
// reading off.
TTIFFMetadataReader gMetadataReader = ReadTIFFPageMetadata;

enum TTiffTag : int {
  tagSubfileType = 254,
  tagImageWidth = 256,
  tagImageLength = 257,
  tagBitsPerSample = 258,
  tagCompression = 259,
  tagPhotometric = 262,
  tagFillOrder = 266,
  tagStripOffsets = 273,
  tagOrientation = 274,
  tagSamplesPerPixel = 277,
  tagRowsPerStrip = 278,
  tagStripByteCounts = 279,
  tagXResolution = 282,
  tagYResolution = 283,
  tagPlanar = 284,
  tagT4Options = 292,
  tagT6Options = 293,
  tagResolutionUnit = 296,
  tagSoftware = 305,
  tagPredictor = 317,
  tagColorMap = 320,
  tagTileWidth = 322,
  tagTileLength = 323,
  tagTileOffsets = 324,
  tagTileByteCounts = 325,
  tagSubIFDs = 330,
  tagExtraSamples = 338,
  tagSampleFormat = 339,
  tagJPEGTables = 347,
  tagJPEGProc = 512,
  tagJPEGInterchangeFormat = 513,
  tagJPEGInterchangeFormatLength = 514,
  tagJPEGQTables = 519,
  tagJPEGDCTables = 520,
  tagJPEGACTables = 521,
  tagYCbCrCoefficients = 529,
  tagYCbCrSubSampling = 530,
  tagReferenceBlackWhite = 532,
};

// Code 3 is split by bit 0 of T4Options into one- and two-dimensional coding. ioTIFF_UNKNOWN makes
// Run refuse the page before any decoding.
TIOTIFFCompression CompressionParam(int c, uint32_t t4) {
  switch (c) {
  case 1: return ioTIFF_UNCOMPRESSED;
  case 2: return ioTIFF_CCITT1D;
  case 3: return (t4 & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
  case 4: return ioTIFF_G4FAX;
  case 5: return ioTIFF_LZW;
  case 6: return ioTIFF_OLDJPEG;
  case 7: return ioTIFF_JPEG;
  case 8: return ioTIFF_DEFLATE;
  case 32773: return ioTIFF_PACKBITS;
  case 32946: return ioTIFF_ZIP;
  default: return ioTIFF_UNKNOWN;
  }
}

// Value 0 and the values not listed all report white-is-zero; decoding works from the number in
// fPage and not from this result.
TIOTIFFPhotometInterpret PhotometricParam(int p) {
  switch (p) {
  case 1: return ioTIFF_BLACKISZERO;
  case 2: return ioTIFF_RGB;
  case 3: return ioTIFF_RGBPALETTE;
  case 4: return ioTIFF_TRANSPMASK;
  case 5: return ioTIFF_CMYK;
  case 6: return ioTIFF_YCBCR;
  case 8: return ioTIFF_CIELAB;
  default: return ioTIFF_WHITEISZERO;
  }
}

void UndoHorizontal(uint8_t* Data, size_t RowBytes, uint32_t Rows, uint32_t Width, int Spp, int Bits, bool BigEndian) {
  TiffUndoHorizontalPredictor(Data, RowBytes, Rows, Width, Spp, Bits, BigEndian);
}

void UndoFloat(uint8_t* Data, size_t RowBytes, uint32_t Rows, uint32_t Width, int Spp, int Bits, bool BigEndian) {
  TiffUndoFloatPredictor(Data, RowBytes, Rows, Width, Spp, Bits, BigEndian);
}

// One rectangle of the page stored as one strip or tile (per plane for planar data).
struct TBlock {
  // A tile keeps its full Width and Rows even where it hangs over the page edge, because its data
  // has that shape; the storing code clips it.
  uint32_t Row = 0, Col = 0, Rows = 0, Width = 0;
};

// Loads one page per object through a single call of Run. ReadTags fills fPage, FillParams copies
// it to the caller's parameters, SetupLayout picks the pixel format, DecodeBlocks walks the strips
// or tiles, and Orient turns the finished image. Short data is noted in fMissing so that the other
// blocks still decode, while damaged or unsupported data ends the walk.
class TTiffPageReader : public TPxReaderBase {
public:
  TTiffPageReader(TPxStream& Stream, const TTIFFLoadOptions& Options, TProgressRec& Progress,
                  TIOParams& Params, TPxBitmap* Bitmap, std::unique_ptr<TPxMask>& Alpha)
      : TPxReaderBase("TIFF", Progress), fStream(Stream), fOpt(Options), fParams(Params),
        fBitmap(Bitmap), fAlpha(Alpha) {}

  // Returns the number of pages found, also when the page itself fails; the failure is reported
  // through Progress. 0 means that the header was refused or no page was found.
  int Run();

private:
  bool ReadTags();
  void FillParams(int PageCount);
  bool CheckStructure();
  bool Decode();
  bool SetupLayout();
  bool DecodeBlocks(bool Tiled);
  bool DecodeBlock(const TBlock& B, const std::vector<size_t>& Index);
  bool ReadBlockBytes(size_t Index, std::vector<uint8_t>& Out, uint64_t Wanted);
  bool Decompress(const std::vector<uint8_t>& In, uint8_t* Out, uint64_t OutSize, uint64_t RowBytes,
                  uint32_t Width, uint32_t Rows, uint64_t& Produced);
  bool DecodeRawBlock(const TBlock& B, size_t Index);
  void StoreRows(const uint8_t* Data, uint64_t RowBytes, uint64_t AvailRows, const TBlock& B);
  bool DecodeJpegBlock(const TBlock& B, size_t Index);
  void FinishFloatGrey();
  void Orient();
  // Null when no alpha is wanted; the row decoder is handed this pointer as it is.
  uint8_t* AlphaRow(uint32_t Row) { return fMask ? fMask->Scanline(int(Row)) : nullptr; }
  // A negative setting counts as 0.
  static uint64_t StripLimit() { return uint64_t(std::max<int64_t>(0, PxGlobals().Limits.MaxTiffStripBytes)); }

  TPxStream& fStream;
  TTIFFLoadOptions fOpt;
  TIOParams& fParams;
  TPxBitmap* fBitmap;
  std::unique_ptr<TPxMask>& fAlpha;
  // The mask owned by fAlpha, set in Decode once it has been allocated.
  TPxMask* fMask = nullptr;
  TPxTIFFIFDReader fIFD;
  TTIFFPageInfo fPage;
  int64_t fBase = 0;
  uint64_t fSize = 0; // stream size from the base

  TTiffSampleLayout fLayout;
  // Holds the layout it was last given, so Setup must be called again after each change to
  // fLayout.
  TTiffRowDecoder fRows;
  TTiffRowDecoder fPlaneRows; // one plane of planar data (working form only)
  // Where rows are stored: fBitmap, or fFloatWork while float grey is being decoded.
  TPxBitmap* fTarget = nullptr;
  std::unique_ptr<TPxBitmap> fFloatWork; // float grey decoded here first when not native
  // One byte per page row, used for strips; it stays empty for tiled pages.
  std::vector<uint8_t> fRowDone;
  std::vector<uint8_t> fIn, fOut; // block buffers, kept from block to block
  bool fYCbCr = false;      // subsampled YCbCr converted to RGB before storing
  bool fMissing = false;    // some data of the page was not there
  bool fJpegFailed = false; // a JPEG block was refused
  uint32_t fDone = 0;       // blocks decoded, for progress
  uint32_t fBlocks = 0;
};

int TTiffPageReader::Run() {
  // File offsets count from the stream's current position when TranslateBase is set, otherwise
  // from the start of the stream.
  fBase = fOpt.TranslateBase ? fStream.Position() : 0;
  const int64_t total = fStream.Size() - fBase;
  fSize = total > 0 ? uint64_t(total) : 0;
  TPxTIFFFileHeader header;
  if (!ReadTIFFHeader(fStream, fBase, fOpt.ProvidedHeader, header)) {
    Malformed("not a TIFF header");
    return 0;
  }
  fIFD.Attach(fStream, fBase, header);
  fPage.LittleEndian = header.LittleEndian;
  fPage.BigTIFF = header.IsBigTIFF;
  int pages = 0;
  // A negative index means the first page.
  const int index = std::max(0, fParams.TIFF_ImageIndex);
  if (!fIFD.ReadIFD(index, header.FirstIFD, pages)) {
    fParams.SetImageCount(pages); // no such page: not an error, the count is still told
    return pages;
  }
  if (fParams.TIFF_SubIndex >= 0) {
    const int64_t sub = fIFD.ReadInteger(tagSubIFDs, uint64_t(fParams.TIFF_SubIndex), 0);
    if (sub > 0) {
      // Loaded into a copy, so a sub-directory that cannot be read leaves the main page in place.
      TPxTIFFIFDReader subReader = fIFD;
      if (subReader.LoadIFD(uint64_t(sub))) fIFD = std::move(subReader);
    }
  }
  if (!ReadTags()) return pages;
  // Filled before the support checks, so the caller learns size, depth and compression even of a
  // page that cannot be decoded.
  FillParams(pages);
  if (gMetadataReader) gMetadataReader(fIFD, fParams, fOpt.IsEXIFData);
  if (fParams.TIFF_Compression == ioTIFF_UNKNOWN || !TIFFCompressionSupported(fPage.Compression)) {
    Unsupported("compression " + std::to_string(fPage.Compression) + " is not supported");
    return pages;
  }
  // EXIF thumbnails may lack a size; Decode then takes it from the JPEG.
  if ((fPage.ImageWidth == 0 || fPage.ImageHeight == 0) && !fOpt.IsExifThumb) {
    Malformed("the page has no width or height");
    return pages;
  }
  if (fOpt.ParamsOnly || !fBitmap) return pages;
  if (fOpt.IsExifThumb && (fPage.ImageWidth >= 1025 || fPage.ImageHeight >= 1025)) {
    Unsupported("the thumbnail is larger than 1024 pixels");
    return pages;
  }
  if (!CheckStructure()) return pages;
  if (Decode()) {
    // Turned only after a successful decode; a failed page keeps its stored orientation.
    if (fParams.TIFF_EnableAdjustOrientation) Orient();
  }
  return pages;
}

// Fills fPage from the directory, with a default for each absent tag. False means the page has
// been refused with a failure.
bool TTiffPageReader::ReadTags() {
  TTIFFPageInfo& p = fPage;
  const TPxTIFFIFDReader& r = fIFD;
  // Clamps to the unsigned 32-bit range: -5 becomes 0, and anything too large becomes UINT32_MAX.
  auto u32 = [&](int tag, int64_t def) {
    const int64_t v = r.ReadInteger(tag, 0, def);
    return v < 0 ? uint32_t(0) : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
  };
  p.TileWidth = r.ReadInteger(tagTileWidth, 0, -1);
  p.TileLength = r.ReadInteger(tagTileLength, 0, -1);
  // When a single tile is asked for, the page takes the tile's size, and everything after this
  // treats that tile as the whole image.
  if (fParams.TIFF_GetTile >= 0 && p.TileWidth > 0 && p.TileLength > 0) {
    p.ImageWidth = uint32_t(std::min<int64_t>(p.TileWidth, UINT32_MAX));
    p.ImageHeight = uint32_t(std::min<int64_t>(p.TileLength, UINT32_MAX));
  } else {
    p.ImageWidth = u32(tagImageWidth, 0);
    p.ImageHeight = u32(tagImageLength, 0);
  }
  p.SamplesPerPixel = u32(tagSamplesPerPixel, 1);
  if (p.SamplesPerPixel == 0 || p.SamplesPerPixel > kMaxSamples)
    return Malformed("samples per pixel must be 1 to 16");
  p.SampleFormat = int(r.ReadInteger(tagSampleFormat, 0, 1));
  {
    const int t = r.FindTAG(tagBitsPerSample);
    if (t < 0) {
      // An absent tag means 1 bit, as the TIFF standard has it.
      p.BitsPerSample = 1;
    } else {
      std::vector<int64_t> bits = r.ReadArrayIntegers(tagBitsPerSample);
      if (bits.empty()) return Malformed("bits per sample cannot be read");
      // Values beyond the samples of a pixel mean nothing.
      bits.resize(std::min<size_t>(bits.size(), p.SamplesPerPixel));
      for (int64_t b : bits)
        if (b != bits[0]) return Unsupported("samples of different bit depths");
      p.BitsPerSample = uint32_t(std::clamp<int64_t>(bits.back(), 0, 1000));
    }
    // 64 bits are accepted for floating point samples only.
    const uint32_t maxBits = p.SampleFormat == 3 ? 64 : 32;
    if (p.BitsPerSample < 1 || p.BitsPerSample > maxBits)
      return Malformed("bits per sample out of range");
  }
  {
    // RowsPerStrip is unsigned; absent, 0 or beyond the height means one strip.
    const int64_t rps = r.ReadInteger(tagRowsPerStrip, 0, 0);
    p.RowsPerStrip = rps <= 0 || rps >= int64_t(p.ImageHeight) ? p.ImageHeight : uint32_t(rps);
  }
  p.Photometric = int(r.ReadInteger(tagPhotometric, 0, 2));
  p.Planar = int(r.ReadInteger(tagPlanar, 0, 1));
  p.Orientation = int(r.ReadInteger(tagOrientation, 0, 1));
  p.Compression = int(r.ReadInteger(tagCompression, 0, 1));
  p.Predictor = int(r.ReadInteger(tagPredictor, 0, 1));
  p.T4Options = u32(tagT4Options, 0);
  p.T6Options = u32(tagT6Options, 0);
  p.FillOrder = int(r.ReadInteger(tagFillOrder, 0, 1));
  // Anything but 2 counts as the normal order, so later code has just two cases.
  if (p.FillOrder != 2) p.FillOrder = 1;
  p.Software = r.ReadString(tagSoftware, true);
  p.JPEGProc = u32(tagJPEGProc, 0);
  p.JPEGInterchangeFormat = u32(tagJPEGInterchangeFormat, 0);
  p.JPEGInterchangeFormatLength = u32(tagJPEGInterchangeFormatLength, 0);
  for (uint32_t i = 0; i < std::min<uint32_t>(p.SamplesPerPixel, 7); ++i) {
    p.JPEGQTables[i] = r.ReadInteger(tagJPEGQTables, i, 0);
    p.JPEGDCTables[i] = r.ReadInteger(tagJPEGDCTables, i, 0);
    p.JPEGACTables[i] = r.ReadInteger(tagJPEGACTables, i, 0);
  }
  {
    std::vector<int64_t> extra = r.ReadArrayIntegers(tagExtraSamples, kMaxSamples);
    // Extra samples beyond what the pixel holds are ignored.
    extra.resize(std::min<size_t>(extra.size(), p.SamplesPerPixel - 1));
    for (int64_t e : extra) p.ExtraSamples.push_back(int(std::clamp<int64_t>(e, 0, 255)));
  }
  for (int i = 0; i < 2; ++i) {
    const int64_t v = r.ReadInteger(tagYCbCrSubSampling, uint64_t(i), 2);
    // Factors other than 1, 2 and 4 fall back to 2, which also keeps the divisions in DecodeBlock
    // away from 0.
    p.YCbCrSub[i] = v == 1 || v == 2 || v == 4 ? uint32_t(v) : 2;
  }
  if (r.HasTag(tagYCbCrCoefficients))
    for (int i = 0; i < 3; ++i) p.YCbCrCoef[i] = float(r.ReadDouble(tagYCbCrCoefficients, uint64_t(i), p.YCbCrCoef[i]));
  // Used only when all six numbers are there; otherwise the defaults stay.
  if (r.HasTag(tagReferenceBlackWhite) && r.GetDataNum(r.FindTAG(tagReferenceBlackWhite)) >= 6)
    for (int i = 0; i < 6; ++i) p.RefBW[i] = float(r.ReadDouble(tagReferenceBlackWhite, uint64_t(i), p.RefBW[i]));
  p.StripOffsets = r.ReadArrayIntegers(tagStripOffsets);
  p.StripByteCounts = r.ReadArrayIntegers(tagStripByteCounts);
  p.TileOffsets = r.ReadArrayIntegers(tagTileOffsets);
  p.TileByteCounts = r.ReadArrayIntegers(tagTileByteCounts);
  p.JPEGTables = r.ReadRawData(tagJPEGTables);
  // The colour map is read only for 1 to 16 bits; a short map keeps the entries it has.
  if (p.BitsPerSample <= 16 && r.HasTag(tagColorMap)) {
    // The tag holds all reds, then all greens, then all blues. At 8 bits that is 256 entries and
    // 768 values.
    const uint64_t n = uint64_t(1) << p.BitsPerSample;
    const std::vector<int64_t> map = r.ReadArrayIntegers(tagColorMap, 3 * n);
    // The planes are taken to be as long as the map allows: 300 values give 100 entries, with
    // green starting at 100 and blue at 200.
    const uint64_t entries = map.size() / 3;
    if (entries > 0) {
      int64_t maxv = 0;
      for (int64_t v : map) maxv = std::max(maxv, v);
      // The values should be 16-bit. A map with none above 255 is taken as 8-bit and used
      // unshifted, since a shift would turn it black; otherwise 65535 >> 8 gives 255.
      const int shift = maxv < 256 ? 0 : 8;
      p.ColorMap.resize(size_t(entries));
      for (uint64_t i = 0; i < entries; ++i) {
        TRGB& c = p.ColorMap[size_t(i)];
        c.r = uint8_t(map[size_t(i)] >> shift);
        c.g = uint8_t(map[size_t(i + entries)] >> shift);
        c.b = uint8_t(map[size_t(i + 2 * entries)] >> shift);
      }
    }
  }
  // A bilevel page without a usable photometric reads as white-is-zero when fax or raw coded.
  if (p.SamplesPerPixel == 1 && p.BitsPerSample == 1 && p.Photometric == 2) {
    if (p.Compression >= 1 && p.Compression <= 4)
      p.Photometric = 0;
    else
      p.Photometric = 1;
  }
  return true;
}

void TTiffPageReader::FillParams(int PageCount) {
  TIOParams& io = fParams;
  const TTIFFPageInfo& p = fPage;
  io.BitsPerSample = int(p.BitsPerSample);
  io.SamplesPerPixel = int(p.SamplesPerPixel);
  // Clamped because the parameters are signed; CheckStructure refuses such sizes later, but only
  // when pixels are wanted.
  io.SetWidth(int(std::min<uint32_t>(p.ImageWidth, INT32_MAX)));
  io.SetHeight(int(std::min<uint32_t>(p.ImageHeight, INT32_MAX)));
  io.OriginalWidth = io.Width();
  io.OriginalHeight = io.Height();
  io.TIFF_BigTIFF = p.BigTIFF;
  io.TIFF_ByteOrder = p.LittleEndian ? ioLittleEndian : ioBigEndian;
  io.SetImageCount(PageCount);
  io.SetTIFF_Orientation(p.Orientation);
  io.TIFF_Compression = CompressionParam(p.Compression, p.T4Options);
  io.TIFF_PhotometInterpret = PhotometricParam(p.Photometric);
  io.TIFF_PlanarConf = p.Planar;
  io.TIFF_FillOrder = p.FillOrder;
  io.TIFF_StripCount = int(std::min<size_t>(p.StripOffsets.size(), INT32_MAX));
  // Cleared first, so the map of a page read earlier does not stay behind.
  io.ColorMap.clear();
  io.ColorMapCount = 0;
  if (!p.ColorMap.empty()) {
    io.ColorMap = p.ColorMap;
    io.ColorMapCount = int(p.ColorMap.size());
  }
  // Resolution; a zero denominator leaves the default.
  const double xr = fIFD.ReadURational(tagXResolution, 0, 0), yr = fIFD.ReadURational(tagYResolution, 0, 0);
  const int unit = int(fIFD.ReadInteger(tagResolutionUnit, 0, 2));
  // Unit 3 is the centimetre: 118.11 dots per cm times 2.54 gives 300 dpi.
  const double perInch = unit == 3 ? 2.54 : 1.0;
  // The upper bound keeps the rounded result inside an int.
  if (xr > 0 && xr < 1e7) io.DpiX = int(std::lround(xr * perInch));
  if (yr > 0 && yr < 1e7) io.DpiY = int(std::lround(yr * perInch));
  // When only one direction is given, the other takes its value.
  if (xr > 0 && !(yr > 0)) io.DpiY = io.DpiX;
  if (yr > 0 && !(xr > 0)) io.DpiX = io.DpiY;
}

// Checks the sizes before anything is allocated from them.
bool TTiffPageReader::CheckStructure() {
  const TTIFFPageInfo& p = fPage;
  // Two 32-bit factors fit a 64-bit product, so this cannot overflow.
  const uint64_t pixels = uint64_t(p.ImageWidth) * p.ImageHeight;
  if (p.ImageWidth > uint32_t(INT32_MAX) || p.ImageHeight > uint32_t(INT32_MAX) || pixels > kMaxPagePixels)
    return TooLarge();
  const uint64_t pageBytes = pixels * p.SamplesPerPixel * p.BitsPerSample / 8;
  // A page of 1 GiB needs a file of at least 976128 bytes. Pages up to 256 MiB skip the test, so
  // small blank images that compress very well are not refused.
  if (pageBytes > kLargePageBytes && pageBytes / kMaxCompressionRatio > fSize)
    return TooLarge("the page is far larger than the file can hold");
  if (p.Planar != 1 && p.Planar != 2) return Unsupported("planar configuration " + std::to_string(p.Planar));
  return true;
}

// ---- Destination format and row layout

bool TTiffPageReader::SetupLayout() {
  const TTIFFPageInfo& p = fPage;
  const bool native = fParams.NativePixelFormat;
  // Chooses how samples are read, which one is alpha and which pixel format is stored, then sets
  // up the row decoders. False means the combination is not supported or the palette is missing.
  TTiffSampleLayout& L = fLayout;
  L = {};
  L.Photometric = p.Photometric;
  L.Samples = int(p.SamplesPerPixel);
  L.Bits = int(p.BitsPerSample);
  L.SampleFormat = p.SampleFormat;
  L.BigEndian = !p.LittleEndian;
  L.Shift4 = p.Software.rfind("Look@Molli v1.1", 0) == 0;
  const int ph = p.Photometric, spp = L.Samples, bps = L.Bits;
  const bool isFloat = p.SampleFormat == 3;
  // Photometric 4 (transparency mask) and the like are not images we can show.
  if (ph == 3) {
    if (p.ColorMap.empty()) return Malformed("a palette page without a colour map");
    L.Palette = true;
    // Points into fPage, whose colour map must not change while the layout is in use.
    L.ColorMap = p.ColorMap.data();
    L.ColorMapCount = int(p.ColorMap.size());
  }
  // Alpha: the first extra sample that is associated (1) or unassociated (2) alpha; a grey page
  // with two 8-bit samples and no extra-sample tag uses the second as alpha.
  const int colour = ph == 0 || ph == 1 || ph == 3 ? 1 : ph == 5 ? 4 : 3;
  for (size_t i = 0; i < p.ExtraSamples.size(); ++i)
    if (p.ExtraSamples[i] == 1 || p.ExtraSamples[i] == 2) {
      // Extra samples stand at the end of the pixel: RGB with one extra has 4 samples, and its
      // alpha is at 4 - 1 + 0 = 3. A position inside the colour samples is not taken as alpha.
      const int at = spp - int(p.ExtraSamples.size()) + int(i);
      if (at >= colour) {
        L.AlphaSample = at;
        L.Associated = p.ExtraSamples[i] == 1;
      }
      // Only the first alpha entry counts, even when its position was turned down.
      break;
    }
  if (L.AlphaSample < 0 && p.ExtraSamples.empty() && spp == 2 && bps == 8 && (ph <= 1 || ph == 3)) {
    L.AlphaSample = 1;
    L.InvertAlpha = ph == 3;
  }
  // Four RGB samples without an extra-sample tag: the fourth is the alpha, as most writers that
  // leave the tag out mean it.
  if (L.AlphaSample < 0 && p.ExtraSamples.empty() && spp == 4 && ph == 2) L.AlphaSample = 3;
  // YCbCr that is not JPEG-coded: converted to 8-bit RGB per unit row before storing.
  fYCbCr = false;
  if (ph == 6) {
    // The JPEG decoder delivers RGB itself, so the page is treated as RGB from here on.
    if (p.Compression == 7 || p.Compression == 6) {
      L.Photometric = 2;
    } else {
      if (bps != 8 || spp < 3 || p.Planar != 1) return Unsupported("this YCbCr layout is not supported");
      fYCbCr = true;
      L.Photometric = 2;
      // TiffYCbCrUnitRowToRgb puts out three bytes per pixel, and the row decoder sees that output
      // and not the file's samples.
      L.Samples = 3;
      L.AlphaSample = -1;
    }
  }
  // Destination.
  TPxPixelFormat dest = px24RGB;
  const int lph = L.Photometric;
  if (bps == 1 && spp == 1 && lph != 3)
    dest = px1g;
  else if (native) {
    if (bps == 8 && spp == 1 && lph == 3)
      dest = px8p;
    else if (bps == 8 && spp == 1 && lph <= 1)
      dest = px8g;
    else if ((bps == 16 || bps == 12) && lph <= 1 && !isFloat)
      dest = px16g;
    else if (bps == 32 && lph <= 1 && isFloat && spp == 1)
      dest = px32f;
    else if (lph == 5 && (bps == 8 || bps == 16) && spp >= 4 && p.Compression != 7)
      dest = pxCMYK;
    else if (lph == 2 && spp == 3 && (bps == 16 || (bps == 32 && isFloat)) && !fYCbCr && p.Compression != 7)
      dest = px48RGB;
  }
  L.Dest = dest;
  if (!fRows.Setup(L)) return Unsupported("photometric " + std::to_string(ph) + " with " + std::to_string(spp) +
                                          " samples of " + std::to_string(bps) + " bits is not supported");
  if (p.Planar == 2) {
    // fPlaneRows brings the samples of one plane into working form; colour and alpha are handled
    // by fRows after the planes have been interleaved.
    TTiffSampleLayout one = L;
    one.Samples = 1;
    one.AlphaSample = -1;
    one.Photometric = 1; // the working form of one plane does not depend on the colour model
    one.Palette = L.Palette;
    fPlaneRows.Setup(one);
  }
  return true;
}

// Prepares the target and the alpha mask, decodes the blocks and then cleans up rows without data.
// The parts after DecodeBlocks also run when a block failed, so what was decoded stays usable.
bool TTiffPageReader::Decode() {
  const TTIFFPageInfo& p = fPage;
  // Old-style JPEG has its own layout.
  if ((p.Compression == 6 || (p.JPEGInterchangeFormat != 0 && p.Compression != 5 && p.Compression != 7)) &&
      p.JPEGProc < 2) {
    // Without a page size (EXIF thumbnails) the page takes the JPEG's own size.
    fBitmap->FreeImage(false);
    if (p.ImageWidth && p.ImageHeight) {
      fBitmap->Allocate(int(p.ImageWidth), int(p.ImageHeight), px24RGB, 0);
      if (fBitmap->IsEmpty()) return TooLarge("the bitmap cannot be allocated");
    }
    if (!DecodeTiffOldJpeg(p, fStream, fBase, *fBitmap, Progress())) return false;
    if (fBitmap->Width() != int(p.ImageWidth) || fBitmap->Height() != int(p.ImageHeight)) {
      fParams.SetWidth(fBitmap->Width());
      fParams.SetHeight(fBitmap->Height());
    }
    return true;
  }
  if (!SetupLayout()) return false;
  // Tiles whose positions are stored under StripOffsets are accepted too.
  const bool tiled = p.TileWidth > 0 && p.TileLength > 0 &&
                     (!p.TileOffsets.empty() || !p.StripOffsets.empty());
  if (!tiled && p.StripOffsets.empty()) return Malformed("the page has no strip offsets");
  const int w = int(p.ImageWidth), h = int(p.ImageHeight);
  const bool floatGrey = fLayout.Dest == px24RGB && fLayout.Kind() == tskF32 && fLayout.Photometric <= 1 &&
                         fLayout.Samples == 1;
  if (floatGrey) {
    // Float grey goes to a float work image first so that it can be stretched to 0..1.
    fLayout.Dest = px32f;
    // Set up again because the destination has just changed.
    fRows.Setup(fLayout);
    fFloatWork = std::make_unique<TPxBitmap>();
    fFloatWork->Allocate(w, h, px32f, 0);
    fTarget = fFloatWork.get();
  } else {
    // Strip pages clear the rows that no strip reached after decoding. Tiled pages have no such
    // tracking and pass 0 as the fill instead.
    fBitmap->Allocate(w, h, fLayout.Dest, tiled ? 0 : -1);
    fTarget = fBitmap;
  }
  if (fTarget->IsEmpty() || fTarget->Width() != w || fTarget->Height() != h)
    return TooLarge("the bitmap cannot be allocated");
  if (fLayout.Dest == px8p) {
    // At most 256 colours are copied, however long the map is.
    for (size_t i = 0; i < fPage.ColorMap.size() && i < 256; ++i) fTarget->SetPalette(int(i), fPage.ColorMap[i]);
    fTarget->SetPaletteUsed(int(std::min<size_t>(fPage.ColorMap.size(), 256)));
  }
  // Alpha mask.
  const bool hasAlpha = !fOpt.IgnoreAlpha && (fLayout.AlphaSample >= 0 || (p.SamplesPerPixel == 4 && p.Photometric == 2));
  if (hasAlpha && !fAlpha) fAlpha = std::make_unique<TPxMask>();
  if (fAlpha) {
    if (!fAlpha->Allocate(w, h, 8)) return TooLarge("the alpha mask cannot be allocated");
    // Opaque to begin with, so rows without data and pages without an alpha sample do not turn
    // transparent.
    fAlpha->Fill(255);
    fAlpha->Full = false;
    fMask = fAlpha.get();
  }
  // Without a mask the row decoder must not look for an alpha sample, hence the second setup.
  if (fOpt.IgnoreAlpha || !fMask) fLayout.AlphaSample = -1, fRows.Setup(fLayout);
  if (!tiled) fRowDone.assign(size_t(h), 0);
  // The result is kept and not acted on at once, as unreached rows still have to be cleared and
  // float grey converted.
  const bool ok = DecodeBlocks(tiled);
  if (!tiled) {
    // Rows that no strip reached are black, never left as they were allocated.
    for (int y = 0; y < h; ++y)
      if (!fRowDone[size_t(y)]) {
        std::memset(fTarget->Scanline(y), 0, size_t(fTarget->RowLen()));
        fMissing = true;
      }
  }
  if (fFloatWork) FinishFloatGrey();
  if (!ok) return false;
  if (fMissing && !Progress().Aborting) return Truncated("image data is missing");
  return !Progress().Aborting;
}

// ---- Blocks

bool TTiffPageReader::DecodeBlocks(bool Tiled) {
  const TTIFFPageInfo& p = fPage;
  const bool planar = p.Planar == 2;
  const uint32_t planes = planar ? p.SamplesPerPixel : 1;
  const std::vector<int64_t>& offs = Tiled && !p.TileOffsets.empty() ? p.TileOffsets : p.StripOffsets;
  uint32_t across = 1, down, bw, bh;
  if (Tiled) {
    bw = uint32_t(std::min<int64_t>(p.TileWidth, UINT32_MAX));
    bh = uint32_t(std::min<int64_t>(p.TileLength, UINT32_MAX));
    // Keeps a small page from asking for huge tile buffers. For 1000 x 1000 pixels the limit is
    // 4000000 + 16777216, so a 4096 x 4096 tile still passes.
    const uint64_t tilePixels = uint64_t(bw) * bh;
    if (tilePixels > kMaxPagePixels ||
        tilePixels > 4 * uint64_t(p.ImageWidth) * p.ImageHeight + (uint64_t(1) << 24))
      return TooLarge("the tiles are far larger than the page");
    // Rounded up: a width of 1000 with tiles of 256 needs 4 across, the last one hanging over the
    // edge.
    across = uint32_t((uint64_t(p.ImageWidth) + bw - 1) / bw);
    down = uint32_t((uint64_t(p.ImageHeight) + bh - 1) / bh);
  } else {
    bw = p.ImageWidth;
    bh = std::max<uint32_t>(1, p.RowsPerStrip);
    // 1000 rows in strips of 64 make 16 strips, and the last one holds 40 rows.
    down = uint32_t((uint64_t(p.ImageHeight) + bh - 1) / bh);
  }
  const bool singleTile = Tiled && fParams.TIFF_GetTile >= 0;
  // One tile alone: the page is that tile, its index counts over the whole plane.
  const uint64_t perPlane = singleTile ? offs.size() / planes : uint64_t(across) * down;
  fBlocks = uint32_t(std::min<uint64_t>(singleTile ? 1 : perPlane, UINT32_MAX));
  Progress().per1 = 100.0 / std::max<uint32_t>(1, p.ImageHeight);
  Progress().per2 = 100.0 / std::max<uint32_t>(1, fBlocks);
  for (uint64_t b = singleTile ? uint64_t(fParams.TIFF_GetTile) : 0; b < perPlane; ++b) {
    TBlock blk;
    if (singleTile) {
      blk.Row = 0, blk.Col = 0;
    } else {
      // With 4 tiles of 256 across, block 5 starts at column 256, row 256.
      blk.Col = uint32_t(b % across) * bw;
      blk.Row = uint32_t(b / across) * bh;
    }
    blk.Width = bw;
    // Tiles are stored whole, while the last strip ends with the page.
    blk.Rows = Tiled ? bh : std::min<uint32_t>(bh, p.ImageHeight - blk.Row);
    std::vector<size_t> index(planes);
    bool present = true;
    for (uint32_t s = 0; s < planes; ++s) {
      // All blocks of the first plane come first, then those of the second: with 10 strips per
      // plane, strip 4 of three planes is found at 4, 14 and 24.
      const uint64_t i = b + s * perPlane;
      if (i >= offs.size()) present = false;
      index[s] = size_t(i);
    }
    if (!present) {
      fMissing = true;
      if (singleTile) break;
      continue;
    }
    if (!DecodeBlock(blk, index)) return false;
    ++fDone;
    Progress().val = int(fDone);
    // False from Report stops the walk between two blocks.
    if (!Progress().Report(int(fDone * Progress().per2))) return false;
    if (singleTile) break;
  }
  return true;
}

// Reads the stored bytes of one block. It returns true even when nothing can be read; callers see
// missing data from the length of Out. Wanted caps the read, with 0 for no cap. Index must lie
// inside the offset list, which DecodeBlocks checks.
bool TTiffPageReader::ReadBlockBytes(size_t Index, std::vector<uint8_t>& Out, uint64_t Wanted) {
  const TTIFFPageInfo& p = fPage;
  const bool tiles = !p.TileOffsets.empty() && p.TileWidth > 0;
  const std::vector<int64_t>& offs = tiles ? p.TileOffsets : p.StripOffsets;
  const std::vector<int64_t>& counts = tiles ? p.TileByteCounts : p.StripByteCounts;
  Out.clear();
  const int64_t off = offs[Index];
  if (off < 0 || uint64_t(off) >= fSize) {
    fMissing = true;
    return true;
  }
  int64_t n = Index < counts.size() ? counts[Index] : 0;
  if (n <= 0) n = int64_t(fSize - uint64_t(off)); // unknown count: to the end of the file
  // Cut at the end of the file: offset 900 with a count of 500 in 1000 bytes reads 100.
  uint64_t len = std::min<uint64_t>(uint64_t(n), fSize - uint64_t(off));
  if (Wanted) len = std::min(len, Wanted);
  len = std::min(len, StripLimit());
  Out.resize(size_t(len));
  if (fStream.Seek(fBase + off) != fBase + off) return Out.clear(), true;
  const size_t got = fStream.Read(Out.data(), Out.size());
  Out.resize(got);
  return true;
}

// Unpacks one block into Out, which must hold OutSize bytes. Produced tells how many of them are
// valid, and callers turn it into whole rows. False means a failure has been reported, though
// Produced may still count good data from before the damage.
bool TTiffPageReader::Decompress(const std::vector<uint8_t>& In, uint8_t* Out, uint64_t OutSize,
                                 uint64_t RowBytes, uint32_t Width, uint32_t Rows, uint64_t& Produced) {
  const TTIFFPageInfo& p = fPage;
  Produced = 0;
  // An empty block is not an error here; Produced stays 0 and the caller marks the data as
  // missing.
  if (In.empty()) return true;
  const uint8_t* data = In.data();
  std::vector<uint8_t> reversed;
  // Deflate streams define their own bit order and are left alone. The reversal works on a copy,
  // as In belongs to the caller.
  if (p.FillOrder == 2 && p.Compression != 8 && p.Compression != 32946) {
    reversed = In;
    TiffReverseBits(reversed.data(), reversed.size());
    data = reversed.data();
  }
  switch (p.Compression) {
  case 1: {
    Produced = std::min<uint64_t>(In.size(), OutSize);
    std::memcpy(Out, data, size_t(Produced));
    return true;
  }
#ifdef PX_HAVE_TIFF_CCITT
  case 2:
  case 3:
  case 4: {
    TTiffCcittParams cp;
    cp.Compression = p.Compression;
    cp.T4Options = p.T4Options;
    cp.T6Options = p.T6Options;
    cp.Width = Width;
    cp.Rows = Rows;
    const TTiffCcittResult r = TiffDecodeCcitt(data, In.size(), cp, Out, size_t(RowBytes));
    // The fax decoder works in whole rows, so its row count is turned into bytes to match the
    // other cases.
    Produced = uint64_t(r.Rows) * RowBytes;
    // A fax block that ends early keeps its rows; only a block with no row at all fails.
    if (r.Error && r.Rows == 0) return Malformed("CCITT data is corrupt");
    return true;
  }
#endif
  case 5: {
    const TTiffDecodeResult r = TiffDecodeLzw(data, In.size(), Out, size_t(OutSize));
    Produced = r.Produced;
    // An error after the output is full does no harm to the picture and is ignored. Deflate and
    // PackBits below follow the same rule.
    if (r.Error && r.Produced < OutSize) return Malformed("LZW data is corrupt");
    return true;
  }
  case 8:
  case 32946: {
    const TTiffDecodeResult r = TiffDecodeDeflate(data, In.size(), Out, size_t(OutSize));
    Produced = r.Produced;
    if (r.Error && r.Produced < OutSize) return Malformed("Deflate data is corrupt");
    return true;
  }
  case 32773: {
    const TTiffDecodeResult r = TiffDecodePackBits(data, In.size(), Out, size_t(OutSize));
    Produced = r.Produced;
    if (r.Error && r.Produced < OutSize) return Malformed("PackBits data is corrupt");
    return true;
  }
  default:
    return Unsupported("compression " + std::to_string(p.Compression) + " is not supported");
  }
}

// Hands decoded rows to the row decoder, clipped to the page. Rows and AvailRows both limit the
// loop, so a block that decoded short stores just what it has.
void TTiffPageReader::StoreRows(const uint8_t* Data, uint64_t RowBytes, uint64_t AvailRows, const TBlock& B) {
  const uint32_t W = fPage.ImageWidth, H = fPage.ImageHeight;
  if (B.Col >= W) return;
  // On a page 1000 wide, a 256-pixel tile at column 768 stores 232 pixels of each row.
  const uint32_t w = std::min(B.Width, W - B.Col);
  for (uint32_t r = 0; r < B.Rows && r < AvailRows; ++r) {
    const uint32_t y = B.Row + r;
    if (y >= H) break;
    fRows.StoreRow(Data + r * RowBytes, w, fTarget->Scanline(int(y)), B.Col, AlphaRow(y));
    if (!fRowDone.empty()) fRowDone[y] = 1;
  }
}

bool TTiffPageReader::DecodeRawBlock(const TBlock& B, size_t Index) {
  // Uncompressed chunky data is read a few megabytes at a time, never as one full copy.
  const TTIFFPageInfo& p = fPage;
  const bool tiles = !p.TileOffsets.empty() && p.TileWidth > 0;
  const std::vector<int64_t>& offs = tiles ? p.TileOffsets : p.StripOffsets;
  const std::vector<int64_t>& counts = tiles ? p.TileByteCounts : p.StripByteCounts;
  // Taken from the full block width: a tile's rows include the part beyond the page edge.
  const uint64_t rb = fLayout.RowBytes(B.Width);
  const uint32_t rows = std::min<uint32_t>(B.Rows, p.ImageHeight - std::min(B.Row, p.ImageHeight));
  const int64_t off = offs[Index];
  if (off < 0 || uint64_t(off) >= fSize || rb == 0) {
    fMissing = true;
    return true;
  }
  // A declared count that is too small is raised to what the rows need; 0 means "to the end".
  int64_t n = Index < counts.size() ? counts[Index] : 0;
  uint64_t avail = fSize - uint64_t(off);
  // A count of 100 for rows that need 3000 bytes is raised to 3000, but not past the end of the
  // file.
  if (n > 0) avail = std::min(avail, std::max<uint64_t>(uint64_t(n), rb * rows));
  // Only whole rows count; a row cut off by the end of the file is dropped.
  const uint64_t availRows = std::min<uint64_t>(rows, avail / rb);
  if (availRows < rows) fMissing = true;
  // Rows of 3000 bytes are read 1398 at a time. The lower bound of 1 makes sure the loop moves on
  // even when one row is larger than the chunk.
  const uint32_t chunk = uint32_t(std::clamp<uint64_t>(kRawChunkBytes / rb, 1, rows ? rows : 1));
  std::vector<uint8_t> buf;
  for (uint32_t r = 0; r < availRows; r += chunk) {
    const uint32_t k = uint32_t(std::min<uint64_t>(chunk, availRows - r));
    buf.resize(size_t(k * rb));
    const int64_t pos = fBase + off + int64_t(r * rb);
    if (fStream.Seek(pos) != pos || fStream.Read(buf.data(), buf.size()) != buf.size()) {
      fMissing = true;
      break;
    }
    if (p.FillOrder == 2 && p.BitsPerSample <= 8) TiffReverseBits(buf.data(), buf.size());
    TBlock part = B;
    part.Row = B.Row + r;
    part.Rows = k;
    StoreRows(buf.data(), rb, k, part);
  }
  return true;
}

// Picks the path for one block: JPEG, uncompressed chunky data, subsampled YCbCr, other chunky
// data, or planar data. Index holds one entry per plane. Rows decoded before an error are stored
// on the chunky path, and only then is the failure returned.
bool TTiffPageReader::DecodeBlock(const TBlock& B, const std::vector<size_t>& Index) {
  const TTIFFPageInfo& p = fPage;
  if (p.Compression == 7) return DecodeJpegBlock(B, Index[0]);
  const bool planar = Index.size() > 1;
  // The predictor tag is honoured for LZW and Deflate and ignored elsewhere.
  const bool canPredict = p.Compression == 5 || p.Compression == 8 || p.Compression == 32946;
  if (p.Compression == 1 && !planar && !fYCbCr) return DecodeRawBlock(B, Index[0]);

  // Rows this block must deliver (the last strip may be short; tiles are always whole).
  const bool tiles = p.TileWidth > 0 && p.TileLength > 0;
  const uint32_t needRows = tiles ? B.Rows : std::min<uint32_t>(B.Rows, p.ImageHeight - B.Row);
  if (fYCbCr) {
    const uint32_t H = p.YCbCrSub[0], V = p.YCbCrSub[1];
    // A unit holds H x V luma bytes, one Cb and one Cr. At 2 x 2 that is 6 bytes, so a width of
    // 100 takes 50 units or 300 bytes for every two rows.
    const uint64_t unitRow = uint64_t((B.Width + H - 1) / H) * (H * V + 2);
    const uint32_t unitRows = (needRows + V - 1) / V;
    if (unitRow * unitRows > StripLimit()) return TooLarge("a strip or tile is larger than the limits allow");
    std::vector<uint8_t> in, out(size_t(unitRow * unitRows), 0);
    ReadBlockBytes(Index[0], in, p.Compression == 1 ? out.size() : 0);
    uint64_t produced = 0;
    if (!Decompress(in, out.data(), out.size(), unitRow, B.Width, unitRows, produced)) return false;
    if (produced < out.size()) fMissing = true;
    std::vector<uint8_t> rgb(size_t(B.Width) * 3 * V);
    // Only unit rows that arrived complete are converted.
    for (uint32_t u = 0; u < unitRows && uint64_t(u + 1) * unitRow <= produced; ++u) {
      // The last unit row may reach past the block: with 15 rows and V = 2, the eighth unit row
      // gives just one.
      const int rows = int(std::min<uint32_t>(V, needRows - u * V));
      TiffYCbCrUnitRowToRgb(out.data() + u * unitRow, size_t(unitRow), B.Width, int(H), int(V), rows,
                            p.YCbCrCoef, p.RefBW, rgb.data());
      TBlock part = B;
      part.Row = B.Row + u * V;
      part.Rows = uint32_t(rows);
      StoreRows(rgb.data(), uint64_t(B.Width) * 3, uint64_t(rows), part);
    }
    return true;
  }

  if (!planar) {
    const uint64_t rb = fLayout.RowBytes(B.Width);
    const uint64_t outSize = rb * needRows;
    if (outSize > StripLimit()) return TooLarge("a strip or tile is larger than the limits allow");
    // Buffers are kept from block to block; rows past what was decoded are never stored.
    std::vector<uint8_t>& in = fIn;
    std::vector<uint8_t>& out = fOut;
    if (out.size() < outSize) out.resize(size_t(outSize));
    ReadBlockBytes(Index[0], in, 0);
    uint64_t produced = 0;
    const bool ok = Decompress(in, out.data(), outSize, rb, B.Width, needRows, produced);
    // Partial rows are dropped: 1000 bytes at 300 per row give 3 rows.
    const uint64_t rows = rb ? produced / rb : 0;
    if (rows < needRows) fMissing = true;
    // Undone on the file's samples before StoreRows, since the differences were taken before any
    // conversion.
    if (canPredict && p.Predictor == 2)
      UndoHorizontal(out.data(), size_t(rb), uint32_t(rows), B.Width, int(p.SamplesPerPixel),
                                  int(p.BitsPerSample), !p.LittleEndian);
    if (canPredict && p.Predictor == 3 && p.SampleFormat == 3) {
      UndoFloat(out.data(), size_t(rb), uint32_t(rows), B.Width, int(p.SamplesPerPixel),
                             int(p.BitsPerSample), !p.LittleEndian);
      // Undoing the float predictor leaves the samples in the machine's own byte order, so the row
      // decoder is told not to swap them again.
      fRows.Setup([&] {
        TTiffSampleLayout l = fRows.Layout();
        l.NativeOrder = true;
        return l;
      }());
    }
    StoreRows(out.data(), rb, rows, B);
    return ok;
  }

  // Planar: every plane decoded on its own, then interleaved row by row in working form.
  const size_t planes = Index.size();
  TTiffSampleLayout one = fPlaneRows.Layout();
  const uint64_t rb = one.RowBytes(B.Width);
  const uint64_t outSize = rb * needRows;
  // All planes are held at once, so the limit applies to their sum.
  if (outSize * planes > StripLimit()) return TooLarge("a strip or tile is larger than the limits allow");
  std::vector<std::vector<uint8_t>> plane(planes);
  uint64_t rowsAll = needRows;
  bool ok = true;
  for (size_t s = 0; s < planes; ++s) plane[s].assign(size_t(outSize), 0);
  for (size_t s = 0; s < planes; ++s) {
    if (!ok) { // a plane that failed stops the block: none of its rows is complete
      rowsAll = 0;
      break;
    }
    std::vector<uint8_t> in;
    ReadBlockBytes(Index[s], in, p.Compression == 1 ? outSize : 0);
    uint64_t produced = 0;
    ok = Decompress(in, plane[s].data(), outSize, rb, B.Width, needRows, produced);
    const uint64_t rows = rb ? produced / rb : 0;
    // A row can be stored only when every plane has it: planes with 64, 64 and 40 rows give 40.
    rowsAll = std::min(rowsAll, rows);
    // Within a plane neighbouring values belong to the same colour, so the predictor runs with one
    // sample per pixel.
    if (canPredict && p.Predictor == 2)
      UndoHorizontal(plane[s].data(), size_t(rb), uint32_t(rows), B.Width, 1, int(p.BitsPerSample),
                                  !p.LittleEndian);
    if (canPredict && p.Predictor == 3 && p.SampleFormat == 3) {
      UndoFloat(plane[s].data(), size_t(rb), uint32_t(rows), B.Width, 1, int(p.BitsPerSample),
                             !p.LittleEndian);
      one.NativeOrder = true;
    }
  }
  if (rowsAll < needRows) fMissing = true;
  // Must come after the loop, which may have set NativeOrder, and before the first ToWork.
  fPlaneRows.Setup(one);
  const TTiffSampleKind kind = one.Kind();
  // Bytes per value in working form.
  const size_t vs = kind == tskU8 ? 1 : kind == tskU16 ? 2 : 4;
  const uint32_t W = p.ImageWidth;
  const uint32_t w = B.Col < W ? std::min(B.Width, W - B.Col) : 0;
  std::vector<uint8_t> work(size_t(B.Width) * planes * vs);
  for (uint32_t r = 0; r < rowsAll && w; ++r) {
    const uint32_t y = B.Row + r;
    if (y >= p.ImageHeight) break;
    for (size_t s = 0; s < planes; ++s) {
      const uint8_t* v = static_cast<const uint8_t*>(fPlaneRows.ToWork(plane[s].data() + r * rb, w));
      uint8_t* d = work.data() + s * vs;
      // Value x of plane s lands at (x * planes + s) * vs: with three 16-bit planes, x = 2 and s =
      // 1 give byte 14.
      for (uint32_t x = 0; x < w; ++x) std::memcpy(d + size_t(x) * planes * vs, v + size_t(x) * vs, vs);
    }
    fRows.StoreWorkRow(work.data(), w, fTarget->Scanline(int(y)), B.Col, AlphaRow(y));
    if (!fRowDone.empty()) fRowDone[y] = 1;
  }
  return ok;
}

// Decodes one JPEG strip or tile and copies its pixels straight into the target, without the row
// decoder. An empty block is only noted as missing; a block that cannot be decoded fails the page.
bool TTiffPageReader::DecodeJpegBlock(const TBlock& B, size_t Index) {
  std::vector<uint8_t> in;
  ReadBlockBytes(Index, in, 0);
  if (in.empty()) {
    fMissing = true;
    return true;
  }
  TPxBitmap work;
  // A block the JPEG reader refuses ends the page (the next read starts a fresh decoder).
  bool aborting = false;
  // The block's decoder reports to a record of its own; its failure is passed on below with code
  // and text.
  TProgressRec quiet(aborting);
  TPxFailure failure;
  quiet.Failure = &failure;
  const bool ok = DecodeTiffJpegBlock(fPage, in.data(), in.size(), fParams.NativePixelFormat, work, quiet, fParams);
  if (!ok || work.IsEmpty()) {
    if (failure.Failed()) return Fail(failure.Code, failure.Text);
    return Malformed("a JPEG block cannot be decoded");
  }
  // The rows are copied as bytes, so both bitmaps must share one pixel format.
  if (work.PixelFormat() != fTarget->PixelFormat()) work.SetPixelFormat(fTarget->PixelFormat());
  const uint32_t W = fPage.ImageWidth, H = fPage.ImageHeight;
  if (B.Col >= W) return true;
  // The JPEG may be narrower than the block it stands for, so its own width limits the copy too.
  const uint32_t w = std::min({B.Width, W - B.Col, uint32_t(work.Width())});
  const size_t bpp = size_t(fTarget->BitCount() / 8);
  for (uint32_t r = 0; r < B.Rows && int(r) < work.Height(); ++r) {
    const uint32_t y = B.Row + r;
    if (y >= H) break;
    std::memcpy(fTarget->Scanline(int(y)) + size_t(B.Col) * bpp, work.Scanline(int(r)), size_t(w) * bpp);
    if (!fRowDone.empty()) fRowDone[y] = 1;
  }
  // A JPEG shorter than its block matters only when the absent rows lie on the page.
  if (int(B.Rows) > work.Height() && B.Row + uint32_t(work.Height()) < H) fMissing = true;
  return true;
}

// Turns the float work image into 24-bit grey. With TIFF_Normalize32fImages the range from the
// smallest to the largest finite value is stretched to 0..255; otherwise 0..1 is mapped and the
// rest clipped.
void TTiffPageReader::FinishFloatGrey() {
  TPxBitmap& f = *fFloatWork;
  const int w = f.Width(), h = f.Height();
  float lo = 0, hi = 1;
  if (fParams.TIFF_Normalize32fImages) {
    // Started the wrong way round, so the first finite value replaces both.
    lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    for (int y = 0; y < h; ++y) {
      const float* s = reinterpret_cast<const float*>(f.Scanline(y));
      for (int x = 0; x < w; ++x)
        if (std::isfinite(s[x])) lo = std::min(lo, s[x]), hi = std::max(hi, s[x]);
    }
    // A flat image, or one without finite values, would divide by zero below. A page filled with
    // 5.0 gets the range 0..5 and comes out white.
    if (!(hi > lo)) lo = 0, hi = std::max(1.0f, hi);
  }
  fBitmap->Allocate(w, h, px24RGB, -1);
  if (fBitmap->IsEmpty()) {
    TooLarge("the bitmap cannot be allocated");
    return;
  }
  const float scale = 255.0f / (hi - lo);
  for (int y = 0; y < h; ++y) {
    const float* s = reinterpret_cast<const float*>(f.Scanline(y));
    uint8_t* d = fBitmap->Scanline(y);
    for (int x = 0; x < w; ++x, d += 3) {
      const float v = std::isfinite(s[x]) ? (s[x] - lo) * scale : 0.0f;
      // Half is added for rounding: with a range of -2 to 2, the value 0 gives 127.5 + 0.5 = 128.
      // NaN and infinite samples become black.
      d[0] = d[1] = d[2] = uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
  }
  fFloatWork.reset();
  fTarget = fBitmap;
}

// ---- Orientation

void TTiffPageReader::Orient() {
  const int o = fPage.Orientation;
  // 1 is upright already, and numbers outside 1 to 8 are ignored.
  if (o < 2 || o > 8 || fBitmap->IsEmpty()) return;
  TPxBitmap& src = *fBitmap;
  const int w = src.Width(), h = src.Height();
  // Orientations 5 to 8 exchange width and height.
  const bool swap = o >= 5;
  const int nw = swap ? h : w, nh = swap ? w : h;
  // Source pixel of destination (x, y) for each orientation.
  auto from = [&](int x, int y, int& sx, int& sy) {
    // Example for 6 with a source 4 wide and 3 high: the target is 3 wide and 4 high, and its top
    // left pixel comes from (0, 2), the bottom left of the source.
    switch (o) {
    case 2: sx = w - 1 - x, sy = y; break;
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;
    case 4: sx = x, sy = h - 1 - y; break;
    case 5: sx = y, sy = x; break;
    case 6: sx = y, sy = h - 1 - x; break;
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;
    default: sx = w - 1 - y, sy = x; break; // 8
    }
  };
  TPxBitmap dst;
  dst.Allocate(nw, nh, src.PixelFormat(), 0);
  // When there is no memory for the copy, the image stays as it was stored and
  // EXIF_OrientationApplied is not set.
  if (dst.IsEmpty()) return;
  if (src.PixelFormat() == px8p) src.CopyPaletteTo(dst);
  const bool bits = src.PixelFormat() == px1g;
  const size_t bpp = size_t(src.BitCount() / 8);
  for (int y = 0; y < nh; ++y) {
    uint8_t* d = dst.Scanline(y);
    for (int x = 0; x < nw; ++x) {
      int sx, sy;
      from(x, y, sx, sy);
      if (bits) {
        // Only set bits are written, which relies on the target having been allocated with a fill
        // of 0.
        if (src.Pixels_px1g(sx, sy)) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        std::memcpy(d + size_t(x) * bpp, src.Scanline(sy) + size_t(sx) * bpp, bpp);
      }
    }
  }
  // The mask goes through the same mapping, so alpha stays with its pixels.
  if (fMask) {
    TPxMask m;
    if (m.Allocate(nw, nh, 8)) {
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
          int sx, sy;
          from(x, y, sx, sy);
          m.Scanline(y)[x] = fMask->Scanline(sy)[sx];
        }
      *fMask = std::move(m);
    }
  }
  src.FreeImage(false);
  dst.SwitchTo(src);
  fParams.SetWidth(nw);
  fParams.SetHeight(nh);
  // Tells the caller that the pixels are already turned, so the orientation is not applied twice.
  fParams.EXIF_OrientationApplied = true;
}

} // namespace

void SetTIFFMetadataReader(TTIFFMetadataReader Reader) { gMetadataReader = Reader; }

// Reads the parameters of the page chosen by TIFF_ImageIndex without decoding it. LoadTIFFPage
// does not treat a page past the end as an error, so that is checked here.
void ReadTIFFInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  std::unique_ptr<TPxMask> alpha;
  TTIFFLoadOptions options;
  options.ParamsOnly = options.IgnoreAlpha = true;
  const int pages = LoadTIFFPage(nullptr, Stream, options, alpha, Progress, IOParams);
  FailMissingTIFFPage(pages, IOParams, Progress);
}

void FailMissingTIFFPage(int Pages, const TIOParams& IOParams, TProgressRec& Progress) {
  const int index = std::max(0, IOParams.TIFF_ImageIndex);
  // An earlier failure is kept and not overwritten.
  if (Progress.Aborting || index < Pages) return;
  if (Pages == 0)
    Progress.Fail(pxfMalformed, "TIFF: the file holds no readable page");
  else
    Progress.Fail(pxfUnsupported, "TIFF: page " + std::to_string(index) +
                                      " is past the last page (the file holds " +
                                      std::to_string(Pages) + ")");
}

// Keep this in step with the cases of Decompress. 6 and 7 are listed here but decoded by the JPEG
// functions, and the fax codes count only when PX_HAVE_TIFF_CCITT is defined.
bool TIFFCompressionSupported(int Compression) {
  switch (Compression) {
  case 1: case 5: case 6: case 7: case 8: case 32773: case 32946: return true;
#ifdef PX_HAVE_TIFF_CCITT
  case 2: case 3: case 4: return true;
#endif
  default: return false;
  }
}

// Returns the page count even when the load failed or the page does not exist, so callers must
// also look at Progress and compare the index.
int LoadTIFFPage(TPxBitmap* Bitmap, TPxStream& Stream, const TTIFFLoadOptions& Options,
                 std::unique_ptr<TPxMask>& Alpha, TProgressRec& Progress, TIOParams& IOParams) {
  TTiffPageReader reader(Stream, Options, Progress, IOParams, Bitmap, Alpha);
  const int pages = reader.Run();
  // A mask from an aborted load is dropped, so the caller does not pair it with an incomplete
  // image.
  if (Progress.Aborting) Alpha.reset();
  return pages;
}

int CountTIFFPages(TPxStream& Stream) {
  const int64_t base = Stream.Position();
  TPxTIFFFileHeader header;
  if (!ReadTIFFHeader(Stream, base, nullptr, header)) return 0;
  TPxTIFFIFDReader r;
  r.Attach(Stream, base, header);
  const int n = r.CountIFDs(header.FirstIFD);
  Stream.Seek(base);
  return n;
}

// Reads an EXIF block, which is itself a small TIFF, into IOParams. Progress is local, so a
// damaged block gives false and does not abort the load of the picture around it.
bool ReadTIFFExifParams(TPxStream& Block, TIOParams& IOParams) {
  bool aborting = false;
  TProgressRec progress(aborting);
  std::unique_ptr<TPxMask> alpha;
  TTIFFLoadOptions opt;
  opt.IsEXIFData = true;
  opt.ParamsOnly = true;
  opt.IgnoreAlpha = true;
  const int index = IOParams.TIFF_ImageIndex;
  // The caller's page index refers to the outer file, so it is set aside during the call and put
  // back afterwards.
  IOParams.TIFF_ImageIndex = 0;
  const int64_t start = Block.Position();
  LoadTIFFPage(nullptr, Block, opt, alpha, progress, IOParams);
  IOParams.TIFF_ImageIndex = index;
  Block.Seek(start);
  return !aborting;
}

// Decodes the page ThumbPage of an EXIF block into Bitmap. The caller's page index and the block's
// position are restored, and a failure shows only in the result.
bool ReadTIFFExifThumbnail(TPxStream& Block, int ThumbPage, TPxBitmap& Bitmap, TIOParams& IOParams) {
  bool aborting = false;
  TProgressRec progress(aborting);
  std::unique_ptr<TPxMask> alpha;
  TTIFFLoadOptions opt;
  opt.IsEXIFData = true;
  opt.IsExifThumb = true;
  opt.IgnoreAlpha = true;
  const int index = IOParams.TIFF_ImageIndex;
  IOParams.TIFF_ImageIndex = ThumbPage;
  const int64_t start = Block.Position();
  const int pages = LoadTIFFPage(&Bitmap, Block, opt, alpha, progress, IOParams);
  IOParams.TIFF_ImageIndex = index;
  Block.Seek(start);
  // The page count is compared as well, because a missing page ends the load without an abort and
  // Bitmap might still hold an older image.
  return !aborting && pages > ThumbPage && !Bitmap.IsEmpty();
}

} // namespace pixkit

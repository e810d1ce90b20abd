// TIFF page writer: stored layout, strips and the directory of one page.
#include "formats/tiff/tiffwrite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/pxbytes.h"
#include "formats/jpeg/jpegcodec.h"
#include "formats/tiff/tiffccitt.h"
#include "formats/tiff/tiffcompress.h"
#include "meta/exifwrite.h"
#include "meta/tiffdirwriter.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "ops/pxpalette.h"
#include "ops/quantizer.h"

namespace pixkit {

TTIFFWriterContext::TTIFFWriterContext() = default;
TTIFFWriterContext::~TTIFFWriterContext() = default;

namespace {

constexpr int64_t kStripTarget = 524288; // bytes of bitmap rows per strip
constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;

bool IsCcitt(int Compression) { return Compression >= 2 && Compression <= 4; }
bool IsJpegCompression(TIOTIFFCompression c) { return c == ioTIFF_JPEG || c == ioTIFF_OLDJPEG; }

// True when the bitmap has an alpha channel with at least one byte below 255. The bitmap is
// not changed (an opaque channel is kept).
bool HasRealAlpha(const TPxBitmap& Bitmap) {
  const TPxBitmap* alpha = Bitmap.AlphaChannelOpt();
  if (!alpha || alpha->IsEmpty()) return false;
  const int w = std::min(alpha->Width(), Bitmap.Width());
  for (int y = 0; y < alpha->Height(); ++y) {
    const uint8_t* row = alpha->Scanline(y);
    for (int x = 0; x < w; ++x)
      if (row[x] != 255) return true;
  }
  return false;
}

// A 1-bit copy: an image of exactly two colours keeps its split, the darker colour as 0 (black);
// any other is converted to black and white.
std::unique_ptr<TPxBitmap> ReduceTo1Bit(const TPxBitmap& Source) {
  auto out = std::make_unique<TPxBitmap>(Source);
  out->RemoveAlphaChannel();
  if (out->PixelFormat() != px24RGB) out->SetPixelFormat(px24RGB);
  const int w = out->Width(), h = out->Height();
  TRGB dark, light;
  if (!PxTwoColours(*out, dark, light)) {
    out->SetPixelFormat(px1g);
    return out;
  }
  auto bits = std::make_unique<TPxBitmap>();
  bits->Allocate(w, h, px1g);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(out->Scanline(y));
    uint8_t* dst = bits->Scanline(y);
    std::memset(dst, 0, size_t(bits->RowLen()));
    for (int x = 0; x < w; ++x)
      if (row[x] == light) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return bits;
}

// Packs one value of Bits bits (1..7) per entry of Values, most significant bit first.
void PackBits(const uint8_t* Values, int Count, int Bits, uint8_t* Out, size_t OutSize) {
  std::memset(Out, 0, OutSize);
  const unsigned mask = (1u << Bits) - 1;
  size_t bit = 0;
  for (int i = 0; i < Count; ++i, bit += size_t(Bits)) {
    const unsigned v = Values[i] & mask;
    const size_t byte = bit >> 3;
    const int shift = 16 - Bits - int(bit & 7);
    const unsigned two = v << shift;
    Out[byte] |= uint8_t(two >> 8);
    if ((two & 0xFF) && byte + 1 < OutSize) Out[byte + 1] |= uint8_t(two);
  }
}

class TPageWriter {
public:
  TPageWriter(TPxStream& Stream, bool Insert, TPxBitmap* Bitmap, TProgressRec& Progress,
              TIOParams& Params)
      : fStream(Stream), fInsert(Insert), fSource(Bitmap), fProgress(Progress), fP(Params) {
    fCtx.RefParams = &Params;
  }
  int Run();

private:
  bool Fail(TPxFailureCode Code, const char* What) {
    std::string text = "TIFF: ";
    text += What;
    return fProgress.Fail(Code, text);
  }
  bool Aborted() const { return fProgress.Aborting; }
  bool WriteFailed() { return Fail(pxfIOError, "the output could not be written"); }

  void DeriveLayout();
  void ChooseWorkBitmap();
  void Reduce();
  void SetupContext();
  bool PlaceInsert();
  void TagsBeforeData();
  bool WriteStrips();
  bool WriteSingleStrip(const std::vector<uint8_t>& Data);
  bool WriteJpegStrip(bool OldStyle);
  void TagsAfterData();
  bool Finish();
  bool FinishWithoutBitmap();

  int StoredSamples() const;
  size_t RowBytes() const;
  void ProduceRow(int y, uint8_t* Out);
  void WriteBitsPerSample();
  void WriteColorMap();
  bool EncodeStrip(const std::vector<uint8_t>& Raw, uint32_t Rows, std::vector<uint8_t>& Out);

  TPxStream& fStream;
  bool fInsert;
  TPxBitmap* fSource;
  TProgressRec& fProgress;
  TIOParams& fP;
  TTIFFWriterContext fCtx;
  TPxTIFFIFDWriter fIfd;
  std::unique_ptr<TPxBitmap> fWorkHolder;
  TPxBitmap* fWork = nullptr;
  std::vector<TRGB> fPalette;
  int fSamples = 3; // colour samples (without alpha)
  int64_t fStart = 0;
  int64_t fOldSize = 0;
  int64_t fLinkPos = -1;
  uint32_t fLinkValue = 0;
  int fPages = 1;
  std::unique_ptr<TPxMemoryStream> fTagData; // out-of-line tag data without a bitmap
};

// ---- 1. Stored layout

void TPageWriter::DeriveLayout() {
  TIOParams& p = fP;
  const TPxPixelFormat src = fSource->PixelFormat();
  if (IsJpegCompression(p.TIFF_Compression)) {
    p.BitsPerSample = 8;
    if (p.SamplesPerPixel != 1 && p.SamplesPerPixel != 3) p.SamplesPerPixel = 3;
  }
  if (src == px1g && p.SamplesPerPixel == 1 && p.BitsPerSample == 1)
    p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  if (src == px24RGB && p.SamplesPerPixel == 1 && p.BitsPerSample == 1)
    p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  if (src == px24RGB && p.SamplesPerPixel <= 2 && p.BitsPerSample == 8) {
    if (!HasRealAlpha(*fSource)) {
      p.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
      p.SamplesPerPixel = 1;
    } else {
      p.TIFF_PhotometInterpret = ioTIFF_RGB;
      p.SamplesPerPixel = 4;
      p.BitsPerSample = 8;
      p.TIFF_Compression = ioTIFF_UNCOMPRESSED;
    }
  }
  ChooseWorkBitmap();
  Reduce();
  const TPxPixelFormat work = fWork->PixelFormat();
  if (p.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE && p.SamplesPerPixel > 1)
    p.TIFF_PhotometInterpret = ioTIFF_RGB;
  if (work == px48RGB) p.SamplesPerPixel = 3, p.BitsPerSample = 16, p.TIFF_PhotometInterpret = ioTIFF_RGB;
  if (p.BitsPerSample > 8 && p.SamplesPerPixel > 1)
    p.SamplesPerPixel = 3, p.BitsPerSample = 8, p.TIFF_PhotometInterpret = ioTIFF_RGB;
  const bool grey = p.TIFF_PhotometInterpret == ioTIFF_WHITEISZERO ||
                    p.TIFF_PhotometInterpret == ioTIFF_BLACKISZERO;
  if (grey && p.BitsPerSample == 8 && p.SamplesPerPixel == 3) p.TIFF_PhotometInterpret = ioTIFF_RGB;
  if (p.TIFF_PhotometInterpret == ioTIFF_RGB && p.SamplesPerPixel == 1 && p.BitsPerSample == 1)
    p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  if (p.TIFF_PhotometInterpret == ioTIFF_YCBCR && !IsJpegCompression(p.TIFF_Compression))
    p.TIFF_PhotometInterpret = ioTIFF_RGB;
  if (p.TIFF_PhotometInterpret == ioTIFF_RGB && p.SamplesPerPixel > 3) p.SamplesPerPixel = 3;
  if (work == px48RGB) p.SamplesPerPixel = 3, p.BitsPerSample = 16, p.TIFF_PhotometInterpret = ioTIFF_RGB;
  if (work == pxCMYK) p.SamplesPerPixel = 4, p.BitsPerSample = 8, p.TIFF_PhotometInterpret = ioTIFF_CMYK;
  // One float sample per pixel, whatever the parameters asked for.
  if (work == px32f) p.SamplesPerPixel = 1, p.BitsPerSample = 32, p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  // A 1-sample layout other than 1, 2, 4, 8 or 16 bits cannot be produced: 8 bits then.
  if (p.SamplesPerPixel == 1 && work != px32f &&
      !(p.BitsPerSample == 1 || p.BitsPerSample == 2 || p.BitsPerSample == 4 ||
        p.BitsPerSample == 8 || p.BitsPerSample == 16))
    p.BitsPerSample = 8;
}

void TPageWriter::ChooseWorkBitmap() {
  TIOParams& p = fP;
  const TPxPixelFormat src = fSource->PixelFormat();
  const bool bilevel = p.SamplesPerPixel == 1 && p.BitsPerSample == 1 &&
                       (p.TIFF_PhotometInterpret == ioTIFF_WHITEISZERO ||
                        p.TIFF_PhotometInterpret == ioTIFF_BLACKISZERO);
  fWork = fSource;
  if (bilevel) {
    if (src != px1g) fWorkHolder = ReduceTo1Bit(*fSource);
  } else if (src == px1g || src == px32RGB || src == pxCIELab || src == pxNull) {
    // Formats without rows of their own here go out as 24-bit colour (the 4th byte of px32RGB
    // becomes the alpha channel).
    fWorkHolder = std::make_unique<TPxBitmap>(*fSource);
    if (src == px32RGB) fWorkHolder->SynchronizeRGBA(true, true);
    if (fWorkHolder->PixelFormat() != px24RGB) fWorkHolder->SetPixelFormat(px24RGB);
  } else if ((src == px8p || src == px8g || src == px16g) && p.SamplesPerPixel != 1) {
    // Grey and palette rows hold one sample: a colour layout needs 24-bit rows.
    fWorkHolder = std::make_unique<TPxBitmap>(*fSource);
    fWorkHolder->SetPixelFormat(px24RGB);
  }
  if (fWorkHolder) fWork = fWorkHolder.get();
}

// Palette or grey reduction of a 1-sample layout (step 7).
void TPageWriter::Reduce() {
  TIOParams& p = fP;
  const TPxPixelFormat work = fWork->PixelFormat();
  if (work == px48RGB || work == pxCMYK || work == px32f) return;
  if (p.SamplesPerPixel == 1 && (p.BitsPerSample <= 8 || p.BitsPerSample == 16) &&
      (p.BitsPerSample > 1 || p.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE)) {
    const int colors = std::min(1 << std::min(p.BitsPerSample, 8), 256);
    fPalette.assign(size_t(std::max(colors, 2)), TRGB{});
    fCtx.qt = std::make_unique<TPxQuantizer>(*fWork, fPalette, colors);
    if (fCtx.qt->IsGrayScale()) {
      p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    } else {
      const TIOTIFFCompression c = p.TIFF_Compression;
      if (c != ioTIFF_LZW && c != ioTIFF_PACKBITS && c != ioTIFF_ZIP)
        p.TIFF_Compression = ioTIFF_UNCOMPRESSED;
      p.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
      if (p.BitsPerSample == 16) p.BitsPerSample = 8;
    }
  } else if ((p.SamplesPerPixel == 1 || p.SamplesPerPixel == 4) && work == px24RGB) {
    p.SamplesPerPixel = 3;
    p.BitsPerSample = 24;
    p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  }
}

// ---- 2. Context

void TPageWriter::SetupContext() {
  TIOParams& p = fP;
  auto photometFromParams = [&]() {
    switch (p.TIFF_PhotometInterpret) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO:
      return ioTIFF_BLACKISZERO;
    case ioTIFF_RGBPALETTE:
    case ioTIFF_YCBCR:
    case ioTIFF_CIELAB:
    case ioTIFF_CMYK:
      return p.TIFF_PhotometInterpret;
    default:
      return ioTIFF_RGB;
    }
  };
  fCtx.Photomet = photometFromParams();
  if (fCtx.Photomet == ioTIFF_CMYK) p.SamplesPerPixel = 4;
  fCtx.T4Options = 0;
  switch (p.TIFF_Compression) {
  case ioTIFF_CCITT1D:
    fCtx.Compression = 2;
    break;
  case ioTIFF_G3FAX1D:
    fCtx.Compression = 3;
    break;
  case ioTIFF_G3FAX2D:
    fCtx.Compression = 3, fCtx.T4Options = 1;
    break;
  case ioTIFF_G4FAX:
    fCtx.Compression = 4;
    break;
  case ioTIFF_LZW:
    fCtx.Compression = 5, fCtx.Predictor = 2;
    break;
  case ioTIFF_OLDJPEG:
  case ioTIFF_JPEG:
    fCtx.Compression = p.TIFF_Compression == ioTIFF_JPEG ? 7 : 6;
    fCtx.jpegquality = p.TIFF_JPEGQuality;
    fCtx.jpegcolorspace = p.TIFF_JPEGColorSpace;
    switch (p.TIFF_JPEGColorSpace) {
    case ioJPEG_GRAYLEV:
      fCtx.Photomet = ioTIFF_BLACKISZERO;
      break;
    case ioJPEG_YCbCr:
      fCtx.Photomet = ioTIFF_YCBCR;
      break;
    case ioJPEG_CMYK:
      fCtx.Photomet = ioTIFF_CMYK;
      break;
    case ioJPEG_YCbCrK:
      fCtx.Photomet = ioTIFF_RGB, fCtx.jpegcolorspace = ioJPEG_RGB;
      break;
    case ioJPEG_RGB:
    default:
      fCtx.Photomet = ioTIFF_RGB;
      break;
    }
    break;
  case ioTIFF_PACKBITS:
    fCtx.Compression = 32773;
    break;
  case ioTIFF_ZIP:
  case ioTIFF_DEFLATE:
    fCtx.Compression = 32946;
    break;
  default:
    fCtx.Compression = 1;
    break;
  }
  if (IsCcitt(fCtx.Compression)) {
    if (fWork->PixelFormat() == px1g) {
      fCtx.Photomet = ioTIFF_WHITEISZERO;
    } else {
      fCtx.Compression = 1; // bilevel coding needs a 1-bit page; the layout stays as derived
      fCtx.T4Options = 0;
    }
  }
  fCtx.FillOrder = p.TIFF_FillOrder == 2 ? 2 : 1;
  if (fCtx.Compression >= 6 && fCtx.Compression <= 7 && fWork->PixelFormat() != px24RGB) {
    fWorkHolder = std::make_unique<TPxBitmap>(*fWork);
    fWorkHolder->SetPixelFormat(px24RGB);
    fWork = fWorkHolder.get();
  }
  const bool palette = fCtx.Photomet == ioTIFF_RGBPALETTE;
  const bool greyLevels = fCtx.Photomet == ioTIFF_BLACKISZERO && p.BitsPerSample >= 2;
  if (!(p.BitsPerSample == 8 && (p.SamplesPerPixel == 1 || p.SamplesPerPixel == 3) && !palette &&
        !greyLevels && !HasRealAlpha(*fWork)))
    fCtx.Predictor = 1;
  if (fCtx.Compression != 5) fCtx.Predictor = 1;
  fCtx.BitsPerSample = p.BitsPerSample;
  if (fWork->PixelFormat() == px1g) fCtx.BitsPerSample = 1;
  if (IsCcitt(fCtx.Compression)) {
    // White pixels become 0 bits.
    if (fWork == fSource) {
      fWorkHolder = std::make_unique<TPxBitmap>(*fSource);
      fWork = fWorkHolder.get();
    }
    for (int y = 0; y < fWork->Height(); ++y) {
      uint8_t* row = fWork->Scanline(y);
      for (int64_t i = 0; i < fWork->RowLen(); ++i) row[i] = uint8_t(~row[i]);
    }
  }
  fSamples = StoredSamples();
  const TPxPixelFormat work = fWork->PixelFormat();
  const bool alphaCapable = (work == px24RGB && fCtx.Photomet != ioTIFF_CIELAB) || work == pxCMYK;
  fCtx.hasalpha = alphaCapable && (fSamples == 3 || fSamples == 4) && fCtx.BitsPerSample == 8 &&
                  (fCtx.Compression == 1 || fCtx.Compression == 5 || fCtx.Compression == 32773) &&
                  HasRealAlpha(*fWork);
}

int TPageWriter::StoredSamples() const {
  switch (fCtx.Photomet) {
  case ioTIFF_WHITEISZERO:
  case ioTIFF_BLACKISZERO:
  case ioTIFF_RGBPALETTE:
  case ioTIFF_TRANSPMASK:
    return 1;
  case ioTIFF_CMYK:
    return 4;
  default:
    return 3;
  }
}

size_t TPageWriter::RowBytes() const {
  const int samples = fSamples + (fCtx.hasalpha ? 1 : 0);
  return size_t((uint64_t(fWork->Width()) * uint64_t(samples) * uint64_t(fCtx.BitsPerSample) + 7) / 8);
}

// ---- 3. Placing an inserted page

bool TPageWriter::PlaceInsert() {
  const char* why = nullptr;
  fPages = CheckTiffChainForInsert(fStream, why);
  if (fPages < 0) return Fail(pxfMalformed, why);
  // Walk again to the link that takes the new page.
  const int wanted = std::max(0, fP.TIFF_ImageIndex);
  uint8_t b[4];
  int64_t link = 4;
  int index = 0;
  for (;;) {
    fStream.ReadExactAt(link, b, 4);
    const uint32_t next = GetLE32(b);
    if (index == wanted || next == 0) {
      fLinkPos = link;
      fLinkValue = next;
      break;
    }
    uint8_t c[2];
    fStream.ReadExactAt(next, c, 2);
    link = int64_t(next) + 2 + 12 * int64_t(GetLE16(c));
    ++index;
  }
  fPages += 1;
  fOldSize = fStream.Size();
  fStream.Seek(0, soEnd);
  return true;
}

// ---- 4. Tags before the data

void TPageWriter::TagsBeforeData() {
  TTiffMetadataWriters& meta = TiffMetadataWriters();
  TPxStream& data = fTagData ? *fTagData : fStream;
  if (fP.EXIF_HasEXIFData && meta.WriteExifTags)
    meta.WriteExifTags(fIfd, data, fP, fProgress.Aborting);
  else if (meta.BeforeData)
    meta.BeforeData(fIfd, data, fP, fProgress.Aborting);
  if (!fSource) return;

  fIfd.WriteSingleLong(256, uint32_t(fWork->Width()));
  fIfd.WriteSingleLong(257, uint32_t(fWork->Height()));
  WriteBitsPerSample();
  fIfd.WriteSingleShort(259, uint16_t(fCtx.Compression));
  int photometric = -1;
  if (fWork->PixelFormat() == px1g) {
    if (fCtx.Photomet == ioTIFF_WHITEISZERO) photometric = 0;
    else if (fCtx.Photomet == ioTIFF_BLACKISZERO) photometric = 1;
  } else {
    switch (fCtx.Photomet) {
    case ioTIFF_BLACKISZERO:
      photometric = 1;
      break;
    case ioTIFF_RGBPALETTE:
      photometric = 3;
      break;
    case ioTIFF_CMYK:
      photometric = 5;
      break;
    case ioTIFF_YCBCR:
      photometric = 6;
      break;
    case ioTIFF_CIELAB:
      photometric = 8;
      break;
    default:
      photometric = 2;
      break;
    }
  }
  if (photometric >= 0) fIfd.WriteSingleShort(262, uint16_t(photometric));
  if (meta.DocumentName) meta.DocumentName(fIfd, fStream, fP, fProgress.Aborting);
  if (IsCcitt(fCtx.Compression)) {
    fIfd.WriteSingleShort(266, uint16_t(fCtx.FillOrder));
    fIfd.WriteSingleShort(284, 1);
    fIfd.WriteSingleShort(327, 0);
  }
}

void TPageWriter::WriteBitsPerSample() {
  const TPxPixelFormat work = fWork->PixelFormat();
  int bits = fCtx.BitsPerSample;
  if (work == px48RGB) bits = 16;
  if (work == px32f) {
    bits = 32;
    fIfd.WriteSingleShort(339, 3);
  }
  const int count = fSamples + (fCtx.hasalpha ? 1 : 0);
  if (count == 1) {
    fIfd.WriteSingleShort(258, uint16_t(bits));
    return;
  }
  fIfd.WriteMultiShort(fStream, 258, std::vector<uint16_t>(size_t(count), uint16_t(bits)),
                       fProgress.Aborting);
}

// ---- 5. Rows and strips

void TPageWriter::ProduceRow(int y, uint8_t* Out) {
  const int w = fWork->Width();
  const uint8_t* src = fWork->Scanline(y);
  const int bits = fCtx.BitsPerSample;
  const size_t rowBytes = RowBytes();
  const TPxBitmap* alpha = fCtx.hasalpha ? fWork->AlphaChannelOpt() : nullptr;
  const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
  thread_local std::vector<uint8_t> indices;

  auto oneSample = [&](auto valueOf) {
    if (bits == 8) {
      for (int x = 0; x < w; ++x) Out[x] = uint8_t(valueOf(x));
    } else if (bits == 16) {
      for (int x = 0; x < w; ++x) PutLE16(Out + 2 * x, uint32_t(valueOf(x)));
    } else {
      indices.resize(size_t(w));
      for (int x = 0; x < w; ++x) indices[size_t(x)] = uint8_t(valueOf(x));
      PackBits(indices.data(), w, bits, Out, rowBytes);
    }
  };

  switch (fWork->PixelFormat()) {
  case px1g:
    std::memcpy(Out, src, rowBytes);
    return;
  case px8p:
    return oneSample([&](int x) { return bits == 16 ? src[x] * 257 : src[x]; });
  case px8g:
    if (bits == 8) return (void)std::memcpy(Out, src, size_t(w));
    if (bits == 16) return oneSample([&](int x) { return src[x] * 257; });
    return oneSample([&](int x) { return fCtx.qt->GetRGBIndex(TRGB{src[x], src[x], src[x]}); });
  case px16g: {
    const auto* g16 = reinterpret_cast<const uint16_t*>(src);
    if (bits == 16) return (void)std::memcpy(Out, src, size_t(w) * 2);
    if (bits == 8) return oneSample([&](int x) { return g16[x] >> 8; });
    return oneSample([&](int x) {
      const uint8_t v = uint8_t(g16[x] >> 8);
      return fCtx.qt->GetRGBIndex(TRGB{v, v, v});
    });
  }
  case px32f:
    std::memcpy(Out, src, size_t(w) * 4);
    return;
  case pxCMYK:
    for (int x = 0; x < w; ++x) {
      uint8_t* o = Out + x * (fCtx.hasalpha ? 5 : 4);
      for (int k = 0; k < 4; ++k) o[k] = uint8_t(~src[4 * x + k]);
      if (fCtx.hasalpha) o[4] = a[x];
    }
    return;
  case px48RGB:
    std::memcpy(Out, src, size_t(w) * 6);
    return;
  default:
    break;
  }
  // px24RGB
  const auto* rgb = reinterpret_cast<const TRGB*>(src);
  switch (fCtx.Photomet) {
  case ioTIFF_CMYK: {
    thread_local std::vector<uint8_t> cmyk;
    cmyk.resize(size_t(w) * 4);
    JpegBgrRowToCmyk(src, cmyk.data(), w);
    for (int x = 0; x < w; ++x) {
      uint8_t* o = Out + x * (fCtx.hasalpha ? 5 : 4);
      for (int k = 0; k < 4; ++k) o[k] = uint8_t(~cmyk[size_t(4 * x + k)]);
      if (fCtx.hasalpha) o[4] = a[x];
    }
    return;
  }
  case ioTIFF_RGBPALETTE:
  case ioTIFF_BLACKISZERO:
  case ioTIFF_WHITEISZERO:
    indices.resize(size_t(w));
    fCtx.qt->MapRow(rgb, indices.data(), w);
    if (bits == 8) return (void)std::memcpy(Out, indices.data(), size_t(w));
    if (bits == 16) {
      for (int x = 0; x < w; ++x) PutLE16(Out + 2 * x, indices[size_t(x)] * 257u);
      return;
    }
    return PackBits(indices.data(), w, bits, Out, rowBytes);
  default:
    break;
  }
  if (fCtx.hasalpha) {
    for (int x = 0; x < w; ++x) {
      uint8_t* o = Out + 4 * x;
      o[0] = rgb[x].r, o[1] = rgb[x].g, o[2] = rgb[x].b, o[3] = a[x];
    }
    return;
  }
  for (int x = 0; x < w; ++x) {
    uint8_t* o = Out + 3 * x;
    o[0] = rgb[x].r, o[1] = rgb[x].g, o[2] = rgb[x].b;
  }
}

bool TPageWriter::EncodeStrip(const std::vector<uint8_t>& Raw, uint32_t Rows,
                              std::vector<uint8_t>& Out) {
  Out.clear();
  const size_t rowBytes = RowBytes();
  switch (fCtx.Compression) {
  case 2:
  case 3:
  case 4: {
    TTiffCcittParams cp;
    cp.Compression = fCtx.Compression;
    cp.T4Options = fCtx.T4Options;
    cp.Width = uint32_t(fWork->Width());
    cp.Rows = Rows;
    TiffEncodeCcitt(Raw.data(), rowBytes, cp, Out);
    if (fCtx.FillOrder == 2) TiffReverseBits(Out.data(), Out.size());
    return true;
  }
  case 5:
    TiffEncodeLzw(Raw.data(), Raw.size(), Out);
    return true;
  case 32773:
    TiffEncodePackBits(Raw.data(), rowBytes, Rows, Out);
    return true;
  case 32946: {
    static const int kLevels[3] = {1, 6, 9};
    const int level = kLevels[std::clamp(fP.TIFF_ZIPCompression, 0, 2)];
    return TiffEncodeDeflate(Raw.data(), Raw.size(), level, Out);
  }
  default:
    return false;
  }
}

bool TPageWriter::WriteStrips() {
  const int h = fWork->Height();
  const size_t rowBytes = RowBytes();
  int strips;
  if (fCtx.Compression == 32946) {
    strips = 1;
  } else if (fP.TIFF_StripCount > 0) {
    strips = fP.TIFF_StripCount;
  } else {
    strips = int(std::max<int64_t>(1, fWork->RowLen() * int64_t(h) / kStripTarget));
  }
  // Rows per strip = height div strips (a remainder gets a strip of its own), never 0 and
  // never more than the height.
  const int rowsPerStrip = std::clamp(h / std::max(strips, 1), 1, h);
  strips = (h + rowsPerStrip - 1) / rowsPerStrip;

  if (auto* mem = dynamic_cast<TPxMemoryStream*>(&fStream))
    mem->Bytes().reserve(size_t(fStream.Size()) + rowBytes * size_t(h) + 4096);

  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> raw, encoded;
  const bool raw1 = fCtx.Compression == 1;
  const bool predictor = fCtx.Predictor == 2;
  const int predictorSamples = fSamples + (fCtx.hasalpha ? 1 : 0);
  const int predictorBits = fWork->PixelFormat() == px48RGB ? 16 : fCtx.BitsPerSample;
  int y = 0;
  for (int s = 0; s < strips; ++s) {
    const int rows = std::min(rowsPerStrip, h - y);
    raw.resize(rowBytes * size_t(rows));
    for (int r = 0; r < rows; ++r, ++y) {
      if (!fProgress.Report(int(int64_t(y) * 100 / h))) return false;
      ProduceRow(y, raw.data() + rowBytes * size_t(r));
    }
    if (predictor)
      TiffApplyHorizontalPredictor(raw.data(), rowBytes, uint32_t(rows), uint32_t(fWork->Width()),
                                   predictorSamples, predictorBits);
    const std::vector<uint8_t>* out = &raw;
    if (!raw1) {
      if (!EncodeStrip(raw, uint32_t(rows), encoded)) return Fail(pxfIOError, "a strip could not be compressed");
      out = &encoded;
    }
    uint32_t at = 0;
    if (!PxTiffOffset(fStream, at) || uint64_t(at) + out->size() > kMaxOffset)
      return Fail(pxfTooLarge, "the file would grow past 4 GiB");
    if (!fStream.WriteExact(out->data(), out->size())) return WriteFailed();
    offsets.push_back(at);
    counts.push_back(uint32_t(out->size()));
  }
  fIfd.WriteSingleLong(278, uint32_t(rowsPerStrip));
  if (strips == 1) {
    fIfd.WriteSingleLong(273, offsets[0]);
    fIfd.WriteSingleLong(279, counts[0]);
  } else {
    fIfd.WriteMultiLongEx(fStream, 273, offsets.data(), offsets.size(), fProgress.Aborting);
    fIfd.WriteMultiLongEx(fStream, 279, counts.data(), counts.size(), fProgress.Aborting);
  }
  if (Aborted()) return WriteFailed();
  return true;
}

bool TPageWriter::WriteJpegStrip(bool OldStyle) {
  TIOParams jp;
  jp.JPEG_Quality = fCtx.jpegquality;
  jp.JPEG_ColorSpace = fCtx.jpegcolorspace;
  jp.JPEG_CromaSubsampling = ioJPEG_HIGH; // 2 x 2, the YCbCrSubSampling default
  jp.DpiX = fP.DpiX, jp.DpiY = fP.DpiY;
  TPxMemoryStream jpeg;
  bool failed = false;
  TProgressRec inner(failed);
  WriteJpeg(jpeg, *fWork, jp, inner);
  if (failed || jpeg.Size() == 0) return Fail(pxfIOError, "the JPEG data could not be written");
  uint32_t at = 0;
  if (!PxTiffAlign(fStream) || !PxTiffOffset(fStream, at) ||
      uint64_t(at) + uint64_t(jpeg.Size()) > kMaxOffset)
    return Fail(pxfTooLarge, "the file would grow past 4 GiB");
  if (!fStream.WriteExact(jpeg.Data(), size_t(jpeg.Size()))) return WriteFailed();
  const uint32_t size = uint32_t(jpeg.Size());
  const uint32_t h = uint32_t(fWork->Height());
  if (!OldStyle) {
    fIfd.WriteSingleLong(278, h);
    fIfd.WriteSingleLong(273, at);
    fIfd.WriteSingleLong(279, size);
    if (fCtx.Photomet == ioTIFF_YCBCR)
      fIfd.WriteMultiShort(fStream, 530, {2, 2}, fProgress.Aborting);
    return !Aborted();
  }
  // Old-style JPEG: the whole stream is the interchange format; the strip starts at the scan.
  const uint8_t* d = jpeg.Data();
  uint32_t sos = 0;
  for (uint32_t i = 0; i + 1 < size; ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  fIfd.WriteSingleLong(513, at);
  fIfd.WriteSingleLong(514, size);
  fIfd.WriteSingleLong(273, at + sos);
  fIfd.WriteSingleLong(279, size - sos);
  fIfd.WriteSingleLong(278, h);
  fIfd.WriteSingleShort(512, 1);
  fIfd.WriteMultiShort(fStream, 530, {2, 2}, fProgress.Aborting);
  return !Aborted();
}

// ---- 6. Tags after the data

void TPageWriter::TagsAfterData() {
  const int samples = fSamples + (fCtx.hasalpha ? 1 : 0);
  fIfd.WriteSingleShort(277, uint16_t(samples));
  // The colour samples are stored as they are, not multiplied by alpha: unassociated alpha
  // (2). Readers take 1 for premultiplied colours and would darken every translucent pixel.
  if (fCtx.hasalpha) fIfd.WriteSingleShort(338, 2);
  if (fCtx.Predictor == 2) fIfd.WriteSingleShort(317, 2);
  // Each fax scheme gets its own options tag only: a reader that does not know the other
  // scheme's tag reports it as unknown.
  if (fCtx.Compression == 3) fIfd.WriteSingleLong(292, fCtx.T4Options);
  if (fCtx.Compression == 4) fIfd.WriteSingleLong(293, 0);
  TTiffMetadataWriters& meta = TiffMetadataWriters();
  if (meta.AfterData) meta.AfterData(fIfd, fStream, fP, fProgress.Aborting);
  // A page turned upright when it was read is stored upright; otherwise the orientation read
  // (from a TIFF page or from the EXIF data of another format) is kept.
  const int orientation = PxOrientationToWrite(fP);
  fIfd.RemoveTag(274);
  if (orientation >= 2 && orientation <= 8) fIfd.WriteSingleShort(274, uint16_t(orientation));
  if (fCtx.Photomet == ioTIFF_RGBPALETTE) WriteColorMap();
}

void TPageWriter::WriteColorMap() {
  const size_t n = size_t(std::min(1 << std::min(fCtx.BitsPerSample, 8), 256));
  std::vector<uint16_t> map(3 * n, 0);
  const TRGB* pal = fCtx.qt ? fCtx.qt->Palette() : nullptr;
  const size_t have = fCtx.qt ? size_t(fCtx.qt->ColorCount()) : 0;
  if (fWork->PixelFormat() == px8p) {
    pal = fWork->Palette();
    // a px8p source keeps its own palette
    const size_t len = size_t(fWork->PaletteLength());
    for (size_t i = 0; i < n && i < len; ++i) {
      map[i] = uint16_t(pal[i].r * 257), map[n + i] = uint16_t(pal[i].g * 257),
      map[2 * n + i] = uint16_t(pal[i].b * 257);
    }
  } else if (pal) {
    for (size_t i = 0; i < n && i < have; ++i) {
      map[i] = uint16_t(pal[i].r * 257), map[n + i] = uint16_t(pal[i].g * 257),
      map[2 * n + i] = uint16_t(pal[i].b * 257);
    }
  }
  fIfd.WriteMultiShort(fStream, 320, map, fProgress.Aborting);
}

// ---- 8. Finishing

bool TPageWriter::Finish() {
  uint32_t q = 0;
  const uint32_t next = fInsert ? fLinkValue : 0;
  if (!fIfd.WriteIFD(fStream, next, q)) return Fail(pxfTooLarge, "the directory could not be written below 4 GiB");
  // The header or the link comes last, so that an interrupted write never points at a
  // directory that is not there.
  uint8_t b[8];
  if (fInsert) {
    PutLE32(b, q);
    fStream.Seek(fLinkPos);
    if (!fStream.WriteExact(b, 4)) return WriteFailed();
  } else {
    PutLE16(b, kTiffLittleEndianId);
    PutLE16(b + 2, kTiffClassicVersion);
    PutLE32(b + 4, q);
    fStream.Seek(fStart);
    if (!fStream.WriteExact(b, 8)) return WriteFailed();
  }
  fStream.Seek(0, soEnd);
  return true;
}

bool TPageWriter::FinishWithoutBitmap() {
  // The directory first, then the tag data right behind it, every offset moved there.
  if (!PxTiffAlign(fStream)) return WriteFailed();
  const int64_t q = fStream.Position();
  const int64_t landing = q + 2 + 12 * int64_t(fIfd.GetCount()) + 4;
  if (landing + fTagData->Size() > int64_t(kMaxOffset))
    return Fail(pxfTooLarge, "the file would grow past 4 GiB");
  for (TTIFFTAG& t : fIfd.Items) {
    const uint64_t bytes = uint64_t(t.DataNum) * uint64_t(PxTagTypeSize(t.DataType));
    if (bytes > 4) t.DataPos += uint32_t(landing);
  }
  TTiffMetadataWriters& meta = TiffMetadataWriters();
  if (meta.RelocateIFD) meta.RelocateIFD(fIfd, *fTagData, landing);
  if (landing & 1) return Fail(pxfMalformed, "misaligned tag data");
  std::unique_ptr<TPxMemoryStream> data = std::move(fTagData);
  if (!Finish()) return false;
  fStream.Seek(0, soEnd);
  if (fStream.Position() != landing) return Fail(pxfMalformed, "the directory did not land where expected");
  return fStream.WriteExact(data->Data(), size_t(data->Size())) || WriteFailed();
}

int TPageWriter::Run() {
  fProgress.Report(0);
  if (fInsert) {
    if (!PlaceInsert()) return 0;
  } else {
    fStart = fStream.Position();
    static const uint8_t zeros[8] = {};
    if (!fStream.WriteExact(zeros, 8)) return WriteFailed(), 0;
  }
  if (!fSource) {
    fTagData = std::make_unique<TPxMemoryStream>();
    TagsBeforeData();
    if (Aborted() || !FinishWithoutBitmap()) return 0;
    return fPages;
  }
  if (fSource->IsEmpty()) return Fail(pxfMalformed, "the image is empty"), 0;
  DeriveLayout();
  SetupContext();
  TagsBeforeData();
  if (Aborted()) return 0;
  bool ok;
  if (fCtx.Compression == 6 || fCtx.Compression == 7) {
    ok = WriteJpegStrip(fCtx.Compression == 6);
    fSamples = fCtx.Photomet == ioTIFF_BLACKISZERO ? 1 : fCtx.Photomet == ioTIFF_CMYK ? 4 : 3;
    fCtx.hasalpha = false;
  } else {
    ok = WriteStrips();
  }
  if (!ok || Aborted()) return 0;
  TagsAfterData();
  if (Aborted() || !Finish()) return 0;
  fProgress.Report(100);
  return fPages;
}

// The stream seen from Base on: a TIFF written at a stream position other than 0 holds offsets
// relative to its own header, so that it is a complete TIFF wherever it is copied to.
class TBasedStream : public TPxStream {
public:
  TBasedStream(TPxStream& Inner, int64_t Base) : fInner(Inner), fBase(Base) {}
  size_t Read(void* Buffer, size_t Count) override { return fInner.Read(Buffer, Count); }
  size_t Write(const void* Buffer, size_t Count) override { return fInner.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TPxSeekOrigin Origin) override {
    const int64_t at = Origin == soBeginning ? fInner.Seek(fBase + Offset) : fInner.Seek(Offset, Origin);
    return at - fBase;
  }
  size_t ReadAt(int64_t Position, void* Buffer, size_t Count) override {
    return Position < 0 ? 0 : fInner.ReadAt(fBase + Position, Buffer, Count);
  }
  int64_t Size() override { return fInner.Size() - fBase; }
  void Truncate(int64_t Size) override { fInner.Truncate(fBase + Size); }

private:
  TPxStream& fInner;
  int64_t fBase;
};

} // namespace

int CheckTiffChainForInsert(TPxStream& Stream, const char*& Why) {
  return CheckTiffChain(Stream, true, Why);
}

int CheckTiffChain(TPxStream& Stream, bool LittleEndianOnly, const char*& Why) {
  const int64_t base = Stream.Position();
  const int64_t size = Stream.Size() - base;
  uint8_t h[8];
  if (size < 8 || !Stream.ReadExactAt(base, h, 8)) return Why = "the file is too short for a TIFF header", -1;
  const bool be = h[0] == 'M' && h[1] == 'M';
  if (!(h[0] == 'I' && h[1] == 'I') && !be) return Why = "the file is no TIFF", -1;
  if (be && LittleEndianOnly) return Why = "only little-endian TIFF files take new pages", -1;
  if (Get16(h + 2, be) == kBigTiffVersion) return Why = "BigTIFF files cannot be edited", -1;
  uint32_t next = Get32(h + 4, be);
  std::unordered_set<uint32_t> visited;
  int pages = 0;
  while (next != 0) {
    if (next < 8 || int64_t(next) + 2 > size) return Why = "a directory offset points outside the file", -1;
    if (!visited.insert(next).second) return Why = "the directory chain loops", -1;
    uint8_t c[2];
    if (!Stream.ReadExactAt(base + next, c, 2)) return Why = "a directory is cut short", -1;
    const int64_t end = int64_t(next) + 2 + 12 * int64_t(Get16(c, be));
    uint8_t n[4];
    if (end + 4 > size || !Stream.ReadExactAt(base + end, n, 4)) return Why = "a directory is cut short", -1;
    next = Get32(n, be);
    ++pages;
  }
  return pages;
}

int WriteTIFFPage(TPxStream& Stream, bool Insert, TPxBitmap* Bitmap, TProgressRec& Progress,
                  TIOParams& IOParams) {
  const int64_t oldSize = Insert ? Stream.Size() : -1;
  const int64_t start = Stream.Position();
  int pages = 0;
  {
    const int64_t base = Stream.Position();
    TBasedStream based(Stream, base);
    TPxStream& out = base == 0 ? Stream : based;
    TPageWriter writer(out, Insert, Bitmap, Progress, IOParams);
    pages = writer.Run();
  }
  if (pages == 0) {
    Progress.Aborting = true;
    // An insertion that did not finish leaves the stream as it was: the link is written last,
    // so only appended bytes need to go.
    if (Insert && Stream.Size() > oldSize) Stream.Truncate(oldSize);
  }
  if (Insert) Stream.Seek(start);
  return pages;
}

} // namespace pixkit

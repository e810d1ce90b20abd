// Truevision Targa reading and writing.
//
// Reading: every field taken from the file is checked against the stream before use. Pixel data
// is decoded row by row into a buffer of file elements (run-length packets may continue across
// rows but never write past the row buffer), then converted into the image row.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "base/pxbuffered.h"
#include "base/pxbytes.h"
#include "formats/tga/tgacodec.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "ops/pxpalette.h"

namespace pixkit {

namespace {

// Seventeen characters plus the terminating zero make the 18 bytes that are compared and written,
// so the zero is part of the signature.
constexpr char kSignature[18] = "TRUEVISION-XFILE.";
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr int kHeaderSize = 18;
// A run packet of two bytes yields at most 128 elements.
constexpr int64_t kMaxElementsPerByte = 64;

// A 5-bit channel widened by bit repetition: 0 -> 0, 31 -> 255.
constexpr uint8_t Widen5(unsigned v) {
  return uint8_t(v << 3 | v >> 2);
}

// Blue sits in the lowest five bits and red in bits 10 to 14, so 0x7C00 gives pure red. Bit 15 is
// ignored.
TRGB From16(unsigned w) {
  return TRGB{Widen5(w & 31), Widen5((w >> 5) & 31), Widen5((w >> 10) & 31)};
}

// Zero-terminated text of at most n bytes.
std::string Text(const uint8_t* p, size_t n) {
  // If no zero occurs, find returns p + n, so a field that is filled to its end never makes the
  // read run on.
  return std::string(reinterpret_cast<const char*>(p), std::find(p, p + n, uint8_t(0)) - p);
}

// N copies of one element of Size (1 to 4) bytes, in stores of the element's width.
void FillElements(uint8_t* p, const uint8_t* value, size_t size, int n) {
  // The memcpy calls keep the 2 and 4 byte stores valid at any address, since p may be unaligned
  // inside a row. Three-byte elements take the default branch.
  switch (size) {
  case 1:
    memset(p, value[0], size_t(n));
    break;
  case 2: {
    uint16_t v;
    memcpy(&v, value, 2);
    for (int k = 0; k < n; ++k) memcpy(p + 2 * k, &v, 2);
    break;
  }
  case 4: {
    uint32_t v;
    memcpy(&v, value, 4);
    for (int k = 0; k < n; ++k) memcpy(p + 4 * k, &v, 4);
    break;
  }
  default:
    for (int k = 0; k < n; ++k, p += 3) p[0] = value[0], p[1] = value[1], p[2] = value[2];
  }
}

// Tells whether a date from the file can replace the default. February has 29 days in the table
// and is cut to 28 outside leap years: 29 February 1900 fails, because 1900 divides by 100 but not
// by 400, while 29 February 2000 passes. The time fields are tested only against their upper
// limits.
bool ValidDate(const TPxDateTime& d) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.Month < 1 || d.Month > 12 || d.Day < 1 || d.Year < 1 || d.Year >= 2500) return false;
  const bool leap = (d.Year % 4 == 0 && d.Year % 100 != 0) || d.Year % 400 == 0;
  const int days = d.Month == 2 && !leap ? 28 : kDays[d.Month - 1];
  return d.Day <= days && d.Hour < 24 && d.Minute < 60 && d.Second < 60;
}

// Decodes one image through Run, which calls the private steps in file order after a detour to the
// end of the stream for the extension area. Each bool step returns false to stop the whole read.
// ReadHeader fills the fields that the later steps rely on, so none of them may run before it.
class TgaReader : TPxReaderBase {
public:
  TgaReader(TPxBufferedReadStream& in, TPxBitmap* bitmap, TIOParams& params, TProgressRec& progress)
      : TPxReaderBase("Targa", progress), fIn(in), fBitmap(bitmap), fParams(params),
        fProgress(progress) {}

  void Run(bool noAlpha, std::unique_ptr<TPxMask>& alphaMask, bool infoOnly);

private:
  // Clamped at zero so that a position past the end counts as nothing left, not as a negative
  // amount in the size checks.
  int64_t Left() { return std::max<int64_t>(0, fIn.Size() - fIn.Position()); }
  void ReadExtension(int64_t start);
  bool ReadHeader();
  bool ReadColorMap();
  bool ReadPixels(bool noAlpha);
  bool ReadRow(uint8_t* dst);
  bool ReadRleRow(uint8_t* dst);
  void ConvertRow(const uint8_t* src, uint8_t* dst, uint8_t* alpha) const;

  TPxBufferedReadStream& fIn;
  TPxBitmap* fBitmap;
  TIOParams& fParams;
  TProgressRec& fProgress;
  uint8_t fHead[kHeaderSize] = {};
  int fWidth = 0, fHeight = 0, fDepth = 0, fType = 0;
  // Row buffers and run-length packets count in these elements, so packed depths need no special
  // case in ReadRow or ReadRleRow.
  int fElements = 0;    // elements per row: pixels, or bytes for packed depths 1 and 4
  int fElementSize = 1; // bytes per element
  std::array<TRGB, 256> fPalette{};
  std::array<uint8_t, 256> fPaletteAlpha{};
  bool fPaletteHasAlpha = false;
  std::unique_ptr<TPxMask> fAlpha;
  // Run-length packet carried over from the previous row.
  int fPending = 0;
  bool fPendingRun = false;
  uint8_t fRunValue[4] = {};
};

// Fills the TGA_ text, date, background and ratio parameters. The defaults are set first, so every
// early return leaves a complete set, not values from an earlier image. It moves the stream
// position, which Run puts back afterwards.
void TgaReader::ReadExtension(int64_t start) {
  fParams.TGA_Author.clear();
  fParams.TGA_ImageName.clear();
  fParams.TGA_Date = TPxDateTime::Now();
  fParams.TGA_Background = TRGB{};
  fParams.TGA_AspectRatio = 1;
  fParams.TGA_Gamma = 2.2;
  const int64_t size = fIn.Size();
  if (size - start < kHeaderSize + kFooterSize) return;
  uint8_t footer[kFooterSize];
  // The footer is looked for at the very end of the stream, whereas the offset it holds counts
  // from start, where the image begins.
  fIn.Seek(size - kFooterSize);
  if (!fIn.ReadExact(footer, sizeof footer) || memcmp(footer + 8, kSignature, 18) != 0) return;
  // The extension area lies after the header and ends before the footer.
  const int64_t offset = GetLE32(footer);
  // An offset below the header size, including 0, means that there is no extension area to use.
  if (offset < kHeaderSize || start + offset + kExtensionSize > size - kFooterSize) return;
  uint8_t e[kExtensionSize];
  fIn.Seek(start + offset);
  if (!fIn.ReadExact(e, sizeof e)) return;
  fParams.TGA_Author = Text(e + 2, 41);
  TPxDateTime d;
  d.Month = GetLE16(e + 367), d.Day = GetLE16(e + 369), d.Year = GetLE16(e + 371);
  d.Hour = GetLE16(e + 373), d.Minute = GetLE16(e + 375), d.Second = GetLE16(e + 377);
  if (ValidDate(d)) fParams.TGA_Date = d;
  fParams.TGA_ImageName = Text(e + 379, 41);
  // The file stores red, green, blue at 471 to 473, while TRGB takes blue first.
  fParams.TGA_Background = TRGB{e[473], e[472], e[471]};
  // A zero in either half leaves the default ratio standing, which also keeps the division away
  // from zero. The gamma pair below works the same way.
  if (GetLE16(e + 474) && GetLE16(e + 476))
    fParams.TGA_AspectRatio = double(GetLE16(e + 474)) / GetLE16(e + 476);
  if (GetLE16(e + 478) && GetLE16(e + 480))
    fParams.TGA_Gamma = double(GetLE16(e + 478)) / GetLE16(e + 480);
}

// Reads the fixed header and the image ID behind it, and leaves the stream at the colour map or,
// without one, at the pixels.
bool TgaReader::ReadHeader() {
  if (!fIn.ReadExact(fHead, sizeof fHead)) return Truncated("the header is cut short");
  fType = fHead[2];
  fDepth = fHead[16];
  const int types[] = {1, 2, 3, 9, 10, 11}, depths[] = {1, 4, 8, 16, 24, 32};
  if (std::find(std::begin(types), std::end(types), fType) == std::end(types))
    return Unsupported("image type " + std::to_string(fType) + " is not supported");
  if (std::find(std::begin(depths), std::end(depths), fDepth) == std::end(depths))
    return Unsupported("pixel depth " + std::to_string(fDepth) + " is not supported");
  fParams.TGA_XPos = GetLE16(fHead + 8);
  fParams.TGA_YPos = GetLE16(fHead + 10);
  fWidth = GetLE16(fHead + 12);
  fHeight = GetLE16(fHead + 14);
  const int idLength = fHead[0];
  // Tested before the read, so the ReadExact below finds all its bytes and its result need not be
  // looked at. The length comes from one byte and is at most 255.
  if (Left() < idLength) return Truncated("the image ID runs past the end of the file");
  std::string id(size_t(idLength), '\0');
  fIn.ReadExact(id.data(), id.size());
  // WriteHeader ends the ID with a zero that is included in its length; dropping one zero here
  // gives back the same text. An ID of a single zero becomes empty.
  if (!id.empty() && id.back() == '\0') id.pop_back();
  fParams.TGA_Descriptor = id;
  return true;
}

// Prepares the 256 colours that ConvertRow looks up. A built-in palette goes in first, then the
// stored entries replace the part they cover, and a grey ramp may replace everything. The stored
// map has to be read even when the ramp wins, because the pixels follow it in the stream.
bool TgaReader::ReadColorMap() {
  // These colours remain for indices the file's map does not cover, and for 4-bit images without a
  // map. Two bits of the index set blue and three bits each set green and red: index 0 gives blue
  // 60, green 28, red 28, and index 255 gives 252 for all three.
  for (int i = 0; i < 256; ++i)
    fPalette[size_t(i)] = TRGB{uint8_t((i & 3) * 64 + 60), uint8_t(((i >> 2) & 7) * 32 + 28),
                               uint8_t((i >> 5) * 32 + 28)};
  fPaletteAlpha.fill(255);
  const int first = GetLE16(fHead + 3), length = GetLE16(fHead + 5), bits = fHead[7];
  // Grey types use the ramp even when a colour map is stored.
  const bool grey = (fType == 3 || fType == 11) && fDepth == 8;
  if (fHead[1] == 1) {
    // Rounds up to whole bytes, so 15-bit entries take two bytes.
    const int entryBytes = (bits + 7) / 8;
    if (Left() < int64_t(length) * entryBytes)
      return Truncated("colour map runs past the end of the file");
    uint8_t e[32]; // entry sizes up to 255 bits
    for (int i = 0; i < length; ++i) {
      fIn.ReadExact(e, size_t(entryBytes));
      const int index = first + i;
      // The entry has already been read, so skipping it keeps the stream in step with the map.
      if (index > 255) continue;
      TRGB& c = fPalette[size_t(index)];
      if (bits == 15 || bits == 16)
        c = From16(GetLE16(e));
      else if (bits == 24 || bits == 32)
        c = TRGB{e[0], e[1], e[2]};
      // Only a 32-bit entry that lands in the palette switches palette alpha on; the other indices
      // stay opaque at 255.
      if (bits == 32) fPaletteAlpha[size_t(index)] = e[3], fPaletteHasAlpha = true;
    }
    // Every index the stored entries cover.
    const int count = std::min(256, first + length);
    fParams.ColorMap.assign(fPalette.begin(), fPalette.begin() + count);
    fParams.ColorMapCount = count;
    fParams.TGA_GrayLevel = false;
  }
  if (grey || (fHead[1] != 1 && fDepth == 8)) {
    // With this ramp an 8-bit sample is its own grey level, so ConvertRow can treat grey and
    // mapped images alike. Alpha taken from a stored map is dropped, since its indices no longer
    // apply.
    for (int i = 0; i < 256; ++i) fPalette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    fPaletteHasAlpha = false;
    fParams.TGA_GrayLevel = true;
  }
  if (fDepth == 1) fPalette[0] = TRGB{0, 0, 0}, fPalette[1] = TRGB{255, 255, 255};
  return true;
}

void TgaReader::Run(bool noAlpha, std::unique_ptr<TPxMask>& alphaMask, bool infoOnly) {
  const int64_t start = fIn.Position();
  // The extension lies near the end of the stream, so it is read first and the position is then
  // reset for the header.
  ReadExtension(start);
  fIn.Seek(start);
  if (!ReadHeader() || !ReadColorMap()) return;
  fParams.TGA_Compressed = fType >= 9;
  fParams.SetWidth(fWidth);
  fParams.SetHeight(fHeight);
  fParams.OriginalWidth = fWidth;
  fParams.OriginalHeight = fHeight;
  fParams.UpdateDpi(dpiResetToDefault);
  fParams.SetImageCount(1);
  // Bits per sample and samples per pixel, both indexed by k: a 16-bit file reports 5 bits in 3
  // samples and a 32-bit file 8 bits in 4 samples.
  const int bps[] = {1, 4, 8, 5, 8, 8}, spp[] = {1, 1, 1, 3, 3, 4};
  const int k = fDepth == 1    ? 0
                : fDepth == 4  ? 1
                : fDepth == 8  ? 2
                : fDepth == 16 ? 3
                : fDepth == 24 ? 4
                               : 5;
  fParams.BitsPerSample = bps[k];
  fParams.SamplesPerPixel = spp[k];
  // Everything above needs only the header and the colour map, so an information read works with a
  // null bitmap.
  if (infoOnly) return;
  if (!fBitmap || !ReadPixels(noAlpha)) return;
  if (fAlpha) {
    fAlpha->SyncRect();
    // The caller's pointer is set only after all rows were decoded and only if the mask's box is
    // not empty; otherwise it keeps what it held.
    if (!fAlpha->IsBoxEmpty()) alphaMask = std::move(fAlpha);
  }
}

// Checks the sizes, allocates the bitmap and the optional mask, then reads, mirrors and converts
// one row at a time. The size checks come before any allocation, so a short file that claims huge
// sides is refused cheaply.
bool TgaReader::ReadPixels(bool noAlpha) {
  const bool packed = fDepth <= 4;
  // Packed rows round up to whole bytes: 9 pixels take 2 bytes at depth 1, and 5 pixels take 3
  // bytes at depth 4.
  fElements = fDepth == 1 ? (fWidth + 7) / 8 : fDepth == 4 ? (fWidth + 1) / 2 : fWidth;
  fElementSize = packed ? 1 : fDepth / 8;
  // Needs 64 bits: 65535 by 65535 pixels of 4 bytes come to about 17 billion bytes.
  const int64_t needed = int64_t(fElements) * fElementSize * fHeight;
  // An upper bound for what the remaining bytes can decode to. At 3 bytes per element a 4-byte run
  // packet yields 128 * 3 = 384 bytes, below the 4 * 64 * 3 = 768 allowed, so no valid file is
  // refused.
  const int64_t limit = fType >= 9 ? Left() * kMaxElementsPerByte * fElementSize : Left();
  const TPxPixelFormat format = fDepth == 1 ? px1g : px24RGB;
  if (fWidth == 0 || fHeight == 0) return Malformed("the image has no pixels");
  if (needed > limit) return Truncated("the pixel data is shorter than the image");
  if (!PxImageSizeAcceptable(fWidth, fHeight, format)) return TooLarge();
  if (!fBitmap->Allocate(fWidth, fHeight, format))
    return TooLarge("there is not enough memory for the image");
  if (!noAlpha && (fDepth == 32 || (fHead[1] == 1 && fHead[7] == 32))) {
    fAlpha = std::make_unique<TPxMask>();
    if (!fAlpha->Allocate(fWidth, fHeight, 8))
      return TooLarge("there is not enough memory for the alpha channel");
    // ConvertRow does not write alpha for every combination, for example a grey image stored with
    // a 32-bit map, and such pixels have to stay opaque.
    fAlpha->Fill(255);
  }
  const bool topDown = fHead[17] & 0x20, rightToLeft = fHead[17] & 0x10;
  std::vector<uint8_t> raw(size_t(fElements) * size_t(fElementSize));
  for (int n = 0; n < fHeight; ++n) {
    if (!(fType >= 9 ? ReadRleRow(raw.data()) : ReadRow(raw.data())))
      return Truncated("the pixel data ends at row " + std::to_string(n));
    // Whole pixels swap places; packed rows stay as stored.
    if (rightToLeft && !packed)
      for (int a = 0, b = fWidth - 1; a < b; ++a, --b)
        std::swap_ranges(&raw[size_t(a) * fElementSize], &raw[size_t(a + 1) * fElementSize],
                         &raw[size_t(b) * fElementSize]);
    // Without the top-down bit the first stored row is the bottom one: with 10 rows, n = 0 goes to
    // y = 9.
    const int y = topDown ? n : fHeight - 1 - n;
    ConvertRow(raw.data(), fBitmap->Scanline(y), fAlpha ? fAlpha->Scanline(y) : nullptr);
    // A false result from Report ends the read, and Run then hands over no mask.
    if (!fProgress.Report(int(int64_t(n + 1) * 100 / fHeight))) return false;
  }
  return true;
}

bool TgaReader::ReadRow(uint8_t* dst) {
  return fIn.ReadExact(dst, size_t(fElements) * size_t(fElementSize));
}

// Decodes packets until the row is full. The packet state lives in the object, so a packet may
// span rows: with 100 pixels per row, a run of 128 fills the first row and leaves 28 in fPending
// for the next, which repeats fRunValue without reading a new packet byte.
bool TgaReader::ReadRleRow(uint8_t* dst) {
  const size_t es = size_t(fElementSize);
  for (int i = 0; i < fElements;) {
    if (fPending == 0) {
      const int h = fIn.ReadByte();
      if (h < 0) return false;
      // The low seven bits hold the count less one and the top bit marks a run: 0x82 is a run of
      // 3, 0x02 is 3 literal elements.
      fPending = (h & 127) + 1;
      fPendingRun = h & 128;
      if (fPendingRun && !fIn.ReadExact(fRunValue, es)) return false;
    }
    // Cutting the packet at the row's end is what keeps the writes inside the buffer.
    const int n = std::min(fPending, fElements - i);
    uint8_t* p = dst + size_t(i) * es;
    if (fPendingRun) {
      FillElements(p, fRunValue, es, n);
    } else if (!fIn.ReadExact(p, size_t(n) * es)) {
      return false;
    }
    fPending -= n;
    i += n;
  }
  return true;
}

// Turns one row of file elements into bitmap pixels. The alpha pointer is null when no mask was
// allocated; where a case does not write it, the mask keeps its fill of 255.
void TgaReader::ConvertRow(const uint8_t* src, uint8_t* dst, uint8_t* alpha) const {
  const int w = fWidth;
  auto* rgb = reinterpret_cast<TRGB*>(dst);
  const bool paletteAlpha = alpha && fPaletteHasAlpha;
  switch (fDepth) {
  case 1:
    memcpy(dst, src, size_t(fElements));
    break;
  case 4:
    for (int x = 0; x < w; ++x) {
      // The left pixel of each pair is in the high four bits.
      const int i = x & 1 ? src[x / 2] & 15 : src[x / 2] >> 4;
      rgb[x] = fPalette[size_t(i)];
      if (paletteAlpha) alpha[x] = fPaletteAlpha[size_t(i)];
    }
    break;
  case 8:
    // A byte index cannot leave the 256-entry palette, so no range test is needed.
    for (int x = 0; x < w; ++x) rgb[x] = fPalette[src[x]];
    if (paletteAlpha)
      for (int x = 0; x < w; ++x) alpha[x] = fPaletteAlpha[src[x]];
    break;
  case 16:
    for (int x = 0; x < w; ++x) rgb[x] = From16(GetLE16(src + 2 * x));
    break;
  case 24:
    // File pixels already have the byte order of TRGB, so the row is copied whole.
    memcpy(dst, src, size_t(w) * 3);
    break;
  case 32:
    for (int x = 0; x < w; ++x) rgb[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
    if (alpha)
      for (int x = 0; x < w; ++x) alpha[x] = src[4 * x + 3];
    break;
  }
}

// ---- Writing

// What the writer stores. Colour-mapped files always use 8-bit indices (readers elsewhere do
// not take 1- or 4-bit Targa files); a map of 32-bit entries carries alpha.
enum class TgaLayout { Grey8, Mapped8, True24, True32 };

// Writes one image through Run. ChooseLayout settles fLayout, fImage and, for mapped output, fMap;
// WriteHeader and EncodeRow then only follow these, so the layout must not change once the header
// is out. All failing paths return false.
class TgaWriter : TPxWriterBase {
public:
  TgaWriter(TPxStream& out, const TPxBitmap& bitmap, TIOParams& params, const TPxMask* alpha,
            TProgressRec& progress)
      : TPxWriterBase("Targa", progress), fOut(out), fSource(bitmap), fParams(params),
        fAlpha(alpha), fProgress(progress) {}

  bool Run();
  using TPxWriterBase::WriteFailed;

private:
  bool Write(const void* data, size_t size) { return fOut.WriteExact(data, size) || WriteFailed(); }
  void ChooseLayout();
  void UseImage(TPxPixelFormat format);
  bool WriteHeader();
  void EncodeRow(int y, std::vector<uint8_t>& row) const;
  bool WriteExtensionAndFooter(int64_t begin);
  int Depth() const {
    return fLayout == TgaLayout::True24 ? 24 : fLayout == TgaLayout::True32 ? 32 : 8;
  }

  TPxStream& fOut;
  const TPxBitmap& fSource;
  TIOParams& fParams;
  const TPxMask* fAlpha;
  TProgressRec& fProgress;
  // Holds the converted copy when one is needed. fImage points either here or at fSource, so this
  // must live as long as the rows are being encoded.
  std::optional<TPxBitmap> fConverted;
  const TPxBitmap* fImage = nullptr;
  TgaLayout fLayout = TgaLayout::True24;
  bool fCompressed = false;
  TPxExactPalette fMap; // Mapped8: the entries and one index per pixel
};

// Makes fImage show the source in the given format. It starts from fSource at each call, so
// ChooseLayout may ask for px24RGB first and px1g later without converting an already converted
// image.
void TgaWriter::UseImage(TPxPixelFormat format) {
  fImage = &fSource;
  if (fSource.PixelFormat() == format) return;
  fConverted.emplace(fSource);
  fConverted->SetPixelFormat(format);
  fImage = &*fConverted;
}

// The layout follows the parameters and the image together: a palette request keeps every
// colour when at most 2, 16 or 256 (by BitsPerSample) colours occur, and every colour + alpha
// pair of a transparent image when at most 256 occur; otherwise alpha goes to 32-bit pixels, a
// bilevel request to black and white, and colours to the quantizer's palette.
void TgaWriter::ChooseLayout() {
  const int w = fSource.Width(), h = fSource.Height();
  // A mask that differs in size or is not 8-bit is ignored, because EncodeRow reads one alpha byte
  // per image pixel.
  const bool mask =
      fAlpha && fAlpha->Width() == w && fAlpha->Height() == h && fAlpha->BitsPerPixel() == 8;
  if (fParams.SamplesPerPixel != 1) {
    fLayout = mask ? TgaLayout::True32 : TgaLayout::True24;
    UseImage(px24RGB);
    return;
  }
  TPxAlphaRows alpha;
  if (mask) alpha = [this](int y) { return fAlpha->Scanline(y); };
  // A mask without transparency is dropped here, so a palette request is not pushed to 32-bit
  // pixels for nothing.
  if (!PxHasTransparency(alpha, w, h)) alpha = nullptr;
  const int bps = fParams.BitsPerSample;
  const int limit = bps <= 1 ? 2 : bps <= 4 ? 16 : 256;
  if (!alpha && (fSource.PixelFormat() == px1g || (bps > 4 && fParams.TGA_GrayLevel))) {
    fLayout = TgaLayout::Grey8;
    UseImage(fSource.PixelFormat() == px1g ? px1g : px24RGB);
    return;
  }
  UseImage(px24RGB);
  fLayout = TgaLayout::Mapped8;
  // With transparency the alternative is 32-bit pixels, so any map that holds it is better.
  if (PxExactPalette(*fImage, alpha, alpha ? 256 : limit, fMap)) return;
  if (alpha) {
    // Reached only when a usable mask exists, which EncodeRow relies on when it reads fAlpha.
    fLayout = TgaLayout::True32;
  } else if (limit == 2) {
    fLayout = TgaLayout::Grey8; // black and white, by the bitmap's dither method
    UseImage(px1g);
  } else {
    PxQuantizedPalette(*fImage, limit, fMap);
  }
}

bool TgaWriter::WriteHeader() {
  // The length byte also counts the closing zero, so 254 characters give its maximum of 255.
  const std::string id = fParams.TGA_Descriptor.substr(0, 254);
  const bool mapped = fLayout == TgaLayout::Mapped8;
  const int entryBits = fMap.HasAlpha ? 32 : 24;
  uint8_t h[kHeaderSize] = {};
  h[0] = uint8_t(id.size() + 1);
  h[1] = mapped ? 1 : 0;
  const int type = fLayout == TgaLayout::Grey8 ? 3 : mapped ? 1 : 2;
  // Adding 8 turns types 1, 2 and 3 into 9, 10 and 11, which the reader recognises by fType >= 9.
  h[2] = uint8_t(type + (fCompressed ? 8 : 0));
  if (mapped) {
    PutLE16(h + 5, uint32_t(fMap.Entries.size()));
    h[7] = uint8_t(entryBits);
  }
  PutLE16(h + 8, unsigned(fParams.TGA_XPos));
  PutLE16(h + 10, unsigned(fParams.TGA_YPos));
  PutLE16(h + 12, unsigned(fImage->Width()));
  PutLE16(h + 14, unsigned(fImage->Height()));
  h[16] = uint8_t(Depth());
  // Top-down rows; 8 attribute (alpha) bits for 32-bit pixels or a 32-bit map.
  h[17] = fLayout == TgaLayout::True32 || (mapped && fMap.HasAlpha) ? 0x28 : 0x20;
  std::vector<uint8_t> out(h, h + kHeaderSize);
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0);
  if (mapped) {
    for (const TRGBA& c : fMap.Entries) {
      out.insert(out.end(), {c.b, c.g, c.r});
      if (entryBits == 32) out.push_back(c.a);
    }
    // The caller's parameters receive the map as written, but without alpha.
    fParams.ColorMap.clear();
    for (const TRGBA& c : fMap.Entries) fParams.ColorMap.push_back(TRGB{c.b, c.g, c.r});
    fParams.ColorMapCount = int(fMap.Entries.size());
  }
  return Write(out.data(), out.size());
}

// One row at the output depth, before run-length encoding.
void TgaWriter::EncodeRow(int y, std::vector<uint8_t>& row) const {
  const uint8_t* src = fImage->Scanline(y);
  const int w = fImage->Width();
  switch (fLayout) {
  case TgaLayout::Grey8: {
    row.resize(size_t(w));
    if (fImage->PixelFormat() == px1g) {
      // The leftmost pixel is the top bit of its byte; each bit becomes a full grey byte of 255 or
      // 0.
      for (int x = 0; x < w; ++x) row[size_t(x)] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      break;
    }
    const TPxGlobalSettings& g = PxGlobals();
    for (int x = 0; x < w; ++x) {
      // The weights are percentages: if they add up to 100, white stays 255. The clamp below
      // catches weights that add up to more.
      const int grey = (src[3 * x + 2] * g.GreyRedCoef + src[3 * x + 1] * g.GreyGreenCoef +
                        src[3 * x] * g.GreyBlueCoef) /
                       100;
      row[size_t(x)] = uint8_t(std::clamp(grey, 0, 255));
    }
    break;
  }
  case TgaLayout::Mapped8: {
    // Indices holds the rows one after another with no padding, so row y starts at y * w.
    const uint8_t* index = &fMap.Indices[size_t(y) * size_t(w)];
    row.assign(index, index + w);
    break;
  }
  case TgaLayout::True24:
    row.assign(src, src + size_t(w) * 3);
    break;
  case TgaLayout::True32: {
    row.resize(size_t(w) * 4);
    const uint8_t* a = fAlpha->Scanline(y);
    for (int x = 0; x < w; ++x) {
      memcpy(&row[size_t(x) * 4], src + 3 * x, 3);
      row[size_t(x) * 4 + 3] = a[x];
    }
    break;
  }
  }
}

bool TgaWriter::WriteExtensionAndFooter(int64_t begin) {
  uint8_t e[kExtensionSize] = {};
  PutLE16(e, kExtensionSize);
  // Forty characters in a 41-byte field leave the last byte at its initial zero, so the text is
  // always terminated. The same holds for the name.
  const std::string author = fParams.TGA_Author.substr(0, 40);
  const std::string name = fParams.TGA_ImageName.substr(0, 40);
  memcpy(e + 2, author.data(), author.size());
  memcpy(e + 379, name.data(), name.size());
  const TPxDateTime& d = fParams.TGA_Date;
  const int date[] = {d.Month, d.Day, d.Year, d.Hour, d.Minute, d.Second};
  for (int i = 0; i < 6; ++i) PutLE16(e + 367 + 2 * i, unsigned(std::clamp(date[i], 0, 65535)));
  e[471] = fParams.TGA_Background.r;
  e[472] = fParams.TGA_Background.g;
  e[473] = fParams.TGA_Background.b;
  // Ratios that do not fit the 16-bit numerator are stored as the largest that does.
  auto ratio = [](double v) { return unsigned(std::clamp(std::trunc(v * 10000), 0.0, 65535.0)); };
  PutLE16(e + 474, ratio(fParams.TGA_AspectRatio));
  PutLE16(e + 476, 10000);
  PutLE16(e + 478, ratio(fParams.TGA_Gamma));
  PutLE16(e + 480, 10000);
  uint8_t footer[kFooterSize] = {};
  // Taken before the extension is written, so it is the extension's own offset, counted from the
  // start of the image as ReadExtension expects.
  PutLE32(footer, uint32_t(fOut.Position() - begin));
  memcpy(footer + 8, kSignature, 18);
  return Write(e, sizeof e) && Write(footer, sizeof footer);
}

bool TgaWriter::Run() {
  if (fSource.IsEmpty()) return Unsupported("the image is empty");
  // The header stores both sides in 16 bits.
  if (fSource.Width() > 0xFFFF || fSource.Height() > 0xFFFF)
    return TooLarge("sides above 65535 pixels cannot be stored");
  // EncodeRow and UseImage are built around these two formats.
  if (fSource.PixelFormat() != px24RGB && fSource.PixelFormat() != px1g)
    return Unsupported("only 24-bit and 1-bit images are written");
  const int64_t begin = fOut.Position();
  ChooseLayout();
  // 32-bit pixels are written uncompressed whatever the caller asked for.
  fCompressed = fParams.TGA_Compressed && fLayout != TgaLayout::True32;
  if (!WriteHeader()) return false;
  std::vector<uint8_t> row, packed;
  const int h = fImage->Height();
  for (int y = 0; y < h; ++y) {
    EncodeRow(y, row);
    if (fCompressed) {
      packed.clear();
      TgaEncodeRleRow(row.data(), fImage->Width(), Depth() / 8, packed);
      // The swap lets both buffers keep their memory from row to row; EncodeRow refills row and
      // packed is cleared before its next use.
      row.swap(packed);
    }
    if (!Write(row.data(), row.size())) return false;
    if (!fProgress.Report(int(int64_t(y + 1) * 100 / h))) return false;
  }
  return WriteExtensionAndFooter(begin);
}

} // namespace

// Appends the packets of one row to Out, which the caller clears beforehand. Two or more equal
// pixels make a run, the rest go out as literals. One-byte pixels A A A B C C become 0x82 A, 0x00
// B, 0x81 C. Each call starts afresh, so no packet crosses a row.
void TgaEncodeRleRow(const uint8_t* Pixels, int Count, int PixelBytes, std::vector<uint8_t>& Out) {
  const size_t pb = size_t(PixelBytes);
  auto same = [&](int a, int b) { return memcmp(Pixels + a * pb, Pixels + b * pb, pb) == 0; };
  for (int i = 0; i < Count;) {
    int run = 1;
    while (run < 128 && i + run < Count && same(i, i + run)) ++run;
    if (run >= 2) {
      Out.push_back(uint8_t(128 + run - 1));
      Out.insert(Out.end(), Pixels + i * pb, Pixels + (i + 1) * pb);
      i += run;
      continue;
    }
    int n = 1;
    // A literal stops before a pixel that equals its successor, so that pair can become a run. It
    // also stops at 127 pixels, unless just one is left: 128 different pixels fit one packet,
    // while 129 split into 127 and 2.
    while (i + n < Count && !(i + n + 1 < Count && same(i + n, i + n + 1)) &&
           (n < 127 || (n == 127 && i + n + 1 == Count)))
      ++n;
    Out.push_back(uint8_t(n - 1));
    Out.insert(Out.end(), Pixels + i * pb, Pixels + (i + n) * pb);
    i += n;
  }
}

void ReadTga(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool NoAlpha,
             std::unique_ptr<TPxMask>& AlphaMask, bool InfoOnly, TProgressRec& Progress) {
  // The reader seeks and takes single bytes, so it works on a buffered view of the stream.
  TPxBufferedInput in(Stream, 8192);
  TgaReader(*in, Bitmap, IOParams, Progress).Run(NoAlpha, AlphaMask, InfoOnly);
}

void WriteTga(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams, const TPxMask* Alpha,
              TProgressRec& Progress) {
  // Output collects in this buffer, so a write error may first appear at Flush, whose result is
  // therefore checked as well.
  TPxBufferedWriteStream out(Stream);
  TgaWriter writer(out, Bitmap, IOParams, Alpha, Progress);
  const bool ok = writer.Run();
  if (ok && !out.Flush()) writer.WriteFailed();
  if (!ok) Progress.Aborting = true;
}

} // namespace pixkit

// Encoders and decoders of the clipboard layouts (see pixproc_clipformats.h).
#include "proc/pixproc_clipformats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "formats/bmp/bmpcodec.h"
#include "formats/png/pngcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr std::string_view kRawMagic = "TPxBITMAPRAW";
// Must stay above 13609: ReadRawHeader then expects 12 bytes of channel offsets, which is what
// PxEncodeRaw writes, and 16 bytes for lower numbers.
constexpr int32_t kRawVersion = 13610;

class ByteWriter {
public:
  explicit ByteWriter(std::vector<uint8_t>& out) : fOut(out) {}
  // Writes the lowest byte first whatever the machine's byte order: 40 as uint32_t becomes 28 00
  // 00 00 in hex. A double goes through its bit pattern; a negative integer is sign-extended to 64
  // bits and its low bytes are kept.
  template <class T> void LE(T value) {
    uint64_t v;
    if constexpr (sizeof(T) == 8 && std::is_floating_point_v<T>)
      std::memcpy(&v, &value, 8);
    else
      v = uint64_t(value);
    for (size_t i = 0; i < sizeof(T); ++i, v >>= 8) fOut.push_back(uint8_t(v));
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    fOut.insert(fOut.end(), b, b + n);
  }

private:
  std::vector<uint8_t>& fOut;
};

// Reads from a block whose length is known; every read is checked.
class ByteReader {
public:
  ByteReader(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
  // fPos never exceeds fSize, so the difference cannot wrap. Comparing n with it also avoids the
  // overflow that fPos + n could have.
  size_t Left() const { return fSize - fPos; }
  bool Skip(size_t n) {
    if (n > Left()) return false;
    fPos += n;
    return true;
  }
  // The pointer leads into the caller's block and is valid only as long as that block. A failed
  // read does not move the position.
  const uint8_t* Take(size_t n) {
    if (n > Left()) return nullptr;
    const uint8_t* p = fData + fPos;
    fPos += n;
    return p;
  }
  template <class T> bool LE(T& value) {
    const uint8_t* p = Take(sizeof(T));
    if (!p) return false;
    uint64_t v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = (v << 8) | p[i];
    if constexpr (std::is_floating_point_v<T>)
      std::memcpy(&value, &v, sizeof(T));
    else
      value = T(v);
    return true;
  }

private:
  const uint8_t* fData;
  size_t fSize;
  size_t fPos = 0;
};

// Bytes of a row without its padding: 10 pixels of 1 bit take (10 + 7) / 8 = 2.
size_t DataBytes(const TPxBitmap& b) {
  return size_t((int64_t(b.Width()) * b.BitCount() + 7) / 8);
}

} // namespace

// ---- Raw layout

std::vector<uint8_t> PxEncodeRaw(const TPxBitmap& Image) {
  std::vector<uint8_t> out;
  if (Image.IsEmpty()) return out;
  const TPxBitmap* alpha = Image.AlphaChannelOpt();
  // The layout has no field for the size of the alpha channel, so a channel that differs from the
  // image in size is left out.
  const bool withAlpha =
      alpha && alpha->Width() == Image.Width() && alpha->Height() == Image.Height();
  const size_t rowLen = size_t(Image.RowLen());
  out.reserve(80 + size_t(Image.PaletteLength()) * 3 + rowLen * size_t(Image.Height()) +
              (withAlpha ? size_t(alpha->RowLen()) * size_t(alpha->Height()) : 0));
  // The order and width of the fields written from here on must match ReadRawHeader and
  // PxDecodeRaw.
  ByteWriter w(out);
  w.Bytes(kRawMagic.data(), kRawMagic.size());
  w.LE<int32_t>(kRawVersion);
  w.LE<int32_t>(Image.PaletteLength());
  for (int i = 0; i < Image.PaletteLength(); ++i) {
    const TRGB c = Image.GetPalette(i);
    w.LE(c.b), w.LE(c.g), w.LE(c.r);
  }
  w.LE<int32_t>(Image.Width());
  w.LE<int32_t>(Image.Height());
  w.LE<uint8_t>(uint8_t(Image.PixelFormat()));
  w.LE<uint8_t>(Image.Full() ? 1 : 0);
  w.LE<int32_t>(Image.PaletteUsed());
  w.LE<double>(Image.BlackValue);
  w.LE<double>(Image.WhiteValue);
  for (int i = 0; i < 3; ++i) w.LE<int32_t>(0); // channel offsets: not kept by this model
  w.LE<uint8_t>(0);                             // channel offsets disabled
  w.LE<int32_t>(0);                             // contrast
  // Rows are stored with their padding, so the reader needs the alignment to work out their
  // length.
  w.LE<int32_t>(Image.BitAlignment());
  for (int y = 0; y < Image.Height(); ++y) w.Bytes(Image.Scanline(y), rowLen);
  w.LE<uint8_t>(withAlpha ? 1 : 0);
  if (withAlpha) {
    for (int y = 0; y < alpha->Height(); ++y) w.Bytes(alpha->Scanline(y), size_t(alpha->RowLen()));
    w.LE<uint8_t>(alpha->Full() ? 1 : 0);
  }
  return out;
}

namespace {

struct RawHeader {
  int32_t version = 0, paletteCount = 0, width = 0, height = 0, paletteUsed = 256, alignment = 32;
  uint8_t format = 0, full = 0;
  double black = 0, white = 0;
  const uint8_t* palette = nullptr;
};

bool ReadRawHeader(ByteReader& r, RawHeader& h) {
  const uint8_t* magic = r.Take(kRawMagic.size());
  if (!magic || std::memcmp(magic, kRawMagic.data(), kRawMagic.size()) != 0) return false;
  if (!r.LE(h.version) || h.version < 0) return false;
  if (!r.LE(h.paletteCount) || h.paletteCount < 0 || h.paletteCount > 256) return false;
  // For a count of 0 Take still returns a pointer, so null here means that the block is too short.
  h.palette = r.Take(size_t(h.paletteCount) * 3);
  uint8_t enable = 0;
  int32_t contrast = 0;
  // The && chain runs left to right, so it is also the order of the fields. enable and contrast
  // are read just to move past them.
  return h.palette && r.LE(h.width) && r.LE(h.height) && r.LE(h.format) && r.LE(h.full) &&
         r.LE(h.paletteUsed) && r.LE(h.black) && r.LE(h.white) &&
         r.Skip(h.version > 13609 ? 12 : 16) && r.LE(enable) && r.LE(contrast) && r.LE(h.alignment);
}

bool CopyRows(ByteReader& r, TPxBitmap& b, size_t storedRowLen) {
  // Each step consumes the stored length but copies no more than a row of b holds, so the two
  // lengths may differ.
  const size_t keep = std::min(storedRowLen, size_t(b.RowLen()));
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = r.Take(storedRowLen);
    if (!row) return false;
    std::memcpy(b.Scanline(y), row, keep);
  }
  return true;
}

} // namespace

bool PxDecodeRaw(const uint8_t* Data, size_t Size, TPxBitmap& Image) {
  if (!Data) return false;
  ByteReader r(Data, Size);
  RawHeader h;
  if (!ReadRawHeader(r, h)) return false;
  const auto format = TPxPixelFormat(h.format);
  if (h.format < px1g || h.format > px32RGB || h.alignment < 8 || h.alignment > 64 ||
      h.alignment % 8 != 0 || !PxImageSizeAcceptable(h.width, h.height, format))
    return false;
  const int64_t rowLen = PxRowLen(h.width, PxBitCount(format), h.alignment);
  // The rows must fit into what is left of the block before memory is allocated for the size the
  // header claims.
  if (rowLen <= 0 || uint64_t(rowLen) * uint64_t(h.height) > r.Left()) return false;

  TPxBitmap decoded;
  // Set before Allocate so that the rows are laid out with the stored alignment.
  decoded.SetBitAlignment(h.alignment);
  if (!decoded.Allocate(h.width, h.height, format)) return false;
  if (!CopyRows(r, decoded, size_t(rowLen))) return false;
  uint8_t hasAlpha = 0;
  if (!r.LE(hasAlpha) || hasAlpha > 1) return false;
  if (hasAlpha) {
    TPxBitmap* alpha = decoded.AlphaChannel();
    const int64_t alphaRowLen = PxRowLen(h.width, 8, 32);
    uint8_t alphaFull = 0;
    // The extra 1 is the flag byte that follows the alpha rows.
    if (uint64_t(alphaRowLen) * uint64_t(h.height) + 1 > r.Left()) return false;
    if (!CopyRows(r, *alpha, size_t(alphaRowLen)) || !r.LE(alphaFull)) return false;
    alpha->SetFull(alphaFull != 0);
  }
  for (int i = 0; i < h.paletteCount && i < decoded.PaletteLength(); ++i) {
    const uint8_t* c = h.palette + size_t(i) * 3;
    decoded.SetPalette(i, TRGB{c[0], c[1], c[2]});
  }
  decoded.SetPaletteUsed(h.paletteUsed);
  decoded.SetFull(h.full != 0);
  // Image is first touched here, after the checks have passed; the earlier returns leave it as it
  // was.
  decoded.SwitchTo(Image);
  // Stored doubles can be infinite or not a number; those become 0.
  Image.BlackValue = std::isfinite(h.black) ? h.black : 0;
  Image.WhiteValue = std::isfinite(h.white) ? h.white : 0;
  Image.SetModified(false);
  return true;
}

// ---- DIB and BMP

std::vector<uint8_t> PxEncodeDib(const TPxBitmap& Image, int DpiX, int DpiY) {
  std::vector<uint8_t> out;
  if (Image.IsEmpty()) return out;
  const TPxPixelFormat f = Image.PixelFormat();
  std::unique_ptr<TPxBitmap> converted;
  const TPxBitmap* src = &Image;
  // These four formats are written directly. Any other is converted in a copy, so Image itself
  // keeps its format.
  if (f != px1g && f != px8p && f != px8g && f != px24RGB) {
    converted = std::make_unique<TPxBitmap>();
    converted->AssignImage(Image);
    converted->SetPixelFormat(px24RGB);
    src = converted.get();
  }
  const int bpp = src->PixelFormat() == px1g ? 1 : src->PixelFormat() == px24RGB ? 24 : 8;
  const int colours = bpp == 1 ? 2 : bpp == 8 ? 256 : 0;
  const int w = src->Width(), h = src->Height();
  // DIB rows are padded to 4 bytes: 10 pixels of 24 bits are 30 bytes of data in a row of 32.
  const size_t rowLen = size_t(PxRowLen(w, bpp, 32));
  out.reserve(40 + size_t(colours) * 4 + rowLen * size_t(h) + 4);
  ByteWriter wr(out);
  wr.LE<uint32_t>(40);
  wr.LE<int32_t>(w);
  wr.LE<int32_t>(h);
  wr.LE<uint16_t>(1);
  wr.LE<uint16_t>(uint16_t(bpp));
  wr.LE<uint32_t>(0);
  wr.LE<uint32_t>(0);
  // Dots per inch to pixels per metre, cut to an integer: 96 gives 3779. PxDecodeBmp rounds on the
  // way back, 3779 / 100 * 2.54 = 95.99, and so returns 96.
  wr.LE<int32_t>(int32_t(DpiX * 39.3700787));
  wr.LE<int32_t>(int32_t(DpiY * 39.3700787));
  // With 0 colours used, readers assume the full table, which is what the loop below writes for 1
  // and 8 bits.
  wr.LE<uint32_t>(0);
  wr.LE<uint32_t>(0);
  for (int i = 0; i < colours; ++i) {
    TRGB c{uint8_t(i), uint8_t(i), uint8_t(i)}; // grey ramp
    if (bpp == 1) c = i ? TRGB{255, 255, 255} : TRGB{};
    if (src->PixelFormat() == px8p) c = src->GetPalette(i);
    wr.LE(c.b), wr.LE(c.g), wr.LE(c.r), wr.LE<uint8_t>(bpp == 1 ? c.r : 0);
  }
  const size_t data = DataBytes(*src);
  const size_t rowsAt = out.size();
  out.resize(rowsAt + rowLen * size_t(h) + 4, 0); // padding and the spare bytes are zero
  // A positive height means that the bottom row comes first: with h = 3, row 0 goes to 2 * rowLen
  // and row 2 to the start.
  for (int y = 0; y < h; ++y)
    std::memcpy(out.data() + rowsAt + size_t(h - 1 - y) * rowLen, src->Scanline(y), data);
  return out;
}

std::vector<uint8_t> PxEncodeBmpFile(const TPxBitmap& Image, int DpiX, int DpiY) {
  std::vector<uint8_t> dib = PxEncodeDib(Image, DpiX, DpiY);
  if (dib.empty()) return dib;
  // The bit count sits at offset 14 of the DIB header. PxEncodeDib writes full colour tables, so
  // the pixels start at 54 for 24 bits, 1078 for 8 bits and 62 for 1 bit.
  const uint16_t bpp = uint16_t(dib[14] | dib[15] << 8);
  const uint32_t colours = bpp == 1 ? 2 : bpp == 8 ? 256 : 0;
  std::vector<uint8_t> out;
  out.reserve(14 + dib.size());
  ByteWriter w(out);
  w.Bytes("BM", 2);
  w.LE<uint32_t>(uint32_t(14 + dib.size()));
  w.LE<uint32_t>(0);
  w.LE<uint32_t>(14 + 40 + colours * 4);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

namespace {

// Where the pixels of a bare DIB start: after the header, the bit-field masks of a 40-byte
// header and the colour table, whose length the colours-used field gives (at most 2^bits
// entries for palette images). -1 when the block cannot hold them.
int64_t DibBitsOffset(const uint8_t* Data, size_t Size) {
  ByteReader r(Data, Size);
  uint32_t headerSize = 0;
  if (!r.LE(headerSize) || headerSize < 12 || headerSize > Size) return -1;
  uint16_t bits = 0;
  uint32_t compression = 0, used = 0;
  int64_t entryBytes = 4, masks = 0;
  // The 12-byte header has 16-bit width, height and planes, skipped here as 6 bytes, and its
  // colour entries take 3 bytes instead of 4.
  if (headerSize == 12) {
    if (!r.Skip(6) || !r.LE(bits)) return -1;
    entryBytes = 3;
  } else {
    // The first skip passes width, height and planes, the second the image size and the two
    // resolutions.
    if (headerSize < 40 || !r.Skip(10) || !r.LE(bits) || !r.LE(compression) || !r.Skip(12) ||
        !r.LE(used))
      return -1;
    // Only the 40-byte header is followed by separate masks; in longer ones they are part of the
    // header and already counted in headerSize.
    if (headerSize == 40 && (compression == 3 || compression == 6))
      masks = compression == 6 ? 16 : 12;
  }
  int64_t entries = used;
  // Example: a 40-byte header with 8 bits and 0 colours used gives 256 entries, so the pixels
  // start at 40 + 256 * 4 = 1064. With 300 colours used the block is refused. Above 8 bits a table
  // counts only as far as the field states one.
  if (bits <= 8) {
    const int64_t most = int64_t(1) << bits;
    if (headerSize == 12 || entries == 0) entries = most;
    if (entries > most) return -1;
  } else if (headerSize == 12) {
    entries = 0;
  }
  const int64_t offset = int64_t(headerSize) + masks + entries * entryBytes;
  return offset <= int64_t(Size) ? offset : -1;
}

// A bare DIB as a BMP file, so that the reader starts the pixels where the DIB puts them.
std::vector<uint8_t> DibAsFile(const uint8_t* Data, size_t Size, int64_t BitsOffset) {
  std::vector<uint8_t> file;
  file.reserve(14 + Size);
  ByteWriter w(file);
  w.Bytes("BM", 2);
  w.LE<uint32_t>(uint32_t(std::min<uint64_t>(14 + uint64_t(Size), UINT32_MAX)));
  w.LE<uint32_t>(0);
  // File offsets count from the start of the file, so the 14 bytes of the file header are added:
  // 1064 becomes 1078.
  w.LE<uint32_t>(uint32_t(14 + BitsOffset));
  w.Bytes(Data, Size);
  return file;
}

} // namespace

bool PxDecodeBmp(const uint8_t* Data, size_t Size, TPxBitmap& Image, int& DpiX, int& DpiY) {
  DpiX = DpiY = 0;
  if (!Data || Size < 16 || Size > UINT32_MAX - 14) return false;
  // A bare DIB starts with its header size. Read that way, the letters BM give at least 19778, far
  // above the usual sizes such as 12, 40 or 124, so they mark a file header.
  const bool fileHeader = Data[0] == 'B' && Data[1] == 'M';
  const size_t info = fileHeader ? 14 : 0;
  std::vector<uint8_t> asFile;
  if (!fileHeader) {
    const int64_t bits = DibBitsOffset(Data, Size);
    if (bits < 0) return false;
    asFile = DibAsFile(Data, Size, bits);
  }
  const uint8_t* bmp = fileHeader ? Data : asFile.data();
  const size_t bmpSize = fileHeader ? Size : asFile.size();
  TPxBitmap decoded;
  TIOParams params;
  bool aborting = false;
  TProgressRec progress(aborting);
  std::unique_ptr<TPxMask> alpha;
  TPxMemoryStream stream(bmp, bmpSize);
  ReadBmp(stream, &decoded, int64_t(bmpSize), true, alpha, false, false, progress, params);
  if (aborting || decoded.IsEmpty()) return false;
  // Anything but px1g leaves here as px24RGB without alpha, so transparency in a BMP block is not
  // kept.
  if (decoded.PixelFormat() != px1g) {
    decoded.RemoveAlphaChannel();
    decoded.SetPixelFormat(px24RGB);
    decoded.RemoveAlphaChannel();
  }
  if (decoded.IsEmpty()) return false;
  // The resolution, when the header has one: pixels per metre / 100 x 2.54.
  ByteReader r(Data + info, Size - info);
  uint32_t headerSize = 0;
  int32_t ppmX = 0, ppmY = 0;
  // The 20 bytes skipped run from the width to the image size. A 12-byte header has no resolution,
  // and zero or negative values leave the 0 that SelPasteFromClip ignores.
  if (r.LE(headerSize) && headerSize >= 40 && r.Skip(20) && r.LE(ppmX) && r.LE(ppmY)) {
    if (ppmX > 0) DpiX = int(std::lround(ppmX / 100.0 * 2.54));
    if (ppmY > 0) DpiY = int(std::lround(ppmY / 100.0 * 2.54));
  }
  decoded.SwitchTo(Image);
  Image.SetModified(false);
  return true;
}

// ---- PNG and other encoded images

bool PxEncodePng(const TPxBitmap& Image, int DpiX, int DpiY, std::vector<uint8_t>& Out) {
  Out.clear();
  if (Image.IsEmpty()) return false;
  TPxMemoryStream stream;
  TIOParams params;
  params.DpiX = DpiX;
  params.DpiY = DpiY;
  bool aborting = false;
  TProgressRec progress(aborting);
  // Only EPxException is turned into a false result here; other exceptions pass on to the caller.
  try {
    WritePng(stream, Image, params, progress);
  } catch (const EPxException&) {
    return false;
  }
  if (aborting) return false;
  Out = std::move(stream.Bytes());
  Out.resize(size_t(stream.Size()));
  return !Out.empty();
}

bool PxDecodeImage(const uint8_t* Data, size_t Size, int Format, TPxBitmap& Image) {
  if (!Data || Size == 0) return false;
  TPxBitmap decoded;
  // A loader that throws counts as a block that does not decode, which lets ReadFromClipboard go
  // on to the next format. io is built on decoded and ends with this block, before decoded is
  // handed over.
  try {
    TPixIO io(decoded);
    if (!io.LoadFromBuffer(Data, int64_t(Size), Format) || io.Aborting()) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (decoded.IsEmpty()) return false;
  decoded.SwitchTo(Image);
  Image.SetModified(false);
  return true;
}

} // namespace pixkit

// JPEG helpers around the codec: the start search, ICC profile assembly, the stream header, the
// EXIF values the reader needs, the XMP signature, orientation and the CMYK row conversions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "base/pxbytes.h"
#include "formats/jpeg/jpegcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Start positions tried, counted from the current one, so the last lies 149 bytes further. The
// window needs two bytes more than this so that the last start still has three bytes to compare.
constexpr int kJpegSearchPositions = 150;
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp2 = 0xE2;

// A resolution from the file as a whole number of dots, kept within int range.
int TruncDpi(double value) {
  // Written as a negated comparison so that a NaN also ends up as 0. The upper bound is applied
  // before the cast because converting a double outside the int range is undefined.
  if (!(value > 0)) return 0;
  return int(std::min(value, 1.0e6));
}

// Markers that carry a length field (everything but SOI, EOI, RSTn, TEM and fill bytes).
bool MarkerHasLength(int m) {
  return m >= 0xC0 && m <= 0xFE && !(m >= 0xD0 && m <= 0xD9);
}

} // namespace

// ---- Start search

int64_t FindJpegStart(TPxStream& Stream, bool Search) {
  uint8_t window[kJpegSearchPositions + 2];
  // With three bytes read, the loop below can only test offset 0, which is how Search off limits
  // the check to the current position.
  const size_t wanted = Search ? sizeof(window) : 3;
  int64_t start = 0;
  size_t got = 0;
  try {
    start = Stream.Position();
    got = Stream.Read(window, wanted);
    Stream.Seek(start);
  } catch (...) {
    return -1;
  }
  // The sum i + 3 is compared instead of got - 3, which would wrap around for a read shorter than
  // three bytes.
  for (size_t i = 0; i + 3 <= got; ++i) {
    if (window[i] == 0xFF && window[i + 1] == 0xD8 && window[i + 2] == 0xFF)
      return start + int64_t(i);
  }
  return -1;
}

// ---- ICC profile

namespace {

// Keyed by chunk number, so chunks stored out of order are still joined in the right order.
// Accepted numbers are distinct and lie in 1..count, so a map of count entries has no gaps.
struct TIccChunks {
  int count = 0;
  std::map<int, std::vector<uint8_t>> chunks;

  bool Complete() const { return count > 0 && int(chunks.size()) == count; }

  // One APP2 payload; false when it contradicts the chunks seen before.
  void Add(const uint8_t* p, size_t size) {
    // Eleven characters and the terminating zero fill the array, and the comparison includes that
    // zero. The chunk number and the total follow, hence the minimum of 14 bytes.
    static const char kSignature[12] = "ICC_PROFILE";
    if (size < 14 || std::memcmp(p, kSignature, 12) != 0) return;
    const int number = p[12];
    const int total = p[13];
    if (total == 0 || number == 0 || number > total) return;
    // The first acceptable chunk fixes the total. Later chunks that give another total are
    // ignored, and of two chunks with the same number the first is kept.
    if (count == 0) count = total;
    if (total != count || chunks.count(number)) return;
    chunks[number].assign(p + 14, p + size);
  }
};

} // namespace

void ReadJpegIccProfile(TPxStream& Stream, TIOParams& IOParams) {
  int64_t start = 0;
  try {
    start = Stream.Position();
  } catch (...) {
    return;
  }
  TIccChunks icc;
  try {
    TPxBufferedReadStream in(Stream, 65536);
    std::vector<uint8_t> payload;
    while (!icc.Complete()) {
      const uint8_t* data = nullptr;
      const size_t avail = in.Peek(data);
      if (avail == 0) break;
      // Jumping from one 0xFF to the next lets the same loop cross segments and compressed image
      // data. In the latter, a stuffed 0xFF 0x00 or a restart marker has no length field, so the
      // scan just goes on behind it.
      const void* ff = std::memchr(data, 0xFF, avail);
      if (!ff) {
        in.Skip(avail);
        continue;
      }
      in.Skip(size_t(static_cast<const uint8_t*>(ff) - data) + 1);
      int marker = in.ReadByte();
      while (marker == 0xFF) marker = in.ReadByte();
      if (marker < 0 || marker == 0xD9) break; // end of data, end of image
      if (!MarkerHasLength(marker)) continue;
      uint16_t length = 0;
      // The length counts its own two bytes, so a value below 2 would make the subtraction below
      // wrap around.
      if (!in.ReadBE(length) || length < 2) break;
      const size_t size = length - 2u;
      if (marker != kApp2) {
        if (int64_t(size) > in.Remaining()) break;
        in.Skip(size);
        continue;
      }
      payload.resize(size);
      if (!in.ReadExact(payload.data(), size)) break;
      icc.Add(payload.data(), size);
    }
  } catch (...) {
    // A stream that fails while scanning simply ends the scan.
  }
  try {
    Stream.Seek(start);
  } catch (...) {
  }
  if (!icc.Complete()) return; // a partial profile is unusable
  std::vector<uint8_t> profile;
  for (auto& [number, chunk] : icc.chunks)
    profile.insert(profile.end(), chunk.begin(), chunk.end());
  IOParams.InputICCProfile = std::move(profile);
}

// ---- Stream header

int64_t ReadJpegStreamHeader(TPxStream& Stream) {
  // On success the stream is left on the first JPEG byte. With the header at 100 and a stored
  // length of 5000, the result is 100 + 12 + 5000 = 5112.
  const int64_t start = Stream.Position();
  uint8_t header[kJpegStreamHeaderSize];
  if (Stream.Read(header, sizeof(header)) == sizeof(header) && std::memcmp(header, "JFIF", 4) == 0)
    return start + kJpegStreamHeaderSize + int64_t(GetLE32(header + 8));
  Stream.Seek(start);
  return -1;
}

int64_t WriteJpegStreamHeader(TPxStream& Stream) {
  const int64_t start = Stream.Position();
  // The elements without an initialiser are zero, which supplies the zero bytes and the length 0
  // to be filled in later.
  const uint8_t header[kJpegStreamHeaderSize] = {'J', 'F', 'I', 'F'};
  return Stream.WriteExact(header, sizeof(header)) ? start : -1;
}

// Must be called with the stream just behind the JPEG data, since the length comes from the
// current position: 5112 - 100 - 12 = 5000. The stream is put back there afterwards, so further
// writing continues behind the image.
bool FinishJpegStreamHeader(TPxStream& Stream, int64_t HeaderPosition) {
  const int64_t end = Stream.Position();
  const int64_t length = end - HeaderPosition - kJpegStreamHeaderSize;
  if (length < 0 || length > int64_t(UINT32_MAX)) return false;
  Stream.Seek(HeaderPosition + 8);
  const bool ok = Stream.WriteLE(uint32_t(length));
  Stream.Seek(end);
  return ok;
}

// ---- EXIF basics

bool ParseJpegExifBasics(const uint8_t* Data, size_t Size, TPxJpegExifBasics& Exif) {
  constexpr size_t kHeader = 6; // "Exif\0\0"
  if (Size < kHeader + 8 || std::memcmp(Data, "Exif\0\0", kHeader) != 0) return false;
  TPxByteCursor tiff(Data + kHeader, Size - kHeader);
  const uint8_t* order = tiff.Here();
  if (order[0] == 'M' && order[1] == 'M')
    tiff.SetBigEndian(true);
  else if (order[0] != 'I' || order[1] != 'I')
    return false;
  if (tiff.U16At(2) != 42) return false;
  // Offsets in the block count from the byte order mark, not from the start of the payload, which
  // is why the cursor begins behind the signature.
  const uint64_t ifd = tiff.U32At(4);
  if (!tiff.Seek(ifd)) return false;
  // Directory entries take 12 bytes after a two-byte count. The stored count is cut to what the
  // data can hold: with 30 bytes left, (30 - 2) / 12 gives at most 2 entries.
  const uint64_t fits = tiff.Left() >= 2 ? (tiff.Left() - 2) / 12 : 0;
  const uint64_t count = std::min<uint64_t>(tiff.U16(), fits);
  if (tiff.Failed()) return false;
  // Assigned only after the header checks, so a false result leaves the caller's values as they
  // were.
  Exif = TPxJpegExifBasics{};
  Exif.LittleEndian = !tiff.BigEndian();
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t tag = tiff.U16();
    const uint16_t type = tiff.U16();
    const uint32_t cnt = tiff.U32();
    // These four bytes hold a 16-bit value itself, but for a rational only the offset of its two
    // 32-bit halves.
    const size_t valueAt = tiff.Position();
    tiff.Skip(4);
    if (cnt == 0) continue;
    if ((tag == 0x0112 || tag == 0x0128) && type == 3) {
      const int value = tiff.U16At(valueAt);
      if (tag == 0x0112) {
        Exif.Orientation = value;
        // Made relative to the whole payload by adding the signature. For a directory at 8 whose
        // first entry is the orientation, valueAt is 18 and the offset 24.
        Exif.OrientationOffset = kHeader + valueAt;
      } else {
        Exif.ResolutionUnit = value;
      }
    } else if ((tag == 0x011A || tag == 0x011B) && type == 5) {
      const uint64_t at = tiff.U32At(valueAt);
      if (!tiff.Holds(at, 8)) continue;
      const uint32_t num = tiff.U32At(at);
      const uint32_t den = tiff.U32At(at + 4);
      const double value = den ? double(num) / den : 0.0;
      (tag == 0x011A ? Exif.XResolution : Exif.YResolution) = value;
    }
  }
  return true;
}

void JpegDpiFromExif(TIOParams& IOParams) {
  if (IOParams.DpiX != 1 || IOParams.DpiY != 1) return;
  if (IOParams.EXIF_XResolution <= 0 && IOParams.EXIF_YResolution <= 0) return;
  // Unit 3 means dots per centimetre. A value of 118 becomes 299.72 and is stored as 299.
  const double factor = IOParams.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
  IOParams.DpiX = TruncDpi(IOParams.EXIF_XResolution * factor);
  IOParams.DpiY = TruncDpi(IOParams.EXIF_YResolution * factor);
}

// ---- XMP

const char kJpegXmpSignature[29] = "http://ns.adobe.com/xap/1.0/";

bool IsJpegXmpMarker(const uint8_t* Data, size_t Size) {
  // Only the part up to "/xap/" is compared, so the version behind it may differ. The size test
  // asks for at least one byte after the 29-byte signature.
  return Size >= 30 && std::memcmp(Data, kJpegXmpSignature, 24) == 0;
}

// ---- Orientation

namespace {

// Copies pixel Src (Bpp bytes) to Dst.
inline void CopyPixel(uint8_t* dst, const uint8_t* src, int bpp) {
  for (int i = 0; i < bpp; ++i) dst[i] = src[i];
}

void MirrorRows(TPxBitmap& bmp, int bpp) {
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.Scanline(y);
    for (int l = 0, r = bmp.Width() - 1; l < r; ++l, --r) {
      for (int i = 0; i < bpp; ++i) std::swap(row[l * bpp + i], row[r * bpp + i]);
    }
  }
}

void FlipRows(TPxBitmap& bmp, int bpp) {
  const size_t bytes = size_t(bmp.Width()) * size_t(bpp);
  std::vector<uint8_t> temp(bytes);
  for (int t = 0, b = bmp.Height() - 1; t < b; ++t, --b) {
    std::memcpy(temp.data(), bmp.Scanline(t), bytes);
    std::memcpy(bmp.Scanline(t), bmp.Scanline(b), bytes);
    std::memcpy(bmp.Scanline(b), temp.data(), bytes);
  }
}

// Orientations 5 to 8 swap the sides: source pixel (x, y) lands at (y or H-1-y, x or W-1-x).
bool Transpose(TPxBitmap& bmp, int bpp, bool mirrorX, bool mirrorY) {
  const int w = bmp.Width(), h = bmp.Height();
  TPxBitmap out;
  // A failed allocation leaves the bitmap unturned, because the pixels are built in a separate
  // bitmap and handed over only at the end.
  if (!out.Allocate(h, w, bmp.PixelFormat())) return false;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bmp.Scanline(y);
    // For a 4 x 3 image with orientation 6, source pixel (0, 0) lands in column 3 - 1 - 0 = 2 of
    // row 0, the top right corner.
    const int dx = mirrorX ? h - 1 - y : y;
    for (int x = 0; x < w; ++x) {
      const int dy = mirrorY ? w - 1 - x : x;
      CopyPixel(out.Scanline(dy) + size_t(dx) * bpp, src + size_t(x) * bpp, bpp);
    }
  }
  out.SwitchTo(bmp);
  return true;
}

} // namespace

void ApplyJpegOrientation(TPxBitmap& Bitmap, int Orientation) {
  // The helpers move whole bytes, so bitmaps with several pixels in a byte are left unturned.
  if (Bitmap.IsEmpty() || Bitmap.BitCount() % 8 != 0) return;
  const int bpp = Bitmap.BitCount() / 8;
  switch (Orientation) {
  case 2:
    MirrorRows(Bitmap, bpp);
    break;
  case 3:
    MirrorRows(Bitmap, bpp);
    FlipRows(Bitmap, bpp);
    break;
  case 4:
    FlipRows(Bitmap, bpp);
    break;
  case 5:
    Transpose(Bitmap, bpp, false, false);
    break; // transpose
  case 6:
    Transpose(Bitmap, bpp, true, false);
    break; // 90 degrees clockwise
  case 7:
    Transpose(Bitmap, bpp, true, true);
    break; // transverse
  case 8:
    Transpose(Bitmap, bpp, false, true);
    break; // 90 degrees counter-clockwise
  default:
    break;
  }
}

// ---- CMYK rows

void JpegCmykRowToBgr(const uint8_t* Cmyk, uint8_t* Bgr, int Width, bool Invert) {
  // XOR with 0xFF equals 255 - v for a byte, so one expression serves both polarities.
  const uint8_t flip = Invert ? 0xFF : 0x00;
  for (int x = 0; x < Width; ++x, Cmyk += 4, Bgr += 3) {
    const unsigned c = Cmyk[0] ^ flip, m = Cmyk[1] ^ flip, y = Cmyk[2] ^ flip;
    const unsigned k = Cmyk[3] ^ flip;
    // Samples are complemented, 255 meaning no ink, so each colour is simply scaled by k. For c,
    // m, y, k = 255, 128, 0, 128 the result is R 128, G 64, B 0.
    Bgr[0] = uint8_t(k * y / 255);
    Bgr[1] = uint8_t(k * m / 255);
    Bgr[2] = uint8_t(k * c / 255);
  }
}

void JpegBgrRowToCmyk(const uint8_t* Bgr, uint8_t* Cmyk, int Width) {
  for (int x = 0; x < Width; ++x, Bgr += 3, Cmyk += 4) {
    const unsigned b = Bgr[0], g = Bgr[1], r = Bgr[2];
    // Taking the largest component as k keeps every quotient within 255. R, G, B = 200, 100, 50
    // gives k 200 and c, m, y = 255, 127, 63.
    const unsigned k = std::max({r, g, b});
    if (k > 0) {
      Cmyk[0] = uint8_t(r * 255 / k);
      Cmyk[1] = uint8_t(g * 255 / k);
      Cmyk[2] = uint8_t(b * 255 / k);
    } else {
      // Black would divide by zero. It is stored without coloured ink, and k = 0 alone makes it
      // black again.
      Cmyk[0] = Cmyk[1] = Cmyk[2] = 255;
    }
    Cmyk[3] = uint8_t(k);
  }
}

} // namespace pixkit

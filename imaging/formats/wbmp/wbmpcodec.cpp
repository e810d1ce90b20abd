// Wireless bitmap reading and writing.
#include <algorithm>
#include <optional>
#include <string>

#include "formats/wbmp/wbmpcodec.h"
#include "base/pxbuffered.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Both limits bound the arithmetic further down: with sides up to 10000000, a row takes at most
// 1250000 bytes and the product with the height stays far inside int64_t.
constexpr int kMaxSide = 10000000;
constexpr int kMaxIntBytes = 4; // 28 bits: more than any accepted size needs

// Reads one multi-byte integer; false when it is cut short or longer than kMaxIntBytes.
bool GetInt(TPxBufferedReadStream& in, uint32_t& value) {
  value = 0;
  for (int i = 0; i < kMaxIntBytes; ++i) {
    const int b = in.ReadByte();
    if (b < 0) return false;
    // Each byte adds its low seven bits below those already read, and a clear top bit ends the
    // number: 0x81 0x00 gives 1 << 7 | 0 = 128.
    value = value << 7 | uint32_t(b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  // Reached when the fourth byte still has its top bit set, even if the groups read so far are all
  // zero.
  return false;
}

void Read(TPxBufferedReadStream& in, TPxBitmap* bitmap, TIOParams& params, bool infoOnly,
          TProgressRec& progress) {
  TPxReaderBase reader("WBMP", progress);
  uint32_t type, fixed, width, height;
  if (!GetInt(in, type) || !GetInt(in, fixed) || !GetInt(in, width) || !GetInt(in, height))
    return void(reader.Malformed("the header is cut short or holds an overlong number"));
  if (type != 0) return void(reader.Unsupported("type " + std::to_string(type) + " is not supported"));
  if (fixed != 0) return void(reader.Unsupported("extension headers are not supported"));
  if (width == 0 || height == 0) return void(reader.Malformed("the image has no pixels"));
  if (width > kMaxSide || height > kMaxSide) return void(reader.TooLarge());
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.SetWidth(int(width));
  params.SetHeight(int(height));
  params.OriginalWidth = int(width);
  params.OriginalHeight = int(height);
  params.UpdateDpi(dpiResetToDefault);
  params.SetImageCount(1);
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  // An info-only call ends before the length check, so a file with a complete header but missing
  // pixel rows still reports its size.
  if (infoOnly) return;

  // Every row must be in the file: a truncated image is refused before anything is allocated.
  const int64_t rowBytes = (int64_t(width) + 7) / 8;
  if (!bitmap) return void(reader.Fail(pxfMalformed, "no image to read into"));
  if (rowBytes * height > in.Size() - in.Position())
    return void(reader.Truncated("the pixel data is shorter than the image"));
  if (!PxImageSizeAcceptable(int(width), int(height), px1g)) return void(reader.TooLarge());
  if (!bitmap->Allocate(int(width), int(height), px1g))
    return void(reader.TooLarge("there is not enough memory for the image"));
  const double perRow = 100.0 / height;
  for (int y = 0; y < int(height); ++y) {
    if (!in.ReadExact(bitmap->Scanline(y), size_t(rowBytes)))
      return void(reader.Truncated("the pixel data ends at row " + std::to_string(y)));
    // A false result from Report stops the loop; the rows already read stay in the bitmap.
    if (!progress.Report(int((y + 1) * perRow))) return;
  }
}

} // namespace

void WbmpPutInt(uint32_t Value, std::vector<uint8_t>& Out) {
  // Starting at 28 covers all 32 bits in five groups, and leading zero groups are skipped. 300
  // becomes 0x82 0x2C, since 2 * 128 + 44 = 300; 0 skips every group and leaves the single byte
  // 0x00 pushed last.
  int shift = 28;
  while (shift > 0 && (Value >> shift) == 0) shift -= 7;
  for (; shift > 0; shift -= 7) Out.push_back(uint8_t(0x80 | ((Value >> shift) & 0x7F)));
  Out.push_back(uint8_t(Value & 0x7F));
}

void ReadWbmp(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
              TProgressRec& Progress) {
  TPxBufferedInput in(Stream, 8192);
  Read(*in, Bitmap, IOParams, InfoOnly, Progress);
}

void WriteWbmp(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
               TProgressRec& Progress) {
  (void)IOParams;
  TPxWriterBase writer("WBMP", Progress);
  if (Bitmap.IsEmpty()) {
    writer.Unsupported("the image is empty");
    return;
  }
  std::optional<TPxBitmap> converted;
  const TPxBitmap* image = &Bitmap;
  if (Bitmap.PixelFormat() != px1g) {
    converted.emplace(Bitmap);
    converted->SetPixelFormat(px1g); // by the bitmap's dither method
    image = &*converted;
  }
  // The multi-byte integers hold any size, so the image is written whole.
  const int width = image->Width(), height = image->Height();
  const size_t rowBytes = (size_t(width) + 7) / 8;
  // The two zero bytes are the type and the fixed header, the only values Read accepts for them.
  std::vector<uint8_t> out = {0, 0};
  WbmpPutInt(uint32_t(width), out);
  WbmpPutInt(uint32_t(height), out);
  out.reserve(out.size() + rowBytes * size_t(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image->Scanline(y);
    // Only rowBytes of each scanline are stored, without any row padding. For width 10 that is two
    // bytes, and the mask 0xFF00 >> 2, cut to 0xC0, keeps the top two bits of the second.
    out.insert(out.end(), row, row + rowBytes);
    // Bits past the width are cleared so that the file holds only the image's pixels.
    if (width % 8) out.back() &= uint8_t(0xFF00 >> (width % 8));
  }
  // The file is built in memory and written by one call, so nothing reaches the stream before the
  // image has been converted and packed.
  if (!Stream.WriteExact(out.data(), out.size())) {
    writer.WriteFailed();
    return;
  }
  Progress.Report(100);
}

} // namespace pixkit

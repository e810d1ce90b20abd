// Icon and cursor reading (bitmap entries of 1, 4, 8, 24 and 32 bits with their AND mask, PNG
// entries) and icon writing.
//
// Every directory count, offset and size is checked against the stream before it is used, and
// pixel data must fit in the bytes the stream holds: bad data ends the read with Aborting set.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/pxbuffered.h"
#include "base/pxbytes.h"
#include "formats/bmp/bmpcodec.h"
#include "formats/ico/icocodec.h"
#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "ops/pxresample.h"
#include "ops/quantizer.h"

namespace pixkit {

namespace {

// Decodes one chosen image out of an icon or cursor, and builds icon files from a single bitmap.
// For reading, ReadIco and ReadCur wrap the stream in a buffer and run a one-shot IconReader: it
// locates the entry, settles size and depth in a DibPlan, loads the colour table, then Decode
// turns the bottom-up rows into a bitmap plus an 8-bit alpha mask. PNG entries, and BMP files met
// in place of an icon, are handed to their own readers. For writing, WriteIco reserves the
// directory, lets WriteIconEntry append the data of one entry at a time, and fills in the
// directory slot once the entry's length is known. Errors travel through the shared progress
// record, whose Aborting flag the entry points test.
constexpr size_t kReadBufferSize = 65536;
constexpr int kHeaderSize = 6;
constexpr int kEntrySize = 16;
constexpr int kInfoSize = 40;
// Largest side a directory entry can describe (its size bytes hold 1 to 255, and 0 for 256).
constexpr int kMaxIconSide = 256;

// The leftmost pixel is the highest bit of a byte: x = 10 reads bit 5 of byte 1.
bool Bit(const uint8_t* row, int x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Bits needed for c colours (2 -> 1, 16 -> 4, 255 -> 8); 0 for no colours.
int BitsForColors(int c) {
  // Zero or less means the entry does not state a colour count, so callers can move on to another
  // source or reject the entry.
  if (c <= 0) return 0;
  // Starting at 1 makes a single colour still take one bit.
  int bits = 1;
  while ((1 << bits) < c) ++bits;
  return bits;
}

// One directory entry. Width and height keep the stored byte (0 stands for 256).
struct IconEntry {
  // The colour count is kept as stored too; it is one byte, so 256 colours cannot appear here
  // directly.
  int width = 0, height = 0, colors = 0, reserved = 0;
  int word4 = 0, word6 = 0; // planes and bit count (icons) or hot spot (cursors)
  uint32_t size = 0, offset = 0;
};

// Entry Index of a directory block (the caller has checked that it holds the entry).
IconEntry ParseEntry(const std::vector<uint8_t>& dir, int index) {
  TPxByteCursor c(dir);
  // The multiplication is done in 64 bits. Entry 3 starts at byte 48 of the block, which does not
  // include the 6-byte file header.
  c.Seek(uint64_t(index) * kEntrySize);
  IconEntry e;
  // Comma operators fix the order of these reads, which has to follow the byte order of the entry.
  e.width = c.U8(), e.height = c.U8(), e.colors = c.U8(), e.reserved = c.U8();
  e.word4 = c.U16(), e.word6 = c.U16();
  e.size = c.U32(), e.offset = c.U32();
  return e;
}

// How the colour rows of an entry become pixels.
enum class PixelMode {
  Mono,       // 1 bit into px1g (optionally inverted)
  Indexed,    // 4 or 8 bits into px8p
  IndexedRGB, // 1, 4 or 8 bits through the colour table into px24RGB
  Rgb24,
  // The fourth byte of a pixel goes to the alpha mask, not to the bitmap.
  Bgra32,
};

// What the headers say about one bitmap entry.
struct DibPlan {
  // Height counts image rows alone; the doubled height of the bitmap header has already been
  // halved, or the directory's value was taken.
  int width = 0, height = 0, bits = 0;
  int colors = 0; // colour table entries in the file
  TRGB background{};
  bool native = false; // icons: px8p for 4 and 8 bits
  bool cursor = false;
};

// Holds the state of one read. An instance serves for a single entry: Decode moves fAlpha out,
// fAlphaOr accumulates over the rows, and fColors relies on starting black. The stream, parameters
// and progress record are references, so they must outlive the reader.
class IconReader : TPxReaderBase {
public:
  IconReader(const char* format, TPxBufferedReadStream& in, TPxBitmap* bitmap, TIOParams& params,
             TProgressRec& progress)
      : TPxReaderBase(format, progress), fIn(in), fBitmap(bitmap), fParams(params),
        fProgress(progress) {}

  bool ReadIcon(bool infoOnly, std::unique_ptr<TPxMask>& alphaMask);
  bool ReadCursor(bool infoOnly, std::unique_ptr<TPxMask>& alphaMask);

private:
  // Clamped at 0, so a position beyond the end of the stream counts as nothing left and the size
  // checks fail as they should.
  int64_t Left() { return std::max<int64_t>(0, fIn.Size() - fIn.Position()); }
  bool ReadDirectory(int type, int index, int& count, std::vector<uint8_t>& dir);
  bool SeekToEntry(const IconEntry& entry);
  void ReadPngEntry(bool infoOnly);
  void SetDpi(const uint8_t* info);
  bool SkipRestOfHeader(const uint8_t* info);
  bool ReadColorTable(int count);
  bool Decode(const DibPlan& plan, std::unique_ptr<TPxMask>& alphaMask);
  bool ChooseMode(const DibPlan& plan, TPxPixelFormat& format);
  void DecodeRow(const DibPlan& plan, const uint8_t* src, const uint8_t* mask, int y);

  TPxBufferedReadStream& fIn;
  TPxBitmap* fBitmap;
  TIOParams& fParams;
  TProgressRec& fProgress;
  // Stream position where the icon data begin. Directory offsets are relative to it, so an icon
  // may sit in the middle of a larger stream.
  int64_t fStart = 0;
  std::array<TRGB, 256> fColors{}; // colour table; black past its end
  int fColorCount = 0;
  PixelMode fMode = PixelMode::Rgb24;
  // Set by ChooseMode for a white-then-black table; DecodeRow then flips the bits, as px1g output
  // takes a set bit as white.
  bool fInvert = false;
  // Filled with 255 (opaque) before the rows are decoded, then moved to the caller.
  TPxMask fAlpha;
  unsigned fAlphaOr = 0; // OR of the fourth bytes of 32-bit pixels
};

// Reads the 6-byte header (already known to be an icon or cursor directory) and the whole
// directory, which must lie inside the stream.
bool IconReader::ReadDirectory(int type, int index, int& count, std::vector<uint8_t>& dir) {
  uint8_t h[kHeaderSize];
  if (!fIn.ReadExact(h, sizeof h)) return Truncated("the directory is cut short");
  (void)type;
  // The count is a 16-bit field, so the directory block is at most 65535 * 16 = 1,048,560 bytes.
  count = GetLE16(h + 4);
  if (count == 0) return Malformed("the directory has no entries");
  // Checked before the block is read, so ParseEntry can later take this index without a test of
  // its own.
  if (index < 0 || index >= count)
    return Fail(pxfUnsupported, "there is no entry " + std::to_string(index) +
                                    " (the directory holds " + std::to_string(count) + ")");
  dir.resize(size_t(count) * kEntrySize);
  if (Left() < int64_t(dir.size()) || !fIn.ReadExact(dir.data(), dir.size()))
    return Truncated("the directory runs past the end of the file");
  return true;
}

// The entry's data must start after room for its 40-byte header and end inside the stream.
bool IconReader::SeekToEntry(const IconEntry& entry) {
  const int64_t size = fIn.Size() - fStart;
  // Both sums are made in 64 bits; in 32 bits a large offset plus a large size could wrap to a
  // small number and pass. The >= demands at least one byte after the 40-byte header.
  if (int64_t(entry.offset) + kInfoSize >= size || int64_t(entry.offset) + entry.size > size)
    return Truncated("the entry's data run past the end of the file");
  fIn.Seek(fStart + entry.offset);
  return true;
}

// The PNG reader gets a stream whose position 0 is the entry's first byte.
void IconReader::ReadPngEntry(bool infoOnly) {
  // Here the stream must stand on the first signature byte, which is why ReadIcon steps back over
  // the 40 bytes it has read.
  TPxBufferedReadStream png(fIn, kReadBufferSize, true);
  // Without a bitmap to fill, the PNG reader is asked for information only.
  ReadPng(png, fBitmap, fParams, infoOnly || !fBitmap, fProgress);
}

// Bytes 24 and 28 of the header hold pixels per metre as signed numbers. 3780 becomes 3780 / 100 *
// 2.54, about 96 dpi; negative values become 0.
void IconReader::SetDpi(const uint8_t* info) {
  auto toDpi = [](int32_t ppm) { return std::max(0.0, ppm / 100.0 * 2.54); };
  fParams.UpdateDpi(toDpi(int32_t(GetLE32(info + 24))), toDpi(int32_t(GetLE32(info + 28))));
}

// Bitmap headers may be longer than the 40 bytes read (108- and 124-byte V4 and V5 headers): the
// colour table and the pixels follow the whole header.
bool IconReader::SkipRestOfHeader(const uint8_t* info) {
  const uint32_t size = GetLE32(info);
  // A size field of 40 or less leaves the stream where it is, directly after the bytes already
  // read.
  if (size <= uint32_t(kInfoSize)) return true;
  if (int64_t(size - kInfoSize) > Left()) return Truncated("the bitmap header is cut short");
  fIn.Skip(size - kInfoSize);
  return true;
}

// Loads count four-byte entries into both fColors, used for decoding, and the caller's ColorMap.
// The count must not exceed 256, the size of raw and fColors; both callers keep to that. The
// stream must stand just past the whole bitmap header.
bool IconReader::ReadColorTable(int count) {
  // Cleared even when there is no table, so that a 24- or 32-bit entry does not leave the colours
  // of an earlier read behind.
  fParams.ColorMap.clear();
  fParams.ColorMapCount = 0;
  if (count <= 0) return true;
  uint8_t raw[256 * 4];
  if (!fIn.ReadExact(raw, size_t(count) * 4))
    return Truncated("the colour table runs past the end of the file");
  fParams.ColorMap.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    // The stored order of the first three bytes is the member order of TRGB; the fourth byte is
    // dropped.
    const TRGB c{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    fColors[size_t(i)] = c;
    fParams.ColorMap[size_t(i)] = c;
  }
  fParams.ColorMapCount = count;
  fColorCount = count;
  return true;
}

// Handles three layouts: a full icon file, a resource that begins directly with the bitmap header,
// and a BMP file. With infoOnly set it still fills in sizes, depth, DPI and colour table, and
// stops before the pixels are read.
bool IconReader::ReadIcon(bool infoOnly, std::unique_ptr<TPxMask>& alphaMask) {
  fStart = fIn.Position();
  int count = 1;
  IconEntry entry;
  if (!fParams.IsResource) {
    uint8_t magic[2];
    if (!fIn.ReadExact(magic, 2)) return Truncated("the file is too short");
    // The two bytes are only peeked at: both ReadBmp and ReadDirectory expect to begin at the
    // file's start.
    fIn.Seek(fStart);
    if (magic[0] == 'B' && magic[1] == 'M') {
      ReadBmp(fIn, fBitmap, fIn.Size() - fStart, false, alphaMask, false, infoOnly, fProgress,
              fParams);
      return !fProgress.Aborting;
    }
    std::vector<uint8_t> dir;
    if (!ReadDirectory(1, fParams.ICO_ImageIndex, count, dir)) return false;
    fParams.SetImageCount(count);
    fParams.ICO_Sizes.fill(TPxICOSize{});
    // Sizes and depths are listed for the first 32 entries at most, while ICO_ImageIndex may still
    // select a later one.
    for (int i = 0; i < count && i < 32; ++i) {
      const IconEntry e = ParseEntry(dir, i);
      // A nonzero reserved byte is tolerated as long as the entry is square; together with unequal
      // sides it is taken as a sign of damage.
      if (e.reserved != 0 && e.width != e.height)
        return Malformed("directory entry " + std::to_string(i) + " is damaged");
      fParams.ICO_Sizes[size_t(i)] = {e.width ? e.width : 256, e.height ? e.height : 256};
      const int fromColors = BitsForColors(e.colors);
      // The stored bit count wins, then the depth implied by the colour count, then 24. An entry
      // with bit count 0 and 16 colours is listed as 4 bits.
      fParams.ICO_BitCount[size_t(i)] = e.word6 ? e.word6 : fromColors ? fromColors : 24;
    }
    entry = ParseEntry(dir, fParams.ICO_ImageIndex);
    if (!SeekToEntry(entry)) return false;
  }

  uint8_t info[kInfoSize];
  if (!fIn.ReadExact(info, sizeof info)) return Truncated("the bitmap header is cut short");
  // An entry carries no flag for its kind, so the first bytes of its data decide between PNG and
  // bitmap.
  if (IsPngSignature(info, sizeof info)) {
    fIn.Seek(-kInfoSize, soCurrent);
    ReadPngEntry(infoOnly);
    // Set again after the PNG reader, which worked on the same parameters, so that the count is
    // that of the icon and not of the picture inside it.
    fParams.SetImageCount(count);
    fParams.ICO_Format = pxifPNG;
    return !fProgress.Aborting;
  }
  fParams.ICO_Format = pxifICO;
  if (!SkipRestOfHeader(info)) return false;
  // The header height covers the colour rows and the mask rows: a 32 x 32 icon stores 64, hence
  // the divisions by 2 below.
  const int32_t hw = int32_t(GetLE32(info + 4)), hh = int32_t(GetLE32(info + 8));
  // A resource has no directory, so the missing entry is made up from the header. Keeping the low
  // byte imitates the directory: 256 becomes 0, and 300 becomes 44, and both then fail the
  // comparison below, which selects the header's size.
  if (fParams.IsResource) {
    fParams.SetImageIndex(0);
    fParams.SetImageCount(1);
    fParams.ICO_Sizes.fill(TPxICOSize{});
    fParams.ICO_Sizes[0] = {hw, hh / 2};
    entry.width = hw & 0xFF;
    entry.height = (hh / 2) & 0xFF;
  }
  SetDpi(info);

  // The header's bit count comes first, then the directory's, then the colour count. A depth of 0
  // after that cannot be decoded.
  int bits = GetLE16(info + 14) ? GetLE16(info + 14) : entry.word6;
  if (bits == 0) bits = BitsForColors(entry.colors);
  if (bits == 0) return Malformed("the entry names no bit depth");
  fParams.BitsPerSample = bits <= 8 ? bits : 8;
  fParams.SamplesPerPixel = bits <= 8 ? 1 : bits == 32 ? 4 : 3;

  // The bitmap header describes the data; the directory's bytes are used only when the header
  // agrees with them or looks implausible.
  DibPlan plan;
  // Example: a directory size of 32 x 32 with a header of 48 x 96 differs and is plausible, so the
  // plan is 48 x 48. With a header of 0 x 0 the directory's 32 x 32 stands. A directory byte of 0
  // leads to the header in any case.
  const int w = entry.width, h = entry.height;
  if ((w != hw && hw > 255) || (h != hh && hh > 255) || w == 0 || h == 0 ||
      ((w != hw || h != hh / 2) && hw > 0 && hw < 2048 && hh > 0 && hh < 2048)) {
    plan.width = hw;
    plan.height = hh / 2;
  } else {
    plan.width = w;
    plan.height = h;
  }
  plan.bits = bits;
  plan.background = fParams.ICO_Background;
  plan.native = fParams.NativePixelFormat;
  if (plan.width <= 0 || plan.height <= 0) return Malformed("the entry has no pixels");

  // For 8 bits or fewer a full table is expected, such as 16 entries for 4 bits. Deeper entries
  // read no table and the pixels follow at once.
  if (!ReadColorTable(bits <= 8 ? 1 << bits : 0)) return false;
  plan.colors = fColorCount;
  fParams.SetWidth(plan.width);
  fParams.SetHeight(plan.height);
  fParams.OriginalWidth = plan.width;
  fParams.OriginalHeight = plan.height;
  if (infoOnly) return true;
  if (!Decode(plan, alphaMask)) return false;
  // A mask for which SyncFull returns true is dropped, and the caller gets a null mask instead.
  if (alphaMask && alphaMask->SyncFull()) alphaMask.reset();
  return true;
}

// Works like ReadIcon with three differences: a hot spot is delivered, the size comes from the
// directory (from the header for a resource), and the mask is handed over without the SyncFull
// test.
bool IconReader::ReadCursor(bool infoOnly, std::unique_ptr<TPxMask>& alphaMask) {
  fStart = fIn.Position();
  DibPlan plan;
  // These defaults remain when a directory byte is 0, the stored form of 256.
  plan.width = plan.height = 256;
  plan.cursor = true;
  IconEntry entry;
  uint8_t info[kInfoSize];
  if (fParams.IsResource) {
    // In a resource the hot spot comes first, as two 16-bit values ahead of the bitmap header.
    uint8_t hot[4];
    if (!fIn.ReadExact(hot, 4) || !fIn.ReadExact(info, sizeof info))
      return Truncated("the bitmap header is cut short");
    fParams.CUR_XHotSpot = GetLE16(hot);
    fParams.CUR_YHotSpot = GetLE16(hot + 2);
    plan.width = int32_t(GetLE32(info + 4));
    plan.height = int32_t(GetLE32(info + 8)) / 2;
  } else {
    int count = 0;
    std::vector<uint8_t> dir;
    if (!ReadDirectory(2, fParams.CUR_ImageIndex, count, dir)) return false;
    fParams.SetImageCount(count);
    entry = ParseEntry(dir, fParams.CUR_ImageIndex);
    if (entry.width) plan.width = entry.width;
    if (entry.height) plan.height = entry.height;
    fParams.CUR_XHotSpot = entry.word4;
    fParams.CUR_YHotSpot = entry.word6;
    if (!SeekToEntry(entry)) return false;
    if (!fIn.ReadExact(info, sizeof info)) return Truncated("the bitmap header is cut short");
  }
  if (!SkipRestOfHeader(info)) return false;
  SetDpi(info);

  int bits = GetLE16(info + 14);
  // There is no fallback to word6 as in ReadIcon, because in a cursor directory that field is the
  // vertical hot spot.
  if (bits == 0) bits = BitsForColors(entry.colors);
  if (bits == 0) return Malformed("the entry names no bit depth");
  fParams.BitsPerSample = bits;
  fParams.SamplesPerPixel = 1;
  // 256 does not fit in the byte, so 255 is read as a full table. With a count of 0 the depth
  // decides: 4 bits give 16 colours, and more than 8 bits give 257, a marker for no table.
  int colors = entry.colors == 255 ? 256 : entry.colors;
  if (colors == 0) colors = bits <= 8 ? 1 << bits : 257;
  if (!ReadColorTable(colors <= 256 ? colors : 0)) return false;
  // This also covers a resource whose header gives a zero or negative size.
  if (plan.width <= 0 || plan.height <= 0) return Malformed("the entry has no pixels");
  plan.bits = bits;
  plan.colors = fColorCount;
  plan.background = fParams.CUR_Background;
  fParams.SetWidth(plan.width);
  fParams.SetHeight(plan.height);
  fParams.OriginalWidth = plan.width;
  fParams.OriginalHeight = plan.height;
  if (infoOnly) return true;
  return Decode(plan, alphaMask);
}

// Picks the row conversion (fMode) and the bitmap format that goes with it; DecodeRow depends on
// the two agreeing. The colour table must be loaded first, since a 1-bit entry is judged by its
// first two colours.
bool IconReader::ChooseMode(const DibPlan& plan, TPxPixelFormat& format) {
  switch (plan.bits) {
  case 1: {
    // A black and white table (either order) stays 1-bit; other colours go through the table.
    const TRGB black{}, white{255, 255, 255};
    const bool blackWhite = fColors[0] == black && fColors[1] == white;
    fInvert = fColors[0] == white && fColors[1] == black;
    // With fewer than two colours in the file there is no usable pair, so the bits are kept as
    // they are.
    const bool mono = blackWhite || fInvert || plan.colors < 2;
    fMode = mono ? PixelMode::Mono : PixelMode::IndexedRGB;
    format = mono ? px1g : px24RGB;
    return true;
  }
  case 4:
  case 8:
    // Palette output needs the caller's wish for native formats and is not offered for cursors;
    // otherwise the indices are resolved to 24-bit colours.
    fMode = plan.native && !plan.cursor ? PixelMode::Indexed : PixelMode::IndexedRGB;
    format = fMode == PixelMode::Indexed ? px8p : px24RGB;
    return true;
  case 24:
    fMode = PixelMode::Rgb24;
    format = px24RGB;
    return true;
  case 32:
    fMode = PixelMode::Bgra32;
    format = px24RGB;
    return true;
  default:
    return false; // no decoder for this depth
  }
}

// Reads all colour rows, then the mask rows, and converts them from the bottom up. The stream must
// stand on the first pixel byte. Size and format are checked before memory is taken, and alphaMask
// is assigned only after the last row is done.
bool IconReader::Decode(const DibPlan& plan, std::unique_ptr<TPxMask>& alphaMask) {
  TPxPixelFormat format = pxNull;
  const int w = plan.width, h = plan.height;
  // Lengths of a stored row, padding included, in 64 bits so that the products with h do not
  // overflow an int.
  const int64_t rowLen = PxRowLen(w, plan.bits), maskLen = PxRowLen(w, 1);
  if (!fBitmap) return Fail(pxfUnsupported, "no bitmap to decode into");
  if (!ChooseMode(plan, format)) return Unsupported(std::to_string(plan.bits) + "-bit entries");
  if (!PxImageSizeAcceptable(w, h, format)) return TooLarge();
  std::vector<uint8_t> colour;
  // Compared with the bytes left before the buffer is allocated, so a header claiming a huge image
  // cannot cause a huge allocation.
  if (rowLen * h > Left()) return Truncated("the data ends before the image does");
  colour.resize(size_t(rowLen * h));
  if (!fIn.ReadExact(colour.data(), colour.size()))
    return Truncated("the data ends before the image does");
  std::vector<uint8_t> mask;
  // The mask is optional: if too few bytes remain, the vector stays empty and the picture is
  // decoded without it.
  if (maskLen * h <= Left()) {
    mask.resize(size_t(maskLen * h));
    if (!fIn.ReadExact(mask.data(), mask.size())) mask.clear();
  }
  if (!fBitmap->Allocate(w, h, format) || !fAlpha.Allocate(w, h, 8))
    return TooLarge("not enough memory for the image");
  fAlpha.Fill(255);
  if (format == px8p) {
    // All 256 slots are set, so an index beyond the table in the file shows as black.
    for (int i = 0; i < 256; ++i) fBitmap->SetPalette(i, fColors[size_t(i)]);
    fBitmap->SetPaletteUsed(std::max(1, plan.colors));
  }

  fProgress.per1 = 100.0 / h;
  for (int y = 0; y < h; ++y) {
    // A false result stops the read; alphaMask has not been assigned at this point.
    if (!fProgress.Report(int(y * fProgress.per1))) return false;
    // The file stores the bottom row first: with h = 32, image row 0 comes from file row 31. The
    // mask rows run the same way.
    const size_t fileRow = size_t(h - 1 - y);
    DecodeRow(plan, colour.data() + fileRow * size_t(rowLen),
              mask.empty() ? nullptr : mask.data() + fileRow * size_t(maskLen), y);
  }
  // 32-bit pixels whose fourth bytes are all 0 carry their transparency in the mask rows.
  if (fMode == PixelMode::Bgra32 && fAlphaOr == 0 && !mask.empty()) {
    // Without this step the zeros copied by DecodeRow would make the whole image transparent. A
    // single nonzero fourth byte anywhere is enough to keep the stored alpha.
    for (int y = 0; y < h; ++y) {
      const uint8_t* m = mask.data() + size_t(h - 1 - y) * size_t(maskLen);
      uint8_t* a = fAlpha.Scanline(y);
      for (int x = 0; x < w; ++x) a[x] = Bit(m, x) ? 0 : 255;
    }
  }
  alphaMask = std::make_unique<TPxMask>(std::move(fAlpha));
  return true;
}

// Converts one row to bitmap row y and alpha row y. ChooseMode and both Allocate calls must have
// come before; mask is null when the file has no complete mask.
void IconReader::DecodeRow(const DibPlan& plan, const uint8_t* src, const uint8_t* mask, int y) {
  const int w = plan.width;
  uint8_t* dst = fBitmap->Scanline(y);
  // The mask is applied before the colours because the IndexedRGB branch looks at a[x] to decide
  // where the background colour goes.
  uint8_t* a = fAlpha.Scanline(y);
  // Masked pixels are transparent; 32-bit pixels take theirs from the fourth byte instead.
  if (mask && fMode != PixelMode::Bgra32)
    for (int x = 0; x < w; ++x)
      if (Bit(mask, x)) a[x] = 0;

  switch (fMode) {
  case PixelMode::Mono: {
    // Whole bytes are copied, so 20 pixels take 3 bytes; the unused low bits are cleared at the
    // end, after inversion and XOR may have set them.
    const size_t bytes = size_t(w + 7) / 8;
    std::memcpy(dst, src, bytes);
    if (fInvert)
      for (size_t i = 0; i < bytes; ++i) dst[i] = uint8_t(~dst[i]);
    // With a white background a masked pixel's colour bit is turned over.
    if (mask && plan.background == TRGB{255, 255, 255})
      for (size_t i = 0; i < bytes; ++i) dst[i] ^= mask[i];
    break;
  }
  case PixelMode::Indexed:
    // At 4 bits the high half of a byte is the left pixel: 0x5A gives index 5, then 10.
    if (plan.bits == 8)
      std::memcpy(dst, src, size_t(w));
    else
      for (int x = 0; x < w; ++x) dst[x] = (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4;
    break;
  case PixelMode::IndexedRGB: {
    auto* out = reinterpret_cast<TRGB*>(dst);
    for (int x = 0; x < w; ++x) {
      const int index = plan.bits == 8   ? src[x]
                        : plan.bits == 4 ? ((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4)
                                         : int(Bit(src, x));
      out[x] = a[x] == 0 ? plan.background : fColors[size_t(index)];
    }
    break;
  }
  case PixelMode::Rgb24:
    // The file's byte order is already that of px24RGB; just the row padding is left out.
    std::memcpy(dst, src, size_t(w) * 3);
    break;
  case PixelMode::Bgra32: {
    // Carries on from the earlier rows, so that after the last one Decode knows whether any alpha
    // byte was nonzero.
    unsigned any = fAlphaOr;
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[4 * x], dst[3 * x + 1] = src[4 * x + 1], dst[3 * x + 2] = src[4 * x + 2];
      a[x] = src[4 * x + 3];
      any |= a[x];
    }
    fAlphaOr = any;
    break;
  }
  }
  // Bits past the width in the last byte of a 1-bit row stay clear.
  if (fMode == PixelMode::Mono && (w & 7)) dst[w >> 3] &= uint8_t(0xFF << (8 - (w & 7)));
}

// Runs Read over a buffered view of the stream; allocation failures end as Aborting.
template <class Fn>
void WithBufferedInput(const char* format, TPxStream& Stream, TProgressRec& Progress, Fn Read) {
  TPxBufferedInput in(Stream, kReadBufferSize);
  try {
    // The result of Read is not looked at: a failed read reports itself through Progress.
    Read(*in);
  } catch (const std::bad_alloc&) {
    TPxReaderBase(format, Progress).TooLarge("not enough memory for the image");
  }
}

// ---- Writing

struct EntryDepth {
  int bits = 24; // 1, 4, 8, 24 or 32
  int bitsPerSample = 8, samplesPerPixel = 3;
};

// Turns a requested bit count into samples and back into a depth the writer supports. A count of 0
// means the depth set in the parameters.
EntryDepth DepthFor(int bitCount, const TIOParams& params) {
  EntryDepth d;
  switch (bitCount) {
  case 0:
    d.bitsPerSample = params.BitsPerSample, d.samplesPerPixel = params.SamplesPerPixel;
    break;
  case 1:
    d.bitsPerSample = 1, d.samplesPerPixel = 1;
    break;
  case 4:
    d.bitsPerSample = 4, d.samplesPerPixel = 1;
    break;
  case 8:
    d.bitsPerSample = 8, d.samplesPerPixel = 1;
    break;
  case 32:
    d.bitsPerSample = 8, d.samplesPerPixel = 4;
    break;
  // Any other count, 24 included, keeps the defaults of three 8-bit samples and so ends as 24
  // bits.
  default:
    break;
  }
  // Combinations without a depth of their own fall to 8 bits, for example one sample of 2 bits.
  const int s = d.samplesPerPixel, b = d.bitsPerSample;
  d.bits = s == 3 && b == 8   ? 24
           : s == 4 && b == 8 ? 32
           : s == 1 && b == 1 ? 1
           : s == 1 && b == 4 ? 4
                              : 8;
  return d;
}

// The inverse of the conversion in SetDpi: 96 / 2.54 * 100 = 3779.5 is rounded to 3780.
uint32_t PixelsPerMetre(int dpi) {
  return uint32_t(int32_t(std::lround(dpi / 2.54 * 100)));
}

// The 40-byte bitmap header of an entry: the height counts the colour rows and the mask rows,
// and the image size is the bytes of both.
void PutInfoHeader(std::vector<uint8_t>& out, const TPxBitmap& image, int bits,
                   const TIOParams& params) {
  const int w = image.Width(), h = image.Height();
  // For 32 x 32 at 4 bits this is 32 * (16 + 4) = 640 bytes; header and colour table are not
  // counted.
  const int64_t dataBytes = int64_t(h) * (PxRowLen(w, bits) + PxRowLen(w, 1));
  Append32(out, kInfoSize);
  Append32(out, uint32_t(w));
  Append32(out, uint32_t(h) * 2);
  Append16(out, 1);
  Append16(out, uint32_t(bits));
  Append32(out, 0);
  Append32(out, uint32_t(dataBytes));
  Append32(out, PixelsPerMetre(params.DpiX));
  Append32(out, PixelsPerMetre(params.DpiY));
  // Zero colours used stands for the full table of the depth, which matches the number of entries
  // PutColorTable is told to write.
  Append32(out, 0);
  Append32(out, 0);
}

void PutColorTable(std::vector<uint8_t>& out, const TRGB* colors, int count, int entries) {
  for (int i = 0; i < entries; ++i) {
    // Slots beyond count are filled with black, as the table must have its full length for the
    // pixels to start at the right place.
    const TRGB c = i < count ? colors[i] : TRGB{};
    out.insert(out.end(), {c.b, c.g, c.r, 0});
  }
}

// Appends one row of `used` bytes padded with zeros to `rowLen`.
void PutRow(std::vector<uint8_t>& out, const uint8_t* row, size_t used, size_t rowLen) {
  out.insert(out.end(), row, row + used);
  // rowLen must be at least used: both are unsigned, and a smaller rowLen would wrap to an
  // enormous count.
  out.insert(out.end(), rowLen - used, 0);
}

// Uses the same test as PutMaskRows (anything other than 255), so the pixels given index 0 are
// those whose mask bit is set.
bool HasMaskedPixels(const TPxBitmap* alpha) {
  if (!alpha) return false;
  for (int y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->Scanline(y);
    if (!std::all_of(a, a + alpha->Width(), [](uint8_t v) { return v == 255; })) return true;
  }
  return false;
}

// Palette indices of the working image for a 4- or 8-bit entry, top row first. A px8p image
// whose indices fit keeps its palette. Anything else is quantized; when some pixels are masked,
// index 0 is kept black for them, so that screens that draw the AND mask and then XOR the colour
// leave those pixels untouched.
void IndexRows(const TPxBitmap& image, int bits, TIOParams& params, std::vector<TRGB>& table,
               std::vector<uint8_t>& indices) {
  const int w = image.Width(), h = image.Height(), entries = 1 << bits;
  indices.resize(size_t(w) * size_t(h));
  table.assign(size_t(entries), TRGB{});
  if (image.PixelFormat() == px8p) {
    bool fits = true;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = image.Scanline(y);
      // Copied before it is known whether all indices fit; if they don't, MapRow overwrites them
      // later.
      std::copy_n(row, w, indices.begin() + ptrdiff_t(y) * w);
      // At 8 bits each index fits. At 4 bits one index of 16 or more sends the image to the
      // quantizer.
      fits = fits && std::all_of(row, row + w, [&](uint8_t v) { return v < entries; });
    }
    if (fits) {
      for (int i = 0; i < entries; ++i) table[size_t(i)] = image.GetPalette(i);
      return;
    }
  }
  // A copy, so that the conversion to 24 bits leaves the caller's image as it was.
  TPxBitmap rgb(image);
  if (rgb.PixelFormat() != px24RGB) rgb.SetPixelFormat(px24RGB);
  const TPxBitmap* alpha = image.AlphaChannelOpt();
  // This is 1 only when alpha is not null, which is what allows the unchecked use of alpha in the
  // loop.
  const int reserved = HasMaskedPixels(alpha) ? 1 : 0;
  params.ColorMap.assign(size_t(entries), TRGB{});
  params.ColorMapCount = entries;
  // One colour fewer is requested when index 0 is reserved: a 4-bit entry with masked pixels gets
  // 15.
  TPxQuantizer quantizer(rgb, params.ColorMap, entries - reserved, false);
  // Shifted up by the reserved slot, which keeps the black it was assigned above.
  std::copy_n(params.ColorMap.begin(), entries - reserved, table.begin() + reserved);
  for (int y = 0; y < h; ++y) {
    uint8_t* out = indices.data() + size_t(y) * size_t(w);
    quantizer.MapRow(reinterpret_cast<const TRGB*>(rgb.Scanline(y)), out, w);
    if (!reserved) continue;
    const uint8_t* a = alpha->Scanline(y);
    // Indices move up with the table: quantized colours 0 to 14 become 1 to 15, so the addition
    // stays within the entry's range.
    for (int x = 0; x < w; ++x) out[x] = a[x] != 255 ? 0 : uint8_t(out[x] + 1);
  }
}

void PutIndexedRows(std::vector<uint8_t>& out, const TPxBitmap& image, int bits,
                    TIOParams& params) {
  const int w = image.Width(), h = image.Height();
  std::vector<TRGB> table;
  std::vector<uint8_t> indices;
  IndexRows(image, bits, params, table, indices);
  PutColorTable(out, table.data(), int(table.size()), 1 << bits);
  const size_t rowLen = size_t(PxRowLen(w, bits));
  std::vector<uint8_t> row(rowLen);
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* src = indices.data() + size_t(y) * size_t(w);
    // Needed because the 4-bit branch ORs into the row; bits of the previous row would otherwise
    // remain, and the padding must be zero.
    std::fill(row.begin(), row.end(), 0);
    if (bits == 8)
      std::copy_n(src, w, row.begin());
    else
      for (int x = 0; x < w; ++x) row[size_t(x) / 2] |= uint8_t((src[x] & 15) << (x & 1 ? 0 : 4));
    out.insert(out.end(), row.begin(), row.end());
  }
}

// Writes header, colour table if there is one, and colour rows, bottom row first. The image must
// already have a format made by MakeWorkingImage for this depth, because the rows are copied
// without a check.
void PutColorRows(std::vector<uint8_t>& out, const TPxBitmap& image, int bits, TIOParams& params) {
  const int w = image.Width(), h = image.Height();
  const int64_t rowLen = PxRowLen(w, bits);
  PutInfoHeader(out, image, bits, params);
  if (bits == 24) {
    for (int y = h - 1; y >= 0; --y) PutRow(out, image.Scanline(y), size_t(w) * 3, size_t(rowLen));
  } else if (bits == 32) {
    const TPxBitmap* alpha = image.AlphaChannelOpt();
    // Four bytes per pixel always end on a 4-byte boundary, so these rows go out without padding.
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = h - 1; y >= 0; --y) {
      const uint8_t* src = image.Scanline(y);
      // With no alpha channel the fourth byte is written as 255; zeros in all pixels would send a
      // reader such as Decode to the mask.
      const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        row[4 * size_t(x)] = src[3 * x], row[4 * size_t(x) + 1] = src[3 * x + 1];
        row[4 * size_t(x) + 2] = src[3 * x + 2], row[4 * size_t(x) + 3] = a ? a[x] : 255;
      }
      out.insert(out.end(), row.begin(), row.end());
    }
  } else if (bits == 1) {
    // The table is fixed to black, then white, which is the pair ChooseMode accepts as plain 1-bit
    // data.
    const TRGB bw[2] = {TRGB{}, TRGB{255, 255, 255}};
    PutColorTable(out, bw, 2, 2);
    const size_t used = size_t(w + 7) / 8;
    std::vector<uint8_t> row(used);
    for (int y = h - 1; y >= 0; --y) {
      std::copy_n(image.Scanline(y), used, row.begin());
      if (w & 7) row[used - 1] &= uint8_t(0xFF << (8 - (w & 7)));
      PutRow(out, row.data(), used, size_t(rowLen));
    }
  } else {
    PutIndexedRows(out, image, bits, params);
  }
}

// AND mask: a set bit for every pixel whose alpha is not 255.
void PutMaskRows(std::vector<uint8_t>& out, const TPxBitmap& image) {
  const int w = image.Width(), h = image.Height();
  const TPxBitmap* alpha = image.AlphaChannelOpt();
  std::vector<uint8_t> row(size_t(PxRowLen(w, 1)));
  for (int y = h - 1; y >= 0; --y) {
    std::fill(row.begin(), row.end(), 0);
    // Without an alpha channel the rows are still written, all zero, since the header's doubled
    // height promises them. Partly transparent pixels, such as alpha 128, count as masked.
    if (alpha) {
      const uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x)
        if (a[x] != 255) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
}

// Appends the picture as a complete PNG stream. Errors thrown by the PNG writer are turned into a
// false result, so callers have one way of failing to deal with.
bool PutPngEntry(std::vector<uint8_t>& out, const TPxBitmap& image, int bits,
                 TProgressRec& progress) {
  // A separate parameter set, so that the depth chosen for this entry does not alter the caller's
  // settings.
  TIOParams params;
  params.BitsPerSample = bits == 1 ? 1 : 8;
  params.SamplesPerPixel = bits == 32 ? 4 : bits <= 8 ? 1 : 3;
  if (PxGlobals().AutoSetBitDepth) params.UpdateBitDepth(image.PixelFormat(), ioPNG);
  TPxMemoryStream png;
  try {
    WritePng(png, image, params, progress);
  } catch (const EPxException& e) {
    return TPxWriterBase("ICO", progress).Fail(pxfMalformed, e.what());
  }
  // The bytes are added to out only after WritePng has returned, so an exception from it leaves
  // out unchanged.
  out.insert(out.end(), png.Data(), png.Data() + png.Size());
  return !progress.Aborting;
}

// The size an entry is stored at: Size (0 on a side: the image's own), reduced to fit the
// 256 x 256 that a directory entry can describe.
bool EntrySize(const TPxBitmap& bitmap, TPxICOSize size, int& w, int& h) {
  if (!PxResampleTargetSize(bitmap.Width(), bitmap.Height(), size.cx, size.cy, false, w, h))
    return false;
  if (w > kMaxIconSide || h > kMaxIconSide) {
    // The smaller ratio keeps the proportions: 512 x 256 is scaled by 0.5 to 256 x 128.
    const double scale = std::min(double(kMaxIconSide) / w, double(kMaxIconSide) / h);
    // The lower bound matters for very thin images: 1000 x 1 is scaled by 0.256, and the height
    // would round to 0.
    w = std::clamp(int(std::lround(w * scale)), 1, kMaxIconSide);
    h = std::clamp(int(std::lround(h * scale)), 1, kMaxIconSide);
  }
  return true;
}

// The image an entry is made from: a resampled copy in a format the entry's depth can store.
bool MakeWorkingImage(const TPxBitmap& bitmap, int w, int h, int bits, TPxBitmap& work) {
  work = bitmap;
  // A 1-bit image is resampled with no filter; other formats use the global default filter.
  if (work.Width() != w || work.Height() != h)
    work.Resample(w, h, work.PixelFormat() == px1g ? rfNone : PxGlobals().DefaultResampleFilter,
                  false);
  // The size is compared again because this is how a resampling that did not take place is
  // noticed.
  if (work.Width() != w || work.Height() != h) return false;
  const TPxPixelFormat format = work.PixelFormat();
  // After this a 1-bit entry has px1g, an entry of 4 or 8 bits has px8p or px24RGB, and 24 and 32
  // bits have px24RGB.
  if (bits == 1 && format != px1g)
    work.SetPixelFormat(px1g);
  else if (bits != 1 && format != px24RGB && !(bits <= 8 && format == px8p))
    work.SetPixelFormat(px24RGB);
  return true;
}

} // namespace

// Appends the data of one entry to Out and describes it in Entry; the directory is left to the
// caller, who gets the length from the growth of Out. After a false result Out may hold part of an
// entry, so WriteIco abandons its buffer then.
bool WriteIconEntry(std::vector<uint8_t>& Out, const TPxBitmap& Image, TPxICOSize Size,
                    int BitCount, bool Png, TIOParams& Params, TProgressRec& Progress,
                    TPxIconEntryInfo& Entry) {
  TPxWriterBase fail("ICO", Progress);
  if (Image.IsEmpty()) return fail.Fail(pxfMalformed, "the image is empty");
  if (BitCount != 1 && BitCount != 4 && BitCount != 8 && BitCount != 24 && BitCount != 32)
    return fail.Unsupported("icon entries of " + std::to_string(BitCount) + " bits");
  int w = 0, h = 0;
  if (!EntrySize(Image, Size, w, h))
    return fail.Fail(pxfMalformed, "an entry size of " + std::to_string(Size.cx) + " x " +
                                       std::to_string(Size.cy) + " is impossible");
  if (!PxImageSizeAcceptable(w, h, px24RGB))
    return fail.TooLarge("the image is larger than the limits allow");
  // Offsets and sizes in the directory are 32-bit: refuse what they cannot describe.
  const int64_t estimate = 2048 + int64_t(h) * (int64_t(w) * 4 + PxRowLen(w, 1));
  if (int64_t(Out.size()) + estimate > int64_t(std::numeric_limits<uint32_t>::max()))
    return fail.TooLarge("the icon file would pass 4 GB");
  try {
    TPxBitmap work;
    if (!MakeWorkingImage(Image, w, h, BitCount, work))
      return fail.TooLarge("the image cannot be resampled to the entry size");
    // Records the final size after fitting, which may differ from the one requested.
    Entry = TPxIconEntryInfo{w, h, BitCount};
    if (Png) return PutPngEntry(Out, work, BitCount, Progress);
    // The order is fixed by the format: colour rows first, then the mask rows, both counted in the
    // header.
    PutColorRows(Out, work, BitCount, Params);
    PutMaskRows(Out, work);
  } catch (const std::bad_alloc&) {
    return fail.TooLarge("not enough memory for the entry");
  }
  return true;
}

// Fills the 16 bytes at Dest, which must exist already. Offset counts from the start of the icon
// file.
void PutIconDirectoryEntry(uint8_t* Dest, const TPxIconEntryInfo& Entry, uint32_t Size,
                           uint32_t Offset) {
  const bool palette = Entry.BitCount <= 8;
  // A side of 256 is stored as 0, which ReadIcon turns back into 256.
  Dest[0] = Entry.Width >= 256 ? 0 : uint8_t(Entry.Width);
  Dest[1] = Entry.Height >= 256 ? 0 : uint8_t(Entry.Height);
  // 1 << 8 is 256 and does not fit in a byte, so 255 is stored; BitsForColors maps 255 back to 8
  // bits.
  Dest[2] = palette ? uint8_t(std::min(1 << Entry.BitCount, 255)) : 0;
  Dest[3] = 0;
  // Palette entries leave planes and bit count at 0, and their depth is found through the colour
  // count: 16 colours give 4 bits.
  PutLE16(Dest + 4, palette ? 0 : 1);                        // planes
  PutLE16(Dest + 6, palette ? 0 : uint32_t(Entry.BitCount)); // bit count
  PutLE32(Dest + 8, Size);
  PutLE32(Dest + 12, Offset);
}

void ReadIco(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams,
             std::unique_ptr<TPxMask>& AlphaMask, TProgressRec& Progress, bool InfoOnly) {
  // Reset first, so a mask from an earlier read cannot be mistaken for one belonging to this
  // image.
  AlphaMask.reset();
  WithBufferedInput("ICO", Stream, Progress, [&](TPxBufferedReadStream& in) {
    // The returned bool is not needed here; the Aborting test below decides whether the mask is
    // kept.
    IconReader("ICO", in, Bitmap, IOParams, Progress).ReadIcon(InfoOnly, AlphaMask);
  });
  if (Progress.Aborting) AlphaMask.reset();
}

void ReadCur(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams,
             std::unique_ptr<TPxMask>& AlphaMask, TProgressRec& Progress, bool InfoOnly) {
  AlphaMask.reset();
  WithBufferedInput("CUR", Stream, Progress, [&](TPxBufferedReadStream& in) {
    IconReader("CUR", in, Bitmap, IOParams, Progress).ReadCursor(InfoOnly, AlphaMask);
  });
  if (Progress.Aborting) AlphaMask.reset();
}

// Writes one entry for each pair of BitCounts and Sizes; surplus elements of the longer list are
// ignored. The file is assembled in memory, so a failing entry or a cancelled run leaves the
// stream untouched.
void WriteIco(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              const std::vector<int32_t>& BitCounts, const std::vector<TPxICOSize>& Sizes,
              TProgressRec& Progress) {
  TPxWriterBase fail("ICO", Progress);
  const size_t n = std::min(BitCounts.size(), Sizes.size());
  if (Bitmap.IsEmpty()) {
    fail.Fail(pxfMalformed, "the image is empty");
    return;
  }
  // The count field in the header is 16 bits wide.
  if (n > 0xFFFF) {
    fail.Unsupported("an icon holds at most 65535 entries");
    return;
  }
  std::vector<uint8_t> out;
  Append16(out, 0);
  Append16(out, 1);
  Append16(out, uint32_t(n));
  // Reserves the directory as zeros, so entry data start after it: with two entries, at byte 6 + 2
  // * 16 = 38.
  out.resize(kHeaderSize + n * kEntrySize, 0);

  IOParams.ColorMap.clear();
  IOParams.ColorMapCount = 0;
  // Has an effect for entries with bit count 0, whose depth DepthFor takes from these two
  // parameters.
  if (Bitmap.PixelFormat() == px1g) IOParams.BitsPerSample = IOParams.SamplesPerPixel = 1;

  for (size_t i = 0; i < n; ++i) {
    if (!Progress.Report(int(i * 100 / n))) return;
    const EntryDepth depth = DepthFor(BitCounts[i], IOParams);
    // The entry will begin at the present end of the buffer, and this is also its offset in the
    // file.
    const size_t offset = out.size();
    TPxIconEntryInfo entry;
    if (!WriteIconEntry(out, Bitmap, Sizes[i], depth.bits, IOParams.ICO_Format == pxifPNG, IOParams,
                        Progress, entry))
      return;
    // The address is taken after WriteIconEntry has returned, because appending may move the
    // vector's storage; a pointer from before could dangle.
    PutIconDirectoryEntry(out.data() + kHeaderSize + i * kEntrySize, entry,
                          uint32_t(out.size() - offset), uint32_t(offset));
  }
  if (!Stream.WriteExact(out.data(), out.size())) fail.WriteFailed();
}

// Tells whether a 1-bit mask would lose information: values of 0 and 255 can be expressed by it,
// anything between cannot. A null mask counts as having no partial alpha.
bool HasPartialAlpha(const TPxBitmap* Alpha) {
  if (!Alpha) return false;
  for (int y = 0; y < Alpha->Height(); ++y) {
    const uint8_t* row = Alpha->Scanline(y);
    for (int x = 0; x < Alpha->Width(); ++x)
      if (row[x] != 0 && row[x] != 255) return true;
  }
  return false;
}

} // namespace pixkit

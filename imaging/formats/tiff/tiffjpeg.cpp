// JPEG inside TIFF: new-style blocks (compression 7, each strip or tile an abbreviated JPEG
// stream with the tables in JPEGTables) and old-style pages (compression 6).
#include <algorithm>
#include <cstring>
#include <functional>

#include "base/pxbytes.h"
#include "formats/jpeg/jpegcodec.h"
#include "formats/tiff/tiffread.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Values of the parameter block that the JPEG reader rewrites for every block.
struct TSavedParams {
  int DpiX, DpiY, Width, Height, OriginalWidth, OriginalHeight, ImageCount, Bits, Samples;
  explicit TSavedParams(const TIOParams& p)
      : DpiX(p.DpiX), DpiY(p.DpiY), Width(p.Width()), Height(p.Height()), OriginalWidth(p.OriginalWidth),
        OriginalHeight(p.OriginalHeight), ImageCount(p.ImageCount()), Bits(p.BitsPerSample),
        Samples(p.SamplesPerPixel) {}
  // Puts back the values taken at construction. Fields not listed here, such as JPEG_ColorSpace,
  // keep what the JPEG reader left in them.
  void Restore(TIOParams& p) const {
    p.DpiX = DpiX, p.DpiY = DpiY;
    p.SetWidth(Width), p.SetHeight(Height);
    p.OriginalWidth = OriginalWidth, p.OriginalHeight = OriginalHeight;
    p.SetImageCount(ImageCount);
    p.BitsPerSample = Bits, p.SamplesPerPixel = Samples;
  }
};

// Exchanges the first and third byte of each pixel in place; bitmaps that are not 24-bit are left
// as they are.
void SwapRedBlue(TPxBitmap& b) {
  if (b.PixelFormat() != px24RGB) return;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x, p += 3) std::swap(p[0], p[2]);
  }
}

// Length of the JPEG stream at Data: up to and including EOI, or to the end. A marker length
// below 2 ends the scan. SawScan tells whether an SOS segment was passed.
size_t JpegStreamLength(const uint8_t* Data, size_t Size, bool& SawScan) {
  SawScan = false;
  size_t i = 0;
  while (i + 1 < Size) {
    // Entropy-coded data after an SOS header is passed byte by byte until the next 0xFF.
    if (Data[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = Data[i + 1];
    if (m == 0xD9) return i + 2;
    // These markers carry a length. The others, such as SOI (D8), the restart markers (D0 to D7)
    // and the stuffed FF 00 inside scan data, do not, so the walk steps over just two bytes.
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      if (i + 3 >= Size) return Size;
      const size_t len = GetBE16(Data + i + 2);
      if (len < 2) return i;
      if (m == 0xDA) SawScan = true;
      // The length counts its own two bytes but not the marker: a length of 17 moves on by 19.
      i += 2 + len;
    } else {
      i += 2;
    }
  }
  // The last segment's length may point past the data, hence the clamp.
  return std::min(i, Size);
}

// Decodes with parameters of its own, so the caller's are not touched. Success is judged by the
// bitmap alone, which lets a partly decoded image through.
bool DecodeJpegStream(const std::vector<uint8_t>& Data, TPxBitmap& Bitmap, TProgressRec& Progress) {
  TPxMemoryStream s(Data.data(), Data.size());
  TIOParams fresh;
  ReadJpeg(s, nullptr, &Bitmap, false, -1, false, false, true, false, false, false, Progress, fresh);
  return !Bitmap.IsEmpty();
}

void AppendSegment(std::vector<uint8_t>& Out, uint8_t Marker, const std::vector<uint8_t>& Body) {
  Out.push_back(0xFF);
  Out.push_back(Marker);
  // The length field includes itself, so a body may hold at most 65533 bytes; the largest one
  // built here is a Huffman table of 1 + 16 + 256.
  Append16(Out, uint32_t(Body.size() + 2), true);
  Out.insert(Out.end(), Body.begin(), Body.end());
}

// A JPEG stream put together from the table tags (no interchange format): one quantisation
// table and one pair of Huffman tables per component, every component sampled 1 x 1, and the
// scan data of tile 0. Empty when a table lies outside the file.
std::vector<uint8_t> StreamFromTables(const TTIFFPageInfo& Page, const std::function<bool(uint64_t, size_t, std::vector<uint8_t>&)>& ReadAt) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  AppendSegment(out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0});
  int comps = 0;
  // The number of quantisation tables before the first missing one sets the number of components,
  // 4 at most.
  for (int i = 0; i < 4 && Page.JPEGQTables[i] > 0; ++i, ++comps) {
    std::vector<uint8_t> table;
    if (!ReadAt(uint64_t(Page.JPEGQTables[i]), 64, table)) return {};
    // The byte before the table is its precision and id: a high half of 0 means 8-bit values,
    // which is why 64 bytes are read.
    std::vector<uint8_t> body = {uint8_t(i)};
    body.insert(body.end(), table.begin(), table.end());
    AppendSegment(out, 0xDB, body);
  }
  if (comps == 0) return {};
  std::vector<uint8_t> sof = {8};
  Append16(sof, Page.ImageHeight, true);
  Append16(sof, Page.ImageWidth, true);
  sof.push_back(uint8_t(comps));
  // Per component: id from 1, sampling 0x11 (1 x 1) and the quantisation table of the same index.
  for (int i = 0; i < comps; ++i) sof.insert(sof.end(), {uint8_t(i + 1), 0x11, uint8_t(i)});
  AppendSegment(out, 0xC0, sof);
  for (int i = 0; i < comps; ++i)
    for (int cls = 0; cls < 2; ++cls) {
      const int64_t at = cls == 0 ? Page.JPEGDCTables[i] : Page.JPEGACTables[i];
      std::vector<uint8_t> counts;
      if (at <= 0 || !ReadAt(uint64_t(at), 16, counts)) return {};
      size_t symbols = 0;
      // A Huffman table is 16 counts, one per code length, followed by as many values as the
      // counts add up to.
      for (uint8_t c : counts) symbols += c;
      std::vector<uint8_t> values;
      if (symbols > 256 || !ReadAt(uint64_t(at) + 16, symbols, values)) return {};
      // Class in the high half, id in the low half: the AC table of the third component gets 0x12.
      std::vector<uint8_t> body = {uint8_t(cls << 4 | i)};
      body.insert(body.end(), counts.begin(), counts.end());
      body.insert(body.end(), values.begin(), values.end());
      AppendSegment(out, 0xC4, body);
    }
  std::vector<uint8_t> sos = {uint8_t(comps)};
  // Each component uses the DC and AC tables of its own index, so the second one (id 2) gets 0x11.
  for (int i = 0; i < comps; ++i) sos.insert(sos.end(), {uint8_t(i + 1), uint8_t(i << 4 | i)});
  sos.insert(sos.end(), {0, 63, 0});
  AppendSegment(out, 0xDA, sos);
  std::vector<uint8_t> scan;
  const uint64_t len = Page.TileByteCounts.empty() ? 0 : uint64_t(std::max<int64_t>(0, Page.TileByteCounts[0]));
  if (Page.TileOffsets.empty() || Page.TileOffsets[0] <= 0 || !ReadAt(uint64_t(Page.TileOffsets[0]), size_t(len), scan))
    return {};
  out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

} // namespace

// Decodes one strip or tile into Work. IOParams serves as the reader's parameter block, so the
// page's values are saved before the call and put back after it, also when the block fails.
bool DecodeTiffJpegBlock(const TTIFFPageInfo& Page, const uint8_t* Data, size_t Size, bool NativePixelFormat,
                         TPxBitmap& Work, TProgressRec& Progress, TIOParams& IOParams) {
  TPxMemoryStream data(Data, Size);
  const bool hasTables = !Page.JPEGTables.empty();
  TPxMemoryStream tables(Page.JPEGTables.data(), Page.JPEGTables.size());
  // RGB data is coded without a colour transform; libjpeg would take it for YCbCr.
  const bool rgb = Page.Photometric == 2;
  const bool invertCMYK = hasTables ? Page.Photometric == 5 : true;
  const TSavedParams saved(IOParams);
  ReadJpeg(data, hasTables ? &tables : nullptr, &Work, NativePixelFormat, -1, false, false, invertCMYK, false, rgb,
           false, Progress, IOParams);
  // The page is RGB but the reader reports the stream as YCbCr; red and blue are then exchanged
  // below.
  const bool keptRaw = rgb && IOParams.JPEG_ColorSpace == ioJPEG_YCbCr;
  saved.Restore(IOParams);
  if (Progress.Aborting || Work.IsEmpty()) return false;
  if (keptRaw) SwapRedBlue(Work);
  return true;
}

// Gathers one complete JPEG stream and decodes it. The stream comes from the table tags, from the
// interchange stream alone, from its header followed by the strips, or from the strips or tiles
// alone. An empty Bitmap takes the JPEG's size; otherwise the image is copied to the top left of
// it.
bool DecodeTiffOldJpeg(const TTIFFPageInfo& Page, TPxStream& Stream, int64_t Base, TPxBitmap& Bitmap,
                       TProgressRec& Progress) {
  const int64_t total = Stream.Size() - Base;
  const uint64_t size = total > 0 ? uint64_t(total) : 0;
  // Clips to the end of the file, so the caller sees missing data as a shorter or empty out.
  auto readAt = [&](uint64_t off, uint64_t len, std::vector<uint8_t>& out) {
    out.clear();
    if (off >= size) return;
    len = std::min(len, size - off);
    out.resize(size_t(len));
    Stream.Seek(Base + int64_t(off));
    out.resize(Stream.Read(out.data(), out.size()));
  };
  std::vector<uint8_t> jpeg;
  const uint64_t jif = Page.JPEGInterchangeFormat;
  const bool fromTables = jif == 0 && !Page.TileOffsets.empty() && Page.JPEGQTables[0] > 0 &&
                          Page.JPEGDCTables[0] > 0 && Page.JPEGACTables[0] > 0;
  if (fromTables) {
    jpeg = StreamFromTables(Page, [&](uint64_t off, size_t len, std::vector<uint8_t>& out) {
      // Stricter than readAt: a table or scan that is cut short fails the whole build.
      if (off >= size || len > size - off) return false;
      readAt(off, len, out);
      return out.size() == len;
    });
  } else if (jif > 0 && jif < size) {
    std::vector<uint8_t> head;
    // Read to the end of the file, as the declared length may be absent; the marker walk then
    // finds the real end.
    readAt(jif, size - jif, head);
    bool sawScan = false;
    const size_t len = JpegStreamLength(head.data(), head.size(), sawScan);
    if (sawScan) {
      // The interchange stream holds the whole image.
      head.resize(len);
      jpeg = std::move(head);
    } else {
      // Tables and frame header there, the scan in the strips.
      size_t headLen = Page.JPEGInterchangeFormatLength ? size_t(std::min<uint64_t>(Page.JPEGInterchangeFormatLength, head.size())) : len;
      // The end marker has to go so that the scan can follow: a 620-byte header ending in FF D9 is
      // cut to 618.
      if (headLen >= 2 && head[headLen - 2] == 0xFF && head[headLen - 1] == 0xD9) headLen -= 2;
      jpeg.assign(head.begin(), head.begin() + long(headLen));
    }
  }
  if (!fromTables && (jpeg.empty() || !Page.StripOffsets.empty())) {
    bool complete = false;
    // A stream that already has its scan is complete, and the strips are then ignored.
    if (!jpeg.empty()) JpegStreamLength(jpeg.data(), jpeg.size(), complete);
    if (!complete) {
      const std::vector<int64_t>& offs = Page.StripOffsets.empty() ? Page.TileOffsets : Page.StripOffsets;
      const std::vector<int64_t>& counts = Page.StripOffsets.empty() ? Page.TileByteCounts : Page.StripByteCounts;
      std::vector<uint8_t> part;
      for (size_t i = 0; i < offs.size(); ++i) {
        if (offs[i] <= 0) continue;
        // Without a usable count the strip is read to the end of the file.
        const uint64_t n = i < counts.size() && counts[i] > 0 ? uint64_t(counts[i]) : size - std::min<uint64_t>(size, uint64_t(offs[i]));
        readAt(uint64_t(offs[i]), n, part);
        // A strip that repeats the start of the image is the image itself.
        if (i == 0 && jpeg.empty() == false && part.size() >= 2 && part[0] == 0xFF && part[1] == 0xD8) jpeg.clear();
        jpeg.insert(jpeg.end(), part.begin(), part.end());
      }
      // The joined parts may lack an end marker, so one is added.
      if (jpeg.size() < 2 || jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9) {
        jpeg.push_back(0xFF);
        jpeg.push_back(0xD9);
      }
    }
  }
  // If no part could be read, jpeg holds just the 2-byte end marker added above.
  if (jpeg.size() < 4) {
    Progress.Aborting = true;
    return false;
  }
  TPxBitmap work;
  bool aborting = false;
  // A progress record of its own keeps an abort in the decoder away from the caller; the flag is
  // looked at again after the copy.
  TProgressRec quiet(aborting);
  DecodeJpegStream(jpeg, work, quiet);
  if (work.IsEmpty()) {
    Progress.Fail(pxfMalformed, "TIFF: the old-style JPEG data cannot be decoded");
    return false;
  }
  // The copy below moves 3 bytes per pixel, so both bitmaps must be 24-bit.
  if (work.PixelFormat() != px24RGB) work.SetPixelFormat(px24RGB);
  if (Bitmap.IsEmpty()) { // no page size given: the JPEG's own
    work.SwitchTo(Bitmap);
    return true;
  }
  // Copies are clipped to the page.
  const int w = std::min(work.Width(), Bitmap.Width()), h = std::min(work.Height(), Bitmap.Height());
  for (int y = 0; y < h; ++y) std::memcpy(Bitmap.Scanline(y), work.Scanline(y), size_t(w) * 3);
  // A decode that stopped early still counts when it covers half the page: on a page 1000 rows
  // high, 600 rows are kept and 400 fail.
  if (aborting && h < Bitmap.Height() / 2) {
    Progress.Fail(pxfTruncated, "TIFF: the old-style JPEG data ends early");
    return false;
  }
  return true;
}

} // namespace pixkit

// JPEG inside TIFF: new-style blocks (compression 7, each strip or tile an abbreviated JPEG
// stream with the tables in JPEGTables) and old-style pages (compression 6).
#include <algorithm>
#include <cstring>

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
  void Restore(TIOParams& p) const {
    p.DpiX = DpiX, p.DpiY = DpiY;
    p.SetWidth(Width), p.SetHeight(Height);
    p.OriginalWidth = OriginalWidth, p.OriginalHeight = OriginalHeight;
    p.SetImageCount(ImageCount);
    p.BitsPerSample = Bits, p.SamplesPerPixel = Samples;
  }
};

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
    if (Data[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = Data[i + 1];
    if (m == 0xD9) return i + 2;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      if (i + 3 >= Size) return Size;
      const size_t len = GetBE16(Data + i + 2);
      if (len < 2) return i;
      if (m == 0xDA) SawScan = true;
      i += 2 + len;
    } else {
      i += 2;
    }
  }
  return std::min(i, Size);
}

bool DecodeJpegStream(const std::vector<uint8_t>& Data, TPxBitmap& Bitmap, TProgressRec& Progress) {
  TPxMemoryStream s(Data.data(), Data.size());
  TIOParams fresh;
  ReadJpeg(s, nullptr, &Bitmap, false, -1, false, false, true, false, false, false, Progress, fresh);
  return !Bitmap.IsEmpty();
}

} // namespace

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
  const bool keptRaw = rgb && IOParams.JPEG_ColorSpace == ioJPEG_YCbCr;
  saved.Restore(IOParams);
  if (Progress.Aborting || Work.IsEmpty()) return false;
  if (keptRaw) SwapRedBlue(Work);
  return true;
}

bool DecodeTiffOldJpeg(const TTIFFPageInfo& Page, TPxStream& Stream, int64_t Base, TPxBitmap& Bitmap,
                       TProgressRec& Progress) {
  const int64_t total = Stream.Size() - Base;
  const uint64_t size = total > 0 ? uint64_t(total) : 0;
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
  if (jif > 0 && jif < size) {
    std::vector<uint8_t> head;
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
      if (headLen >= 2 && head[headLen - 2] == 0xFF && head[headLen - 1] == 0xD9) headLen -= 2;
      jpeg.assign(head.begin(), head.begin() + long(headLen));
    }
  }
  if (jpeg.empty() || !Page.StripOffsets.empty()) {
    bool complete = false;
    if (!jpeg.empty()) JpegStreamLength(jpeg.data(), jpeg.size(), complete);
    if (!complete) {
      const std::vector<int64_t>& offs = Page.StripOffsets.empty() ? Page.TileOffsets : Page.StripOffsets;
      const std::vector<int64_t>& counts = Page.StripOffsets.empty() ? Page.TileByteCounts : Page.StripByteCounts;
      std::vector<uint8_t> part;
      for (size_t i = 0; i < offs.size(); ++i) {
        if (offs[i] <= 0) continue;
        const uint64_t n = i < counts.size() && counts[i] > 0 ? uint64_t(counts[i]) : size - std::min<uint64_t>(size, uint64_t(offs[i]));
        readAt(uint64_t(offs[i]), n, part);
        // A strip that repeats the start of the image is the image itself.
        if (i == 0 && jpeg.empty() == false && part.size() >= 2 && part[0] == 0xFF && part[1] == 0xD8) jpeg.clear();
        jpeg.insert(jpeg.end(), part.begin(), part.end());
      }
      if (jpeg.size() < 2 || jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9) {
        jpeg.push_back(0xFF);
        jpeg.push_back(0xD9);
      }
    }
  }
  if (jpeg.size() < 4) {
    Progress.Aborting = true;
    return false;
  }
  TPxBitmap work;
  bool aborting = false;
  TProgressRec quiet(aborting);
  DecodeJpegStream(jpeg, work, quiet);
  if (work.IsEmpty()) {
    Progress.Fail(pxfMalformed, "TIFF: the old-style JPEG data cannot be decoded");
    return false;
  }
  if (work.PixelFormat() != px24RGB) work.SetPixelFormat(px24RGB);
  if (Bitmap.IsEmpty()) { // no page size given: the JPEG's own
    work.SwitchTo(Bitmap);
    return true;
  }
  // Copies are clipped to the page.
  const int w = std::min(work.Width(), Bitmap.Width()), h = std::min(work.Height(), Bitmap.Height());
  for (int y = 0; y < h; ++y) std::memcpy(Bitmap.Scanline(y), work.Scanline(y), size_t(w) * 3);
  if (aborting && h < Bitmap.Height() / 2) {
    Progress.Fail(pxfTruncated, "TIFF: the old-style JPEG data ends early");
    return false;
  }
  return true;
}

} // namespace pixkit

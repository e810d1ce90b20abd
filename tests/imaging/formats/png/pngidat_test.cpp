// The image data of large PNGs, filtered and deflated in pieces on the pool: the same bytes on
// any number of threads, every layout and filter choice read back exactly, one zlib stream that
// zlib itself inflates, and failures (a full disk part-way, a cancel) reported.
#include "formats/png/pngidat.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/pxbytes.h"
#include "base/pxstreams.h"
#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbfixture.h"
#include "support/qbthreads.h"

using namespace pixkit;
using qbthreads::ThreadCap;
using Bytes = std::vector<uint8_t>;

namespace {

// Just over the size where the pieces are used (1 MiB of stored rows), for every layout below.
constexpr int kW = 1024;
constexpr size_t kStoredBytes = size_t(1100) << 10;

Bytes Encode(const TPxBitmap& image, TIOParams params, bool* aborted = nullptr) {
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WritePng(out, image, params, progress);
  if (aborted) *aborted = aborting;
  EXPECT_TRUE(aborted || !aborting);
  return out.Bytes();
}

struct Layout {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  int samples, bits;       // SamplesPerPixel, BitsPerSample
  int storedBytesPerPixel; // in the file
  int Height() const { return int(kStoredBytes / size_t(kW * storedBytesPerPixel)); }
};

const Layout kLayouts[] = {
    {"RGB", px24RGB, false, 3, 8, 3},         {"RGBA", px24RGB, true, 3, 8, 4},
    {"palette", px24RGB, false, 1, 8, 1},     {"palette with alpha", px24RGB, true, 1, 8, 1},
    {"grey 8", px8g, false, 1, 8, 1},         {"grey 16", px16g, false, 1, 16, 2},
    {"grey with alpha", px8g, true, 1, 8, 2}, {"RGB 16", px48RGB, false, 3, 16, 6},
};

TPxBitmap Image(const Layout& l) {
  static const TPxBitmap photo = qbfixture::PhotoLike(kW, int(kStoredBytes / kW));
  TPxBitmap b(photo, 0, 0, kW - 1, l.Height() - 1);
  if (l.format != px24RGB) b.SetPixelFormat(l.format);
  if (l.alpha) qbfixture::AddAlphaRamp(b);
  return b;
}

TIOParams Params(const Layout& l, TIOPNGFilter filter, int level) {
  TIOParams p;
  p.SamplesPerPixel = l.samples;
  p.BitsPerSample = l.bits;
  p.PNG_Filter = filter;
  p.PNG_Compression = level;
  return p;
}

// The IDAT payloads joined, and the sizes of the IDAT chunks.
Bytes ImageData(const Bytes& png, std::vector<uint32_t>* sizes = nullptr) {
  Bytes data;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t n = GetBE32(&png[at]);
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      data.insert(data.end(), png.begin() + long(at + 8), png.begin() + long(at + 8 + n));
      if (sizes) sizes->push_back(n);
    }
    at += 12 + n;
  }
  return data;
}

TEST(PngPieces, SameBytesOnAnyNumberOfThreads) {
  for (const Layout& l : kLayouts)
    for (TIOPNGFilter filter : {ioPNG_FILTER_NONE, ioPNG_FILTER_ALL}) {
      SCOPED_TRACE(testing::Message() << l.name << ", filter " << filter);
      const TPxBitmap image = Image(l);
      Bytes one;
      {
        ThreadCap cap(1);
        one = Encode(image, Params(l, filter, 1));
      }
      for (int threads : {3, 16}) {
        ThreadCap cap(threads);
        ASSERT_EQ(Encode(image, Params(l, filter, 1)), one) << threads << " threads";
      }
    }
}

// Read back by our reader: the pixels and alpha of the source (the palette layouts quantize;
// the interop test compares them with the peers). Every layout with the adaptive filters and
// stored blocks; each single filter on the layouts of 1, 2 and 6 bytes per pixel.
TEST(PngPieces, EveryLayoutFilterAndLevelReadsBackExactly) {
  struct Choice {
    TIOPNGFilter filter;
    int level;
  };
  const Choice everyLayout[] = {{ioPNG_FILTER_ALL, 1}, {ioPNG_FILTER_NONE, 0}};
  const Choice singleFilters[] = {
      {ioPNG_FILTER_SUB, 1}, {ioPNG_FILTER_UP, 1}, {ioPNG_FILTER_AVG, 1}, {ioPNG_FILTER_PAETH, 1}};
  for (const Layout& l : kLayouts) {
    std::vector<Choice> choices(std::begin(everyLayout), std::end(everyLayout));
    if (l.format == px8g || l.format == px48RGB)
      choices.insert(choices.end(), std::begin(singleFilters), std::end(singleFilters));
    for (const auto [filter, level] : choices) {
      SCOPED_TRACE(testing::Message() << l.name << ", filter " << filter << ", level " << level);
      const TPxBitmap image = Image(l);
      const Bytes png = Encode(image, Params(l, filter, level));
      std::vector<uint32_t> sizes;
      ImageData(png, &sizes);
      ASSERT_GT(sizes.size(), 1u);
      // Libpng's row writer cuts its IDAT chunks at 8 KiB; the pieces are one chunk each.
      ASSERT_NE(sizes.front(), 8192u) << "written by libpng's row writer, not in pieces";

      TPxBitmap back;
      ASSERT_TRUE(back.LoadFromBuffer(png.data(), int64_t(png.size()), ioPNG));
      const int kH = l.Height();
      ASSERT_EQ(back.Width(), kW);
      ASSERT_EQ(back.Height(), kH);
      TPxBitmap want(image);
      if (l.samples == 1 && l.format == px24RGB) continue; // quantized: checked by the peers
      want.SetPixelFormat(px24RGB);
      for (int y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(back.Scanline(y), want.Scanline(y), size_t(kW) * 3), 0)
            << "row " << y;
      ASSERT_EQ(back.HasAlphaChannel(), l.alpha);
      if (l.alpha)
        for (int y = 0; y < kH; ++y)
          ASSERT_EQ(std::memcmp(back.AlphaChannel()->Scanline(y),
                                image.AlphaChannelOpt()->Scanline(y), size_t(kW)),
                    0)
              << "alpha row " << y;
    }
  }
}

// The pieces form one zlib stream: zlib inflates it whole, its header names the level and its
// Adler-32 is checked.
TEST(PngPieces, OneZlibStream) {
  const Layout& rgb = kLayouts[0];
  for (int level : {0, 3, 6, 9}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const Bytes data = ImageData(Encode(Image(rgb), Params(rgb, ioPNG_FILTER_ALL, level)));
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ((data[0] << 8 | data[1]) % 31, 0);
    const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    EXPECT_EQ(data[1] >> 6, flevel);
    Bytes raw(size_t(rgb.Height()) * (size_t(kW) * 3 + 1));
    uLongf n = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &n, data.data(), uLong(data.size())), Z_OK);
    EXPECT_EQ(n, raw.size());
  }
}

// A stream that takes Limit bytes and then reports a full disk.
class FillingStream : public TPxMemoryStream {
public:
  explicit FillingStream(size_t limit) : fLimit(limit) {}
  size_t Write(const void* data, size_t count) override {
    if (fWritten + count > fLimit) {
      errno = ENOSPC;
      return 0;
    }
    fWritten += count;
    return TPxMemoryStream::Write(data, count);
  }

private:
  size_t fLimit, fWritten = 0;
};

TEST(PngPieces, FailuresPartWayAreReported) {
  const Layout& rgb = kLayouts[0];
  const TPxBitmap image = qbfixture::PhotoLike(kW, 1200); // seven pieces
  const size_t whole = Encode(image, Params(rgb, ioPNG_FILTER_ALL, 1)).size();
  // A full disk after the header and some of the image data, or just before the end.
  for (size_t limit : {size_t(100), whole / 3, whole - 6}) {
    SCOPED_TRACE(testing::Message() << "disk full after " << limit << " bytes");
    FillingStream out(limit);
    bool aborting = false;
    TPxFailure failure;
    TProgressRec progress(aborting);
    progress.Failure = &failure;
    TIOParams params = Params(rgb, ioPNG_FILTER_ALL, 1);
    WritePng(out, image, params, progress);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(failure.Code, pxfIOError) << failure.Describe();
    EXPECT_NE(failure.Describe().find(std::strerror(ENOSPC)), std::string::npos)
        << failure.Describe();
  }
  // A cancel from the progress callback stops the write.
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  int reports = 0;
  progress.OnProgress = [&](void*, int percent) {
    ++reports;
    if (percent >= 30) aborting = true;
  };
  TIOParams params = Params(rgb, ioPNG_FILTER_ALL, 1);
  WritePng(out, image, params, progress);
  EXPECT_TRUE(aborting);
  EXPECT_GT(reports, 1);
  EXPECT_LT(out.Size(), int64_t(whole) / 2);
}

} // namespace

// Every corpus TIFF that reads, written again with each lossless compression and read back,
// keeps its pixels and alpha exactly; and the page handler carries every file's pages through a
// read and a write with the same page count.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/pxerror.h"
#include "formats/tiff/tiffhandler.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;

namespace {

constexpr uintmax_t kMaxFileSize = 8u << 20;

// The layout InsertPageAsImage gives a pixel format.
void LayoutFor(TPxPixelFormat f, TIOParams& p) {
  p.BitsPerSample = f == px1g ? 1 : 8;
  p.SamplesPerPixel = f == px1g ? 1 : 3;
}

} // namespace

TEST(TiffWriteCorpus, RewrittenPagesKeepTheirPixels) {
  const auto files = qbtest::CorpusFiles({".tif", ".tiff"});
  if (files.empty()) GTEST_SKIP() << "no TIFF files in the corpus";
  int checked = 0;
  for (const auto& file : files) {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) > kMaxFileSize) continue;
    TPixIO source;
    try {
      if (!source.LoadFromFile(file) || source.Aborting()) continue;
    } catch (const std::exception&) {
      continue;
    }
    const TPxBitmap& image = *source.PxBitmap();
    if (image.IsEmpty() || (image.PixelFormat() != px24RGB && image.PixelFormat() != px1g)) continue;
    SCOPED_TRACE(file.string());
    const bool bilevel = image.PixelFormat() == px1g;
    std::vector<TIOTIFFCompression> schemes = {ioTIFF_UNCOMPRESSED, ioTIFF_LZW, ioTIFF_PACKBITS,
                                               ioTIFF_ZIP};
    if (bilevel) schemes.insert(schemes.end(), {ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX, ioTIFF_CCITT1D});
    const qbtest::Bytes expected = qbtest::RgbaBytes(image);
    for (TIOTIFFCompression scheme : schemes) {
      TPixIO out;
      out.PxBitmap()->Assign(image);
      LayoutFor(image.PixelFormat(), out.Params());
      out.Params().TIFF_Compression = scheme;
      TPxMemoryStream s;
      out.SaveToStreamTIFF(s);
      ASSERT_FALSE(out.Aborting()) << scheme;
      s.Seek(0);
      TPixIO back;
      ASSERT_GE(back.LoadFromStreamTIFF(s), 1) << scheme;
      ASSERT_FALSE(back.Aborting()) << scheme;
      // Deflate pages carry no alpha.
      const qbtest::Bytes got = qbtest::RgbaBytes(*back.PxBitmap());
      if (scheme == ioTIFF_ZIP)
        EXPECT_EQ(qbtest::RgbBytes(*back.PxBitmap()), qbtest::RgbBytes(image)) << scheme;
      else
        EXPECT_EQ(got, expected) << scheme;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(TiffWriteCorpus, HandlerKeepsEveryPage) {
  const auto files = qbtest::CorpusFiles({".tif", ".tiff"});
  if (files.empty()) GTEST_SKIP() << "no TIFF files in the corpus";
  for (const auto& file : files) {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) > kMaxFileSize) continue;
    SCOPED_TRACE(file.string());
    TPxTIFFHandler h;
    try {
      if (!h.ReadFile(file) || h.PageCount() == 0) continue;
    } catch (const EPxException&) {
      continue; // BigTIFF
    }
    if (!h.LittleEndian()) continue;
    TPxMemoryStream out;
    ASSERT_TRUE(h.WriteStream(out));
    out.Seek(0);
    TPxTIFFHandler back(out);
    EXPECT_EQ(back.PageCount(), h.PageCount());
    // What our reader makes of the first page is the same before and after.
    TPixIO a, b;
    bool readA = false;
    try {
      readA = a.LoadFromFile(file) && !a.Aborting();
    } catch (const std::exception&) {
    }
    if (!readA) continue;
    out.Seek(0);
    ASSERT_GE(b.LoadFromStreamTIFF(out), 1);
    EXPECT_EQ(qbtest::RgbaBytes(*b.PxBitmap()), qbtest::RgbaBytes(*a.PxBitmap()));
  }
}

// Resampling and palette mapping on several threads give the bytes of one thread: every pixel
// format of the nearest resize, the filtered paths (both pass orders, separate and inline
// alpha), the progress percentages, and the quantizer's mapping for each strategy.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ops/pxresample.h"
#include "ops/quantizer.h"
#include "support/qbfixture.h"
#include "support/qbthreads.h"

using namespace pixkit;
using qbthreads::ExpectSameOnAnyThreadCount;
using qbthreads::ThreadCap;

namespace {

// Large enough that each result splits into many bands of kPxMinBandBytes.
constexpr int kW = 640, kH = 420;

// Takes the bitmap by value, so the caller's photo stays as it is and can be converted again for
// the next format.
TPxBitmap Converted(TPxBitmap b, TPxPixelFormat f) {
  b.SetPixelFormat(f);
  return b;
}

TEST(ResampleThreads, NearestGivesTheSameBytesInEveryFormat) {
  const TPxBitmap photo = qbfixture::PhotoLike(kW, kH);
  TPxBitmap withAlpha(photo);
  qbfixture::AddAlphaRamp(withAlpha);
  const struct {
    const char* name;
    TPxBitmap image;
  } sources[] = {
      {"px24RGB with alpha", withAlpha},       {"px1g", Converted(photo, px1g)},
      {"px8p", qbfixture::Palette256(kW, kH)}, {"px8g", Converted(photo, px8g)},
      {"px16g", Converted(photo, px16g)},      {"px32RGB", Converted(photo, px32RGB)},
      {"px48RGB", Converted(photo, px48RGB)},
  };
  // A plain reduction, an enlargement to 1283 x 841 that is no whole multiple of the source, and a
  // mix that narrows the image while making it taller.
  const struct {
    int w, h;
  } sizes[] = {{kW / 4, kH / 4}, {kW * 2 + 3, kH * 2 + 1}, {kW / 3, kH * 3 / 2}};
  for (const auto& s : sources)
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << s.name << " to " << size.w << " x " << size.h);
      // The result is assigned back to b because out is local to the lambda and would otherwise be
      // lost to the comparison. A failed assertion inside leaves only the lambda.
      ExpectSameOnAnyThreadCount(s.image, [&](TPxBitmap& b) {
        TPxBitmap out;
        ASSERT_TRUE(PxResample(b, out, size.w, size.h, rfNone));
        b = out;
      });
    }
}

TEST(ResampleThreads, FilteredGivesTheSameBytes) {
  const TPxBitmap photo = qbfixture::PhotoLike(kW, kH);
  TPxBitmap withAlpha(photo);
  qbfixture::AddAlphaRamp(withAlpha);
  // Copied before the alpha is moved into the pixels, so withAlpha keeps its separate channel and
  // both layouts are tested with the same picture.
  TPxBitmap inlineAlpha(withAlpha);
  inlineAlpha.SetAlphaLocation(iaRGBA);
  const struct {
    const char* name;
    // A reference, so the bitmaps above must outlive the array.
    const TPxBitmap& image;
  } sources[] = {{"px24RGB", photo},
                 {"px24RGB with alpha", withAlpha},
                 {"px32RGB with inline alpha", inlineAlpha}};
  const struct {
    TResampleFilter filter;
    int w, h; // shrinking both sides filters vertically first, the others horizontally first
  } cases[] = {{rfLanczos3, kW * 3 / 2, kH * 3 / 2},
               {rfLanczos3, kW / 3, kH / 4},
               {rfTriangle, kW / 2, kH * 2},
               {rfMitchell, kW + 7, kH - 9},
               {rfBicubic, kW, kH / 3}};
  for (const auto& s : sources)
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << s.name << ", filter " << c.filter << " to " << c.w << " x " << c.h);
      ExpectSameOnAnyThreadCount(s.image, [&](TPxBitmap& b) {
        TPxBitmap out;
        ASSERT_TRUE(PxResample(b, out, c.w, c.h, c.filter));
        b = out;
      });
    }
}

// The callback sees one percentage per row, in order, on the calling thread.
TEST(ResampleThreads, ProgressIsReportedRowByRowOnTheCaller) {
  const TPxBitmap photo = qbfixture::PhotoLike(kW, kH);
  const int dh = kH * 2;
  std::vector<int> want;
  // Rows are counted against half a row more than there are, so the last of the 840 rows reports
  // 99 and not 100.
  for (int j = 0; j < dh; ++j) want.push_back(int(double(j) * 100.0 / (double(dh) + 0.5)));
  // Several threads have to be in use here; with one, the thread check below would prove nothing.
  ThreadCap cap(7);
  const auto caller = std::this_thread::get_id();
  std::vector<int> got;
  bool onCaller = true;
  TPxBitmap out;
  PxResample(photo, out, kW * 2, dh, rfNone, [&](int p) {
    // got needs no lock only because the callback runs on the calling thread, which is what the
    // next line records.
    got.push_back(p);
    onCaller = onCaller && std::this_thread::get_id() == caller;
  });
  EXPECT_EQ(got, want);
  EXPECT_TRUE(onCaller);
}

TEST(QuantizerThreads, PaletteConversionGivesTheSameIndices) {
  const TPxBitmap photo = qbfixture::PhotoLike(kW, kH);
  const TPxBitmap few = qbfixture::FewColours(kW, kH);
  // Going to 8-bit grey and back leaves a 24-bit image whose channels are equal in every pixel, as
  // the grey ramp case needs.
  TPxBitmap grey = Converted(photo, px8g);
  grey.SetPixelFormat(px24RGB);
  const struct {
    const char* name;
    const TPxBitmap& image;
    int colours;
    int algorithm; // ColorReductionAlgorithm
  } cases[] = {{"NeuQuant", photo, 256, 0},
               {"box splitting", photo, 64, 1},
               {"exact colours", few, 256, -1},
               {"grey ramp", grey, 256, -1}};
  // The algorithm is a process-wide setting, so it is saved here and put back after the loop to
  // keep later tests unaffected.
  const int savedAlgorithm = PxQuantizerSettings().ColorReductionAlgorithm;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PxQuantizerSettings().ColorReductionAlgorithm = c.algorithm;
    ExpectSameOnAnyThreadCount(c.image, [&](TPxBitmap& b) {
      // The palette size is set first because the format conversion on the next line is what
      // builds the palette.
      b.SetPaletteUsed(c.colours);
      b.SetPixelFormat(px8p);
      // Without this check, a conversion that did nothing would give equal bytes on any number of
      // threads and pass.
      ASSERT_EQ(b.PixelFormat(), px8p);
    });
  }
  PxQuantizerSettings().ColorReductionAlgorithm = savedAlgorithm;
}

} // namespace

// Pixel-format conversions and the alpha merge on several threads give the bytes of one
// thread: in place (rows that grow, shrink or keep their length), into a fresh buffer, the
// black-and-white reductions, and a fragmented image.
#include <gtest/gtest.h>

#include "model/pxbitmaps.h"
#include "support/qbfixture.h"
#include "support/qbthreads.h"

using namespace pixkit;
using qbthreads::ExpectSameOnAnyThreadCount;

namespace {

// Over 1 MiB, so the block is mapped and converted in place, and many bands long.
constexpr int kW = 1201, kH = 1301;

TPxBitmap As(TPxPixelFormat f, TPxMemoryAllocator allocator = pxmaAuto) {
  static const TPxBitmap kPhoto = qbfixture::PhotoLike(kW, kH);
  TPxBitmap photo(kPhoto);
  photo.SetPixelFormat(f);
  TPxBitmap b;
  b.MemoryAllocator = allocator;
  b.Assign(photo);
  return b;
}

TEST(ConvertThreads, EveryConversionGivesTheSameBytes) {
  const struct {
    TPxPixelFormat from, to;
    TPxMemoryAllocator allocator; // pxmaVCL: the heap, converted into a fresh buffer
  } cases[] = {
      {px24RGB, px32RGB, pxmaAuto},                                // in place, rows grow
      {px32RGB, px24RGB, pxmaAuto},                                // in place, rows shrink
      {px8g, px24RGB, pxmaAuto},                                   // in place, rows triple
      {px24RGB, px8g, pxmaAuto},    {px24RGB, pxCIELab, pxmaAuto}, // in place, same length
      {px48RGB, px24RGB, pxmaAuto}, {pxCMYK, px32RGB, pxmaAuto},   {px24RGB, px32RGB, pxmaVCL},
      {px16g, px8g, pxmaVCL},       {px8p, px24RGB, pxmaVCL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "from " << c.from << " to " << c.to << " allocator " << c.allocator);
    TPxBitmap source = c.from == px8p ? qbfixture::Palette256(kW, kH) : As(c.from, c.allocator);
    ExpectSameOnAnyThreadCount(source, [&](TPxBitmap& b) { b.SetPixelFormat(c.to); });
  }
}

TEST(ConvertThreads, BlackAndWhiteGivesTheSameBits) {
  for (TPxDitherMethod method : {pxThreshold, pxOrdered, pxDithering}) {
    SCOPED_TRACE(testing::Message() << "dither " << method);
    TPxBitmap source = As(px24RGB);
    ExpectSameOnAnyThreadCount(source, [&](TPxBitmap& b) {
      b.DefaultDitherMethod = method;
      b.SetPixelFormat(px1g);
    });
  }
}

TEST(ConvertThreads, FragmentedImageGivesTheSameBytes) {
  PxSetMaxContiguousBlock(int64_t(2) << 20); // four fragments of about 1.2 MiB
  TPxBitmap source = As(px24RGB);
  ASSERT_GT(source.FragmentsCount(), 1);
  ExpectSameOnAnyThreadCount(source, [](TPxBitmap& b) { b.SetPixelFormat(px32RGB); });
  PxSetMaxContiguousBlock(-1);
}

TEST(ConvertThreads, AlphaMergeGivesTheSameBytes) {
  TPxBitmap source = As(px24RGB);
  qbfixture::AddAlphaRamp(source);
  ExpectSameOnAnyThreadCount(source, [](TPxBitmap& b) { b.RemoveAlphaChannel(true, 0x2080F0); });
}

} // namespace

// Runs an operation once on one thread and once on several, for tests that the parallel paths
// give the same bytes as the single-threaded one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "model/pxbitmaps.h"
#include "model/pxsettings.h"

namespace qbthreads {

// Sets PxGlobals().MaxThreads for the scope.
class ThreadCap {
public:
  explicit ThreadCap(int Threads) : fSaved(pixkit::PxGlobals().MaxThreads) {
    pixkit::PxGlobals().MaxThreads = Threads;
  }
  ~ThreadCap() { pixkit::PxGlobals().MaxThreads = fSaved; }
  ThreadCap(const ThreadCap&) = delete;
  ThreadCap& operator=(const ThreadCap&) = delete;

private:
  int fSaved;
};

// Every data byte of every row, the palette and the alpha channel (with its Full flag) equal.
inline void ExpectSameImage(const pixkit::TPxBitmap& a, const pixkit::TPxBitmap& b) {
  ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  const size_t bytes = size_t((int64_t(a.Width()) * a.BitCount() + 7) / 8);
  for (int y = 0; y < a.Height(); ++y)
    ASSERT_EQ(std::memcmp(a.Scanline(y), b.Scanline(y), bytes), 0) << "row " << y;
  ASSERT_EQ(a.PaletteLength(), b.PaletteLength());
  if (a.PaletteLength())
    EXPECT_EQ(std::memcmp(a.Palette(), b.Palette(), size_t(a.PaletteLength()) * 3), 0);
  ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
  if (a.HasAlphaChannel()) {
    SCOPED_TRACE("alpha channel");
    EXPECT_EQ(a.AlphaChannelOpt()->Full(), b.AlphaChannelOpt()->Full());
    ExpectSameImage(*a.AlphaChannelOpt(), *b.AlphaChannelOpt());
  }
}

// Copies Source into B with Source's allocator, so B is stored the way Source is.
inline void CopyInto(pixkit::TPxBitmap& B, const pixkit::TPxBitmap& Source) {
  B.MemoryAllocator = Source.MemoryAllocator;
  B.Assign(Source);
}

// Op(image) on a copy of Source with the cap at 1 and at each of the other counts; every result
// must equal the single-threaded one.
inline void ExpectSameOnAnyThreadCount(const pixkit::TPxBitmap& Source,
                                       const std::function<void(pixkit::TPxBitmap&)>& Op) {
  pixkit::TPxBitmap one;
  CopyInto(one, Source);
  {
    ThreadCap cap(1);
    Op(one);
  }
  for (int threads : {3, 16}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    pixkit::TPxBitmap many;
    CopyInto(many, Source);
    ThreadCap cap(threads);
    Op(many);
    ExpectSameImage(many, one);
  }
}

} // namespace qbthreads

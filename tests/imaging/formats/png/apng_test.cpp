// Animated PNG: frames composed with their offsets, disposal and blending; the default image
// outside the animation; damaged animation chunks; our writer read back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "base/pxbytes.h"
#include "formats/png/apng.h"
#include "formats/png/pngprobe.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbfixture.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;
struct RGBA {
  uint8_t r, g, b, a;
};

void Chunk(Bytes& out, const char* type, const Bytes& data) {
  Append32(out, uint32_t(data.size()), true);
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Append32(out, uint32_t(crc32(0, out.data() + start, uInt(data.size() + 4))), true);
}

// Zlib data of RGBA rows (filter 0) of a W x H block of one colour.
Bytes Pixels(int w, int h, RGBA c) {
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
  }
  uLongf size = compressBound(uLong(raw.size()));
  Bytes z(size);
  compress(z.data(), &size, raw.data(), uLong(raw.size()));
  z.resize(size);
  return z;
}

struct FrameSpec {
  int w, h, x, y;
  RGBA colour;
  uint8_t dispose = 0, blend = 0;
  int delayNum = 1, delayDen = 10;
};

// An 8-bit RGBA APNG. With DefaultOutside the IDAT holds a grey image that is not a frame.
// Sequence numbers run from 0 unless Skip names one to leave out.
Bytes MakeApng(int w, int h, const std::vector<FrameSpec>& frames, bool defaultOutside = false,
               int plays = 0, int skip = -1, int64_t declared = -1) {
  Bytes png(std::begin(kPngSignature), std::end(kPngSignature));
  Bytes ihdr;
  Append32(ihdr, uint32_t(w), true);
  Append32(ihdr, uint32_t(h), true);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  Bytes actl;
  Append32(actl, uint32_t(declared >= 0 ? declared : int64_t(frames.size())), true);
  Append32(actl, uint32_t(plays), true);
  Chunk(png, "acTL", actl);
  uint32_t seq = 0;
  auto next = [&] {
    if (int(seq) == skip) ++seq;
    return seq++;
  };
  if (defaultOutside) Chunk(png, "IDAT", Pixels(w, h, {9, 9, 9, 255}));
  for (size_t i = 0; i < frames.size(); ++i) {
    const FrameSpec& f = frames[i];
    Bytes fctl;
    Append32(fctl, next(), true);
    for (int v : {f.w, f.h, f.x, f.y}) Append32(fctl, uint32_t(v), true);
    Append16(fctl, uint32_t(f.delayNum), true);
    Append16(fctl, uint32_t(f.delayDen), true);
    fctl.insert(fctl.end(), {f.dispose, f.blend});
    Chunk(png, "fcTL", fctl);
    if (i == 0 && !defaultOutside) {
      Chunk(png, "IDAT", Pixels(f.w, f.h, f.colour));
    } else {
      Bytes fdat;
      Append32(fdat, next(), true);
      const Bytes z = Pixels(f.w, f.h, f.colour);
      fdat.insert(fdat.end(), z.begin(), z.end());
      Chunk(png, "fdAT", fdat);
    }
  }
  Chunk(png, "IEND", {});
  return png;
}

struct Loaded {
  bool ok = false;
  TPxBitmap image;
  TIOParams params;
  RGBA At(int x, int y) const {
    const TRGB c = image.GetPixels(x, y);
    const TPxBitmap* a = image.AlphaChannelOpt();
    return {c.r, c.g, c.b, uint8_t(a ? a->Scanline(y)[x] : 255)};
  }
};

Loaded Load(const Bytes& file, int index, TPxPngFrameCache* cache = nullptr) {
  Loaded r;
  TPixIO io(r.image);
  io.PngFrameCache = cache;
  io.Params().SetImageIndex(index);
  r.ok = io.LoadFromBuffer(file.data(), int64_t(file.size()), ioPNG) && !io.Aborting();
  r.params = io.Params();
  return r;
}

int Count(const Bytes& file) {
  TPxMemoryStream s(file.data(), file.size());
  return CountPngFrames(s);
}

bool Same(RGBA a, RGBA b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

constexpr RGBA kRed{255, 0, 0, 255}, kHalfGreen{0, 255, 0, 128}, kBlue{0, 0, 255, 255},
    kClear{0, 0, 0, 0};

// Frame 0 fills the 4 x 4 canvas red; frame 1 puts a 2 x 2 half-transparent green square at
// (2, 2) with the disposal and blending under test; frame 2 is one blue pixel at (0, 0), so the
// square's place shows what the disposal left.
TEST(Apng, DisposalAndBlending) {
  // Over on red: colour (127, 128, 0) and full alpha, as Pillow's alpha_composite rounds it.
  const RGBA over{127, 128, 0, 255};
  const struct {
    uint8_t dispose, blend;
    RGBA square, afterDisposal;
  } cases[] = {
      {0, 0, kHalfGreen, kHalfGreen}, {0, 1, over, over},       {1, 0, kHalfGreen, kClear},
      {1, 1, over, kClear},           {2, 0, kHalfGreen, kRed}, {2, 1, over, kRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("dispose " + std::to_string(c.dispose) + " blend " + std::to_string(c.blend));
    const Bytes file = MakeApng(
        4, 4,
        {{4, 4, 0, 0, kRed}, {2, 2, 2, 2, kHalfGreen, c.dispose, c.blend}, {1, 1, 0, 0, kBlue}});
    EXPECT_EQ(Count(file), 3);
    TPxPngFrameCache cache;
    for (TPxPngFrameCache* useCache : {static_cast<TPxPngFrameCache*>(nullptr), &cache}) {
      const Loaded f1 = Load(file, 1, useCache), f2 = Load(file, 2, useCache);
      ASSERT_TRUE(f1.ok && f2.ok);
      EXPECT_TRUE(Same(f1.At(3, 3), c.square));
      EXPECT_TRUE(Same(f1.At(0, 0), kRed));
      EXPECT_TRUE(Same(f2.At(3, 3), c.afterDisposal));
      EXPECT_TRUE(Same(f2.At(0, 0), kBlue));
      EXPECT_TRUE(Same(f2.At(1, 1), kRed));
    }
  }
}

TEST(Apng, FirstFrameDisposedToPreviousClearsTheCanvas) {
  const Bytes file = MakeApng(2, 2, {{2, 2, 0, 0, kRed, 2, 0}, {1, 1, 0, 0, kBlue}});
  const Loaded f1 = Load(file, 1);
  ASSERT_TRUE(f1.ok);
  EXPECT_TRUE(Same(f1.At(1, 1), kClear));
}

TEST(Apng, TimingAndPlays) {
  const Bytes file =
      MakeApng(2, 2, {{2, 2, 0, 0, kRed, 0, 0, 1, 10}, {2, 2, 0, 0, kBlue, 0, 0, 33, 0}}, false, 4);
  const Loaded f0 = Load(file, 0), f1 = Load(file, 1);
  ASSERT_TRUE(f0.ok && f1.ok);
  EXPECT_EQ(f0.params.PNG_DelayTime, 100);
  EXPECT_EQ(f0.params.ImageDelayTime(), 100);
  EXPECT_EQ(f1.params.PNG_DelayTime, 330); // a denominator of 0 means hundredths
  EXPECT_EQ(f1.params.PNG_LoopCount, 4);
  EXPECT_EQ(f1.params.ImageCount(), 2);
}

// A default image that is not part of the animation is frame 0, as Pillow counts it.
TEST(Apng, DefaultImageOutsideTheAnimation) {
  const Bytes file = MakeApng(3, 2, {{3, 2, 0, 0, kRed}, {1, 1, 1, 1, kBlue}}, true);
  EXPECT_EQ(Count(file), 3);
  const Loaded f0 = Load(file, 0), f1 = Load(file, 1), f2 = Load(file, 2);
  ASSERT_TRUE(f0.ok && f1.ok && f2.ok);
  EXPECT_TRUE(Same(f0.At(0, 0), (RGBA{9, 9, 9, 255})));
  EXPECT_TRUE(Same(f1.At(0, 0), kRed));
  EXPECT_TRUE(Same(f2.At(1, 1), kBlue));
  EXPECT_EQ(f0.params.ImageCount(), 3);
  EXPECT_FALSE(Load(file, 3).ok);
}

// Damaged animation chunks: the file counts as its default image alone, which still loads.
TEST(Apng, DamagedAnimationsFallBackToTheDefaultImage) {
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"sequence number missing",
       MakeApng(4, 4, {{4, 4, 0, 0, kRed}, {2, 2, 0, 0, kBlue}}, false, 0, 1)},
      {"frame outside the canvas", MakeApng(4, 4, {{4, 4, 0, 0, kRed}, {2, 2, 3, 0, kBlue}})},
      {"unknown disposal", MakeApng(4, 4, {{4, 4, 0, 0, kRed}, {2, 2, 0, 0, kBlue, 3, 0}})},
      {"frame count above 2^31 - 1",
       MakeApng(4, 4, {{4, 4, 0, 0, kRed}, {2, 2, 0, 0, kBlue}}, false, 0, -1, 0x80000001)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Count(c.file), 1);
    const Loaded f0 = Load(c.file, 0);
    ASSERT_TRUE(f0.ok);
    EXPECT_TRUE(Same(f0.At(0, 0), kRed));
    EXPECT_FALSE(Load(c.file, 1).ok);
  }
}

// Every cut of a small animation loads or fails cleanly, and counts at most its frames.
// Frames after the count acTL announces are not part of the animation.
TEST(Apng, FramesBeyondTheAnnouncedCountAreLeftOut) {
  const Bytes file = MakeApng(4, 4, {{4, 4, 0, 0, kRed}, {2, 2, 0, 0, kBlue}, {1, 1, 0, 0, kClear}},
                              false, 0, -1, 2);
  EXPECT_EQ(Count(file), 2);
  const Loaded last = Load(file, 1);
  ASSERT_TRUE(last.ok);
  EXPECT_TRUE(Same(last.At(0, 0), kBlue));
}

TEST(Apng, TruncatedFilesFailCleanly) {
  const Bytes file =
      MakeApng(5, 5, {{5, 5, 0, 0, kRed}, {2, 2, 1, 1, kHalfGreen, 1, 1}, {1, 1, 4, 4, kBlue}});
  for (size_t cut = 0; cut < file.size(); cut += 3) {
    const Bytes part(file.begin(), file.begin() + cut);
    EXPECT_LE(Count(part), 3);
    for (int i = 0; i < 3; ++i) {
      const Loaded r = Load(part, i);
      if (r.ok) EXPECT_EQ(r.image.Width(), 5);
    }
  }
}

TEST(Apng, WriterRoundTrip) {
  const TPxBitmap a = qbfixture::PhotoLike(30, 20, 2.0f, 1);
  TPxBitmap b = a; // a changed rectangle only
  for (int y = 5; y < 9; ++y)
    for (int x = 11; x < 17; ++x) b.SetPixels(x, y, TRGB{.g = 200});
  const TPxBitmap c = qbfixture::PhotoLike(12, 7, 2.0f, 3); // smaller: over transparency
  const std::vector<TPxApngFrame> frames = {{&a, 40}, {&b, 70}, {&b, 70}, {&c, 1000}};
  TIOParams options;
  options.PNG_LoopCount = 2;
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteApng(out, frames, options, progress);
  ASSERT_FALSE(aborting);
  const Bytes file(out.Data(), out.Data() + out.Size());
  EXPECT_EQ(Count(file), 4);
  TPxPngFrameCache cache;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Loaded r = Load(file, i, &cache);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.params.PNG_DelayTime, frames[size_t(i)].DelayMs);
    EXPECT_EQ(r.params.PNG_LoopCount, 2);
    EXPECT_EQ(r.image.Width(), 30);
    const TPxBitmap& src = *frames[size_t(i)].Bitmap;
    for (int y = 0; y < src.Height(); ++y)
      for (int x = 0; x < src.Width(); ++x) ASSERT_EQ(r.image.GetPixels(x, y), src.GetPixels(x, y));
    if (i == 3) EXPECT_EQ(r.At(20, 15).a, 0);
  }
}

} // namespace
} // namespace pixkit

// WebP reader and writer: still images and animations round trip with their alpha, timing, loop
// count and metadata; damaged files fail cleanly.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/webp/webpcodec.h"
#include "io/pixio.h"
#include "io/pixio_multi.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbfixture.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Outcome of one Load call, with the failure reason kept beside the image so that a test can print
// it when ok is unexpectedly false.
struct Loaded {
  bool ok = false;
  TPxBitmap image;
  TIOParams params;
  TPxFailure failure;
};

// The frame index travels in params and must be set before ReadWebp. The progress record points at
// the failure inside the local result, which is sound because the pointer is used only until the
// read returns. Without a cache each call starts decoding afresh.
Loaded Load(const Bytes& data, int index = 0, bool infoOnly = false,
            TPxWebpFrameCache* cache = nullptr) {
  Loaded r;
  TPxMemoryStream stream(data.data(), data.size());
  bool aborting = false;
  TProgressRec progress(aborting);
  progress.Failure = &r.failure;
  r.params.SetImageIndex(index);
  ReadWebp(stream, &r.image, r.params, infoOnly, progress, cache);
  r.ok = !aborting;
  return r;
}

Bytes Save(const TPxBitmap& image, const TIOParams& params) {
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteWebp(out, image, params, progress);
  EXPECT_FALSE(aborting);
  return Bytes(out.Data(), out.Data() + out.Size());
}

// The frames carry pointers to their bitmaps, so the caller has to keep those alive until this
// returns.
Bytes SaveAnimation(const std::vector<TPxWebpFrame>& frames, const TIOParams& params) {
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteWebpAnimation(out, frames, params, progress);
  EXPECT_FALSE(aborting);
  return Bytes(out.Data(), out.Data() + out.Size());
}

// The default alpha of -1 leaves the bitmap without an alpha channel, which differs from 0, where
// a channel exists and every pixel is fully transparent.
TPxBitmap Solid(int w, int h, TRGB colour, int alpha = -1) {
  TPxBitmap b(w, h, px24RGB, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels(x, y, colour);
  if (alpha >= 0) {
    TPxBitmap* a = b.AlphaChannel();
    for (int y = 0; y < h; ++y) std::memset(a->Scanline(y), alpha, size_t(w));
    a->SetFull(false);
  }
  return b;
}

// Mean absolute difference per sample, 256 when the sizes differ.
double MeanDifference(const Bytes& a, const Bytes& b) {
  // Two samples differ by 255 at most, so 256 exceeds any tolerance a real comparison could meet.
  // Empty buffers count as a mismatch too, which also avoids dividing by zero.
  if (a.size() != b.size() || a.empty()) return 256;
  int64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return double(sum) / double(a.size());
}

TEST(WebpCodec, StillImagesRoundTrip) {
  // A tolerance of 0 demands identical colours for the lossless cases; the lossy ones may be off
  // by 6 levels on average.
  const struct {
    bool lossless, alpha;
    double tolerance; // mean difference per sample
  } cases[] = {{true, false, 0}, {true, true, 0}, {false, false, 6}, {false, true, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lossless ? "lossless" : "lossy") + (c.alpha ? " + alpha" : ""));
    TPxBitmap image = qbfixture::PhotoLike(67, 41);
    if (c.alpha) qbfixture::AddAlphaRamp(image);
    TIOParams params;
    params.WEBP_Lossless = c.lossless;
    params.WEBP_Quality = 90;
    const Loaded back = Load(Save(image, params));
    ASSERT_TRUE(back.ok) << back.failure.Describe();
    EXPECT_EQ(back.params.Width(), 67);
    EXPECT_EQ(back.params.Height(), 41);
    EXPECT_EQ(back.params.ImageCount(), 1);
    EXPECT_EQ(back.params.WEBP_Lossless, c.lossless);
    EXPECT_EQ(back.params.SamplesPerPixel, c.alpha ? 4 : 3);
    EXPECT_EQ(back.image.HasAlphaChannel(), c.alpha);
    // Only RGB goes into the mean, so an alpha error cannot be averaged away among the colour
    // samples; alpha is compared exactly below.
    EXPECT_LE(MeanDifference(qbtest::RgbBytes(back.image), qbtest::RgbBytes(image)), c.tolerance);
    // Alpha is stored losslessly in both modes.
    if (c.alpha) {
      const Bytes ours = qbtest::RgbaBytes(back.image), want = qbtest::RgbaBytes(image);
      // Starts at 3 and steps by 4 to visit just the alpha byte of each RGBA pixel.
      for (size_t i = 3; i < want.size(); i += 4) ASSERT_EQ(ours[i], want[i]) << "pixel " << i / 4;
    }
  }
}

// Colour under fully transparent pixels survives a lossless save (the bitmap keeps it).
TEST(WebpCodec, LosslessKeepsColourUnderTransparency) {
  // libwebp's encoder may discard colour under zero alpha unless its exact option is set. Every
  // pixel here has alpha 0, so the green of 200 read back below shows that the colour was kept.
  TPxBitmap image = Solid(9, 5, TRGB{10, 200, 30}, 0);
  TIOParams params;
  params.WEBP_Lossless = true;
  const Loaded back = Load(Save(image, params));
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.image.GetPixels(4, 2).g, 200);
}

// Each frame is one pure primary, so a single channel tells which frame a canvas shows. The second
// is half transparent, to show whether it replaces or blends with the one before.
std::vector<TPxBitmap> AnimationFrames() {
  std::vector<TPxBitmap> frames;
  frames.push_back(Solid(32, 24, TRGB{.r = 255}, 255));
  frames.push_back(Solid(32, 24, TRGB{.g = 255}, 128));
  frames.push_back(Solid(16, 8, TRGB{.b = 255}, 255)); // smaller: top left of the canvas
  return frames;
}

TEST(WebpCodec, AnimationKeepsFramesDelaysAndLoopCount) {
  const std::vector<TPxBitmap> frames = AnimationFrames();
  const int delays[] = {50, 120, 200};
  std::vector<TPxWebpFrame> list;
  for (size_t i = 0; i < frames.size(); ++i) list.push_back({&frames[i], delays[i]});
  TIOParams params;
  params.WEBP_Lossless = true;
  params.WEBP_LoopCount = 3;
  const Bytes file = SaveAnimation(list, params);

  // Counting gets a stream of its own, so its read position has no effect on the loads that
  // follow.
  TPxMemoryStream counted(file.data(), file.size());
  EXPECT_EQ(CountWebpFrames(counted), 3);
  TPxWebpFrameCache cache;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // The same frame is decoded twice: alone from the start of the file, and by moving on from the
    // cache's last position. The two canvases must be identical.
    const Loaded alone = Load(file, i), cached = Load(file, i, false, &cache);
    ASSERT_TRUE(alone.ok) << alone.failure.Describe();
    ASSERT_TRUE(cached.ok);
    EXPECT_EQ(cache.Frame(), i);
    EXPECT_EQ(alone.params.ImageCount(), 3);
    EXPECT_EQ(alone.params.Width(), 32);
    EXPECT_EQ(alone.params.WEBP_DelayTime, delays[i]);
    EXPECT_EQ(alone.params.WEBP_LoopCount, 3);
    EXPECT_EQ(qbtest::RgbaBytes(alone.image), qbtest::RgbaBytes(cached.image));
    // Pixel (2, 2) lies inside the 16 x 8 third frame as well, so one probe serves all three
    // canvases; blue is 255 only for the last.
    const TRGB top = alone.image.GetPixels(2, 2);
    EXPECT_EQ(top.b, i == 2 ? 255 : 0);
    // The 128 shows that the second frame replaces the first: blended over an opaque frame, its
    // alpha would come out as 255.
    EXPECT_EQ(alone.image.AlphaChannelOpt()->Scanline(2)[2], i == 1 ? 128 : 255);
    // Outside the small third frame the canvas is transparent.
    if (i == 2) EXPECT_EQ(alone.image.AlphaChannelOpt()->Scanline(20)[30], 0);
  }
  // Going back to an earlier frame restarts the decoder instead of giving the later canvas.
  const Loaded again = Load(file, 0, false, &cache);
  ASSERT_TRUE(again.ok);
  // The cache was at frame 2, where this pixel is blue with no red, so a stale canvas would give 0
  // here.
  EXPECT_EQ(again.image.GetPixels(2, 2).r, 255);

  const Loaded beyond = Load(file, 3);
  EXPECT_FALSE(beyond.ok);
}

// The EXIF bytes are an 8-byte header pointing to offset 8, an entry count of 1, one 12-byte entry
// (tag 0x0112, type 3, count 1, value 6) and a zero link that ends the list.
TEST(WebpCodec, MetadataChunksRoundTrip) {
  TIOParams params;
  params.WEBP_Lossless = true;
  // 300 equal bytes are no real colour profile; the test needs them carried through unchanged, not
  // interpreted.
  params.InputICCProfile = Bytes(300, 7);
  params.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  // A minimal little-endian TIFF block with one IFD entry: Orientation = 6.
  params.EXIF_Raw = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3,
                     0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0, 0};
  const TPxBitmap image = Solid(5, 5, TRGB{1, 2, 3});
  // Read with infoOnly, so the metadata has to be available without the pixels being decoded.
  const Loaded back = Load(Save(image, params), 0, true);
  ASSERT_TRUE(back.ok) << back.failure.Describe();
  EXPECT_EQ(back.params.InputICCProfile, params.InputICCProfile);
  EXPECT_EQ(back.params.XMP_Info, params.XMP_Info);
  EXPECT_TRUE(back.params.EXIF_HasEXIFData);
}

TEST(WebpCodec, DamagedFilesFailCleanly) {
  TIOParams params;
  params.WEBP_Lossless = true;
  const std::vector<TPxBitmap> frames = AnimationFrames();
  const Bytes still = Save(qbfixture::PhotoLike(20, 20), params);
  const Bytes anim = SaveAnimation({{&frames[0], 10}, {&frames[1], 10}}, params);
  struct Case {
    const char* what;
    Bytes data;
  };
  // The first 12 bytes are the RIFF tag, the size and the WEBP tag. A cut at 20 adds one 8-byte
  // chunk header and stops before its payload.
  std::vector<Case> cases = {{"empty", {}},
                             {"header only", Bytes(still.begin(), still.begin() + 12)},
                             {"not RIFF", Bytes(64, 'A')}};
  for (const Bytes* file : {&still, &anim})
    for (size_t cut : {size_t(20), file->size() / 2, file->size() - 1})
      cases.push_back({"cut", Bytes(file->begin(), file->begin() + cut)});
  Bytes flipped = anim;
  // Starting at 12 leaves the RIFF header whole, so the data still looks like WebP and the damage
  // falls on the chunks. XOR with a nonzero value changes each byte it touches.
  for (size_t i = 12; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
  cases.push_back({"flipped", flipped});
  Bytes huge = still; // a RIFF size far beyond the stream
  // The size is little-endian, so these four bytes make 0x7FFFFFFF.
  huge[4] = huge[5] = huge[6] = 0xFF;
  huge[7] = 0x7F;
  cases.push_back({"RIFF size beyond the stream", huge});
  Bytes tiny = still; // a RIFF size smaller than the form's own header
  // The size counts what follows it, and the WEBP tag alone takes four bytes, so 2 cannot be
  // right.
  tiny[4] = 2;
  tiny[5] = tiny[6] = tiny[7] = 0;
  cases.push_back({"RIFF size below its header", tiny});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Index 1 is past the end of a still image but valid in the animation, so both kinds of lookup
    // meet the damage.
    for (int index : {0, 1}) {
      const Loaded r = Load(c.data, index);
      // Either outcome is accepted, since some damage may still leave a frame readable. A refusal
      // must carry a reason and a success must carry an image.
      if (!r.ok) EXPECT_TRUE(r.failure.Failed());
      if (r.ok) EXPECT_FALSE(r.image.IsEmpty());
    }
    TPxMemoryStream s(c.data.data(), c.data.size());
    EXPECT_GE(CountWebpFrames(s), 0);
  }
  // The loop would also pass if this data were accepted, so the refusal is required here.
  EXPECT_FALSE(Load(Bytes(64, 'A')).ok);
}

// Through the I/O object: the extension chooses the writer, the content the reader, and the
// animation's frames are counted.
TEST(WebpCodec, DispatchByExtensionAndContent) {
  qbtest::ScratchDir dir;
  TPixIO io;
  io.PxBitmap()->Assign(qbfixture::PhotoLike(30, 20));
  io.Params().WEBP_Lossless = true;
  const auto path = dir / "picture.webp";
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting()) << io.LastFailure().Describe();
  const auto renamed = dir / "picture.bin";
  // The copy's extension says nothing about WebP, so the ioWEBP expected below can only come from
  // the content.
  std::filesystem::copy_file(path, renamed);
  TPixIO back;
  ASSERT_TRUE(back.LoadFromFile(renamed, true)) << back.LastFailure().Describe();
  EXPECT_EQ(back.Params().FileType, ioWEBP);
  EXPECT_EQ(qbtest::RgbBytes(*back.PxBitmap()), qbtest::RgbBytes(*io.PxBitmap()));
  EXPECT_EQ(CountFileFrames(renamed), 1);
}

} // namespace
} // namespace pixkit

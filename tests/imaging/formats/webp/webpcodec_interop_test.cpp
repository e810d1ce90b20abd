// WebP interoperability: our still images and animations open in Pillow and libwebp's own tools
// with the same pixels, alpha, frames, delays and loop count; Pillow's files read the same here.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/webp/webpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbfixture.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The stream is local, so it is gone before another program opens the path. A failed ASSERT leaves
// only this helper; the calling test carries on.
void WriteFile(const fs::path& path, const std::function<void(TPxStream&, TProgressRec&)>& write) {
  TPxFileStream file(path, fmCreate);
  bool aborting = false;
  TProgressRec progress(aborting);
  write(file, progress);
  ASSERT_FALSE(aborting);
}

// The wanted frame goes in through params, which ReadWebp also fills with what it finds, so the
// index must be set before the call. The file is reopened each time; only a cache passed by the
// caller carries decoding state from one frame to the next.
bool ReadFrame(const fs::path& path, int index, TPxBitmap& image, TIOParams& params,
               TPxWebpFrameCache* cache = nullptr) {
  TPxFileStream file(path, fmOpenRead);
  bool aborting = false;
  TProgressRec progress(aborting);
  params.SetImageIndex(index);
  ReadWebp(file, &image, params, false, progress, cache);
  return !aborting;
}

// Different seeds give different pictures, so frames shown in the wrong order would not compare
// equal. The alpha ramp makes the comparisons cover transparency as well as colour.
TPxBitmap Frame(int w, int h, int seed) {
  TPxBitmap b = qbfixture::PhotoLike(w, h, 2.0f, uint32_t(seed));
  qbfixture::AddAlphaRamp(b);
  return b;
}

TEST(WebpInterop, OurStillImagesDecodeTheSameInPillow) {
  if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow not installed";
  qbtest::ScratchDir dir;
  // Both passes write the same path, the second replacing the first file, so everything about one
  // mode has to be checked before the loop goes round.
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    const TPxBitmap image = Frame(53, 31, 3);
    TIOParams params;
    params.WEBP_Lossless = lossless;
    const fs::path path = dir / "still.webp";
    WriteFile(path, [&](TPxStream& s, TProgressRec& p) { WriteWebp(s, image, params, p); });
    TPxBitmap back;
    TIOParams backParams;
    ASSERT_TRUE(ReadFrame(path, 0, back, backParams));
    const Bytes pillow = qbtest::PillowPixels(path, "RGBA");
    // Both sides decode with libwebp: the same pixels exactly, and for lossless files the
    // pixels that were written.
    EXPECT_TRUE(qbtest::ComparePixels(qbtest::RgbaBytes(back), pillow, 53).Same());
    // Lossy coding changes the colours, so only the lossless file can be held against the source;
    // the lossy one is checked through the agreement of the two decoders above.
    if (lossless) EXPECT_TRUE(qbtest::ComparePixels(qbtest::RgbaBytes(image), pillow, 53).Same());
    // The webpinfo check is an extra: without the tool the test still runs, whereas without Pillow
    // it is skipped as a whole.
    if (qbtest::HaveTool("webpinfo"))
      EXPECT_EQ(qbtest::RunCommand("webpinfo -quiet " + qbtest::ShellQuote(path.string())).exitCode,
                0);
  }
}

TEST(WebpInterop, OurAnimationsPlayTheSameElsewhere) {
  if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow not installed";
  qbtest::ScratchDir dir;
  // The third frame is smaller than the 40 x 30 canvas. Both readers are still expected to return
  // the full canvas, which is why the comparison below uses a width of 40 for each frame.
  const std::vector<TPxBitmap> frames = {Frame(40, 30, 1), Frame(40, 30, 2), Frame(24, 12, 3)};
  const int delays[] = {40, 250, 90};
  std::vector<TPxWebpFrame> list;
  // The list holds pointers into frames, so that vector must stay alive and must not grow until
  // the animation is written.
  for (size_t i = 0; i < frames.size(); ++i) list.push_back({&frames[i], delays[i]});
  TIOParams params;
  params.WEBP_Lossless = true;
  params.WEBP_LoopCount = 2;
  const fs::path path = dir / "anim.webp";
  WriteFile(path, [&](TPxStream& s, TProgressRec& p) { WriteWebpAnimation(s, list, params, p); });

  qbtest::PillowOptions options;
  options.maxFrames = 3;
  const qbtest::PeerImage pillow = qbtest::PillowDecode(path, options);
  ASSERT_TRUE(pillow.ok) << pillow.error;
  EXPECT_EQ(pillow.frameCount, 3);
  // One cache serves the whole loop, with the frames asked for in rising order.
  TPxWebpFrameCache cache;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    TPxBitmap ours;
    TIOParams ourParams;
    ASSERT_TRUE(ReadFrame(path, i, ours, ourParams, &cache));
    const qbtest::PeerFrame* theirs = pillow.Frame(i);
    // Stops the test before a null frame is dereferenced below.
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->Info("duration"), std::to_string(delays[i]));
    EXPECT_EQ(ourParams.WEBP_DelayTime, delays[i]);
    EXPECT_TRUE(
        qbtest::ComparePixels(qbtest::RgbaBytes(ours), theirs->pixels, 40, {.skipHidden = true})
            .Same());
  }
  EXPECT_EQ(pillow.frames[0].Info("loop"), "2");
  if (qbtest::HaveTool("webpmux")) {
    const auto info = qbtest::RunCommand("webpmux -info " + qbtest::ShellQuote(path.string()));
    EXPECT_EQ(info.exitCode, 0);
    // These strings are matched against the tool's printed text, so the spacing counts, including
    // the blank before the colon in the loop line.
    EXPECT_NE(info.output.find("Number of frames: 3"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Loop Count : 2"), std::string::npos) << info.output;
  }
}

TEST(WebpInterop, PillowAnimationsDecodeTheSameHere) {
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not installed";
  qbtest::ScratchDir dir;
  const fs::path path = dir / "pillow.webp";
  // Frames that move and change size of their changed region, lossy and lossless.
  for (const char* lossless : {"True", "False"}) {
    SCOPED_TRACE(std::string("lossless=") + lossless);
    // The ellipse moves 8 pixels per frame, its left edge at 0, 8, 16 and 24, so each frame must
    // clear part of the previous shape as well as draw the new one. Pillow's drawing stores the
    // fill's alpha of 180 instead of blending it, leaving partly transparent pixels on an opaque
    // ground.
    const std::string script =
        "from PIL import Image, ImageDraw\n"
        "frames = []\n"
        "for i in range(4):\n"
        "    im = Image.new('RGBA', (48, 32), (20, 40, 60, 255))\n"
        "    ImageDraw.Draw(im).ellipse((i * 8, 4, i * 8 + 14, 20), fill=(250, 200, 10, 180))\n"
        "    frames.append(im)\n"
        "frames[0].save('" +
        path.string() +
        "', save_all=True, append_images=frames[1:], duration=[30, 60, 90, 120], loop=0, "
        "lossless=" +
        lossless + ")\n";
    // The script has line breaks and quotes, so it is quoted as a whole to reach Python as the
    // single argument of -c.
    ASSERT_EQ(qbtest::RunCommand(python + " -c " + qbtest::ShellQuote(script)).exitCode, 0);
    qbtest::PillowOptions options;
    options.maxFrames = 4;
    const qbtest::PeerImage pillow = qbtest::PillowDecode(path, options);
    ASSERT_TRUE(pillow.ok) << pillow.error;
    TPxWebpFrameCache cache;
    for (int i = 0; i < 4; ++i) {
      TPxBitmap ours;
      TIOParams params;
      ASSERT_TRUE(ReadFrame(path, i, ours, params, &cache));
      EXPECT_EQ(params.ImageCount(), 4);
      // Follows the duration list in the script: 30, 60, 90 and 120 for frames 0 to 3.
      EXPECT_EQ(params.WEBP_DelayTime, 30 * (i + 1));
      // A loop count of 0 means that the animation repeats without end; it must come through as 0
      // and not as one pass.
      EXPECT_EQ(params.WEBP_LoopCount, 0);
      ASSERT_TRUE(pillow.Frame(i));
      EXPECT_TRUE(qbtest::ComparePixels(qbtest::RgbaBytes(ours), pillow.Frame(i)->pixels, 48,
                                        {.skipHidden = true})
                      .Same())
          << "frame " << i;
    }
  }
}

} // namespace
} // namespace pixkit

// Animated PNG interoperability with Pillow: our animations play the same there, and Pillow's
// (every disposal and blending, a default image outside the animation) decode the same here.
#include <gtest/gtest.h>

#include "formats/png/apng.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbfixture.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;

// Frame by frame equal to Pillow, pixels that both make fully transparent aside.
void ExpectSameAsPillow(const fs::path& path, int frames) {
  qbtest::PillowOptions options;
  options.maxFrames = frames;
  const qbtest::PeerImage pillow = qbtest::PillowDecode(path, options);
  ASSERT_TRUE(pillow.ok) << pillow.error;
  ASSERT_EQ(pillow.frameCount, frames);
  TPxPngFrameCache cache;
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    TPixIO io;
    io.PngFrameCache = &cache;
    io.Params().SetImageIndex(i);
    ASSERT_TRUE(io.LoadFromFile(path));
    EXPECT_EQ(io.Params().ImageCount(), frames);
    const qbtest::PeerFrame* theirs = pillow.Frame(i);
    ASSERT_TRUE(theirs);
    const auto diff = qbtest::ComparePixels(qbtest::RgbaBytes(*io.PxBitmap()), theirs->pixels,
                                            theirs->width, {.tolerance = 1, .skipHidden = true});
    EXPECT_TRUE(diff.Same()) << diff.first;
  }
}

TEST(ApngInterop, PillowAnimationsDecodeTheSameHere) {
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not installed";
  qbtest::ScratchDir dir;
  // Discs moving over a bar, with each disposal and blending in turn; the second file keeps its
  // first image outside the animation. Frames blended "over" hold only opaque and clear pixels:
  // Pillow composes them by pasting through the frame's alpha, which is not the "over" operator
  // the format asks for (translucent pixels over opaque ones come out translucent), so
  // translucent pixels are compared in frames blended as "source" only; the unit tests check
  // "over" itself.
  // With a default image Pillow takes the blend list from the second image on, so there every
  // disc is opaque.
  const struct {
    const char* option;
    const char* translucent;
  } variants[] = {{"default_image=False", "True"}, {"default_image=True", "False"}};
  for (const auto& v : variants) {
    const char* variant = v.option;
    SCOPED_TRACE(variant);
    const fs::path path = dir / "pillow.png";
    const std::string script = "from PIL import Image, ImageDraw\n"
                               "frames = []\n"
                               "blend = [0, 1, 1, 0, 1, 0]\n"
                               "translucent = " +
                               std::string(v.translucent) +
                               "\n"
                               "for i in range(6):\n"
                               "    im = Image.new('RGBA', (40, 30), (0, 0, 0, 0))\n"
                               "    d = ImageDraw.Draw(im)\n"
                               "    d.rectangle((0, 0, 39, 9), fill=(30 * i, 100, 200, 255))\n"
                               "    d.ellipse((i * 5, 8, i * 5 + 14, 22), fill=(250, 200, 10, 90 + "
                               "25 * i if translucent and not blend[i] else 255))\n"
                               "    frames.append(im)\n"
                               "frames[0].save('" +
                               path.string() +
                               "', save_all=True, append_images=frames[1:], duration=40, loop=0,\n"
                               "               disposal=[0, 1, 2, 0, 1, 2], blend=blend, " +
                               variant + ")\n";
    ASSERT_EQ(qbtest::RunCommand(python + " -c " + qbtest::ShellQuote(script)).exitCode, 0);
    ExpectSameAsPillow(path, 6);
  }
}

TEST(ApngInterop, OurAnimationsPlayTheSameInPillow) {
  if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow not installed";
  qbtest::ScratchDir dir;
  TPxBitmap a = qbfixture::PhotoLike(36, 24, 2.0f, 5);
  qbfixture::AddAlphaRamp(a);
  TPxBitmap b = a;
  for (int y = 3; y < 10; ++y)
    for (int x = 20; x < 30; ++x) b.SetPixels(x, y, TRGB{.r = 250});
  const TPxBitmap c = qbfixture::PhotoLike(10, 10, 2.0f, 6);
  const std::vector<TPxApngFrame> frames = {{&a, 30}, {&b, 120}, {&b, 120}, {&c, 45}};
  TIOParams options;
  options.PNG_LoopCount = 3;
  const fs::path path = dir / "ours.png";
  {
    TPxFileStream file(path, fmCreate);
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteApng(file, frames, options, progress);
    ASSERT_FALSE(aborting);
  }
  ExpectSameAsPillow(path, 4);
  qbtest::PillowOptions options4;
  options4.maxFrames = 4;
  const qbtest::PeerImage pillow = qbtest::PillowDecode(path, options4);
  ASSERT_TRUE(pillow.ok);
  EXPECT_EQ(pillow.frames[0].Info("loop"), "3");
  // Pillow reports each frame's own duration once it has been seeked to.
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(pillow.Frame(i)->Info("duration"), std::to_string(frames[size_t(i)].DelayMs) + ".0")
        << i;
}

} // namespace
} // namespace pixkit

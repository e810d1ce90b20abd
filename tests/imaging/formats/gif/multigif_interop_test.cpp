// Animated GIFs from TPixMIO open in Pillow, ImageMagick and giflib with every frame, its pixels,
// its delay and disposal, and the loop count.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/gif/multigif.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Holds bitmaps and parameters in two parallel vectors, so index n must mean the same frame in
// both. The references returned stay valid when more frames are added, because the vectors own
// pointers and the objects themselves never move. A bad index throws from at().
class TFrames : public TPxImageCollection {
public:
  int ImageCount() override { return int(images.size()); }
  const TPxBitmap& Image(int Index) override { return *images.at(size_t(Index)); }
  TIOParams& Params(int Index) override { return *params.at(size_t(Index)); }

  std::vector<std::unique_ptr<TPxBitmap>> images;
  std::vector<std::unique_ptr<TIOParams>> params;
};

// A pattern of a few colours that differs per frame, so every pixel survives the colour table.
void AddPattern(TFrames& frames, int Seed, int Delay) {
  auto image = std::make_unique<TPxBitmap>();
  // A fatal assertion leaves only this helper: the frame is then missing, and the calling test
  // runs on.
  ASSERT_TRUE(image->Allocate(23, 17, px24RGB));
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) {
      // Blocks of 4 by 3 pixels step through six values, and Seed shifts the pattern as well as
      // the colours. At x = 8, y = 3 with Seed 1, k is (2 + 1 + 1) % 6 = 4, which gives red 161,
      // green 80, blue 60. The seeds 0 to 2 used here keep each channel below 256.
      const int k = (x / 4 + y / 3 + Seed) % 6;
      image->SetPixels(
          x, y, CreateRGB(uint8_t(k * 40 + Seed), uint8_t(200 - k * 30), uint8_t(Seed * 60)));
    }
  frames.images.push_back(std::move(image));
  frames.params.push_back(std::make_unique<TIOParams>());
  frames.params.back()->GIF_DelayTime = Delay;
}

Bytes ToRgb(const TPxBitmap& image) {
  return qbtest::RgbBytes(image);
}

TEST(MultiGifInterop, PillowSeesEveryFrameItsDelayAndTheLoop) {
  if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow is not installed";
  qbtest::ScratchDir dir;
  TFrames frames;
  AddPattern(frames, 0, 10);
  AddPattern(frames, 1, 20);
  AddPattern(frames, 2, 35);
  TPixMIO io(&frames);
  const fs::path file = dir / "anim.gif";
  // LoopCount is left at its default, which the "loop" check below expects to be stored as 0.
  io.SaveToFileGIF(file);
  ASSERT_FALSE(io.Aborting);

  qbtest::PillowOptions options;
  options.mode = "RGB";
  // Above the three frames written, so the limit cannot be what makes the frame count come out
  // right.
  options.maxFrames = 16;
  const qbtest::PeerImage pillow = qbtest::PillowDecode(file, options);
  ASSERT_TRUE(pillow.ok) << pillow.error;
  EXPECT_EQ(pillow.frameCount, 3);
  // Fatal, because the checks below index three frames.
  ASSERT_EQ(pillow.frames.size(), 3u);
  EXPECT_EQ(pillow.frames[0].Info("loop"), "0");
  const int delays[] = {100, 200, 350}; // GIF delays are hundredths, Pillow's milliseconds
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(pillow.frames[size_t(k)].Info("duration"), std::to_string(delays[k])) << k;
    EXPECT_EQ(pillow.frames[size_t(k)].pixels, ToRgb(*frames.images[size_t(k)])) << "frame " << k;
  }
}

// The loop count as Pillow (the stored count), ImageMagick (showings, 0 without end) and giflib
// (each frame's disposal and delay) read it.
TEST(MultiGifInterop, PeersReadTheLoopCountDelaysAndDisposals) {
  const struct {
    int loop;
    // A stored 3 means three repeats after the first showing, so ImageMagick reports 4.
    const char* pillowLoop;       // "" when Pillow finds no looping extension
    const char* magickIterations; // "" when ImageMagick reports none (one showing)
  } cases[] = {{0, "0", "0"}, {3, "3", "4"}, {-1, "", ""}};
  const TPxGIFAction actions[] = {ioGIF_DontRemove, ioGIF_RestorePrev, ioGIF_DrawBackground};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    qbtest::ScratchDir dir;
    TFrames frames;
    for (int k = 0; k < 3; ++k) {
      AddPattern(frames, k, 4 + k);
      // AddPattern has just appended frame k, so back() is its parameters.
      frames.params.back()->GIF_Action = actions[k];
    }
    TPixMIO io(&frames);
    io.LoopCount = c.loop;
    const fs::path file = dir / "anim.gif";
    io.SaveToFileGIF(file);
    ASSERT_FALSE(io.Aborting);
    // Each tool is looked up on its own, so a missing one skips its own checks and the others
    // still run.
    if (!qbtest::PillowPython().empty()) {
      qbtest::PillowOptions options;
      options.maxFrames = 4;
      const qbtest::PeerImage pillow = qbtest::PillowDecode(file, options);
      ASSERT_TRUE(pillow.ok) << pillow.error;
      EXPECT_EQ(pillow.frames.at(0).Info("loop"), c.pillowLoop);
    }
    if (qbtest::HaveTool("identify")) {
      const auto r = qbtest::RunCommand("identify -verbose " + qbtest::ShellQuote(file.string()) +
                                        " | grep Iterations: | head -1");
      // Without an Iterations line grep prints nothing, so the expected output is an empty string.
      const std::string expected =
          *c.magickIterations ? std::string("  Iterations: ") + c.magickIterations + "\n" : "";
      EXPECT_EQ(r.output, expected);
    }
    if (qbtest::HaveTool("giftext")) {
      const auto r = qbtest::RunCommand("giftext " + qbtest::ShellQuote(file.string()) +
                                        " | grep -E 'Disposal Mode|DelayTime'");
      // The modes 1, 3, 2 follow the order of actions, and the delays are 4 + k in hundredths of a
      // second.
      EXPECT_EQ(r.output, "\tDisposal Mode: 1\n\tDelayTime: 4\n\tDisposal Mode: 3\n"
                          "\tDelayTime: 5\n\tDisposal Mode: 2\n\tDelayTime: 6\n");
    }
  }
}

TEST(MultiGifInterop, ImageMagickCountsTheFrames) {
  if (!fs::exists("/usr/bin/identify")) GTEST_SKIP() << "ImageMagick is not installed";
  qbtest::ScratchDir dir;
  TFrames frames;
  for (int k = 0; k < 3; ++k) AddPattern(frames, k, 5);
  TPixMIO io(&frames);
  io.SaveToFileGIF(dir / "anim.gif");
  const auto r =
      qbtest::RunCommand("/usr/bin/identify " + qbtest::ShellQuote((dir / "anim.gif").string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  int lines = 0;
  std::istringstream in(r.output);
  // identify prints one line per frame, and all three frames measure 23 by 17, so matching lines
  // count frames and other messages are ignored.
  for (std::string line; std::getline(in, line);)
    if (line.find("GIF 23x17") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 3) << r.output;
}

} // namespace
} // namespace pixkit

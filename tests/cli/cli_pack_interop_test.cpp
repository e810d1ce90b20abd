// quiverbook-cli pack to an animated GIF and a multi-image icon (the TIFF side is in
// cli_tiff_test.cpp), read back by ImageMagick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/clitest.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "support/qbtest.h"

namespace fs = std::filesystem;
using qbtest::RunCommand;
using qbtest::ShellQuote;

namespace {

using clitest::Cli;

class CliPackTest : public ::testing::Test {
protected:
  void SetUp() override {
    Write("wide.png", 40, 20, 0xC02040);
    Write("small.bmp", 10, 10, 0x20C040);
    // A two-frame GIF made by our own pack, as an input with several frames.
    ASSERT_EQ(Cli({"pack", Path("two.gif"), Path("wide.png"), Path("wide.png")}).exitCode, 0);
  }
  void Write(const std::string& name, int w, int h, uint32_t colour) {
    pixkit::TPxBitmap image(w, h, pixkit::px24RGB, colour);
    pixkit::TPixIO io(image);
    io.SaveToFile(dir / name);
    ASSERT_FALSE(io.Aborting());
  }
  std::string Path(const std::string& name) { return (dir / name).string(); }
  // One line per frame: "WxH delay" as ImageMagick reads the file (for WebP the canvas size:
  // its frames store only the rectangle that changed).
  std::string Identify(const std::string& name) {
    const char* size = name.ends_with(".webp") ? "%Wx%H" : "%wx%h";
    auto r =
        RunCommand("identify -format '" + std::string(size) + " %T\\n' " + ShellQuote(Path(name)));
    return r.exitCode == 0 ? r.output : "identify failed: " + r.output;
  }
  qbtest::ScratchDir dir;
};

TEST_F(CliPackTest, EveryFrameOfEveryInputInOrder) {
  if (!qbtest::HaveTool("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  const struct {
    std::vector<std::string> args; // after "pack OUT"
    const char* out;
    const char* frames;
  } cases[] = {
      {{"wide.png", "two.gif", "small.bmp", "--delays", "100,250"},
       "anim.gif",
       "40x20 10\n40x20 25\n40x20 25\n10x10 25\n"},
      {{"wide.png", "--delay", "70"}, "one.gif", "40x20 7\n"},
      {{"small.bmp", "wide.png"}, "two.ico", "10x10 0\n40x20 0\n"},
      {{"wide.png", "--sizes", "16,32,48"}, "sizes.ico", "16x16 0\n32x32 0\n48x48 0\n"},
      // WebP frames sit on a canvas as large as the largest frame; frames of an animation
      // keep their own delays, others show 100 ms.
      {{"two.gif", "small.bmp", "--lossless"}, "anim.webp", "40x20 10\n40x20 10\n40x20 10\n"},
      {{"wide.png", "two.gif", "--delays", "30,40", "--quality", "50"},
       "delays.webp",
       "40x20 3\n40x20 4\n40x20 4\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pack", Path(c.out)};
    for (const std::string& a : c.args) args.push_back(a[0] == '-' || isdigit(a[0]) ? a : Path(a));
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << c.out << ": " << r.output;
    EXPECT_EQ(Identify(c.out), c.frames) << c.out;
  }
}

// --loop counts showings: N showings store N - 1 repeats, one showing stores no extension.
TEST_F(CliPackTest, LoopCountsShowings) {
  const struct {
    std::vector<std::string> option;
    int stored; // the loop count read back; -1: no looping extension
  } cases[] = {{{}, 0},
               {{"--loop", "0"}, 0},
               {{"--loop", "3"}, 2},
               {{"--loop", "65536"}, 65535},
               {{"--loop", "1"}, -1},
               {{"--loop", "none"}, -1}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pack", Path("l.gif"), Path("wide.png"), Path("small.bmp")};
    args.insert(args.end(), c.option.begin(), c.option.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    pixkit::TPixIO io;
    io.Params().SetImageIndex(1);
    io.LoadFromFile(Path("l.gif"));
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().GIF_LoopCount, c.stored) << (c.option.empty() ? "" : c.option[1]);
    EXPECT_EQ(io.Params().ImageCount(), 2);
  }
}

// unpack and info --all read an animation's frames in one pass; each frame is the one a load
// of that frame alone gives.
TEST_F(CliPackTest, UnpackGivesEachFrameAsItShows) {
  // pack keeps the inputs' sizes; frames 1 and 2 cover part of frame 0.
  ASSERT_EQ(Cli({"pack", Path("anim.gif"), Path("wide.png"), Path("small.bmp"), Path("small.bmp"),
                 Path("wide.png")})
                .exitCode,
            0);
  auto r = Cli({"unpack", Path("anim.gif"), Path("f%d.png")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = Cli({"info", "--all", Path("anim.gif")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (int k = 0; k < 4; ++k) {
    pixkit::TPixIO alone, unpacked;
    alone.Params().SetImageIndex(k);
    alone.LoadFromFile(Path("anim.gif"));
    unpacked.LoadFromFile(Path("f" + std::to_string(k) + ".png"));
    ASSERT_FALSE(alone.Aborting() || unpacked.Aborting()) << k;
    EXPECT_EQ(qbtest::RgbBytes(*unpacked.PxBitmap()), qbtest::RgbBytes(*alone.PxBitmap())) << k;
  }
}

// Animated PNG and WebP keep every frame (equal ones too), the times and the showings.
TEST_F(CliPackTest, AnimatedPngAndWebp) {
  for (const char* out : {"anim.png", "anim.webp"}) {
    SCOPED_TRACE(out);
    auto r = Cli({"pack", Path(out), Path("wide.png"), Path("two.gif"), Path("small.bmp"),
                  "--delays", "30,40,50", "--loop", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const int delays[] = {30, 40, 50, 50};
    for (int k = 0; k < 4; ++k) {
      pixkit::TPixIO io;
      io.Params().SetImageIndex(k);
      ASSERT_TRUE(io.LoadFromFile(Path(out))) << k;
      EXPECT_EQ(io.Params().ImageCount(), 4);
      EXPECT_EQ(io.Params().ImageDelayTime(), delays[k]);
      EXPECT_EQ(io.PxBitmap()->Width(), 40);
      EXPECT_EQ(std::string(out) == "anim.png" ? io.Params().PNG_LoopCount
                                               : io.Params().WEBP_LoopCount,
                3);
    }
  }
}

TEST_F(CliPackTest, BadUsageAndFailures) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"pack", Path("o.gif")}, 2, "at least one input"},
      {{"pack", Path("o.bmp"), Path("wide.png")}, 2, ".tif, .gif, .png, .webp or .ico"},
      {{"pack", Path("o.gif"), Path("wide.png"), "--lossless"}, 2, "for .webp"},
      {{"pack", Path("o.gif"), Path("wide.png"), "--quality", "50"}, 2, "for .tif and .webp"},
      {{"pack", Path("o.gif"), Path("wide.png"), "--sizes", "16"}, 2, "for .ico"},
      {{"pack", Path("o.ico"), Path("wide.png"), "--delay", "10"}, 2, "for .gif, .png and .webp"},
      {{"pack", Path("o.ico"), Path("wide.png"), "--sizes", "16,300"}, 2, "--sizes"},
      {{"pack", Path("o.gif"), Path("wide.png"), "--delays", "10,x"}, 2, "--delays"},
      {{"pack", Path("o.gif"), Path("wide.png"), "--delay", "10,20"}, 2, "--delay"},
      {{"pack", Path("o.gif"), Path("wide.png"), "--loop", "-1"}, 2, "--loop needs"},
      {{"pack", Path("o.gif"), Path("wide.png"), "--loop", "65537"}, 2, "--loop needs"},
      {{"pack", Path("o.gif"), Path("wide.png"), "--loop"}, 2, "--loop needs"},
      {{"pack", Path("o.ico"), Path("wide.png"), "--loop", "2"},
       2,
       "--loop is for .gif, .png and .webp"},
      {{"pack", Path("o.gif"), Path("wide.png"), Path("missing.png")}, 1, "cannot open"},
  };
  for (const auto& c : cases) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "o.gif") || fs::exists(dir / "o.ico")) << c.message;
  }
  // Entries above 256 pixels do not fit an icon; --sizes makes them fit.
  Write("big.png", 300, 300, 0x123456);
  auto r = Cli({"pack", Path("o.ico"), Path("big.png")});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("256 x 256"), std::string::npos) << r.output;
  EXPECT_EQ(Cli({"pack", Path("o.ico"), Path("big.png"), "--sizes", "256"}).exitCode, 0);
}

} // namespace

// quiverbook-cli: TIFF compression options of convert, and pack.
#include <gtest/gtest.h>

#include <filesystem>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace fs = std::filesystem;
using namespace pixkit;

namespace {

// Checks how the tool writes TIFF files: convert with each compression name, and pack, which joins
// the frames of several inputs into one file. Png makes small inputs of known size, Cli runs the
// tool, and the results are loaded with the library to read back the compression, frame count and
// widths. Bad options must give exit code 2, an unreadable input 1.
qbtest::CommandResult Cli(const std::vector<std::string>& args) {
  std::string line = qbtest::ShellQuote(QB_CLI_PATH);
  for (const std::string& a : args) line += " " + qbtest::ShellQuote(a);
  return qbtest::RunCommand(line);
}

fs::path Png(const qbtest::ScratchDir& dir, const std::string& name, int w, int h) {
  TPixIO io;
  io.PxBitmap()->Allocate(w, h, px24RGB);
  // The sizes used here stay small enough for the colour bytes: at 9 x 7 the largest values are 8
  // * 20 = 160 and 6 * 30 = 180.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) io.PxBitmap()->SetPixels(x, y, CreateRGB(uint8_t(x * 20), uint8_t(y * 30), 200));
  const fs::path p = dir / name;
  io.SaveToFile(p);
  return p;
}

} // namespace

TEST(CliTiff, ConvertWritesEachCompression) {
  qbtest::ScratchDir dir;
  const fs::path in = Png(dir, "in.png", 9, 7);
  struct Case {
    const char* scheme;
    TIOTIFFCompression read;
  } cases[] = {{"none", ioTIFF_UNCOMPRESSED}, {"lzw", ioTIFF_LZW},   {"packbits", ioTIFF_PACKBITS},
               {"deflate", ioTIFF_ZIP},       {"jpeg", ioTIFF_JPEG}, {"g3", ioTIFF_G3FAX1D},
               {"g4", ioTIFF_G4FAX}};
  for (const Case& c : cases) {
    const fs::path out = dir / (std::string(c.scheme) + ".tif");
    // The quality goes with each scheme, not just jpeg, so the others must accept the option too.
    const auto r = Cli({"convert", in.string(), out.string(), "--compress", c.scheme, "--quality", "60"});
    ASSERT_EQ(r.exitCode, 0) << c.scheme << ": " << r.output;
    TPixIO io;
    ASSERT_TRUE(io.LoadFromFile(out)) << c.scheme;
    EXPECT_EQ(io.Params().TIFF_Compression, c.read) << c.scheme;
    // Only the width is compared, because jpeg is lossy and the two fax schemes hold black and
    // white only.
    EXPECT_EQ(io.PxBitmap()->Width(), 9);
  }
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--compress", "zstd"}, {"--compress"}, {"--quality", "0"},
        {"--quality", "101"}, {"--quality", "x"}}) {
    // The rest of the command is valid, so the appended option is the only cause for exit code 2.
    std::vector<std::string> args = {"convert", in.string(), (dir / "x.tif").string()};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_EQ(Cli(args).exitCode, 2) << bad[0];
  }
}

TEST(CliTiff, PackWritesEveryFrameOfTheInputs) {
  qbtest::ScratchDir dir;
  const fs::path a = Png(dir, "a.png", 5, 4), b = Png(dir, "b.png", 6, 3);
  const fs::path two = dir / "two.tif";
  ASSERT_EQ(Cli({"pack", two.string(), a.string(), b.string()}).exitCode, 0);
  const fs::path all = dir / "all.tif";
  // The first input already holds two frames, so the result has 2 + 1 = 3, in the order of the
  // arguments: widths 5, 6 and 5.
  const auto r = Cli({"pack", all.string(), two.string(), a.string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(CountFileFrames(all), 3);
  const int widths[] = {5, 6, 5};
  for (int k = 0; k < 3; ++k) {
    TPixIO io;
    // The index must be set before loading, as it selects the frame that LoadFromFile reads.
    io.Params().SetImageIndex(k);
    ASSERT_TRUE(io.LoadFromFile(all));
    EXPECT_EQ(io.PxBitmap()->Width(), widths[k]) << k;
  }
  // An output that is not a TIFF and an empty input list are usage errors; an input that does not
  // exist is a failure at run time.
  EXPECT_EQ(Cli({"pack", (dir / "x.bmp").string(), a.string()}).exitCode, 2);
  EXPECT_EQ(Cli({"pack", (dir / "x.tif").string()}).exitCode, 2);
  EXPECT_EQ(Cli({"pack", (dir / "x.tif").string(), (dir / "missing.png").string()}).exitCode, 1);
  EXPECT_FALSE(fs::exists(dir / "x.tif"));
}

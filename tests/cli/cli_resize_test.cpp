// quiverbook-cli convert --resize: sizes, filters and bad requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/pxbitmaps.h"
#include "support/qbtest.h"

namespace fs = std::filesystem;
using namespace pixkit;

namespace {

// Runs the convert command with --resize on one 40 x 20 single-colour bitmap, which SetUp saves
// afresh for each test. Cli quotes each argument into a shell line and returns the exit code and
// output. One test reloads the result to check its size and colour; the other expects exit code 2
// and no output file.
class CliResizeTest : public ::testing::Test {
protected:
  void SetUp() override {
    TPxBitmap image(40, 20, px24RGB, double(0x336699));
    source = dir / "source.bmp";
    ASSERT_TRUE(image.SaveToFile(source));
  }
  static qbtest::CommandResult Cli(const std::vector<std::string>& args) {
    std::string line = qbtest::ShellQuote(QB_CLI_PATH);
    for (const std::string& a : args) line += " " + qbtest::ShellQuote(a);
    return qbtest::RunCommand(line);
  }
  qbtest::ScratchDir dir;
  fs::path source;
};

TEST_F(CliResizeTest, ResizesWithEveryFilter) {
  // A zero side follows the 40:20 shape of the source: 20x0 gives 20 * 20 / 40 = 10 rows, and 0x40
  // gives 40 * 40 / 20 = 80 columns.
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {"10x5", {10, 5}},           {"10x5:none", {10, 5}},     {"80x7:triangle", {80, 7}},
      {"3x9:bicubic", {3, 9}},     {"16x8:lanczos3", {16, 8}}, {"20x0:mitchell", {20, 10}},
      {"0x40:triangle", {80, 40}},
  };
  for (auto [arg, size] : cases) {
    SCOPED_TRACE(arg);
    const fs::path out = dir / "out.bmp";
    auto r = Cli({"convert", source.string(), out.string(), "--resize", arg});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    TPxBitmap result;
    ASSERT_TRUE(result.LoadFromFile(out));
    EXPECT_EQ(result.Width(), size.first);
    EXPECT_EQ(result.Height(), size.second);
    // A flat image must keep its colour under each filter, even in the last column. Red is the low
    // byte, so 0x336699 reads back as 0x99, 0x66, 0x33.
    EXPECT_EQ(result.GetPixels(result.Width() - 1, 0), CreateRGB(0x99, 0x66, 0x33));
  }
}

TEST_F(CliResizeTest, BadRequestsAreUsageErrors) {
  for (const char* arg :
       {"10", "10x", "x5", "0x0", "-3x4", "10x5:box", "10x5:", "1e3x4", "2000000x2", "10x5x3"}) {
    auto r = Cli({"convert", source.string(), (dir / "o.bmp").string(), "--resize", arg});
    EXPECT_EQ(r.exitCode, 2) << arg << ": " << r.output;
  }
  auto r = Cli({"convert", source.string(), (dir / "o.bmp").string(), "--resize"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  // One check at the end covers both the loop and the call without a value, as they share this
  // output path.
  EXPECT_FALSE(fs::exists(dir / "o.bmp"));
}

} // namespace

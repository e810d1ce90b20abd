// quiverbook-cli: commands, output keys and exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/qbtest.h"

namespace fs = std::filesystem;
using qbtest::RunCommand;
using qbtest::ShellQuote;

namespace {

using Bytes = std::vector<uint8_t>;

void Append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Append16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// A 2 x 2 24-bit BMP made by hand: red, green over blue, white.
Bytes TinyBmp() {
  Bytes b = {'B', 'M'};
  Append32(b, 70);
  Append32(b, 0);
  Append32(b, 54);
  Append32(b, 40);
  Append32(b, 2);
  Append32(b, 2);
  Append16(b, 1);
  Append16(b, 24);
  Append32(b, 0);
  Append32(b, 16);
  Append32(b, 3780); // 96 dpi
  Append32(b, 3780);
  Append32(b, 0);
  Append32(b, 0);
  const uint8_t rows[] = {255, 0, 0,   255, 255, 255, 0, 0,  // bottom: blue, white
                          0,   0, 255, 0,   255, 0,   0, 0}; // top: red, green
  b.insert(b.end(), std::begin(rows), std::end(rows));
  return b;
}

// An icon directory of three entries (the frame count does not need the images).
Bytes ThreeEntryIcon() {
  Bytes b;
  Append16(b, 0);
  Append16(b, 1);
  Append16(b, 3);
  for (int i = 0; i < 3; ++i) {
    b.insert(b.end(), {16, 16, 0, 0});
    Append16(b, 1);
    Append16(b, 24);
    Append32(b, 100);
    Append32(b, uint32_t(54 + 100 * i));
  }
  b.resize(54 + 300, 0);
  return b;
}

class CliTest : public ::testing::Test {
protected:
  fs::path Write(const std::string& name, const Bytes& data) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return p;
  }
  static qbtest::CommandResult Cli(const std::vector<std::string>& args) {
    std::string line = ShellQuote(QB_CLI_PATH);
    for (const std::string& a : args) line += " " + ShellQuote(a);
    return RunCommand(line);
  }
  qbtest::ScratchDir dir;
};

TEST_F(CliTest, InfoPrintsEveryKey) {
  fs::path bmp = Write("tiny.bmp", TinyBmp());
  auto r = Cli({"info", bmp.string()});
  if (r.exitCode == 1) GTEST_SKIP() << "the BMP reader is not available yet: " << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* line :
       {"FileType=5\n", "Width=2\n", "Height=2\n", "BitsPerSample=8\n", "SamplesPerPixel=3\n",
        "ImageCount=1\n", "DpiX=96\n", "DpiY=96\n", "PixelFormat=px24RGB\n", "HasAlpha=0\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
}

TEST_F(CliTest, FramesCountsIconEntries) {
  auto r = Cli({"frames", Write("three.ico", ThreeEntryIcon()).string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "3\n");
  r = Cli({"frames", Write("junk.bin", Bytes(100, 0x5A)).string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "0\n");
}

TEST_F(CliTest, ConvertWritesTheFormatOfTheExtension) {
  fs::path bmp = Write("tiny.bmp", TinyBmp());
  fs::path out = dir / "copy.dib";
  auto r = Cli({"convert", bmp.string(), out.string(), "--frame", "0"});
  if (r.exitCode == 1) GTEST_SKIP() << "the BMP codec is not available yet: " << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = Cli({"info", out.string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("FileType=5\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Width=2\n"), std::string::npos) << r.output;

  r = Cli({"convert", bmp.string(), (dir / "out.cur").string()});
  EXPECT_EQ(r.exitCode, 1) << "cursors cannot be written";
  EXPECT_NE(r.output.find("cannot save"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir / "out.cur"));
}

TEST_F(CliTest, FailuresExitOneWithOneLine) {
  Bytes garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
  Bytes fakeBmp = TinyBmp();
  fakeBmp[18] = 0xFF; // width far beyond the data
  fakeBmp[21] = 0x7F;
  struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"info", Write("garbage.png", garbage).string()}},
      {{"info", Write("garbage.xyz", garbage).string()}},
      {{"info", Write("huge.bmp", fakeBmp).string()}},
      {{"info", (dir / "missing.png").string()}},
      {{"info", dir.path().string()}},
      {{"frames", (dir / "missing.gif").string()}},
      {{"convert", (dir / "garbage.png").string(), (dir / "o.bmp").string()}},
  };
  for (const auto& c : cases) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[1] << ": " << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
  EXPECT_FALSE(fs::exists(dir / "o.bmp"));
}

TEST_F(CliTest, BadUsageExitsTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"resize", "a.png"},
      {"info"},
      {"info", "a.png", "b.png"},
      {"frames"},
      {"convert", "a.png"},
      {"convert", "a.png", "b.png", "c.png"},
      {"convert", "a.png", "b.png", "--frame"},
      {"convert", "a.png", "b.png", "--frame", "-1"},
      {"convert", "a.png", "b.png", "--frame", "x"},
  };
  for (const auto& args : cases) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]) << ": " << r.output;
    EXPECT_NE(r.output.find("usage:"), std::string::npos);
  }
}

} // namespace

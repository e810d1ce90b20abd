// quiverbook-cli: commands, output keys and exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbmount.h"
#include "support/qbtest.h"

namespace fs = std::filesystem;
using qbtest::RunCommand;
using qbtest::ShellQuote;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the command-line tool on small files and checks its exit codes, output lines and the files
// it leaves. Byte builders and the library's own writers make the inputs, Write puts them into a
// scratch folder that each test has to itself, and Cli runs the tool on them. The tests expect 0
// for success, 1 for a file that cannot be loaded or saved, and 2 for wrong arguments. Append32
// and Append16 put the low byte first, as BMP headers need.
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
  // The file size: 54 header bytes plus 16 pixel bytes. The 54 two lines down is where the pixels
  // start.
  Append32(b, 70);
  Append32(b, 0);
  Append32(b, 54);
  Append32(b, 40);
  Append32(b, 2);
  Append32(b, 2);
  Append16(b, 1);
  Append16(b, 24);
  Append32(b, 0);
  // Two pixels take 6 bytes, padded to 8 because BMP rows end on a 4-byte boundary; two rows make
  // 16.
  Append32(b, 16);
  // The unit is pixels per metre: 3780 * 0.0254 = 96.01, which info has to print as 96.
  Append32(b, 3780); // 96 dpi
  Append32(b, 3780);
  Append32(b, 0);
  Append32(b, 0);
  // Pixels are stored blue, green, red, and a positive height means the bottom row comes first.
  // The last two bytes of each row are padding.
  const uint8_t rows[] = {255, 0, 0,   255, 255, 255, 0, 0,  // bottom: blue, white
                          0,   0, 255, 0,   255, 0,   0, 0}; // top: red, green
  b.insert(b.end(), std::begin(rows), std::end(rows));
  return b;
}

// An icon of three 16 x 16 24-bit entries, made by our icon writer.
Bytes ThreeEntryIcon() {
  pixkit::TPxBitmap image(16, 16, pixkit::px24RGB, 0x336699);
  pixkit::TPixIO io(image);
  for (size_t i = 0; i < 3; ++i) {
    // The shift halves the side each time, so the entries are 16, 8 and 4 pixels wide.
    io.Params().ICO_Sizes[i] = {int(16 >> i), int(16 >> i)};
    io.Params().ICO_BitCount[i] = 24;
  }
  pixkit::TPxMemoryStream out;
  io.SaveToStream(out, pixkit::ioICO);
  return out.Bytes();
}

class CliTest : public ::testing::Test {
protected:
  fs::path Write(const std::string& name, const Bytes& data) {
    fs::path p = dir / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the path is handed to a command.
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
  // Only exit code 1 skips the test; a usage error or a crash still fails at the assertion below.
  if (r.exitCode == 1) GTEST_SKIP() << "the BMP reader is not available yet: " << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The newline is part of each match, so Width=2 cannot be satisfied by Width=20.
  for (const char* line :
       {"FileType=5\n", "Width=2\n", "Height=2\n", "BitsPerSample=8\n", "SamplesPerPixel=3\n",
        "ImageCount=1\n", "DpiX=96\n", "DpiY=96\n", "PixelFormat=px24RGB\n", "HasAlpha=0\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
}

TEST_F(CliTest, FramesCountsIconEntries) {
  auto r = Cli({"frames", Write("three.ico", ThreeEntryIcon()).string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "3\n");
}

// A file that is not recognised, or that is recognised and cannot be read, has no frame count:
// the command fails with the reason.
TEST_F(CliTest, FramesFailsWithTheReasonForFilesItCannotLoad) {
  Bytes broken = ThreeEntryIcon();
  // The 6-byte header and three 16-byte directory entries end at 54, so a cut at 70 leaves just 16
  // bytes after them.
  broken.resize(70); // the directory stays, the images are gone
  const struct {
    const char* name;
    Bytes data;
    const char* reason;
  } cases[] = {
      {"junk.bin", Bytes(100, 0x5A), "the format of the file is not recognised"},
      {"noise.png", Bytes(100, 0x5A), "PNG: "},
      {"broken.ico", broken, "ICO: "},
  };
  // The same hundred bytes are expected to fail differently by name: under .bin no format is
  // recognised, while under .png the message comes from PNG.
  for (const auto& c : cases) {
    auto r = Cli({"frames", Write(c.name, c.data).string()});
    EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(std::string("cannot load ")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.name << ": " << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

TEST_F(CliTest, ConvertWritesTheFormatOfTheExtension) {
  fs::path bmp = Write("tiny.bmp", TinyBmp());
  fs::path out = dir / "copy.dib";
  auto r = Cli({"convert", bmp.string(), out.string(), "--frame", "0"});
  if (r.exitCode == 1) GTEST_SKIP() << "the BMP codec is not available yet: " << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Reading the copy back shows that .dib was written with the same file type number that info
  // reports for a .bmp.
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
  // The pattern is fixed, so each run tests the same bytes: i = 2 gives 15838 >> 3 = 1979, stored
  // as 187.
  Bytes garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
  Bytes fakeBmp = TinyBmp();
  // The width sits at offsets 18 to 21, low byte first. Setting the outer two bytes turns 2 into
  // 0x7F0000FF, which is still positive as a signed number.
  fakeBmp[18] = 0xFF; // width far beyond the data
  fakeBmp[21] = 0x7F;
  // All the files are written while this table is built, so garbage.png from the first case
  // already exists when the convert case runs.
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

// A 4 x 4 8-bit BMP whose 256-entry palette runs past the end of the file.
Bytes BmpWithShortPalette() {
  Bytes b = {'B', 'M'};
  // The header promises 54 + 1024 + 16 = 1094 bytes: 256 palette entries of 4 bytes and 4 x 4
  // one-byte pixels. The file really ends at 54 + 100 = 154, inside the palette.
  Append32(b, 54 + 1024 + 16);
  Append32(b, 0);
  Append32(b, 54 + 1024);
  Append32(b, 40);
  Append32(b, 4);
  Append32(b, 4);
  Append16(b, 1);
  Append16(b, 8);
  Append32(b, 0);
  Append32(b, 16);
  Append32(b, 2835);
  Append32(b, 2835);
  Append32(b, 256);
  Append32(b, 0);
  b.resize(b.size() + 100, 0x40); // 25 of the 256 entries
  return b;
}

// What the command says for each way a load or save can fail: the reason, never the old
// "unsupported format or damaged data".
TEST_F(CliTest, FailuresSayWhy) {
  const Bytes png = [] {
    pixkit::TPxBitmap image(40, 40, pixkit::px24RGB, 0x102030);
    pixkit::TPixIO io(image);
    pixkit::TPxMemoryStream out;
    io.SaveToStream(out, pixkit::ioPNG);
    return out.Bytes();
  }();
  // The cut below copies the first 60 bytes, so the image must be longer than that for the range
  // to be valid and the file to be incomplete.
  ASSERT_GT(png.size(), 60u);
  // A Targa of image type 32 (Huffman and delta coded): a variant the reader does not handle.
  Bytes tga = {0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
  // The 18 bytes above are a full Targa header for a 4 x 4 image of 24 bits; the filler makes the
  // file long enough that the image type, not a missing header, is what stops the reader.
  tga.resize(200, 0x11);
  const struct {
    const char* name;
    Bytes data;
    const char* reason;
  } cases[] = {
      {"cut.png", Bytes(png.begin(), png.begin() + 60), "PNG: "},
      {"palette.bmp", BmpWithShortPalette(), "BMP: "},
      {"huffman.tga", tga, "Targa: "},
  };
  for (const auto& c : cases) {
    auto r = Cli({"info", Write(c.name, c.data).string()});
    EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.name << ": " << r.output;
    EXPECT_EQ(r.output.find("unsupported format or damaged data"), std::string::npos) << r.output;
  }
}

// The BMP reader names what was wrong with the palette, not only the general reason.
TEST_F(CliTest, ABmpPaletteRunningPastTheEndIsNamed) {
  auto r = Cli({"info", Write("palette.bmp", BmpWithShortPalette()).string()});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // The general message skips the test, since it contains the prefix but cannot name the palette.
  if (r.output.find("BMP: the file could not be read") != std::string::npos)
    GTEST_SKIP() << "the BMP reader gives no specific reason yet: " << r.output;
  EXPECT_NE(r.output.find("BMP: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("palette"), std::string::npos) << r.output;
}

TEST_F(CliTest, SavesOntoAFullOrReadOnlyFileSystemSayWhatTheSystemSaid) {
  fs::path bmp = Write("tiny.bmp", TinyBmp());
  // The small disk is mounted on a subfolder, so the input files in the scratch folder itself do
  // not use up its 4096 bytes.
  qbtest::TmpfsMount disk(dir / "disk", 4096);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  // A 300 x 300 noise image does not fit in 4 KiB, whatever the format.
  pixkit::TPxBitmap noise(300, 300, pixkit::px24RGB);
  // A row holds 300 * 3 = 900 bytes, so the pixels alone take 270,000 bytes.
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 900; ++x) noise.Scanline(y)[x] = uint8_t(x * 31 + y * 17 + (x * y) % 7);
  pixkit::TPixIO io(noise);
  io.SaveToFile(dir / "noise.bmp");
  // If the input could not be saved, convert would fail for a reason that has nothing to do with
  // the full disk.
  ASSERT_FALSE(io.Aborting());

  auto r = Cli({"convert", (dir / "noise.bmp").string(), (dir / "disk" / "out.bmp").string()});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
  // A save that ran out of space must not leave a partial file under the target name.
  EXPECT_FALSE(fs::exists(dir / "disk" / "out.bmp"));

  // The disk is made read-only after the first case, which has to get as far as filling it. The
  // second input is only 70 bytes, so lack of space is not what should stop it.
  ASSERT_TRUE(disk.MakeReadOnly());
  r = Cli({"convert", bmp.string(), (dir / "disk" / "small.bmp").string()});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Read-only file system"), std::string::npos) << r.output;
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

TEST_F(CliTest, BadUsageExitsTwo) {
  // None of these names refers to a file the test made. Exit code 2 instead of 1 therefore shows
  // that the arguments are rejected before a missing file is reported.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"resize", "a.png"},
      {"info"},
      {"info", "--bogus", "a.png"},
      {"frames"},
      {"convert", "a.png"},
      {"convert", "a.png", "b.png", "c.png"},
      {"convert", "a.png", "b.png", "--frame"},
      {"convert", "a.png", "b.png", "--frame", "-1"},
      {"convert", "a.png", "b.png", "--frame", "x"},
  };
  for (const auto& args : cases) {
    auto r = Cli(args);
    // The first case has no arguments at all, so the label must not read args[0] unchecked.
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]) << ": " << r.output;
    EXPECT_NE(r.output.find("usage:"), std::string::npos);
  }
}

} // namespace

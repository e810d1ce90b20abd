// quiverbook-cli convert (options, standard streams, batch) and unpack.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/pxparallel.h"
#include "cli/clitest.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace fs = std::filesystem;
using qbtest::ReadFileBytes;
using qbtest::RunCommand;
using qbtest::ShellQuote;

namespace {

using clitest::Cli;
using clitest::CliLine;

// A 24 x 16 image of many colours; Seed makes each one different. With alpha, the left half is
// half transparent.
void WriteImage(const fs::path& file, int seed, bool alpha = false) {
  pixkit::TPxBitmap image(24, 16, pixkit::px24RGB);
  // Each row is 72 bytes, three for each of 24 pixels. Sums wrap modulo 256: with seed 1 the first
  // byte is 37 and the last, at x 71 and y 15, is 1253, stored as 229.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 72; ++x) image.Scanline(y)[x] = uint8_t(x * 11 + y * 29 + seed * 37);
  if (alpha)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 12; ++x) image.SetAlpha(x, y, 128);
  pixkit::TPixIO io(image);
  io.SaveToFile(file);
  // A failed ASSERT returns from this helper alone. The calling test runs on and fails later at
  // its own checks.
  ASSERT_FALSE(io.Aborting()) << file;
}

// What a test needs to know about a written file. The defaults double as the result of a failed
// load: a width of 0 matches no expected width.
struct Loaded {
  int bitsPerPixel = 0; // as stored in the file
  bool alpha = false;
  int width = 0, height = 0;
  std::set<uint32_t> colours;
};

// Reads one frame back through the library, takes the stored depth and alpha, then converts the
// pixels to 24 bits to count distinct colours. On failure it returns the defaults and reports
// nothing itself.
Loaded Load(const fs::path& file, int frame = 0) {
  pixkit::TPixIO io;
  // The frame must be chosen before the load.
  io.Params().SetImageIndex(frame);
  Loaded r;
  if (!io.LoadFromFile(file, true) || io.Aborting()) return r;
  pixkit::TPxBitmap& image = *io.PxBitmap();
  // An 8-bit palette file gives 8 x 1 = 8, an RGBA file 8 x 4 = 32. This and the alpha check have
  // to come before the pixel format is changed below.
  r.bitsPerPixel = io.Params().BitsPerSample * io.Params().SamplesPerPixel;
  r.alpha = image.HasAlphaChannel(true);
  r.width = image.Width();
  r.height = image.Height();
  // With three bytes for each pixel, the 3 * x step below holds for every source depth, 1-bit
  // images included.
  image.SetPixelFormat(pixkit::px24RGB);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const uint8_t* p = image.Scanline(y) + 3 * x;
      // Packs the three bytes into one key, so 1, 2, 3 becomes 0x010203. The channel order does
      // not matter for counting.
      r.colours.insert(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
    }
  return r;
}

class CliConvertTest : public ::testing::Test {
protected:
  qbtest::ScratchDir dir;
};

TEST_F(CliConvertTest, DepthAndColoursChangeWhatIsWritten) {
  // The source has alpha, so the table can tell the options that keep it from those that drop it.
  WriteImage(dir / "in.png", 1, true);
  const struct {
    std::vector<std::string> options;
    const char* out;
    // The depth found in the file, which need not be the one asked for: --colors 16 with --depth
    // 24 still gives an 8-bit palette file.
    int bitsPerPixel;
    bool alpha;
    // 384 is 24 x 16, one colour for each pixel, so the 24-bit and 32-bit rows set no real limit.
    size_t maxColours;
  } cases[] = {
      {{"--depth", "1"}, "d1.png", 1, false, 2},
      {{"--depth", "8"}, "d8.bmp", 8, false, 256},
      {{"--depth", "24"}, "d24.png", 24, false, 384},
      {{"--depth", "32"}, "d32.png", 32, true, 384},
      {{"--colors", "4"}, "c4.png", 8, true, 4},
      {{"--colors", "16", "--depth", "24"}, "c16.bmp", 8, false, 16},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert", (dir / "in.png").string(), (dir / c.out).string()};
    // The options follow both paths, so the tool must accept them after the file names.
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << c.out << ": " << r.output;
    Loaded out = Load(dir / c.out);
    EXPECT_EQ(out.width, 24) << c.out;
    EXPECT_EQ(out.bitsPerPixel, c.bitsPerPixel) << c.out;
    EXPECT_EQ(out.alpha, c.alpha) << c.out;
    EXPECT_LE(out.colours.size(), c.maxColours) << c.out;
    // The lower bound is 2 in every row, for example min(384, 2), so an output of one flat colour
    // fails even though it keeps within the upper limit.
    EXPECT_GE(out.colours.size(), std::min<size_t>(c.maxColours, 2)) << c.out;
  }
}

// --lossless keeps every pixel of a WebP; --quality trades size for fidelity.
TEST_F(CliConvertTest, WebpQualityAndLossless) {
  WriteImage(dir / "in.png", 1, true);
  const std::string in = (dir / "in.png").string();
  ASSERT_EQ(Cli({"convert", in, (dir / "exact.webp").string(), "--lossless"}).exitCode, 0);
  ASSERT_EQ(Cli({"convert", in, (dir / "q10.webp").string(), "--quality", "10"}).exitCode, 0);
  ASSERT_EQ(Cli({"convert", in, (dir / "q95.webp").string(), "--quality", "95"}).exitCode, 0);
  pixkit::TPixIO source, exact;
  ASSERT_TRUE(source.LoadFromFile(dir / "in.png"));
  ASSERT_TRUE(exact.LoadFromFile(dir / "exact.webp"));
  EXPECT_TRUE(exact.Params().WEBP_Lossless);
  // The comparison covers alpha too, and half of the source is half transparent.
  EXPECT_EQ(qbtest::RgbaBytes(*exact.PxBitmap()), qbtest::RgbaBytes(*source.PxBitmap()));
  EXPECT_LT(fs::file_size(dir / "q10.webp"), fs::file_size(dir / "q95.webp"));
}

TEST_F(CliConvertTest, BadOptionsAreUsageErrors) {
  // in.png is never created. Exit code 2 instead of 1 therefore shows that a usage error wins over
  // an input that cannot be opened.
  const std::string in = (dir / "in.png").string(), out = (dir / "out.png").string();
  // Each row breaks one rule. Among them: "-" as output has no extension to name a format, so it
  // needs --to; -j does not go with a single conversion; a batch needs --to and at least one
  // input, and does not take "-".
  const std::vector<std::vector<std::string>> cases = {
      {"convert", in, out, "--depth", "7"},
      {"convert", in, out, "--depth"},
      {"convert", in, out, "--colors", "1"},
      {"convert", in, out, "--colors", "257"},
      {"convert", in, out, "--colors", "x"},
      {"convert", in, "-"},
      {"convert", in, "-", "--to", "xyz"},
      {"convert", in, out, "-j", "2"},
      {"convert", "--out-dir", dir.path().string(), in},
      {"convert", "--to", "png", "--out-dir", dir.path().string()},
      {"convert", "--to", "png", "--out-dir", dir.path().string(), "-j", "0", in},
      {"convert", "--to", "png", "--out-dir", dir.path().string(), "-", in},
      {"convert", in, out, "--bogus"},
      {"convert", in, out, "--threads", "0"},
      {"convert", in, out, "--threads"},
  };
  for (const auto& args : cases) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << CliLine(args) << "\n" << r.output;
    EXPECT_NE(r.output.find("usage: quiverbook-cli convert"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));
  }
}

// A block the output format cannot hold is left out of a conversion that still succeeds, and
// the tool says so on stderr.
TEST_F(CliConvertTest, BlocksLeftOutAreReportedAsWarnings) {
  const fs::path in = dir / "big-xmp.png", out = dir / "out.jpg";
  {
    pixkit::TPxBitmap image(8, 8, pixkit::px24RGB, 0x336699);
    pixkit::TPixIO io(image);
    // A JPEG segment stores its length in 16 bits, at most 65535; a PNG chunk length has 32 bits.
    io.Params().XMP_Info.assign(70000, 'x'); // fits a PNG chunk, not a JPEG segment
    io.SaveToFile(in);
    ASSERT_FALSE(io.Aborting());
  }
  for (const std::string& target : {out.string(), std::string("-")}) {
    std::vector<std::string> args = {"convert", in.string(), target};
    // Standard output has no file extension, so the format has to be named.
    if (target == "-") args.insert(args.end(), {"--to", "jpg"});
    // Only stderr is collected (the image may go to stdout).
    const auto r = qbtest::RunCommand("{ " + CliLine(args) + " 2>&1 >/dev/null; }");
    // Redirections apply from left to right: stderr first takes over the captured stream, then
    // stdout goes to /dev/null. In the other order both would be lost and r.output would be empty.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("quiverbook-cli: warning: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("XMP packet of 70000 bytes"), std::string::npos) << r.output;
  }
  // The first round of the loop wrote this file; the second wrote to standard output.
  EXPECT_EQ(Load(out).width, 8);
  // Nothing left out, nothing said.
  const auto quiet = Cli({"convert", out.string(), (dir / "again.png").string()});
  // The XMP packet was already dropped when out.jpg was written, so this conversion has nothing to
  // leave out.
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.output, "");
}

// "-" reads standard input and writes standard output: the same bytes as through files.
TEST_F(CliConvertTest, StandardInputAndOutput) {
  WriteImage(dir / "in.png", 2);
  ASSERT_EQ(Cli({"convert", (dir / "in.png").string(), (dir / "file.bmp").string()}).exitCode, 0);
  // The tool is the last command of the pipe, so the shell returns its exit code and not that of
  // cat.
  auto r = RunCommand("cat " + ShellQuote((dir / "in.png").string()) + " | " +
                      CliLine({"convert", "-", "-", "--to", "bmp"}) + " > " +
                      ShellQuote((dir / "piped.bmp").string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFileBytes(dir / "piped.bmp"), ReadFileBytes(dir / "file.bmp"));

  // Unreadable data is a failed conversion, exit 1, not a usage error, and must leave no output
  // file behind.
  r = RunCommand("echo junk | " + CliLine({"convert", "-", (dir / "x.png").string()}));
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("cannot load standard input"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

// A batch in parallel writes the same bytes as one conversion at a time; a file that fails does
// not stop the others, and two inputs that would write the same output do not overwrite.
TEST_F(CliConvertTest, BatchMatchesOneByOneAndGoesOnAfterFailures) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    // Numbers divisible by 3 become BMP, the rest PNG; odd numbers get alpha. So img3 is a BMP
    // with alpha and img4 a PNG without. The stems differ, which keeps the twelve outputs apart.
    fs::path file = dir / ("img" + std::to_string(i) + (i % 3 ? ".png" : ".bmp"));
    WriteImage(file, i, i % 2 == 1);
    inputs.push_back(file.string());
  }
  fs::create_directory(dir / "single");
  for (const std::string& in : inputs) {
    fs::path out = dir / "single" / fs::path(in).filename().replace_extension("gif");
    // The batch below must use the same --resize, or the bytes could not match.
    ASSERT_EQ(Cli({"convert", in, out.string(), "--resize", "12x0"}).exitCode, 0) << in;
  }
  fs::create_directory(dir / "batch");
  std::vector<std::string> args = {
      "convert", "--to", "gif",      "--out-dir", (dir / "batch").string(),
      "-j",      "4",    "--resize", "12x0"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  auto r = Cli(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "") << "no progress when stderr is not a terminal";
  for (const std::string& in : inputs) {
    const std::string name = fs::path(in).filename().replace_extension("gif").string();
    EXPECT_EQ(ReadFileBytes(dir / "batch" / name), ReadFileBytes(dir / "single" / name)) << name;
  }

  fs::create_directory(dir / "mixed");
  fs::copy_file(inputs[1], dir / "img0.png"); // img0.bmp and img0.png both make img0.gif
  // img2 comes after both the missing file and the name clash, so its output shows that the batch
  // went on.
  r = Cli({"convert", "--to", "gif", "--out-dir", (dir / "mixed").string(), inputs[0],
           (dir / "missing.png").string(), (dir / "img0.png").string(), inputs[2]});
  // One failed input is enough to make the whole batch exit with 1.
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("cannot open " + (dir / "missing.png").string()), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("is already the output of " + inputs[0]), std::string::npos) << r.output;
  // The mixed batch has no --resize, so the files in "single" cannot serve as reference and img0
  // is converted afresh.
  ASSERT_EQ(Cli({"convert", inputs[0], (dir / "first.gif").string()}).exitCode, 0);
  // img0.png is a copy of img1 with other pixels, so an overwritten img0.gif would show up here.
  EXPECT_EQ(ReadFileBytes(dir / "mixed" / "img0.gif"), ReadFileBytes(dir / "first.gif"));
  EXPECT_TRUE(fs::exists(dir / "mixed" / "img2.gif"));
}

TEST_F(CliConvertTest, UnpackWritesEveryFrame) {
  ASSERT_TRUE(clitest::WriteThreeEntryIcon(dir / "three.ico", 0x224466));

  auto r = Cli({"unpack", (dir / "three.ico").string(), (dir / "f_%02d.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (int k = 0; k < 3; ++k) {
    Loaded frame = Load(dir / ("f_0" + std::to_string(k) + ".png"));
    // The entries are 16, 8 and 4 pixels wide, in file order; the numbers in the names start at 0.
    EXPECT_EQ(frame.width, 16 >> k) << k;
  }
  EXPECT_FALSE(fs::exists(dir / "f_03.png"));

  // As in printf, %% stands for one percent sign, so the third entry, 4 pixels wide, lands in
  // 100%_2.bmp.
  r = Cli({"unpack", (dir / "three.ico").string(), (dir / "100%%_%d.bmp").string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Load(dir / "100%_2.bmp").width, 4);
}

TEST_F(CliConvertTest, UnpackRefusesPatternsWithoutExactlyOneNumber) {
  WriteImage(dir / "in.png", 3);
  // The last pattern has a good number but an extension that names no format. The others have no
  // number, two of them, or a conversion that is refused.
  for (const char* pattern : {"f.png", "f_%s.png", "f_%d_%d.png", "f_%-3d.png", "f_%10d.png",
                              "f_%x.png", "f_%n.png", "f_%", "f_%d.xyz"}) {
    // The input exists and loads, so the pattern is the one thing left to refuse.
    auto r = Cli({"unpack", (dir / "in.png").string(), (dir / pattern).string()});
    EXPECT_EQ(r.exitCode, 2) << pattern << ": " << r.output;
    EXPECT_NE(r.output.find("usage: quiverbook-cli unpack"), std::string::npos) << r.output;
  }
  // Here the pattern is good and the input is missing: exit 1 instead of 2.
  auto r = Cli({"unpack", (dir / "missing.gif").string(), (dir / "f_%d.png").string()});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(fs::directory_iterator(dir.path()) != fs::directory_iterator(), true);
  EXPECT_FALSE(fs::exists(dir / "f_0.png"));
}

} // namespace

namespace {

// On a terminal the batch and pack draw a bar with the count and the ETA on stderr; stdout
// stays clean. `script` gives the tool a pseudo-terminal.
TEST(CliProgress, ABarIsDrawnOnlyOnATerminal) {
  if (!qbtest::HaveTool("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  qbtest::ScratchDir dir;
  WriteImage(dir / "a.png", 1);
  WriteImage(dir / "b.png", 2);
  fs::create_directory(dir / "out");
  const std::string batch = CliLine({"convert", "--to", "bmp", "--out-dir", (dir / "out").string(),
                                     (dir / "a.png").string(), (dir / "b.png").string()});
  const std::string pack = CliLine(
      {"pack", (dir / "p.gif").string(), (dir / "a.png").string(), (dir / "b.png").string()});
  for (const std::string& line : {batch, pack}) {
    // With -e, script returns the exit code of the command it runs; -q drops its own messages, and
    // /dev/null takes the transcript.
    auto r = RunCommand("script -qec " + ShellQuote(line) + " /dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Both commands have two inputs, so a finished bar reads 2/2 in either case.
    EXPECT_NE(r.output.find("] 2/2 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ETA"), std::string::npos) << r.output;
    // Through a pipe: nothing.
    r = RunCommand(line);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "") << line;
  }
}

} // namespace

namespace {

struct PngStream {
  int levelFlag = -1;    // FLEVEL of the zlib header: 0 (levels 0-1), 1 (2-5), 2 (6), 3 (7-9)
  std::set<int> filters; // filter types of the rows
  // Set last, after the image data has unpacked to exactly the expected size.
  bool ok = false;
};

// The zlib header and the row filter types of an 8-bit RGB PNG.
PngStream ReadPngStream(const fs::path& file) {
  // Walks the chunks, joins the image data and inflates it to reach the filter byte at the start
  // of each row. Checksums of the chunks are not verified.
  const std::vector<uint8_t> d = ReadFileBytes(file);
  PngStream s;
  std::vector<uint8_t> idat;
  uint32_t width = 0, height = 0;
  auto be32 = [&](size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
  };
  // Chunks start after the 8-byte signature. Each takes 12 bytes besides its data: length, type
  // and checksum, 4 bytes each.
  for (size_t at = 8; at + 12 <= d.size();) {
    const uint32_t n = be32(at);
    if (at + 12 + n > d.size()) return s;
    const std::string type(d.begin() + long(at + 4), d.begin() + long(at + 8));
    if (type == "IHDR") width = be32(at + 8), height = be32(at + 12);
    // One zlib stream may be split over several IDAT chunks, so they are joined before inflating.
    if (type == "IDAT")
      idat.insert(idat.end(), d.begin() + long(at + 8), d.begin() + long(at + 8 + n));
    // An IHDR holds 13 bytes, so the chunk after it starts at 8 + 12 + 13 = 33.
    at += 12 + n;
  }
  if (idat.size() < 2 || width == 0) return s;
  // The level is in the top two bits of the second header byte: 0x9C gives 2, 0xDA gives 3.
  s.levelFlag = idat[1] >> 6;
  // One filter byte, then three bytes for each pixel: 289 for a width of 96.
  const size_t stride = size_t(width) * 3 + 1;
  std::vector<uint8_t> raw(stride * height);
  uLongf size = uLongf(raw.size());
  // A stream that ends early can still return Z_OK, so the size is compared as well.
  if (uncompress(raw.data(), &size, idat.data(), uLong(idat.size())) != Z_OK || size != raw.size())
    return s;
  for (uint32_t y = 0; y < height; ++y) s.filters.insert(raw[y * stride]);
  s.ok = true;
  return s;
}

// convert writes PNG with adaptive row filters at level 7 unless --compress names a level; the
// pixels are the source's either way.
TEST(CliPng, AdaptiveFiltersAtTheChosenLevel) {
  qbtest::ScratchDir dir;
  pixkit::TPxBitmap photo(96, 64, pixkit::px24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96 * 3; ++x)
      photo.Scanline(y)[x] = uint8_t(x / 3 * 2 + y * 3 + (x % 3) * 40 + ((x * 7 + y * 13) % 5));
  pixkit::TPixIO(photo).SaveToFile(dir / "in.bmp");
  const struct {
    std::vector<std::string> options;
    // Level 7, the default, and level 9 share flag 3, so this value cannot tell them apart.
    int levelFlag;
  } cases[] = {
      {{}, 3}, {{"--compress", "6"}, 2}, {{"--compress", "3"}, 1}, {{"--compress", "9"}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options.size() << " options, flag " << c.levelFlag);
    std::vector<std::string> args = {"convert", (dir / "in.bmp").string(),
                                     (dir / "out.png").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = Cli(args);
    // Every case writes the same out.png. Stopping here keeps a failed run from being judged by
    // the file of the case before.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const PngStream s = ReadPngStream(dir / "out.png");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.levelFlag, c.levelFlag);
    EXPECT_GT(s.filters.size(), 1u) << "one filter for every row: not adaptive";
    pixkit::TPxBitmap back;
    ASSERT_TRUE(back.LoadFromFile(dir / "out.png"));
    for (int y = 0; y < 64; ++y)
      ASSERT_EQ(std::memcmp(back.Scanline(y), photo.Scanline(y), 96 * 3), 0) << "row " << y;
  }
  // A level is for PNG output only, and only 0 to 9.
  const std::string in = (dir / "in.bmp").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", in, (dir / "x.bmp").string(), "--compress", "5"},
        {"convert", in, (dir / "x.png").string(), "--compress", "12"},
        {"pack", (dir / "x.tif").string(), in, "--compress", "5"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << args[2] << ": " << r.output;
  }
}

// A batch with several jobs converts its files on several threads at once, as the closing line
// of --verbose reports (no speed is asserted: the machine may be busy with other work).
TEST(CliBatch, UsesMoreThanOneThread) {
  // With a single hardware thread the count of at least 2 threads checked below could not be
  // expected.
  if (pixkit::PxHardwareThreads() < 2) GTEST_SKIP() << "one core";
  qbtest::ScratchDir dir;
  pixkit::TPxBitmap image(512, 384, pixkit::px24RGB);
  uint32_t v = 1;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width() * 3; ++x) {
      // Unsigned arithmetic wraps, and v starts at 1, so the noise is the same on each run. The
      // shift keeps the top three bits, 0 to 7.
      v = v * 1103515245u + 12345u;
      image.Scanline(y)[x] = uint8_t((x / 3 + y) / 4 + (v >> 29));
    }
  std::vector<std::string> args = {"convert", "--to", "png", "--out-dir", (dir / "out").string(),
                                   "-j",      "4",    "-v"};
  fs::create_directory(dir / "out");
  for (int i = 0; i < 16; ++i) {
    // Changes one byte, so the sixteen inputs differ while the pattern is built once.
    image.Scanline(0)[0] = uint8_t(i);
    const fs::path file = dir / ("in" + std::to_string(i) + ".bmp");
    pixkit::TPixIO(image).SaveToFile(file);
    args.push_back(file.string());
  }
  auto r = Cli(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // failed starts at 9, so the 0 expected below has to come from the parsed line.
  unsigned files = 0, failed = 9, jobs = 0, threads = 0;
  double seconds = 0;
  // sscanf matches from the start of the output, so -v must print nothing before this line. All
  // five numbers must be read.
  ASSERT_EQ(std::sscanf(r.output.c_str(),
                        "quiverbook-cli: %u files, %u failed, in %lf s: %u jobs on %u threads",
                        &files, &failed, &seconds, &jobs, &threads),
            5)
      << r.output;
  EXPECT_EQ(files, 16u);
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(jobs, 4u);
  // jobs is the number asked for with -j, while threads is how many took part, so it may be lower
  // than 4 but not higher.
  EXPECT_GE(threads, 2u) << r.output;
  EXPECT_LE(threads, 4u) << r.output;
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(fs::exists(dir / "out" / ("in" + std::to_string(i) + ".png")));
}

} // namespace

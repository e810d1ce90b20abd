// The format table: every format's content test, frame count and parameter-only read, checked
// on files our own writers make, and the reasons that failed loads and saves report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "io/pixio_table.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "support/qbmount.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

void WriteAll(const fs::path& p, const Bytes& data) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// An 8 x 6 image of a few colours (so palette writers keep it exactly).
TPxBitmap Sample(int w = 8, int h = 6) {
  // Red takes 2 values and green 3, so there are at most 6 colours whatever the size. Small
  // palettes hold them without loss.
  TPxBitmap image(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixels(x, y, CreateRGB(uint8_t(x % 2 * 200), uint8_t(y % 3 * 100), 50));
  return image;
}

// The bytes our writer makes of an image in a format.
Bytes Encode(TIOFileType type, TPxBitmap image, const std::function<void(TIOParams&)>& setup = {}) {
  // The image is a by-value parameter, so the writer is attached to a copy that lives until the
  // function returns and the caller's bitmap is not involved.
  TPixIO io(image);
  if (setup) setup(io.Params());
  TPxMemoryStream out;
  io.SaveToStream(out, type);
  // A refused save is reported as an empty vector, which the callers check before they use the
  // bytes.
  if (io.Aborting()) return {};
  return out.Bytes();
}

// Three frames: a GIF inserted into through the table's page editor.
Bytes ThreeFrameGif() {
  Bytes gif = Encode(ioGIF, Sample());
  const TPxFormatRow* row = FindFormatRow(ioGIF);
  if (gif.empty() || !row || !row->Module->Pages.Insert) return {};
  TPxMemoryStream stream(gif);
  // Inserts at index 1 and then 2, each time behind the last frame. Insert has to return the new
  // frame count, 2 and then 3; any other result makes the fixture empty, which the tests report as
  // a failed writer.
  for (int k = 1; k < 3; ++k) {
    // The added frames are 5 x 3 and 6 x 3, smaller than the first one of 8 x 6, so the file has
    // frames of different sizes.
    TPxBitmap frame = Sample(4 + k, 3);
    TIOParams params;
    params.GIF_ImageIndex = k;
    bool aborting = false;
    TProgressRec progress(aborting);
    if (row->Module->Pages.Insert(stream, frame, params, progress) != k + 1) return {};
    // Insert leaves the stream position wherever its work ended; the next round has to read the
    // GIF from its first byte.
    stream.Seek(0);
  }
  return stream.Bytes();
}

// One 16 x 16 image is written at two sizes, which gives the file the two entries that its table
// row expects. The size and bit count arrays are parallel, so index 1 of both describes the 8 x 8
// entry.
Bytes TwoEntryIcon() {
  return Encode(ioICO, Sample(16, 16), [](TIOParams& p) {
    p.ICO_Sizes[0] = {16, 16};
    p.ICO_Sizes[1] = {8, 8};
    p.ICO_BitCount[0] = 24;
    p.ICO_BitCount[1] = 24;
  });
}

// A cursor: an icon whose type word says 2.
Bytes Cursor() {
  Bytes b = Encode(ioICO, Sample(16, 16));
  // Byte 2 is the low byte of the type word, 1 for an icon. The fixture is patched because saving
  // as ioCUR is refused, as the "no writer" case below shows. The size check keeps an empty result
  // of a failed save from being indexed.
  if (b.size() > 4) b[2] = 2;
  return b;
}

struct TFormatCase {
  const char* name;
  TIOFileType type;
  const char* extension;
  // A function and not the bytes themselves, so a file is encoded when a test body asks for it and
  // not while the suite is being registered.
  std::function<Bytes()> make;
  TIOFileType detected; // what the content alone says (WBMP has no signature)
  int frames;
};

std::vector<TFormatCase> FormatCases() {
  // The inner lambda copies t, because it is stored in the case and called long after the outer
  // call has returned.
  auto single = [](TIOFileType t) { return [t] { return Encode(t, Sample()); }; };
  return {
      {"BMP", ioBMP, ".bmp", single(ioBMP), ioBMP, 1},
      {"GIF", ioGIF, ".gif", single(ioGIF), ioGIF, 1},
      {"GIF3", ioGIF, ".gif", ThreeFrameGif, ioGIF, 3},
      {"JPEG", ioJPEG, ".jpg", single(ioJPEG), ioJPEG, 1},
      {"PCX", ioPCX, ".pcx", single(ioPCX), ioPCX, 1},
      {"ICO", ioICO, ".ico", TwoEntryIcon, ioICO, 2},
      {"CUR", ioCUR, ".cur", Cursor, ioCUR, 1},
      {"PNG", ioPNG, ".png", single(ioPNG), ioPNG, 1},
      {"TGA", ioTGA, ".tga", single(ioTGA), ioTGA, 1},
      {"PNM", ioPXM, ".ppm", single(ioPXM), ioPXM, 1},
      {"WBMP", ioWBMP, ".wbmp", single(ioWBMP), ioUnknown, 1},
  };
}

// The test framework finds this by argument type and uses it in its messages; without it a case
// would be printed as a dump of its raw bytes.
void PrintTo(const TFormatCase& c, std::ostream* os) {
  *os << c.name;
}

class FormatTableCase : public ::testing::TestWithParam<TFormatCase> {
protected:
  qbtest::ScratchDir dir;
};

TEST_P(FormatTableCase, ProbeCountAndParametersAgreeWithAFullLoad) {
  const TFormatCase& c = GetParam();
  const Bytes file = c.make();
  ASSERT_FALSE(file.empty()) << "our writer made nothing";

  TPxMemoryStream stream(file.data(), file.size());
  // The stream carries no name, so the answer rests on the content. WBMP gives ioUnknown here,
  // which is why the loads below are told the type.
  EXPECT_EQ(DetectStreamFormat(stream), c.detected);
  // Counting starts from a path, so the extension has to match the format under test.
  const fs::path path = dir / (std::string("f") + c.extension);
  WriteAll(path, file);
  EXPECT_EQ(CountFileFrames(path), c.frames);

  TPixIO full;
  ASSERT_TRUE(full.LoadFromBuffer(file.data(), int64_t(file.size()), c.type))
      << full.LastFailure().Describe();

  // The parameter read leaves the image alone and fills the block as the full load did.
  TPxBitmap untouched(2, 1, px8g);
  TPixIO info(untouched);
  ASSERT_TRUE(info.ParamsFromBuffer(file.data(), int64_t(file.size()), c.type))
      << info.LastFailure().Describe();
  EXPECT_EQ(untouched.Width(), 2);
  EXPECT_EQ(untouched.PixelFormat(), px8g);
  // The full load serves as the reference, so the test needs no table of expected depths and
  // resolutions for each format.
  const TIOParams &a = info.Params(), &b = full.Params();
  EXPECT_EQ(a.FileType, c.type);
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  EXPECT_EQ(a.BitsPerSample, b.BitsPerSample);
  EXPECT_EQ(a.SamplesPerPixel, b.SamplesPerPixel);
  EXPECT_EQ(a.ImageCount(), b.ImageCount());
  EXPECT_EQ(a.DpiX, b.DpiX);
  EXPECT_EQ(a.DpiY, b.DpiY);
  EXPECT_FALSE(info.LastFailure().Failed());
}

// With an image byte limit far below the image, a full load must fail, and a parameter read,
// which allocates no pixels, must still answer.
TEST_P(FormatTableCase, ParameterReadsNeedNoPixelBuffer) {
  const TFormatCase& c = GetParam();
  const Bytes file = c.make();
  ASSERT_FALSE(file.empty());
  TPxLimits& limits = PxGlobals().Limits;
  const TPxLimits saved = limits;
  // The limit is global and would leak into later tests. Both results are therefore kept in
  // variables and the old limits put back before the first check, with no assertion in between
  // that could leave early.
  limits.MaxImageBytes = 8;
  TPixIO full, info;
  const bool loaded = full.LoadFromBuffer(file.data(), int64_t(file.size()), c.type);
  const bool read = info.ParamsFromBuffer(file.data(), int64_t(file.size()), c.type);
  limits = saved;
  EXPECT_FALSE(loaded) << "the limit did not stop the full load";
  EXPECT_TRUE(read) << info.LastFailure().Describe();
  EXPECT_GT(info.Params().Width(), 0);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits. That is why the second GIF case is called GIF3.
INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatTableCase, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatTable, EveryRegisteredFormatHasOneRowInRegistryOrder) {
  std::vector<TIOFileType> rows;
  for (const TPxFormatRow& row : FormatRows()) {
    EXPECT_EQ(std::count_if(FormatRows().begin(), FormatRows().end(),
                            [&](const TPxFormatRow& r) { return r.FileType == row.FileType; }),
              1)
        << row.FileType;
    // Rows without a registry entry are allowed and left out here, though the uniqueness check
    // above still applies to them.
    if (FileFormatInfo(row.FileType)) rows.push_back(row.FileType);
  }
  std::vector<TIOFileType> registry;
  for (const TPxFileFormatInfo& info : FileFormatList())
    if (info.InternalFormat) registry.push_back(info.FileType);
  // Comparing the vectors checks order as well as membership: two swapped rows fail just like a
  // missing one.
  EXPECT_EQ(rows, registry);
  // A module names the format it sits in.
  for (const TPxFormatRow& row : FormatRows())
    if (row.Module) EXPECT_EQ(row.Module->FileType, row.FileType);
}

// A huge logical screen and frame with a few bytes of data: the parameter read reports the
// sizes without touching the pixels that a full read would have to compose.
TEST(FormatTable, GifParametersOfAHugeCanvasComeFromTheBlocksAlone) {
  // 0x60 0xEA is 0xEA60 = 60000 with the low byte first, for both sides of the screen. Composing
  // one such frame would mean 3.6 billion pixels.
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x60, 0xEA, 0x60, 0xEA, 0x80, 0, 0};
  gif.insert(gif.end(), {0, 0, 0, 255, 255, 255}); // two-colour global table
  for (int frame = 0; frame < 2; ++frame) {
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0}); // 60000 x 60000
    gif.insert(gif.end(), {2, 2, 0x4C, 0x01, 0});
  }
  gif.push_back(0x3B);
  TPixIO info;
  // Asks for the second frame, so the reader has to step over the data of the first one to find
  // its descriptor.
  info.Params().SetImageIndex(1);
  ASSERT_TRUE(info.ParamsFromBuffer(gif.data(), int64_t(gif.size()), ioGIF))
      << info.LastFailure().Describe();
  EXPECT_EQ(info.Params().Width(), 60000);
  EXPECT_EQ(info.Params().Height(), 60000);
  EXPECT_EQ(info.Params().ImageCount(), 2);
  // The reader owns its bitmap here, and a still empty bitmap shows that no canvas was allocated.
  EXPECT_TRUE(info.PxBitmap()->IsEmpty());
}

// ---- Failure reasons

struct TReasonCase {
  const char* name;
  std::function<void(TPixIO&)> run;
  TPxFailureCode code; // pxfNone: the reader chooses
  const char* text;    // the reason starts with this
};

TEST(FailureReasons, DispatchFailuresSayWhatWasMissing) {
  static const uint8_t junk[64] = {1, 2, 3};
  const Bytes gif = Encode(ioGIF, Sample());
  // The first four bytes are enough for the format to be recognised, so the reason names PSD
  // instead of saying that the content is unknown.
  const Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0,
                     0,   0,   1,   0,   8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  qbtest::ScratchDir dir;
  WriteAll(dir / "one.gif", gif);
  // The lambdas refer to junk, gif, psd and dir by reference, so these must be declared earlier
  // and outlive the list.
  const std::vector<TReasonCase> cases = {
      {"unknown content", [&](TPixIO& io) { io.LoadFromBuffer(junk, sizeof junk); }, pxfUnsupported,
       "the format of the file is not recognised"},
      {"no reader", [&](TPixIO& io) { io.LoadFromBuffer(psd.data(), int64_t(psd.size())); },
       pxfUnsupported, "PSD: no reader for this format"},
      {"no reader by name", [&](TPixIO& io) { io.LoadFromBuffer(junk, sizeof junk, ioJP2); },
       pxfUnsupported, "JPEG 2000: no reader for this format"},
      {"no writer",
       [&](TPixIO& io) {
         // Gives the object some pixels, so that the missing writer is the reason that gets
         // reported and not an empty image.
         io.PxBitmap()->Allocate(2, 2, px24RGB);
         TPxMemoryStream out;
         io.SaveToStream(out, ioCUR);
       },
       pxfUnsupported, "CUR: no writer for this format"},
      {"frame past the end", [&](TPixIO& io) { io.LoadFromFile(dir / "one.gif::5", true); },
       pxfNone, "GIF: frame 5"},
      {"unrecognised file",
       [&](TPixIO& io) {
         WriteAll(dir / "junk.xyz", Bytes(junk, junk + sizeof junk));
         io.LoadFromFile(dir / "junk.xyz", true);
       },
       pxfUnsupported, "the format of the file is not recognised"},
      {"parameters of nothing", [&](TPixIO& io) { io.ParamsFromBuffer(junk, sizeof junk); },
       pxfUnsupported, "the format of the file is not recognised"},
  };
  for (const TReasonCase& c : cases) {
    // A new object for each case, so a reason left by the previous one cannot satisfy the checks.
    TPixIO io;
    c.run(io);
    EXPECT_TRUE(io.Aborting()) << c.name;
    EXPECT_TRUE(io.LastFailure().Failed()) << c.name;
    if (c.code != pxfNone) EXPECT_EQ(io.LastFailure().Code, c.code) << c.name;
    // rfind with start 0 can match at the front alone, which makes this a test for a prefix; the
    // rest of the message is left free.
    EXPECT_EQ(io.LastFailure().Text.rfind(c.text, 0), 0u)
        << c.name << ": " << io.LastFailure().Text;
  }
}

TEST(FailureReasons, AFailedReadNamesItsFormatAndASuccessClearsTheReason) {
  const Bytes png = Encode(ioPNG, Sample(64, 64));
  ASSERT_GT(png.size(), 60u);
  // 60 bytes keep the 8-byte signature and the 25-byte header chunk, so the data are still
  // detected as PNG and the failure arises in the reader.
  const Bytes truncated(png.begin(), png.begin() + 60);
  TPixIO io;
  EXPECT_FALSE(io.LoadFromBuffer(truncated.data(), int64_t(truncated.size())));
  EXPECT_TRUE(io.LastFailure().Failed());
  EXPECT_EQ(io.LastFailure().Text.rfind("PNG: ", 0), 0u) << io.LastFailure().Text;
  // The data came from memory and are merely incomplete, so the code must not blame the disk.
  EXPECT_NE(io.LastFailure().Code, pxfIOError);

  // The same object is used again on purpose: the earlier reason has to be cleared by the success.
  EXPECT_TRUE(io.LoadFromBuffer(png.data(), int64_t(png.size())));
  EXPECT_FALSE(io.LastFailure().Failed());
  EXPECT_EQ(io.LastFailure().Text, "");
}

// A noisy 24-bit image: its BMP is about 750 KB, far more than the small file systems below.
TPxBitmap Noise() {
  TPxBitmap image(500, 500, px24RGB);
  // The fixed seed gives the same noise in each run. A row is 500 * 3 = 1500 bytes, already a
  // multiple of 4, so the loop fills it completely.
  std::mt19937 random(7);
  for (int y = 0; y < image.Height(); ++y) {
    uint8_t* row = image.Scanline(y);
    for (int x = 0; x < 1500; ++x) row[x] = uint8_t(random());
  }
  return image;
}

TEST(FailureReasons, AFullDiskSaysSoAndKeepsTheOldFile) {
  qbtest::ScratchDir dir;
  // Declared after dir and so destroyed before it, since the mount point lies inside that folder.
  // Its 128 KB hold the old file of 100 bytes but not the new one of about 750 KB.
  qbtest::TmpfsMount disk(dir / "disk", 128 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path target = dir / "disk" / "big.bmp";
  WriteAll(target, Bytes(100, 'x'));
  TPxBitmap image = Noise();
  TPixIO io(image);
  // Running out of space does not throw; it shows in Aborting and LastFailure. The read-only
  // target in the next test throws and fills in both as well.
  io.SaveToFile(target);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastFailure().Code, pxfIOError);
  EXPECT_EQ(io.LastFailure().Text, "No space left on device");
  // The old content is intact, so the new data must not have been written over the target before
  // they were complete.
  EXPECT_EQ(qbtest::ReadFileBytes(target), Bytes(100, 'x'));
}

TEST(FailureReasons, AReadOnlyTargetSaysSo) {
  qbtest::ScratchDir dir;
  qbtest::TmpfsMount disk(dir / "disk", 64 * 1024);
  fs::path target;
  std::string expected;
  if (disk.Mounted()) {
    target = dir / "disk" / "old.png";
    WriteAll(target, Bytes(10, 'o'));
    // The old file has to be written first, since nothing can be created once the mount is
    // read-only.
    ASSERT_TRUE(disk.MakeReadOnly());
    expected = std::error_code(EROFS, std::generic_category()).message();
  } else {
    // Permission bits do not stop root, so without a mount this test has a meaning for an ordinary
    // user alone. The mounted case works for root too, because a read-only file system refuses
    // everyone.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files; no mount either";
    target = dir / "old.png";
    WriteAll(target, Bytes(10, 'o'));
    ::chmod(target.c_str(), 0444);
    // The two set-ups fail with different system errors, EROFS for the mount and EACCES for the
    // file mode, so the expected text is taken from the matching code.
    expected = std::error_code(EACCES, std::generic_category()).message();
  }
  TPxBitmap image = Sample();
  TPixIO io(image);
  EXPECT_THROW(io.SaveToFile(target), std::system_error);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastFailure().Code, pxfIOError);
  EXPECT_EQ(io.LastFailure().Text, expected);
  EXPECT_EQ(qbtest::ReadFileBytes(target), Bytes(10, 'o'));
}

} // namespace

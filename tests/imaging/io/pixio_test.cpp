// TPixIO load and save dispatch: binding, notifications, frame suffixes, fallbacks.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadAll(const fs::path& p) {
  return qbtest::ReadFileBytes(p);
}

void WriteAll(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A 3 x 2 image whose pixels all differ.
TPxBitmap Sample() {
  // Each channel depends on the position: pixel (2, 1) is 81, 102, 3. Swapped rows, columns or
  // channels therefore change the comparison.
  TPxBitmap image(3, 2, px24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      image.SetPixels(x, y, CreateRGB(uint8_t(40 * x + 1), uint8_t(100 * y + 2), uint8_t(x + y)));
  return image;
}

// Compares sizes first, which keeps the reads from b inside its bounds, and then colours. Pixel
// formats are not compared; tests that care about them check them separately.
bool SamePixels(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.GetPixels(x, y) == b.GetPixels(x, y))) return false;
  return true;
}

// Saves the sample as BMP; skips the test while the BMP codec cannot write.
fs::path SaveSampleBmp(const fs::path& name) {
  TPxBitmap image = Sample();
  TPixIO io(image);
  io.SaveToFile(name);
  // An aborted save becomes an empty path, which REQUIRE_BMP turns into a skip. The helper cannot
  // skip by itself, as that would end just the helper.
  return io.Aborting() ? fs::path() : name;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// body.
#define REQUIRE_BMP(path)                                                                          \
  if ((path).empty()) GTEST_SKIP() << "the BMP writer is not available yet"

class PixIOTest : public ::testing::Test {
protected:
  qbtest::ScratchDir dir;
};

TEST_F(PixIOTest, OwnedAndAttachedImages) {
  TPixIO owned;
  ASSERT_NE(owned.PxBitmap(), nullptr);
  EXPECT_TRUE(owned.PxBitmapCreated());
  EXPECT_EQ(owned.AttachedPxBitmap(), nullptr);

  TPxBitmap image = Sample();
  auto attached = TPixIO::CreateFromBitmap(image);
  EXPECT_EQ(attached->PxBitmap(), &image);
  EXPECT_EQ(attached->AttachedPxBitmap(), &image);
  EXPECT_FALSE(attached->PxBitmapCreated());

  // The image's own block is used once it is enabled.
  EXPECT_EQ(&attached->Params(), &attached->OwnParams());
  image.ParamsEnabled = true;
  EXPECT_EQ(&attached->Params(), &image.Params());

  // Attaching an image to an object that had made its own one ends that ownership state, and
  // PxBitmap then gives the address of the attached image.
  owned.SetPxBitmap(&image);
  EXPECT_FALSE(owned.PxBitmapCreated());
  EXPECT_EQ(owned.PxBitmap(), &image);
}

TEST_F(PixIOTest, BmpRoundTripThroughFileStreamAndBuffer) {
  fs::path file = SaveSampleBmp(dir / "sample.bmp");
  REQUIRE_BMP(file);
  TPxBitmap expected = Sample();

  TPixIO fromFile;
  ASSERT_TRUE(fromFile.LoadFromFile(file));
  EXPECT_TRUE(SamePixels(*fromFile.PxBitmap(), expected));
  EXPECT_EQ(fromFile.Params().FileType, ioBMP);
  EXPECT_EQ(fromFile.Params().Filename, file.string());

  std::vector<uint8_t> bytes = ReadAll(file);
  TPixIO fromBuffer;
  // No format is passed, so the reader has to recognise the bytes by content.
  ASSERT_TRUE(fromBuffer.LoadFromBuffer(bytes.data(), int64_t(bytes.size())));
  EXPECT_TRUE(SamePixels(*fromBuffer.PxBitmap(), expected));
  EXPECT_EQ(fromBuffer.Params().Filename, "") << "stream loads have no file name";

  TPxMemoryStream out;
  TPxBitmap image = Sample();
  TPixIO saver(image);
  saver.SaveToStream(out, ioBMP);
  ASSERT_FALSE(saver.Aborting());
  // Saving leaves the position behind the written data, and loading has to start at the first
  // byte.
  out.Seek(0);
  TPixIO fromStream;
  ASSERT_TRUE(fromStream.LoadFromStream(out));
  EXPECT_TRUE(SamePixels(*fromStream.PxBitmap(), expected));
}

TEST_F(PixIOTest, WrongExtensionFallsBackToContentOnlyWhenAsked) {
  fs::path bmp = SaveSampleBmp(dir / "sample.bmp");
  REQUIRE_BMP(bmp);
  // .gif is a registered extension with the wrong content, .xyz below is not registered; the two
  // take different ways to the fallback.
  fs::copy_file(bmp, dir / "sample.gif");
  fs::copy_file(bmp, dir / "sample.xyz");

  TPixIO io;
  EXPECT_TRUE(io.LoadFromFile(dir / "sample.gif", true));
  EXPECT_EQ(io.Params().FileType, ioBMP);
  // The same object then has to load again, so the abort state left by this failure must be reset
  // by the next load.
  EXPECT_FALSE(io.LoadFromFile(dir / "sample.gif", false));
  EXPECT_TRUE(io.Aborting());

  EXPECT_TRUE(io.LoadFromFile(dir / "sample.xyz", true)) << "unregistered extension, content";
  EXPECT_FALSE(io.LoadFromFile(dir / "sample.xyz", false));
  EXPECT_TRUE(io.Aborting());

  // Passing a format instead of a bool picks another overload, and ioUnknown there means detection
  // by content even without the flag.
  EXPECT_TRUE(io.LoadFromFile(dir / "sample.gif", ioUnknown)) << "format 0 detects";
}

TEST_F(PixIOTest, JpgNameHoldingPngLoadsAsPng) {
  // A 1 x 1 grey PNG.
  static const uint8_t kPng[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
      0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9C, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x77, 0xCD, 0x72, 0xB6, 0x00,
      0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  WriteAll(dir / "photo.jpg", std::vector<uint8_t>(std::begin(kPng), std::end(kPng)));
  TPixIO probe;
  // Loading the same bytes as PNG directly tells a missing reader, which skips the test, from a
  // failing fallback, which fails it.
  if (!probe.LoadFromBuffer(kPng, sizeof kPng, ioPNG)) GTEST_SKIP() << "PNG reader not available";

  TPixIO io;
  EXPECT_TRUE(io.LoadFromFile(dir / "photo.jpg", true));
  EXPECT_EQ(io.Params().FileType, ioPNG);
  EXPECT_EQ(io.PxBitmap()->Width(), 1);
}

TEST_F(PixIOTest, FrameSuffixRules) {
  fs::path bmp = SaveSampleBmp(dir / "a.bmp");
  REQUIRE_BMP(bmp);

  TPixIO io;
  // A BMP holds one image, yet the index 2 does not make the load fail; it is stripped from the
  // name and kept in the parameters.
  EXPECT_TRUE(io.LoadFromFile(fs::path(bmp.string() + "::2"), true));
  EXPECT_EQ(io.Params().ImageIndex(), 2);

  // A real file whose name contains "::" opens as itself.
  fs::path odd = dir / "a::b.bmp";
  fs::copy_file(bmp, odd);
  // A second object, because the index in io is already 2 and could hide a suffix that was wrongly
  // kept or ignored.
  TPixIO plain;
  EXPECT_TRUE(plain.LoadFromFile(odd, true));
  EXPECT_EQ(plain.Params().ImageIndex(), 0);
  // The name as a whole is tried before it is split: this file exists, so ::7 belongs to its name
  // and the index stays 0. Its extension is not a known one, hence the explicit ioBMP in the load.
  fs::copy_file(bmp, dir / "c.bmp::7");
  EXPECT_TRUE(plain.LoadFromFile(dir / "c.bmp::7", ioBMP)) << "whole name exists";
  EXPECT_EQ(plain.Params().ImageIndex(), 0);

  struct {
    const char* suffix;
    // The suffixes cover a negative number, no number, a letter and a number too large for 32
    // bits. Each must fail the load and leave the index at 0 instead of falling back to the first
    // image.
    bool ok;
  } cases[] = {{"::-1", false}, {"::", false}, {"::x", false}, {"::99999999999", false}};
  for (const auto& c : cases) {
    // A new object for each suffix, so the index 0 and the abort flag cannot come from an earlier
    // load.
    TPixIO failing;
    EXPECT_EQ(failing.LoadFromFile(fs::path(bmp.string() + c.suffix), true), c.ok) << c.suffix;
    EXPECT_TRUE(failing.Aborting()) << c.suffix;
    EXPECT_EQ(failing.Params().ImageIndex(), 0) << c.suffix;
  }
}

TEST_F(PixIOTest, UnsupportedNamesAndFormatsAbortWithEndNotification) {
  fs::path some = dir / "x.psd";
  WriteAll(some, std::vector<uint8_t>(64, 7));
  int finished = 0;
  TPixIO io;
  // The sender is the TPixIO itself, passed as a plain pointer.
  io.OnFinishWork = [&](void* sender) {
    EXPECT_EQ(sender, &io);
    ++finished;
  };
  struct {
    fs::path name;
    TIOFileType format;
  } cases[] = {
      {"http://example.com/a.png", ioUnknown},
      {"WPD:device/a.png", ioUnknown},
      {some, ioUnknown},
      {some, ioPSD},
      {some, ioDICOM},
      {some, ioAVI},
      {some, ioWMV},
      {"", ioUnknown},
      {some, 4711},
  };
  for (const auto& c : cases) {
    // The counter keeps growing over the cases since io is shared, so each one compares with its
    // own starting value. At least one notification is required, not exactly one.
    int before = finished;
    EXPECT_FALSE(io.LoadFromFile(c.name, c.format)) << c.name << " " << c.format;
    EXPECT_TRUE(io.Aborting()) << c.name;
    EXPECT_GT(finished, before) << c.name << ": end notification";
  }
  // The overload with a bool takes another path from the name to the format and has to refuse the
  // same file.
  EXPECT_FALSE(io.LoadFromFile(some, false));
  EXPECT_TRUE(io.Aborting());
}

TEST_F(PixIOTest, TenZeroBytesLoadNothing) {
  WriteAll(dir / "zeros", std::vector<uint8_t>(10, 0));
  TPixIO io;
  EXPECT_FALSE(io.LoadFromFile(dir / "zeros", true));
  EXPECT_TRUE(io.Aborting());
  uint8_t zeros[10] = {};
  EXPECT_FALSE(io.LoadFromBuffer(zeros, sizeof zeros));
  // A null pointer with a length above zero is refused like junk data, without an exception.
  EXPECT_FALSE(io.LoadFromBuffer(nullptr, 10));
  EXPECT_TRUE(io.Aborting());
}

TEST_F(PixIOTest, MissingFileWithKnownExtensionRaises) {
  TPixIO io;
  // The extension already settles the format, so the file gets opened and the system error reaches
  // the caller; the unsupported names above end in an abort instead.
  EXPECT_THROW(io.LoadFromFile(dir / "missing.bmp", true), std::system_error);
}

TEST_F(PixIOTest, SavingChoosesTheFormat) {
  TPxBitmap image = Sample();
  TPixIO io(image);
  io.SaveToFile(dir / "cursor.cur");
  EXPECT_TRUE(io.Aborting()) << "cursors cannot be written";
  // The refusal comes before the target is created, so no empty file stays behind.
  EXPECT_FALSE(fs::exists(dir / "cursor.cur"));
  io.SaveToFile(dir / "raw.nef");
  EXPECT_TRUE(io.Aborting());
  io.SaveToFile(dir / "vector.pxv");
  EXPECT_TRUE(io.Aborting());
  io.SaveToFile("");
  EXPECT_TRUE(io.Aborting()) << "an empty name does nothing";

  // The four refused saves before this must have left FileType at 0, or the choice of JPEG would
  // not be reached.
  io.SaveToFile(dir / "noext");
  if (!io.Aborting()) {
    std::vector<uint8_t> bytes = ReadAll(dir / "noext");
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], 0xFF) << "no extension and FileType 0: JPEG";
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(io.Params().FileType, ioJPEG);
  }

  // The save above has set the type to ioJPEG, so it has to be changed here for the next name
  // without an extension to give a BMP.
  io.Params().FileType = ioBMP;
  io.SaveToFile(dir / "noext2");
  if (!io.Aborting()) EXPECT_EQ(ReadAll(dir / "noext2")[0], 'B') << "the block's FileType";
}

TEST_F(PixIOTest, SavingEmptyImageRaisesAndKeepsTheOldFile) {
  WriteAll(dir / "old.bmp", {1, 2, 3});
  TPixIO io;
  // A new TPixIO owns an empty image. Saving that throws, unlike an unsupported format, which just
  // aborts.
  EXPECT_THROW(io.SaveToFile(dir / "old.bmp"), EPxException);
  EXPECT_EQ(ReadAll(dir / "old.bmp"), (std::vector<uint8_t>{1, 2, 3}));
  // Counts the folder entries: the old file has to be the single one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST_F(PixIOTest, WritersLeaveTheImageUnchanged) {
  TPxBitmap image(4, 4, px8g);
  // Gives 16 grey levels from 0 to 240, all different, so a changed or moved pixel is noticed.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) image.Pixels_px8(x, y) = uint8_t(16 * (x + 4 * y));
  TPxBitmap before(image);
  TPixIO io(image);
  // The comparison is with the source in memory and not with the file, so the loss in the JPEG
  // does not matter. A writer that needs another pixel format has to convert a copy.
  for (const char* name : {"a.bmp", "a.png", "a.jpg"}) {
    io.SaveToFile(dir / name);
    EXPECT_EQ(image.PixelFormat(), px8g) << name;
    EXPECT_TRUE(SamePixels(image, before)) << name;
  }
}

TEST_F(PixIOTest, ParamsOnlyReadKeepsTheImage) {
  fs::path bmp = SaveSampleBmp(dir / "p.bmp");
  REQUIRE_BMP(bmp);
  // 5 x 5 differs from the 3 x 2 of the file, so the checks can tell the parameters, which
  // describe the file, from the bitmap, which keeps its own size.
  TPxBitmap image(5, 5, px24RGB, 0);
  TPixIO io(image);
  ASSERT_TRUE(io.ParamsFromFile(bmp));
  EXPECT_EQ(io.Params().Width(), 3);
  EXPECT_EQ(io.Params().Height(), 2);
  EXPECT_EQ(io.Params().FileType, ioBMP);
  EXPECT_EQ(io.Params().Filename, bmp.string());
  EXPECT_EQ(image.Width(), 5) << "pixels are not touched";

  std::vector<uint8_t> bytes = ReadAll(bmp);
  TPixIO fromBuffer;
  EXPECT_TRUE(fromBuffer.ParamsFromBuffer(bytes.data(), int64_t(bytes.size())));
  EXPECT_EQ(fromBuffer.Params().Width(), 3);
  uint8_t junk[16] = {};
  // Zero bytes match no format, and the failure has to replace the good state left by the previous
  // read.
  EXPECT_FALSE(fromBuffer.ParamsFromBuffer(junk, sizeof junk));
  EXPECT_TRUE(fromBuffer.Aborting());
}

TEST_F(PixIOTest, ProgressCallbackExceptionsAreSwallowed) {
  TPxBitmap image(64, 64, px24RGB, 0);
  TPixIO io(image);
  int calls = 0;
  io.OnProgress = [&](void*, int) {
    ++calls;
    // If this got past the save, the test would fail with an unexpected exception. The operation
    // has to go on as if the callback had returned normally.
    throw std::runtime_error("ignored");
  };
  io.SaveToFile(dir / "p.bmp");
  if (io.Aborting()) GTEST_SKIP() << "the BMP writer is not available yet";
  TPixIO reader;
  // The copied callback still counts into the same variable, so the number in the message covers
  // the save and the load.
  reader.OnProgress = io.OnProgress;
  EXPECT_TRUE(reader.LoadFromFile(dir / "p.bmp")) << "after " << calls << " reports";
}

TEST_F(PixIOTest, AutoAdjustDpiStretchesToSquarePixels) {
  TPxBitmap image = Sample();
  TPixIO writer(image);
  writer.Params().DpiX = 100;
  writer.Params().DpiY = 200;
  writer.SaveToFile(dir / "dpi.bmp");
  if (writer.Aborting()) GTEST_SKIP() << "the BMP writer is not available yet";

  TPixIO plain;
  ASSERT_TRUE(plain.LoadFromFile(dir / "dpi.bmp"));
  // The same file with unequal resolutions is read without the option first, so the smaller height
  // below is known to come from the adjustment.
  EXPECT_EQ(plain.PxBitmap()->Height(), 2) << "off by default";

  TPixIO io;
  io.AutoAdjustDPI = true;
  ASSERT_TRUE(io.LoadFromFile(dir / "dpi.bmp"));
  // Height < width: the height shrinks to trunc(2 / 200 * 100) and DpiY follows DpiX.
  EXPECT_EQ(io.PxBitmap()->Width(), 3);
  // Width 3 exceeds height 2, so the vertical side is the one that changes: 2 / 200 * 100 = 1 row,
  // and DpiY takes the value of DpiX.
  EXPECT_EQ(io.PxBitmap()->Height(), 1);
  EXPECT_EQ(io.Params().DpiY, 100);
  EXPECT_EQ(io.Params().Height(), 1);
  // The remaining row has the colours of source row 0 and no mixture of both rows, as expected of
  // the nearest-neighbour stretch.
  EXPECT_TRUE(io.PxBitmap()->GetPixels(2, 0) == image.GetPixels(2, 0));
}

// With FilteredAdjustDPI the stretch is a filtered resample of a 24-bit copy: a grey image of a
// black and a white half, stretched across to twice its width, gets in-between values at the
// edge; the nearest-neighbour stretch keeps both pure and the grey format.
TEST_F(PixIOTest, FilteredAdjustDpiResamplesWithTheDefaultFilter) {
  TPxBitmap image(4, 8, px8g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) image.Scanline(y)[x] = x < 2 ? 0 : 255;
  TPixIO writer(image);
  writer.Params().DpiX = 100;
  writer.Params().DpiY = 200;
  writer.SaveToFile(dir / "grey.png");
  ASSERT_FALSE(writer.Aborting());

  // Both modes read the same file, so the flag is the one thing that differs between the passes.
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "nearest");
    TPixIO io;
    io.AutoAdjustDPI = true;
    io.FilteredAdjustDPI = filtered;
    ASSERT_TRUE(io.LoadFromFile(dir / "grey.png"));
    const TPxBitmap& out = *io.PxBitmap();
    // Width <= height: the width follows the vertical resolution, trunc(4 / 100 * 200) = 8.
    ASSERT_EQ(out.Width(), 8);
    ASSERT_EQ(out.Height(), 8);
    EXPECT_EQ(io.Params().DpiX, 200);
    EXPECT_EQ(io.Params().Width(), 8);
    bool between = false;
    for (int x = 0; x < 8; ++x) {
      // The rows are identical, so row 3 stands for any of them, and in a grey image one channel
      // is enough.
      const uint8_t v = out.GetPixels(x, 3).g;
      between = between || (v != 0 && v != 255);
    }
    EXPECT_EQ(between, filtered);
    if (filtered) EXPECT_EQ(out.PixelFormat(), px24RGB);
  }
}

// The resolutions come from the file: a stretch whose buffer cannot be had keeps the image as
// read instead of writing rows into an empty one.
TEST_F(PixIOTest, AutoAdjustDpiKeepsTheImageWhenTheStretchCannotBeAllocated) {
  TPxBitmap image = Sample();
  TPixIO writer(image);
  // Width 3 exceeds height 2, so the height would grow to 2 / 2 * 100000 = 100000 rows. At 9 bytes
  // padded to 12 that makes 1,200,000 bytes, above the limit of 1,048,576 set below.
  writer.Params().DpiX = 100000;
  writer.Params().DpiY = 2;
  writer.SaveToFile(dir / "tall.bmp");
  ASSERT_FALSE(writer.Aborting());

  TPxGlobalSettings& g = PxGlobals();
  const TPxGlobalSettings saved = g;
  // With both fallbacks off, a block over the contiguous limit cannot be had in pieces or on disk,
  // so the allocation fails for certain.
  g.AutoFragmentBitmap = false;
  g.AutoLocateOnDisk = false;
  PxSetMaxContiguousBlock(int64_t(1) << 20); // the 3 x 100000 stretch needs 1.2 MB
  TPixIO io;
  io.AutoAdjustDPI = true;
  const bool loaded = io.LoadFromFile(dir / "tall.bmp");
  // The limit and the settings are global and are reset before the first assertion, so a failing
  // check cannot pass them on to later tests.
  PxSetMaxContiguousBlock(0);
  g = saved;
  ASSERT_TRUE(loaded);
  // The load still counts as successful: the pixels and the height of 2 are those of the file,
  // without the stretch.
  EXPECT_TRUE(SamePixels(*io.PxBitmap(), image));
  EXPECT_EQ(io.Params().Height(), 2);
}

} // namespace

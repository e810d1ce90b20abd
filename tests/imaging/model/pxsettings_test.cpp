// The limits group of the settings object: the automatic image limit, and lowered limits
// refusing inputs that fit otherwise, in the size check, Allocate and the codecs.
#include "model/pxsettings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/pxstreams.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

// Restores the limits (and the disk-store switch) a test changes.
class LimitsTest : public ::testing::Test {
protected:
  void TearDown() override {
    PxGlobals().Limits = saved;
    PxGlobals().AutoLocateOnDisk = savedDisk;
  }
  TPxLimits& Limits() { return PxGlobals().Limits; }
  TPxLimits saved = PxGlobals().Limits;
  bool savedDisk = PxGlobals().AutoLocateOnDisk;
};

std::vector<uint8_t> Encode(const TPxBitmap& image, TIOFileType type, bool progressive = false) {
  TPxBitmap copy(image);
  TPixIO io(copy);
  io.Params().JPEG_Progressive = progressive;
  TPxMemoryStream out;
  io.SaveToStream(out, type);
  EXPECT_FALSE(io.Aborting()) << "type " << type;
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

bool Decodes(const std::vector<uint8_t>& data, TIOFileType type) {
  TPxBitmap image;
  TPixIO io(image);
  return io.LoadFromBuffer(data.data(), int64_t(data.size()), type) && !io.Aborting() &&
         image.Width() == 64;
}

} // namespace

TEST_F(LimitsTest, AutomaticImageLimitFollowsPhysicalMemoryAndTheDiskStore) {
  const uint64_t total = PxTotalPhysicalMemory();
  ASSERT_GT(total, 0u);
  Limits().MaxImageBytes = -1;
  PxGlobals().AutoLocateOnDisk = true;
  const int64_t withDisk = Limits().ImageBytes();
  // Images over the memory go to disk, so the limit must not stop at the memory size.
  EXPECT_GT(uint64_t(withDisk), total);
  EXPECT_LE(withDisk, int64_t(1) << 40);
  PxGlobals().AutoLocateOnDisk = false;
  EXPECT_LT(uint64_t(Limits().ImageBytes()), total);
  EXPECT_GE(Limits().ImageBytes(), int64_t(256) << 20);
  Limits().MaxImageBytes = 12345;
  EXPECT_EQ(Limits().ImageBytes(), 12345);
  EXPECT_EQ(PxMaxImageBytes(), 12345);
}

TEST_F(LimitsTest, LoweredLimitsRefuseImagesInTheSizeCheckAndAllocate) {
  // 100 x 100 px24RGB: rows of 300 bytes, 30000 bytes in all.
  ASSERT_TRUE(PxImageSizeAcceptable(100, 100, px24RGB));
  Limits().MaxImageBytes = 29999;
  EXPECT_FALSE(PxImageSizeAcceptable(100, 100, px24RGB));
  TPxBitmap b;
  EXPECT_FALSE(b.Allocate(100, 100, px24RGB));
  EXPECT_TRUE(b.IsEmpty());
  Limits().MaxImageBytes = 30000;
  EXPECT_TRUE(b.Allocate(100, 100, px24RGB));

  Limits() = saved;
  Limits().MaxImageSide = 99;
  EXPECT_FALSE(PxImageSizeAcceptable(100, 1, px8g));
  EXPECT_FALSE(PxImageSizeAcceptable(1, 100, px8g));
  EXPECT_TRUE(PxImageSizeAcceptable(99, 99, px8g));
  EXPECT_FALSE(b.Allocate(1, 100, px8g));
}

TEST_F(LimitsTest, LoweredImageLimitMakesEveryCodecRefuseTheImage) {
  TPxBitmap source(64, 64, px24RGB, 0x336699);
  source.SetPixels(3, 5, TRGB{0, 255, 0});
  const TIOFileType types[] = {ioBMP, ioPNG, ioJPEG, ioGIF, ioTGA, ioPCX, ioPXM, ioWBMP, ioICO};
  for (TIOFileType type : types) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    const std::vector<uint8_t> data = Encode(source, type);
    ASSERT_TRUE(Decodes(data, type));
    Limits().MaxImageBytes = 64; // less than one 64-pixel row of any layout but 1-bit
    EXPECT_FALSE(Decodes(data, type));
    Limits() = saved;
    Limits().MaxImageSide = 63;
    EXPECT_FALSE(Decodes(data, type));
    Limits() = saved;
  }
}

TEST_F(LimitsTest, JpegScanLimitRefusesProgressiveFilesWithMoreScans) {
  TPxBitmap source(64, 64, px24RGB, 0x336699);
  const std::vector<uint8_t> data = Encode(source, ioJPEG, true);
  ASSERT_TRUE(Decodes(data, ioJPEG));
  Limits().MaxJpegScans = 2; // libjpeg's progressive script has ten scans for colour
  EXPECT_FALSE(Decodes(data, ioJPEG));
}

// New images take the global dither method, and writers that reduce to black and white use it:
// a flat mid-grey stays one colour by threshold and becomes a pattern when dithered.
TEST(GlobalSettings, DefaultDitherMethodReachesOneBitWriters) {
  const TPxDitherMethod saved = PxGlobals().DefaultDitherMethod;
  for (TPxDitherMethod method : {pxThreshold, pxOrdered}) {
    SCOPED_TRACE(method);
    PxGlobals().DefaultDitherMethod = method;
    TPxBitmap grey(16, 16, px24RGB, 0x808080);
    EXPECT_EQ(grey.DefaultDitherMethod, method);
    // The threshold lies just under the flat grey; a third grey makes Targa reduce too.
    grey.SetPixels(0, 0, TRGB{0x70, 0x70, 0x70});
    grey.SetPixels(1, 0, TRGB{0x90, 0x90, 0x90});
    for (TIOFileType type : {ioWBMP, ioPXM, ioTGA}) {
      SCOPED_TRACE(type);
      TPxBitmap copy(grey);
      TPixIO io(copy);
      io.Params().BitsPerSample = 1;
      io.Params().SamplesPerPixel = 1;
      TPxMemoryStream out;
      // PNM reduces to black and white only when a bitmap is asked for: through a .pbm file.
      if (type == ioPXM) {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("qb_dither_" + std::to_string(::getpid()) + ".pbm");
        io.SaveToFile(file);
        TPxFileStream in(file, fmOpenRead);
        std::vector<uint8_t> bytes(size_t(in.Size()));
        in.ReadExact(bytes.data(), bytes.size());
        out.WriteExact(bytes.data(), bytes.size());
        std::filesystem::remove(file);
      } else {
        io.SaveToStream(out, type);
      }
      ASSERT_FALSE(io.Aborting());
      TPxBitmap back;
      TPixIO reader(back);
      ASSERT_TRUE(reader.LoadFromBuffer(out.Data(), out.Size(), type));
      int white = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) white += back.GetPixels(x, y).r == 255;
      if (method == pxThreshold)
        EXPECT_EQ(white, 255); // everything but the darker pixel
      else
        EXPECT_TRUE(white > 64 && white < 192) << white;
    }
  }
  PxGlobals().DefaultDitherMethod = saved;
}

// The orientation written with the pixels follows what the reader did to them: pixels turned
// upright are written with orientation 1, pixels left as stored keep the file's orientation,
// whatever the adjust settings were.
#include <gtest/gtest.h>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// A 4 x 2 image with EXIF orientation 6, saved as Type.
Bytes TaggedFile(TIOFileType type) {
  TPxBitmap image(4, 2, px24RGB, 0x204060);
  TPixIO io(image);
  io.Params().EXIF_HasEXIFData = true;
  io.Params().SetTIFF_Orientation(6);
  TPxMemoryStream out;
  io.SaveToStream(out, type);
  EXPECT_FALSE(io.Aborting()) << io.LastFailure().Describe();
  return Bytes(out.Data(), out.Data() + out.Size());
}

struct Reread {
  int width = 0;
  int orientation = 0;
};

// Loads File (as From, turning it upright when Adjust), saves it as To, and reads that back
// without turning.
Reread Through(const Bytes& file, TIOFileType from, bool adjust, TIOFileType to) {
  TPixIO io;
  io.Params().SetEnableAdjustOrientation(adjust);
  EXPECT_TRUE(io.LoadFromBuffer(file.data(), int64_t(file.size()), from));
  TPxMemoryStream out;
  io.SaveToStream(out, to);
  EXPECT_FALSE(io.Aborting()) << io.LastFailure().Describe();
  TPixIO back;
  EXPECT_TRUE(back.LoadFromBuffer(out.Data(), out.Size(), to));
  return {back.PxBitmap()->Width(), back.Params().EXIF_Orientation};
}

TEST(Orientation, WrittenAsTheReaderLeftThePixels) {
  const struct {
    const char* what;
    TIOFileType from;
    bool adjust;
    TIOFileType to;
    int width, orientation;
  } cases[] = {
      // PNG is never turned: its orientation stays with the pixels (it used to be written as 1
      // whenever the adjust setting was on, so the picture showed sideways).
      {"PNG read with adjust, to JPEG", ioPNG, true, ioJPEG, 4, 6},
      {"PNG read with adjust, to TIFF", ioPNG, true, ioTIFF, 4, 6},
      {"JPEG read as stored, to JPEG", ioJPEG, false, ioJPEG, 4, 6},
      {"JPEG turned, to JPEG", ioJPEG, true, ioJPEG, 2, 1},
      {"TIFF turned, to TIFF", ioTIFF, true, ioTIFF, 2, 1},
      {"TIFF turned, to PNG", ioTIFF, true, ioPNG, 2, 1},
      {"TIFF read as stored, to TIFF", ioTIFF, false, ioTIFF, 4, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reread r = Through(TaggedFile(c.from), c.from, c.adjust, c.to);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.orientation, c.orientation);
  }
}

} // namespace
} // namespace pixkit

// JPEG metadata through the EXIF reader: the EXIF values of APP1, the thumbnail of IFD1,
// IPTC from the Photoshop APP13 segment, and orientation as before.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/formats/jpeg/jpegsegments.h"
#include "imaging/meta/exifbuild.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

using qbtest::EncodeJpeg;
using qbtest::ExifSegment;
using qbtest::PhotoshopSegment;
using qbtest::WithSegments;

// Holds the outcome of one decode. ok has no default here, so a Loaded means something only once
// Load has filled it.
struct Loaded {
  bool ok;
  TPxBitmap bmp;
  TIOParams params;
};

// Both switches must be set before LoadFromBuffer, since they steer the decode. The parameters are
// copied out afterwards because io ends with this function.
Loaded Load(const Bytes& jpg, bool thumbnail = false, bool orient = false) {
  Loaded r;
  TPixIO io(r.bmp);
  io.Params().JPEG_GetExifThumbnail = thumbnail;
  io.Params().JPEG_EnableAdjustOrientation = orient;
  r.ok = io.LoadFromBuffer(jpg.data(), int64_t(jpg.size()), ioJPEG);
  r.params = io.Params();
  return r;
}

// Builds the EXIF block, big-endian when be is true. Directory 0 is the main one; AddDir hangs a
// sub-directory under a pointer tag (34665 for Exif, 34853 for GPS) and returns the index that
// later calls write to. An empty thumbnail leaves out the second image directory.
Bytes CameraExif(bool be, const Bytes& thumbnail, int orientation) {
  qbtest::ExifBuilder b(be);
  b.Ascii(0, 271, "Maker");
  b.Ascii(0, 272, "Cam 1");
  b.Short(0, 274, {uint16_t(orientation)});
  const int exif = b.AddDir(0, 34665);
  b.Rational(exif, 33434, {{1, 125}});
  b.Short(exif, 34855, {400});
  const int gps = b.AddDir(0, 34853);
  b.Ascii(gps, 1, "S");
  b.Rational(gps, 2, {{33, 1}, {51, 1}, {54, 1}});
  if (!thumbnail.empty()) {
    const int ifd1 = b.AddNext(0);
    b.Short(ifd1, 259, {6});
    // Tags 513 and 514 give the thumbnail's offset and byte count, so a cut-off thumbnail is still
    // described by its true, shorter length.
    b.BlobOffset(ifd1, 513, thumbnail);
    b.Long(ifd1, 514, {uint32_t(thumbnail.size())});
  }
  return b.Build();
}

TEST(JpegExif, ValuesThumbnailAndOrientation) {
  const Bytes thumb = EncodeJpeg(8, 6);
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    const Bytes jpg = WithSegments(EncodeJpeg(32, 16), {{0xE1, ExifSegment(CameraExif(be, thumb, 6))}});
    Loaded r = Load(jpg);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.params.EXIF_HasEXIFData);
    EXPECT_EQ(r.params.EXIF_Make, "Maker");
    EXPECT_EQ(r.params.EXIF_Model, "Cam 1");
    EXPECT_DOUBLE_EQ(r.params.EXIF_ExposureTime(), 0.008);
    EXPECT_EQ(r.params.EXIF_ISOSpeedRatings[0], 400);
    EXPECT_EQ(r.params.EXIF_GPSLatitudeRef, "S");
    EXPECT_DOUBLE_EQ(r.params.EXIF_GPSLatitudeSeconds, 54.0);
    EXPECT_EQ(r.params.EXIF_Orientation, 6);
    EXPECT_EQ(r.bmp.Width(), 32);
    EXPECT_FALSE(r.params.EXIF_Bitmap && !r.params.EXIF_Bitmap->IsEmpty()); // not asked for

    Loaded turned = Load(jpg, false, true);
    // Orientation 6 asks for a quarter turn, so the 32x16 picture comes out 16 wide. The reported
    // value becomes 1, which keeps the turn from being applied again.
    EXPECT_EQ(turned.bmp.Width(), 16);
    EXPECT_EQ(turned.params.EXIF_Orientation, 1);

    Loaded t = Load(jpg, true);
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.params.EXIF_Bitmap);
    EXPECT_EQ(t.params.EXIF_Bitmap->Width(), 8);
    EXPECT_EQ(t.params.EXIF_Bitmap->Height(), 6);
    EXPECT_EQ(t.bmp.Width(), 8); // the thumbnail is the result
  }
}

TEST(JpegExif, BrokenThumbnailFallsBackToTheImage) {
  Bytes thumb = EncodeJpeg(8, 6);
  // Twenty bytes are too few for a whole JPEG, while the EXIF values around them stay readable.
  thumb.resize(20);
  const Bytes jpg = WithSegments(EncodeJpeg(32, 16), {{0xE1, ExifSegment(CameraExif(false, thumb, 1))}});
  Loaded r = Load(jpg, true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.EXIF_Make, "Maker");
  EXPECT_GT(r.bmp.Width(), 8);
}

TEST(JpegExif, NoExifLeavesTheFlagOff) {
  Loaded r = Load(EncodeJpeg(8, 8));
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.params.EXIF_HasEXIFData);
  EXPECT_EQ(r.params.EXIF_Make, "");
}

TEST(JpegExif, IptcFromPhotoshopSegment) {
  const Bytes iptc = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
  struct Case {
    const char* name;
    Bytes segment;
    Bytes expected;
  } cases[] = {
      {"iptc resource", PhotoshopSegment(0x0404, iptc), iptc},
      {"no iptc resource", PhotoshopSegment(0x0405, iptc), {}},
      {"size past the segment",
       [&] {
         Bytes s = PhotoshopSegment(0x0404, iptc);
         // The big-endian size field ends right before the 8 data bytes, so this turns a size of 8
         // into 255, more than the segment holds. The index relies on the data having an even
         // length, as an odd one would be followed by a pad byte.
         s[s.size() - iptc.size() - 1] = 0xFF; // low byte of the size
         return s;
       }(),
       {}},
      {"not photoshop", Bytes{'A', 'd', 'o', 'b', 'e', 0, 1, 2}, {}},
  };
  for (const Case& c : cases) {
    Loaded r = Load(WithSegments(EncodeJpeg(8, 8), {{0xED, c.segment}}));
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.params.IPTC_Info, c.expected) << c.name;
  }
}

} // namespace
} // namespace pixkit

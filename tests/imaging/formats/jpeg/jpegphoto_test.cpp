// A camera photo with EXIF (GPS, interoperability, a thumbnail), IPTC, XMP and an ICC profile
// loaded and saved as JPEG and as PNG keeps every value when it is read again, in both byte
// orders; a photo turned upright at load is stored with orientation 1; the thumbnail is made
// from the image saved.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "formats/jpeg/jpegcodec.h"
#include "formats/tiff/tiffcodec.h"
#include "imaging/formats/jpeg/jpegphoto.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs photos through load, save and load again, all in memory, and compares what comes back with
// what the fixture stored. One of these objects carries the bitmap and parameters from a load to
// the next save, so a test can edit the image in between. A shared table pairs each stored value
// with a getter that turns it into text, which lets one loop check numbers, strings and binary
// blocks alike. The thumbnail and orientation tests look at the pixels and sizes as well.
struct Loaded {
  bool ok = false;
  TPxBitmap bmp;
  TIOParams params;
};

// Reports failure only through ok and raises no test failure itself. The parameters are copied out
// because they belong to io, which ends with this function, while the pixels go to the bitmap io
// was given.
Loaded Load(const Bytes& file, TIOFileType type, bool orient = false) {
  Loaded r;
  TPixIO io(r.bmp);
  // Has to be set before the load, since the turn is made while reading.
  io.Params().JPEG_EnableAdjustOrientation = orient;
  r.ok = io.LoadFromBuffer(file.data(), int64_t(file.size()), type);
  r.params = io.Params();
  return r;
}

// Uses a new TPixIO, so that only the bitmap and parameters in from reach the file and nothing
// else is left over from the load.
Bytes Save(Loaded& from, TIOFileType type, std::vector<std::string>* warnings = nullptr) {
  TPixIO io(from.bmp);
  io.Params().Assign(from.params);
  TPxMemoryStream out;
  io.SaveToStream(out, type);
  // An ASSERT would not compile here, as it returns void from a function that returns a value.
  // After a failure the bytes written so far are still returned.
  EXPECT_FALSE(io.Aborting()) << io.LastFailure().Describe();
  if (warnings) *warnings = io.LastWarnings();
  return out.Bytes();
}

// Ten significant digits hide binary rounding, so 29.97 prints as such, and trailing zeros are
// dropped, so 50.0 gives "50".
std::string Num(double v) {
  std::ostringstream s;
  s.precision(10);
  s << v;
  return s.str();
}

// Every value of the photo and what the fixture stored.
struct Expected {
  const char* name;
  // Gives the value as text, so that one comparison serves every type.
  std::function<std::string(const TIOParams&)> get;
  std::string value;
};

const std::vector<Expected>& PhotoValues() {
  // Some values are reshaped before comparing. The exposure bias of -1/3 is multiplied by 3 to
  // print as "-1" instead of a cut-off fraction, and the GPS version bytes 2, 3, 0, 0 are expected
  // as "2.3".
  static const std::vector<Expected> values = {
      {"HasEXIFData", [](const TIOParams& p) { return Num(p.EXIF_HasEXIFData); }, "1"},
      {"Make", [](const TIOParams& p) { return p.EXIF_Make; }, "Quill Optics"},
      {"Model", [](const TIOParams& p) { return p.EXIF_Model; }, "QX-10"},
      {"Software", [](const TIOParams& p) { return p.EXIF_Software; }, "Firmware 1.2"},
      {"DateTime", [](const TIOParams& p) { return p.EXIF_DateTime; }, "2024:05:06 07:08:09"},
      {"Orientation", [](const TIOParams& p) { return Num(p.EXIF_Orientation); }, "1"},
      {"YCbCrPositioning", [](const TIOParams& p) { return Num(p.EXIF_YCbCrPositioning); }, "1"},
      {"ExposureTime", [](const TIOParams& p) { return Num(p.EXIF_ExposureTime()); }, "0.004"},
      {"FNumber", [](const TIOParams& p) { return Num(p.EXIF_FNumber()); }, "2.8"},
      {"ExposureProgram", [](const TIOParams& p) { return Num(p.EXIF_ExposureProgram()); }, "2"},
      {"ISO", [](const TIOParams& p) { return Num(p.EXIF_ISOSpeedRatings[0]); }, "200"},
      {"ExifVersion", [](const TIOParams& p) { return p.EXIF_ExifVersion; }, "0232"},
      {"DateTimeOriginal", [](const TIOParams& p) { return p.EXIF_DateTimeOriginal; },
       "2024:05:06 07:08:09"},
      {"DateTimeDigitized", [](const TIOParams& p) { return p.EXIF_DateTimeDigitized; },
       "2024:05:06 07:08:09"},
      {"ExposureBias", [](const TIOParams& p) { return Num(p.EXIF_ExposureBiasValue() * 3); },
       "-1"},
      {"MeteringMode", [](const TIOParams& p) { return Num(p.EXIF_MeteringMode()); }, "5"},
      {"Flash", [](const TIOParams& p) { return Num(p.EXIF_Flash()); }, "16"},
      {"FocalLength", [](const TIOParams& p) { return Num(p.EXIF_FocalLength()); }, "50"},
      {"FlashPixVersion", [](const TIOParams& p) { return p.EXIF_FlashPixVersion; }, "0100"},
      {"ColorSpace", [](const TIOParams& p) { return Num(p.EXIF_ColorSpace()); }, "1"},
      {"ExifImageWidth", [](const TIOParams& p) { return Num(p.EXIF_ExifImageWidth()); }, "64"},
      {"ExifImageHeight", [](const TIOParams& p) { return Num(p.EXIF_ExifImageHeight()); }, "48"},
      {"ExposureMode", [](const TIOParams& p) { return Num(p.EXIF_ExposureMode); }, "0"},
      {"WhiteBalance", [](const TIOParams& p) { return Num(p.EXIF_WhiteBalance); }, "1"},
      {"LensModel", [](const TIOParams& p) { return p.EXIF_LensModel; }, "Quill 50mm F1.8"},
      {"InteropIndex", [](const TIOParams& p) { return p.EXIF_InteropIndex; }, "R98"},
      {"InteropVersion", [](const TIOParams& p) { return p.EXIF_InteropVersion; }, "0100"},
      {"GPSVersionID", [](const TIOParams& p) { return p.EXIF_GPSVersionID; }, "2.3"},
      {"GPSLatitude",
       [](const TIOParams& p) {
         // Joins the reference and the three parts, so one entry covers four parameters: N with
         // 48/1, 51/1 and 2997/100 becomes "N48 51 29.97".
         return p.EXIF_GPSLatitudeRef + Num(p.EXIF_GPSLatitudeDegrees) + " " +
                Num(p.EXIF_GPSLatitudeMinutes) + " " + Num(p.EXIF_GPSLatitudeSeconds);
       },
       "N48 51 29.97"},
      {"GPSLongitude",
       [](const TIOParams& p) {
         return p.EXIF_GPSLongitudeRef + Num(p.EXIF_GPSLongitudeDegrees) + " " +
                Num(p.EXIF_GPSLongitudeMinutes) + " " + Num(p.EXIF_GPSLongitudeSeconds);
       },
       "W2 17 40.11"},
      {"GPSAltitude",
       [](const TIOParams& p) { return p.EXIF_GPSAltitudeRef + " " + Num(p.EXIF_GPSAltitude); },
       "0 35.5"},
      {"GPSTimeStamp",
       [](const TIOParams& p) {
         // Num does not pad with zeros, hence "7:8:9".
         return Num(p.EXIF_GPSTimeStampHour) + ":" + Num(p.EXIF_GPSTimeStampMinute) + ":" +
                Num(p.EXIF_GPSTimeStampSecond);
       },
       "7:8:9"},
      {"GPSMapDatum", [](const TIOParams& p) { return p.EXIF_GPSMapDatum; }, "WGS-84"},
      {"GPSDateStamp", [](const TIOParams& p) { return p.EXIF_GPSDateStamp; }, "2024:05:06"},
      {"XMP", [](const TIOParams& p) { return p.XMP_Info; }, qbtest::PhotoXmp()},
      {"IPTC",
       [](const TIOParams& p) { return std::string(p.IPTC_Info.begin(), p.IPTC_Info.end()); },
       [] {
         // A local copy is needed because PhotoIptc returns a new vector on each call, and begin
         // and end must come from the same one.
         const Bytes iptc = qbtest::PhotoIptc();
         return std::string(iptc.begin(), iptc.end());
       }()},
      {"ICC",
       [](const TIOParams& p) {
         // Built from iterators, so zero bytes in the profile are kept and the comparison covers
         // its full length.
         return std::string(p.InputICCProfile.begin(), p.InputICCProfile.end());
       },
       std::string(PxAdobeRgb1998Profile().begin(), PxAdobeRgb1998Profile().end())},
  };
  return values;
}

// Fits only photos of orientation 1, as the table expects that value. EXPECT lets the loop go on,
// so one run names every value that differs.
void ExpectPhotoValues(const TIOParams& params, const std::string& where) {
  for (const Expected& e : PhotoValues())
    EXPECT_EQ(e.get(params), e.value) << where << ": " << e.name;
}

TEST(JpegPhotoRoundTrip, EveryValueSurvivesJpegAndPng) {
  for (bool be : {false, true}) {
    const std::string order = be ? "MM" : "II";
    Loaded original = Load(qbtest::PhotoJpeg(be), ioJPEG);
    ASSERT_TRUE(original.ok);
    // Checking the first load separately tells a reading error from one made in saving.
    ExpectPhotoValues(original.params, order + " original");
    for (TIOFileType type : {ioJPEG, ioPNG}) {
      const std::string where = order + (type == ioJPEG ? " as JPEG" : " as PNG");
      std::vector<std::string> warnings;
      const Bytes saved = Save(original, type, &warnings);
      // The message is evaluated only when the expectation fails, which means there is a warning
      // for front() to return.
      EXPECT_TRUE(warnings.empty()) << where << ": " << warnings.front();
      Loaded again = Load(saved, type);
      ASSERT_TRUE(again.ok) << where;
      ExpectPhotoValues(again.params, where);
      // Saved again from what was read: still the same values.
      Loaded third = Load(Save(again, type), type);
      ExpectPhotoValues(third.params, where + ", saved twice");
    }
  }
}

// The thumbnail in IFD1 of the EXIF block read (empty when there is none).
TPxBitmap Thumbnail(const TIOParams& params) {
  // EXIF_Raw is read as a TIFF stream of its own, in which directory 1 is IFD1. The reader fills
  // scratch, so the caller's parameters stay as they were.
  TPxMemoryStream block(params.EXIF_Raw.data(), params.EXIF_Raw.size());
  TPxBitmap thumb;
  TIOParams scratch;
  if (!ReadTIFFExifThumbnail(block, 1, thumb, scratch)) return {};
  return thumb;
}

// The thumbnail of a saved file is made from the image saved: it has the image's shape (also
// when the image was turned at load) and its colours.
TEST(JpegPhotoRoundTrip, ThumbnailIsMadeFromTheSavedImage) {
  // Orientation 6 is a quarter turn: applied at load it swaps 64 x 48 to 48 x 64, and left alone
  // it keeps the stored shape.
  struct Case {
    int orientation;
    bool turn;
    int w, h; // of the saved image
  } cases[] = {{1, false, 64, 48}, {6, true, 48, 64}, {6, false, 64, 48}};
  for (const Case& c : cases) {
    Loaded photo = Load(qbtest::PhotoJpeg(false, c.orientation), ioJPEG, c.turn);
    ASSERT_EQ(photo.bmp.Width(), c.w);
    // An edit after loading shows in the thumbnail.
    photo.bmp.Fill(int(0x1E1EC8)); // red 200, green and blue 30
    for (TIOFileType type : {ioJPEG, ioPNG}) {
      const TPxBitmap t = Thumbnail(Load(Save(photo, type), type).params);
      // The fixture's own thumbnail is 8 x 6, so this size also shows that it was replaced and not
      // carried over.
      EXPECT_EQ(t.Width(), c.w) << type; // smaller than 160 x 120: not enlarged
      EXPECT_EQ(t.Height(), c.h) << type;
      // The centre of an evenly filled image is away from any edge effects. The tolerance allows
      // for the thumbnail being a lossy JPEG.
      const TRGB centre = t.Pixels_px24RGB(t.Width() / 2, t.Height() / 2);
      EXPECT_NEAR(centre.r, 200, 4);
      EXPECT_NEAR(centre.g, 30, 4);
      EXPECT_NEAR(centre.b, 30, 4);
    }
  }
  // A large image gets a thumbnail of at most 160 x 120; a file that had none gets none.
  Loaded big = Load(qbtest::PhotoJpeg(), ioJPEG);
  // Only the bitmap is replaced. The parameters still come from a photo that had a thumbnail, so
  // one is made for the new image.
  big.bmp = TPxBitmap(1000, 500, px24RGB, 0x102030);
  const TPxBitmap thumb = Thumbnail(Load(Save(big, ioPNG), ioPNG).params);
  // The tighter limit sets the scale: 160/1000 = 0.16 against 120/500 = 0.24, so 1000 x 500
  // becomes 160 x 80.
  EXPECT_EQ(thumb.Width(), 160);
  EXPECT_EQ(thumb.Height(), 80);
  // The last argument of PhotoExif leaves out IFD1, while the other EXIF values are still there.
  Loaded none =
      Load(qbtest::WithSegments(qbtest::EncodeJpeg(32, 32),
                                {{0xE1, qbtest::ExifSegment(qbtest::PhotoExif(false, 1, false))}}),
           ioJPEG);
  Loaded noneAgain = Load(Save(none, ioJPEG), ioJPEG);
  // Shows that the EXIF block itself survived; without this the next check would also pass if the
  // whole block were lost.
  EXPECT_TRUE(noneAgain.params.EXIF_HasEXIFData);
  EXPECT_FALSE(ExifHadThumbnail(noneAgain.params));
}

TEST(JpegPhotoRoundTrip, TurnedPhotoIsStoredUpright) {
  for (int orientation : {3, 6, 8}) {
    Loaded turned = Load(qbtest::PhotoJpeg(false, orientation), ioJPEG, true);
    ASSERT_TRUE(turned.ok);
    // Orientation 3 is a half turn and keeps the width of 64; 6 and 8 are quarter turns, which
    // make the height of 48 the width.
    EXPECT_EQ(turned.bmp.Width(), orientation == 3 ? 64 : 48);
    for (TIOFileType type : {ioJPEG, ioPNG}) {
      const Loaded again = Load(Save(turned, type), type);
      // The pixels are already upright, so keeping the old value would make viewers turn the image
      // a second time.
      EXPECT_EQ(again.params.EXIF_Orientation, 1) << orientation << " " << type;
      EXPECT_EQ(again.bmp.Width(), turned.bmp.Width());
    }
    // Not turned: the orientation stays for viewers to apply.
    Loaded kept = Load(qbtest::PhotoJpeg(true, orientation), ioJPEG);
    // The orientation has to come back unchanged from both formats, here starting from a
    // big-endian block.
    EXPECT_EQ(Load(Save(kept, ioJPEG), ioJPEG).params.EXIF_Orientation, orientation);
    EXPECT_EQ(Load(Save(kept, ioPNG), ioPNG).params.EXIF_Orientation, orientation);
  }
}

} // namespace
} // namespace pixkit

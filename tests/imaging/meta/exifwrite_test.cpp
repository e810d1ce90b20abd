// Writing EXIF blocks: every value of the page, EXIF, GPS and interoperability directories read
// back through the EXIF reader in both byte orders, the stored forms of single values, maker
// notes of each offset base surviving a rewrite, the size limits and the relocation of
// sub-directories.
#include <gtest/gtest.h>

#include <cstring>

#include "base/pxbytes.h"
#include "meta/exif.h"
#include "meta/exifwrite.h"
#include "meta/tagshandler.h"
#include "meta/tiffdir.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

class HandlingScope {
public:
  explicit HandlingScope(TPxEXIFMakerNotesHandling h) : fSaved(PxGlobals().EXIFMakerNotesHandling) {
    PxGlobals().EXIFMakerNotesHandling = h;
  }
  ~HandlingScope() { PxGlobals().EXIFMakerNotesHandling = fSaved; }

private:
  TPxEXIFMakerNotesHandling fSaved;
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Parameters with a value in every field the block carries.
TIOParams CameraParams() {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_ImageDescription = "A description";
  p.EXIF_Make = "Maker";
  p.EXIF_Model = "Model X";
  p.EXIF_Software = "fw 1.0";
  p.EXIF_Artist = "Ann";
  p.EXIF_DateTime = "2024:05:06 07:08:09";
  p.EXIF_Copyright = "(c) Ann";
  p.EXIF_XResolution = 72;
  p.EXIF_YResolution = 96;
  p.EXIF_Orientation = 6;
  p.EXIF_WhitePoint = {0.3127, 0.329};
  p.EXIF_PrimaryChromaticities = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  p.EXIF_YCbCrCoefficients = {0.299, 0.587, 0.114};
  p.EXIF_YCbCrPositioning = 2;
  p.EXIF_ReferenceBlackWhite = {0, 255, 128, 255, 128, 255};
  p.EXIF_XPRating = 4;
  p.EXIF_XPTitle = "T\xC3\xADtulo";
  p.EXIF_XPComment = "comment";
  p.EXIF_XPAuthor = "Ann";
  p.EXIF_XPKeywords = "a;b";
  p.EXIF_XPSubject = "subject \xF0\x9F\x98\x80";
  p.SetEXIF_ExposureTime(1.0 / 250);
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ExposureProgram(2);
  p.SetEXIF_CompressedBitsPerPixel(4);
  p.SetEXIF_ShutterSpeedValue(7.97);
  p.SetEXIF_ApertureValue(2.97);
  p.SetEXIF_BrightnessValue(-1.5);
  p.SetEXIF_ExposureBiasValue(-2.0 / 3);
  p.SetEXIF_MaxApertureValue(1.7);
  p.SetEXIF_SubjectDistance(3.5);
  p.SetEXIF_MeteringMode(5);
  p.SetEXIF_LightSource(0);
  p.SetEXIF_Flash(16);
  p.SetEXIF_FocalLength(50);
  p.SetEXIF_ColorSpace(1);
  p.SetEXIF_ExifImageWidth(70000); // wider than a short holds
  p.SetEXIF_ExifImageHeight(3000);
  p.SetEXIF_FocalPlaneXResolution(4000.5);
  p.SetEXIF_FocalPlaneYResolution(4000.25);
  p.SetEXIF_FocalPlaneResolutionUnit(3);
  p.SetEXIF_ExposureIndex(100);
  p.SetEXIF_SensingMethod(2);
  p.SetEXIF_FileSource(3);
  p.SetEXIF_SceneType(1);
  p.EXIF_ISOSpeedRatings = {100, 200};
  p.EXIF_ExifVersion = "0231";
  p.EXIF_FlashPixVersion = "0100";
  p.EXIF_DateTimeOriginal = "2024:05:06 07:08:09";
  p.EXIF_DateTimeDigitized = "2024:05:06 07:08:10";
  p.EXIF_SubsecTime = "12";
  p.EXIF_SubsecTimeOriginal = "123";
  p.EXIF_SubsecTimeDigitized = "1234";
  p.EXIF_RelatedSoundFile = "SND00001.WAV";
  p.EXIF_ImageUniqueID = "0123456789abcdef0123456789abcdef";
  p.EXIF_CameraOwnerName = "Ann";
  p.EXIF_BodySerialNumber = "SN123456";
  p.EXIF_LensMake = "LensCo";
  p.EXIF_LensModel = "50mm f/1.8";
  p.EXIF_LensSerialNumber = "L987";
  p.EXIF_ExposureMode = 0;
  p.EXIF_WhiteBalance = 1;
  p.EXIF_FocalLengthIn35mmFilm = 75;
  p.EXIF_SceneCaptureType = 2;
  p.EXIF_GainControl = 1;
  p.EXIF_Contrast = 2;
  p.EXIF_Saturation = 0;
  p.EXIF_Sharpness = 1;
  p.EXIF_SubjectDistanceRange = 3;
  p.EXIF_SubjectArea = {10, 20, 30, -1};
  p.EXIF_SubjectLocationX = 100;
  p.EXIF_SubjectLocationY = 200;
  p.EXIF_DigitalZoomRatio = 1.5;
  p.EXIF_Gamma = 2.2;
  p.EXIF_UserCommentCode.assign(kExifCodeUnicode, 8);
  p.EXIF_UserComment = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
  p.EXIF_InteropIndex = "R98";
  p.EXIF_InteropVersion = "0100";
  p.EXIF_GPSVersionID = "2.3"; // the reader stops at the first 0 byte
  p.EXIF_GPSLatitudeRef = "N";
  p.EXIF_GPSLatitudeDegrees = 48;
  p.EXIF_GPSLatitudeMinutes = 51;
  p.EXIF_GPSLatitudeSeconds = 29.5;
  p.EXIF_GPSLongitudeRef = "E";
  p.EXIF_GPSLongitudeDegrees = 2;
  p.EXIF_GPSLongitudeMinutes = 17;
  p.EXIF_GPSLongitudeSeconds = 40.25;
  p.EXIF_GPSAltitudeRef = "1";
  p.EXIF_GPSAltitude = 35.5;
  p.EXIF_GPSTimeStampHour = 7;
  p.EXIF_GPSTimeStampMinute = 8;
  p.EXIF_GPSTimeStampSecond = 9.5;
  p.EXIF_GPSSatellites = "5";
  p.EXIF_GPSStatus = "A";
  p.EXIF_GPSMeasureMode = "3";
  p.EXIF_GPSDOP = 1.25;
  p.EXIF_GPSSpeedRef = "K";
  p.EXIF_GPSSpeed = 12.5;
  p.EXIF_GPSTrackRef = "T";
  p.EXIF_GPSTrack = 180.5;
  p.EXIF_GPSImgDirectionRef = "M";
  p.EXIF_GPSImgDirection = 90.25;
  p.EXIF_GPSMapDatum = "WGS-84";
  p.EXIF_GPSDestLatitudeRef = "S";
  p.EXIF_GPSDestLatitudeDegrees = 33;
  p.EXIF_GPSDestLatitudeMinutes = 52;
  p.EXIF_GPSDestLatitudeSeconds = 4;
  p.EXIF_GPSDestLongitudeRef = "W";
  p.EXIF_GPSDestLongitudeDegrees = 151;
  p.EXIF_GPSDestLongitudeMinutes = 12;
  p.EXIF_GPSDestLongitudeSeconds = 30;
  p.EXIF_GPSDestBearingRef = "T";
  p.EXIF_GPSDestBearing = 45.5;
  p.EXIF_GPSDestDistanceRef = "K";
  p.EXIF_GPSDestDistance = 1000.75;
  p.EXIF_GPSDateStamp = "2024:05:06";
  return p;
}

// Every value the block carries, compared field by field.
void ExpectSameExif(const TIOParams& a, const TIOParams& b) {
#define QB_SAME(field) EXPECT_EQ(a.field, b.field) << #field
#define QB_NEAR(field) EXPECT_NEAR(a.field, b.field, 1e-6) << #field
  QB_SAME(EXIF_ImageDescription); QB_SAME(EXIF_Make); QB_SAME(EXIF_Model); QB_SAME(EXIF_Software);
  QB_SAME(EXIF_Artist); QB_SAME(EXIF_DateTime); QB_SAME(EXIF_Copyright);
  QB_NEAR(EXIF_XResolution); QB_NEAR(EXIF_YResolution);
  for (size_t i = 0; i < 2; ++i) QB_NEAR(EXIF_WhitePoint[i]);
  for (size_t i = 0; i < 6; ++i) QB_NEAR(EXIF_PrimaryChromaticities[i]);
  for (size_t i = 0; i < 3; ++i) QB_NEAR(EXIF_YCbCrCoefficients[i]);
  for (size_t i = 0; i < 6; ++i) QB_NEAR(EXIF_ReferenceBlackWhite[i]);
  QB_SAME(EXIF_YCbCrPositioning); QB_SAME(EXIF_XPRating);
  QB_SAME(EXIF_XPTitle); QB_SAME(EXIF_XPComment); QB_SAME(EXIF_XPAuthor); QB_SAME(EXIF_XPKeywords);
  QB_SAME(EXIF_XPSubject);
  QB_NEAR(EXIF_ExposureTime()); QB_NEAR(EXIF_FNumber()); QB_SAME(EXIF_ExposureProgram());
  QB_NEAR(EXIF_CompressedBitsPerPixel()); QB_NEAR(EXIF_ShutterSpeedValue()); QB_NEAR(EXIF_ApertureValue());
  QB_NEAR(EXIF_BrightnessValue()); QB_NEAR(EXIF_ExposureBiasValue()); QB_NEAR(EXIF_MaxApertureValue());
  QB_NEAR(EXIF_SubjectDistance()); QB_SAME(EXIF_MeteringMode()); QB_SAME(EXIF_LightSource());
  QB_SAME(EXIF_Flash()); QB_NEAR(EXIF_FocalLength()); QB_SAME(EXIF_ColorSpace());
  QB_SAME(EXIF_ExifImageWidth()); QB_SAME(EXIF_ExifImageHeight());
  QB_NEAR(EXIF_FocalPlaneXResolution()); QB_NEAR(EXIF_FocalPlaneYResolution());
  QB_SAME(EXIF_FocalPlaneResolutionUnit()); QB_NEAR(EXIF_ExposureIndex()); QB_SAME(EXIF_SensingMethod());
  QB_SAME(EXIF_FileSource()); QB_SAME(EXIF_SceneType());
  QB_SAME(EXIF_ISOSpeedRatings); QB_SAME(EXIF_ExifVersion); QB_SAME(EXIF_FlashPixVersion);
  QB_SAME(EXIF_DateTimeOriginal); QB_SAME(EXIF_DateTimeDigitized); QB_SAME(EXIF_SubsecTime);
  QB_SAME(EXIF_SubsecTimeOriginal); QB_SAME(EXIF_SubsecTimeDigitized); QB_SAME(EXIF_RelatedSoundFile);
  QB_SAME(EXIF_ImageUniqueID); QB_SAME(EXIF_CameraOwnerName); QB_SAME(EXIF_BodySerialNumber);
  QB_SAME(EXIF_LensMake); QB_SAME(EXIF_LensModel); QB_SAME(EXIF_LensSerialNumber);
  QB_SAME(EXIF_ExposureMode); QB_SAME(EXIF_WhiteBalance); QB_SAME(EXIF_FocalLengthIn35mmFilm);
  QB_SAME(EXIF_SceneCaptureType); QB_SAME(EXIF_GainControl); QB_SAME(EXIF_Contrast);
  QB_SAME(EXIF_Saturation); QB_SAME(EXIF_Sharpness); QB_SAME(EXIF_SubjectDistanceRange);
  QB_SAME(EXIF_SubjectArea); QB_SAME(EXIF_SubjectLocationX); QB_SAME(EXIF_SubjectLocationY);
  QB_NEAR(EXIF_DigitalZoomRatio); QB_NEAR(EXIF_Gamma);
  QB_SAME(EXIF_UserCommentCode); QB_SAME(EXIF_UserComment);
  QB_SAME(EXIF_InteropIndex); QB_SAME(EXIF_InteropVersion);
  QB_SAME(EXIF_GPSVersionID); QB_SAME(EXIF_GPSLatitudeRef); QB_NEAR(EXIF_GPSLatitudeDegrees);
  QB_NEAR(EXIF_GPSLatitudeMinutes); QB_NEAR(EXIF_GPSLatitudeSeconds); QB_SAME(EXIF_GPSLongitudeRef);
  QB_NEAR(EXIF_GPSLongitudeDegrees); QB_NEAR(EXIF_GPSLongitudeMinutes); QB_NEAR(EXIF_GPSLongitudeSeconds);
  QB_SAME(EXIF_GPSAltitudeRef); QB_NEAR(EXIF_GPSAltitude); QB_NEAR(EXIF_GPSTimeStampHour);
  QB_NEAR(EXIF_GPSTimeStampMinute); QB_NEAR(EXIF_GPSTimeStampSecond); QB_SAME(EXIF_GPSSatellites);
  QB_SAME(EXIF_GPSStatus); QB_SAME(EXIF_GPSMeasureMode); QB_NEAR(EXIF_GPSDOP);
  QB_SAME(EXIF_GPSSpeedRef); QB_NEAR(EXIF_GPSSpeed); QB_SAME(EXIF_GPSTrackRef); QB_NEAR(EXIF_GPSTrack);
  QB_SAME(EXIF_GPSImgDirectionRef); QB_NEAR(EXIF_GPSImgDirection); QB_SAME(EXIF_GPSMapDatum);
  QB_SAME(EXIF_GPSDestLatitudeRef); QB_NEAR(EXIF_GPSDestLatitudeDegrees);
  QB_NEAR(EXIF_GPSDestLatitudeMinutes); QB_NEAR(EXIF_GPSDestLatitudeSeconds);
  QB_SAME(EXIF_GPSDestLongitudeRef); QB_NEAR(EXIF_GPSDestLongitudeDegrees);
  QB_NEAR(EXIF_GPSDestLongitudeMinutes); QB_NEAR(EXIF_GPSDestLongitudeSeconds);
  QB_SAME(EXIF_GPSDestBearingRef); QB_NEAR(EXIF_GPSDestBearing); QB_SAME(EXIF_GPSDestDistanceRef);
  QB_NEAR(EXIF_GPSDestDistance); QB_SAME(EXIF_GPSDateStamp);
#undef QB_SAME
#undef QB_NEAR
  auto sorted = [](std::vector<uint16_t> v) { std::sort(v.begin(), v.end()); return v; };
  EXPECT_EQ(sorted(a.EXIF_Tags), sorted(b.EXIF_Tags));
}

std::vector<uint8_t> Build(const TIOParams& p, bool little, std::string* warning = nullptr) {
  std::vector<uint8_t> out;
  std::string w;
  EXPECT_TRUE(PxBuildExifBlock(p, little, out, w)) << w;
  if (warning) *warning = w;
  return out;
}

TIOParams ReadBack(const std::vector<uint8_t>& block) {
  TIOParams q;
  EXPECT_TRUE(ReadExifBlock(block.data(), block.size(), q));
  return q;
}

// The directory of a block reached through the pointer tags in Path (empty: IFD0).
struct BlockDir {
  TPxMemoryStream stream;
  TPxTIFFIFDReader dir;
  BlockDir(const std::vector<uint8_t>& block, std::vector<int> path) : stream(block.data(), block.size()) {
    TPxTIFFFileHeader h;
    EXPECT_TRUE(ReadTIFFHeader(stream, 0, nullptr, h));
    dir.Attach(stream, 0, h);
    EXPECT_TRUE(dir.LoadIFD(h.FirstIFD));
    for (int tag : path) {
      const uint64_t at = uint64_t(dir.ReadInteger(tag, 0, 0));
      EXPECT_TRUE(dir.LoadIFD(at)) << tag;
    }
  }
};

TEST(ExifWrite, EveryValueSurvivesTheReaderInBothByteOrders) {
  const TIOParams p = CameraParams();
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    const std::vector<uint8_t> block = Build(p, little);
    ASSERT_GE(block.size(), 8u);
    EXPECT_EQ(block[0], little ? 'I' : 'M');
    TIOParams q = ReadBack(block);
    EXPECT_TRUE(q.EXIF_HasEXIFData);
    ExpectSameExif(p, q);
    EXPECT_EQ(BlockDir(block, {}).dir.ReadInteger(274, 0, 0), 6);
    // A second generation is byte for byte the first (orientation is the container's to read).
    q.EXIF_Orientation = p.EXIF_Orientation;
    EXPECT_EQ(Build(q, little), block);
  }
}

TEST(ExifWrite, StoredFormsOfSingleValues) {
  struct Case {
    const char* name;
    void (*set)(TIOParams&);
    std::vector<int> path; // pointer tags from IFD0 to the directory
    int tag;
    bool present;
    int type;
    uint64_t count;
    std::vector<int64_t> values; // checked when not empty
  };
  const Case cases[] = {
      {"FNumber -1 is not written", [](TIOParams& p) { p.SetEXIF_FNumber(-1); }, {34665}, 33437, false, 0, 0, {}},
      {"ExposureMode -1 is not written", [](TIOParams& p) { p.EXIF_ExposureMode = -1; }, {34665}, 41986, false, 0, 0, {}},
      {"ExposureMode 0 is written", [](TIOParams& p) { p.EXIF_ExposureMode = 0; }, {34665}, 41986, true, ttShort, 1, {0}},
      {"ISO (100, 0) as one value", [](TIOParams& p) { p.EXIF_ISOSpeedRatings = {100, 0}; }, {34665}, 34855, true, ttShort, 1, {100}},
      {"ISO (100, 200) as two", [](TIOParams& p) { p.EXIF_ISOSpeedRatings = {100, 200}; }, {34665}, 34855, true, ttShort, 2, {100, 200}},
      {"ISO (0, 0) not written", [](TIOParams& p) { p.EXIF_ISOSpeedRatings = {0, 0}; }, {34665}, 34855, false, 0, 0, {}},
      {"SubjectArea two values", [](TIOParams& p) { p.EXIF_SubjectArea = {10, 20, -1, -1}; }, {34665}, 37396, true, ttShort, 2, {10, 20}},
      {"SubjectArea four values", [](TIOParams& p) { p.EXIF_SubjectArea = {10, 20, 30, 40}; }, {34665}, 37396, true, ttShort, 4, {10, 20, 30, 40}},
      {"YCbCrPositioning 0 not written", [](TIOParams& p) { p.EXIF_YCbCrPositioning = 0; }, {}, 531, false, 0, 0, {}},
      {"YCbCrPositioning 1 written", [](TIOParams& p) { p.EXIF_YCbCrPositioning = 1; }, {}, 531, true, ttShort, 1, {1}},
      {"ASCII comment abc: 12 bytes", [](TIOParams& p) { p.EXIF_UserCommentCode.assign(kExifCodeAscii, 8); p.EXIF_UserComment = "abc"; }, {34665}, 37510, true, ttUndefined, 12, {}},
      {"Unicode comment abc: 16 bytes", [](TIOParams& p) { p.EXIF_UserCommentCode.assign(kExifCodeUnicode, 8); p.EXIF_UserComment = "abc"; }, {34665}, 37510, true, ttUndefined, 16, {}},
      {"comment with a 7-byte code not written", [](TIOParams& p) { p.EXIF_UserCommentCode = "ASCII"; p.EXIF_UserComment = "abc"; }, {34665}, 37510, false, 0, 0, {}},
      {"GPS version 2.2.0.0 inline bytes", [](TIOParams& p) { p.EXIF_GPSVersionID = "2.2.0.0"; }, {34853}, 0, true, ttByte, 4, {2, 2, 0, 0}},
      {"GPS version 2.3 padded", [](TIOParams& p) { p.EXIF_GPSVersionID = "2.3"; }, {34853}, 0, true, ttByte, 4, {2, 3, 0, 0}},
      {"wide image width as long", [](TIOParams& p) { p.SetEXIF_ExifImageWidth(70000); }, {34665}, 40962, true, ttLong, 1, {70000}},
      {"image width as short", [](TIOParams& p) { p.SetEXIF_ExifImageWidth(4000); }, {34665}, 40962, true, ttShort, 1, {4000}},
      {"ExifVersion as undefined bytes", [](TIOParams& p) { p.EXIF_ExifVersion = "0230"; }, {34665}, 36864, true, ttUndefined, 4, {'0', '2', '3', '0'}},
      {"Orientation turned upright is 1", [](TIOParams& p) { p.SetTIFF_Orientation(6); p.TIFF_EnableAdjustOrientation = true; }, {}, 274, true, ttShort, 1, {1}},
      {"Orientation kept", [](TIOParams& p) { p.SetTIFF_Orientation(8); }, {}, 274, true, ttShort, 1, {8}},
      {"Orientation out of range is 1", [](TIOParams& p) { p.EXIF_Orientation = 9; }, {}, 274, true, ttShort, 1, {1}},
      {"ExposureBias signed", [](TIOParams& p) { p.SetEXIF_ExposureBiasValue(-1); }, {34665}, 37380, true, ttSRational, 1, {-1}},
      {"FileSource inline undefined", [](TIOParams& p) { p.SetEXIF_FileSource(3); }, {34665}, 41728, true, ttUndefined, 1, {3}},
      {"interop pointer", [](TIOParams& p) { p.EXIF_InteropIndex = "R03"; }, {34665, 40965}, 1, true, ttAscii, 4, {}},
  };
  for (bool little : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (little ? " II" : " MM"));
      TIOParams p;
      p.EXIF_HasEXIFData = true;
      p.EXIF_GPSVersionID = "2.2.0.0";
      c.set(p);
      const std::vector<uint8_t> block = Build(p, little);
      BlockDir d(block, c.path);
      const int t = d.dir.FindTAG(c.tag);
      ASSERT_EQ(t >= 0, c.present);
      if (!c.present) continue;
      EXPECT_EQ(d.dir.GetDataType(t), c.type);
      EXPECT_EQ(d.dir.GetDataNum(t), c.count);
      for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(d.dir.ReadInteger(c.tag, i, -999), c.values[i]) << i;
    }
  }
}

TEST(ExifWrite, RationalsAreStoredAsCloseFractions) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ExposureBiasValue(-2.0 / 3);
  const std::vector<uint8_t> block = Build(p, true);
  BlockDir d(block, {34665});
  const std::vector<uint8_t> f = d.dir.ReadRawData(33437);
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(GetLE32(f.data()), 14u);
  EXPECT_EQ(GetLE32(f.data() + 4), 5u);
  EXPECT_NEAR(d.dir.ReadRational(37380, 0, 0), -2.0 / 3, 1e-9);
}

TEST(ExifWrite, BlockTooLargeForItsContainerIsLeftOutWithAWarning) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_ImageDescription.assign(70000, 'x');
  std::vector<uint8_t> out{1, 2, 3};
  std::string warning;
  EXPECT_FALSE(PxBuildExifBlock(p, true, out, warning));
  EXPECT_TRUE(out.empty());
  EXPECT_NE(warning.find("larger than 65527"), std::string::npos) << warning;
  // A container without that limit takes it whole.
  EXPECT_TRUE(PxBuildExifBlock(p, true, out, warning, size_t(1) << 20));
  EXPECT_EQ(ReadBack(out).EXIF_ImageDescription, p.EXIF_ImageDescription);
}

// ---- maker notes

struct NoteKind {
  const char* name;
  std::string prefix;   // signature and, when there is one, the note's own header
  bool ownHeaderBE;     // byte order of a note with its own TIFF header
  int orderFromBlock;   // 1: the block's order, 0: fixed by the table
  bool bigEndianFixed;  // the fixed order when not from the block or a header
  int offsetsFrom;      // 0: block start, 1: note start, 2: the header after the signature
};

// A note of two entries: tag 1 a short 7 inline, tag 2 the text "hello maker" out of line.
std::vector<uint8_t> MakeNote(const NoteKind& k, bool blockBE, int64_t notePos) {
  std::vector<uint8_t> n(k.prefix.begin(), k.prefix.end());
  bool be = k.orderFromBlock ? blockBE : k.bigEndianFixed;
  if (k.offsetsFrom == 2) be = k.ownHeaderBE;
  const size_t dir = n.size();
  const std::string text = "hello maker";
  Append16(n, 2, be);
  Append16(n, 1, be), Append16(n, ttShort, be), Append32(n, 1, be);
  uint8_t v[4] = {};
  Put16(v, 7, be);
  n.insert(n.end(), v, v + 4);
  const size_t valueAt = dir + 2 + 24 + 4;
  int64_t offset = int64_t(valueAt);
  if (k.offsetsFrom == 0) offset += notePos;
  if (k.offsetsFrom == 2) offset -= int64_t(k.prefix.size()) - 8;
  Append16(n, 2, be), Append16(n, ttAscii, be), Append32(n, uint32_t(text.size() + 1), be);
  Append32(n, uint32_t(offset), be);
  Append32(n, 0, be);
  n.insert(n.end(), text.begin(), text.end());
  n.push_back(0);
  return n;
}

std::string NikonPrefix(bool be) {
  std::string s("Nikon\0\2\x10\0\0", 10);
  s += be ? std::string("MM\0*\0\0\0\x08", 8) : std::string("II*\0\x08\0\0\0", 8);
  return s;
}

std::vector<NoteKind> NoteKinds() {
  return {
      {"Sony (block start, block order)", std::string("SONY DSC \0\0\0", 12), false, 1, false, 0},
      {"Panasonic (block start)", std::string("Panasonic\0\0\0", 12), false, 1, false, 0},
      {"Casio QVC (block start, big-endian)", std::string("QVC\0\0\0", 6), false, 0, true, 0},
      {"Olympus (segment)", std::string("OLYMP\0\2\0", 8), false, 1, false, 0},
      {"Nikon MM (own header)", NikonPrefix(true), true, 0, false, 2},
      {"Nikon II (own header)", NikonPrefix(false), false, 0, false, 2},
      {"Fujifilm (directory offset)", std::string("FUJIFILM\x0c\0\0\0", 12), false, 0, false, 1},
      {"Leica (note start)", std::string("LEICA\0\0\0", 8), false, 1, false, 1},
  };
}

// The note of a block read back, parsed where it stood.
bool ReadNote(const TIOParams& q, TPxTagsHandler& h) {
  return h.ReadFromBytes(q.EXIF_MakerNote, q.EXIF_MakerNotePosition, q.EXIF_MakerNoteLittleEndian, true);
}

TEST(ExifWriteMakerNote, EveryKnownKindSurvivesARewriteInEveryHandling) {
  const TPxEXIFMakerNotesHandling keeping[] = {pxmhDecodeOrDiscardRaw, pxmhDecodeOrMaintainRaw,
                                               pxmhDecodeAndSaveRaw, pxmhMaintainRawOnly};
  for (const NoteKind& k : NoteKinds()) {
    for (bool be : {false, true}) {
      for (TPxEXIFMakerNotesHandling h : keeping) {
        SCOPED_TRACE(std::string(k.name) + (be ? " MM block" : " II block") + " handling " + std::to_string(h));
        HandlingScope scope(h);
        TIOParams p = CameraParams();
        p.EXIF_MakerNote = MakeNote(k, be, 1000);
        p.EXIF_MakerNoteLittleEndian = !be;
        p.EXIF_MakerNotePosition = 1000;
        TPxTagsHandler before;
        ASSERT_TRUE(ReadNote(p, before));
        std::vector<uint8_t> block;
        std::string warning;
        ASSERT_TRUE(PxBuildExifBlock(p, block, warning)) << warning;
        EXPECT_TRUE(warning.empty()) << warning;
        TIOParams q = ReadBack(block);
        ExpectSameExif(p, q);
        ASSERT_FALSE(q.EXIF_MakerNote.empty());
        EXPECT_NE(q.EXIF_MakerNotePosition, 1000);
        TPxTagsHandler after;
        ASSERT_TRUE(ReadNote(q, after));
        EXPECT_EQ(after.GetInteger(1), 7);
        EXPECT_EQ(after.GetString(2), std::string("hello maker", 12));
        EXPECT_EQ(after.LittleEndian(), before.LittleEndian());
        // Saved again from what was read: still whole.
        std::vector<uint8_t> again;
        ASSERT_TRUE(PxBuildExifBlock(q, again, warning));
        TPxTagsHandler third;
        ASSERT_TRUE(ReadNote(ReadBack(again), third));
        EXPECT_EQ(third.GetString(2), std::string("hello maker", 12));
      }
    }
  }
}

TEST(ExifWriteMakerNote, NikonWithBigEndianHeaderIsWrittenBackBigEndianWithPosIFD8) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_MakerNote = MakeNote(NoteKinds()[4], false, 0);
  p.EXIF_MakerNotePosition = 500;
  std::vector<uint8_t> block;
  std::string warning;
  ASSERT_TRUE(PxBuildExifBlock(p, true, block, warning));
  const TIOParams q = ReadBack(block);
  ASSERT_GE(q.EXIF_MakerNote.size(), 18u);
  EXPECT_EQ(std::string(q.EXIF_MakerNote.begin() + 10, q.EXIF_MakerNote.begin() + 18),
            std::string("MM\0*\0\0\0\x08", 8));
  TPxTagsHandler h;
  ASSERT_TRUE(ReadNote(q, h));
  EXPECT_FALSE(h.LittleEndian());
  EXPECT_EQ(h.GetInteger(1), 7);
}

TEST(ExifWriteMakerNote, NoteTakingTheBlockOrderIsConvertedOrLeftOut) {
  // A Sony note read from a big-endian block, saved into a little-endian one.
  for (TPxEXIFMakerNotesHandling h : {pxmhDecodeOrDiscardRaw, pxmhMaintainRawOnly}) {
    HandlingScope scope(h);
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    p.EXIF_MakerNote = MakeNote(NoteKinds()[0], true, 300);
    p.EXIF_MakerNoteLittleEndian = false;
    p.EXIF_MakerNotePosition = 300;
    std::string warning;
    const TIOParams q = ReadBack(Build(p, true, &warning));
    if (h == pxmhMaintainRawOnly) {
      // Raw bytes in the other order would be misread: left out, and said so.
      EXPECT_TRUE(q.EXIF_MakerNote.empty());
      EXPECT_NE(warning.find("maker note"), std::string::npos);
      continue;
    }
    TPxTagsHandler n;
    ASSERT_TRUE(ReadNote(q, n));
    EXPECT_TRUE(n.LittleEndian());
    EXPECT_EQ(n.GetInteger(1), 7);
    EXPECT_EQ(n.GetString(2), std::string("hello maker", 12));
  }
}

TEST(ExifWriteMakerNote, UnknownOrUnparsableNotesAreKeptRawOrDropped) {
  std::vector<uint8_t> unknown = {'A', 'c', 'm', 'e', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A Sony note announcing 300 entries is refused by the parser.
  std::vector<uint8_t> tooMany = Bytes(std::string("SONY DSC \0\0\0", 12));
  Append16(tooMany, 300);
  tooMany.resize(tooMany.size() + 300 * 12 + 4, 0);
  struct Case {
    TPxEXIFMakerNotesHandling handling;
    bool kept;
  };
  const Case cases[] = {{pxmhDiscard, false}, {pxmhDecodeOrDiscardRaw, false},
                        {pxmhDecodeOrMaintainRaw, true}, {pxmhDecodeAndSaveRaw, true},
                        {pxmhMaintainRawOnly, true}};
  for (const auto& note : {unknown, tooMany}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.handling);
      HandlingScope scope(c.handling);
      TIOParams p;
      p.EXIF_HasEXIFData = true;
      p.EXIF_MakerNote = note;
      p.EXIF_MakerNotePosition = 100;
      const TIOParams q = ReadBack(Build(p, true));
      if (c.kept) EXPECT_EQ(q.EXIF_MakerNote, note);
      else EXPECT_TRUE(q.EXIF_MakerNote.empty());
    }
  }
}

TEST(ExifWriteMakerNote, RewrittenNoteOver65000BytesIsLeftOut) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  std::vector<uint8_t> note = Bytes(std::string("LEICA\0\0\0", 8));
  Append16(note, 1);
  Append16(note, 1), Append16(note, ttUndefined), Append32(note, 70000), Append32(note, 8 + 2 + 12 + 4);
  Append32(note, 0);
  note.resize(note.size() + 70000, 0x5A);
  p.EXIF_MakerNote = note;
  p.EXIF_MakerNotePosition = 0;
  std::string warning;
  std::vector<uint8_t> block;
  ASSERT_TRUE(PxBuildExifBlock(p, true, block, warning, size_t(1) << 20));
  EXPECT_NE(warning.find("65,000"), std::string::npos) << warning;
  const TIOParams q = ReadBack(block);
  EXPECT_TRUE(q.EXIF_MakerNote.empty());
  EXPECT_EQ(q.EXIF_ExifVersion, "0230") << "the rest of the EXIF directory stays";
}

TEST(ExifWriteMakerNote, DeviceTableOrderAndShortNotes) {
  EXPECT_EQ(PxMakerNoteDevices().size(), 12u);
  const std::string nikon2("Nikon\0\2\0\0\0", 10);
  const auto d = PxDetectMakerNoteDevice(reinterpret_cast<const uint8_t*>(nikon2.data()), nikon2.size());
  EXPECT_EQ(d.signature, nikon2);
  EXPECT_EQ(d.headerType, pxmnTIFF);
  // "Nikon\0\1\0" is tested before the type-3 rows that share its first bytes.
  const std::string nikon1("Nikon\0\1\0xx", 10);
  EXPECT_EQ(PxDetectMakerNoteDevice(reinterpret_cast<const uint8_t*>(nikon1.data()), nikon1.size()).base,
            pxmnAbsolute);
  const uint8_t none[] = {'X', 'Y'};
  EXPECT_FALSE(PxDetectMakerNoteDevice(none, 2).Known());
}

// ---- relocation

TEST(ExifRelocate, SubDirectoriesMoveAndLoopsEnd) {
  // A directory in a data stream whose interoperability pointer points back at itself.
  TPxMemoryStream data;
  TPxTIFFIFDWriter w;
  bool failed = false;
  w.WriteString(data, 1, "R98 index", failed);
  w.WriteSingleLong(kTagInteropIFD, 0);
  uint32_t at = 0;
  ASSERT_TRUE(PxTiffAlign(data));
  ASSERT_TRUE(PxTiffOffset(data, at));
  const_cast<TTIFFTAG*>(w.Find(kTagInteropIFD))->DataPos = at;
  ASSERT_TRUE(w.WriteIFD(data, 0, at));
  std::vector<TTIFFTAG> page{{kTagExifIFD, ttLong, 1, at}};
  ASSERT_TRUE(RelocateEntries(page, data, true, 1000));
  EXPECT_EQ(page[0].DataPos, at + 1000);
  uint8_t e[12];
  // Entries sorted: tag 1 (text at offset 0) then the pointer.
  ASSERT_TRUE(data.ReadExactAt(at + 2, e, 12));
  EXPECT_EQ(GetLE32(e + 8), 1000u);
  ASSERT_TRUE(data.ReadExactAt(at + 14, e, 12));
  EXPECT_EQ(GetLE32(e + 8), at + 1000) << "the loop was moved once and not followed again";
  // An offset that would pass 4 GiB is refused.
  std::vector<TTIFFTAG> far{{270, ttAscii, 10, 0xFFFFFFF0u}};
  EXPECT_FALSE(RelocateEntries(far, data, true, 100));
}

} // namespace
} // namespace pixkit

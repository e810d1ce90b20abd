// Parameter blocks and maker notes for the EXIF writing tests: a block with a value in every
// field the writers carry, a field-by-field comparison, and notes of each offset base built in
// code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/pxbytes.h"
#include "meta/exif.h"
#include "meta/tagshandler.h"
#include "meta/tifftypes.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace qbtest {

using namespace pixkit;

// Sets the maker-note handling for one scope.
class HandlingScope {
public:
  // The old value is saved in the initializer list, before the body overwrites the global, so the
  // order matters. Scopes may nest: the inner one saves what the outer one set and puts it back on
  // leaving.
  explicit HandlingScope(TPxEXIFMakerNotesHandling h) : fSaved(PxGlobals().EXIFMakerNotesHandling) {
    PxGlobals().EXIFMakerNotesHandling = h;
  }
  // Runs on each normal way out of the scope, including the early return of a failed ASSERT, so
  // one test's handling doesn't carry over into the next.
  ~HandlingScope() { PxGlobals().EXIFMakerNotesHandling = fSaved; }

private:
  TPxEXIFMakerNotesHandling fSaved;
};

// The length comes from the string, so embedded 0 bytes are kept and no terminating 0 is added; an
// empty string gives an empty vector.
inline std::vector<uint8_t> TextBytes(const std::string& s) { return {s.begin(), s.end()}; }

// Parameters with a value in every field the block carries.
inline TIOParams CameraParams() {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_ImageDescription = "A description";
  p.EXIF_Make = "Maker";
  p.EXIF_Model = "Model X";
  p.EXIF_Software = "fw 1.0";
  p.EXIF_Artist = "Ann";
  p.EXIF_DateTime = "2024:05:06 07:08:09";
  p.EXIF_Copyright = "(c) Ann";
  // The two resolutions differ so that swapping them on the way through shows up in the
  // comparison.
  p.EXIF_XResolution = 72;
  p.EXIF_YResolution = 96;
  p.EXIF_Orientation = 6;
  p.EXIF_WhitePoint = {0.3127, 0.329};
  p.EXIF_PrimaryChromaticities = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  p.EXIF_YCbCrCoefficients = {0.299, 0.587, 0.114};
  p.EXIF_YCbCrPositioning = 2;
  p.EXIF_ReferenceBlackWhite = {0, 255, 128, 255, 128, 255};
  p.EXIF_XPRating = 4;
  // UTF-8 bytes C3 AD are one character, U+00ED, so the text has 7 bytes but 6 UTF-16 units.
  p.EXIF_XPTitle = "T\xC3\xADtulo";
  p.EXIF_XPComment = "comment";
  p.EXIF_XPAuthor = "Ann";
  p.EXIF_XPKeywords = "a;b";
  // The last character is U+1F600, which takes four UTF-8 bytes and a surrogate pair (D83D DE00)
  // in UTF-16, so a conversion that handles one unit per character fails here.
  p.EXIF_XPSubject = "subject \xF0\x9F\x98\x80";
  // The 1.0 keeps this a floating-point division; 1 / 250 in integers would be 0.
  p.SetEXIF_ExposureTime(1.0 / 250);
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ExposureProgram(2);
  p.SetEXIF_CompressedBitsPerPixel(4);
  // Agrees with the exposure time on the APEX scale: log2(250) is about 7.97. The aperture below
  // does the same for f/2.8, as 2 * log2(2.8) is about 2.97.
  p.SetEXIF_ShutterSpeedValue(7.97);
  p.SetEXIF_ApertureValue(2.97);
  // Negative, as is the exposure bias below, so both need a signed rational; -2/3 also has no
  // finite decimal or binary form.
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
  // Two values, so the entry's count must be carried and not taken as 1.
  p.EXIF_ISOSpeedRatings = {100, 200};
  p.EXIF_ExifVersion = "0231";
  p.EXIF_FlashPixVersion = "0100";
  p.EXIF_DateTimeOriginal = "2024:05:06 07:08:09";
  p.EXIF_DateTimeDigitized = "2024:05:06 07:08:10";
  // The three lengths straddle the 4 bytes an entry can hold inline. With the terminating 0, "12"
  // takes 3 bytes and "123" takes exactly 4, while "1234" takes 5 and has to go out of line.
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
  // EXIF stores this tag as two to four unsigned shorts, so -1 is no storable coordinate. Three
  // values describe a circle: centre 10, 20 and diameter 30.
  p.EXIF_SubjectArea = {10, 20, 30, -1};
  p.EXIF_SubjectLocationX = 100;
  p.EXIF_SubjectLocationY = 200;
  p.EXIF_DigitalZoomRatio = 1.5;
  p.EXIF_Gamma = 2.2;
  // The length is passed because the 8-byte code ends in a 0 byte, which an assign from a plain C
  // string would drop.
  p.EXIF_UserCommentCode.assign(kExifCodeUnicode, 8);
  // The literal is split before the "e" because e is a hex digit: joined up, \x9Fe would be read
  // as one escape too large for a char.
  p.EXIF_UserComment = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
  p.EXIF_InteropIndex = "R98";
  p.EXIF_InteropVersion = "0100";
  p.EXIF_GPSVersionID = "2.3"; // the reader stops at the first 0 byte
  // Each GPS value that has a reference tag gets its reference here. The corpus test's AsWritten
  // shows why: values with an empty reference are expected back as 0.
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
  // The hemisphere is in the reference letter, so the degrees stay positive for south and west.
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
inline void ExpectSameExif(const TIOParams& a, const TIOParams& b) {
// The argument is pasted after "a." and "b.", so it may be a member, an element or a getter call.
// EXPECT rather than ASSERT lets one run report each field that differs.
#define QB_SAME(field) EXPECT_EQ(a.field, b.field) << #field
// Doubles pass through a numerator and denominator, so exact equality is too strict. The tolerance
// is absolute: for an exposure time of 0.004 it allows 0.025 percent.
#define QB_NEAR(field) EXPECT_NEAR(a.field, b.field, 1e-6) << #field
  QB_SAME(EXIF_ImageDescription); QB_SAME(EXIF_Make); QB_SAME(EXIF_Model); QB_SAME(EXIF_Software);
  QB_SAME(EXIF_Artist); QB_SAME(EXIF_DateTime); QB_SAME(EXIF_Copyright);
  QB_NEAR(EXIF_XResolution); QB_NEAR(EXIF_YResolution);
  // The message prints the text "EXIF_WhitePoint[i]", not the value of i; the printed numbers tell
  // which element failed. The same goes for the loops below.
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
  // The order of the tag list doesn't matter, but repeats do: sorting keeps duplicates, so a tag
  // listed twice on one side only is a mismatch. The lambda takes copies, leaving both parameter
  // blocks unchanged.
  auto sorted = [](std::vector<uint16_t> v) { std::sort(v.begin(), v.end()); return v; };
  EXPECT_EQ(sorted(a.EXIF_Tags), sorted(b.EXIF_Tags));
}

// One maker-note layout, as MakeNote needs it. The byte order is settled by precedence:
// offsetsFrom 2 uses ownHeaderBE, otherwise a set orderFromBlock uses the block's order, otherwise
// bigEndianFixed applies. NoteKinds fills the rows by position, so the order of the fields must
// not change.
struct NoteKind {
  const char* name;
  std::string prefix;   // signature and, when there is one, the note's own header
  // Must agree with the MM or II inside prefix; nothing derives one from the other.
  bool ownHeaderBE;     // byte order of a note with its own TIFF header
  int orderFromBlock;   // 1: the block's order, 0: fixed by the table
  bool bigEndianFixed;  // the fixed order when not from the block or a header
  int offsetsFrom;      // 0: block start, 1: note start, 2: the header after the signature
};

// A note of two entries: tag 1 a short 7 inline, tag 2 the text "hello maker" out of line.
inline std::vector<uint8_t> MakeNote(const NoteKind& k, bool blockBE, int64_t notePos) {
  // Copied by iterators because the prefixes contain 0 bytes.
  std::vector<uint8_t> n(k.prefix.begin(), k.prefix.end());
  bool be = k.orderFromBlock ? blockBE : k.bigEndianFixed;
  if (k.offsetsFrom == 2) be = k.ownHeaderBE;
  // The directory starts right behind the prefix, whichever base the offsets use.
  const size_t dir = n.size();
  const std::string text = "hello maker";
  Append16(n, 2, be);
  Append16(n, 1, be), Append16(n, ttShort, be), Append32(n, 1, be);
  // An inline short sits in the first two of the four bytes: 00 07 00 00 big-endian, 07 00 00 00
  // little-endian. Written as a 32-bit 7, the big-endian form would read back as 0.
  uint8_t v[4] = {};
  Put16(v, 7, be);
  n.insert(n.end(), v, v + 4);
  // Skips the count (2), two entries of 12 and the next-directory offset (4). With a 12-byte
  // prefix the text starts at byte 42 of the note.
  const size_t valueAt = dir + 2 + 24 + 4;
  int64_t offset = int64_t(valueAt);
  // Offsets from the block start depend on where the note will stand: at notePos 500 the text at
  // 42 gets offset 542. The other two bases ignore notePos, so those notes can move unchanged.
  if (k.offsetsFrom == 0) offset += notePos;
  // The 8-byte TIFF header ends the prefix, so it starts at prefix size - 8. For Nikon's 18 bytes
  // that is 10, and the text at byte 48 gets offset 38.
  if (k.offsetsFrom == 2) offset -= int64_t(k.prefix.size()) - 8;
  // The count includes the terminating 0 pushed at the end: 11 + 1 = 12 bytes, too many to be
  // inline.
  Append16(n, 2, be), Append16(n, ttAscii, be), Append32(n, uint32_t(text.size() + 1), be);
  Append32(n, uint32_t(offset), be);
  Append32(n, 0, be);
  n.insert(n.end(), text.begin(), text.end());
  n.push_back(0);
  return n;
}

// Ten bytes of signature, then a TIFF header whose directory offset of 8 points right behind
// itself, where MakeNote puts the directory. The explicit lengths keep the embedded 0 bytes, at
// which a plain C string would end.
inline std::string NikonPrefix(bool be) {
  std::string s("Nikon\0\2\x10\0\0", 10);
  s += be ? std::string("MM\0*\0\0\0\x08", 8) : std::string("II*\0\x08\0\0\0", 8);
  return s;
}

// The string lengths must match the literals, which contain 0 bytes. Fujifilm's prefix ends in a
// little-endian directory offset, 0x0c = 12, equal to the prefix's own length; if the prefix
// grows, that offset has to change with it.
inline std::vector<NoteKind> NoteKinds() {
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
inline bool ReadNote(const TIOParams& q, TPxTagsHandler& h) {
  // The bytes, position and byte order must come from the same parameters, since a note with
  // offsets from the block start can't be resolved from its bytes alone. The corpus test takes
  // false for the note as read to mean there is nothing to compare, but for the rewritten note as
  // a failure.
  return h.ReadFromBytes(q.EXIF_MakerNote, q.EXIF_MakerNotePosition, q.EXIF_MakerNoteLittleEndian, true);
}


} // namespace qbtest

// Metadata of a TIFF page and of EXIF blocks into the parameter block.

#include "meta/exif.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "base/pxstreams.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

// These codes are compared and assigned with an explicit length of 8, so the zero padding is part
// of the match. They must keep exactly eight bytes.
const char kExifCodeUnicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
const char kExifCodeAscii[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
const char kExifCodeJis[8] = {'J', 'I', 'S', 0, 0, 0, 0, 0};
const char kExifCodeUndefined[8] = {0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// Picks the sequence length from the size of c and does not check for surrogates or values past
// 0x10FFFF, so callers must pass a valid code point. For example, 0xE9 is below 0x800 and gives
// 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes each sequence while checking it, because a correct bit pattern is not enough: C0 80
// looks like a two-byte sequence but decodes to 0, below the 0x80 that length two must reach. An
// empty string is valid, and so are embedded zero bytes.
bool IsValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i];
    size_t len;
    uint32_t c;
    if (b < 0x80) { ++i; continue; }
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; }
    else return false;
    // Must come before the continuation bytes are read, or a sequence cut off at the end would be
    // read past the string.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length, so only its entries 2 to 4 are used.
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += len;
  }
  return true;
}

// Saturates instead of wrapping: an unsigned 4294967295 from the file becomes 2147483647, not -1.
int ClampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The entry of Tag when value Idx can be read: a known type, Idx inside the count and the whole
// value list (count x type size, in 64 bits) inside the stream. -1 otherwise.
int Readable(const TPxTIFFIFDReader& r, int tag, uint64_t idx) {
  const int t = r.FindTAG(tag);
  // The t < 0 test has to stay first, since the calls after it use t as an entry index.
  if (t < 0 || PxTagTypeSize(r.GetDataType(t)) == 0 || idx >= r.GetDataNum(t)) return -1;
  return r.DataInStream(t) ? t : -1;
}

// A rational by the entry's own type (unsigned rationals are not read as signed); any other
// numeric type by its value. A zero denominator leaves Def.
double Rational(const TPxTIFFIFDReader& r, int tag, uint64_t idx, double def) {
  const int t = Readable(r, tag, idx);
  if (t < 0) return def;
  switch (r.GetDataType(t)) {
  case ttRational: return r.ReadURational(tag, idx, def);
  case ttSRational: return r.ReadRational(tag, idx, def);
  default: return r.ReadDouble(tag, idx, def);
  }
}

// Gives def for a missing, unknown or truncated entry, so callers choose a value that means absent
// for their field.
int Integer(const TPxTIFFIFDReader& r, int tag, uint64_t idx, int def) {
  if (Readable(r, tag, idx) < 0) return def;
  return ClampInt(r.ReadInteger(tag, idx, def));
}

// EXIF stores some texts, such as the version in tag 36864, as undefined bytes and not as ASCII,
// so those types count as text too.
bool IsTextType(int type) { return type == ttAscii || type == ttByte || type == ttUndefined; }

// A text value. When the first entry of the tag holds numbers (some writers repeat a tag with
// another type), a later entry of a text type is taken instead.
std::string Text(const TPxTIFFIFDReader& r, int tag) {
  const int t = r.FindTAG(tag);
  if (t < 0) return {};
  if (IsTextType(r.GetDataType(t))) return ExifTextToUtf8(r.ReadString(tag));
  for (size_t i = size_t(t) + 1; i < r.IFD.size(); ++i) {
    if (r.IFD[i].IdTag != tag || !IsTextType(r.IFD[i].DataType)) continue;
    // ReadString looks the tag up by number and would find the first, numeric entry again. A copy
    // of the reader whose directory holds just the chosen entry makes that lookup land on the
    // right one, and r stays unchanged.
    TPxTIFFIFDReader one = r;
    one.IFD = {r.IFD[i]};
    return ExifTextToUtf8(one.ReadString(tag));
  }
  return {};
}

// XP tags hold UTF-16 little-endian text whatever the file's byte order.
std::string WideText(const TPxTIFFIFDReader& r, int tag) {
  const std::vector<uint8_t> raw = r.ReadRawData(tag);
  // The division drops an odd last byte: 5 raw bytes give 2 units.
  return Utf16ToUtf8(raw.data(), raw.size() / 2, true);
}

// ---- tag tables ----

struct StringTag { int Tag; std::string TIOParams::*Field; };
// Absent is what the field receives when the tag is missing or cannot be read, so a value from an
// earlier page does not survive.
struct IntTag { int Tag; int TIOParams::*Field; int Absent; };
struct RationalTag { int Tag; double TIOParams::*Field; double Absent; };
// Set points to a setter, for values that TIOParams takes through a method and not through a
// field.
struct TrackedIntTag { int Tag; void (TIOParams::*Set)(int); int Absent; };
struct TrackedRationalTag { int Tag; void (TIOParams::*Set)(double); double Absent; };

// Texts that describe a TIFF page as such; an EXIF block inside another file leaves them alone.
const StringTag kTiffPageStrings[] = {
    {269, &TIOParams::TIFF_DocumentName},
    {270, &TIOParams::TIFF_ImageDescription},
    {285, &TIOParams::TIFF_PageName},
};

// Tag 270 is also in kTiffPageStrings, so a TIFF page's description lands in two fields, while an
// EXIF block inside another file fills only the one here.
const StringTag kPageStrings[] = {
    {270, &TIOParams::EXIF_ImageDescription},
    {271, &TIOParams::EXIF_Make},          {272, &TIOParams::EXIF_Model},
    {306, &TIOParams::EXIF_DateTime},      {305, &TIOParams::EXIF_Software},
    {315, &TIOParams::EXIF_Artist},        {33432, &TIOParams::EXIF_Copyright},
};

// Kept apart from kPageStrings because these values are UTF-16 and have to go through WideText
// instead of Text.
const StringTag kPageWideStrings[] = {
    {40091, &TIOParams::EXIF_XPTitle},    {40092, &TIOParams::EXIF_XPComment},
    {40093, &TIOParams::EXIF_XPAuthor},   {40094, &TIOParams::EXIF_XPKeywords},
    {40095, &TIOParams::EXIF_XPSubject},
};

// These tags are looked up in the EXIF directory, not in the page directory that the tables above
// serve.
const StringTag kExifStrings[] = {
    {36864, &TIOParams::EXIF_ExifVersion},        {36867, &TIOParams::EXIF_DateTimeOriginal},
    {36868, &TIOParams::EXIF_DateTimeDigitized},  {37520, &TIOParams::EXIF_SubsecTime},
    {37521, &TIOParams::EXIF_SubsecTimeOriginal}, {37522, &TIOParams::EXIF_SubsecTimeDigitized},
    {40960, &TIOParams::EXIF_FlashPixVersion},    {40964, &TIOParams::EXIF_RelatedSoundFile},
    {42016, &TIOParams::EXIF_ImageUniqueID},      {42032, &TIOParams::EXIF_CameraOwnerName},
    {42033, &TIOParams::EXIF_BodySerialNumber},   {42035, &TIOParams::EXIF_LensMake},
    {42036, &TIOParams::EXIF_LensModel},          {42037, &TIOParams::EXIF_LensSerialNumber},
};

// Absent is -1 because 0 is a meaningful value in EXIF, for instance automatic white balance.
const IntTag kExifInts[] = {
    {41986, &TIOParams::EXIF_ExposureMode, -1},     {41987, &TIOParams::EXIF_WhiteBalance, -1},
    {41989, &TIOParams::EXIF_FocalLengthIn35mmFilm, -1},
    {41990, &TIOParams::EXIF_SceneCaptureType, -1}, {41991, &TIOParams::EXIF_GainControl, -1},
    {41992, &TIOParams::EXIF_Contrast, -1},         {41993, &TIOParams::EXIF_Saturation, -1},
    {41994, &TIOParams::EXIF_Sharpness, -1},
    {41996, &TIOParams::EXIF_SubjectDistanceRange, -1},
};

const RationalTag kExifRationals[] = {
    {41988, &TIOParams::EXIF_DigitalZoomRatio, -1.0},
    {42240, &TIOParams::EXIF_Gamma, -1.0},
};

// Image width and height use 0 for absent, as no real image has that size; the others use -1.
const TrackedIntTag kTrackedInts[] = {
    {34850, &TIOParams::SetEXIF_ExposureProgram, -1},
    {37383, &TIOParams::SetEXIF_MeteringMode, -1},
    {37384, &TIOParams::SetEXIF_LightSource, -1},
    {37385, &TIOParams::SetEXIF_Flash, -1},
    {40961, &TIOParams::SetEXIF_ColorSpace, -1},
    {40962, &TIOParams::SetEXIF_ExifImageWidth, 0},
    {40963, &TIOParams::SetEXIF_ExifImageHeight, 0},
    {41488, &TIOParams::SetEXIF_FocalPlaneResolutionUnit, -1},
    {41495, &TIOParams::SetEXIF_SensingMethod, -1},
    {41728, &TIOParams::SetEXIF_FileSource, -1},
    {41729, &TIOParams::SetEXIF_SceneType, -1},
};

// Brightness and exposure bias can be negative, so -1 could be a real reading; their absent value
// is -1000 to stay clear of it.
const TrackedRationalTag kTrackedRationals[] = {
    {33434, &TIOParams::SetEXIF_ExposureTime, -1.0},
    {33437, &TIOParams::SetEXIF_FNumber, -1.0},
    {37122, &TIOParams::SetEXIF_CompressedBitsPerPixel, 0.0},
    {37377, &TIOParams::SetEXIF_ShutterSpeedValue, -1.0},
    {37378, &TIOParams::SetEXIF_ApertureValue, -1.0},
    {37379, &TIOParams::SetEXIF_BrightnessValue, -1000.0},
    {37380, &TIOParams::SetEXIF_ExposureBiasValue, -1000.0},
    {37381, &TIOParams::SetEXIF_MaxApertureValue, -1000.0},
    {37382, &TIOParams::SetEXIF_SubjectDistance, -1.0},
    {37386, &TIOParams::SetEXIF_FocalLength, -1.0},
    {41486, &TIOParams::SetEXIF_FocalPlaneXResolution, -1.0},
    {41487, &TIOParams::SetEXIF_FocalPlaneYResolution, -1.0},
    {41493, &TIOParams::SetEXIF_ExposureIndex, -1.0},
};

// GPS directories number their tags on their own: tag 1 is the latitude reference here but the
// index in the interoperability directory. These tables must only be used with a GPS reader.
const StringTag kGpsStrings[] = {
    {1, &TIOParams::EXIF_GPSLatitudeRef},      {3, &TIOParams::EXIF_GPSLongitudeRef},
    {8, &TIOParams::EXIF_GPSSatellites},       {9, &TIOParams::EXIF_GPSStatus},
    {10, &TIOParams::EXIF_GPSMeasureMode},     {12, &TIOParams::EXIF_GPSSpeedRef},
    {14, &TIOParams::EXIF_GPSTrackRef},        {16, &TIOParams::EXIF_GPSImgDirectionRef},
    {18, &TIOParams::EXIF_GPSMapDatum},        {19, &TIOParams::EXIF_GPSDestLatitudeRef},
    {21, &TIOParams::EXIF_GPSDestLongitudeRef}, {23, &TIOParams::EXIF_GPSDestBearingRef},
    {25, &TIOParams::EXIF_GPSDestDistanceRef}, {29, &TIOParams::EXIF_GPSDateStamp},
};

const RationalTag kGpsRationals[] = {
    {6, &TIOParams::EXIF_GPSAltitude, 0.0},      {11, &TIOParams::EXIF_GPSDOP, 0.0},
    {13, &TIOParams::EXIF_GPSSpeed, 0.0},        {15, &TIOParams::EXIF_GPSTrack, 0.0},
    {17, &TIOParams::EXIF_GPSImgDirection, 0.0}, {24, &TIOParams::EXIF_GPSDestBearing, 0.0},
    {26, &TIOParams::EXIF_GPSDestDistance, 0.0},
};

// One coordinate is a single tag with three rationals, read at indexes 0, 1 and 2. A file may
// store decimal minutes and omit the seconds, which then become 0. The hemisphere is not in the
// numbers but in the matching Ref string.
struct GpsCoordinateTag {
  int Tag;
  double TIOParams::*Degrees;
  double TIOParams::*Minutes;
  double TIOParams::*Seconds;
};
const GpsCoordinateTag kGpsCoordinates[] = {
    {2, &TIOParams::EXIF_GPSLatitudeDegrees, &TIOParams::EXIF_GPSLatitudeMinutes,
     &TIOParams::EXIF_GPSLatitudeSeconds},
    {4, &TIOParams::EXIF_GPSLongitudeDegrees, &TIOParams::EXIF_GPSLongitudeMinutes,
     &TIOParams::EXIF_GPSLongitudeSeconds},
    {20, &TIOParams::EXIF_GPSDestLatitudeDegrees, &TIOParams::EXIF_GPSDestLatitudeMinutes,
     &TIOParams::EXIF_GPSDestLatitudeSeconds},
    {22, &TIOParams::EXIF_GPSDestLongitudeDegrees, &TIOParams::EXIF_GPSDestLongitudeMinutes,
     &TIOParams::EXIF_GPSDestLongitudeSeconds},
};

// Every field in the table is assigned, also when its tag is missing, so text from an earlier page
// is replaced by an empty string.
void ReadStrings(const TPxTIFFIFDReader& r, TIOParams& p, const StringTag* table, size_t n) {
  for (size_t i = 0; i < n; ++i) p.*table[i].Field = Text(r, table[i].Tag);
}
// Takes the count from the array type, so a table can grow without a number to update elsewhere.
template <size_t N> void ReadStrings(const TPxTIFFIFDReader& r, TIOParams& p, const StringTag (&t)[N]) {
  ReadStrings(r, p, t, N);
}
template <size_t N> void ReadRationals(const TPxTIFFIFDReader& r, TIOParams& p, const RationalTag (&t)[N]) {
  for (const RationalTag& e : t) p.*e.Field = Rational(r, e.Tag, 0, e.Absent);
}

// ---- directories ----

// Loads the classic-layout directory at the pointer value of tag PointerTag of Parent. Offsets
// already loaded are refused, so a pointer back to a parent cannot make a cycle.
bool LoadSubIFD(const TPxTIFFIFDReader& Parent, int PointerTag, std::set<uint64_t>& Visited,
                TPxTIFFIFDReader& Sub) {
  // The default 0 covers a missing pointer tag; offset 0 is where the file header sits, so it
  // cannot be a directory.
  const int64_t at = Parent.ReadInteger(PointerTag, 0, 0);
  if (at <= 0 || !Parent.Stream) return false;
  // The offset is recorded before loading, so a directory that fails to load is not tried a second
  // time through another pointer.
  if (!Visited.insert(uint64_t(at)).second) return false;
  // A sub-directory has no header of its own. This one is made up from the parent's byte order,
  // and Attach gets the parent's StreamBase so that offsets keep counting from the same place.
  TPxTIFFFileHeader h;
  h.LittleEndian = Parent.LittleEndian;
  h.IsBigTIFF = false;
  h.FirstIFD = uint64_t(at);
  Sub.Attach(*Parent.Stream, Parent.StreamBase, h);
  // A directory that loads but has no entries counts as absent, which lets ReadTIFFMetadata take
  // its fallback.
  return Sub.LoadIFD(uint64_t(at)) && Sub.NumTags() > 0;
}

void ReadTiffPageTags(const TPxTIFFIFDReader& r, TIOParams& p) {
  ReadStrings(r, p, kTiffPageStrings);
  // Tag 297 holds two values, the page's number and the total number of pages; with only one value
  // present the count is 0.
  p.TIFF_PageNumber = Integer(r, 297, 0, 0);
  p.TIFF_PageCount = Integer(r, 297, 1, 0);
  p.TIFF_NewSubfileType = Integer(r, 254, 0, 0);
}

void ReadPageTags(const TPxTIFFIFDReader& r, TIOParams& p) {
  ReadStrings(r, p, kPageStrings);
  for (const StringTag& e : kPageWideStrings) p.*e.Field = WideText(r, e.Tag);
  // Has to be read before ReadResolution runs, because that function chooses its conversion factor
  // from this field. The default 2 means inches in TIFF.
  p.EXIF_ResolutionUnit = Integer(r, 296, 0, 2);
  p.EXIF_XPRating = Integer(r, 18246, 0, -1);
  // The array's size sets how many values are asked for. If the tag has fewer, Readable refuses
  // the index and the remaining elements become -1.
  for (size_t i = 0; i < p.EXIF_WhitePoint.size(); ++i) p.EXIF_WhitePoint[i] = Rational(r, 318, i, -1.0);
  for (size_t i = 0; i < p.EXIF_PrimaryChromaticities.size(); ++i)
    p.EXIF_PrimaryChromaticities[i] = Rational(r, 319, i, -1.0);
  for (size_t i = 0; i < p.EXIF_YCbCrCoefficients.size(); ++i)
    p.EXIF_YCbCrCoefficients[i] = Rational(r, 529, i, -1.0);
  p.EXIF_YCbCrPositioning = Integer(r, 531, 0, -1);
  for (size_t i = 0; i < p.EXIF_ReferenceBlackWhite.size(); ++i)
    p.EXIF_ReferenceBlackWhite[i] = Rational(r, 532, i, -1.0);
}

// In a TIFF page the blocks belong to the page and are replaced; in an EXIF block inside another
// file they are taken only when present and the container has not given its own.
void ReadBlocks(const TPxTIFFIFDReader& r, TIOParams& p, bool IsEXIFData) {
  // For embedded EXIF, the Photoshop resources and the ICC profile are taken whatever GetMetaData
  // says; only IPTC and XMP depend on it.
  if (IsEXIFData) {
    auto fill = [&](std::vector<uint8_t>& field, int tag) {
      if (field.empty() && r.HasTag(tag)) field = r.ReadRawData(tag);
    };
    fill(p.TIFF_PhotoshopImageResources, 34377);
    fill(p.InputICCProfile, 34675);
    if (!p.GetMetaData) return;
    fill(p.IPTC_Info, 33723);
    if (p.XMP_Info.empty() && r.HasTag(700)) {
      const std::vector<uint8_t> xmp = r.ReadRawData(700);
      p.XMP_Info.assign(xmp.begin(), xmp.end());
    }
    return;
  }
  p.TIFF_PhotoshopImageResources = r.ReadRawData(34377);
  p.TIFF_PhotoshopImageSourceData = r.ReadRawData(37724);
  // Cleared before the test, so that with GetMetaData off no IPTC or XMP data from an earlier page
  // remains.
  p.IPTC_Info.clear();
  p.XMP_Info.clear();
  if (p.GetMetaData) {
    p.IPTC_Info = r.ReadRawData(33723);
    const int x = r.FindTAG(700);
    // An XMP entry of another type is ignored and leaves XMP_Info empty.
    if (x >= 0 && (r.GetDataType(x) == ttByte || r.GetDataType(x) == ttUndefined)) {
      const std::vector<uint8_t> xmp = r.ReadRawData(700);
      p.XMP_Info.assign(xmp.begin(), xmp.end());
    }
  }
  // In contrast to the blocks above, these three keep their current value when the page lacks the
  // tag. The tag number for PixAnnot comes from the global settings, so it can differ between
  // programs.
  if (r.HasTag(32932)) p.ImagingAnnot = r.ReadRawData(32932);
  if (r.HasTag(PxGlobals().ObjectsTIFFTag)) p.PixAnnot = r.ReadRawData(PxGlobals().ObjectsTIFFTag);
  if (r.HasTag(34675)) p.InputICCProfile = r.ReadRawData(34675);
}

void ReadResolution(const TPxTIFFIFDReader& r, TIOParams& p, bool UpdateDpi, bool IsEXIFData) {
  // Unit 3 is the centimetre: 100 pixels per centimetre become 254 per inch. With any other unit
  // the stored number is used as it is.
  const double factor = p.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
  const double x = Rational(r, 282, 0, PxGlobals().DefaultDpiX) * factor;
  const double y = Rational(r, 283, 0, PxGlobals().DefaultDpiY) * factor;
  // UpdateDpi only decides whether the working dpi changes; the EXIF resolution fields are filled
  // either way.
  if (UpdateDpi) p.UpdateDpi(x, y);
  p.EXIF_XResolution = x;
  p.EXIF_YResolution = y;
  if (IsEXIFData) return; // positions belong to TIFF pages
  p.TIFF_XPos = ClampInt(int64_t(Rational(r, 286, 0, 0.0) * factor));
  p.TIFF_YPos = ClampInt(int64_t(Rational(r, 287, 0, 0.0) * factor));
}

void ReadMakerNote(const TPxTIFFIFDReader& e, TIOParams& p) {
  // The reset comes before the discard test, so that a note from an earlier image disappears even
  // when notes are not kept.
  p.EXIF_MakerNote.clear();
  p.EXIF_MakerNoteLittleEndian = e.LittleEndian;
  p.EXIF_MakerNotePosition = -1;
  if (PxGlobals().EXIFMakerNotesHandling == pxmhDiscard) return;
  // The note is kept as its raw bytes: its inner layout differs between devices and its offsets
  // may count from places outside the note, so nothing in it is followed here.
  const int t = e.FindTAG(kTagMakerNote);
  // A count below 2, or data reaching past the stream, is treated as no note at all.
  if (t < 0 || e.GetDataNum(t) < 2 || !e.DataInStream(t)) return;
  p.EXIF_MakerNote = e.ReadRawData(kTagMakerNote);
  // The position stays -1 unless bytes were really read, so a position of 0 or more goes with a
  // non-empty note.
  if (!p.EXIF_MakerNote.empty()) p.EXIF_MakerNotePosition = int64_t(e.GetDataPos(t));
}

// Writes each of its fields on every call, using the absent value where a tag is missing.
// ReadTIFFMetadata relies on this when it passes an empty reader to reset them.
void ReadExifTags(const TPxTIFFIFDReader& e, TIOParams& p) {
  ReadStrings(e, p, kExifStrings);
  for (const IntTag& t : kExifInts) p.*t.Field = Integer(e, t.Tag, 0, t.Absent);
  ReadRationals(e, p, kExifRationals);
  // The parentheses around p.*t.Set are required, because a call binds tighter than the .*
  // operator.
  for (const TrackedIntTag& t : kTrackedInts) (p.*t.Set)(Integer(e, t.Tag, 0, t.Absent));
  for (const TrackedRationalTag& t : kTrackedRationals) (p.*t.Set)(Rational(e, t.Tag, 0, t.Absent));
  p.EXIF_ISOSpeedRatings[0] = Integer(e, 34855, 0, 0);
  p.EXIF_ISOSpeedRatings[1] = Integer(e, 34855, 1, 0);
  // EXIF allows two, three or four values here, for a point, a circle or a rectangle; unused
  // elements become -1.
  for (size_t i = 0; i < p.EXIF_SubjectArea.size(); ++i) p.EXIF_SubjectArea[i] = Integer(e, 37396, i, -1);
  p.EXIF_SubjectLocationX = Integer(e, 41492, 0, -1);
  p.EXIF_SubjectLocationY = Integer(e, 41492, 1, -1);
  // The directory's byte order is passed along because a Unicode comment follows it, unlike the XP
  // tags, which are little-endian in any file.
  DecodeUserComment(e.ReadString(kTagUserComment, false), e.LittleEndian, p.EXIF_UserCommentCode,
                    p.EXIF_UserComment);
  ReadMakerNote(e, p);
}

void ReadGpsTags(const TPxTIFFIFDReader& g, TIOParams& p) {
  p.EXIF_GPSVersionID = GpsVersionText(g.ReadRawData(0));
  for (const GpsCoordinateTag& c : kGpsCoordinates) {
    p.*c.Degrees = Rational(g, c.Tag, 0, 0.0);
    p.*c.Minutes = Rational(g, c.Tag, 1, 0.0);
    p.*c.Seconds = Rational(g, c.Tag, 2, 0.0);
  }
  // The file stores this reference as a number while the field is text. A missing tag gives "0",
  // which EXIF defines as above sea level.
  p.EXIF_GPSAltitudeRef = std::to_string(Integer(g, 5, 0, 0));
  // Tag 7 holds hour, minute and second as three rationals, so the seconds can carry a fraction.
  p.EXIF_GPSTimeStampHour = Rational(g, 7, 0, 0.0);
  p.EXIF_GPSTimeStampMinute = Rational(g, 7, 1, 0.0);
  p.EXIF_GPSTimeStampSecond = Rational(g, 7, 2, 0.0);
  ReadStrings(g, p, kGpsStrings);
  ReadRationals(g, p, kGpsRationals);
}

} // namespace

// Valid UTF-8 is returned unchanged; otherwise each byte is read as the Latin-1 character of the
// same number. The choice is made for the whole string, so one invalid byte makes all of it
// Latin-1. A lone E9 becomes C3 A9.
std::string ExifTextToUtf8(const std::string& Bytes) {
  if (IsValidUtf8(Bytes)) return Bytes;
  std::string out;
  // A byte is at most 0xFF and so needs at most two UTF-8 bytes, which makes this reservation
  // sufficient.
  out.reserve(Bytes.size() * 2);
  for (unsigned char c : Bytes) AppendUtf8(out, c);
  return out;
}

// Data must hold 2 * Units bytes. Bytes are combined one by one, so the pointer needs no
// alignment, and conversion ends at the first zero unit or after Units.
std::string Utf16ToUtf8(const uint8_t* Data, size_t Units, bool LittleEndian) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    const uint8_t* q = Data + 2 * i;
    return LittleEndian ? (q[0] | uint32_t(q[1]) << 8) : (uint32_t(q[0]) << 8 | q[1]);
  };
  for (size_t i = 0; i < Units; ++i) {
    uint32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xE000) {
      // A low surrogate that comes first, or a high one in the last position, gets lo = 0, which
      // fails the range test below.
      const uint32_t lo = (c < 0xDC00 && i + 1 < Units) ? unit(i + 1) : 0;
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra ++i consumes the second half, which would otherwise be converted again as a lone
        // surrogate.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        // Only this unit is replaced; the following one is examined on its own in the next round.
        c = 0xFFFD;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

void DecodeUserComment(const std::string& Value, bool LittleEndian, std::string& Code,
                       std::string& Comment) {
  Comment.clear();
  // There must be eight code bytes and at least one byte of text. Anything shorter gives an empty
  // comment, with the Unicode code set so that Code still has eight bytes.
  if (Value.size() < 9) {
    Code.assign(kExifCodeUnicode, 8);
    return;
  }
  Code = Value.substr(0, 8);
  const std::string text = Value.substr(8);
  if (std::memcmp(Code.data(), kExifCodeUnicode, 8) == 0) {
    // An odd last byte makes a unit whose high byte is 0.
    std::string padded = text;
    // The zero goes after the last byte in little-endian order and before it in big-endian order.
    // A single 0x41 thus becomes 41 00 or 00 41, which is the letter A in both cases.
    if (padded.size() % 2) padded.insert(LittleEndian ? padded.size() : padded.size() - 1, 1, '\0');
    Comment = Utf16ToUtf8(reinterpret_cast<const uint8_t*>(padded.data()), padded.size() / 2, LittleEndian);
  } else if (std::memcmp(Code.data(), kExifCodeAscii, 8) == 0 ||
             std::memcmp(Code.data(), kExifCodeJis, 8) == 0 ||
             std::memcmp(Code.data(), kExifCodeUndefined, 8) == 0) {
    Comment = ExifTextToUtf8(text);
  } else {
    // Without a recognised code the first eight bytes may already be text, so the whole value is
    // decoded and not just the part after them.
    Code.assign(kExifCodeUndefined, 8);
    Comment = ExifTextToUtf8(Value);
  }
  // The text ends at its first 0 (padding after it is not part of the comment).
  const size_t z = Comment.find('\0');
  if (z != std::string::npos) Comment.resize(z);
}

// The bytes are numbers, not characters: {2, 2, 1} gives "2.2.1". Reading ends at a zero byte, and
// no bytes or a zero in first place give the fallback text.
std::string GpsVersionText(const std::vector<uint8_t>& Bytes) {
  std::string out;
  for (uint8_t b : Bytes) {
    if (b == 0) break;
    if (!out.empty()) out += '.';
    out += std::to_string(b);
  }
  return out.empty() ? "2.2.0.0" : out;
}

void ReadTIFFMetadata(const TPxTIFFIFDReader& PageIFD, TIOParams& Params,
                      const TPxMetadataReadOptions& Options) {
  if (!Options.IsEXIFData) ReadTiffPageTags(PageIFD, Params);
  ReadPageTags(PageIFD, Params);
  ReadResolution(PageIFD, Params, Options.ReadResolution, Options.IsEXIFData);
  ReadBlocks(PageIFD, Params, Options.IsEXIFData);

  // Starts with the page's own offset, so a pointer back to the page is refused. The three
  // sub-directory loads share the set, so two pointers to one offset load it only once.
  std::set<uint64_t> visited{PageIFD.IFDOffset};
  TPxTIFFIFDReader exif;
  const TPxTIFFIFDReader* exifDir = nullptr;
  if (LoadSubIFD(PageIFD, kTagExifIFD, visited, exif)) {
    exifDir = &exif;
    // The flag is only raised here, never cleared.
    Params.EXIF_HasEXIFData = true;
  } else if (Options.IsEXIFData) {
    exifDir = &PageIFD; // an EXIF block without the pointer holds its values in the first IFD
  }
  // Without an EXIF directory the tags are read from a reader with no entries, which puts the
  // fields at their absent values instead of leaving those of an earlier page.
  TPxTIFFIFDReader empty;
  ReadExifTags(exifDir ? *exifDir : empty, Params);

  TPxTIFFIFDReader gps;
  if (LoadSubIFD(PageIFD, kTagGpsIFD, visited, gps)) ReadGpsTags(gps, Params);

  TPxTIFFIFDReader interop;
  Params.EXIF_InteropIndex.clear();
  Params.EXIF_InteropVersion.clear();
  // The interoperability pointer is stored in the EXIF directory and not in the page, so it is
  // looked up there, and only if such a directory was found.
  if (exifDir && LoadSubIFD(*exifDir, kTagInteropIFD, visited, interop)) {
    Params.EXIF_InteropIndex = Text(interop, 1);
    Params.EXIF_InteropVersion = Text(interop, 2);
  }
}

void ReadTIFFPageMetadata(const TPxTIFFIFDReader& PageIFD, TIOParams& Params, bool IsEXIFData) {
  // The page reader has set the dpi from the same tags already.
  TPxMetadataReadOptions opt;
  opt.IsEXIFData = IsEXIFData;
  opt.ReadResolution = false;
  ReadTIFFMetadata(PageIFD, Params, opt);
}

// Data must start directly with the TIFF header; the "Exif" prefix used in JPEG segments has to be
// skipped beforehand. Each return of false comes before Params is written to, so a rejected block
// leaves it unchanged.
bool ReadExifBlock(const uint8_t* Data, size_t Size, TIOParams& Params, bool ReadResolution) {
  if (!Data || !IsTIFFHeader(Data, Size)) return false;
  TPxMemoryStream stream(Data, Size);
  TPxTIFFFileHeader header;
  if (!ReadTIFFHeader(stream, 0, nullptr, header)) return false;
  TPxTIFFIFDReader page;
  // The base is 0 because offsets in the block count from its first byte.
  page.Attach(stream, 0, header);
  if (!page.LoadIFD(header.FirstIFD)) return false;
  TPxMetadataReadOptions opt;
  opt.IsEXIFData = true;
  opt.ReadResolution = ReadResolution;
  ReadTIFFMetadata(page, Params, opt);
  // Set here as well, because a block without an EXIF sub-directory leaves the flag untouched in
  // ReadTIFFMetadata.
  Params.EXIF_HasEXIFData = true;
  // Keeps a copy of the entire block, so this field does not depend on Data after the return.
  Params.EXIF_Raw.assign(Data, Data + Size);
  return true;
}

} // namespace pixkit

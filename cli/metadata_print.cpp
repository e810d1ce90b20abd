// Metadata key/value pairs for `info`.

#include "metadata_print.h"

#include <cmath>
#include <cstdio>

#include "model/tioparams.h"

namespace qbcli {

using pixkit::TIOParams;

namespace {

// One line per value: line breaks and other control characters become spaces.
std::string OneLine(const std::string& s) {
  std::string out = s;
  // The cast matters where char is signed: a byte of a UTF-8 sequence such as 0xC3 would be
  // negative, count as less than 0x20 and be blanked.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// Up to ten significant digits without trailing zeros: 2.80 gives "2.8". The longest result, such
// as -1.234567891e-308, fits the buffer easily.
std::string Real(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Gathers the fields in the order of the calls, which is therefore the order of the result. Each
// adder leaves out a value equal to its "absent" marker, so the callers list every field without
// testing it first.
class Collector {
public:
  std::vector<MetadataField> fields;

  void Text(const char* key, const std::string& v) {
    if (!v.empty()) fields.push_back({key, OneLine(v), true});
  }
  void Int(const char* key, long long v, long long absent) {
    if (v != absent) fields.push_back({key, std::to_string(v), false});
  }
  void Double(const char* key, double v, double absent) {
    // The marker is compared exactly, which works because it is a whole number that a double holds
    // without rounding. Infinities and NaN are dropped too: JSON has no number for them.
    if (v != absent && std::isfinite(v)) fields.push_back({key, Real(v), false});
  }
  // An empty block has size 0, which is the absent marker here, so it gives no field at all rather
  // than a zero.
  void Bytes(const char* key, size_t size) { Int(key, (long long)size, 0); }
};

// Degrees, minutes and seconds with their reference as one signed number (south and west
// negative).
double Degrees(double d, double m, double s, const std::string& ref) {
  // The sign is taken off the degrees first so that minutes and seconds add to the size of the
  // angle: -33 degrees 30 minutes becomes 33.5, then -33.5. A negative degree value with "S" is
  // negated once, not twice.
  const double v = std::fabs(d) + m / 60.0 + s / 3600.0;
  return (ref == "S" || ref == "W" || d < 0) ? -v : v;
}

void AddPageFields(Collector& c, const TIOParams& p) {
  c.Text("EXIF_Make", p.EXIF_Make);
  c.Text("EXIF_Model", p.EXIF_Model);
  c.Text("EXIF_Software", p.EXIF_Software);
  c.Text("EXIF_Artist", p.EXIF_Artist);
  c.Text("EXIF_Copyright", p.EXIF_Copyright);
  c.Text("EXIF_ImageDescription", p.EXIF_ImageDescription);
  c.Text("EXIF_DateTime", p.EXIF_DateTime);
  // The absent marker depends on the file: with EXIF data an orientation of 1 is printed, without
  // it 1 counts as absent and gives no field.
  c.Int("EXIF_Orientation", p.EXIF_Orientation, p.EXIF_HasEXIFData ? -1 : 1);
  c.Int("EXIF_XPRating", p.EXIF_XPRating, -1);
  c.Text("EXIF_XPTitle", p.EXIF_XPTitle);
  c.Text("EXIF_XPComment", p.EXIF_XPComment);
  c.Text("EXIF_XPAuthor", p.EXIF_XPAuthor);
  c.Text("EXIF_XPKeywords", p.EXIF_XPKeywords);
  c.Text("EXIF_XPSubject", p.EXIF_XPSubject);
}

void AddExifFields(Collector& c, const TIOParams& p) {
  c.Text("EXIF_ExifVersion", p.EXIF_ExifVersion);
  c.Text("EXIF_DateTimeOriginal", p.EXIF_DateTimeOriginal);
  c.Text("EXIF_DateTimeDigitized", p.EXIF_DateTimeDigitized);
  c.Double("EXIF_ExposureTime", p.EXIF_ExposureTime(), -1.0);
  c.Double("EXIF_FNumber", p.EXIF_FNumber(), -1.0);
  c.Int("EXIF_ExposureProgram", p.EXIF_ExposureProgram(), -1);
  // Only the first rating is shown, and 0 stands for absent.
  c.Int("EXIF_ISOSpeedRatings", p.EXIF_ISOSpeedRatings[0], 0);
  c.Double("EXIF_ShutterSpeedValue", p.EXIF_ShutterSpeedValue(), -1.0);
  c.Double("EXIF_ApertureValue", p.EXIF_ApertureValue(), -1.0);
  // Brightness and exposure bias can properly be negative, -1.0 included, so their absent marker
  // is -1000 instead of the -1 used for most fields around them.
  c.Double("EXIF_BrightnessValue", p.EXIF_BrightnessValue(), -1000.0);
  c.Double("EXIF_ExposureBiasValue", p.EXIF_ExposureBiasValue(), -1000.0);
  c.Double("EXIF_MaxApertureValue", p.EXIF_MaxApertureValue(), -1000.0);
  c.Double("EXIF_SubjectDistance", p.EXIF_SubjectDistance(), -1.0);
  c.Int("EXIF_MeteringMode", p.EXIF_MeteringMode(), -1);
  c.Int("EXIF_LightSource", p.EXIF_LightSource(), -1);
  c.Int("EXIF_Flash", p.EXIF_Flash(), -1);
  c.Double("EXIF_FocalLength", p.EXIF_FocalLength(), -1.0);
  c.Int("EXIF_FocalLengthIn35mmFilm", p.EXIF_FocalLengthIn35mmFilm, -1);
  c.Int("EXIF_ColorSpace", p.EXIF_ColorSpace(), -1);
  c.Int("EXIF_ExifImageWidth", p.EXIF_ExifImageWidth(), 0);
  c.Int("EXIF_ExifImageHeight", p.EXIF_ExifImageHeight(), 0);
  c.Int("EXIF_ExposureMode", p.EXIF_ExposureMode, -1);
  c.Int("EXIF_WhiteBalance", p.EXIF_WhiteBalance, -1);
  c.Double("EXIF_DigitalZoomRatio", p.EXIF_DigitalZoomRatio, -1.0);
  c.Int("EXIF_SceneCaptureType", p.EXIF_SceneCaptureType, -1);
  c.Text("EXIF_LensMake", p.EXIF_LensMake);
  c.Text("EXIF_LensModel", p.EXIF_LensModel);
  c.Text("EXIF_BodySerialNumber", p.EXIF_BodySerialNumber);
  c.Text("EXIF_UserComment", p.EXIF_UserComment);
  // The maker note is binary data, so only its length is reported.
  c.Bytes("EXIF_MakerNoteBytes", p.EXIF_MakerNote.size());
  c.Text("EXIF_InteropIndex", p.EXIF_InteropIndex);
}

void AddGpsFields(Collector& c, const TIOParams& p) {
  // Zero degrees is a real position on the equator, so a reference letter alone is enough to show
  // the field: "N" with 0 degrees 30 minutes gives 0.5. The field is pushed directly because
  // Double() would need a marker value to leave out.
  if (!p.EXIF_GPSLatitudeRef.empty() || p.EXIF_GPSLatitudeDegrees != 0.0)
    c.fields.push_back({"GPS_Latitude",
                        Real(Degrees(p.EXIF_GPSLatitudeDegrees, p.EXIF_GPSLatitudeMinutes,
                                     p.EXIF_GPSLatitudeSeconds, p.EXIF_GPSLatitudeRef)),
                        false});
  // The same test as for latitude, here for positions on the prime meridian.
  if (!p.EXIF_GPSLongitudeRef.empty() || p.EXIF_GPSLongitudeDegrees != 0.0)
    c.fields.push_back({"GPS_Longitude",
                        Real(Degrees(p.EXIF_GPSLongitudeDegrees, p.EXIF_GPSLongitudeMinutes,
                                     p.EXIF_GPSLongitudeSeconds, p.EXIF_GPSLongitudeRef)),
                        false});
  // A reference of "1" means below sea level, so 12.5 is printed as -12.5. An altitude of exactly
  // 0 gives no field.
  if (p.EXIF_GPSAltitude != 0.0)
    c.fields.push_back({"GPS_Altitude", Real(p.EXIF_GPSAltitudeRef == "1" ? -p.EXIF_GPSAltitude : p.EXIF_GPSAltitude), false});
  c.Text("GPS_DateStamp", p.EXIF_GPSDateStamp);
  c.Text("GPS_MapDatum", p.EXIF_GPSMapDatum);
}

} // namespace

std::vector<MetadataField> MetadataFields(const TIOParams& p) {
  Collector c;
  // A presence flag: 1 when there was EXIF data, and no field otherwise, since 0 is passed as the
  // absent marker.
  c.Int("EXIF", p.EXIF_HasEXIFData ? 1 : 0, 0);
  c.Bytes("EXIF_Bytes", p.EXIF_Raw.size());
  AddPageFields(c, p);
  AddExifFields(c, p);
  AddGpsFields(c, p);
  c.Bytes("XMP_Bytes", p.XMP_Info.size());
  c.Bytes("IPTC_Bytes", p.IPTC_Info.size());
  c.Bytes("ICC_Bytes", p.InputICCProfile.size());
  return c.fields;
}

} // namespace qbcli

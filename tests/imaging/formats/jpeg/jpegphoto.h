// A camera-like JPEG built in code: EXIF with the page, EXIF, GPS and interoperability
// directories and a thumbnail, IPTC in a Photoshop APP13, an XMP packet and an ICC profile.
#pragma once

#include <string>
#include <vector>

#include "formats/jpeg/jpegcodec.h"
#include "imaging/formats/jpeg/jpegsegments.h"
#include "imaging/meta/exifbuild.h"
#include "meta/adobergb.h"

namespace qbtest {

// Builds the fixture from the inside out: the XMP and IPTC payloads and the EXIF directories are
// made first, then wrapped in their segments and put into a freshly encoded 64 x 48 JPEG. Only the
// EXIF block depends on the byte order and orientation asked for. The tests compare against these
// literals, some through the functions here and others as copied text, so a changed value has to
// be changed there too.
inline const std::string& PhotoXmp() {
  static const std::string xmp =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator><rdf:Seq><rdf:li>Ana "
      "Quill</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  return xmp;
}

// IPTC records: the coded character set (UTF-8), record version, object name and keywords.
inline JpegBytes PhotoIptc() {
  JpegBytes iptc;
  // Appends one record: marker, record and dataset numbers, a 16-bit big-endian length, then the
  // value. For "boats" that gives 1C 02 19 00 05 and five letters.
  auto record = [&](uint8_t rec, uint8_t dataset, const std::string& value) {
    iptc.insert(iptc.end(), {0x1C, rec, dataset});
    pixkit::Append16(iptc, uint32_t(value.size()), true);
    iptc.insert(iptc.end(), value.begin(), value.end());
  };
  record(1, 90, "\x1B%G");
  // The explicit length is needed: the value starts with a zero byte, at which a plain literal
  // would end as an empty string.
  record(2, 0, std::string("\x00\x04", 2));
  record(2, 5, "Harbour at dawn");
  // Keywords is a repeatable dataset, so a list is written as one record per item.
  record(2, 25, "boats");
  record(2, 25, "sea");
  return iptc;
}

// The EXIF block of a 64 x 48 photo in the given byte order, with an 8 x 6 JPEG thumbnail.
inline JpegBytes PhotoExif(bool bigEndian, int orientation = 1, bool thumbnail = true) {
  ExifBuilder b(bigEndian);
  b.Ascii(0, 271, "Quill Optics");
  b.Ascii(0, 272, "QX-10");
  b.Short(0, 274, {uint16_t(orientation)});
  b.Rational(0, 282, {{72, 1}});
  b.Rational(0, 283, {{72, 1}});
  b.Short(0, 296, {2});
  b.Ascii(0, 305, "Firmware 1.2");
  b.Ascii(0, 306, "2024:05:06 07:08:09");
  b.Short(0, 531, {1});
  // The number returned stands for the new directory in later calls.
  const int exif = b.AddDir(0, 34665);
  b.Rational(exif, 33434, {{1, 250}});
  b.Rational(exif, 33437, {{28, 10}});
  b.Short(exif, 34850, {2});
  b.Short(exif, 34855, {200});
  b.Raw(exif, 36864, 7, 4, {'0', '2', '3', '2'});
  b.Ascii(exif, 36867, "2024:05:06 07:08:09");
  b.Ascii(exif, 36868, "2024:05:06 07:08:09");
  b.Raw(exif, 37121, 7, 4, {1, 2, 3, 0});
  // Type 10 is the signed rational, needed for the negative numerator.
  b.Rational(exif, 37380, {{-1, 3}}, 10);
  b.Short(exif, 37383, {5});
  b.Short(exif, 37385, {16});
  b.Rational(exif, 37386, {{50, 1}});
  b.Raw(exif, 40960, 7, 4, {'0', '1', '0', '0'});
  b.Short(exif, 40961, {1});
  // These two must match the size PhotoJpeg encodes.
  b.Short(exif, 40962, {64});
  b.Short(exif, 40963, {48});
  const int interop = b.AddDir(exif, 40965);
  b.Ascii(interop, 1, "R98");
  b.Raw(interop, 2, 7, 4, {'0', '1', '0', '0'});
  b.Short(exif, 41986, {0});
  b.Short(exif, 41987, {1});
  b.Ascii(exif, 42036, "Quill 50mm F1.8");
  const int gps = b.AddDir(0, 34853);
  b.Bytes(gps, 0, 1, {2, 3, 0, 0});
  b.Ascii(gps, 1, "N");
  // Degrees, minutes and seconds: 48 + 51/60 + 29.97/3600 = 48.858325.
  b.Rational(gps, 2, {{48, 1}, {51, 1}, {2997, 100}});
  b.Ascii(gps, 3, "W");
  b.Rational(gps, 4, {{2, 1}, {17, 1}, {4011, 100}});
  b.Bytes(gps, 5, 1, {0});
  b.Rational(gps, 6, {{355, 10}});
  b.Rational(gps, 7, {{7, 1}, {8, 1}, {9, 1}});
  b.Ascii(gps, 18, "WGS-84");
  b.Ascii(gps, 29, "2024:05:06");
  if (thumbnail) {
    const JpegBytes jpeg = EncodeJpeg(8, 6);
    // The thumbnail directory is chained after directory 0 rather than pointed to by a tag, which
    // makes it IFD1.
    const int ifd1 = b.AddNext(0);
    b.Short(ifd1, 259, {6});
    b.Rational(ifd1, 282, {{72, 1}});
    b.Rational(ifd1, 283, {{72, 1}});
    b.Short(ifd1, 296, {2});
    b.BlobOffset(ifd1, 513, jpeg);
    b.Long(ifd1, 514, {uint32_t(jpeg.size())});
  }
  return b.Build();
}

// The whole photo: EXIF APP1 first, then XMP, IPTC and the ICC profile.
inline JpegBytes PhotoJpeg(bool bigEndian = false, int orientation = 1) {
  // Copied by sizeof, so that zero bytes in the signature are kept.
  JpegBytes xmp(pixkit::kJpegXmpSignature,
                pixkit::kJpegXmpSignature + sizeof(pixkit::kJpegXmpSignature));
  xmp.insert(xmp.end(), PhotoXmp().begin(), PhotoXmp().end());
  std::vector<std::pair<uint8_t, JpegBytes>> segments = {
      {0xE1, ExifSegment(PhotoExif(bigEndian, orientation))},
      {0xE1, xmp},
      {0xED, PhotoshopSegment({{0x0404, PhotoIptc()}})},
  };
  // A segment holds less than 64 KB, so a profile may take several.
  for (auto& s : IccSegments(pixkit::PxAdobeRgb1998Profile(), 32000)) segments.push_back(s);
  return WithSegments(EncodeJpeg(64, 48), segments);
}

} // namespace qbtest

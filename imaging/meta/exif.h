// Descriptive metadata of a TIFF page or of an EXIF block (a TIFF structure inside a JPEG or PNG
// file) mapped into the parameter block: the text and resolution tags of the page IFD, the EXIF,
// GPS and interoperability directories, the user comment, the Windows rating and XP texts, the
// maker note (kept raw) and the IPTC, XMP, Photoshop, annotation and ICC blocks.
//
// Reading never fails: a missing or malformed tag leaves its absent value. Sub-directories are
// followed one level below the page (EXIF, GPS) and one below EXIF (interoperability); an
// offset that was already loaded is not loaded again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "meta/tiffdir.h"

namespace pixkit {

class TIOParams;

// Tag numbers of the sub-directory pointers and blocks.
constexpr int kTagExifIFD = 34665;
constexpr int kTagGpsIFD = 34853;
constexpr int kTagInteropIFD = 40965;
constexpr int kTagMakerNote = 37500;
constexpr int kTagUserComment = 37510;

// The 8-byte character codes of the user comment.
extern const char kExifCodeUnicode[8];
extern const char kExifCodeAscii[8];
extern const char kExifCodeJis[8];
extern const char kExifCodeUndefined[8];

struct TPxMetadataReadOptions {
  bool IsEXIFData = false;    // the page is the first IFD of an EXIF block
  bool ReadResolution = true; // XResolution / YResolution also update DpiX / DpiY
};

// Maps the metadata of PageIFD (already loaded) and of its sub-directories into Params.
void ReadTIFFMetadata(const TPxTIFFIFDReader& PageIFD, TIOParams& Params,
                      const TPxMetadataReadOptions& Options);
// The form the TIFF page reader calls once per page.
void ReadTIFFPageMetadata(const TPxTIFFIFDReader& PageIFD, TIOParams& Params, bool IsEXIFData);

// A raw EXIF block (from its "II*\0" / "MM\0*" header on) into Params: EXIF_HasEXIFData is set
// and EXIF_Raw keeps the block. False, with Params untouched, when the block is not a TIFF
// structure. The dpi is left alone unless ReadResolution is set (the container may have its
// own).
bool ReadExifBlock(const uint8_t* Data, size_t Size, TIOParams& Params,
                   bool ReadResolution = false);

// Text helpers. 8-bit text: kept when it is valid UTF-8, otherwise read as Latin-1. UTF-16: the
// units are decoded up to the first 0 unit; unpaired surrogates become U+FFFD.
std::string ExifTextToUtf8(const std::string& Bytes);
std::string Utf16ToUtf8(const uint8_t* Data, size_t Units, bool LittleEndian);

// The user comment (tag 37510) split into its 8-byte code and its text in UTF-8.
void DecodeUserComment(const std::string& Value, bool LittleEndian, std::string& Code,
                       std::string& Comment);

// The GPS version bytes as "2.2.0.0" (the bytes up to the first 0 joined with ".").
std::string GpsVersionText(const std::vector<uint8_t>& Bytes);

} // namespace pixkit

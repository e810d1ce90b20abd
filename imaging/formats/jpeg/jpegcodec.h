// JPEG reader and writer over libjpeg.
#pragma once

#include <cstdint>

#include <cstddef>
#include <vector>

#include "formats/jpeg/nativejpeg.h"
#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Decodes the JPEG at the stream's position. TablesStream (may be null) is read first for its
// tables (abbreviated streams, as in TIFF). MaxRows -1 means all rows. Bitmap may be null with
// InfoOnly. Failure sets Progress.Aborting and records the reason (libjpeg's text for its errors).
void ReadJpeg(TPxStream& Stream, TPxStream* TablesStream, TPxBitmap* Bitmap, bool NativePixelFormat,
              int MaxRows, bool ReadICC, bool ApplyCMS, bool InvertCMYK, bool ReadMetaData,
              bool KeepYCbCr, bool InfoOnly, TProgressRec& Progress, TIOParams& IOParams);

// Encodes the bitmap (never changed) with the JPEG parameters of IOParams. Failure sets
// Progress.Aborting and records the reason.
void WriteJpeg(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
               TProgressRec& Progress);

// Looks for 0xFF 0xD8 0xFF at the current position and, with Search, at each position up to
// 149 bytes further. Returns the position found or -1; the stream position is restored.
int64_t FindJpegStart(TPxStream& Stream, bool Search);

// Assembles InputICCProfile from the APP2 "ICC_PROFILE" segments that follow the stream's
// position. Only a complete set of chunks is kept. The stream position is restored.
void ReadJpegIccProfile(TPxStream& Stream, TIOParams& IOParams);

// ---- Helpers shared by the reader, the writer and the TPixIO wrappers

// Bytes of the stream header that precedes a JPEG in a stream when TPixIO::StreamHeaders is on:
// "JFIF", a zero byte, three zero bytes, the JPEG length (32-bit little-endian).
constexpr int kJpegStreamHeaderSize = 12;

// When the stream holds a stream header at its position, skips it and returns the position just
// behind the JPEG data it announces; otherwise leaves the position alone and returns -1.
int64_t ReadJpegStreamHeader(TPxStream& Stream);
// Writes a header with length 0 and returns its position (-1 when the write failed).
int64_t WriteJpegStreamHeader(TPxStream& Stream);
// Fills in the length of the JPEG written since the header at HeaderPosition.
bool FinishJpegStreamHeader(TPxStream& Stream, int64_t HeaderPosition);

// The few EXIF values the JPEG reader needs before the full EXIF decoder exists: orientation and
// resolution of the first image directory.
struct TPxJpegExifBasics {
  int Orientation = 1;
  double XResolution = 0;
  double YResolution = 0;
  int ResolutionUnit = 2;
  // Offset of the orientation value inside the APP1 payload, 0 when there is none.
  size_t OrientationOffset = 0;
  bool LittleEndian = true;
};
// Parses an APP1 payload that begins with "Exif\0\0"; false when it is not EXIF.
bool ParseJpegExifBasics(const uint8_t* Data, size_t Size, TPxJpegExifBasics& Exif);

// DpiX and DpiY 1 by 1 (a JFIF aspect ratio only) are replaced from the EXIF resolution.
void JpegDpiFromExif(TIOParams& IOParams);

// The XMP namespace signature of a JPEG APP1 segment (28 characters and a zero byte).
extern const char kJpegXmpSignature[29];
// True when an APP1 payload holds an XMP packet.
bool IsJpegXmpMarker(const uint8_t* Data, size_t Size);

// The signature of the APP1 segment that carries the native annotations (PixAnnot): these
// characters and a 0 byte, then the annotation bytes.
extern const char kJpegAnnotationSignature[19];
bool IsJpegAnnotationMarker(const uint8_t* Data, size_t Size);

// The largest payload of one marker segment (its 16-bit length counts itself).
constexpr size_t kJpegMaxMarkerPayload = 65533;

// Brings JPEG_MarkerList up to date before saving Image: the EXIF APP1 is built from the EXIF
// values (with a thumbnail of Image when the block read had one), the Photoshop APP13 follows
// IPTC_Info, and the XMP and annotation APP1 segments follow XMP_Info and PixAnnot. A block too
// large for one segment is left out with a warning in Progress.
void UpdateJpegMarkersForSave(TIOParams& IOParams, TProgressRec& Progress,
                              const TPxBitmap* Image = nullptr);

// True when the EXIF data read had a thumbnail (EXIF_Bitmap, or IFD1 of EXIF_Raw).
bool ExifHadThumbnail(const TIOParams& Params);
// A thumbnail of Image for an EXIF block: within 160 x 120, keeping its shape, as baseline JPEG.
bool MakeExifThumbnail(const TPxBitmap& Image, std::vector<uint8_t>& Jpeg);

// Turns the image as EXIF orientation 2..8 asks (1 and other values: nothing).
void ApplyJpegOrientation(TPxBitmap& Bitmap, int Orientation);

// The image model's formula conversions between BGR rows and complemented CMYK rows (TCMYK).
void JpegCmykRowToBgr(const uint8_t* Cmyk, uint8_t* Bgr, int Width, bool Invert);
void JpegBgrRowToCmyk(const uint8_t* Bgr, uint8_t* Cmyk, int Width);

} // namespace pixkit

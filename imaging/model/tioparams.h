// TIOParams: the parameter block that travels with an image through input and output.
//
// It says which file and format an image came from or goes to, its size, bit depth,
// resolution and frame position, and holds one group of options per file format. Readers
// fill it with what they found; writers read their options from it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/pxtypes.h"

namespace pixkit {

class TPxBitmap;

// ---- Enumerations (values keep fixed ordinals: stored settings and files rely on them) ----

enum TIOTIFFCompression : int {
  ioTIFF_UNCOMPRESSED = 0,
  ioTIFF_CCITT1D = 1,
  ioTIFF_G3FAX1D = 2,
  ioTIFF_G3FAX2D = 3,
  ioTIFF_G4FAX = 4,
  ioTIFF_LZW = 5,
  ioTIFF_OLDJPEG = 6,
  ioTIFF_JPEG = 7,
  ioTIFF_PACKBITS = 8,
  ioTIFF_ZIP = 9,
  ioTIFF_DEFLATE = 10,
  ioTIFF_UNKNOWN = 11,
};

enum TIOTIFFPhotometInterpret : int {
  ioTIFF_WHITEISZERO = 0,
  ioTIFF_BLACKISZERO = 1,
  ioTIFF_RGB = 2,
  ioTIFF_RGBPALETTE = 3,
  ioTIFF_TRANSPMASK = 4,
  ioTIFF_CMYK = 5,
  ioTIFF_YCBCR = 6,
  ioTIFF_CIELAB = 7,
};

enum TIOByteOrder : int { ioBigEndian = 0, ioLittleEndian = 1 };

enum TPxGIFAction : int {
  ioGIF_None = 0,
  ioGIF_DontRemove = 1,
  ioGIF_DrawBackground = 2,
  ioGIF_RestorePrev = 3,
};

enum TIOJPEGColorspace : int {
  ioJPEG_RGB = 0,
  ioJPEG_GRAYLEV = 1,
  ioJPEG_YCbCr = 2,
  ioJPEG_CMYK = 3,
  ioJPEG_YCbCrK = 4,
};

enum TIOJPEGCromaSubsampling : int { ioJPEG_MEDIUM = 0, ioJPEG_HIGH = 1, ioJPEG_NONE = 2 };

enum TIOBMPVersion : int {
  ioBMP_BM = 0,
  ioBMP_BM3 = 1,
  ioBMP_BMOS2V1 = 2,
  ioBMP_BMOS2V2 = 3,
  ioBMP_V3 = 4,
  ioBMP_V4 = 5,
  ioBMP_V5 = 6,
};

enum TIOBMPCompression : int { ioBMP_UNCOMPRESSED = 0, ioBMP_RLE = 1 };

enum TIOICOFormat : int { pxifICO = 0, pxifPNG = 1 };

enum TIOPNGFilter : int {
  ioPNG_FILTER_NONE = 0,
  ioPNG_FILTER_SUB = 1,
  ioPNG_FILTER_PAETH = 2,
  ioPNG_FILTER_UP = 3,
  ioPNG_FILTER_AVG = 4,
  ioPNG_FILTER_ALL = 5,
};

enum TIOPCXCompression : int { ioPCX_UNCOMPRESSED = 0, ioPCX_RLE = 1 };

enum TIOJ2000ColorSpace : int { ioJ2000_GRAYLEV = 0, ioJ2000_RGB = 1, ioJ2000_YCbCr = 2 };
enum TIOJ2000ScalableBy : int {
  ioJ2000_Rate = 0,
  ioJ2000_Resolution = 1,
  ioJ2000_Position = 2,
  ioJ2000_Components = 3,
};

enum TPxDicomRange : int { pxdrAdjust = 0, pxdrFull = 1 };
enum TPxDicomCompression : int {
  pxdcUncompressed = 0,
  pxdcRLE = 1,
  pxdcJPEG = 2,
  pxdcJPEG2000 = 3,
};

enum TIOPSCompression : int {
  ioPS_RLE = 0,
  ioPS_G4FAX = 1,
  ioPS_G3FAX2D = 2,
  ioPS_JPEG = 3,
};
enum TIOPDFCompression : int {
  ioPDF_UNCOMPRESSED = 0,
  ioPDF_RLE = 1,
  ioPDF_G4FAX = 2,
  ioPDF_G3FAX2D = 3,
  ioPDF_JPEG = 4,
  ioPDF_LZW = 5,
};

enum TIORAWHighlight : int { ioRAW_Clip = 0, ioRAW_Unclip = 1, ioRAW_Blend = 2, ioRAW_Rebuild = 3 };
enum TIORAWInterpolation : int { ioRAW_Linear = 0, ioRAW_VNG = 1, ioRAW_PPG = 2, ioRAW_AHD = 3 };
enum TIORAWOutputColorSpace : int { ioRAW_Raw = 0, ioRAW_sRGB = 1, ioRAW_Adobe = 2 };

enum TIOBMPRAWChannelOrder : int { coRGB = 0, coBGR = 1 };
enum TIOBMPRAWPlanes : int { plInterleaved = 0, plPlanar = 1 };
enum TIOBMPRAWDataFormat : int { dfBinary = 0, dfTextDecimal = 1, dfTextHex = 2 };

// Which resolution values UpdateDpi keeps.
enum TPxDpiUpdate : int {
  dpiResetToDefault = 0, // both become the global default
  dpiCheckValidity = 1,  // only values below 2 are replaced
};

// Items of ResetInfo: a bit set; an empty set means all of them.
using TPxResetItems = uint32_t;
constexpr TPxResetItems pxrAnnotations = 1u << 0;
constexpr TPxResetItems pxrDicomTags = 1u << 1;
constexpr TPxResetItems pxrEXIF = 1u << 2;
constexpr TPxResetItems pxrICC = 1u << 3;
constexpr TPxResetItems pxrIPTC = 1u << 4;
constexpr TPxResetItems pxrJPEGMarkers = 1u << 5;
constexpr TPxResetItems pxrXMP = 1u << 6;
constexpr TPxResetItems pxrOtherTextMeta = 1u << 7;
constexpr TPxResetItems pxrOtherResources = 1u << 8;
constexpr TPxResetItems pxrAll = (1u << 9) - 1;

// ---- Small records ----

// One entry of the icon size table: width and height.
struct TPxICOSize {
  int32_t cx = 0, cy = 0;
  friend bool operator==(const TPxICOSize&, const TPxICOSize&) = default;
};

// A calendar date and time of day (Targa extension area).
struct TPxDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  friend bool operator==(const TPxDateTime&, const TPxDateTime&) = default;
  static TPxDateTime Now();
};

// One JPEG marker segment: its type byte (0xE0..0xEF for APPn, 0xFE for COM) and payload
// (without the marker and the length field).
struct TPxJpegMarker {
  uint8_t Type = 0;
  std::vector<uint8_t> Data;
  friend bool operator==(const TPxJpegMarker&, const TPxJpegMarker&) = default;
};

// The ordered list of markers kept from a JPEG file and written back on save.
class TPxJPEGMarkerList {
public:
  int Count() const { return int(fItems.size()); }
  // Appends a marker and returns its index.
  int Add(uint8_t type, std::vector<uint8_t> data);
  int Add(uint8_t type, const uint8_t* data, size_t size);
  // Inserts before index (0..Count()); raises EListError otherwise.
  void Insert(int index, uint8_t type, std::vector<uint8_t> data);
  // Raises EListError for an index outside 0..Count()-1.
  void Delete(int index);
  void Clear() { fItems.clear(); }
  // Index of the first marker of the given type, -1 when there is none.
  int IndexOf(uint8_t type) const;
  // Removes every marker of the given type.
  void DeleteType(uint8_t type);
  // Raise EListError for a bad index.
  const TPxJpegMarker& Item(int index) const;
  TPxJpegMarker& Item(int index);
  uint8_t MarkerType(int index) const { return Item(index).Type; }
  const std::vector<uint8_t>& MarkerData(int index) const { return Item(index).Data; }
  const std::vector<TPxJpegMarker>& Items() const { return fItems; }

private:
  std::vector<TPxJpegMarker> fItems;
};

// The name the JPEG codec uses for the marker list.
using TPxMarkerList = TPxJPEGMarkerList;

// One DICOM data element kept from a file.
struct TPxDicomTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  std::string VR;
  std::vector<uint8_t> Data;
  friend bool operator==(const TPxDicomTag&, const TPxDicomTag&) = default;
};

// ---- The parameter block ----

// The EXIF values of the parameter block, kept apart so that they can be emptied at once.
class TIOParamsExif {
public:
  bool EXIF_HasEXIFData = false;
  // Raw EXIF block as found in the file (TIFF layout), empty when not kept.
  std::vector<uint8_t> EXIF_Raw;
  // Tag numbers of the tracked values that differ from their absent values.
  std::vector<uint16_t> EXIF_Tags;

  // Page directory values.
  std::string EXIF_ImageDescription;
  std::string EXIF_Make;
  std::string EXIF_Model;
  int EXIF_Orientation = 1;
  // Set by a reader that turned the pixels upright by the orientation it read: the orientation
  // written with these pixels is then 1, whatever EXIF_Orientation still says about the file.
  bool EXIF_OrientationApplied = false;
  double EXIF_XResolution = 0.0;
  double EXIF_YResolution = 0.0;
  int EXIF_ResolutionUnit = 2;
  std::string EXIF_Software;
  std::string EXIF_Artist;
  std::string EXIF_DateTime;
  std::string EXIF_Copyright;
  std::array<double, 2> EXIF_WhitePoint{-1.0, -1.0};
  std::array<double, 6> EXIF_PrimaryChromaticities{-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
  std::array<double, 3> EXIF_YCbCrCoefficients{-1.0, -1.0, -1.0};
  int EXIF_YCbCrPositioning = -1;
  std::array<double, 6> EXIF_ReferenceBlackWhite{-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
  int EXIF_XPRating = -1;
  std::string EXIF_XPTitle;
  std::string EXIF_XPComment;
  std::string EXIF_XPAuthor;
  std::string EXIF_XPKeywords;
  std::string EXIF_XPSubject;

  // EXIF directory strings.
  std::string EXIF_ExifVersion;
  std::string EXIF_DateTimeOriginal;
  std::string EXIF_DateTimeDigitized;
  std::string EXIF_SubsecTime;
  std::string EXIF_SubsecTimeOriginal;
  std::string EXIF_SubsecTimeDigitized;
  std::string EXIF_FlashPixVersion;
  std::string EXIF_RelatedSoundFile;
  std::string EXIF_ImageUniqueID;
  std::string EXIF_CameraOwnerName;
  std::string EXIF_BodySerialNumber;
  std::string EXIF_LensMake;
  std::string EXIF_LensModel;
  std::string EXIF_LensSerialNumber;

  // The first 8 bytes of the user comment name its character code.
  std::string EXIF_UserCommentCode;
  std::string EXIF_UserComment;
  // Unparsed maker note bytes and their byte order; empty when absent.
  std::vector<uint8_t> EXIF_MakerNote;
  bool EXIF_MakerNoteLittleEndian = true;
  // Where the note started in its block (from the TIFF header), -1 when not known. Notes whose
  // offsets count from the header need it to be moved.
  int64_t EXIF_MakerNotePosition = -1;

  // Untracked EXIF directory integers (absent value -1 unless noted).
  std::array<int, 2> EXIF_ISOSpeedRatings{0, 0};
  int EXIF_ExposureMode = -1;
  int EXIF_WhiteBalance = -1;
  int EXIF_FocalLengthIn35mmFilm = -1;
  int EXIF_SceneCaptureType = -1;
  int EXIF_GainControl = -1;
  int EXIF_Contrast = -1;
  int EXIF_Saturation = -1;
  int EXIF_Sharpness = -1;
  int EXIF_SubjectDistanceRange = -1;
  std::array<int, 4> EXIF_SubjectArea{-1, -1, -1, -1};
  int EXIF_SubjectLocationX = -1;
  int EXIF_SubjectLocationY = -1;
  // Untracked EXIF directory rationals.
  double EXIF_DigitalZoomRatio = -1.0;
  double EXIF_Gamma = -1.0;

  // Tracked EXIF values: each setter keeps EXIF_Tags in step.
  double EXIF_ExposureTime() const { return fExif.ExposureTime; }
  double EXIF_FNumber() const { return fExif.FNumber; }
  int EXIF_ExposureProgram() const { return fExif.ExposureProgram; }
  double EXIF_CompressedBitsPerPixel() const { return fExif.CompressedBitsPerPixel; }
  double EXIF_ShutterSpeedValue() const { return fExif.ShutterSpeedValue; }
  double EXIF_ApertureValue() const { return fExif.ApertureValue; }
  double EXIF_BrightnessValue() const { return fExif.BrightnessValue; }
  double EXIF_ExposureBiasValue() const { return fExif.ExposureBiasValue; }
  double EXIF_MaxApertureValue() const { return fExif.MaxApertureValue; }
  double EXIF_SubjectDistance() const { return fExif.SubjectDistance; }
  int EXIF_MeteringMode() const { return fExif.MeteringMode; }
  int EXIF_LightSource() const { return fExif.LightSource; }
  int EXIF_Flash() const { return fExif.Flash; }
  double EXIF_FocalLength() const { return fExif.FocalLength; }
  int EXIF_ColorSpace() const { return fExif.ColorSpace; }
  int EXIF_ExifImageWidth() const { return fExif.ExifImageWidth; }
  int EXIF_ExifImageHeight() const { return fExif.ExifImageHeight; }
  double EXIF_FocalPlaneXResolution() const { return fExif.FocalPlaneXResolution; }
  double EXIF_FocalPlaneYResolution() const { return fExif.FocalPlaneYResolution; }
  int EXIF_FocalPlaneResolutionUnit() const { return fExif.FocalPlaneResolutionUnit; }
  double EXIF_ExposureIndex() const { return fExif.ExposureIndex; }
  int EXIF_SensingMethod() const { return fExif.SensingMethod; }
  int EXIF_FileSource() const { return fExif.FileSource; }
  int EXIF_SceneType() const { return fExif.SceneType; }

  void SetEXIF_ExposureTime(double v) { Track(fExif.ExposureTime, v, -1.0, 33434); }
  void SetEXIF_FNumber(double v) { Track(fExif.FNumber, v, -1.0, 33437); }
  void SetEXIF_ExposureProgram(int v) { Track(fExif.ExposureProgram, v, -1, 34850); }
  void SetEXIF_CompressedBitsPerPixel(double v) {
    Track(fExif.CompressedBitsPerPixel, v, 0.0, 37122);
  }
  void SetEXIF_ShutterSpeedValue(double v) { Track(fExif.ShutterSpeedValue, v, -1.0, 37377); }
  void SetEXIF_ApertureValue(double v) { Track(fExif.ApertureValue, v, -1.0, 37378); }
  void SetEXIF_BrightnessValue(double v) { Track(fExif.BrightnessValue, v, -1000.0, 37379); }
  void SetEXIF_ExposureBiasValue(double v) { Track(fExif.ExposureBiasValue, v, -1000.0, 37380); }
  void SetEXIF_MaxApertureValue(double v) { Track(fExif.MaxApertureValue, v, -1000.0, 37381); }
  void SetEXIF_SubjectDistance(double v) { Track(fExif.SubjectDistance, v, -1.0, 37382); }
  void SetEXIF_MeteringMode(int v) { Track(fExif.MeteringMode, v, -1, 37383); }
  void SetEXIF_LightSource(int v) { Track(fExif.LightSource, v, -1, 37384); }
  void SetEXIF_Flash(int v) { Track(fExif.Flash, v, -1, 37385); }
  void SetEXIF_FocalLength(double v) { Track(fExif.FocalLength, v, -1.0, 37386); }
  void SetEXIF_ColorSpace(int v) { Track(fExif.ColorSpace, v, -1, 40961); }
  void SetEXIF_ExifImageWidth(int v) { Track(fExif.ExifImageWidth, v, 0, 40962); }
  void SetEXIF_ExifImageHeight(int v) { Track(fExif.ExifImageHeight, v, 0, 40963); }
  void SetEXIF_FocalPlaneXResolution(double v) {
    Track(fExif.FocalPlaneXResolution, v, -1.0, 41486);
  }
  void SetEXIF_FocalPlaneYResolution(double v) {
    Track(fExif.FocalPlaneYResolution, v, -1.0, 41487);
  }
  void SetEXIF_FocalPlaneResolutionUnit(int v) {
    Track(fExif.FocalPlaneResolutionUnit, v, -1, 41488);
  }
  void SetEXIF_ExposureIndex(double v) { Track(fExif.ExposureIndex, v, -1.0, 41493); }
  void SetEXIF_SensingMethod(int v) { Track(fExif.SensingMethod, v, -1, 41495); }
  void SetEXIF_FileSource(int v) { Track(fExif.FileSource, v, -1, 41728); }
  void SetEXIF_SceneType(int v) { Track(fExif.SceneType, v, -1, 41729); }

  // GPS directory.
  std::string EXIF_GPSVersionID;
  std::string EXIF_GPSLatitudeRef;
  double EXIF_GPSLatitudeDegrees = 0.0;
  double EXIF_GPSLatitudeMinutes = 0.0;
  double EXIF_GPSLatitudeSeconds = 0.0;
  std::string EXIF_GPSLongitudeRef;
  double EXIF_GPSLongitudeDegrees = 0.0;
  double EXIF_GPSLongitudeMinutes = 0.0;
  double EXIF_GPSLongitudeSeconds = 0.0;
  std::string EXIF_GPSAltitudeRef;
  double EXIF_GPSAltitude = 0.0;
  double EXIF_GPSTimeStampHour = 0.0;
  double EXIF_GPSTimeStampMinute = 0.0;
  double EXIF_GPSTimeStampSecond = 0.0;
  std::string EXIF_GPSSatellites;
  std::string EXIF_GPSStatus;
  std::string EXIF_GPSMeasureMode;
  double EXIF_GPSDOP = 0.0;
  std::string EXIF_GPSSpeedRef;
  double EXIF_GPSSpeed = 0.0;
  std::string EXIF_GPSTrackRef;
  double EXIF_GPSTrack = 0.0;
  std::string EXIF_GPSImgDirectionRef;
  double EXIF_GPSImgDirection = 0.0;
  std::string EXIF_GPSMapDatum;
  std::string EXIF_GPSDestLatitudeRef;
  double EXIF_GPSDestLatitudeDegrees = 0.0;
  double EXIF_GPSDestLatitudeMinutes = 0.0;
  double EXIF_GPSDestLatitudeSeconds = 0.0;
  std::string EXIF_GPSDestLongitudeRef;
  double EXIF_GPSDestLongitudeDegrees = 0.0;
  double EXIF_GPSDestLongitudeMinutes = 0.0;
  double EXIF_GPSDestLongitudeSeconds = 0.0;
  std::string EXIF_GPSDestBearingRef;
  double EXIF_GPSDestBearing = 0.0;
  std::string EXIF_GPSDestDistanceRef;
  double EXIF_GPSDestDistance = 0.0;
  std::string EXIF_GPSDateStamp;
  std::string EXIF_GPSProcessingMethod;
  std::string EXIF_GPSAreaInformation;
  int EXIF_GPSDifferential = -1;

  // Interoperability directory.
  std::string EXIF_InteropIndex;
  std::string EXIF_InteropVersion;

protected:
  // The 24 tracked EXIF values at their absent values.
  struct TrackedExif {
    double ExposureTime = -1.0;
    double FNumber = -1.0;
    int ExposureProgram = -1;
    double CompressedBitsPerPixel = 0.0;
    double ShutterSpeedValue = -1.0;
    double ApertureValue = -1.0;
    double BrightnessValue = -1000.0;
    double ExposureBiasValue = -1000.0;
    double MaxApertureValue = -1000.0;
    double SubjectDistance = -1.0;
    int MeteringMode = -1;
    int LightSource = -1;
    int Flash = -1;
    double FocalLength = -1.0;
    int ColorSpace = -1;
    int ExifImageWidth = 0;
    int ExifImageHeight = 0;
    double FocalPlaneXResolution = -1.0;
    double FocalPlaneYResolution = -1.0;
    int FocalPlaneResolutionUnit = -1;
    double ExposureIndex = -1.0;
    int SensingMethod = -1;
    int FileSource = -1;
    int SceneType = -1;
  };

  template <class T> void Track(T& field, T value, T absent, uint16_t tag) {
    field = value;
    SetExifTagListed(tag, value != absent);
  }
  void SetExifTagListed(uint16_t tag, bool listed);

  TrackedExif fExif;
};

// Every value of the parameter block, copyable member by member. TIOParams adds the
// attachment, the owned objects and the operations that reset and copy the block.
class TIOParamsValues : public TIOParamsExif {
public:
  // ---- General ----
  std::string Filename;             // file last read or written
  TIOFileType FileType = ioUnknown; // format last read or written
  int BitsPerSample = 8;
  int SamplesPerPixel = 3;
  int DpiX = 300;
  int DpiY = 300;
  void SetDpi(int value) { DpiX = DpiY = value; }

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  void SetWidth(int value);  // also sets LoadToWidth
  void SetHeight(int value); // also sets LoadToHeight

  int ImageIndex() const { return fImageIndex; }
  // Writes ImageIndex, TIFF_ImageIndex, GIF_ImageIndex, ICO_ImageIndex and CUR_ImageIndex.
  void SetImageIndex(int value);
  int ImageCount() const { return fImageCount; }
  // Writes ImageCount, TIFF_ImageCount, GIF_ImageCount and the video frame counts.
  void SetImageCount(int value);

  int OriginalWidth = 0; // size before a scaled load
  int OriginalHeight = 0;
  int JPEG_OriginalWidth() const { return OriginalWidth; }
  int JPEG_OriginalHeight() const { return OriginalHeight; }
  bool AutoScaleImport = false;
  int LoadToWidth = 0;
  int LoadToHeight = 0;
  bool GetThumbnail = false;
  bool GetMetaData = true;
  bool IsResource = false;
  bool NativePixelFormat = false;

  bool EnableAdjustOrientation() const { return fEnableAdjustOrientation; }
  // Also sets TIFF_EnableAdjustOrientation and JPEG_EnableAdjustOrientation.
  void SetEnableAdjustOrientation(bool value);

  // Palette produced by the last read or by a quantizing writer.
  std::vector<TRGB> ColorMap;
  int ColorMapCount = 0;

  // Milliseconds: GIF_DelayTime * 10 for GIF, WEBP_DelayTime for WebP, PNG_DelayTime for
  // animated PNG, the frame delay for
  // video, the frame time for DICOM, 0 for other formats.
  int ImageDelayTime() const;
  // Stores value div 10 in GIF_DelayTime and value in the WebP, PNG, video and DICOM frame
  // delays.
  void SetImageDelayTime(int value);

  double ImageQuality() const { return fImageQuality; }
  // Sets JPEG_Quality, TIFF_JPEGQuality and DICOM_JPEGQuality to round(value * 100).
  void SetImageQuality(double value);

  // Rounds values > -1 into DpiX/DpiY, replaces results < 2 by the global default and makes
  // the EXIF resolutions follow.
  void UpdateDpi(double xRes, double yRes);
  void UpdateDpi(TPxDpiUpdate mode);
  // Derives BitsPerSample, SamplesPerPixel and the colour spaces from a pixel format before
  // writing to the given format.
  void UpdateBitDepth(TPxPixelFormat pixelFormat, TIOFileType outputFileType);

  // General key/value store.
  std::map<std::string, std::string> Dict;

  // ---- TIFF ----
  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  int TIFF_ImageIndex = 0; // kept equal to ImageIndex by SetImageIndex
  int TIFF_SubIndex = -1;
  int TIFF_NewSubfileType = 0;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int TIFF_PlanarConf = 1;
  int TIFF_XPos = 0;
  int TIFF_YPos = 0;
  int TIFF_GetTile = -1; // -1 = whole image
  std::string TIFF_DocumentName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  int TIFF_PageNumber = -1;
  int TIFF_PageCount = -1;
  int TIFF_Orientation() const { return fTIFF_Orientation; }
  void SetTIFF_Orientation(int value); // also sets EXIF_Orientation
  bool TIFF_EnableAdjustOrientation = false;
  int TIFF_JPEGQuality = 80;
  TIOJPEGColorspace TIFF_JPEGColorSpace = ioJPEG_YCbCr;
  int TIFF_ZIPCompression = 1;
  int TIFF_StripCount = 0;
  int TIFF_ImageCount = 0; // kept equal to ImageCount by SetImageCount
  int TIFF_FillOrder = 1;
  TIOByteOrder TIFF_ByteOrder = ioLittleEndian;
  std::vector<uint8_t> TIFF_PhotoshopImageResources;
  // Photoshop layer data (tag 37724), raw bytes; empty when absent.
  std::vector<uint8_t> TIFF_PhotoshopImageSourceData;
  bool TIFF_BigTIFF = false;
  bool TIFF_Normalize32fImages = true;

  // ---- GIF ----
  std::string GIF_Version = "GIF89a";
  int GIF_ImageIndex = 0; // kept equal to ImageIndex by SetImageIndex
  int GIF_ImageCount = 0; // kept equal to ImageCount by SetImageCount
  int GIF_XPos = 0;
  int GIF_YPos = 0;
  int GIF_DelayTime = 0; // hundredths of a second
  bool GIF_FlagTranspColor = false;
  TRGB GIF_TranspColor{};
  bool GIF_Interlaced = false;
  int GIF_WinWidth = 0;
  int GIF_WinHeight = 0;
  TRGB GIF_Background{};
  int GIF_Ratio = 0;
  // The loop count of the "NETSCAPE2.0" application extension as stored: 0 repeats without end,
  // N repeats N times after the first showing; -1 when the file has no such extension (it shows
  // once). Set by the reader; the animated GIF writer takes its own (TPixMIO::LoopCount).
  int GIF_LoopCount = -1;
  std::vector<std::string> GIF_Comments;
  TPxGIFAction GIF_Action = ioGIF_DrawBackground;
  bool GIF_RAWLoad = false;

  // ---- WebP ----
  // Encoder quality 0..100 (lossy: picture quality; lossless: effort).
  int WEBP_Quality = 80;
  // Lossless encoding; the reader sets it for files whose frames are all lossless.
  bool WEBP_Lossless = false;
  // Frame delay in milliseconds (animations; 0 for still images).
  int WEBP_DelayTime = 0;
  // Repetitions of an animation: 0 repeats without end, N plays N times.
  int WEBP_LoopCount = 0;

  // ---- JPEG ----
  TIOJPEGColorspace JPEG_ColorSpace = ioJPEG_YCbCr;
  int JPEG_Quality = 80;
  TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  TIOJPEGCromaSubsampling JPEG_CromaSubsampling = ioJPEG_HIGH;
  bool JPEG_OptimalHuffman = false;
  int JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  int JPEG_Scale_Used = 1; // scale denominator the last JPEG read applied
  TPxJPEGMarkerList JPEG_MarkerList;
  int JPEG_WarningTot = 0;
  int JPEG_WarningCode = 0;
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail = false;

  // ---- BMP ----
  TIOBMPVersion BMP_Version = ioBMP_BM3;
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  bool BMP_HandleTransparency = false;

  // ---- ICO and CUR ----
  int ICO_ImageIndex = 0; // kept equal to ImageIndex by SetImageIndex
  TRGB ICO_Background{255, 255, 255};
  TIOICOFormat ICO_Format = pxifICO;
  // Images to write into one icon file: entries up to the first with width 0.
  std::array<TPxICOSize, 32> ICO_Sizes{};
  std::array<int32_t, 32> ICO_BitCount{8}; // entry 0 = 8, others 0
  int CUR_ImageIndex = 0;                  // kept equal to ImageIndex by SetImageIndex
  int CUR_XHotSpot = 0;
  int CUR_YHotSpot = 0;
  TRGB CUR_Background{255, 255, 255};

  // ---- PNG ----
  bool PNG_Interlaced = false;
  TRGB PNG_Background{};
  TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
  int PNG_Compression = 5;               // deflate level 0..9
  // Animated PNG: the frame's delay in milliseconds, and the plays of the animation (0: without
  // end). The writer of animations takes the plays from here.
  int PNG_DelayTime = 0;
  int PNG_LoopCount = 0;
  std::vector<std::string> PNG_TextKeys; // parallel to PNG_TextValues
  std::vector<std::string> PNG_TextValues;
  std::vector<std::string> PNG_Chunks;

  // ---- PCX ----
  int PCX_Version = 5;
  TIOPCXCompression PCX_Compression = ioPCX_RLE;

  // ---- TGA ----
  int TGA_XPos = 0;
  int TGA_YPos = 0;
  bool TGA_Compressed = true;
  std::string TGA_Descriptor;
  std::string TGA_Author;
  std::string TGA_ImageName;
  TPxDateTime TGA_Date;
  TRGB TGA_Background{};
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;

  // ---- Portable anymap ----
  std::vector<std::string> PXM_Comments;

  // ---- JPEG 2000 ----
  TIOJ2000ColorSpace J2000_ColorSpace = ioJ2000_RGB;
  double J2000_Rate = 0.95;
  TIOJ2000ScalableBy J2000_ScalableBy = ioJ2000_Rate;
  int J2000_SubSamplingH = 1;
  int J2000_SubSamplingV = 1;
  int J2000_Reduce = 0;
  double J2000_Quality = 100.0;

  // ---- DICOM ----
  TPxDicomRange DICOM_Range = pxdrAdjust;
  TPxDicomCompression DICOM_Compression = pxdcUncompressed;
  bool DICOM_ContainsImage = true;
  int DICOM_JPEGQuality = 80;
  double DICOM_J2000Rate = 0.07;
  double DICOM_RescaleIntercept = 0.0;
  double DICOM_RescaleSlope = 1.0;
  double DICOM_WindowCenter = 0.0;
  double DICOM_WindowWidth = 0.0;
  int DICOM_FrameTime = 0; // milliseconds
  std::vector<TPxDicomTag> DICOM_Tags;

  // ---- Video and media files ----
  int AVI_FrameCount = 0; // kept equal to ImageCount by SetImageCount
  int AVI_FrameDelayTime = 0;
  int MEDIAFILE_FrameCount = 0; // kept equal to ImageCount by SetImageCount
  int MEDIAFILE_FrameDelayTime = 0;

  // ---- PostScript and PDF output ----
  int PS_PaperWidth = 595; // points
  int PS_PaperHeight = 842;
  TIOPSCompression PS_Compression = ioPS_G4FAX;
  std::string PS_Title = "No Title";
  int PDF_PaperWidth = 595;
  int PDF_PaperHeight = 842;
  int PDF_PageMargin = 0;
  TIOPDFCompression PDF_Compression = ioPDF_G4FAX;
  std::string PDF_Title;
  std::string PDF_Author;
  std::string PDF_Subject;
  std::string PDF_Keywords;
  std::string PDF_Creator;
  std::string PDF_Producer;

  // ---- Camera raw ----
  bool RAW_HalfSize = false;
  double RAW_Gamma = 2.222;
  double RAW_ToeSlope = 4.5;
  double RAW_Bright = 1.0;
  double RAW_RedScale = 1.0;
  double RAW_BlueScale = 1.0;
  bool RAW_AutoBright = true;
  TIORAWHighlight RAW_Highlight = ioRAW_Clip;
  TIORAWInterpolation RAW_Interpolation = ioRAW_Linear;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
  TIORAWOutputColorSpace RAW_OutputColorSpace = ioRAW_sRGB;
  int RAW_EmbeddedJpegMinWidth = 800;
  int RAW_EmbeddedJpegMinHeight = 800;
  bool RAW_FallbackToEmbeddedJpeg = true;
  std::string RAW_Camera;

  // ---- Raw bitmap ----
  TIOBMPRAWChannelOrder BMPRAW_ChannelOrder = coRGB;
  TIOBMPRAWPlanes BMPRAW_Planes = plInterleaved;
  int BMPRAW_RowAlign = 8;
  int BMPRAW_HeaderSize = 0;
  TIOBMPRAWDataFormat BMPRAW_DataFormat = dfBinary;

  // ---- Photoshop, layer files, SVG, HD Photo ----
  bool PSD_LoadLayers = false;
  bool PSD_ReplaceLayers = true;
  bool PSD_MergedImage = true;
  int LYR_Compression = -1;
  int LYR_SaveAsVersion = -1;
  bool LYR_StoreBackground = true;
  std::string LYR_Description;
  int SVG_ImageCompression = ioPNG;
  double HDP_ImageQuality = 0.8;
  bool HDP_Lossless = false;

  // Name of the platform codec that read the image (other formats).
  std::string OTHER_CodecInfo;

  // ---- Metadata ----
  std::string XMP_Info;
  std::vector<uint8_t> IPTC_Info;    // raw IPTC block
  std::vector<uint8_t> ImagingAnnot; // Wang imaging annotations, raw
  std::vector<uint8_t> PixAnnot;     // native annotations, raw
  // ICC profiles as raw bytes (colour management is off, so they are only carried along).
  std::vector<uint8_t> InputICCProfile;
  std::vector<uint8_t> OutputICCProfile;
  std::vector<uint8_t> DefaultICCProfile;

protected:
  int fWidth = 0;
  int fHeight = 0;
  int fImageIndex = 0;
  int fImageCount = 0;
  bool fEnableAdjustOrientation = false;
  double fImageQuality = 0.8;
  int fTIFF_Orientation = 1;
};

class TIOParams : public TIOParamsValues {
public:
  // An unattached block: Width and Height start at 0 and keep their values on reset.
  TIOParams();
  // A block that belongs to a bitmap (attachedToIO false: a bitmap's own block, which keeps
  // its resolution on reset) or to an I/O object working on that bitmap (attachedToIO true).
  explicit TIOParams(TPxBitmap* attachedBitmap, bool attachedToIO = false);
  ~TIOParams();

  // Copies are deep (see Assign) and never copy the attachment.
  TIOParams(const TIOParams& other);
  TIOParams& operator=(const TIOParams& other);

  // Rebinds the block to another image (used by the I/O object when its bitmap changes).
  void SetAttachedBitmap(TPxBitmap* bitmap, bool attachedToIO);
  TPxBitmap* AttachedBitmap() const { return fAttachedBitmap; }
  bool AttachedToIO() const { return fAttachedToIO; }

  // Sets every field to its default. Width/Height come from the attached bitmap (0 when it
  // has none); the resolution is reset unless the block is a bitmap's own block.
  void SetDefaultParams();
  // Copies every field, list and owned object of source (deep), except the attachment.
  void Assign(const TIOParams& source);

  // Clears metadata before a read; an empty set clears all items.
  void ResetInfo(TPxResetItems items = 0);
  // Empties every EXIF field and tag list and frees the EXIF thumbnail.
  void ResetEXIF();

  // Embedded EXIF thumbnail, owned; null when absent.
  std::unique_ptr<TPxBitmap> EXIF_Bitmap;

private:
  // SetDefaultParams, optionally keeping DpiX and DpiY.
  void Reset(bool keepResolution);
  void ApplyGlobalDefaults();
  void ResetOtherText();
  // Size of the attached bitmap, 0 when there is none or it cannot be read.
  int AttachedWidth() const;
  int AttachedHeight() const;
  static std::unique_ptr<TPxBitmap> CopyBitmap(const TPxBitmap* source);

  TPxBitmap* fAttachedBitmap = nullptr;
  bool fAttachedToIO = false;
};

} // namespace pixkit

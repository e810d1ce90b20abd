// JPEG reader and writer: drives the engine adapter (libjpeg) over TPxStream and maps the file's
// settings and markers to TIOParams.
#include "formats/jpeg/jpegcodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "formats/tiff/tiffcodec.h"
#include "meta/adobergb.h"
#include "meta/exif.h"
#include "meta/photoshop.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp2 = 0xE2;
constexpr uint8_t kApp13 = 0xED;
constexpr uint8_t kApp14 = 0xEE;
constexpr uint8_t kCom = 0xFE;
constexpr unsigned kMarkerLengthLimit = 0xFFFF;
// libjpeg's own limit on each side.
constexpr int kJpegMaxDimension = 65500;
// Largest APP2 chunk of an embedded ICC profile, and the most chunks a profile may have.
constexpr size_t kIccChunkData = 32000;
constexpr size_t kIccMaxChunks = 255;
// Once a sequential file's data has ended early, libjpeg only invents grey rows. The rows of the
// MCU row being decoded when that happened are still partly real; further rows are not decoded,
// so a tiny truncated file that claims a huge size stays cheap.
constexpr int kRowsAfterDataEnd = 64;
// Every block of a Huffman-coded frame costs at least one bit of data (its DC code), so a complete
// file of N bytes holds at most 8 x N blocks. A frame header naming far more is forged: it is
// refused before libjpeg buffers the coefficients of a multi-scan file (128 bytes a block) or the
// image is allocated. The limit leaves four times the bound, and any frame up to 512 K blocks
// (64 MB of coefficients) is decoded however short its data, so truncated files still show what
// they hold.
constexpr int64_t kBlocksPerDataByte = 32;
constexpr int64_t kBlockAllowance = int64_t(512) << 10;

// Owns the engine objects of one decompression; every path frees them.
class TDecompSession {
public:
  TDecompSession(TPxGenericJPEG& jpeg, bool* aborting) : fJpeg(jpeg) {
    fErrors = jpeg.CreateErrorManager(aborting);
    fD = jpeg.Decomp_AllocDecompStruct();
    jpeg.Decomp_SetErrorManager(fD, fErrors);
  }
  ~TDecompSession() {
    fJpeg.Decomp_CleanupReadStream(fD);
    fJpeg.Decomp_FreeDecompStruct(fD);
    fJpeg.FreeErrorManager(fErrors);
  }
  TDecompSession(const TDecompSession&) = delete;
  TDecompSession& operator=(const TDecompSession&) = delete;

  TPxJpegDecompressor* D() const { return fD; }
  TPxJpegErrorManager* Errors() const { return fErrors; }

private:
  TPxGenericJPEG& fJpeg;
  TPxJpegErrorManager* fErrors;
  TPxJpegDecompressor* fD;
};

class TCompSession {
public:
  TCompSession(TPxGenericJPEG& jpeg, bool* aborting) : fJpeg(jpeg) {
    fErrors = jpeg.CreateErrorManager(aborting);
    fC = jpeg.Comp_AllocCompStruct();
    jpeg.Comp_SetErrorManager(fC, fErrors);
  }
  ~TCompSession() {
    fJpeg.Comp_FreeCompStruct(fC);
    fJpeg.FreeErrorManager(fErrors);
  }
  TCompSession(const TCompSession&) = delete;
  TCompSession& operator=(const TCompSession&) = delete;

  TPxJpegCompressor* C() const { return fC; }

private:
  TPxGenericJPEG& fJpeg;
  TPxJpegErrorManager* fErrors;
  TPxJpegCompressor* fC;
};

// What one read is asked to do (the ReadJpeg arguments).
struct TReadRequest {
  TPxBitmap* bitmap;
  bool nativePixelFormat;
  int maxRows;
  bool invertCMYK;
  bool readMetaData;
  bool keepYCbCr;
  bool infoOnly;
};

// How the decoded rows land in the bitmap.
enum TRowMode { rmDirect, rmCmykToBgr };

// A fatal libjpeg error as a failure reason: libjpeg's text, classed by its code.
template <class Base> bool FailFromLibjpeg(Base& fail, const EPxJpegException& e) {
  const std::string text = e.Detail().empty() ? e.what() : e.Detail();
  return fail.Fail(e.Code() == kJpegErrOutOfMemory ? pxfTooLarge : pxfMalformed, text);
}

// Records "cannot write" when a save stopped without a reason: the destination manager only
// sets the Aborting flag when the stream refuses data.
void RecordWriteFailure(TProgressRec& progress) {
  if (progress.Aborting && progress.Failure && !progress.Failure->Failed())
    TPxWriterBase("JPEG", progress).WriteFailed();
}

void ReadDensity(TPxGenericJPEG& jpeg, TPxJpegDecompressor* d, TIOParams& params) {
  const int unit = jpeg.Decomp_GetDensityUnit(d);
  const int x = jpeg.Decomp_GetXDensity(d);
  const int y = jpeg.Decomp_GetYDensity(d);
  if (unit == 2) {
    params.DpiX = int(x * 2.54);
    params.DpiY = int(y * 2.54);
  } else {
    params.DpiX = x;
    params.DpiY = y;
  }
}

bool IsJfifApp0(const uint8_t* data, unsigned size) {
  return size >= 5 && std::memcmp(data, "JFIF\0", 5) == 0;
}

// The EXIF values of an APP1 "Exif" segment, and with JPEG_GetExifThumbnail its thumbnail (the
// block's second IFD) into EXIF_Bitmap.
void ReadJpegExifBlock(const std::vector<uint8_t>& segment, TIOParams& params) {
  constexpr size_t kExifHeader = 6; // "Exif\0\0"
  const uint8_t* block = segment.data() + kExifHeader;
  const size_t size = segment.size() - kExifHeader;
  if (!ReadExifBlock(block, size, params) || !params.JPEG_GetExifThumbnail) return;
  TPxMemoryStream stream(block, size);
  TIOParams scratch;
  auto thumbnail = std::make_unique<TPxBitmap>();
  if (ReadTIFFExifThumbnail(stream, 1, *thumbnail, scratch)) params.EXIF_Bitmap = std::move(thumbnail);
}

// Copies the kept markers into JPEG_MarkerList (all but the JFIF header) and, with metadata
// wanted, takes the EXIF basics and XMP from them. Returns the index of the EXIF marker or -1.
int ReadMarkers(TPxGenericJPEG& jpeg, TPxJpegDecompressor* d, const TReadRequest& req,
                TIOParams& params, TPxJpegExifBasics& exif) {
  TPxJPEGMarkerList& list = params.JPEG_MarkerList;
  list.Clear();
  const bool metadata = req.readMetaData && params.GetMetaData;
  bool firstApp0 = true;
  bool haveXmp = false;
  bool haveIptc = false;
  bool haveAnnotations = false;
  int exifIndex = -1;
  for (TPxJpegMarkerHandle m = jpeg.Decomp_GetMarkerList(d); jpeg.HasMarkers(m);
       m = jpeg.GetMarkerNext(m)) {
    const uint8_t type = uint8_t(jpeg.GetMarkerID(m));
    const uint8_t* data = jpeg.GetMarkerData(m);
    const unsigned size = jpeg.GetMarkerLength(m);
    if (type == kApp0 && firstApp0) {
      firstApp0 = false;
      if (IsJfifApp0(data, size)) continue;
    }
    const int index = list.Add(type, data, size);
    if (metadata && type == kApp13 && !haveIptc && IsPhotoshopApp13(data, size))
      haveIptc = FindPhotoshopResource(data, size, kPhotoshopIptcResource, params.IPTC_Info);
    if (!metadata || type != kApp1) continue;
    if (exifIndex < 0 && ParseJpegExifBasics(data, size, exif)) {
      exifIndex = index;
      params.EXIF_Raw.assign(data + 6, data + size);
    } else if (!haveXmp && IsJpegXmpMarker(data, size)) {
      haveXmp = true;
      params.XMP_Info.assign(reinterpret_cast<const char*>(data) + 29, size - 29);
    } else if (!haveAnnotations && IsJpegAnnotationMarker(data, size)) {
      haveAnnotations = true;
      params.PixAnnot.assign(data + sizeof(kJpegAnnotationSignature), data + size);
    }
  }
  if (exifIndex >= 0) {
    ReadJpegExifBlock(list.MarkerData(exifIndex), params);
    params.EXIF_Orientation = exif.Orientation;
    params.EXIF_XResolution = exif.XResolution;
    params.EXIF_YResolution = exif.YResolution;
    params.EXIF_ResolutionUnit = exif.ResolutionUnit;
    JpegDpiFromExif(params);
  }
  return exifIndex;
}

// An EXIF interoperability index "R03" names Adobe RGB (1998) pixels; a file that carries no
// profile of its own gets the built-in one, so that what reads or saves it knows the colours.
void AttachInteropProfile(TIOParams& params) {
  const int usage = PxGlobals().EXIFInteroperabilityIndexUsage;
  if ((usage == 1 || usage == 2) && params.EXIF_InteropIndex == "R03" &&
      params.InputICCProfile.empty())
    params.InputICCProfile = PxAdobeRgb1998Profile();
}

// The scale denominator of JPEG_Scale; AUTOCALC picks the smallest decode that still covers
// LoadToWidth x LoadToHeight reduced to the image's aspect ratio.
int ScaleDenominator(const TIOParams& params, int width, int height) {
  switch (params.JPEG_Scale) {
  case ioJPEG_HALF:
    return 2;
  case ioJPEG_QUARTER:
    return 4;
  case ioJPEG_EIGHTH:
    return 8;
  case ioJPEG_AUTOCALC:
    break;
  default:
    return 1;
  }
  if (params.LoadToWidth <= 0 || params.LoadToHeight <= 0 || width <= 0 || height <= 0) return 1;
  const double factor =
      std::min(double(params.LoadToWidth) / width, double(params.LoadToHeight) / height);
  const int64_t tw =
      std::max<int64_t>(1, std::min<int64_t>(params.LoadToWidth, std::llround(width * factor)));
  const int64_t th =
      std::max<int64_t>(1, std::min<int64_t>(params.LoadToHeight, std::llround(height * factor)));
  for (int d : {8, 4, 2}) {
    if (width / d >= tw && height / d >= th) return d;
  }
  return 1;
}

// Marks the orientation in the kept EXIF marker as applied, so that saving the turned image does
// not make viewers turn it again.
void MarkOrientationApplied(TIOParams& params, int exifIndex, const TPxJpegExifBasics& exif) {
  params.EXIF_Orientation = 1;
  params.EXIF_OrientationApplied = true;
  if (exifIndex < 0 || exif.OrientationOffset == 0) return;
  std::vector<uint8_t>& data = params.JPEG_MarkerList.Item(exifIndex).Data;
  const size_t at = exif.OrientationOffset;
  if (at + 2 > data.size()) return;
  data[at] = exif.LittleEndian ? 1 : 0;
  data[at + 1] = exif.LittleEndian ? 0 : 1;
  if (at >= 6 && at - 6 + 2 <= params.EXIF_Raw.size()) {
    params.EXIF_Raw[at - 6] = data[at];
    params.EXIF_Raw[at - 5] = data[at + 1];
  }
}

// Decodes the rows. Returns false when the image could not be set up; Aborting tells the rest.
bool DecodeRows(TPxGenericJPEG& jpeg, TPxJpegDecompressor* d, const TReadRequest& req,
                TPxPixelFormat format, TRowMode mode, TProgressRec& progress, TIOParams& params,
                TPxReaderBase& fail) {
  if (!jpeg.Decomp_StartDecompress(d)) return fail.Truncated("the data ends before the image does");
  const int width = jpeg.Decomp_GetOutputWidth(d);
  const int height = jpeg.Decomp_GetOutputHeight(d);
  const int components = jpeg.Decomp_GetOutputComponents(d);
  const int expected = mode == rmCmykToBgr ? 4 : PxBitCount(format) / 8;
  if (components != expected)
    return fail.Unsupported(std::to_string(components) + " decoded components");
  if (!PxImageSizeAcceptable(width, height, format)) return fail.TooLarge();
  params.SetWidth(width);
  params.SetHeight(height);
  TPxBitmap& bmp = *req.bitmap;
  // libjpeg writes every pixel of the rows it decodes, so the buffer is not cleared first; rows
  // that are never decoded are cleared below and show black.
  const bool reused = !bmp.IsEmpty() && bmp.Width() == width && bmp.Height() == height &&
                      bmp.PixelFormat() == format;
  if (!reused) bmp.FreeImage(true);
  if (!bmp.AllocateForOverwrite(width, height, format))
    return fail.TooLarge("not enough memory for the image");

  const int maxRows = req.maxRows < 0 ? height : std::min(req.maxRows, height);
  progress.per1 = 100.0 / height;
  std::vector<uint8_t> temp(mode == rmCmykToBgr ? size_t(width) * 4 : 0);
  int rows = 0;
  const bool endedAtStart = jpeg.Decomp_DataEnded(d); // multi-scan files are read in full here
  int rowsAfterEnd = 0;
  try {
    while (rows < maxRows) {
      if (!endedAtStart && jpeg.Decomp_DataEnded(d) && ++rowsAfterEnd > kRowsAfterDataEnd) break;
      uint8_t* row = mode == rmCmykToBgr ? temp.data() : bmp.Scanline(rows);
      if (jpeg.Decomp_ReadScanlines(d, &row, 1) != 1) break;
      if (mode == rmCmykToBgr)
        JpegCmykRowToBgr(temp.data(), bmp.Scanline(rows), width, req.invertCMYK);
      ++rows;
      ++progress.val;
      if (!progress.Report(int(progress.val * progress.per1))) break;
    }
  } catch (const EPxJpegException& e) {
    FailFromLibjpeg(fail, e);
  }
  for (int y = rows; y < height; ++y) std::memset(bmp.Scanline(y), 0, size_t(bmp.RowLen()));
  if (rows < maxRows) fail.Truncated("the data ends before the image does");
  return true;
}

void ReadJpegImage(TPxGenericJPEG& jpeg, TPxStream& stream, TPxStream* tables,
                   const TReadRequest& req, bool readICC, TProgressRec& progress,
                   TIOParams& params) {
  TPxReaderBase fail("JPEG", progress);
  params.JPEG_WarningTot = 0;
  params.JPEG_WarningCode = 0;
  const int64_t start = FindJpegStart(stream, true);
  if (start < 0) {
    fail.Malformed("no start-of-image marker");
    return;
  }
  stream.Seek(start);
  if (readICC) ReadJpegIccProfile(stream, params);

  TDecompSession session(jpeg, &progress.Aborting);
  TPxJpegDecompressor* d = session.D();
  TPxJpegExifBasics exif;
  int exifIndex = -1;
  bool decoded = false;
  try {
    jpeg.Decomp_CreateDecompress(d);
    if (tables && tables != &stream && tables->Size() > 0) {
      jpeg.Decomp_SetupReadStream(d, *tables, &progress.Aborting);
      // Anything but a tables-only stream would leave libjpeg inside some other image.
      if (jpeg.Decomp_ReadHeader(d, false) != kJpegHeaderTablesOnly) {
        fail.Malformed("the tables stream holds more than tables");
        return;
      }
    }
    jpeg.Decomp_SetupReadStream(d, stream, &progress.Aborting);
    jpeg.Decomp_SaveMarkers(d, kCom, kMarkerLengthLimit);
    for (int m = kApp0; m <= 0xEF; ++m) jpeg.Decomp_SaveMarkers(d, m, kMarkerLengthLimit);
    if (jpeg.Decomp_ReadHeader(d, true) != kJpegHeaderOk) {
      if (jpeg.Decomp_InputExhausted(d))
        fail.Truncated("the data ends before the image does");
      else
        fail.Malformed("no image in the data");
      return;
    }
    const int imageWidth = jpeg.Decomp_GetImageWidth(d);
    const int imageHeight = jpeg.Decomp_GetImageHeight(d);
    if (imageWidth <= 0 || imageHeight <= 0) {
      fail.Malformed("the frame has no pixels");
      return;
    }
    if (imageWidth > kJpegMaxDimension || imageHeight > kJpegMaxDimension) {
      fail.TooLarge("sides over 65500 pixels");
      return;
    }
    ReadDensity(jpeg, d, params);
    exifIndex = ReadMarkers(jpeg, d, req, params, exif);
    AttachInteropProfile(params);

    params.SetImageCount(1);
    params.BitsPerSample = 8;
    TPxJpegColorSpace out;
    TPxPixelFormat format = px24RGB;
    TRowMode mode = rmDirect;
    switch (jpeg.Decomp_GetJpegColorSpace(d)) {
    case pxjcsGrayscale:
      params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
      params.SamplesPerPixel = 1;
      format = req.nativePixelFormat ? px8g : px24RGB;
      out = format == px8g ? pxjcsGrayscale : pxjcsBGR;
      break;
    case pxjcsRGB:
      params.JPEG_ColorSpace = ioJPEG_RGB;
      params.SamplesPerPixel = 3;
      out = pxjcsBGR;
      break;
    case pxjcsYCbCr:
      params.JPEG_ColorSpace = ioJPEG_YCbCr;
      params.SamplesPerPixel = 3;
      out = req.keepYCbCr ? pxjcsYCbCr : pxjcsBGR;
      break;
    case pxjcsCMYK:
    case pxjcsYCCK:
      params.JPEG_ColorSpace =
          jpeg.Decomp_GetJpegColorSpace(d) == pxjcsCMYK ? ioJPEG_CMYK : ioJPEG_YCbCrK;
      params.SamplesPerPixel = 4;
      out = pxjcsCMYK;
      format = req.nativePixelFormat ? pxCMYK : px24RGB;
      mode = format == pxCMYK ? rmDirect : rmCmykToBgr;
      break;
    default: // two components or an unknown transform: nothing sensible to show
      fail.Unsupported("this colour space");
      return;
    }
    jpeg.Decomp_SetOutColorSpace(d, out);
    jpeg.Decomp_SetDCTMethod(d, params.JPEG_DCTMethod);
    params.ColorMap.clear();
    params.ColorMapCount = 0;
    params.JPEG_Progressive = jpeg.Decomp_GetProgressiveMode(d);
    params.OriginalWidth = imageWidth;
    params.OriginalHeight = imageHeight;
    const int denominator = ScaleDenominator(params, imageWidth, imageHeight);
    jpeg.Decomp_SetScale(d, 1, unsigned(denominator));
    params.JPEG_Scale_Used = denominator;

    if (req.infoOnly || !req.bitmap) {
      params.SetWidth(imageWidth);
      params.SetHeight(imageHeight);
      if (!req.infoOnly) fail.Fail(pxfUnsupported, "no bitmap to decode into");
      return;
    }
    const int64_t dataBytes = std::max<int64_t>(0, stream.Size() - start);
    const int64_t blocks = jpeg.Decomp_GetHuffmanBlockCount(d);
    if (blocks > kBlockAllowance && blocks / kBlocksPerDataByte > dataBytes) {
      fail.Truncated("the frame names far more blocks than the data can hold");
      return;
    }
    decoded = DecodeRows(jpeg, d, req, format, mode, progress, params, fail);
    // Running out of data is a truncated file, even though libjpeg fills in the missing rows.
    if (jpeg.Decomp_InputExhausted(d)) fail.Truncated("the data ends before the image does");
    if (!progress.Aborting) {
      jpeg.DisableAbortings(session.Errors());
      jpeg.Decomp_FinishDecompress(d);
      if (jpeg.Decomp_InputExhausted(d)) fail.Truncated("the data ends before the image does");
    }
  } catch (const EPxJpegException& e) {
    // Errors met after the data ran out (libjpeg saw a made-up end of image) are a cut file.
    if (jpeg.Decomp_InputExhausted(d))
      fail.Truncated("the data ends before the image does");
    else
      FailFromLibjpeg(fail, e);
  } catch (const std::bad_alloc&) {
    fail.TooLarge("not enough memory for the image");
  }
  if (jpeg.GetNumWarnings(session.Errors()) > 0) {
    params.JPEG_WarningTot = jpeg.GetNumWarnings(session.Errors());
    params.JPEG_WarningCode = jpeg.GetErrMsgCode(session.Errors());
  }
  if (decoded && params.JPEG_EnableAdjustOrientation && exifIndex >= 0 &&
      params.EXIF_Orientation >= 2 && params.EXIF_Orientation <= 8) {
    ApplyJpegOrientation(*req.bitmap, params.EXIF_Orientation);
    params.SetWidth(req.bitmap->Width());
    params.SetHeight(req.bitmap->Height());
    MarkOrientationApplied(params, exifIndex, exif);
  }
}

// The EXIF thumbnail when there is one, else the image decoded at a size of at least 300 x 300.
void ReadExifThumbnail(TPxGenericJPEG& jpeg, TPxStream& stream, TPxStream* tables, TReadRequest req,
                       bool readICC, TProgressRec& progress, TIOParams& params) {
  const int64_t start = stream.Position();
  TReadRequest info = req;
  info.infoOnly = true;
  info.readMetaData = true;
  ReadJpegImage(jpeg, stream, tables, info, false, progress, params);
  if (progress.Aborting) return;
  if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
    req.bitmap->AssignImage(*params.EXIF_Bitmap);
    params.SetWidth(req.bitmap->Width());
    params.SetHeight(req.bitmap->Height());
    return;
  }
  stream.Seek(start);
  const TIOJPEGScale scale = params.JPEG_Scale;
  const int loadW = params.LoadToWidth, loadH = params.LoadToHeight;
  params.JPEG_Scale = ioJPEG_AUTOCALC;
  params.LoadToWidth = params.LoadToHeight = 300;
  ReadJpegImage(jpeg, stream, tables, req, readICC, progress, params);
  params.JPEG_Scale = scale;
  params.LoadToWidth = loadW;
  params.LoadToHeight = loadH;
}

// ---- Writing

struct TWriteLayout {
  TPxJpegColorSpace in;
  int components;
  TPxJpegColorSpace file;
};

TWriteLayout LayoutFor(TIOJPEGColorspace space) {
  switch (space) {
  case ioJPEG_RGB:
    return {pxjcsBGR, 3, pxjcsRGB};
  case ioJPEG_GRAYLEV:
    return {pxjcsBGR, 3, pxjcsGrayscale};
  case ioJPEG_CMYK:
    return {pxjcsCMYK, 4, pxjcsCMYK};
  case ioJPEG_YCbCrK:
    return {pxjcsCMYK, 4, pxjcsYCCK};
  case ioJPEG_YCbCr:
  default:
    return {pxjcsBGR, 3, pxjcsYCbCr};
  }
}

// Replaces the APP2 markers by the input profile, split in chunks of at most 32000 bytes.
// The colour space an ICC profile describes ("RGB ", "GRAY", "CMYK", ...), empty when the bytes
// do not start with a profile header.
std::string IccColorSpace(const std::vector<uint8_t>& profile) {
  if (profile.size() < 128 || std::memcmp(profile.data() + 36, "acsp", 4) != 0) return {};
  return std::string(reinterpret_cast<const char*>(profile.data() + 16), 4);
}

// The profile colour space of the samples a JPEG colour space stores.
const char* IccSpaceOf(TIOJPEGColorspace space) {
  switch (space) {
  case ioJPEG_GRAYLEV:
    return "GRAY";
  case ioJPEG_CMYK:
  case ioJPEG_YCbCrK:
    return "CMYK";
  default:
    return "RGB ";
  }
}

void AddIccMarkers(TIOParams& params, TPxWriterBase& out) {
  const std::vector<uint8_t>& profile = params.InputICCProfile;
  if (profile.empty()) return;
  // A profile for other samples than the file stores (a grey PNG's profile on a colour JPEG)
  // would make readers show wrong colours. Bytes that are no profile header are carried as they
  // are.
  const std::string space = IccColorSpace(profile);
  const bool known = space == "RGB " || space == "GRAY" || space == "CMYK";
  if (known && space != IccSpaceOf(params.JPEG_ColorSpace)) {
    out.Warn("the ICC profile describes " + space.substr(0, space.find(' ')) +
             " samples, not those of the file, and is left out");
    params.JPEG_MarkerList.DeleteType(kApp2);
    return;
  }
  const size_t chunks = (profile.size() + kIccChunkData - 1) / kIccChunkData;
  if (chunks > kIccMaxChunks) { // cannot be numbered in one byte
    out.Warn("the ICC profile of " + std::to_string(profile.size()) +
             " bytes needs more than 255 segments and is left out");
    return;
  }
  params.JPEG_MarkerList.DeleteType(kApp2);
  for (size_t i = 0; i < chunks; ++i) {
    const size_t from = i * kIccChunkData;
    const size_t size = std::min(kIccChunkData, profile.size() - from);
    std::vector<uint8_t> data = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    data.push_back(uint8_t(i + 1));
    data.push_back(uint8_t(chunks));
    data.insert(data.end(), profile.begin() + from, profile.begin() + from + size);
    params.JPEG_MarkerList.Add(kApp2, std::move(data));
  }
}

// Sorts JPEG_MarkerList by marker type, keeping the file order within a type.
void SortMarkers(TPxJPEGMarkerList& list) {
  std::vector<TPxJpegMarker> items = list.Items();
  std::stable_sort(items.begin(), items.end(),
                   [](const TPxJpegMarker& a, const TPxJpegMarker& b) { return a.Type < b.Type; });
  list.Clear();
  for (TPxJpegMarker& m : items) list.Add(m.Type, std::move(m.Data));
}

void SetupCompression(TPxGenericJPEG& jpeg, TPxJpegCompressor* c, const TPxBitmap& bmp,
                      TIOParams& params) {
  const TWriteLayout layout = LayoutFor(params.JPEG_ColorSpace);
  jpeg.Comp_SetImageWidth(c, bmp.Width());
  jpeg.Comp_SetImageHeight(c, bmp.Height());
  jpeg.Comp_SetInputComponents(c, layout.components);
  jpeg.Comp_SetInColorSpace(c, layout.in);
  jpeg.Comp_SetDefaults(c);
  jpeg.Comp_SetColorSpace(c, layout.file);
  jpeg.Comp_SetDensityUnit(c, 1);
  jpeg.Comp_SetXDensity(c, params.DpiX > 0 ? params.DpiX : PxGlobals().DefaultDpiX);
  jpeg.Comp_SetYDensity(c, params.DpiY > 0 ? params.DpiY : PxGlobals().DefaultDpiY);
  jpeg.Comp_SetDCTMethod(c, params.JPEG_DCTMethod);
  jpeg.Comp_SetOptimizeCoding(c, params.JPEG_OptimalHuffman);
  jpeg.Comp_SetSmoothingFactor(c, params.JPEG_Smooth);
  jpeg.Comp_SetQuality(c, params.JPEG_Quality, true);
  if (layout.file == pxjcsYCbCr) {
    switch (params.JPEG_CromaSubsampling) {
    case ioJPEG_MEDIUM:
      jpeg.Comp_SetSampleFactor(c, 0, 2, 1);
      break;
    case ioJPEG_NONE:
      jpeg.Comp_SetSampleFactor(c, 0, 1, 1);
      break;
    case ioJPEG_HIGH:
    default:
      jpeg.Comp_SetSampleFactor(c, 0, 2, 2);
      break;
    }
    jpeg.Comp_SetSampleFactor(c, 1, 1, 1);
    jpeg.Comp_SetSampleFactor(c, 2, 1, 1);
  }
  // The JFIF header carries the density, which a CMYK file would otherwise lose.
  if (layout.file == pxjcsCMYK) jpeg.Comp_SetWriteJFIFHeader(c, true);
  if (params.JPEG_Progressive) jpeg.Comp_SimpleProgression(c);
}

void WriteMarkers(TPxGenericJPEG& jpeg, TPxJpegCompressor* c, TIOParams& params,
                  TPxWriterBase& out) {
  AddIccMarkers(params, out);
  SortMarkers(params.JPEG_MarkerList);
  for (const TPxJpegMarker& m : params.JPEG_MarkerList.Items()) {
    if (m.Type == kApp14) continue; // libjpeg writes its own Adobe marker
    // A segment length is 16 bits including itself: a larger block cannot be written as one
    // marker and is left out rather than failing the whole save.
    if (m.Data.size() > kJpegMaxMarkerPayload) {
      out.Warn("a marker segment of " + std::to_string(m.Data.size()) +
               " bytes is too large and is left out");
      continue;
    }
    jpeg.Comp_WriteMarker(c, m.Type, m.Data.data(), unsigned(m.Data.size()));
  }
}

void WriteRows(TPxGenericJPEG& jpeg, TPxJpegCompressor* c, const TPxBitmap& bmp, bool cmyk,
               TProgressRec& progress) {
  const int width = bmp.Width();
  std::vector<uint8_t> temp(cmyk ? size_t(width) * 4 : 0);
  progress.per1 = 100.0 / bmp.Height();
  while (jpeg.Comp_GetNextScanlineIndex(c) < bmp.Height()) {
    const int y = jpeg.Comp_GetNextScanlineIndex(c);
    // libjpeg reads the rows it is given; it never writes to them.
    uint8_t* row = const_cast<uint8_t*>(bmp.Scanline(y));
    if (cmyk) {
      JpegBgrRowToCmyk(row, temp.data(), width);
      row = temp.data();
    }
    if (jpeg.Comp_WriteScanlines(c, &row, 1) != 1) {
      TPxWriterBase("JPEG", progress).Fail(pxfMalformed, "libjpeg took no more rows");
      return;
    }
    ++progress.val;
    if (!progress.Report(int(progress.val * progress.per1))) return;
  }
}

} // namespace

void ReadJpeg(TPxStream& Stream, TPxStream* TablesStream, TPxBitmap* Bitmap, bool NativePixelFormat,
              int MaxRows, bool ReadICC, bool ApplyCMS, bool InvertCMYK, bool ReadMetaData,
              bool KeepYCbCr, bool InfoOnly, TProgressRec& Progress, TIOParams& IOParams) {
  // Colour management is not available: profiles are only carried along (ApplyCMS unused).
  TPxReaderBase fail("JPEG", Progress);
  TPxGenericJPEG* jpeg = PxJpegEngine(ActiveJPEGEngine());
  if (!jpeg) {
    fail.Unsupported("no JPEG engine is active");
    return;
  }
  const TReadRequest req{Bitmap,     NativePixelFormat, MaxRows < 0 ? -1 : MaxRows,
                         InvertCMYK, ReadMetaData,      KeepYCbCr,
                         InfoOnly};
  try {
    if (IOParams.JPEG_GetExifThumbnail && !InfoOnly && Bitmap) {
      ReadExifThumbnail(*jpeg, Stream, TablesStream, req, ReadICC, Progress, IOParams);
    } else {
      ReadJpegImage(*jpeg, Stream, TablesStream, req, ReadICC, Progress, IOParams);
    }
  } catch (const EPxJpegException& e) {
    FailFromLibjpeg(fail, e);
  } catch (const std::bad_alloc&) {
    fail.TooLarge("not enough memory for the image");
  }
}

void WriteJpeg(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
               TProgressRec& Progress) {
  TPxWriterBase fail("JPEG", Progress);
  TPxGenericJPEG* jpeg = PxJpegEngine(ActiveJPEGEngine());
  if (!jpeg) {
    fail.Unsupported("no JPEG engine is active");
    return;
  }
  if (Bitmap.IsEmpty()) {
    fail.Fail(pxfMalformed, "the image is empty");
    return;
  }
  if (Bitmap.Width() > kJpegMaxDimension || Bitmap.Height() > kJpegMaxDimension) {
    fail.TooLarge("sides over 65500 pixels");
    return;
  }
  try {
    // The image being saved is never changed: conversions and the alpha merge work on a copy.
    std::unique_ptr<TPxBitmap> copy;
    const TPxBitmap* source = &Bitmap;
    if (Bitmap.PixelFormat() != px24RGB || Bitmap.HasAlphaChannel()) {
      copy = std::make_unique<TPxBitmap>(Bitmap);
      if (copy->PixelFormat() != px24RGB) copy->SetPixelFormat(px24RGB);
      if (copy->HasAlphaChannel()) copy->RemoveAlphaChannel(true, 0xFFFFFF);
      if (copy->PixelFormat() != px24RGB || copy->IsEmpty()) {
        fail.Unsupported("the image cannot be converted to 24-bit colour");
        return;
      }
      source = copy.get();
    }
    TCompSession session(*jpeg, &Progress.Aborting);
    TPxJpegCompressor* c = session.C();
    jpeg->Comp_CreateCompress(c);
    jpeg->Comp_SetupWriteStream(c, Stream, &Progress.Aborting);
    SetupCompression(*jpeg, c, *source, IOParams);
    jpeg->Comp_StartCompress(c, true);
    WriteMarkers(*jpeg, c, IOParams, fail);
    const bool cmyk = LayoutFor(IOParams.JPEG_ColorSpace).in == pxjcsCMYK;
    WriteRows(*jpeg, c, *source, cmyk, Progress);
    if (!Progress.Aborting) jpeg->Comp_FinishCompress(c);
    jpeg->Comp_CleanupWriteStream(c);
  } catch (const EPxJpegException& e) {
    RecordWriteFailure(Progress);
    FailFromLibjpeg(fail, e);
  } catch (const std::bad_alloc&) {
    fail.TooLarge("not enough memory for the image");
  }
  RecordWriteFailure(Progress);
}

} // namespace pixkit

/*
 * Fills, copies and clears the parameter block that accompanies an image through loading and
 * saving in many file formats. Setters for shared values such as the frame index or quality write
 * the general field and its per-format copies, so the two agree after each call. Constructors and
 * SetDefaultParams run Reset, which restores plain defaults, lays PxGlobals() over them and then
 * settles size and resolution. Copying runs through Assign, which clones the owned EXIF bitmap,
 * while ResetInfo empties just the chosen groups of metadata.
 */
#include "model/tioparams.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "model/pxbitmaps.h"
#include "model/pxsettings.h"

namespace pixkit {

namespace {

constexpr uint8_t kMarkerAPP2 = 0xE2; // carries the colour profile

// The count itself is out of range, so an empty list rejects every index.
void CheckIndex(int index, int count) {
  if (index < 0 || index >= count) throw EListError(index);
}

} // namespace

// ---- TPxDateTime ----

TPxDateTime TPxDateTime::Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The C library counts years from 1900 and months from 0, hence the two corrections.
  return TPxDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
}

// ---- TPxJPEGMarkerList ----

int TPxJPEGMarkerList::Add(uint8_t type, std::vector<uint8_t> data) {
  fItems.push_back(TPxJpegMarker{type, std::move(data)});
  return Count() - 1;
}

int TPxJPEGMarkerList::Add(uint8_t type, const uint8_t* data, size_t size) {
  return Add(type, std::vector<uint8_t>(data, data + size));
}

void TPxJPEGMarkerList::Insert(int index, uint8_t type, std::vector<uint8_t> data) {
  // Unlike CheckIndex, this accepts index == Count(), which appends.
  if (index < 0 || index > Count()) throw EListError(index);
  fItems.insert(fItems.begin() + index, TPxJpegMarker{type, std::move(data)});
}

void TPxJPEGMarkerList::Delete(int index) {
  CheckIndex(index, Count());
  fItems.erase(fItems.begin() + index);
}

// With several markers of one type, the lowest index is returned; -1 means there is none.
int TPxJPEGMarkerList::IndexOf(uint8_t type) const {
  for (int i = 0; i < Count(); ++i)
    if (fItems[i].Type == type) return i;
  return -1;
}

void TPxJPEGMarkerList::DeleteType(uint8_t type) {
  std::erase_if(fItems, [type](const TPxJpegMarker& m) { return m.Type == type; });
}

const TPxJpegMarker& TPxJPEGMarkerList::Item(int index) const {
  CheckIndex(index, Count());
  return fItems[index];
}

TPxJpegMarker& TPxJPEGMarkerList::Item(int index) {
  CheckIndex(index, Count());
  return fItems[index];
}

// ---- TIOParamsExif ----

void TIOParamsExif::SetExifTagListed(uint16_t tag, bool listed) {
  // The search comes first so that a tag is added only when absent, and removing an unlisted tag
  // does nothing.
  auto it = std::find(EXIF_Tags.begin(), EXIF_Tags.end(), tag);
  if (listed && it == EXIF_Tags.end())
    EXIF_Tags.push_back(tag);
  else if (!listed && it != EXIF_Tags.end())
    EXIF_Tags.erase(it);
}

// ---- TIOParamsValues ----

void TIOParamsValues::SetWidth(int value) {
  fWidth = value;
  LoadToWidth = value;
}

void TIOParamsValues::SetHeight(int value) {
  fHeight = value;
  LoadToHeight = value;
}

// Assign also relies on this to bring all the per-format indices to one frame.
void TIOParamsValues::SetImageIndex(int value) {
  fImageIndex = value;
  TIFF_ImageIndex = value;
  GIF_ImageIndex = value;
  ICO_ImageIndex = value;
  CUR_ImageIndex = value;
}

void TIOParamsValues::SetImageCount(int value) {
  fImageCount = value;
  TIFF_ImageCount = value;
  GIF_ImageCount = value;
  AVI_FrameCount = value;
  MEDIAFILE_FrameCount = value;
}

void TIOParamsValues::SetEnableAdjustOrientation(bool value) {
  fEnableAdjustOrientation = value;
  TIFF_EnableAdjustOrientation = value;
  JPEG_EnableAdjustOrientation = value;
}

int TIOParamsValues::ImageDelayTime() const {
  switch (FileType) {
  case ioGIF:
    // GIF_DelayTime counts in units ten times as long as the other delay fields: 7 reads as 70.
    return GIF_DelayTime * 10;
  case ioWEBP:
    return WEBP_DelayTime;
  case ioPNG:
    return PNG_DelayTime;
  case ioAVI:
    return AVI_FrameDelayTime;
  case ioWMV:
  case ioMPEG:
    return MEDIAFILE_FrameDelayTime;
  case ioDICOM:
    return DICOM_FrameTime;
  default:
    return 0;
  }
}

void TIOParamsValues::SetImageDelayTime(int value) {
  // Integer division drops the last digit for GIF: 45 is stored as 4 and reads back as 40, while
  // the other formats keep 45. A value of 1 to 9 becomes 0.
  GIF_DelayTime = value / 10;
  WEBP_DelayTime = value;
  PNG_DelayTime = value;
  AVI_FrameDelayTime = value;
  MEDIAFILE_FrameDelayTime = value;
  DICOM_FrameTime = value;
}

void TIOParamsValues::SetImageQuality(double value) {
  fImageQuality = value;
  // Rounding matters because 0.29 * 100.0 falls just under 29 in floating point, and truncation
  // would store 28.
  const int quality = int(std::lround(value * 100.0));
  JPEG_Quality = quality;
  TIFF_JPEGQuality = quality;
  DICOM_JPEGQuality = quality;
}

void TIOParamsValues::SetTIFF_Orientation(int value) {
  fTIFF_Orientation = value;
  EXIF_Orientation = value;
}

void TIOParamsValues::UpdateDpi(double xRes, double yRes) {
  const TPxGlobalSettings& globals = PxGlobals();
  // Remembered so that the EXIF fields also follow when the fallback below changes a value the
  // caller did not pass.
  const int oldX = DpiX, oldY = DpiY;
  // -1 means "no new value". A 0 does count as new, and the check for less than 2 then turns it
  // into the default.
  if (xRes > -1) DpiX = int(std::lround(xRes));
  if (yRes > -1) DpiY = int(std::lround(yRes));
  if (DpiX < 2) DpiX = globals.DefaultDpiX;
  if (DpiY < 2) DpiY = globals.DefaultDpiY;
  // The EXIF resolutions follow every new value; a missing one is filled in either way.
  if (xRes > -1 || DpiX != oldX || EXIF_XResolution <= 0) EXIF_XResolution = DpiX;
  if (yRes > -1 || DpiY != oldY || EXIF_YResolution <= 0) EXIF_YResolution = DpiY;
}

// Resetting passes 0, which always ends as the global default. Any other mode passes -1, which
// keeps a resolution of 2 or more and replaces only smaller ones.
void TIOParamsValues::UpdateDpi(TPxDpiUpdate mode) {
  if (mode == dpiResetToDefault)
    UpdateDpi(0, 0);
  else
    UpdateDpi(-1, -1);
}

namespace {

// The file layout of one pixel format: sample size and count, plus the matching JPEG and TIFF
// colour spaces.
struct BitDepth {
  int bitsPerSample;
  int samplesPerPixel;
  TIOJPEGColorspace jpegColorSpace;
  TIOTIFFPhotometInterpret tiffPhotometric;
};

// File bit depth for each pixel format; false when the format has none.
bool BitDepthOf(TPxPixelFormat format, BitDepth& depth) {
  switch (format) {
  case px1g:
    depth = {1, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO};
    return true;
  case px8p:
    // One palette index per pixel in TIFF, but colour in JPEG, which has no palettes.
    depth = {8, 1, ioJPEG_YCbCr, ioTIFF_RGBPALETTE};
    return true;
  case px8g:
    depth = {8, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO};
    return true;
  case px16g:
    depth = {16, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO};
    return true;
  case px24RGB:
    depth = {8, 3, ioJPEG_YCbCr, ioTIFF_RGB};
    return true;
  case px32f:
    depth = {32, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO};
    return true;
  case pxCMYK:
    depth = {8, 4, ioJPEG_CMYK, ioTIFF_CMYK};
    return true;
  case px48RGB:
    depth = {16, 3, ioJPEG_YCbCr, ioTIFF_RGB};
    return true;
  case pxCIELab:
    depth = {8, 3, ioJPEG_YCbCr, ioTIFF_CIELAB};
    return true;
  case px32RGB:
    // Four samples as for pxCMYK, but the colour spaces remain those of RGB.
    depth = {8, 4, ioJPEG_YCbCr, ioTIFF_RGB};
    return true;
  default:
    return false;
  }
}

} // namespace

void TIOParamsValues::UpdateBitDepth(TPxPixelFormat pixelFormat, TIOFileType outputFileType) {
  BitDepth depth;
  if (!BitDepthOf(pixelFormat, depth)) return; // pxNull: nothing to derive
  BitsPerSample = depth.bitsPerSample;
  SamplesPerPixel = depth.samplesPerPixel;
  JPEG_ColorSpace = depth.jpegColorSpace;
  TIFF_PhotometInterpret = depth.tiffPhotometric;
  // Switched on for px32RGB; other formats leave the earlier setting as it was.
  if (pixelFormat == px32RGB) BMP_HandleTransparency = true;
  // Everything but grey maps to RGB here, pxCMYK and px8p included.
  J2000_ColorSpace = JPEG_ColorSpace == ioJPEG_GRAYLEV ? ioJ2000_GRAYLEV : ioJ2000_RGB;
  TIFF_JPEGColorSpace = JPEG_ColorSpace;
  // These caps must follow the assignments above. For GIF or PCX, px48RGB drops from 16 bits x 3
  // to 8 x 3 and pxCMYK from 8 x 4 to 8 x 3, while px1g stays 1 x 1.
  if (outputFileType == ioGIF || outputFileType == ioPCX) {
    BitsPerSample = std::min(BitsPerSample, 8);
    SamplesPerPixel = std::min(SamplesPerPixel, 3);
  }
}

// ---- TIOParams ----

TIOParams::TIOParams() {
  Reset(false);
}

TIOParams::TIOParams(TPxBitmap* attachedBitmap, bool attachedToIO)
    : fAttachedBitmap(attachedBitmap), fAttachedToIO(attachedToIO) {
  Reset(false); // a new block has no resolution of its own to keep
}

TIOParams::~TIOParams() = default;

TIOParams::TIOParams(const TIOParams& other) : TIOParamsValues() {
  Assign(other);
}

TIOParams& TIOParams::operator=(const TIOParams& other) {
  Assign(other);
  return *this;
}

// Stores the pointer without taking ownership. Width and height are not refreshed until the next
// Reset.
void TIOParams::SetAttachedBitmap(TPxBitmap* bitmap, bool attachedToIO) {
  fAttachedBitmap = bitmap;
  fAttachedToIO = attachedToIO;
}

// Must run after the plain defaults are restored, since that step would overwrite these values.
void TIOParams::ApplyGlobalDefaults() {
  const TPxGlobalSettings& globals = PxGlobals();
  SetEnableAdjustOrientation(globals.EnableAdjustOrientation);
  // The global quality is a percentage and the setter takes a fraction: 80 becomes 0.8, and the
  // setter stores 80 in the per-format fields.
  SetImageQuality(globals.JPEGDefaultQuality / 100.0);
  JPEG_DCTMethod = globals.JPEGDefaultDCTMethod;
  JPEG_Scale = globals.JPEGDefaultScale;
  HDP_ImageQuality = globals.JPEGDefaultQuality / 100.0;
  TGA_Date = TPxDateTime::Now();
}

void TIOParams::SetDefaultParams() {
  // The resolution survives only when a bitmap is attached and the block is not flagged as
  // attached to IO.
  Reset(fAttachedBitmap != nullptr && !fAttachedToIO);
}

void TIOParams::Reset(bool keepResolution) {
  // Saved now because the assignment below overwrites all four.
  const int dpiX = DpiX, dpiY = DpiY;
  const int width = fWidth, height = fHeight;

  // Assigns the base part only, so fAttachedBitmap and fAttachedToIO survive for the steps below.
  // EXIF_Bitmap lies outside that part and needs its own reset.
  static_cast<TIOParamsValues&>(*this) = TIOParamsValues{};
  EXIF_Bitmap.reset();
  ApplyGlobalDefaults();

  if (fAttachedBitmap) {
    // Written directly rather than through SetWidth, which would also change LoadToWidth.
    fWidth = AttachedWidth();
    fHeight = AttachedHeight();
  } else {
    fWidth = width;
    fHeight = height;
  }
  if (keepResolution) {
    DpiX = dpiX;
    DpiY = dpiY;
    // A kept resolution below 2 still falls back to the default, and the freshly cleared EXIF
    // resolutions are filled in.
    UpdateDpi(dpiCheckValidity);
  } else {
    UpdateDpi(dpiResetToDefault);
  }
}

void TIOParams::Assign(const TIOParams& source) {
  // Without this return, self-assignment would clone the block's own bitmap and overwrite its
  // other frame indices.
  if (&source == this) return;
  // The attachment is not part of these values, so the target keeps its own attached bitmap.
  static_cast<TIOParamsValues&>(*this) = source;
  // A reader may have moved only its own index; the frame it names wins for all formats.
  SetImageIndex(source.GIF_ImageIndex);
  // A deep copy, so each block owns and frees its own bitmap; the target's previous one is freed
  // here.
  EXIF_Bitmap = CopyBitmap(source.EXIF_Bitmap.get());
}

void TIOParams::ResetInfo(TPxResetItems items) {
  // An empty mask means everything, not nothing.
  if (items == 0) items = pxrAll;
  if (items & pxrAnnotations) {
    ImagingAnnot.clear();
    PixAnnot.clear();
  }
  if (items & pxrDicomTags) {
    DICOM_Tags.clear();
    // Intercept 0 and slope 1 form the identity rescale, which leaves stored values unchanged.
    DICOM_RescaleIntercept = 0.0;
    DICOM_RescaleSlope = 1.0;
    DICOM_WindowCenter = 0.0;
    DICOM_WindowWidth = 0.0;
  }
  if (items & pxrEXIF) ResetEXIF();
  if (items & pxrICC) InputICCProfile.clear();
  if (items & pxrIPTC) IPTC_Info.clear();
  if (items & pxrJPEGMarkers) {
    // APP2 markers carry the colour profile: they go only together with it.
    if (items & pxrICC) {
      JPEG_MarkerList.Clear();
    } else {
      // The survivors are gathered in their old order, then replace the whole list.
      TPxJPEGMarkerList kept;
      for (const TPxJpegMarker& m : JPEG_MarkerList.Items())
        if (m.Type == kMarkerAPP2) kept.Add(m.Type, m.Data);
      JPEG_MarkerList = std::move(kept);
    }
  }
  if (items & pxrXMP) XMP_Info.clear();
  if (items & pxrOtherTextMeta) ResetOtherText();
  if (items & pxrOtherResources) {
    TIFF_PhotoshopImageResources.clear();
    TIFF_PhotoshopImageSourceData.clear();
  }
}

// Clears the text of every format listed, whatever FileType says.
void TIOParams::ResetOtherText() {
  GIF_Comments.clear();
  PNG_TextKeys.clear();
  PNG_TextValues.clear();
  PNG_Chunks.clear();
  TIFF_DocumentName.clear();
  TIFF_ImageDescription.clear();
  TIFF_PageName.clear();
  TGA_Descriptor.clear();
  TGA_Author.clear();
  TGA_ImageName.clear();
  PXM_Comments.clear();
  LYR_Description.clear();
  PS_Title.clear();
  PDF_Title.clear();
  PDF_Author.clear();
  PDF_Subject.clear();
  PDF_Keywords.clear();
  PDF_Creator.clear();
  PDF_Producer.clear();
  RAW_Camera.clear();
  OTHER_CodecInfo.clear();
}

void TIOParams::ResetEXIF() {
  // Replaces the whole EXIF base part, including the tag list and orientation; the bitmap is held
  // separately and is freed next.
  static_cast<TIOParamsExif&>(*this) = TIOParamsExif{};
  EXIF_Bitmap.reset();
}

int TIOParams::AttachedWidth() const {
  return fAttachedBitmap ? fAttachedBitmap->Width() : 0;
}

int TIOParams::AttachedHeight() const {
  return fAttachedBitmap ? fAttachedBitmap->Height() : 0;
}

// A null source gives a null copy, so a block without an EXIF bitmap can be assigned like any
// other.
std::unique_ptr<TPxBitmap> TIOParams::CopyBitmap(const TPxBitmap* source) {
  return source ? std::make_unique<TPxBitmap>(*source) : nullptr;
}

} // namespace pixkit

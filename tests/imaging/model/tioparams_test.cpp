/*
 * Exercises the parameter block that accompanies an image through reading and writing, together
 * with the JPEG marker list it holds. Most tests build a fresh TIOParams, change some fields or
 * call a setter, then read back the fields that should move with it. Part of the defaults comes
 * from the process-wide settings behind PxGlobals(), so a test that changes those holds a
 * GlobalsGuard for its whole body. Size and resolution depend on whether the block is attached to
 * a bitmap and in which role. The reset and assign tests start from WithMetadata(), a block filled
 * with one of each kind of metadata.
 */
#include "model/tioparams.h"

#include <gtest/gtest.h>

#include "model/pxbitmaps.h"
#include "model/pxsettings.h"

namespace pixkit {
namespace {

// Restores the process-wide settings that a test changes.
class GlobalsGuard {
public:
  // Takes its copy at construction, so a guard has to be declared before the first change to the
  // settings. The destructor puts the copy back even when a fatal assertion leaves the test early.
  GlobalsGuard() : fSaved(PxGlobals()) {}
  ~GlobalsGuard() { PxGlobals() = fSaved; }

private:
  // Held by value: a reference would follow the changes and restore nothing.
  TPxGlobalSettings fSaved;
};

// Expects unchanged global settings: the quality of 80 and the 300 dpi come from there, so a test
// that left them altered would make this one fail.
TEST(TIOParamsDefaults, FreshBlockReportsItsDefaults) {
  TIOParams p;
  EXPECT_EQ(p.GIF_Version, "GIF89a");
  EXPECT_EQ(p.GIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(p.ICO_BitCount[0], 8);
  EXPECT_EQ(p.ICO_BitCount[1], 0);
  EXPECT_EQ(p.ICO_Background, CreateRGB(255, 255, 255));
  EXPECT_EQ(p.CUR_Background, CreateRGB(255, 255, 255));
  EXPECT_EQ(p.PNG_Background, CreateRGB(0, 0, 0));
  EXPECT_EQ(p.PNG_Compression, 5);
  EXPECT_EQ(p.BMP_Version, ioBMP_BM3);
  EXPECT_EQ(p.TIFF_ByteOrder, ioLittleEndian);
  EXPECT_EQ(p.TIFF_PhotometInterpret, ioTIFF_RGB);
  EXPECT_EQ(p.TIFF_SubIndex, -1);
  EXPECT_EQ(p.TIFF_GetTile, -1);
  EXPECT_EQ(p.TIFF_Orientation(), 1);
  EXPECT_EQ(p.JPEG_Quality, 80);
  EXPECT_EQ(p.TIFF_JPEGQuality, 80);
  EXPECT_EQ(p.JPEG_CromaSubsampling, ioJPEG_HIGH);
  // The same quality on a scale of 0 to 1: 80 / 100.
  EXPECT_DOUBLE_EQ(p.ImageQuality(), 0.8);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_EQ(p.DpiY, 300);
  EXPECT_EQ(p.Width(), 0);
  EXPECT_EQ(p.Height(), 0);
  EXPECT_TRUE(p.GetMetaData);
  EXPECT_EQ(p.PCX_Version, 5);
  EXPECT_EQ(p.PCX_Compression, ioPCX_RLE);
  EXPECT_TRUE(p.TGA_Compressed);
  EXPECT_EQ(p.PS_Title, "No Title");
  EXPECT_EQ(p.ColorMapCount, 0);
  EXPECT_EQ(p.EXIF_Bitmap, nullptr);
}

// The settings change before the block is built because construction already applies the defaults.
// The two dpi values differ so that swapped axes would show.
TEST(TIOParamsDefaults, GlobalDefaultsAreReadAtReset) {
  GlobalsGuard guard;
  PxGlobals().JPEGDefaultQuality = 65;
  PxGlobals().EnableAdjustOrientation = true;
  PxGlobals().DefaultDpiX = 150;
  PxGlobals().DefaultDpiY = 72;
  TIOParams p;
  EXPECT_EQ(p.JPEG_Quality, 65);
  EXPECT_EQ(p.DICOM_JPEGQuality, 65);
  EXPECT_DOUBLE_EQ(p.ImageQuality(), 0.65);
  EXPECT_TRUE(p.EnableAdjustOrientation());
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiY, 72);
}

// Each kind of storage is filled first: an index, a string list, a colour map with its separate
// count, a marker list, a tracked EXIF value, an owned bitmap and a fixed array. The reset must
// return them to their defaults, which is not the same as zeroing: ICO_BitCount[0] is 8
// afterwards.
TEST(TIOParamsDefaults, SetDefaultParamsClearsEverythingReadBefore) {
  TIOParams p;
  p.SetImageIndex(4);
  p.GIF_Comments = {"hello"};
  p.ColorMap.assign(4, CreateRGB(1, 2, 3));
  p.ColorMapCount = 4;
  p.JPEG_MarkerList.Add(0xE1, {1, 2});
  p.SetEXIF_FNumber(2.8);
  p.EXIF_Bitmap = std::make_unique<TPxBitmap>();
  p.ICO_Sizes[0] = {16, 16};
  p.SetDefaultParams();
  EXPECT_EQ(p.ImageIndex(), 0);
  EXPECT_EQ(p.GIF_ImageIndex, 0);
  EXPECT_TRUE(p.GIF_Comments.empty());
  EXPECT_TRUE(p.ColorMap.empty());
  EXPECT_EQ(p.ColorMapCount, 0);
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
  // -1 is the absent value of this tag, so the reset must also take the tag out of EXIF_Tags.
  EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), -1.0);
  EXPECT_TRUE(p.EXIF_Tags.empty());
  EXPECT_EQ(p.EXIF_Bitmap, nullptr);
  EXPECT_EQ(p.ICO_Sizes[0], TPxICOSize{});
  EXPECT_EQ(p.ICO_BitCount[0], 8);
}

// With no bitmap to ask, the block stores the size itself, and a reset leaves it at 40 x 30.
// LoadToWidth, which SetWidth had also set to 40, does go back to 0, and the 96 dpi give way to
// the global 300.
TEST(TIOParamsAttachment, UnattachedBlockKeepsItsSizeButResetsResolution) {
  TIOParams p;
  p.SetWidth(40);
  p.SetHeight(30);
  p.SetDpi(96);
  p.SetDefaultParams();
  EXPECT_EQ(p.Width(), 40);
  EXPECT_EQ(p.Height(), 30);
  EXPECT_EQ(p.LoadToWidth, 0);
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_EQ(p.DpiY, 300);
}

TEST(TIOParamsAttachment, SizeComesFromTheAttachedBitmap) {
  TPxBitmap bitmap(12, 7, px24RGB);
  // Both roles are tried because the size must come from the bitmap in either one; the flag makes
  // its difference in the resolution, as the next test shows.
  for (bool attachedToIO : {false, true}) {
    TIOParams p(&bitmap, attachedToIO);
    EXPECT_EQ(p.Width(), 12) << attachedToIO;
    EXPECT_EQ(p.Height(), 7) << attachedToIO;
    EXPECT_EQ(p.AttachedBitmap(), &bitmap);
  }
}

// Both blocks point at the same bitmap, so the flag alone explains the difference. With false the
// block is the bitmap's own and its 72 dpi survive a reset; with true it serves an I/O component
// and falls back to 300.
TEST(TIOParamsAttachment, OnlyABitmapsOwnBlockKeepsItsResolution) {
  TPxBitmap bitmap(2, 2, px24RGB);
  TIOParams own(&bitmap, false);
  TIOParams io(&bitmap, true);
  own.SetDpi(72);
  io.SetDpi(72);
  own.SetDefaultParams();
  io.SetDefaultParams();
  EXPECT_EQ(own.DpiX, 72);
  EXPECT_EQ(own.DpiY, 72);
  EXPECT_EQ(io.DpiX, 300);
  EXPECT_EQ(io.DpiY, 300);
}

// The rule that a bitmap's own block keeps its resolution must not apply during construction, when
// there is nothing valid to keep yet. The EXIF resolution is filled from the same value.
TEST(TIOParamsAttachment, ANewBitmapBlockStartsAtTheGlobalResolution) {
  GlobalsGuard guard;
  PxGlobals().DefaultDpiX = 150;
  PxGlobals().DefaultDpiY = 200;
  TPxBitmap bitmap(2, 2, px24RGB);
  TIOParams own(&bitmap, false);
  EXPECT_EQ(own.DpiX, 150);
  EXPECT_EQ(own.DpiY, 200);
  EXPECT_DOUBLE_EQ(own.EXIF_XResolution, 150.0);
  // A kept resolution that is invalid is still replaced.
  own.DpiX = 0;
  // 0 is below 2, the lowest resolution accepted, so this reset falls back to the global 150
  // although the block belongs to the bitmap.
  own.SetDefaultParams();
  EXPECT_EQ(own.DpiX, 150);
}

// The size is read after a reset, so this also shows that SetDefaultParams does not drop the
// attachment.
TEST(TIOParamsAttachment, SetAttachedBitmapRebinds) {
  TPxBitmap small(3, 4, px24RGB);
  TIOParams p;
  p.SetAttachedBitmap(&small, true);
  p.SetDefaultParams();
  EXPECT_EQ(p.Width(), 3);
  EXPECT_EQ(p.Height(), 4);
  EXPECT_TRUE(p.AttachedToIO());
}

// The general index and the index of each format are separate fields. The setter writes them
// together, so code that looks at just its own format's field finds the same number; the count
// likewise reaches the AVI and media file frame counts.
TEST(TIOParamsIndexes, SetImageIndexAndCountReachEveryFormat) {
  TIOParams p;
  p.SetImageIndex(3);
  EXPECT_EQ(p.ImageIndex(), 3);
  EXPECT_EQ(p.TIFF_ImageIndex, 3);
  EXPECT_EQ(p.GIF_ImageIndex, 3);
  EXPECT_EQ(p.ICO_ImageIndex, 3);
  EXPECT_EQ(p.CUR_ImageIndex, 3);
  p.SetImageCount(9);
  EXPECT_EQ(p.ImageCount(), 9);
  EXPECT_EQ(p.TIFF_ImageCount, 9);
  EXPECT_EQ(p.GIF_ImageCount, 9);
  EXPECT_EQ(p.AVI_FrameCount, 9);
  EXPECT_EQ(p.MEDIAFILE_FrameCount, 9);
}

// Assign has to settle on one index even when those of the source disagree. In gifOnly just
// GIF_ImageIndex was moved to 2, yet the copy must report 2 in all five places.
TEST(TIOParamsIndexes, AssignKeepsTheIndexesEqual) {
  TIOParams throughSetter;
  throughSetter.SetImageIndex(2);
  TIOParams gifOnly; // a reader that moved only its own index
  gifOnly.GIF_ImageIndex = 2;
  for (const TIOParams* source : {&throughSetter, &gifOnly}) {
    TIOParams copy;
    // 5 occurs in neither source, so an index that Assign skipped would show.
    copy.SetImageIndex(5);
    copy.Assign(*source);
    EXPECT_EQ(copy.ImageIndex(), 2);
    EXPECT_EQ(copy.TIFF_ImageIndex, 2);
    EXPECT_EQ(copy.GIF_ImageIndex, 2);
    EXPECT_EQ(copy.ICO_ImageIndex, 2);
    EXPECT_EQ(copy.CUR_ImageIndex, 2);
  }
}

// GIF stores its delay in hundredths of a second and the result is in milliseconds, so 7 becomes
// 70. The other animated types return their field as it is, and types without a frame time give 0.
TEST(TIOParamsComputed, ImageDelayTimeByFormat) {
  struct Case {
    TIOFileType type;
    int expected;
  };
  const Case cases[] = {{ioGIF, 70},   {ioAVI, 123}, {ioMPEG, 45},
                        {ioDICOM, 33}, {ioPNG, 0},   {ioUnknown, 0}};
  // Each field gets a different value, so reading the wrong one for a file type cannot pass.
  TIOParams p;
  p.GIF_DelayTime = 7;
  p.AVI_FrameDelayTime = 123;
  p.MEDIAFILE_FrameDelayTime = 45;
  p.DICOM_FrameTime = 33;
  for (const Case& c : cases) {
    p.FileType = c.type;
    EXPECT_EQ(p.ImageDelayTime(), c.expected) << "file type " << c.type;
  }
}

// 95 ms divided by 10 is cut to 9 hundredths, so reading it back as GIF gives 90: the remainder is
// lost. The AVI field keeps the full 95.
TEST(TIOParamsComputed, SetImageDelayTimeStoresHundredthsForGIF) {
  TIOParams p;
  p.SetImageDelayTime(95);
  EXPECT_EQ(p.GIF_DelayTime, 9);
  EXPECT_EQ(p.AVI_FrameDelayTime, 95);
  p.FileType = ioGIF;
  EXPECT_EQ(p.ImageDelayTime(), 90);
}

// The quality times 100 is rounded to the nearest integer: 0.756 gives 76 and 0.754 gives 75.
// ImageQuality() still returns 0.756 afterwards, so it must not be recomputed from the rounded
// codec value.
TEST(TIOParamsComputed, ImageQualityRoundsIntoTheCodecQualities) {
  struct Case {
    double quality;
    int expected;
  };
  for (const Case& c : {Case{0.756, 76}, Case{0.754, 75}, Case{1.0, 100}, Case{0.0, 0}}) {
    TIOParams p;
    p.SetImageQuality(c.quality);
    EXPECT_DOUBLE_EQ(p.ImageQuality(), c.quality);
    EXPECT_EQ(p.JPEG_Quality, c.expected) << c.quality;
    EXPECT_EQ(p.TIFF_JPEGQuality, c.expected) << c.quality;
    EXPECT_EQ(p.DICOM_JPEGQuality, c.expected) << c.quality;
  }
}

// A single setter call has to reach every linked field. The orientation flag is switched on and
// then off, so a setter that ignored its argument would fail in one of the two halves.
TEST(TIOParamsComputed, LinkedSetters) {
  TIOParams p;
  p.SetWidth(64);
  p.SetHeight(48);
  EXPECT_EQ(p.LoadToWidth, 64);
  EXPECT_EQ(p.LoadToHeight, 48);
  p.SetTIFF_Orientation(6);
  EXPECT_EQ(p.EXIF_Orientation, 6);
  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
  p.SetEnableAdjustOrientation(false);
  EXPECT_FALSE(p.TIFF_EnableAdjustOrientation);
  EXPECT_FALSE(p.JPEG_EnableAdjustOrientation);
}

// UpdateDpi handles each axis by itself. An argument of -1 means only check the stored value; any
// other argument in the table is rounded and stored. In both cases a result below 2 is replaced by
// the global default, so 95.6 becomes 96 while 1 becomes 300.
TEST(TIOParamsDpi, UpdateDpiTable) {
  struct Case {
    int startX, startY;
    double x, y;
    int expectedX, expectedY;
  };
  const Case cases[] = {
      {72, 72, 1, 1, 300, 300},       // below 2: the global default
      {72, 72, 95.6, 149.4, 96, 149}, // rounded
      {72, 96, -1, -1, 72, 96},       // check only: valid values stay
      {1, 0, -1, -1, 300, 300},       // check only: invalid values replaced
      {72, 72, 0, -1, 300, 72},       // one axis at a time
      {72, 72, -0.5, 2, 300, 2},      // -0.5 > -1 rounds to 0, replaced; 2 is valid
  };
  for (const Case& c : cases) {
    TIOParams p;
    // The fields are written directly because the cases need a different start value for each
    // axis, including invalid ones.
    p.DpiX = c.startX;
    p.DpiY = c.startY;
    p.UpdateDpi(c.x, c.y);
    EXPECT_EQ(p.DpiX, c.expectedX) << c.x << "," << c.y;
    EXPECT_EQ(p.DpiY, c.expectedY) << c.x << "," << c.y;
  }
}

// 72 is a valid resolution, so the check keeps it; the reset replaces it all the same.
TEST(TIOParamsDpi, NamedVariants) {
  TIOParams p;
  p.SetDpi(72);
  p.UpdateDpi(dpiCheckValidity);
  EXPECT_EQ(p.DpiX, 72);
  p.UpdateDpi(dpiResetToDefault);
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_EQ(p.DpiY, 300);
}

// UpdateDpi also writes the two EXIF resolution fields, each from its own axis.
TEST(TIOParamsDpi, ExifResolutionFollows) {
  TIOParams p;
  p.UpdateDpi(96, 120);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 96.0);
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 120.0);
  // A check leaves a valid EXIF resolution alone but fills a missing one.
  p.EXIF_XResolution = 50;
  p.EXIF_YResolution = 0;
  // The stored dpi are 96 and 120, both valid. The EXIF value 50 counts as present and stays
  // although it differs from 96, while the 0 is filled with 120 from DpiY.
  p.UpdateDpi(dpiCheckValidity);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 50.0);
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 120.0);
}

// The depth is counted per sample, so px48RGB gives 16 bits by 3 samples and px32RGB gives 8 by 4.
// px8p has one sample but colour JPEG and JPEG 2000 spaces, since its palette entries are colours.
TEST(TIOParamsBitDepth, UpdateBitDepthTable) {
  struct Case {
    TPxPixelFormat format;
    TIOFileType output;
    int bits, samples;
    TIOJPEGColorspace jpeg;
    TIOTIFFPhotometInterpret tiff;
    TIOJ2000ColorSpace j2000;
  };
  // Only the depth depends on the output type here; the colour spaces follow the pixel format.
  // With the cap, px32f to GIF drops from 32 bits to 8 and keeps its one sample, and px32RGB to
  // GIF drops from 4 samples to 3.
  const Case cases[] = {
      {px1g, ioTIFF, 1, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO, ioJ2000_GRAYLEV},
      {px8p, ioTIFF, 8, 1, ioJPEG_YCbCr, ioTIFF_RGBPALETTE, ioJ2000_RGB},
      {px8g, ioTIFF, 8, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO, ioJ2000_GRAYLEV},
      {px16g, ioTIFF, 16, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO, ioJ2000_GRAYLEV},
      {px24RGB, ioTIFF, 8, 3, ioJPEG_YCbCr, ioTIFF_RGB, ioJ2000_RGB},
      {px32f, ioTIFF, 32, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO, ioJ2000_GRAYLEV},
      {pxCMYK, ioTIFF, 8, 4, ioJPEG_CMYK, ioTIFF_CMYK, ioJ2000_RGB},
      {px48RGB, ioPNG, 16, 3, ioJPEG_YCbCr, ioTIFF_RGB, ioJ2000_RGB},
      {pxCIELab, ioTIFF, 8, 3, ioJPEG_YCbCr, ioTIFF_CIELAB, ioJ2000_RGB},
      {px32RGB, ioPNG, 8, 4, ioJPEG_YCbCr, ioTIFF_RGB, ioJ2000_RGB},
      // GIF and PCX output cap the depth at 8 bits by 3 samples.
      {px32RGB, ioGIF, 8, 3, ioJPEG_YCbCr, ioTIFF_RGB, ioJ2000_RGB},
      {px48RGB, ioPCX, 8, 3, ioJPEG_YCbCr, ioTIFF_RGB, ioJ2000_RGB},
      {px32f, ioGIF, 8, 1, ioJPEG_GRAYLEV, ioTIFF_BLACKISZERO, ioJ2000_GRAYLEV},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.UpdateBitDepth(c.format, c.output);
    SCOPED_TRACE(testing::Message() << "format " << c.format << " to " << c.output);
    EXPECT_EQ(p.BitsPerSample, c.bits);
    EXPECT_EQ(p.SamplesPerPixel, c.samples);
    EXPECT_EQ(p.JPEG_ColorSpace, c.jpeg);
    EXPECT_EQ(p.TIFF_JPEGColorSpace, c.jpeg);
    EXPECT_EQ(p.TIFF_PhotometInterpret, c.tiff);
    EXPECT_EQ(p.J2000_ColorSpace, c.j2000);
    // This flag follows the source format alone: it stays set for px32RGB to GIF, where the fourth
    // sample is dropped.
    EXPECT_EQ(p.BMP_HandleTransparency, c.format == px32RGB);
  }
}

// No format in the table above gives 5 bits or 2 samples, so any write to these fields would show.
TEST(TIOParamsBitDepth, NullFormatChangesNothing) {
  TIOParams p;
  p.BitsPerSample = 5;
  p.SamplesPerPixel = 2;
  p.UpdateBitDepth(pxNull, ioTIFF);
  EXPECT_EQ(p.BitsPerSample, 5);
  EXPECT_EQ(p.SamplesPerPixel, 2);
}

// A block holding one piece of every kind of metadata.
TIOParams WithMetadata() {
  TIOParams p;
  p.SetImageIndex(2);
  // The delay, the image index and the icon size are not metadata. They are set here so that the
  // reset test can show they survive.
  p.GIF_DelayTime = 12;
  p.ICO_Sizes[0] = {32, 32};
  p.GIF_Comments = {"made here"};
  p.PNG_TextKeys = {"Title"};
  p.PNG_TextValues = {"Cat"};
  p.PNG_Chunks = {"zzZZ"};
  p.TIFF_ImageDescription = "desc";
  p.TGA_Author = "me";
  p.PXM_Comments = {"c"};
  p.PS_Title = "ps";
  p.XMP_Info = "<x/>";
  p.IPTC_Info = {1, 2, 3};
  p.InputICCProfile = {4, 5};
  p.ImagingAnnot = {6};
  p.PixAnnot = {7};
  p.DICOM_Tags.push_back(TPxDicomTag{0x10, 0x20, "PN", {'a'}});
  p.DICOM_RescaleSlope = 3.0;
  p.TIFF_PhotoshopImageResources = {8};
  p.TIFF_PhotoshopImageSourceData = {9};
  p.EXIF_Make = "Camera";
  p.EXIF_HasEXIFData = true;
  // Goes through the setter, not a field, so that the tag also enters EXIF_Tags.
  p.SetEXIF_ExposureTime(0.01);
  p.EXIF_Bitmap = std::make_unique<TPxBitmap>(4, 4, px24RGB);
  p.JPEG_MarkerList.Add(0xE1, {1});
  // 0xE2 is APP2, the marker that carries ICC profiles in a JPEG file. The markers around it, APP1
  // and the comment marker, let the tests see which ones a partial reset removes.
  p.JPEG_MarkerList.Add(0xE2, {2});
  p.JPEG_MarkerList.Add(0xFE, {3});
  return p;
}

// Calling ResetInfo without a selection means all metadata.
TEST(TIOParamsResetInfo, EmptySetClearsAllMetadataButKeepsFrameFields) {
  TIOParams p = WithMetadata();
  p.ResetInfo();
  EXPECT_TRUE(p.GIF_Comments.empty());
  EXPECT_TRUE(p.PNG_TextKeys.empty());
  EXPECT_TRUE(p.PNG_TextValues.empty());
  EXPECT_TRUE(p.PNG_Chunks.empty());
  EXPECT_TRUE(p.TIFF_ImageDescription.empty());
  EXPECT_TRUE(p.TGA_Author.empty());
  EXPECT_TRUE(p.PXM_Comments.empty());
  // Cleared to an empty string, not to the "No Title" that SetDefaultParams gives.
  EXPECT_TRUE(p.PS_Title.empty());
  EXPECT_TRUE(p.XMP_Info.empty());
  EXPECT_TRUE(p.IPTC_Info.empty());
  EXPECT_TRUE(p.InputICCProfile.empty());
  EXPECT_TRUE(p.ImagingAnnot.empty());
  EXPECT_TRUE(p.PixAnnot.empty());
  EXPECT_TRUE(p.DICOM_Tags.empty());
  // The slope is a factor, so its neutral value is 1 and not 0.
  EXPECT_DOUBLE_EQ(p.DICOM_RescaleSlope, 1.0);
  EXPECT_TRUE(p.TIFF_PhotoshopImageResources.empty());
  EXPECT_TRUE(p.TIFF_PhotoshopImageSourceData.empty());
  EXPECT_TRUE(p.EXIF_Make.empty());
  EXPECT_FALSE(p.EXIF_HasEXIFData);
  EXPECT_TRUE(p.EXIF_Tags.empty());
  EXPECT_EQ(p.EXIF_Bitmap, nullptr);
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);

  // From here on, fields that describe the frame and not its metadata: they must come through
  // unchanged.
  EXPECT_EQ(p.GIF_DelayTime, 12);
  EXPECT_EQ(p.ImageIndex(), 2);
  EXPECT_EQ(p.GIF_ImageIndex, 2);
  // The parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ((p.ICO_Sizes[0]), (TPxICOSize{32, 32}));
}

// The flags combine with |. The items checked after the first two were not selected and must keep
// their original counts and text.
TEST(TIOParamsResetInfo, SelectedItemsOnly) {
  TIOParams p = WithMetadata();
  p.ResetInfo(pxrXMP | pxrIPTC);
  EXPECT_TRUE(p.XMP_Info.empty());
  EXPECT_TRUE(p.IPTC_Info.empty());
  EXPECT_EQ(p.GIF_Comments.size(), 1u);
  EXPECT_EQ(p.EXIF_Make, "Camera");
  EXPECT_EQ(p.InputICCProfile.size(), 2u);
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 3);
}

// Clearing the markers alone must not lose the colour profile, so the 0xE2 marker stays and
// InputICCProfile is untouched. Adding pxrICC removes both.
TEST(TIOParamsResetInfo, JpegMarkersKeepTheProfileUnlessICCGoesToo) {
  TIOParams p = WithMetadata();
  p.ResetInfo(pxrJPEGMarkers);
  ASSERT_EQ(p.JPEG_MarkerList.Count(), 1);
  EXPECT_EQ(p.JPEG_MarkerList.MarkerType(0), 0xE2);
  EXPECT_EQ(p.InputICCProfile.size(), 2u);
  p.ResetInfo(pxrJPEGMarkers | pxrICC);
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
  EXPECT_TRUE(p.InputICCProfile.empty());
}

// A tracked EXIF setter compares the value with the absent value of its tag: it lists the tag when
// they differ and removes it when they are equal. Tags appear in the order they were first set, so
// FNumber (33437) comes before Flash (37385). Absent values vary by tag, which is why a brightness
// of -1.0 is listed while an FNumber of -1.0 is removed.
TEST(TIOParamsExif, TrackedValuesMaintainTheTagList) {
  TIOParams p;
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_Flash(1);
  p.SetEXIF_FNumber(4.0); // listed once only
  EXPECT_EQ(p.EXIF_Tags, (std::vector<uint16_t>{33437, 37385}));
  p.SetEXIF_FNumber(-1.0); // back to absent
  EXPECT_EQ(p.EXIF_Tags, (std::vector<uint16_t>{37385}));
  p.SetEXIF_ExifImageWidth(0);     // absent value 0: not listed
  p.SetEXIF_BrightnessValue(-1.0); // absent value is -1000
  EXPECT_EQ(p.EXIF_Tags, (std::vector<uint16_t>{37385, 37379}));
  p.ResetEXIF();
  EXPECT_TRUE(p.EXIF_Tags.empty());
  EXPECT_EQ(p.EXIF_Flash(), -1);
  EXPECT_DOUBLE_EQ(p.EXIF_BrightnessValue(), -1000.0);
  // The unit returns to 2, which means inches in EXIF, not to an absent value.
  EXPECT_EQ(p.EXIF_ResolutionUnit, 2);
}

// Checks equality first, then changes the copy in several ways and looks for traces in the source.
// A container or bitmap shared between the two would be caught by the second half.
TEST(TIOParamsAssign, CopiesDeeplyAndLeavesTheSourceAlone) {
  TIOParams source = WithMetadata();
  source.ColorMap.assign(2, CreateRGB(9, 8, 7));
  source.ColorMapCount = 2;
  TIOParams copy;
  copy.Assign(source);
  EXPECT_EQ(copy.GIF_Comments, source.GIF_Comments);
  EXPECT_EQ(copy.JPEG_MarkerList.Items(), source.JPEG_MarkerList.Items());
  EXPECT_EQ(copy.EXIF_Tags, source.EXIF_Tags);
  EXPECT_DOUBLE_EQ(copy.EXIF_ExposureTime(), 0.01);
  // Fatal on purpose: the lines below dereference this pointer.
  ASSERT_NE(copy.EXIF_Bitmap, nullptr);
  EXPECT_NE(copy.EXIF_Bitmap.get(), source.EXIF_Bitmap.get());
  EXPECT_EQ(copy.EXIF_Bitmap->Width(), 4);

  copy.GIF_Comments.push_back("more");
  copy.PNG_TextKeys.clear();
  copy.JPEG_MarkerList.Clear();
  copy.ColorMap[0] = CreateRGB(0, 0, 0);
  copy.EXIF_Bitmap.reset();
  EXPECT_EQ(source.GIF_Comments.size(), 1u);
  EXPECT_EQ(source.PNG_TextKeys.size(), 1u);
  EXPECT_EQ(source.JPEG_MarkerList.Count(), 3);
  EXPECT_EQ(source.ColorMap[0], CreateRGB(9, 8, 7));
  EXPECT_NE(source.EXIF_Bitmap, nullptr);
}

// Assign copies the values but not the link to a bitmap or the I/O role. The width is copied as a
// value too: target reports 99 although it is still attached to a, which is 5 wide.
TEST(TIOParamsAssign, KeepsTheTargetsAttachment) {
  TPxBitmap a(5, 5, px24RGB), b(6, 6, px24RGB);
  TIOParams target(&a, false);
  TIOParams source(&b, true);
  source.SetWidth(99);
  target.Assign(source);
  EXPECT_EQ(target.AttachedBitmap(), &a);
  EXPECT_FALSE(target.AttachedToIO());
  EXPECT_EQ(target.Width(), 99);

  TIOParams copied(source); // copy construction is deep and unattached
  EXPECT_EQ(copied.AttachedBitmap(), nullptr);
  EXPECT_EQ(copied.Width(), 99);
}

// An assignment that cleared the target before copying would wipe its own source; the comment list
// and the owned bitmap would show it.
TEST(TIOParamsAssign, SelfAssignIsHarmless) {
  TIOParams p = WithMetadata();
  p.Assign(p);
  EXPECT_EQ(p.GIF_Comments.size(), 1u);
  EXPECT_NE(p.EXIF_Bitmap, nullptr);
}

// Add returns the index of the new item. By type, the list goes from E1, FE to E2, E1, FE after
// the insert, back to E1, FE after the delete, and to E1, FE, E1 after the last Add. DeleteType
// then has to remove both E1 items, not just the first.
TEST(TPxJPEGMarkerListTest, AddInsertDeleteAndFind) {
  TPxJPEGMarkerList list;
  EXPECT_EQ(list.Add(0xE1, {1}), 0);
  const uint8_t raw[] = {2, 3};
  EXPECT_EQ(list.Add(0xFE, raw, sizeof raw), 1);
  list.Insert(0, 0xE2, {4});
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(0xE2), 0);
  EXPECT_EQ(list.IndexOf(0xFE), 2);
  EXPECT_EQ(list.IndexOf(0xED), -1);
  EXPECT_EQ(list.MarkerData(2), (std::vector<uint8_t>{2, 3}));
  list.Delete(0);
  EXPECT_EQ(list.MarkerType(0), 0xE1);
  list.Add(0xE1, {5});
  list.DeleteType(0xE1);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.MarkerType(0), 0xFE);
}

// With one item, index 1 is already past the end for Delete and Item. Insert is tried at 2, beyond
// the position after the last item.
TEST(TPxJPEGMarkerListTest, BadIndexRaisesAndChangesNothing) {
  TPxJPEGMarkerList list;
  list.Add(0xE1, {1});
  EXPECT_THROW(list.Delete(1), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  EXPECT_THROW(list.Item(1), EListError);
  EXPECT_THROW(list.Insert(2, 0xE2, {}), EListError);
  EXPECT_EQ(list.Count(), 1);
}

} // namespace
} // namespace pixkit

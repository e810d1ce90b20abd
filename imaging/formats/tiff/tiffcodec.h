// TIFF reader: one page of a TIFF file (classic or BigTIFF, either byte order) into a bitmap,
// an optional alpha mask and the page's parameters; page counting; the EXIF and thumbnail modes
// used by the JPEG and PNG readers for their EXIF blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "base/pxprogress.h"
#include "base/pxstreams.h"
#include "meta/tiffdir.h"

namespace pixkit {

class TPxBitmap;
class TPxMask;
class TIOParams;

// How a page is read.
struct TTIFFLoadOptions {
  const TTIFFHeader* ProvidedHeader = nullptr; // header given by the caller (EXIF blocks)
  bool IsEXIFData = false;  // the data is an EXIF block
  bool IsExifThumb = false; // the page is an EXIF thumbnail (at most 1024 x 1024)
  bool IgnoreAlpha = false; // no alpha mask is produced
  bool TranslateBase = true; // offsets are relative to the stream's position, else to 0
  bool ParamsOnly = false;  // tags and parameters only, no pixels
};

// Reads page IOParams.TIFF_ImageIndex (sub-image TIFF_SubIndex, single tile TIFF_GetTile) into
// Bitmap (may be null with ParamsOnly) and fills IOParams. Alpha receives a new mask when the
// page has alpha (unless IgnoreAlpha). Returns the number of pages of the main chain. Failure
// sets Progress.Aborting; a page that does not exist ends quietly.
int LoadTIFFPage(TPxBitmap* Bitmap, TPxStream& Stream, const TTIFFLoadOptions& Options,
                 std::unique_ptr<TPxMask>& Alpha, TProgressRec& Progress, TIOParams& IOParams);

// Parameters of page IOParams.TIFF_ImageIndex without pixels (the format table's info read).
void ReadTIFFInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress);
// The page loader reads a page index past the last quietly (it only counts the pages); a load or
// parameter read for the user must fail then. Sets Aborting with a reason when IOParams'
// TIFF_ImageIndex is not below Pages.
void FailMissingTIFFPage(int Pages, const TIOParams& IOParams, TProgressRec& Progress);

// True when pages of that compression code can be decoded.
bool TIFFCompressionSupported(int Compression);

// Pages of the file at the stream's position (0 when it is not a TIFF).
int CountTIFFPages(TPxStream& Stream);

// EXIF mode: Block holds a TIFF structure (from "II*\0" / "MM\0*" on). Fills the image-structure
// parameters of page 0 and runs the metadata hook; no pixels. False when the block is not TIFF.
bool ReadTIFFExifParams(TPxStream& Block, TIOParams& IOParams);
// Thumbnail mode: decodes page ThumbPage (1 = the EXIF thumbnail IFD) of the block into Bitmap;
// pages of 1025 pixels or more in width or height are refused. False on failure.
bool ReadTIFFExifThumbnail(TPxStream& Block, int ThumbPage, TPxBitmap& Bitmap, TIOParams& IOParams);

// The descriptive metadata of a page (text tags, EXIF, GPS, IPTC, XMP, ICC ...) is mapped into
// the parameters by a separate step. It is called with the page's directory once the
// image-structure parameters are set (also with ParamsOnly).
using TTIFFMetadataReader = void (*)(const TPxTIFFIFDReader& PageIFD, TIOParams& IOParams,
                                     bool IsEXIFData);
void SetTIFFMetadataReader(TTIFFMetadataReader Reader);

} // namespace pixkit

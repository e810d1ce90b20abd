// TIFF page writer: one little-endian page from a bitmap and its parameter block, either as a
// new file at the stream's position or appended to an existing little-endian TIFF and linked
// into its chain of directories.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/pxprogress.h"
#include "base/pxstreams.h"
#include "model/tioparams.h"

namespace pixkit {

class TPxBitmap;
class TPxQuantizer;
class TPxTIFFIFDWriter;

// State of one page write.
struct TTIFFWriterContext {
  int Compression = 1; // the TIFF code written
  uint32_t T4Options = 0;
  int FillOrder = 1;
  TIOTIFFPhotometInterpret Photomet = ioTIFF_RGB;
  int Predictor = 1;
  std::unique_ptr<TPxQuantizer> qt; // palette or grey reduction, when one is made
  int BitsPerSample = 8;
  int jpegquality = 80;
  TIOJPEGColorspace jpegcolorspace = ioJPEG_YCbCr;
  TIOParams* RefParams = nullptr;
  bool hasalpha = false;

  TTIFFWriterContext();
  ~TTIFFWriterContext();
};

// The descriptive tags around the image data. The defaults write the plain page tags
// (description, resolution, document and page names, positions, page number, IPTC, XMP,
// annotations, ICC profile, Photoshop blocks); the metadata module replaces them, and sets
// WriteExifTags for pages whose parameters carry EXIF data.
struct TTiffMetadataWriters {
  using TWriter =
      std::function<void(TPxTIFFIFDWriter& Ifd, TPxStream& Stream, TIOParams& Params, bool& Aborting)>;
  TWriter BeforeData;    // also without a bitmap: description and resolution
  TWriter WriteExifTags; // instead of BeforeData when EXIF_HasEXIFData is set (when present)
  TWriter DocumentName;  // with a bitmap, before the data
  TWriter AfterData;     // with a bitmap, after the data, when nothing failed
  // Moves the offsets that sub-directories written by WriteExifTags hold by Distance (used
  // when the tag data of a page without bitmap land behind the directory). May be empty.
  std::function<void(TPxTIFFIFDWriter& Ifd, TPxStream& Data, int64_t Distance)> RelocateIFD;
};
TTiffMetadataWriters& TiffMetadataWriters();

// Writes one page. Insert: the stream holds a little-endian TIFF from its position; the page
// goes at the end and takes index TIFF_ImageIndex (appended when the file has fewer pages).
// Otherwise a new file is written at the stream's position. Bitmap may be null: then only the
// metadata tags are written (an EXIF block). Offsets count from the TIFF header, also when it
// is not at the stream's start. Returns the number of pages the file has after the
// write, 0 when the write failed (Aborting set). A failed insertion leaves the stream as it was.
int WriteTIFFPage(TPxStream& Stream, bool Insert, TPxBitmap* Bitmap, TProgressRec& Progress,
                  TIOParams& IOParams);

// Checks that the stream (from its position) is a classic TIFF, little-endian when asked,
// whose directory chain can be walked: no loop, every directory inside the stream. Returns the
// page count, or -1 with Why set. The position is kept.
int CheckTiffChain(TPxStream& Stream, bool LittleEndianOnly, const char*& Why);
int CheckTiffChainForInsert(TPxStream& Stream, const char*& Why);

// The page editor of the format table, for the TIFF that starts at the stream's position
// (TIFF_ImageIndex names the page). Each checks the whole file before changing anything and
// returns the page count afterwards, 0 with Progress.Aborting set when it refused or failed
// (the stream is then as it was). Replace and delete rebuild the file through the page
// handler; insert appends the page and links it in.
int InsertTIFFPage(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                   TProgressRec& Progress);
int ReplaceTIFFPage(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                    TProgressRec& Progress);
int DeleteTIFFPage(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress);

} // namespace pixkit

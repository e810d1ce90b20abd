// The process-wide settings object: defaults for the image model, the codecs and capture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "base/pxparallel.h"
#include "model/pxtypes.h"

namespace pixkit {

// Clipboard formats written by copy and cut.
enum TPxClipboardFormat : unsigned {
  pxcfDIB = 1u << 0,
  pxcfRaw = 1u << 1,
  pxcfPNG = 1u << 2,
};

// Largest inputs the library accepts. Every size read from a file is checked against these
// before anything is allocated for it; lowering one makes loads of larger inputs fail with
// "too large" instead of using the memory or time they ask for.
struct TPxLimits {
  // Largest pixel buffer (row length x height) of one image. -1: automatic, see ImageBytes().
  int64_t MaxImageBytes = -1;
  // Largest width or height of an image, in pixels.
  int MaxImageSide = 1000000;
  // Largest single metadata block kept from a file (text chunk, marker, profile, tag value).
  int64_t MaxMetadataBytes = int64_t(16) << 20;
  // TIFF: most directories (pages and sub-directories) followed in one file.
  int MaxTiffDirectories = 65536;
  // TIFF: largest strip or tile, compressed or decoded, in bytes.
  int64_t MaxTiffStripBytes = int64_t(1) << 30;
  // JPEG: most scans of a progressive image (each scan costs a pass over the coefficients).
  int MaxJpegScans = 1000;
  // JPEG: memory the decoder may use for its own buffers. -1: automatic, see JpegMemoryBytes().
  int64_t MaxJpegMemory = -1;

  // The image byte limit in force. Automatic: 4 x physical memory while large images may go
  // to a disk store (AutoLocateOnDisk), otherwise 3/4 of it; never below 256 MiB nor above
  // 1 TiB, and 1 TiB when the memory size cannot be read.
  int64_t ImageBytes() const;
  // The JPEG decoder's memory limit in force. Automatic: 3/4 of physical memory, at least 512 MiB.
  int64_t JpegMemoryBytes() const;
};

// What happens to the camera maker note of an EXIF block.
enum TPxEXIFMakerNotesHandling : int {
  pxmhDiscard = 0,
  pxmhDecodeOrDiscardRaw = 1,
  pxmhDecodeOrMaintainRaw = 2,
  pxmhDecodeAndSaveRaw = 3,
  pxmhMaintainRawOnly = 4,
};

struct TPxGlobalSettings {
  // Images larger than this many bytes go to a disk store; -1 means total memory / 1.1.
  int64_t DefMinFileSize = -1;
  bool AutoFragmentBitmap = true;
  bool AutoLocateOnDisk = true;
  // Folder for disk stores; empty means the system's temporary folder.
  std::filesystem::path TempPath;

  int DefaultDpiX = 300;
  int DefaultDpiY = 300;
  // Screen resolution, read at start by the desktop layer.
  int SystemDPIX = 96;
  int SystemDPIY = 96;

  // Colour-to-grey weights, percent.
  int GreyRedCoef = 21;
  int GreyGreenCoef = 71;
  int GreyBlueCoef = 8;

  int JPEGDefaultQuality = 80;
  TIOJPEGDctMethod JPEGDefaultDCTMethod = ioJPEG_ISLOW;
  TIOJPEGScale JPEGDefaultScale = ioJPEG_FULLSIZE;

  bool AutoSetBitDepth = false;        // writers derive bit depth from the pixel format
  bool AutoAdjustDPI = false;          // loads stretch the image to square pixels
  bool EnableAdjustOrientation = false; // default for the orientation parameters
  bool UseRelativeStreams = false;
  int ObjectsTIFFTag = 40101;
  TPxEXIFMakerNotesHandling EXIFMakerNotesHandling = pxmhDecodeOrDiscardRaw;
  // A JPEG whose EXIF interoperability index is "R03" holds Adobe RGB (1998) pixels. 0: the
  // index is only read; 1: a file without its own ICC profile gets the built-in Adobe RGB
  // profile as its input profile; 2: as 1, and the interoperability values are cleared once
  // colour management has converted the pixels with that profile.
  int EXIFInteroperabilityIndexUsage = 1;
  bool EnableCMS = false;
  bool UseCMYKProfile = true;
  unsigned ClipboardCopyFormats = pxcfDIB | pxcfRaw | pxcfPNG;
  // Who codes PNG and JPEG (PxEngineAvailable: the linked libpng and libjpeg, or nothing).
  TPxImagingEngine ActivePNGEngine = pxenAuto;
  TPxImagingEngine ActiveJPEGEngine = pxenAuto;

  // Used when an image is reduced to black and white (px1g) and the caller names no method.
  TPxDitherMethod DefaultDitherMethod = pxThreshold;
  // Filter of resampling that the caller does not choose (icon entries).
  TResampleFilter DefaultResampleFilter = rfFastLinear;
  // Where a layout keeps transparency only as on or off (GIF, a palette PNG made from a
  // truecolour image), a pixel whose alpha is below this is transparent.
  int DefaultAlphaThreshold = 128;

  TPxLimits Limits;

  // Most threads one operation (a resize, a conversion, a batch) may use. 0 or less: one per
  // core; 1: everything runs on the calling thread.
  int MaxThreads = 0;
};

// The one settings object of the process.
TPxGlobalSettings& PxGlobals();

// Total physical memory in bytes, 0 when it cannot be read.
uint64_t PxTotalPhysicalMemory();

// Threads one operation may use now: PxGlobals().MaxThreads, or the core count when that is 0
// or less.
int PxThreadLimit();

// Smallest share of row work worth handing to another thread.
inline constexpr int64_t kPxMinBandBytes = int64_t(64) << 10;

// Body(FirstRow, LastRow) over Rows rows of about RowBytes bytes of work each, on up to
// PxThreadLimit() threads. The rows are cut into bands of at least kPxMinBandBytes, up to four
// per thread, so that a thread that starts late (or a slower band) does not hold up the others.
// The body must touch only its own rows of any output.
template <class F> void PxParallelRows(int Rows, int64_t RowBytes, F&& Body) {
  if (Rows <= 0) return;
  const int threads = PxThreadLimit();
  const int64_t minRows = kPxMinBandBytes / std::max<int64_t>(RowBytes, 1) + 1;
  const int64_t bands = threads <= 1 ? 1 : PxBandCount(Rows, 4 * threads, minRows);
  auto band = [&](int64_t first, int64_t last) { Body(int(first), int(last)); };
  using Band = decltype(band);
  PxRunBands(
      Rows, bands, threads,
      [](void* c, int64_t first, int64_t last) { (*static_cast<Band*>(c))(first, last); }, &band);
}

} // namespace pixkit

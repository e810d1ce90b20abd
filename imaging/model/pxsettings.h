// The process-wide settings object: defaults for the image model, the codecs and capture.
#pragma once

#include <cstdint>
#include <filesystem>

#include "model/pxtypes.h"

namespace pixkit {

enum TPxPNGEngine : int { pxpngNone = 0, pxpngLibPNG = 1 };

// Clipboard formats written by copy and cut.
enum TPxClipboardFormat : unsigned {
  pxcfDIB = 1u << 0,
  pxcfRaw = 1u << 1,
  pxcfPNG = 1u << 2,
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
  bool EnableCMS = false;
  bool UseCMYKProfile = true;
  unsigned ClipboardCopyFormats = pxcfDIB | pxcfRaw | pxcfPNG;
  TPxPNGEngine ActivePNGEngine = pxpngLibPNG;
};

// The one settings object of the process.
TPxGlobalSettings& PxGlobals();

// Total physical memory in bytes, 0 when it cannot be read.
uint64_t PxTotalPhysicalMemory();

} // namespace pixkit

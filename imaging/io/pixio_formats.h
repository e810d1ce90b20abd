// The process-wide format registry and content detection of the I/O layer.
//
// The registry holds one TPxFileFormatInfo per known format, in a fixed order (see
// docs/io-dispatch.md). Built-in formats are dispatched by TPixIO itself; their Read and Write
// callbacks are only markers of the capability. Plug-in formats register real callbacks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"
#include "model/pxtypes.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Plug-in callbacks. Read and Write report failure through Progress.Aborting; Flag is false on
// the load paths of TPixIO.
using TPxReadFunction = std::function<void(TPxStream& Stream, TPxBitmap& Bitmap,
                                           TIOParams& IOParams, bool Flag, TProgressRec& Progress)>;
using TPxWriteFunction = std::function<void(TPxStream& Stream, TPxBitmap& Bitmap,
                                            TIOParams& IOParams, TProgressRec& Progress)>;
using TPxTryFunction = std::function<bool(TPxStream& Stream, TIOFileType FileType)>;
using TPxCountFunction = std::function<int(TPxStream& Stream)>;

struct TPxFileFormatInfo {
  TIOFileType FileType = ioUnknown;
  std::string FullName;
  std::string Extensions; // semicolon-separated, upper case, no dots
  bool InternalFormat = false;
  TPxReadFunction ReadFunction;
  TPxWriteFunction WriteFunction;
  TPxTryFunction TryFunction;
  TPxCountFunction CountFunction;

  bool CanRead() const { return bool(ReadFunction); }
  bool CanWrite() const { return bool(WriteFunction); }
};

// The entry of a code, or null. The pointer stays valid until that code is unregistered.
const TPxFileFormatInfo* FileFormatInfo(TIOFileType FileType);
// The entry whose extension list holds Extension (case-insensitive, with or without the dot,
// or a whole file name), or null.
const TPxFileFormatInfo* FileFormatInfoOf(std::string_view Extension);
// Every entry, in registry order.
std::vector<TPxFileFormatInfo> FileFormatList();

// Extensions of a code: their number, the i-th (upper case, "" out of range) and the suitable
// one (the first, lower case, "" for none).
int FileFormatExtensionCount(TIOFileType FileType);
std::string FileFormatExtension(TIOFileType FileType, int Index);
std::string SuitableExtension(TIOFileType FileType);

// The extension of a file name in upper case, without the dot ("" for none).
std::string UpperExtension(const std::filesystem::path& FileName);

// Adds a plug-in entry (or replaces the entry of the same code) at the end of the registry.
// Extensions are stored upper case.
void RegisterFileFormat(const TPxFileFormatInfo& Info);
// Removes the entry of a code; false when there was none.
bool UnregisterFileFormat(TIOFileType FileType);

// Format for loading: the registry entry of the extension, else ioMPEG for
// .mpeg/.mpg/.mp4/.mkv, ioWMV for .wmv, else 0.
TIOFileType LoadFileTypeOf(const std::filesystem::path& FileName);
// Format for saving by the extension (the saving table), else the registry entry, else 0.
TIOFileType SaveFileTypeOf(const std::filesystem::path& FileName);

// Format from the content; the position is restored and any error gives 0.
TIOFileType DetectStreamFormat(TPxStream& Stream);
// Format of a file. Mode 0: content only. Mode 1: the content must agree with the extension
// (icon and cursor take the extension's word), else 0. Mode 2: content, and the extension's
// format when the content says nothing. 0 when the file does not exist or cannot be read.
TIOFileType DetectFileFormat(const std::filesystem::path& FileName, int Mode = 0);

// The (extension, description) pairs offered by the open and save dialogs, in order.
struct TPxPictureFormat {
  std::string Extension; // upper case, no dot
  std::string Description;
};
std::vector<TPxPictureFormat> PictureFormats();

} // namespace pixkit

// TPixIO: the load and save object of Pixkit. It is bound to one image (owned, or attached and
// not owned) and one parameter block, turns files, streams and buffers into images and images
// into files, picks the format from the caller, the file name's extension or the content, and
// calls the format's reader or writer.
//
// Outcome reporting: bad or unsupported file data never raises; the call ends with Aborting()
// true (and the Boolean loaders return false). Misuse raises EPxException ("Bitmap is not
// valid"). A file that cannot be opened or created raises std::system_error.
//
// Why it failed: LastFailure() keeps the reason of the last operation (cleared when the next one
// starts): a code and a short text such as "PNG: the data ends early", "the format of the file is
// not recognised" or, for a save the system refused, its own words ("No space left on device").
//
// Dispatch: every format has one row in the format table (io/pixio_table.h) with its module's
// content test, frame counter and parameter-only read, and the stream entry points below that
// load and save it. The file forms, the format-code forms and the entry points of formats this
// system does not read or write are all lookups in that table.
//
// Writing a per-format stream entry point (see pixio_bmp.cpp for the model):
//   bool TPixIO::LoadFromStreamXXX(TPxStream& Stream) {
//     BeginLoad();                                  // clears Aborting, checks, starts, resets
//     std::unique_ptr<TPxMask> alpha;
//     TProgressRec progress = MakeProgress();
//     ReadXxx(Stream, PxBitmap(), Params(), alpha, progress);
//     return EndLoad(ioXXX, alpha.get());           // alpha, DPI, FileType, end notification
//   }
//   void TPixIO::SaveToStreamXXX(TPxStream& Stream) {
//     BeginSave(ioXXX);                             // clears Aborting, checks, starts, bit depth
//     std::unique_ptr<TPxBitmap> copy;
//     TPxBitmap& image = BitmapForWriting(copy, {px1g, px24RGB}, px24RGB);
//     TProgressRec progress = MakeProgress();
//     WriteXxx(Stream, image, Params(), progress);
//     EndSave(ioXXX);                               // a reason for a failure, end notification
//   }
// and a row in io/pixio_table.cpp; the file forms come from the table (pixio_entry.cpp).
// The file forms write through TPxSafeFileWriter (base/pxsafesave.h): the old file is replaced
// only when the writer succeeded, so a failed save never destroys it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/pxfailure.h"
#include "base/pxprogress.h"
#include "base/pxstreams.h"
#include "host/pxscreen.h"
#include "io/pixio_formats.h"
#include "io/pixio_multi.h"
#include "model/pxtypes.h"

namespace pixkit {

class TPxBitmap;
class TPxMask;
class TIOParams;
class TPxGifFrameCache;
class TPxWebpFrameCache;
class TPxPngFrameCache;

// Event with only a sender (OnFinishWork).
using TPxNotifyEvent = std::function<void(void* Sender)>;

// Kind of work announced by the start notification.
enum TPxWorkKind : int { pxwkLoad = 0, pxwkSave = 1, pxwkCapture = 2, pxwkParams = 3 };

// What CaptureFromScreen copies (docs/capture.md).
enum TPxCSSource : int {
  pxcsScreen = 0,                 // the whole virtual screen (all monitors)
  pxcsPrimary = 1,                // the primary monitor
  pxcsForegroundWindow = 2,       // the foreground window with its frame
  pxcsForegroundWindowClient = 3, // the foreground window's client area
  pxcsForegroundWindow2 = 4,      // the foreground window without its side and bottom frame
  pxcsSpecifiedWindow = 5,        // as 2, 3 and 4 for the window handle passed in
  pxcsSpecifiedWindowClient = 6,
  pxcsSpecifiedWindow2 = 7,
  pxcsSpecifiedMonitor = 8, // the monitor whose index is passed as the window argument
};

class TPixIO {
public:
  // Owns a new empty image.
  TPixIO();
  // Attached to Bitmap, which it does not own (it must outlive this object).
  explicit TPixIO(TPxBitmap& Bitmap);
  static std::unique_ptr<TPixIO> CreateFromBitmap(TPxBitmap& Bitmap);
  virtual ~TPixIO();
  TPixIO(const TPixIO&) = delete;
  TPixIO& operator=(const TPixIO&) = delete;

  // ---- Image and parameters
  TPxBitmap* PxBitmap() const { return fPxBitmap; }
  // Attaches another image (not owned); an owned image is freed first. Null detaches.
  void SetPxBitmap(TPxBitmap* Value);
  // Takes ownership of Value (an owned image is freed first).
  void SetPxBitmap(std::unique_ptr<TPxBitmap> Value);
  // The attached image, or null when the image is owned.
  TPxBitmap* AttachedPxBitmap() const { return fOwnedBitmap ? nullptr : fPxBitmap; }
  bool PxBitmapCreated() const { return fOwnedBitmap != nullptr; }
  // The block in use: the image's own block when it has ParamsEnabled, else this object's.
  TIOParams& Params();
  // This object's own block, whatever the image says.
  TIOParams& OwnParams() { return *fParams; }

  // Outcome of the last operation: true means failed or cancelled.
  bool Aborting() const { return fAborting; }
  void SetAborting(bool Value) { fAborting = Value; }
  // Why the last operation failed (Code pxfNone after a success). Cleared when an operation
  // starts; a failure without a reason of its own gets a general one naming the format.
  const TPxFailure& LastFailure() const { return fFailure; }
  // What the last operation left out although it succeeded (a metadata block too large for its
  // container, say); cleared when an operation starts.
  const std::vector<std::string>& LastWarnings() const { return fFailure.Warnings; }

  // Background colour for readers that need one (PNG exchanges it with PNG_Background).
  TColor Background() const { return fBackground; }
  void SetBackground(TColor Value) { fBackground = Value; }

  // After a load, stretch the image to square pixels (AdjustDPI). Starts from the global
  // AutoAdjustDPI setting.
  bool AutoAdjustDPI;
  // AdjustDPI resamples a 24-bit copy with the global DefaultResampleFilter instead of
  // stretching by nearest neighbour.
  bool FilteredAdjustDPI = false;
  // Streams carry a 12-byte format header (JPEG stream header).
  bool StreamHeaders = false;
  TPxDitherMethod DefaultDitherMethod = pxThreshold;
  // Not owned. A caller that loads the frames of one GIF in turn, each through its own I/O
  // object, sets the same cache on each, so every load goes on from the frame before instead of
  // composing the animation again from its first frame.
  TPxGifFrameCache* GifFrameCache = nullptr;
  // The same for the frames of one animated WebP or PNG.
  TPxWebpFrameCache* WebpFrameCache = nullptr;
  TPxPngFrameCache* PngFrameCache = nullptr;

  // Progress report (Sender = this object, percentage); exceptions it raises are swallowed.
  TPxProgressEvent OnProgress;
  // Fired at the end of every load, save and parameter read.
  TPxNotifyEvent OnFinishWork;

  // ---- Loading: each returns true on success and leaves Aborting true on failure.
  // Format from the extension; with bCheckUnknown the content decides when that fails.
  // "path::N" (N all digits, and no file of the whole name exists) loads frame N of path.
  bool LoadFromFile(const std::filesystem::path& FileName, bool bCheckUnknown = false);
  // A given format; 0 detects by content.
  bool LoadFromFile(const std::filesystem::path& FileName, TIOFileType FileFormat);
  bool LoadFromFileFormat(const std::filesystem::path& FileName, TIOFileType FileFormat);
  // From the stream's position; format 0 detects by content.
  bool LoadFromStream(TPxStream& Stream, TIOFileType FileFormat = ioUnknown);
  bool LoadFromStreamFormat(TPxStream& Stream, TIOFileType FileFormat);
  bool LoadFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType Format = ioUnknown);

  // Per-format loaders. The file forms open the file read-only and call the stream forms.
  // TIFF: >= 0 on success; GIF: > 0 on success; the others true on success.
  int LoadFromStreamTIFF(TPxStream& Stream);
  int LoadFromFileTIFF(const std::filesystem::path& FileName);
  int LoadFromStreamGIF(TPxStream& Stream);
  int LoadFromFileGIF(const std::filesystem::path& FileName);
  bool LoadFromStreamJpeg(TPxStream& Stream);
  bool LoadFromFileJpeg(const std::filesystem::path& FileName);
  bool LoadFromStreamBMP(TPxStream& Stream);
  bool LoadFromFileBMP(const std::filesystem::path& FileName);
  bool LoadFromStreamICO(TPxStream& Stream);
  bool LoadFromFileICO(const std::filesystem::path& FileName);
  bool LoadFromStreamCUR(TPxStream& Stream);
  bool LoadFromFileCUR(const std::filesystem::path& FileName);
  bool LoadFromStreamPNG(TPxStream& Stream);
  bool LoadFromFilePNG(const std::filesystem::path& FileName);
  bool LoadFromStreamPCX(TPxStream& Stream);
  bool LoadFromFilePCX(const std::filesystem::path& FileName);
  bool LoadFromStreamTGA(TPxStream& Stream);
  bool LoadFromFileTGA(const std::filesystem::path& FileName);
  bool LoadFromStreamPXM(TPxStream& Stream);
  bool LoadFromFilePXM(const std::filesystem::path& FileName);
  bool LoadFromStreamWBMP(TPxStream& Stream);
  bool LoadFromFileWBMP(const std::filesystem::path& FileName);
  // Formats outside this system: they end with Aborting set, like every format without a
  // reader in the format table.
  bool LoadFromStreamJP2(TPxStream& Stream);
  bool LoadFromFileJP2(const std::filesystem::path& FileName);
  bool LoadFromStreamJ2K(TPxStream& Stream);
  bool LoadFromFileJ2K(const std::filesystem::path& FileName);
  bool LoadFromStreamDCX(TPxStream& Stream);
  bool LoadFromFileDCX(const std::filesystem::path& FileName);
  bool LoadFromStreamRAW(TPxStream& Stream);
  bool LoadFromFileRAW(const std::filesystem::path& FileName);
  bool LoadFromStreamPSD(TPxStream& Stream);
  bool LoadFromFilePSD(const std::filesystem::path& FileName);
  bool LoadFromStreamDICOM(TPxStream& Stream);
  bool LoadFromFileDICOM(const std::filesystem::path& FileName);
  bool LoadFromStreamPXN(TPxStream& Stream);
  bool LoadFromFilePXN(const std::filesystem::path& FileName);
  bool LoadFromStreamWebP(TPxStream& Stream);
  bool LoadFromFileWebP(const std::filesystem::path& FileName);
  bool LoadFromStreamWIC(TPxStream& Stream, TIOFileType FileType = ioUnknown);
  bool LoadFromFileWIC(const std::filesystem::path& FileName, TIOFileType FileType = ioUnknown);
  bool LoadFromStreamPDF(TPxStream& Stream);
  bool LoadFromFilePDF(const std::filesystem::path& FileName);
  bool ImportFromStreamSVG(TPxStream& Stream);
  bool ImportFromFileSVG(const std::filesystem::path& FileName);
  bool ImportMetafile(TPxStream& Stream, TIOFileType FileType = ioWMF);
  bool ImportMetafile(const std::filesystem::path& FileName);

  // ---- Saving: no result; Aborting() tells the outcome.
  // Format < 1: from the extension, else the parameter block's FileType, else JPEG.
  void SaveToFile(const std::filesystem::path& FileName, TIOFileType ImageFormat = ioUnknown);
  void SaveToStream(TPxStream& Stream, TIOFileType FileType);

  // Per-format savers. The file forms write through a safe temporary file and set Filename and
  // FileType of the parameter block on success.
  void SaveToStreamTIFF(TPxStream& Stream);
  void SaveToFileTIFF(const std::filesystem::path& FileName);
  // Pages of multi-page files (docs/tiff-writing.md). Each returns the page or frame count after
  // the edit, 0 (-1 for ReplaceFileTIFF on a file that is not little-endian) with Aborting set
  // when it was refused or failed. The file forms replace the file only when the edit is
  // complete; a refused or failed edit leaves the file and the stream as they were.
  // TIFF_ImageIndex / GIF_ImageIndex names the page; past the last page appends.
  int InsertToFileTIFF(const std::filesystem::path& FileName);
  int InsertToStreamTIFF(TPxStream& Stream);
  int ReplaceFileTIFF(const std::filesystem::path& FileName);
  int ReplaceStreamTIFF(TPxStream& Stream);
  int InsertToFileGIF(const std::filesystem::path& FileName);
  int ReplaceFileGIF(const std::filesystem::path& FileName);
  void SaveToStreamGIF(TPxStream& Stream);
  void SaveToFileGIF(const std::filesystem::path& FileName);
  void SaveToStreamJpeg(TPxStream& Stream);
  void SaveToFileJpeg(const std::filesystem::path& FileName);
  void SaveToStreamBMP(TPxStream& Stream);
  void SaveToFileBMP(const std::filesystem::path& FileName);
  void SaveToStreamICO(TPxStream& Stream);
  void SaveToFileICO(const std::filesystem::path& FileName);
  void SaveToStreamPNG(TPxStream& Stream);
  void SaveToFilePNG(const std::filesystem::path& FileName);
  void SaveToStreamPCX(TPxStream& Stream);
  void SaveToFilePCX(const std::filesystem::path& FileName);
  void SaveToStreamTGA(TPxStream& Stream);
  void SaveToFileTGA(const std::filesystem::path& FileName);
  void SaveToStreamPXM(TPxStream& Stream);
  void SaveToFilePXM(const std::filesystem::path& FileName);
  void SaveToStreamWBMP(TPxStream& Stream);
  void SaveToFileWBMP(const std::filesystem::path& FileName);
  // Formats outside this system: they end with Aborting set, like every format without a
  // writer in the format table.
  void SaveToStreamJP2(TPxStream& Stream);
  void SaveToFileJP2(const std::filesystem::path& FileName);
  void SaveToStreamJ2K(TPxStream& Stream);
  void SaveToFileJ2K(const std::filesystem::path& FileName);
  void SaveToStreamPS(TPxStream& Stream);
  void SaveToFilePS(const std::filesystem::path& FileName);
  void SaveToStreamPDF(TPxStream& Stream);
  void SaveToFilePDF(const std::filesystem::path& FileName);
  void SaveToStreamDCX(TPxStream& Stream);
  void SaveToFileDCX(const std::filesystem::path& FileName);
  void SaveToStreamPSD(TPxStream& Stream);
  void SaveToFilePSD(const std::filesystem::path& FileName);
  void SaveToStreamPXN(TPxStream& Stream);
  void SaveToFilePXN(const std::filesystem::path& FileName);
  void SaveToStreamDICOM(TPxStream& Stream);
  void SaveToFileDICOM(const std::filesystem::path& FileName);
  void SaveToStreamSVG(TPxStream& Stream);
  void SaveToFileSVG(const std::filesystem::path& FileName);
  void SaveToStreamWebP(TPxStream& Stream);
  void SaveToFileWebP(const std::filesystem::path& FileName);
  void SaveToStreamWIC(TPxStream& Stream, TIOFileType FileType);
  void SaveToFileWIC(const std::filesystem::path& FileName, TIOFileType FileType);

  // ---- Parameters only: fill the parameter block without keeping pixels. True on success.
  bool ParamsFromFile(const std::filesystem::path& FileName, TIOFileType Format);
  // bUseExtension: the extension names the format (content detection when it names none);
  // otherwise the content decides.
  bool ParamsFromFile(const std::filesystem::path& FileName, bool bUseExtension = false);
  bool ParamsFromStream(TPxStream& Stream, TIOFileType Format = ioUnknown);
  bool ParamsFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType Format = ioUnknown);

  // ---- Screen capture through the installed screen host (host/pxscreen.h)
  // Replaces the image with a px24RGB copy of the source, with the arrow cursor drawn in unless
  // MouseCursor is -1, and sets the resolution to the screen's. Window is a window handle for the
  // specified-window sources and a monitor index for pxcsSpecifiedMonitor. On failure the image
  // stays as it was, Aborting() is true and CaptureFailure() (and LastFailure()) says why.
  bool CaptureFromScreen(TPxCSSource Source = pxcsScreen, int MouseCursor = -1,
                         TPxWindowHandle Window = 0);
  const std::string& CaptureFailure() const { return fCaptureFailure; }

protected:
  // ---- Helpers for the per-format wrappers
  // A progress record bound to this object's Aborting flag, last failure and OnProgress.
  TProgressRec MakeProgress();
  // Raises EPxException "Bitmap is not valid" when there is no image, or (ForSaving) when it is
  // empty.
  void CheckBitmap(bool ForSaving);
  // Start- and end-of-work notifications; EndWork fires OnFinishWork.
  void StartWork(TPxWorkKind Kind);
  void EndWork();
  // Stretches the image to square pixels when AutoAdjustDPI is on (see docs/io-dispatch.md).
  void AdjustDPI();

  // Common loader prelude: clears Aborting, checks the image, sends the start notification,
  // resets the metadata and removes the image's alpha channel.
  void BeginLoad();
  // Common loader ending: moves Alpha (may be null) into the image's alpha channel, adjusts the
  // resolution, writes FileType (and an empty Filename: the file forms set it), sends the end
  // notification. Returns !Aborting().
  bool EndLoad(TIOFileType FileType, const TPxMask* Alpha);
  // Common saver prelude: clears Aborting, checks the image (non-empty), sends the start
  // notification and derives the bit depth when the global AutoSetBitDepth is on.
  void BeginSave(TIOFileType FileType);
  // Common saver ending: gives a failure without a reason a general one, sends the end
  // notification.
  void EndSave(TIOFileType FileType);
  // The image to hand to a writer: the image itself when its format is in Accepted, else a
  // converted copy (kept in Copy) in format Target. The image being saved is never changed.
  TPxBitmap& BitmapForWriting(std::unique_ptr<TPxBitmap>& Copy,
                              std::initializer_list<TPxPixelFormat> Accepted,
                              TPxPixelFormat Target);

  // File form of a loader: opens FileName read-only (raises std::system_error when it cannot),
  // runs Load on it and on success stores FileName as the parameter block's Filename. Stream
  // headers are off: files never carry them.
  bool LoadFromFileWith(const std::filesystem::path& FileName,
                        const std::function<bool(TPxStream&)>& Load);
  // File form of a saver: runs Save on a temporary file next to FileName and replaces FileName
  // with it only when Save ended without Aborting; then stores Filename and FileType. When the
  // write fails the old file stays as it was. What the system refused (creating, writing or
  // replacing the file) becomes the failure reason in its own words; the std::system_error of
  // creating or replacing is raised again.
  void SaveToFileWith(const std::filesystem::path& FileName, TIOFileType FileType,
                      const std::function<void(TPxStream&)>& Save);
  // Ends an operation that cannot be done (no reader or writer, unknown format, ...): runs the
  // start and end notifications and ends with Aborting set and Reason as the failure (a general
  // one when it is empty), unless a reason was recorded already: after a failed read by the
  // extension's format, "the content names no format" explains less than that read did.
  bool Unsupported(TPxWorkKind Kind, std::string_view Reason = {});

private:
  // Loads and saves through the format table; a format without a reader or writer there ends
  // with Aborting set.
  // Starts a read from a name: clears the outcome, splits off a "path::N" frame suffix into
  // ImageIndex and refuses impossible frames and remote names (false, the work ended).
  bool StartNamedRead(const std::filesystem::path& FileName, TPxWorkKind Kind,
                      std::filesystem::path& Path);
  bool LoadFromFileNamed(const std::filesystem::path& FileName, TIOFileType FileFormat);
  bool LoadFromFileByType(const std::filesystem::path& FileName, TIOFileType FileFormat);
  bool LoadFromStreamByType(TPxStream& Stream, TIOFileType FileFormat);
  bool LoadWithPlugin(TPxStream* Stream, const std::filesystem::path& FileName,
                      TIOFileType FileFormat);
  void SaveToFileByType(const std::filesystem::path& FileName, TIOFileType FileType);
  bool SaveToStreamByType(TPxStream& Stream, TIOFileType FileType);
  void SaveWithPlugin(TPxStream& Stream, TIOFileType FileType);
  bool ParamsFromStreamByType(TPxStream& Stream, TIOFileType Format);
  // Sets Aborting with the system's words for Error as the failure (replacing any other).
  void FailWithSystemError(std::error_code Error);
  // A failed read without a reason of its own gets one: a frame past the last, or a general one.
  void ExplainReadFailure(TIOFileType FileType, const TIOParams& Params);

  std::unique_ptr<TIOParams> fParams;
  std::unique_ptr<TPxBitmap> fOwnedBitmap;
  TPxBitmap* fPxBitmap = nullptr;
  bool fAborting = false;
  TPxFailure fFailure;
  TColor fBackground = 0;
  int fProgress = 0;
  std::string fCaptureFailure;
  // The file a save writes to while it runs (empty for stream saves); writers whose variant
  // follows the extension (PNM) read it.
  std::filesystem::path fSaveTarget;
};

} // namespace pixkit

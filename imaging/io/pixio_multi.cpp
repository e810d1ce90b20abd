// Multi-image files: frame counting, readability, and the icon writer for several images.
#include "io/pixio_multi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/pxbytes.h"
#include "base/pxsafesave.h"
#include "formats/ico/icocodec.h"
#include "formats/png/apng.h"
#include "formats/webp/webpcodec.h"
#include "io/pixio.h"
#include "io/pixio_formats.h"
#include "io/pixio_table.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "ops/quantizer.h"

namespace pixkit {

namespace {

// ---- Icon writing

// The depth of the entry, from the image and the caller's parameter block.
int ChooseBits(const TPxBitmap& image, TIOParams& params) {
  // Changes the caller's block, not just a local choice: a px1g image forces 1 sample of 1 bit,
  // and a 24-bit image with partial alpha forces 4 samples of 8 bits. Otherwise the values already
  // in the block decide.
  if (image.PixelFormat() == px1g) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  } else if (image.PixelFormat() == px24RGB && HasPartialAlpha(image.AlphaChannelOpt())) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 4;
  }
  // 3 samples of 8 bits give 24 and 1 sample of 4 bits gives 4. Combinations not listed fall back
  // to 8, for example 1 sample of 8 bits or 3 of 16.
  int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
  if (spp == 3 && bps == 8) return 24;
  if (spp == 4 && bps == 8) return 32;
  if (spp == 1 && bps == 1) return 1;
  if (spp == 1 && bps == 4) return 4;
  return 8;
}

// Throws on a short write, so WriteIconFile leaves before its Commit.
void Put(TPxStream& stream, const void* data, size_t count) {
  if (!stream.WriteExact(data, count))
    throw std::system_error(EIO, std::generic_category(), "Cannot write the icon file");
}

} // namespace

int CountFileFrames(const std::filesystem::path& FileName) {
  // Mode 2 lets the extension name the format when the content is not recognised, so such a file
  // can still be counted.
  const TIOFileType type = DetectFileFormat(FileName, 2);
  if (type == ioUnknown || type == ioAVI) return 0; // no media interface here
  const TPxFormatRow* row = FindFormatRow(type);
  if (row && row->Module && row->Module->CountFrames) {
    TPxFileStream file(FileName, fmOpenRead);
    return row->Module->CountFrames(file);
  }
  const TPxFileFormatInfo* info = FileFormatInfo(type);
  if (info && !info->InternalFormat && info->CountFunction) {
    // Copied so that the callable stays alive during the call even if the plug-in entry is
    // removed.
    TPxCountFunction count = info->CountFunction;
    TPxFileStream file(FileName, fmOpenRead);
    return count(file);
  }
  // A recognised format without a counter is taken to hold a single image.
  return 1;
}

// Judges by the name alone and never opens the file. "a.cur" gives true because the registry can
// read cursors; "a.eps" gives false because PostScript is registered for writing only. Video names
// return the caller's Default.
bool IsReadableFile(const std::filesystem::path& FileName, bool Default) {
  std::string ext = UpperExtension(FileName);
  static const char* const kVideo[] = {"AVI", "MPEG", "MPG", "MP4", "MKV", "WMV"};
  if (std::find(std::begin(kVideo), std::end(kVideo), ext) != std::end(kVideo)) return Default;
  if (ext == "PDF" || ext == "PDFA" || ext == "EPDF") return false; // no PDF engine
  if (ext.empty()) return false;
  const TPxFileFormatInfo* info = FileFormatInfoOf(ext);
  return info && info->CanRead();
}

void WriteIconFile(const std::filesystem::path& FileName, const std::vector<TPixIO*>& Views) {
  // Every view is checked before the writer is created, so an invalid one throws before work on
  // the file starts.
  for (TPixIO* view : Views)
    if (!view || !view->PxBitmap() || view->PxBitmap()->IsEmpty())
      throw EPxException("Bitmap is not valid");
  // The directory stores the number of images in 16 bits.
  if (Views.size() > 0xFFFF) throw EPxException("Invalid size");

  TPxSafeFileWriter writer(FileName);
  {
    TPxBufferedWriteStream s(writer.Stream());
    std::vector<uint8_t> directory;
    // The icon header is three 16-bit values: a reserved 0, type 1 for icons, and the image count.
    Append16(directory, 0);
    Append16(directory, 1);
    Append16(directory, uint32_t(Views.size()));
    // Room for the 6-byte header and 16 bytes per image, zeroed for now because sizes and offsets
    // are not yet known. With two views this is 38 bytes, so the first image starts at offset 38.
    directory.resize(6 + Views.size() * 16, 0);
    Put(s, directory.data(), directory.size());

    std::vector<uint8_t> data;
    for (size_t i = 0; i < Views.size(); ++i) {
      const TPxBitmap& bitmap = *Views[i]->PxBitmap();
      TIOParams& params = Views[i]->Params();
      // Clears the colour map in the view's own block, and the change remains after the call.
      params.ColorMap.clear();
      params.ColorMapCount = 0;
      // Formats the icon rules do not cover are written from a 24-bit copy.
      std::unique_ptr<TPxBitmap> copy;
      const TPxBitmap* source = &bitmap;
      TPxPixelFormat format = bitmap.PixelFormat();
      // The view's bitmap is never converted itself; source points to the copy from here on.
      if (format != px1g && format != px8p && format != px24RGB) {
        copy = std::make_unique<TPxBitmap>(bitmap);
        copy->SetPixelFormat(px24RGB);
        source = copy.get();
      }
      const int bits = ChooseBits(*source, params);
      // A local flag, so a failure here does not set Aborting on the view. The reason is collected
      // in failure and used for the exception text.
      bool aborting = false;
      TProgressRec progress(aborting);
      TPxFailure failure;
      progress.Failure = &failure;
      TPxIconEntryInfo entry;
      // The buffer is shared by all images and must be emptied, or the next entry would carry the
      // previous image's bytes.
      data.clear();
      const int64_t offset = s.Position();
      // The directory's 32-bit sizes and offsets bound the whole file.
      if (!WriteIconEntry(data, *source, TPxICOSize{}, bits, false, params, progress, entry) ||
          offset + int64_t(data.size()) > int64_t(std::numeric_limits<uint32_t>::max()))
        throw EPxException(failure.Failed() ? failure.Describe() : "Invalid size");
      Put(s, data.data(), data.size());
      // Entry i sits at 6 + 16 * i, so the third one starts at byte 38. Only the copy in memory is
      // filled here.
      PutIconDirectoryEntry(directory.data() + 6 + 16 * i, entry, uint32_t(data.size()),
                            uint32_t(offset));
    }
    const int64_t end = s.Position();
    // The finished directory overwrites the zeroed one. It has the same length, so the image data
    // behind it is untouched; the position then goes back to the end.
    s.Seek(0);
    Put(s, directory.data(), directory.size());
    s.Seek(end);
    // Buffered data may fail to reach the file as late as this flush, so it must be checked before
    // committing.
    if (!s.Flush() || s.Failed())
      throw std::system_error(EIO, std::generic_category(), "Cannot write " + FileName.string());
  }
  // Stands outside the block so that the buffered stream is gone before the file is committed.
  writer.Commit();
}

namespace {

// Each view's image with the time it shows: DelaysMs[k] (the last entry holds for the frames
// after it), else the view's ImageDelayTime, DefaultDelayMs when that is 0.
template <typename TFrame>
std::vector<TFrame> TimedFrames(const std::vector<TPixIO*>& Views, int DefaultDelayMs,
                                const std::vector<int>& DelaysMs) {
  std::vector<TFrame> frames;
  for (size_t k = 0; k < Views.size(); ++k) {
    TPixIO* view = Views[k];
    if (!view || !view->PxBitmap() || view->PxBitmap()->IsEmpty())
      throw EPxException("Bitmap is not valid");
    // With delays 100 and 50 and four views, the frames get 100, 50, 50, 50.
    int delay = DelaysMs.empty() ? view->Params().ImageDelayTime()
                                 : DelaysMs[std::min(k, DelaysMs.size() - 1)];
    // The default replaces a missing view time alone; a 0 given in DelaysMs is kept as it is.
    if (DelaysMs.empty() && delay <= 0) delay = DefaultDelayMs;
    frames.push_back({view->PxBitmap(), delay});
  }
  return frames;
}

// Runs Write into a safe writer for FileName and commits only when it succeeded.
template <typename TWrite>
bool WriteSafely(const std::filesystem::path& FileName, const char* Format, TPxFailure& Failure,
                 TWrite Write) {
  // Write reports failure through progress, which sets aborting and records the reason in the
  // caller's Failure. An exception also skips the Commit below.
  TPxSafeFileWriter writer(FileName);
  bool aborting = false;
  TProgressRec progress(aborting);
  progress.Failure = &Failure;
  {
    TPxBufferedWriteStream s(writer.Stream());
    Write(s, progress);
    // After a failure the flush is skipped, so the first recorded reason is not replaced by a
    // write error.
    if (!aborting && (!s.Flush() || s.Failed()))
      progress.Fail(pxfIOError, std::string(Format) + ": cannot write " + FileName.string());
  }
  if (aborting) return false;
  writer.Commit();
  return true;
}

} // namespace

bool WriteWebpFile(const std::filesystem::path& FileName, const std::vector<TPixIO*>& Views,
                   const TIOParams& Options, int DefaultDelayMs, TPxFailure& Failure,
                   const std::vector<int>& DelaysMs) {
  // The frames are collected before WriteSafely creates the writer. An invalid view therefore ends
  // in an exception, while encoding or writing failures give false with Failure filled.
  const auto frames = TimedFrames<TPxWebpFrame>(Views, DefaultDelayMs, DelaysMs);
  return WriteSafely(FileName, "WebP", Failure, [&](TPxStream& s, TProgressRec& progress) {
    WriteWebpAnimation(s, frames, Options, progress);
  });
}

bool WriteApngFile(const std::filesystem::path& FileName, const std::vector<TPixIO*>& Views,
                   const TIOParams& Options, int DefaultDelayMs, TPxFailure& Failure,
                   const std::vector<int>& DelaysMs) {
  const auto frames = TimedFrames<TPxApngFrame>(Views, DefaultDelayMs, DelaysMs);
  // The format name serves the error text; the encoder is chosen by the lambda.
  return WriteSafely(FileName, "PNG", Failure, [&](TPxStream& s, TProgressRec& progress) {
    WriteApng(s, frames, Options, progress);
  });
}

} // namespace pixkit

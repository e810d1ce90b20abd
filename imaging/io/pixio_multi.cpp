// Multi-image files: frame counting, readability, and the icon writer for several images.
#include "io/pixio_multi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/pxbytes.h"
#include "formats/ico/icocodec.h"
#include "io/pixio.h"
#include "io/pixio_formats.h"
#include "base/pxsafesave.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// ---- Frame counting

// Number of leading icon or cursor directory entries that pass the directory test and whose
// image data start inside the file (at least a 40-byte header must fit there).
int CountIconEntries(TPxStream& stream) {
  int64_t size = stream.Size();
  uint8_t header[6];
  if (size < 6 || !stream.ReadExact(header, 6)) return 0;
  int count = header[4] | header[5] << 8;
  int valid = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t e[16];
    if (!stream.ReadExact(e, 16)) break;
    uint32_t bytes = uint32_t(e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24);
    uint32_t offset = uint32_t(e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24);
    int64_t entryEnd = 6 + int64_t(i + 1) * 16;
    if (e[3] != 0 || bytes == 0 || offset < entryEnd || int64_t(offset) + 40 >= size) break;
    ++valid;
  }
  return valid;
}

// Skips data sub-blocks up to the zero terminator. False when the data end first.
bool SkipSubBlocks(TPxBufferedReadStream& s, int64_t size) {
  for (;;) {
    int length = s.ReadByte();
    if (length < 0) return false;
    if (length == 0) return true;
    if (s.Position() + length > size) return false;
    s.Skip(size_t(length));
  }
}

// Counts the images of a GIF by walking its blocks; a frame cut off by the end still counts.
int CountGifFrames(TPxStream& input) {
  TPxBufferedReadStream s(input, 65536);
  int64_t size = s.Size();
  uint8_t header[13];
  if (s.Read(header, 13) != 13 || std::memcmp(header, "GIF", 3) != 0) return 0;
  if (header[10] & 0x80) s.Skip(size_t(3) << ((header[10] & 7) + 1));
  int frames = 0;
  for (;;) {
    int block = s.ReadByte();
    if (block < 0 || block == 0x3B) break;
    if (block == 0x21) {
      if (s.ReadByte() < 0) break;
      // A sub-block cut short runs to the end of the file, which ends the walk.
      if (!SkipSubBlocks(s, size)) break;
    } else if (block == 0x2C) {
      ++frames;
      uint8_t descriptor[9];
      if (s.Read(descriptor, 9) != 9) break;
      if (descriptor[8] & 0x80) s.Skip(size_t(3) << ((descriptor[8] & 7) + 1));
      if (s.ReadByte() < 0) break; // LZW minimum code size
      if (!SkipSubBlocks(s, size)) break;
    }
    // Any other byte is ignored.
  }
  return frames;
}

// ---- Icon writing

// The depth of the entry, from the image and the caller's parameter block.
int ChooseBits(const TPxBitmap& image, TIOParams& params) {
  if (image.PixelFormat() == px1g) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  } else if (image.PixelFormat() == px24RGB && HasPartialAlpha(image.AlphaChannelOpt())) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 4;
  }
  int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
  if (spp == 3 && bps == 8) return 24;
  if (spp == 4 && bps == 8) return 32;
  if (spp == 1 && bps == 1) return 1;
  if (spp == 1 && bps == 4) return 4;
  return 8;
}

void Put(TPxStream& stream, const void* data, size_t count) {
  if (!stream.WriteExact(data, count))
    throw std::system_error(EIO, std::generic_category(), "Cannot write the icon file");
}

} // namespace

int CountFileFrames(const std::filesystem::path& FileName) {
  TIOFileType type = DetectFileFormat(FileName, 2);
  switch (type) {
  case ioUnknown:
  case ioAVI:
    return 0; // no media interface here
  case ioGIF:
    try {
      TPxFileStream file(FileName, fmOpenRead);
      return CountGifFrames(file);
    } catch (...) {
      return 0;
    }
  case ioICO: {
    TPxFileStream file(FileName, fmOpenRead);
    TPxBufferedReadStream stream(file);
    return CountIconEntries(stream);
  }
  case ioCUR: {
    TPxFileStream file(FileName, fmOpenRead);
    TPxBufferedReadStream stream(file);
    if (!IsIconDirectory(stream, 2)) return -1;
    int count = CountIconEntries(stream);
    return count > 0 ? count : -1;
  }
  case ioTIFF:
    return 1; // pages are counted once the TIFF reader exists
  default:
    break;
  }
  const TPxFileFormatInfo* info = FileFormatInfo(type);
  if (info && !info->InternalFormat && info->CountFunction) {
    TPxCountFunction count = info->CountFunction;
    TPxFileStream file(FileName, fmOpenRead);
    return count(file);
  }
  return 1;
}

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
  for (TPixIO* view : Views)
    if (!view || !view->PxBitmap() || view->PxBitmap()->IsEmpty())
      throw EPxException("Bitmap is not valid");
  if (Views.size() > 0xFFFF) throw EPxException("Invalid size");

  TPxSafeFileWriter writer(FileName);
  {
    TPxBufferedWriteStream s(writer.Stream());
    std::vector<uint8_t> directory;
    Append16(directory, 0);
    Append16(directory, 1);
    Append16(directory, uint32_t(Views.size()));
    directory.resize(6 + Views.size() * 16, 0);
    Put(s, directory.data(), directory.size());

    std::vector<uint8_t> data;
    for (size_t i = 0; i < Views.size(); ++i) {
      const TPxBitmap& bitmap = *Views[i]->PxBitmap();
      TIOParams& params = Views[i]->Params();
      params.ColorMap.clear();
      params.ColorMapCount = 0;
      // Formats the icon rules do not cover are written from a 24-bit copy.
      std::unique_ptr<TPxBitmap> copy;
      const TPxBitmap* source = &bitmap;
      TPxPixelFormat format = bitmap.PixelFormat();
      if (format != px1g && format != px8p && format != px24RGB) {
        copy = std::make_unique<TPxBitmap>(bitmap);
        copy->SetPixelFormat(px24RGB);
        source = copy.get();
      }
      const int bits = ChooseBits(*source, params);
      bool aborting = false;
      TProgressRec progress(aborting);
      TPxFailure failure;
      progress.Failure = &failure;
      TPxIconEntryInfo entry;
      data.clear();
      const int64_t offset = s.Position();
      // The directory's 32-bit sizes and offsets bound the whole file.
      if (!WriteIconEntry(data, *source, TPxICOSize{}, bits, false, params, progress, entry) ||
          offset + int64_t(data.size()) > int64_t(std::numeric_limits<uint32_t>::max()))
        throw EPxException(failure.Failed() ? failure.Describe() : "Invalid size");
      Put(s, data.data(), data.size());
      PutIconDirectoryEntry(directory.data() + 6 + 16 * i, entry, uint32_t(data.size()),
                            uint32_t(offset));
    }
    const int64_t end = s.Position();
    s.Seek(0);
    Put(s, directory.data(), directory.size());
    s.Seek(end);
    if (!s.Flush() || s.Failed())
      throw std::system_error(EIO, std::generic_category(), "Cannot write " + FileName.string());
  }
  writer.Commit();
}

} // namespace pixkit

// TPixIO core: binding, notifications, and the load, save and parameter dispatch.
#include "io/pixio.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "base/pxsafesave.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

#include "formats/bmp/bmpcodec.h"
#include "formats/jpeg/jpegcodec.h"
#include "formats/png/pngcodec.h"
#include "formats/tiff/tiffcodec.h"

namespace pixkit {

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Web addresses and portable-device names: there is no downloader or device access here.
bool IsRemoteName(const std::string& name) {
  if (StartsWithNoCase(name, "HTTP://") || StartsWithNoCase(name, "HTTPS://") ||
      StartsWithNoCase(name, "FTP://") || StartsWithNoCase(name, "WPD:"))
    return true;
  if (name.rfind("\\\\?\\", 0) == 0) {
    bool drive =
        name.size() >= 6 && std::isalpha(static_cast<unsigned char>(name[4])) && name[5] == ':';
    return !drive;
  }
  return false;
}

// Result of reading a "path::N" frame suffix.
struct TFrameName {
  std::filesystem::path path;
  int frame = -1;    // -1: no suffix
  bool valid = true; // false: the suffix names an impossible frame
};

// "path::N" names frame N of path, but only when no file of the whole name exists and N is all
// digits; "a::b.png" that exists is an ordinary file. A negative or oversized N is refused.
TFrameName SplitFrameName(const std::filesystem::path& fileName) {
  TFrameName result{fileName};
  const std::string s = fileName.string();
  size_t sep = s.rfind("::");
  if (sep == std::string::npos) return result;
  std::error_code ec;
  if (std::filesystem::exists(fileName, ec)) return result;
  std::string tail = s.substr(sep + 2);
  bool negative = !tail.empty() && tail[0] == '-';
  std::string digits = negative ? tail.substr(1) : tail;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return result;
  result.path = s.substr(0, sep);
  if (negative || digits.size() > 9) {
    result.valid = false;
    return result;
  }
  result.frame = std::stoi(digits);
  return result;
}

} // namespace

// ---- Construction and binding

TPixIO::TPixIO() : AutoAdjustDPI(PxGlobals().AutoAdjustDPI) {
  fOwnedBitmap = std::make_unique<TPxBitmap>();
  fPxBitmap = fOwnedBitmap.get();
  fParams = std::make_unique<TIOParams>(fPxBitmap, true);
}

TPixIO::TPixIO(TPxBitmap& Bitmap) : AutoAdjustDPI(PxGlobals().AutoAdjustDPI) {
  fPxBitmap = &Bitmap;
  fParams = std::make_unique<TIOParams>(fPxBitmap, true);
}

std::unique_ptr<TPixIO> TPixIO::CreateFromBitmap(TPxBitmap& Bitmap) {
  return std::make_unique<TPixIO>(Bitmap);
}

TPixIO::~TPixIO() = default;

void TPixIO::SetPxBitmap(TPxBitmap* Value) {
  if (Value == fPxBitmap) return;
  fParams->SetAttachedBitmap(Value, true);
  fOwnedBitmap.reset();
  fPxBitmap = Value;
}

void TPixIO::SetPxBitmap(std::unique_ptr<TPxBitmap> Value) {
  fParams->SetAttachedBitmap(Value.get(), true);
  fPxBitmap = Value.get();
  fOwnedBitmap = std::move(Value);
}

TIOParams& TPixIO::Params() {
  if (fPxBitmap && fPxBitmap->ParamsEnabled) return fPxBitmap->Params();
  return *fParams;
}

// ---- Helpers for the wrappers

TProgressRec TPixIO::MakeProgress() {
  TProgressRec progress(fAborting);
  progress.Sender = this;
  progress.OnProgress = OnProgress;
  return progress;
}

void TPixIO::CheckBitmap(bool ForSaving) {
  if (!fPxBitmap || (ForSaving && fPxBitmap->IsEmpty())) throw EPxException("Bitmap is not valid");
}

void TPixIO::StartWork(TPxWorkKind Kind) {
  (void)Kind; // no worker threads or viewer here: the kind is only informative
  fProgress = 0;
}

void TPixIO::EndWork() {
  fProgress = 100;
  if (OnFinishWork) OnFinishWork(this);
}

void TPixIO::BeginLoad() {
  fAborting = false;
  CheckBitmap(false);
  StartWork(pxwkLoad);
  Params().ResetInfo();
  fPxBitmap->RemoveAlphaChannel();
}

bool TPixIO::EndLoad(TIOFileType FileType, const TPxMask* Alpha) {
  if (Alpha && !fAborting && !fPxBitmap->IsEmpty()) {
    fPxBitmap->AlphaChannel()->CopyFromTPxMask(Alpha);
    fPxBitmap->AlphaChannel()->SyncFull();
  }
  if (!fAborting) AdjustDPI();
  TIOParams& params = Params();
  params.Filename.clear();
  params.FileType = FileType;
  EndWork();
  return !fAborting;
}

void TPixIO::BeginSave(TIOFileType FileType) {
  fAborting = false;
  CheckBitmap(true);
  StartWork(pxwkSave);
  if (PxGlobals().AutoSetBitDepth) Params().UpdateBitDepth(fPxBitmap->PixelFormat(), FileType);
}

TPxBitmap& TPixIO::BitmapForWriting(std::unique_ptr<TPxBitmap>& Copy,
                                    std::initializer_list<TPxPixelFormat> Accepted,
                                    TPxPixelFormat Target) {
  TPxPixelFormat format = fPxBitmap->PixelFormat();
  if (std::find(Accepted.begin(), Accepted.end(), format) != Accepted.end()) return *fPxBitmap;
  Copy = std::make_unique<TPxBitmap>(*fPxBitmap);
  Copy->SetPixelFormat(Target);
  return *Copy;
}

bool TPixIO::LoadFromFileWith(const std::filesystem::path& FileName,
                              const std::function<bool(TPxStream&)>& Load) {
  TPxFileStream file(FileName, fmOpenRead);
  bool ok;
  {
    TPxBufferedReadStream stream(file, 65536);
    ok = Load(stream);
  }
  if (ok) Params().Filename = FileName.string();
  return ok;
}

void TPixIO::SaveToFileWith(const std::filesystem::path& FileName, TIOFileType FileType,
                            const std::function<void(TPxStream&)>& Save) {
  TPxSafeFileWriter writer(FileName);
  bool written;
  {
    TPxBufferedWriteStream stream(writer.Stream());
    Save(stream);
    written = stream.Flush() && !stream.Failed();
  }
  if (fAborting || !written) {
    fAborting = true;
    return; // the writer's destructor removes the temporary file; the old file stays
  }
  writer.Commit();
  TIOParams& params = Params();
  params.Filename = FileName.string();
  params.FileType = FileType;
}

bool TPixIO::Unsupported(TPxWorkKind Kind) {
  StartWork(Kind);
  fAborting = true;
  EndWork();
  return false;
}

void TPixIO::AdjustDPI() {
  if (!AutoAdjustDPI || !fPxBitmap) return;
  TIOParams& params = Params();
  int dpiX = params.DpiX, dpiY = params.DpiY;
  int width = fPxBitmap->Width(), height = fPxBitmap->Height();
  if (dpiX < 1 || dpiY < 1 || dpiX == dpiY || width < 1 || height < 1 || params.Width() < 1 ||
      params.Height() < 1)
    return;
  int newWidth = width, newHeight = height;
  if (height < width) {
    newHeight = int(std::trunc(double(height) / dpiY * dpiX));
    params.DpiY = dpiX;
  } else {
    newWidth = int(std::trunc(double(width) / dpiX * dpiY));
    params.DpiX = dpiY;
  }
  if (newWidth < 1 || newHeight < 1 ||
      !PxImageSizeAcceptable(newWidth, newHeight, fPxBitmap->PixelFormat()))
    return;
  if (FilteredAdjustDPI && fPxBitmap->PixelFormat() != px24RGB) fPxBitmap->SetPixelFormat(px24RGB);
  // Nearest-neighbour stretch of the pixels and of the alpha channel. The resolutions come from
  // the file: when the stretched buffer cannot be had, the image is put back as it was (false).
  auto stretch = [&](TPxBitmap& image) {
    TPxBitmap source(image);
    int bits = source.BitCount();
    if (!image.Allocate(newWidth, newHeight, source.PixelFormat())) {
      source.SwitchTo(image);
      return false;
    }
    if (source.PixelFormat() == px8p) source.CopyPaletteTo(image);
    int bytesPerPixel = bits / 8;
    for (int y = 0; y < newHeight; ++y) {
      int sy = int(int64_t(y) * source.Height() / newHeight);
      const uint8_t* src = source.Scanline(sy);
      uint8_t* dst = image.Scanline(y);
      for (int x = 0; x < newWidth; ++x) {
        int sx = int(int64_t(x) * source.Width() / newWidth);
        if (bits == 1) {
          bool on = (src[sx >> 3] & (0x80 >> (sx & 7))) != 0;
          dst[x >> 3] = on ? uint8_t(dst[x >> 3] | (0x80 >> (x & 7)))
                           : uint8_t(dst[x >> 3] & ~(0x80 >> (x & 7)));
        } else {
          std::copy_n(src + int64_t(sx) * bytesPerPixel, bytesPerPixel,
                      dst + int64_t(x) * bytesPerPixel);
        }
      }
    }
    return true;
  };
  std::unique_ptr<TPxBitmap> alpha = fPxBitmap->DetachAlphaChannel();
  const bool stretched = stretch(*fPxBitmap);
  // An alpha channel that cannot follow the pixels is dropped rather than left mismatched.
  if (alpha && (!stretched || stretch(*alpha))) fPxBitmap->ReplaceAlphaChannel(std::move(alpha));
  if (!stretched) return;
  params.SetWidth(newWidth);
  params.SetHeight(newHeight);
}

// ---- Loading

bool TPixIO::LoadFromFile(const std::filesystem::path& FileName, bool bCheckUnknown) {
  fAborting = true;
  TFrameName name = SplitFrameName(FileName);
  if (!name.valid || IsRemoteName(FileName.string())) return Unsupported(pxwkLoad);
  if (name.frame >= 0) Params().SetImageIndex(name.frame);

  TIOFileType a = UpperExtension(name.path) == "AVI" ? ioAVI : LoadFileTypeOf(name.path);
  bool result = false;
  if (a != ioUnknown) result = LoadFromFileNamed(name.path, a);
  if (result) return true;
  TIOFileType b = ioUnknown;
  if (bCheckUnknown) {
    b = DetectFileFormat(name.path, 0);
    if (b != a) return LoadFromFileNamed(name.path, b);
  }
  if (a == ioUnknown && (!bCheckUnknown || b == ioUnknown)) {
    fAborting = true;
    EndWork();
  }
  return result;
}

bool TPixIO::LoadFromFile(const std::filesystem::path& FileName, TIOFileType FileFormat) {
  if (!fPxBitmap) return false;
  fAborting = true;
  TFrameName name = SplitFrameName(FileName);
  if (!name.valid || IsRemoteName(FileName.string())) return Unsupported(pxwkLoad);
  if (name.frame >= 0) Params().SetImageIndex(name.frame);
  return LoadFromFileNamed(name.path, FileFormat);
}

bool TPixIO::LoadFromFileFormat(const std::filesystem::path& FileName, TIOFileType FileFormat) {
  return LoadFromFile(FileName, FileFormat);
}

bool TPixIO::LoadFromFileNamed(const std::filesystem::path& FileName, TIOFileType FileFormat) {
  if (!fPxBitmap) return false;
  fAborting = true;
  if (FileName.empty()) return Unsupported(pxwkLoad);
  if (FileFormat == ioUnknown) FileFormat = DetectFileFormat(FileName, 0);
  if (FileFormat == ioUnknown) return Unsupported(pxwkLoad);
  CheckBitmap(false);
  const TPxFileFormatInfo* info = FileFormatInfo(FileFormat);
  if (FileFormat == ioAVI || FileFormat == ioWMV || FileFormat == ioMPEG || !info)
    return Unsupported(pxwkLoad); // no video, media or unknown engines here
  if (info->InternalFormat) return LoadFromFileByType(FileName, FileFormat);
  return LoadWithPlugin(nullptr, FileName, FileFormat);
}

bool TPixIO::LoadFromFileByType(const std::filesystem::path& FileName, TIOFileType FileFormat) {
  switch (FileFormat) {
  case ioTIFF:
    return LoadFromFileTIFF(FileName) >= 0 && !fAborting;
  case ioGIF:
    return LoadFromFileGIF(FileName) > 0 && !fAborting;
  case ioJPEG:
    return LoadFromFileJpeg(FileName);
  case ioPCX:
    return LoadFromFilePCX(FileName);
  case ioBMP:
    return LoadFromFileBMP(FileName);
  case ioICO:
    return LoadFromFileICO(FileName);
  case ioCUR:
    return LoadFromFileCUR(FileName);
  case ioPNG:
    return LoadFromFilePNG(FileName);
  case ioWMF:
  case ioEMF:
    return ImportMetafile(FileName);
  case ioTGA:
    return LoadFromFileTGA(FileName);
  case ioPXM:
    return LoadFromFilePXM(FileName);
  case ioJP2:
    return LoadFromFileJP2(FileName);
  case ioJ2K:
    return LoadFromFileJ2K(FileName);
  case ioWBMP:
    return LoadFromFileWBMP(FileName);
  case ioPDF:
    return LoadFromFilePDF(FileName);
  case ioDCX:
    return LoadFromFileDCX(FileName);
  case ioRAW:
    return LoadFromFileRAW(FileName);
  case ioPSD:
    return LoadFromFilePSD(FileName);
  case ioPXN:
    return LoadFromFilePXN(FileName);
  case ioDICOM:
    return LoadFromFileDICOM(FileName);
  case ioHDP:
  case ioDDS:
  case ioHEIF:
  case ioOTHERWIC:
    return LoadFromFileWIC(FileName, FileFormat);
  case ioSVG:
    return ImportFromFileSVG(FileName);
  case ioWEBP:
    return LoadFromFileWebP(FileName);
  default:
    return Unsupported(pxwkLoad); // vector files, raw bitmaps
  }
}

bool TPixIO::LoadFromStream(TPxStream& Stream, TIOFileType FileFormat) {
  if (!fPxBitmap) return false;
  fAborting = true;
  if (FileFormat == ioUnknown) FileFormat = DetectStreamFormat(Stream);
  if (FileFormat == ioUnknown) return Unsupported(pxwkLoad);
  CheckBitmap(false);
  const TPxFileFormatInfo* info = FileFormatInfo(FileFormat);
  if (!info) return Unsupported(pxwkLoad);
  if (!info->InternalFormat) return LoadWithPlugin(&Stream, {}, FileFormat);
  return LoadFromStreamByType(Stream, FileFormat);
}

bool TPixIO::LoadFromStreamFormat(TPxStream& Stream, TIOFileType FileFormat) {
  return LoadFromStream(Stream, FileFormat);
}

bool TPixIO::LoadFromStreamByType(TPxStream& Stream, TIOFileType FileFormat) {
  switch (FileFormat) {
  case ioTIFF:
    return LoadFromStreamTIFF(Stream) >= 0 && !fAborting;
  case ioGIF:
    return LoadFromStreamGIF(Stream) > 0 && !fAborting;
  case ioJPEG:
    return LoadFromStreamJpeg(Stream);
  case ioPCX:
    return LoadFromStreamPCX(Stream);
  case ioBMP:
    return LoadFromStreamBMP(Stream);
  case ioICO:
    return LoadFromStreamICO(Stream);
  case ioCUR:
    return LoadFromStreamCUR(Stream);
  case ioPNG:
    return LoadFromStreamPNG(Stream);
  case ioWMF:
  case ioEMF:
    return ImportMetafile(Stream, FileFormat);
  case ioTGA:
    return LoadFromStreamTGA(Stream);
  case ioPXM:
    return LoadFromStreamPXM(Stream);
  case ioJP2:
    return LoadFromStreamJP2(Stream);
  case ioJ2K:
    return LoadFromStreamJ2K(Stream);
  case ioWBMP:
    return LoadFromStreamWBMP(Stream);
  case ioPDF:
    return LoadFromStreamPDF(Stream);
  case ioDCX:
    return LoadFromStreamDCX(Stream);
  case ioRAW:
    return LoadFromStreamRAW(Stream);
  case ioPSD:
    return LoadFromStreamPSD(Stream);
  case ioPXN:
    return LoadFromStreamPXN(Stream);
  case ioDICOM:
    return LoadFromStreamDICOM(Stream);
  case ioHDP:
  case ioDDS:
  case ioHEIF:
  case ioOTHERWIC:
    return LoadFromStreamWIC(Stream, FileFormat);
  case ioSVG:
    return ImportFromStreamSVG(Stream);
  case ioWEBP:
    return LoadFromStreamWebP(Stream);
  default:
    return Unsupported(pxwkLoad);
  }
}

bool TPixIO::LoadWithPlugin(TPxStream* Stream, const std::filesystem::path& FileName,
                            TIOFileType FileFormat) {
  const TPxFileFormatInfo* info = FileFormatInfo(FileFormat);
  TIOParams& params = Params();
  params.ResetInfo();
  params.Filename.clear();
  params.FileType = ioUnknown;
  if (!info || !info->ReadFunction) return Unsupported(pxwkLoad);
  TPxReadFunction read = info->ReadFunction; // the entry may be unregistered meanwhile
  StartWork(pxwkLoad);
  fAborting = false;
  params.Filename = FileName.string();
  params.FileType = FileFormat;
  TProgressRec progress = MakeProgress();
  try {
    if (Stream) {
      read(*Stream, *fPxBitmap, params, false, progress);
    } else {
      TPxFileStream file(FileName, fmOpenRead);
      read(file, *fPxBitmap, params, false, progress);
    }
  } catch (const EPxException&) {
    throw;
  } catch (const std::system_error&) {
    throw;
  } catch (...) {
    fAborting = true; // a plug-in's data error must not escape as anything but Aborting
  }
  if (!fAborting) AdjustDPI();
  EndWork();
  return !fAborting;
}

bool TPixIO::LoadFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType Format) {
  if (!fPxBitmap) return false;
  fAborting = true;
  if (!Buffer || BufferSize <= 0) return Unsupported(pxwkLoad);
  TPxMemoryStream stream(Buffer, size_t(BufferSize));
  return LoadFromStream(stream, Format);
}

// ---- Saving

void TPixIO::SaveToFile(const std::filesystem::path& FileName, TIOFileType ImageFormat) {
  if (FileName.empty()) return;
  if (ImageFormat < 1) ImageFormat = SaveFileTypeOf(FileName);
  if (ImageFormat < 1) ImageFormat = Params().FileType;
  if (ImageFormat < 1) ImageFormat = ioJPEG;
  SaveToFileByType(FileName, ImageFormat);
}

void TPixIO::SaveToFileByType(const std::filesystem::path& FileName, TIOFileType FileType) {
  switch (FileType) {
  case ioTIFF:
    return SaveToFileTIFF(FileName);
  case ioGIF:
    return SaveToFileGIF(FileName);
  case ioJPEG:
    return SaveToFileJpeg(FileName);
  case ioPCX:
    return SaveToFilePCX(FileName);
  case ioBMP:
    return SaveToFileBMP(FileName);
  case ioICO:
    return SaveToFileICO(FileName);
  case ioPNG:
    return SaveToFilePNG(FileName);
  case ioTGA:
    return SaveToFileTGA(FileName);
  case ioPXM:
    return SaveToFilePXM(FileName);
  case ioJP2:
    return SaveToFileJP2(FileName);
  case ioJ2K:
    return SaveToFileJ2K(FileName);
  case ioWBMP:
    return SaveToFileWBMP(FileName);
  case ioPS:
    return SaveToFilePS(FileName);
  case ioPDF:
    return SaveToFilePDF(FileName);
  case ioDCX:
    return SaveToFileDCX(FileName);
  case ioPSD:
    return SaveToFilePSD(FileName);
  case ioPXN:
    return SaveToFilePXN(FileName);
  case ioDICOM:
    return SaveToFileDICOM(FileName);
  case ioHDP:
  case ioDDS:
  case ioHEIF:
  case ioOTHERWIC:
    return SaveToFileWIC(FileName, FileType);
  case ioSVG:
    return SaveToFileSVG(FileName);
  case ioWEBP:
    return SaveToFileWebP(FileName);
  case ioPXV:
  case ioALL:
    Unsupported(pxwkSave);
    return;
  default:
    break;
  }
  const TPxFileFormatInfo* info = FileFormatInfo(FileType);
  if (!info || !info->WriteFunction || info->InternalFormat) {
    Unsupported(pxwkSave); // cursors, camera raw, unknown codes
    return;
  }
  SaveToFileWith(FileName, FileType, [&](TPxStream& s) { SaveWithPlugin(s, FileType); });
}

void TPixIO::SaveWithPlugin(TPxStream& Stream, TIOFileType FileType) {
  const TPxFileFormatInfo* info = FileFormatInfo(FileType);
  if (!info || !info->WriteFunction) {
    Unsupported(pxwkSave);
    return;
  }
  TPxWriteFunction write = info->WriteFunction;
  BeginSave(FileType);
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap& image = BitmapForWriting(copy, {px1g, px24RGB}, px24RGB);
  TProgressRec progress = MakeProgress();
  int64_t start = Stream.Position();
  try {
    write(Stream, image, Params(), progress);
  } catch (const EPxException&) {
    throw;
  } catch (const std::system_error&) {
    throw;
  } catch (...) {
    fAborting = true;
  }
  if (Stream.Position() <= start && Stream.Size() <= start) fAborting = true; // nothing written
  EndWork();
}

void TPixIO::SaveToStream(TPxStream& Stream, TIOFileType FileType) {
  SaveToStreamByType(Stream, FileType);
}

bool TPixIO::SaveToStreamByType(TPxStream& Stream, TIOFileType FileType) {
  switch (FileType) {
  case ioTIFF:
    SaveToStreamTIFF(Stream);
    break;
  case ioGIF:
    SaveToStreamGIF(Stream);
    break;
  case ioJPEG:
    SaveToStreamJpeg(Stream);
    break;
  case ioPCX:
    SaveToStreamPCX(Stream);
    break;
  case ioBMP:
    SaveToStreamBMP(Stream);
    break;
  case ioICO:
    SaveToStreamICO(Stream);
    break;
  case ioPNG:
    SaveToStreamPNG(Stream);
    break;
  case ioTGA:
    SaveToStreamTGA(Stream);
    break;
  case ioPXM:
    SaveToStreamPXM(Stream);
    break;
  case ioJP2:
    SaveToStreamJP2(Stream);
    break;
  case ioJ2K:
    SaveToStreamJ2K(Stream);
    break;
  case ioWBMP:
    SaveToStreamWBMP(Stream);
    break;
  case ioPS:
    SaveToStreamPS(Stream);
    break;
  case ioPDF:
    SaveToStreamPDF(Stream);
    break;
  case ioDCX:
    SaveToStreamDCX(Stream);
    break;
  case ioPSD:
    SaveToStreamPSD(Stream);
    break;
  case ioPXN:
    SaveToStreamPXN(Stream);
    break;
  case ioDICOM:
    SaveToStreamDICOM(Stream);
    break;
  case ioHDP:
  case ioDDS:
  case ioHEIF:
  case ioOTHERWIC:
    SaveToStreamWIC(Stream, FileType);
    break;
  case ioSVG:
    SaveToStreamSVG(Stream);
    break;
  case ioWEBP:
    SaveToStreamWebP(Stream);
    break;
  default: {
    const TPxFileFormatInfo* info = FileFormatInfo(FileType);
    if (info && !info->InternalFormat && info->WriteFunction)
      SaveWithPlugin(Stream, FileType);
    else
      Unsupported(pxwkSave);
  }
  }
  return !fAborting;
}

// ---- Parameters only

bool TPixIO::ParamsFromFile(const std::filesystem::path& FileName, TIOFileType Format) {
  fAborting = true;
  TFrameName name = SplitFrameName(FileName);
  if (!name.valid || FileName.empty() || IsRemoteName(FileName.string()))
    return Unsupported(pxwkParams);
  if (name.frame >= 0) Params().SetImageIndex(name.frame);
  if (Format == ioUnknown) Format = DetectFileFormat(name.path, 0);
  if (Format == ioUnknown) return Unsupported(pxwkParams);
  TPxFileStream file(name.path, fmOpenRead);
  bool ok;
  {
    TPxBufferedReadStream stream(file, 65536);
    ok = ParamsFromStreamByType(stream, Format);
  }
  if (ok) Params().Filename = name.path.string();
  return ok;
}

bool TPixIO::ParamsFromFile(const std::filesystem::path& FileName, bool bUseExtension) {
  TIOFileType format = bUseExtension ? LoadFileTypeOf(SplitFrameName(FileName).path) : ioUnknown;
  return ParamsFromFile(FileName, format);
}

bool TPixIO::ParamsFromStream(TPxStream& Stream, TIOFileType Format) {
  fAborting = true;
  if (Format == ioUnknown) Format = DetectStreamFormat(Stream);
  if (Format == ioUnknown) return Unsupported(pxwkParams);
  return ParamsFromStreamByType(Stream, Format);
}

bool TPixIO::ParamsFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType Format) {
  fAborting = true;
  if (!Buffer || BufferSize <= 0) return Unsupported(pxwkParams);
  TPxMemoryStream stream(Buffer, size_t(BufferSize));
  return ParamsFromStream(stream, Format);
}

bool TPixIO::ParamsFromStreamByType(TPxStream& Stream, TIOFileType Format) {
  TIOParams& params = Params();
  if (Format == ioBMP || Format == ioPNG || Format == ioJPEG || Format == ioTIFF) {
    // The codecs' info-only reads: nothing is allocated and the image stays as it is.
    fAborting = false;
    StartWork(pxwkParams);
    params.ResetInfo();
    TProgressRec progress = MakeProgress();
    if (Format == ioBMP) {
      std::unique_ptr<TPxMask> alpha;
      ReadBmp(Stream, nullptr, 0, true, alpha, false, true, progress, params);
    } else if (Format == ioPNG) {
      ReadPng(Stream, nullptr, params, true, progress);
    } else if (Format == ioTIFF) {
      std::unique_ptr<TPxMask> alpha;
      TTIFFLoadOptions options;
      options.ParamsOnly = options.IgnoreAlpha = true;
      LoadTIFFPage(nullptr, Stream, options, alpha, progress, params);
    } else {
      ReadJpeg(Stream, nullptr, nullptr, params.NativePixelFormat, -1, false, false, false, true,
               false, true, progress, params);
    }
    params.Filename.clear();
    params.FileType = Format;
    EndWork();
    return !fAborting;
  }
  // Other formats: a full read into a scratch image whose parameters are kept.
  TPixIO scratch;
  scratch.OwnParams().Assign(params);
  bool ok = scratch.LoadFromStream(Stream, Format);
  if (ok) params.Assign(scratch.OwnParams());
  fAborting = !ok;
  StartWork(pxwkParams);
  EndWork();
  return ok;
}

} // namespace pixkit

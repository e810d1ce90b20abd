// TPixIO core: binding, notifications, and the load, save and parameter dispatch.
#include "io/pixio.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include <optional>
#include <system_error>

#include "base/pxsafesave.h"
#include "io/pixio_table.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr size_t kFileBufferSize = 65536;

const char* const kUnknownFormat = "the format of the file is not recognised";
const char* const kBadFrameNumber = "the frame number after \"::\" is out of range";
const char* const kRemoteName = "web and device addresses cannot be read";
const char* const kNoData = "there are no data to read";

std::string NoReader(TIOFileType type) {
  return FormatReasonName(type) + ": no reader for this format";
}

std::string NoWriter(TIOFileType type) {
  return FormatReasonName(type) + ": no writer for this format";
}

// Files never carry the stream headers: the file forms turn them off while they run.
class TStreamHeadersOff {
public:
  // Restores the value found at construction rather than a plain true, so the flag returns to the
  // caller's setting even when a codec throws or the forms are nested.
  explicit TStreamHeadersOff(bool& headers) : fHeaders(headers), fSaved(headers) {
    fHeaders = false;
  }
  ~TStreamHeadersOff() { fHeaders = fSaved; }
  TStreamHeadersOff(const TStreamHeadersOff&) = delete;
  TStreamHeadersOff& operator=(const TStreamHeadersOff&) = delete;

private:
  bool& fHeaders;
  bool fSaved;
};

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
  // A name in this form is local only when a drive letter and a colon follow the four prefix
  // characters: in \\?\C:\a.png name[4] is 'C' and name[5] is ':'. Any other name with the prefix,
  // or one too short to hold a drive, counts as a device.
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
  // The last separator counts, so "a::b::3" means frame 3 of "a::b".
  size_t sep = s.rfind("::");
  if (sep == std::string::npos) return result;
  std::error_code ec;
  // The error_code form reports a failed lookup as false instead of throwing, so a name that
  // cannot be examined goes on to be split.
  if (std::filesystem::exists(fileName, ec)) return result;
  std::string tail = s.substr(sep + 2);
  bool negative = !tail.empty() && tail[0] == '-';
  std::string digits = negative ? tail.substr(1) : tail;
  // A tail that is empty or not a number leaves the whole name as the path and frame at -1.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return result;
  result.path = s.substr(0, sep);
  // Nine digits give at most 999999999, which fits an int, so stoi below cannot overflow. Ten
  // digits are refused whatever their value.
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
  // The caller keeps ownership: fOwnedBitmap stays empty and only the address is held, so Bitmap
  // must stay alive while it is bound.
  fPxBitmap = &Bitmap;
  fParams = std::make_unique<TIOParams>(fPxBitmap, true);
}

std::unique_ptr<TPixIO> TPixIO::CreateFromBitmap(TPxBitmap& Bitmap) {
  return std::make_unique<TPixIO>(Bitmap);
}

TPixIO::~TPixIO() = default;

void TPixIO::SetPxBitmap(TPxBitmap* Value) {
  // This return also protects a bitmap that is already owned: going on would destroy it in the
  // reset below and leave fPxBitmap dangling.
  if (Value == fPxBitmap) return;
  // The parameters move to the new bitmap while the old one still exists; only then is an owned
  // bitmap destroyed.
  fParams->SetAttachedBitmap(Value, true);
  fOwnedBitmap.reset();
  fPxBitmap = Value;
}

// Takes ownership. The address is read before the move empties Value, and the previously owned
// bitmap dies in the last assignment, when the parameters and fPxBitmap already point to the new
// one.
void TPixIO::SetPxBitmap(std::unique_ptr<TPxBitmap> Value) {
  fParams->SetAttachedBitmap(Value.get(), true);
  fPxBitmap = Value.get();
  fOwnedBitmap = std::move(Value);
}

// Two parameter sets exist: the bitmap's own, used while its ParamsEnabled is set, and fParams
// otherwise. The choice is made anew on each call, so a reference kept across a rebinding or a
// change of that flag may belong to the wrong set.
TIOParams& TPixIO::Params() {
  if (fPxBitmap && fPxBitmap->ParamsEnabled) return fPxBitmap->Params();
  return *fParams;
}

// ---- Helpers for the wrappers

TProgressRec TPixIO::MakeProgress() {
  // The record is tied to fAborting and fFailure, so an abort or a reason given by a codec arrives
  // in this object; the callers test fAborting after the codec returns. The record must not
  // outlive this object.
  TProgressRec progress(fAborting);
  progress.Failure = &fFailure;
  progress.Sender = this;
  progress.OnProgress = OnProgress;
  return progress;
}

void TPixIO::CheckBitmap(bool ForSaving) {
  // An empty bitmap is fine as the target of a load but has nothing to save. A missing one throws
  // in both cases.
  if (!fPxBitmap || (ForSaving && fPxBitmap->IsEmpty())) throw EPxException("Bitmap is not valid");
}

void TPixIO::StartWork(TPxWorkKind Kind) {
  (void)Kind; // no worker threads or viewer here: the kind is only informative
  fProgress = 0;
}

// Runs after failures too, so OnFinishWork says that the work has ended, not that it succeeded.
void TPixIO::EndWork() {
  fProgress = 100;
  if (OnFinishWork) OnFinishWork(this);
}

// The load entry points set fAborting in advance; it is cleared here, once decoding is really
// about to start. The old info and alpha channel are dropped so that they cannot mix with the new
// image.
void TPixIO::BeginLoad() {
  fAborting = false;
  fFailure.Clear();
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
  // Comes after the alpha channel is attached, so that a stretch takes the alpha along with the
  // pixels.
  if (!fAborting) AdjustDPI();
  TIOParams& params = Params();
  // At this level only a stream is known. LoadFromFileWith fills in the name after the loader has
  // returned, which is why it must not set it earlier.
  params.Filename.clear();
  params.FileType = FileType;
  if (fAborting) ExplainReadFailure(FileType, params);
  EndWork();
  return !fAborting;
}

void TPixIO::BeginSave(TIOFileType FileType) {
  fAborting = false;
  fFailure.Clear();
  CheckBitmap(true);
  StartWork(pxwkSave);
  if (PxGlobals().AutoSetBitDepth) Params().UpdateBitDepth(fPxBitmap->PixelFormat(), FileType);
}

void TPixIO::EndSave(TIOFileType FileType) {
  if (fAborting)
    fFailure.Set(pxfUnsupported, FormatReasonName(FileType) + ": the image could not be written");
  EndWork();
}

// Returns the bound bitmap itself when its format is accepted; otherwise it converts a copy and
// leaves the bound image as it is. Copy owns that conversion, so it must live as long as the
// returned reference is used. With the formats SaveWithPlugin passes, a px8p image is written from
// a px24RGB copy.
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
  TStreamHeadersOff headersOff(StreamHeaders);
  // The inner scope ends the buffered stream before the file stream it reads from.
  bool ok;
  {
    TPxBufferedReadStream stream(file, kFileBufferSize);
    ok = Load(stream);
  }
  if (ok) Params().Filename = FileName.string();
  return ok;
}

// Runs Save on a buffered stream over the safe writer and commits only when neither the codec, the
// stream nor the system reported a failure. The optional lets the writer be built inside a try
// block and still live until Commit.
void TPixIO::SaveToFileWith(const std::filesystem::path& FileName, TIOFileType FileType,
                            const std::function<void(TPxStream&)>& Save) {
  std::optional<TPxSafeFileWriter> writer;
  try {
    writer.emplace(FileName);
  } catch (const std::system_error& e) {
    FailWithSystemError(e.code());
    throw;
  }
  TStreamHeadersOff headersOff(StreamHeaders);
  bool written;
  {
    TPxBufferedWriteStream stream(writer->Stream());
    // Save sees only a stream, so the destination is kept here while it runs. It is cleared on
    // both ways out, so that a later save to a plain stream does not find an old path.
    fSaveTarget = FileName;
    try {
      Save(stream);
    } catch (...) {
      fSaveTarget.clear();
      throw;
    }
    fSaveTarget.clear();
    // Flushing inside the scope brings out errors on the last buffered bytes now, while the commit
    // can still be withheld.
    written = stream.Flush() && !stream.Failed();
  }
  // A write the system refused explains the failure better than what the codec made of it.
  if (writer->WriteError() != 0)
    FailWithSystemError(std::error_code(writer->WriteError(), std::generic_category()));
  if (fAborting || !written) {
    fAborting = true;
    fFailure.Set(pxfIOError, "the file could not be written");
    return; // the writer's destructor removes the temporary file; the old file stays
  }
  try {
    writer->Commit();
  } catch (const std::system_error& e) {
    FailWithSystemError(e.code());
    throw;
  }
  // The parameters take the new name and type only after Commit, so a failed save leaves those of
  // the earlier file.
  TIOParams& params = Params();
  params.Filename = FileName.string();
  params.FileType = FileType;
}

void TPixIO::FailWithSystemError(std::error_code Error) {
  fAborting = true;
  // The earlier reason is cleared first, so that the system's message takes its place.
  fFailure.Clear();
  fFailure.Set(pxfIOError, Error.message());
}

// Supplies a reason only when the codec gave none. Frame indexes start at 0: with 3 frames, index
// 3 is already past the end and gets the frame message. A count of 0 tells nothing about the
// index, so the general message is used.
void TPixIO::ExplainReadFailure(TIOFileType FileType, const TIOParams& Params) {
  if (fFailure.Failed()) return;
  const std::string name = FormatReasonName(FileType);
  const int count = Params.ImageCount(), index = Params.ImageIndex();
  if (count > 0 && index >= count) {
    fFailure.Set(pxfUnsupported, name + ": frame " + std::to_string(index) +
                                     " is past the last frame (the file holds " +
                                     std::to_string(count) + ")");
    return;
  }
  fFailure.Set(pxfMalformed, name + ": the file could not be read");
}

// The result is false in every case, so that callers can refuse a request with a single return
// statement. StartWork and EndWork run here as well, so OnFinishWork also fires for a request that
// never reached a codec.
bool TPixIO::Unsupported(TPxWorkKind Kind, std::string_view Reason) {
  StartWork(Kind);
  fAborting = true;
  if (Reason.empty())
    Reason =
        Kind == pxwkSave ? "the format cannot be written here" : "the format cannot be read here";
  fFailure.Set(pxfUnsupported, Reason);
  EndWork();
  return false;
}

// Makes the pixels square by resizing the shorter side to the resolution of the longer one. An
// image of 600 x 400 at 200 x 100 dpi gets height 400 / 100 * 200 = 800 and DpiY 200, so it still
// measures 3 by 4 inches. Resolutions below 1 count as unknown and change nothing.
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
    // Also taken for equal sides. An image of 100 x 400 at 200 x 100 dpi gets width 100 / 200 *
    // 100 = 50 and DpiX 100, so this can shrink the image as well as enlarge it.
    newWidth = int(std::trunc(double(width) / dpiX * dpiY));
    params.DpiX = dpiY;
  }
  if (newWidth < 1 || newHeight < 1 ||
      !PxImageSizeAcceptable(newWidth, newHeight, fPxBitmap->PixelFormat()))
    return;
  if (FilteredAdjustDPI) {
    // A 24-bit copy resampled with the default filter (alpha follows); an image that cannot be
    // resampled keeps its size and resolution fields as read.
    TPxBitmap filtered(*fPxBitmap);
    if (filtered.PixelFormat() != px24RGB) filtered.SetPixelFormat(px24RGB);
    if (!filtered.Resample(newWidth, newHeight, PxGlobals().DefaultResampleFilter) ||
        filtered.Width() != newWidth || filtered.Height() != newHeight) {
      params.DpiX = dpiX, params.DpiY = dpiY;
      return;
    }
    filtered.SwitchTo(*fPxBitmap);
    params.SetWidth(newWidth);
    params.SetHeight(newHeight);
    return;
  }
  // Nearest-neighbour stretch of the pixels and of the alpha channel. The resolutions come from
  // the file: when the stretched buffer cannot be had, the image is put back as it was (false).
  auto stretch = [&](TPxBitmap& image) {
    // The pixels are copied first because Allocate gives the image a new buffer; the copy is both
    // the source of the stretch and what is put back on failure.
    TPxBitmap source(image);
    int bits = source.BitCount();
    if (!image.Allocate(newWidth, newHeight, source.PixelFormat())) {
      source.SwitchTo(image);
      return false;
    }
    // The pixel indexes are copied unchanged, so they need the same palette to keep their colours.
    if (source.PixelFormat() == px8p) source.CopyPaletteTo(image);
    // Zero for a 1-bit image, whose branch below does not use it.
    int bytesPerPixel = bits / 8;
    for (int y = 0; y < newHeight; ++y) {
      // Maps 0..newHeight-1 onto the source rows: from 400 rows to 800, row 5 reads row 2 and row
      // 799 reads row 399, so the result stays inside the source. The product is taken in 64 bits
      // because two large sides can exceed an int.
      int sy = int(int64_t(y) * source.Height() / newHeight);
      const uint8_t* src = source.Scanline(sy);
      uint8_t* dst = image.Scanline(y);
      for (int x = 0; x < newWidth; ++x) {
        int sx = int(int64_t(x) * source.Width() / newWidth);
        if (bits == 1) {
          // The leftmost pixel is the highest bit: pixel 10 is in byte 1 under mask 0x20. Only the
          // one target bit is changed, since its neighbours in the byte belong to other pixels.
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
  // The alpha channel is a bitmap of its own, so it is detached and sent through the same stretch
  // separately. If the pixels could not be stretched, it goes back unchanged and still matches
  // them.
  std::unique_ptr<TPxBitmap> alpha = fPxBitmap->DetachAlphaChannel();
  const bool stretched = stretch(*fPxBitmap);
  // An alpha channel that cannot follow the pixels is dropped rather than left mismatched.
  if (alpha && (!stretched || stretch(*alpha))) fPxBitmap->ReplaceAlphaChannel(std::move(alpha));
  if (!stretched) return;
  params.SetWidth(newWidth);
  params.SetHeight(newHeight);
}

// ---- Loading

bool TPixIO::StartNamedRead(const std::filesystem::path& FileName, TPxWorkKind Kind,
                            std::filesystem::path& Path) {
  // Starts as failed, so that leaving before a codec has begun does not look like success.
  // BeginLoad, LoadWithPlugin and the info-only read clear the flag when they start.
  fAborting = true;
  fFailure.Clear();
  const TFrameName name = SplitFrameName(FileName);
  if (!name.valid) return Unsupported(Kind, kBadFrameNumber);
  if (IsRemoteName(FileName.string())) return Unsupported(Kind, kRemoteName);
  // Without a suffix the ImageIndex the caller has set stays in force.
  if (name.frame >= 0) Params().SetImageIndex(name.frame);
  Path = name.path;
  return true;
}

// Tries the type the name suggests first and looks at the content only if that fails and
// bCheckUnknown allows it. A PNG file named photo.jpg fails as JPEG, is then detected as PNG and
// loaded on the second attempt. When detection agrees with the name, the first failure stands,
// since the same reader would only fail again.
bool TPixIO::LoadFromFile(const std::filesystem::path& FileName, bool bCheckUnknown) {
  std::filesystem::path path;
  if (!StartNamedRead(FileName, pxwkLoad, path)) return false;
  TIOFileType a = UpperExtension(path) == "AVI" ? ioAVI : LoadFileTypeOf(path);
  bool result = false;
  if (a != ioUnknown) result = LoadFromFileNamed(path, a);
  if (result) return true;
  TIOFileType b = ioUnknown;
  if (bCheckUnknown) {
    b = DetectFileFormat(path, 0);
    if (b != a) return LoadFromFileNamed(path, b);
  }
  // Reached with an unknown type only when no reader was tried, so the failure must be reported
  // and the work ended here.
  if (a == ioUnknown && (!bCheckUnknown || b == ioUnknown)) {
    fAborting = true;
    fFailure.Set(pxfUnsupported, kUnknownFormat);
    EndWork();
  }
  return result;
}

bool TPixIO::LoadFromFile(const std::filesystem::path& FileName, TIOFileType FileFormat) {
  if (!fPxBitmap) return false;
  std::filesystem::path path;
  if (!StartNamedRead(FileName, pxwkLoad, path)) return false;
  // The given format is the only one tried; the content is examined only when it is ioUnknown.
  return LoadFromFileNamed(path, FileFormat);
}

bool TPixIO::LoadFromFileFormat(const std::filesystem::path& FileName, TIOFileType FileFormat) {
  return LoadFromFile(FileName, FileFormat);
}

bool TPixIO::LoadFromFileNamed(const std::filesystem::path& FileName, TIOFileType FileFormat) {
  if (!fPxBitmap) return false;
  fAborting = true;
  if (FileName.empty()) return Unsupported(pxwkLoad, "no file name was given");
  if (FileFormat == ioUnknown) FileFormat = DetectFileFormat(FileName, 0);
  if (FileFormat == ioUnknown) return Unsupported(pxwkLoad, kUnknownFormat);
  CheckBitmap(false);
  const TPxFileFormatInfo* info = FileFormatInfo(FileFormat);
  // Formats registered as not internal go to their plug-in. A code without a registry entry goes
  // on to the format table, which refuses it when it has no reader.
  if (info && !info->InternalFormat) return LoadWithPlugin(nullptr, FileName, FileFormat);
  return LoadFromFileByType(FileName, FileFormat);
}

bool TPixIO::LoadFromFileByType(const std::filesystem::path& FileName, TIOFileType FileFormat) {
  fFailure.Clear(); // the reason of an earlier attempt no longer applies
  const TPxFormatRow* row = FindFormatRow(FileFormat);
  if (!row || !row->Load) return Unsupported(pxwkLoad, NoReader(FileFormat));
  return LoadFromFileWith(FileName, [&](TPxStream& s) { return row->Load(*this, s); });
}

bool TPixIO::LoadFromStream(TPxStream& Stream, TIOFileType FileFormat) {
  if (!fPxBitmap) return false;
  fAborting = true;
  fFailure.Clear();
  if (FileFormat == ioUnknown) FileFormat = DetectStreamFormat(Stream);
  if (FileFormat == ioUnknown) return Unsupported(pxwkLoad, kUnknownFormat);
  CheckBitmap(false);
  const TPxFileFormatInfo* info = FileFormatInfo(FileFormat);
  if (info && !info->InternalFormat) return LoadWithPlugin(&Stream, {}, FileFormat);
  return LoadFromStreamByType(Stream, FileFormat);
}

bool TPixIO::LoadFromStreamFormat(TPxStream& Stream, TIOFileType FileFormat) {
  return LoadFromStream(Stream, FileFormat);
}

bool TPixIO::LoadFromStreamByType(TPxStream& Stream, TIOFileType FileFormat) {
  fFailure.Clear(); // the reason of an earlier attempt no longer applies
  const TPxFormatRow* row = FindFormatRow(FileFormat);
  if (!row || !row->Load) return Unsupported(pxwkLoad, NoReader(FileFormat));
  return row->Load(*this, Stream);
}

// Reads from Stream when there is one and otherwise opens FileName. The parameters are reset
// before the reader is looked up, so a missing reader does not leave the name and type of an
// earlier image behind.
bool TPixIO::LoadWithPlugin(TPxStream* Stream, const std::filesystem::path& FileName,
                            TIOFileType FileFormat) {
  const TPxFileFormatInfo* info = FileFormatInfo(FileFormat);
  TIOParams& params = Params();
  params.ResetInfo();
  params.Filename.clear();
  params.FileType = ioUnknown;
  if (!info || !info->ReadFunction) return Unsupported(pxwkLoad, NoReader(FileFormat));
  TPxReadFunction read = info->ReadFunction; // the entry may be unregistered meanwhile
  StartWork(pxwkLoad);
  fAborting = false;
  fFailure.Clear();
  // Set before the call, so the plug-in can see the name and type in the parameters. For a stream
  // the name is empty.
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
  if (fAborting) ExplainReadFailure(FileFormat, params);
  EndWork();
  return !fAborting;
}

bool TPixIO::LoadFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType Format) {
  if (!fPxBitmap) return false;
  fAborting = true;
  fFailure.Clear();
  // The size is checked before the cast below, where a negative value would turn into a huge
  // size_t.
  if (!Buffer || BufferSize <= 0) return Unsupported(pxwkLoad, kNoData);
  TPxMemoryStream stream(Buffer, size_t(BufferSize));
  return LoadFromStream(stream, Format);
}

// ---- Saving

void TPixIO::SaveToFile(const std::filesystem::path& FileName, TIOFileType ImageFormat) {
  if (FileName.empty()) return;
  fFailure.Clear();
  // The type is chosen in order: from the file name, from the type in the parameters, which a load
  // or an earlier save left there, and finally JPEG. A name that gives no type after loading a PNG
  // is thus saved as PNG.
  if (ImageFormat < 1) ImageFormat = SaveFileTypeOf(FileName);
  if (ImageFormat < 1) ImageFormat = Params().FileType;
  if (ImageFormat < 1) ImageFormat = ioJPEG;
  SaveToFileByType(FileName, ImageFormat);
}

void TPixIO::SaveToFileByType(const std::filesystem::path& FileName, TIOFileType FileType) {
  fFailure.Clear(); // the reason of an earlier attempt no longer applies
  // A writer in the format table takes precedence over a registered plug-in.
  if (const TPxFormatRow* row = FindFormatRow(FileType); row && row->Save) {
    SaveToFileWith(FileName, FileType, [&](TPxStream& s) { row->Save(*this, s); });
    return;
  }
  const TPxFileFormatInfo* info = FileFormatInfo(FileType);
  // Checked before SaveToFileWith, so that a format without a writer does not start a temporary
  // file.
  if (!info || !info->WriteFunction || info->InternalFormat) {
    Unsupported(pxwkSave, NoWriter(FileType)); // cursors, camera raw, unknown codes
    return;
  }
  SaveToFileWith(FileName, FileType, [&](TPxStream& s) { SaveWithPlugin(s, FileType); });
}

void TPixIO::SaveWithPlugin(TPxStream& Stream, TIOFileType FileType) {
  // Looked up here as well, because the registry entry is needed for the function. That function
  // is copied, as in LoadWithPlugin, so that the call does not depend on the entry staying
  // registered.
  const TPxFileFormatInfo* info = FileFormatInfo(FileType);
  if (!info || !info->WriteFunction) {
    Unsupported(pxwkSave, NoWriter(FileType));
    return;
  }
  TPxWriteFunction write = info->WriteFunction;
  BeginSave(FileType);
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap& image = BitmapForWriting(copy, {px1g, px24RGB}, px24RGB);
  TProgressRec progress = MakeProgress();
  // The stream may already hold data, so output is judged against this position and not against 0.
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
  // Either sign of output is enough: a plug-in that starts at 100, writes 40 bytes and seeks back
  // leaves the position at 100 but the size at 140.
  if (Stream.Position() <= start && Stream.Size() <= start) fAborting = true; // nothing written
  EndSave(FileType);
}

void TPixIO::SaveToStream(TPxStream& Stream, TIOFileType FileType) {
  fFailure.Clear();
  SaveToStreamByType(Stream, FileType);
}

// Chooses the writer as SaveToFileByType does, but writes directly to the caller's stream. There
// is no temporary file, StreamHeaders stays as set, and nothing here takes back what a failed save
// has already written.
bool TPixIO::SaveToStreamByType(TPxStream& Stream, TIOFileType FileType) {
  fFailure.Clear(); // the reason of an earlier attempt no longer applies
  if (const TPxFormatRow* row = FindFormatRow(FileType); row && row->Save) {
    row->Save(*this, Stream);
  } else if (const TPxFileFormatInfo* info = FileFormatInfo(FileType);
             info && !info->InternalFormat && info->WriteFunction) {
    SaveWithPlugin(Stream, FileType);
  } else {
    Unsupported(pxwkSave, NoWriter(FileType));
  }
  return !fAborting;
}

// ---- Parameters only

bool TPixIO::ParamsFromFile(const std::filesystem::path& FileName, TIOFileType Format) {
  std::filesystem::path path;
  if (!StartNamedRead(FileName, pxwkParams, path)) return false;
  if (FileName.empty()) return Unsupported(pxwkParams, "no file name was given");
  if (Format == ioUnknown) Format = DetectFileFormat(path, 0);
  if (Format == ioUnknown) return Unsupported(pxwkParams, kUnknownFormat);
  TPxFileStream file(path, fmOpenRead);
  bool ok;
  {
    TPxBufferedReadStream stream(file, kFileBufferSize);
    ok = ParamsFromStreamByType(stream, Format);
  }
  // Set last because the read into the parameters does not know the path. The frame suffix is left
  // out: for "a.gif::2" the name becomes "a.gif".
  if (ok) Params().Filename = path.string();
  return ok;
}

bool TPixIO::ParamsFromFile(const std::filesystem::path& FileName, bool bUseExtension) {
  // The suffix is removed before the extension is looked up, otherwise "a.gif::2" would not be
  // seen as a GIF. The full name is passed on, since the other overload needs the frame number.
  TIOFileType format = bUseExtension ? LoadFileTypeOf(SplitFrameName(FileName).path) : ioUnknown;
  return ParamsFromFile(FileName, format);
}

bool TPixIO::ParamsFromStream(TPxStream& Stream, TIOFileType Format) {
  fAborting = true;
  fFailure.Clear();
  if (Format == ioUnknown) Format = DetectStreamFormat(Stream);
  if (Format == ioUnknown) return Unsupported(pxwkParams, kUnknownFormat);
  return ParamsFromStreamByType(Stream, Format);
}

bool TPixIO::ParamsFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType Format) {
  fAborting = true;
  fFailure.Clear();
  if (!Buffer || BufferSize <= 0) return Unsupported(pxwkParams, kNoData);
  TPxMemoryStream stream(Buffer, size_t(BufferSize));
  return ParamsFromStream(stream, Format);
}

bool TPixIO::ParamsFromStreamByType(TPxStream& Stream, TIOFileType Format) {
  TIOParams& params = Params();
  const TPxFormatRow* row = FindFormatRow(Format);
  // A module's reader is preferred because it avoids decoding the pixels; without one the code
  // falls through to a complete load.
  if (row && row->Module && row->Module->ReadInfo) {
    // The module's info-only read: nothing is allocated and the image stays as it is.
    fAborting = false;
    fFailure.Clear();
    StartWork(pxwkParams);
    params.ResetInfo();
    TProgressRec progress = MakeProgress();
    row->Module->ReadInfo(Stream, params, progress);
    params.Filename.clear();
    params.FileType = Format;
    if (fAborting) ExplainReadFailure(Format, params);
    EndWork();
    return !fAborting;
  }
  // Formats without one (and plug-ins): a full read into a scratch image whose parameters are
  // kept.
  TPixIO scratch;
  // The scratch object starts with the current parameters, so that settings such as the frame
  // index apply to its read. It has its own bitmap, so the bound image is not touched.
  scratch.OwnParams().Assign(params);
  bool ok = scratch.LoadFromStream(Stream, Format);
  // After a failure the parameters keep their earlier values; only the flag and the reason are
  // taken over.
  if (ok) params.Assign(scratch.OwnParams());
  fAborting = !ok;
  fFailure = scratch.LastFailure();
  // The scratch object has no event handlers, so the end of the work is announced from this
  // object.
  StartWork(pxwkParams);
  EndWork();
  return ok;
}

} // namespace pixkit

// Format registry, extension tables and content detection.
#include "io/pixio_formats.h"

#include "io/pixio_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

namespace pixkit {

namespace {

// The two literals are joined by the compiler, so the semicolon that ends the first one is what
// keeps CS1 and DC2 apart. The items must be upper case, since InList compares them exactly.
const char* const kRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;"
    "DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast matters: toupper on a negative char value is undefined, and bytes above 127 are
  // negative where char is signed.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits at semicolons and drops empty pieces: "A;;B" gives A and B, and an empty list gives no
// items.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) items.emplace_back(list.substr(start, end - start));
    // When no semicolon is left, end is the list size, so start becomes size + 1 and the loop
    // condition ends the walk.
    start = end + 1;
  }
  return items;
}

// Upper-case extension without the dot: "photo.Jpg" -> "JPG", ".png" -> "PNG", "tif" -> "TIF".
std::string ExtensionKey(std::string_view nameOrExtension) {
  size_t dot = nameOrExtension.rfind('.');
  size_t slash = nameOrExtension.find_last_of('/');
  // A dot counts when it comes after the last slash: "scan.v2/page" has its dot in the folder name
  // and so yields no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    return Upper(nameOrExtension.substr(dot + 1));
  if (slash != std::string_view::npos) return {}; // a file name without extension
  // With neither dot nor slash the whole text is taken as the extension. This lets callers pass a
  // key that ExtensionOfPath has already stripped.
  return Upper(nameOrExtension);
}

// Follows std::filesystem rules, which differ from ExtensionKey for a leading dot: ".png" counts
// as a name without extension here and gives "". "a.tar.gz" gives "GZ".
std::string ExtensionOfPath(const std::filesystem::path& fileName) {
  std::string ext = fileName.extension().string();
  return ext.empty() ? std::string() : Upper(ext.substr(1));
}

// The key must already be upper case. An empty key matches nothing, so files without an extension
// never hit an entry.
bool InList(const std::string& key, std::string_view list) {
  if (key.empty()) return false;
  for (const std::string& item : SplitList(list))
    if (item == key) return true;
  return false;
}

// ---- The registry

struct TRegistry {
  // Guards entries. The mutex is not recursive, so code that holds it must not call the public
  // registry functions.
  std::mutex lock;
  // Entries are held by pointer so that their addresses stay put when the vector grows;
  // FileFormatInfo hands such addresses out.
  std::vector<std::unique_ptr<TPxFileFormatInfo>> entries;
};

// Runs while the registry is being built, before another thread can reach it, and so takes no
// lock. Formats without extensions pass "", not null, because the pointer is assigned to a
// std::string.
void AddBuiltIn(TRegistry& r, TIOFileType type, const char* name, const char* extensions,
                bool canRead, bool canWrite) {
  auto info = std::make_unique<TPxFileFormatInfo>();
  info->FileType = type;
  info->FullName = name;
  info->Extensions = extensions;
  info->InternalFormat = true;
  // Built-in formats are dispatched by TPixIO: the callbacks only mark the capability.
  if (canRead) info->ReadFunction = [](TPxStream&, TPxBitmap&, TIOParams&, bool, TProgressRec&) {};
  // Even an empty lambda makes the std::function non-null, which is what CanWrite tests. Calling
  // it would write nothing.
  if (canWrite) info->WriteFunction = [](TPxStream&, TPxBitmap&, TIOParams&, TProgressRec&) {};
  // Claims no stream; TryPlugins passes over internal entries anyway.
  info->TryFunction = [](TPxStream&, TIOFileType) { return false; };
  r.entries.push_back(std::move(info));
}

// Built on first use, which C++ guarantees to happen once even with several threads. The object is
// never deleted, so it can still be used while other static objects are being destroyed.
TRegistry& Registry() {
  static TRegistry* registry = [] {
    auto* r = new TRegistry;
    // Order matters twice. FindByExtension returns the first entry that lists an extension, and
    // the first extension of an entry is the one SuitableExtension offers, so ioTIFF is given
    // "tiff" and ioJPEG "jpeg".
    AddBuiltIn(*r, ioTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", true, true);
    AddBuiltIn(*r, ioGIF, "GIF Image", "GIF", true, true);
    AddBuiltIn(*r, ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true);
    AddBuiltIn(*r, ioPCX, "PaintBrush", "PCX", true, true);
    AddBuiltIn(*r, ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true);
    // With an empty list this entry can be found by its code but not by a file name.
    AddBuiltIn(*r, ioBMPRAW, "Raw Bitmap", "", true, true);
    AddBuiltIn(*r, ioICO, "Windows Icon", "ICO", true, true);
    AddBuiltIn(*r, ioCUR, "Windows Cursor", "CUR", true, false);
    AddBuiltIn(*r, ioPNG, "Portable Network Graphics", "PNG", true, true);
    AddBuiltIn(*r, ioDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true);
    AddBuiltIn(*r, ioWMF, "Windows Metafile", "WMF", true, false);
    AddBuiltIn(*r, ioEMF, "Enhanced Metafile", "EMF", true, false);
    AddBuiltIn(*r, ioTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true);
    AddBuiltIn(*r, ioPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true);
    AddBuiltIn(*r, ioWBMP, "Wireless Bitmap", "WBMP", true, true);
    AddBuiltIn(*r, ioJP2, "JPEG2000", "JP2", true, true);
    AddBuiltIn(*r, ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true);
    AddBuiltIn(*r, ioPS, "PostScript", "PS;EPS", false, true);
    AddBuiltIn(*r, ioPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, true);
    AddBuiltIn(*r, ioDCX, "Multipage PCX", "DCX", true, true);
    AddBuiltIn(*r, ioRAW, "Camera Raw Image", kRawExtensions, true, false);
    AddBuiltIn(*r, ioPSD, "Photoshop PSD", "PSD;PSB", true, true);
    AddBuiltIn(*r, ioPXV, "Vector Objects File", "PXV", true, true);
    AddBuiltIn(*r, ioALL, "Vector Advanced File", "ALL", true, true);
    AddBuiltIn(*r, ioPXN, "Pixkit Layers", "PXN;PIXKIT;LYR", true, true);
    AddBuiltIn(*r, ioSVG, "Scalable Vector Graphics", "SVG", true, true);
    // HD Photo, DDS, HEIF and "Other Windows Images" belong to a platform codec service, which
    // does not exist here; without it WebP is registered read-write.
    AddBuiltIn(*r, ioWEBP, "WebP", "WEBP", true, true);
    return r;
  }();
  return *registry;
}

// The caller must hold the lock of r.
const TPxFileFormatInfo* FindByType(TRegistry& r, TIOFileType type) {
  for (const auto& e : r.entries)
    if (e->FileType == type) return e.get();
  return nullptr;
}

// Also needs the lock held by the caller. If two entries list the same extension, the earlier one
// wins, so a newly added plug-in cannot take over an extension that an existing entry claims.
const TPxFileFormatInfo* FindByExtension(TRegistry& r, const std::string& key) {
  if (key.empty()) return nullptr;
  for (const auto& e : r.entries)
    if (InList(key, e->Extensions)) return e.get();
  return nullptr;
}

TIOFileType TryPlugins(TPxProbe& p) {
  // The tests are copied under the lock and run after it is released. A plug-in test may therefore
  // call the registry itself without a deadlock, and its entry may be removed meanwhile without
  // harm to the copy.
  std::vector<std::pair<TIOFileType, TPxTryFunction>> tests;
  {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    for (const auto& e : r.entries)
      if (!e->InternalFormat && e->TryFunction) tests.emplace_back(e->FileType, e->TryFunction);
  }
  for (auto& [type, test] : tests) {
    // The first plug-in to accept wins, in registry order.
    if (test(p.AtBase(), type)) return type;
  }
  return ioUnknown;
}

// Walks the detection steps in order and stops at the first match, so the position of a step
// decides between formats whose tests would both accept. A step without a Test marks the point
// where plug-ins get their turn.
TIOFileType DetectFromProbe(TPxProbe& p) {
  for (const TPxDetectStep& step : DetectionOrder()) {
    if (!step.Test) {
      // ioUnknown is 0, so the condition holds just when a plug-in recognised the content;
      // otherwise the walk goes on with the later steps.
      if (TIOFileType plugin = TryPlugins(p)) return plugin;
    } else if (step.Test(p)) {
      return step.FileType;
    }
  }
  return ioUnknown;
}

const char* const kMediaExtensions = "MPEG;MPG;MP4;MKV";

} // namespace

// ---- Registry access

const TPxFileFormatInfo* FileFormatInfo(TIOFileType FileType) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  // The lock ends with this return and does not protect the entry itself. Whoever uses the pointer
  // must make sure that the entry is not removed or replaced meanwhile.
  return FindByType(r, FileType);
}

const TPxFileFormatInfo* FileFormatInfoOf(std::string_view Extension) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  return FindByExtension(r, ExtensionKey(Extension));
}

// Returns copies made under the lock, so the list stays usable whatever is registered or removed
// later.
std::vector<TPxFileFormatInfo> FileFormatList() {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  std::vector<TPxFileFormatInfo> list;
  for (const auto& e : r.entries) list.push_back(*e);
  return list;
}

int FileFormatExtensionCount(TIOFileType FileType) {
  const TPxFileFormatInfo* info = FileFormatInfo(FileType);
  // An unknown code and an entry with an empty list both give 0.
  return info ? int(SplitList(info->Extensions).size()) : 0;
}

std::string FileFormatExtension(TIOFileType FileType, int Index) {
  const TPxFileFormatInfo* info = FileFormatInfo(FileType);
  if (!info || Index < 0) return {};
  std::vector<std::string> items = SplitList(info->Extensions);
  // For ioTGA, index 0 gives "TARGA" and index 4 gives "VST"; index 5 is past the end and gives
  // "".
  return size_t(Index) < items.size() ? items[size_t(Index)] : std::string();
}

std::string UpperExtension(const std::filesystem::path& FileName) {
  std::string ext = FileName.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return Upper(ext);
}

std::string SuitableExtension(TIOFileType FileType) {
  return Lower(FileFormatExtension(FileType, 0));
}

void RegisterFileFormat(const TPxFileFormatInfo& Info) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  auto entry = std::make_unique<TPxFileFormatInfo>(Info);
  // Stored upper case because lookups fold the searched key and then compare exactly; a lower-case
  // item would never be found.
  entry->Extensions = Upper(Info.Extensions);
  for (auto& e : r.entries) {
    if (e->FileType == Info.FileType) {
      // The replacement keeps the old entry's place in the order. The old object is destroyed
      // here, so pointers obtained earlier for this code end with it.
      e = std::move(entry);
      return;
    }
  }
  r.entries.push_back(std::move(entry));
}

// Built-in entries can be removed as well; the code is not checked for InternalFormat. Pointers to
// the removed entry become invalid.
bool UnregisterFileFormat(TIOFileType FileType) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  auto it = std::find_if(r.entries.begin(), r.entries.end(),
                         [&](const auto& e) { return e->FileType == FileType; });
  if (it == r.entries.end()) return false;
  r.entries.erase(it);
  return true;
}

// ---- Extension tables

TIOFileType LoadFileTypeOf(const std::filesystem::path& FileName) {
  std::string key = ExtensionOfPath(FileName);
  // The registry is asked before the video names below, so a plug-in that registers MP4 is chosen
  // instead of ioMPEG.
  if (const TPxFileFormatInfo* info = FileFormatInfoOf(key); info && !key.empty())
    return info->FileType;
  if (InList(key, kMediaExtensions)) return ioMPEG;
  if (key == "WMV") return ioWMV;
  return ioUnknown;
}

// The table comes before the registry, so a plug-in cannot redirect an extension listed here,
// unlike in LoadFileTypeOf. A row with ioUnknown ends the search too: "a.zip" gives 0 even when a
// plug-in has registered ZIP. The result does not promise a writer: "a.cur" gives ioCUR, which the
// registry marks as read only.
TIOFileType SaveFileTypeOf(const std::filesystem::path& FileName) {
  // Tested in this order. PDF, archives and video have no engine here: they give 0.
  static const std::pair<const char*, TIOFileType> kTable[] = {
      {"JPEG;JPG;JPE;JIF;JFIF", ioJPEG},
      {"JP2", ioJP2},
      {"J2K;JPC;J2C", ioJ2K},
      {"PCX", ioPCX},
      {"DCX", ioDCX},
      {"GIF", ioGIF},
      {"TIFF;TIF;FAX;G3F;G3N", ioTIFF},
      {"PNG", ioPNG},
      {"BMP;DIB;RLE", ioBMP},
      {"TARGA;TGA;VDA;ICB;VST", ioTGA},
      {"PXM;PBM;PGM;PPM", ioPXM},
      {"ICO", ioICO},
      {"WBMP", ioWBMP},
      {"PS;EPS", ioPS},
      {"PDF;PDFA;EPDF", ioUnknown},
      {"PSD;PSB", ioPSD},
      {"HDP;WDP;JXR", ioHDP},
      {"DDS", ioDDS},
      {"HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF;AVIFS", ioHEIF},
      {"7Z;TAR;ZIP;ZIPX;BZIP2;BZ2;GZIP;CAB;RAR;EPUB;ISO;CHM;LZH", ioUnknown},
      {"WEBP", ioWEBP},
      {"DICOM;DCM;DIC;V2", ioDICOM},
      {"ALL", ioALL},
      {"PXN;PIXKIT;LYR", ioPXN},
      {"CUR", ioCUR},
      {"EMF", ioEMF},
      {"WMF", ioWMF},
      {"PXV", ioPXV},
      {"SVG", ioSVG},
      {kRawExtensions, ioRAW},
      {"AVI", ioUnknown},
  };
  std::string key = ExtensionOfPath(FileName);
  if (key.empty()) return ioUnknown;
  for (const auto& [list, type] : kTable)
    if (InList(key, list)) return type;
  // Reached just for extensions the table does not list, which is how a plug-in's own extension
  // gets its code.
  if (const TPxFileFormatInfo* info = FileFormatInfoOf(key)) return info->FileType;
  return ioUnknown;
}

// Works in three guarded steps: note the position, detect, go back. Each has its own catch so that
// a failed detection still restores the position.
TIOFileType DetectStreamFormat(TPxStream& Stream) {
  int64_t start = 0;
  try {
    start = Stream.Position();
  } catch (...) {
    return ioUnknown;
  }
  TIOFileType result = ioUnknown;
  try {
    TPxProbe p(Stream);
    result = DetectFromProbe(p);
  } catch (...) {
    result = ioUnknown;
  }
  try {
    // A failure to seek back is swallowed and the detected format is still returned.
    Stream.Seek(start);
  } catch (...) {
  }
  return result;
}

TIOFileType DetectFileFormat(const std::filesystem::path& FileName, int Mode) {
  if (FileName.empty()) return ioUnknown;
  std::error_code ec;
  // The error_code form reports trouble through ec instead of throwing; a folder or a missing path
  // gives false and so ioUnknown.
  if (!std::filesystem::is_regular_file(FileName, ec)) return ioUnknown;
  TIOFileType r;
  try {
    TPxFileStream file(FileName, fmOpenRead);
    r = DetectStreamFormat(file);
  } catch (...) {
    return ioUnknown;
  }
  std::string key = ExtensionOfPath(FileName);
  const TPxFileFormatInfo* e = FileFormatInfoOf(key);
  if (key.empty()) e = nullptr;
  // Many camera raw formats are built on TIFF, so content alone reports ioTIFF for them. The
  // extension settles it: "shot.nef" with TIFF content gives ioRAW in every mode, while ioOTHERWIC
  // content is treated this way outside mode 0 alone.
  if (e && e->FileType == ioRAW) {
    if (r == ioTIFF || (r == ioOTHERWIC && Mode != 0)) return ioRAW;
  }
  // A plug-in's extension overrides the content in every mode, mode 0 included.
  if (e && !e->InternalFormat) return e->FileType;
  // Example for a file named a.png that holds JPEG data: mode 0 gives ioJPEG, mode 1 gives
  // ioUnknown. Unrecognised content skips this block and comes out as ioUnknown at the end.
  if (Mode == 1 && r != ioUnknown) {
    bool iconPair =
        (r == ioICO || r == ioCUR) && e && (e->FileType == ioICO || e->FileType == ioCUR);
    if (iconPair) return e->FileType;
    // An extension without an entry cannot confirm the content. AVI is the exception, as it has no
    // built-in entry but is accepted when name and content agree.
    if (!e) return (r == ioAVI && key == "AVI") ? r : ioUnknown;
    if (r != e->FileType) return ioUnknown;
  }
  // Mode 2 lets the name fill in for silent content but never overrules content that was
  // recognised.
  if (Mode == 2 && r == ioUnknown && e) return e->FileType;
  return r;
}

// ---- Dialog registration list

std::vector<TPxPictureFormat> PictureFormats() {
  // A fixed list, separate from the registry: registering a plug-in does not add to it. Each
  // extension becomes its own pair, so the TIFF row yields five pairs with the same description.
  static const std::pair<const char*, const char*> kGroups[] = {
      {"TIF;TIFF;FAX;G3N;G3F", "TIFF Image"},
      {"GIF", "GIF Image"},
      {"JPG;JPEG;JPE", "JPEG Image"},
      {"PCX", "PaintBrush"},
      {"DIB;RLE", "Windows Bitmap"},
      {"PNG", "Portable Network Graphics"},
      {"TGA;TARGA;VDA;ICB;VST;PIX", "Targa Image"},
      {"PXM;PPM;PGM;PBM", "Portable Pixmap, Greymap, Bitmap"},
      {"JP2", "JPEG2000"},
      {"J2K;JPC;J2C", "JPEG2000 Code Stream"},
      {"PSD", "Adobe PSD"},
      {"PXN", "Pixkit Image"},
  };
  std::vector<TPxPictureFormat> list;
  for (const auto& [extensions, description] : kGroups)
    for (const std::string& ext : SplitList(extensions)) list.push_back({ext, description});
  return list;
}

} // namespace pixkit

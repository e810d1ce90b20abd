// Format registry, extension tables and content detection.
#include "io/pixio_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

namespace pixkit {

namespace {

const char* const kRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;"
    "DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Upper-case extension without the dot: "photo.Jpg" -> "JPG", ".png" -> "PNG", "tif" -> "TIF".
std::string ExtensionKey(std::string_view nameOrExtension) {
  size_t dot = nameOrExtension.rfind('.');
  size_t slash = nameOrExtension.find_last_of('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    return Upper(nameOrExtension.substr(dot + 1));
  if (slash != std::string_view::npos) return {}; // a file name without extension
  return Upper(nameOrExtension);
}

std::string ExtensionOfPath(const std::filesystem::path& fileName) {
  std::string ext = fileName.extension().string();
  return ext.empty() ? std::string() : Upper(ext.substr(1));
}

bool InList(const std::string& key, std::string_view list) {
  if (key.empty()) return false;
  for (const std::string& item : SplitList(list))
    if (item == key) return true;
  return false;
}

// ---- The registry

struct TRegistry {
  std::mutex lock;
  std::vector<std::unique_ptr<TPxFileFormatInfo>> entries;
};

void AddBuiltIn(TRegistry& r, TIOFileType type, const char* name, const char* extensions,
                bool canRead, bool canWrite) {
  auto info = std::make_unique<TPxFileFormatInfo>();
  info->FileType = type;
  info->FullName = name;
  info->Extensions = extensions;
  info->InternalFormat = true;
  // Built-in formats are dispatched by TPixIO: the callbacks only mark the capability.
  if (canRead) info->ReadFunction = [](TPxStream&, TPxBitmap&, TIOParams&, bool, TProgressRec&) {};
  if (canWrite) info->WriteFunction = [](TPxStream&, TPxBitmap&, TIOParams&, TProgressRec&) {};
  info->TryFunction = [](TPxStream&, TIOFileType) { return false; };
  r.entries.push_back(std::move(info));
}

TRegistry& Registry() {
  static TRegistry* registry = [] {
    auto* r = new TRegistry;
    AddBuiltIn(*r, ioTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", true, true);
    AddBuiltIn(*r, ioGIF, "GIF Image", "GIF", true, true);
    AddBuiltIn(*r, ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true);
    AddBuiltIn(*r, ioPCX, "PaintBrush", "PCX", true, true);
    AddBuiltIn(*r, ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true);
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

const TPxFileFormatInfo* FindByType(TRegistry& r, TIOFileType type) {
  for (const auto& e : r.entries)
    if (e->FileType == type) return e.get();
  return nullptr;
}

const TPxFileFormatInfo* FindByExtension(TRegistry& r, const std::string& key) {
  if (key.empty()) return nullptr;
  for (const auto& e : r.entries)
    if (InList(key, e->Extensions)) return e.get();
  return nullptr;
}

// ---- Content probing

// Reads from a fixed base position of the stream; every read is bounds-checked.
class TProbe {
public:
  explicit TProbe(TPxStream& stream) : fStream(stream) {
    fBase = stream.Position();
    int64_t total = stream.Size();
    fSize = total > fBase ? total - fBase : 0;
    fHeadLen = size_t(std::min<int64_t>(fSize, int64_t(fHead.size())));
    fStream.Seek(fBase);
    fHeadLen = fStream.Read(fHead.data(), fHeadLen);
  }

  int64_t Size() const { return fSize; }
  // Bytes of the first 512 bytes of the stream (fewer for a short stream).
  const uint8_t* Head() const { return fHead.data(); }
  size_t HeadLen() const { return fHeadLen; }
  bool HeadHas(size_t offset, std::string_view text) const {
    return offset + text.size() <= fHeadLen &&
           std::memcmp(fHead.data() + offset, text.data(), text.size()) == 0;
  }
  int HeadByte(size_t offset) const { return offset < fHeadLen ? fHead[offset] : -1; }
  uint16_t HeadLE16(size_t o) const { return uint16_t(HeadByte(o) | HeadByte(o + 1) << 8); }
  uint32_t HeadLE32(size_t o) const {
    return uint32_t(HeadLE16(o)) | uint32_t(HeadLE16(o + 2)) << 16;
  }
  uint16_t HeadBE16(size_t o) const { return uint16_t(HeadByte(o) << 8 | HeadByte(o + 1)); }
  uint32_t HeadBE32(size_t o) const { return uint32_t(HeadBE16(o)) << 16 | HeadBE16(o + 2); }
  // The first five bytes read as text up to the first zero byte.
  std::string HeadText5() const {
    std::string s;
    for (size_t i = 0; i < 5 && i < fHeadLen && fHead[i] != 0; ++i) s += char(fHead[i]);
    return s;
  }

  // Reads count bytes at offset from the base; false when they are not all there.
  bool ReadAt(int64_t offset, void* buffer, size_t count) {
    if (offset < 0 || int64_t(count) > fSize || offset > fSize - int64_t(count)) return false;
    if (offset + int64_t(count) <= int64_t(fHeadLen)) {
      std::memcpy(buffer, fHead.data() + offset, count);
      return true;
    }
    fStream.Seek(fBase + offset);
    return fStream.Read(buffer, count) == count;
  }

  TPxStream& Stream() { return fStream; }
  // The stream, placed back at the base position.
  TPxStream& AtBase() {
    fStream.Seek(fBase);
    return fStream;
  }
  int64_t Base() const { return fBase; }

private:
  TPxStream& fStream;
  int64_t fBase = 0;
  int64_t fSize = 0;
  std::array<uint8_t, 512> fHead{};
  size_t fHeadLen = 0;
};

// The first directory of a TIFF-style header: tag -> (type, count, value of a short/long).
struct TTiffEntry {
  uint16_t tag = 0, type = 0;
  uint64_t count = 0, value = 0;
};

struct TTiffDirectory {
  std::vector<TTiffEntry> entries;
  const TTiffEntry* Find(uint16_t tag) const {
    for (const auto& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
};

// Reads the header and first directory; false when they are not a readable TIFF structure.
bool ReadTiffDirectory(TProbe& p, TTiffDirectory& dir) {
  if (p.Size() <= 20) return false;
  bool little;
  if (p.HeadHas(0, "II"))
    little = true;
  else if (p.HeadHas(0, "MM"))
    little = false;
  else
    return false;
  auto get = [little](const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[little ? n - 1 - i : i];
    return v;
  };
  const uint8_t* h = p.Head();
  uint64_t version = get(h + 2, 2);
  bool big = version == 43;
  uint64_t offset;
  if (big) {
    if (p.HeadLen() < 16 || get(h + 4, 2) != 8 || get(h + 6, 2) != 0) return false;
    offset = get(h + 8, 8);
  } else {
    offset = get(h + 4, 4);
  }
  if (offset == 0 || offset >= uint64_t(p.Size())) return false;
  uint8_t countBytes[8];
  int countLen = big ? 8 : 2;
  if (!p.ReadAt(int64_t(offset), countBytes, size_t(countLen))) return false;
  uint64_t count = get(countBytes, countLen);
  size_t entryLen = big ? 20 : 12;
  // The directory must lie inside the stream.
  if (count == 0 || count > uint64_t(p.Size()) / entryLen) return false;
  std::vector<uint8_t> raw(size_t(count) * entryLen);
  if (!p.ReadAt(int64_t(offset) + countLen, raw.data(), raw.size())) return false;
  dir.entries.resize(size_t(count));
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = raw.data() + i * entryLen;
    TTiffEntry& t = dir.entries[i];
    t.tag = uint16_t(get(e, 2));
    t.type = uint16_t(get(e + 2, 2));
    t.count = get(e + 4, big ? 8 : 4);
    const uint8_t* v = e + (big ? 12 : 8);
    t.value = t.type == 3 ? get(v, 2) : get(v, 4); // short or long held in the value field
  }
  return true;
}

bool IsValidTiff(const TTiffDirectory& dir) {
  return dir.Find(256) && dir.Find(257);
}

bool IsCameraRawTiff(const TTiffDirectory& dir) {
  if (const TTiffEntry* e = dir.Find(50706); e && e->type == 1 && e->count == 4) return true;
  if (const TTiffEntry* e = dir.Find(262);
      e && e->type == 3 && e->count == 1 && (e->value == 32803 || e->value == 34892))
    return true;
  if (dir.Find(330) && dir.Find(37398)) {
    const TTiffEntry* w = dir.Find(256);
    const TTiffEntry* h = dir.Find(257);
    if (w && h && w->value < 200 && h->value < 200) return true;
  }
  return false;
}

bool IsHdPhoto(TProbe& p) {
  if (!p.HeadHas(0, "II")) return false;
  TTiffDirectory dir;
  if (!ReadTiffDirectory(p, dir)) return false;
  for (uint16_t tag : {48256, 48257, 48129, 48320, 48321})
    if (!dir.Find(tag)) return false;
  return true;
}

bool IsDicom(TProbe& p) {
  return p.HeadHas(128, "DICM");
}

// Header test for an icon (type 1) or cursor (type 2) directory.
bool IconDirectory(TProbe& p, int type) {
  if (p.Size() < 23) return false;
  if (p.HeadLE16(0) != 0 || p.HeadLE16(2) != type) return false;
  uint16_t count = p.HeadLE16(4);
  if (count == 0 || int64_t(6) + int64_t(count) * 16 > p.Size()) return false;
  std::vector<uint8_t> entries(size_t(count) * 16);
  if (!p.ReadAt(6, entries.data(), entries.size())) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + i * 16;
    uint32_t bytes = uint32_t(e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24);
    uint32_t offset = uint32_t(e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24);
    if (e[3] != 0 || bytes == 0 || offset < 6 + (i + 1) * 16) return false;
  }
  return true;
}

// Truevision Targa: the 18-byte header must describe a plausible image whose header, ID field
// and colour map fit in the stream.
bool IsTga(TProbe& p) {
  if (p.Size() < 18 || p.HeadLen() < 18) return false;
  const uint8_t* h = p.Head();
  int idLength = h[0], mapType = h[1], imageType = h[2];
  int mapLength = p.HeadLE16(5), mapEntryBits = h[7];
  int width = p.HeadLE16(12), height = p.HeadLE16(14), depth = h[16], descriptor = h[17];
  static const int kTypes[] = {1, 2, 3, 9, 10, 11};
  static const int kDepths[] = {1, 4, 8, 16, 24, 32};
  if (std::find(std::begin(kTypes), std::end(kTypes), imageType) == std::end(kTypes)) return false;
  if (std::find(std::begin(kDepths), std::end(kDepths), depth) == std::end(kDepths)) return false;
  if (mapType > 1 || width == 0 || height == 0 || (descriptor & 0xC0) != 0) return false;
  bool mapped = imageType == 1 || imageType == 9;
  if (mapped && mapType != 1) return false;
  int64_t mapBytes = 0;
  if (mapType == 1) {
    if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
      return false;
    mapBytes = int64_t(mapLength) * ((mapEntryBits + 7) / 8);
  }
  return 18 + idLength + mapBytes < p.Size();
}

// Portable anymap: "P1".."P6", then a readable positive width and height.
bool IsPxm(TProbe& p) {
  if (p.HeadLen() < 3 || p.Head()[0] != 'P' || p.Head()[1] < '1' || p.Head()[1] > '6') return false;
  const uint8_t* h = p.Head();
  size_t i = 2, n = p.HeadLen();
  if (!std::isspace(h[i]) && h[i] != '#') return false;
  for (int field = 0; field < 2; ++field) {
    // Skip separators and comment lines.
    while (i < n && (std::isspace(h[i]) || h[i] == '#')) {
      if (h[i] == '#')
        while (i < n && h[i] != '\n' && h[i] != '\r') ++i;
      else
        ++i;
    }
    int64_t value = 0;
    size_t digits = 0;
    while (i < n && std::isdigit(h[i]) && digits < 10)
      value = value * 10 + (h[i++] - '0'), ++digits;
    if (digits == 0 || value <= 0) return false;
  }
  return true;
}

bool IsJpeg2000Box(TProbe& p) {
  return p.HeadBE32(0) == 12 && p.HeadBE32(4) == 0x6A502020 && p.HeadBE32(8) == 0x0D0A870A;
}

bool IsWmf(TProbe& p) {
  if (p.HeadLen() < 18) return false;
  if (p.HeadLE32(0) == 0x9AC6CDD7) return true;
  uint16_t type = p.HeadLE16(0), headerWords = p.HeadLE16(2);
  return type == 1 && headerWords == 9;
}

bool IsEmf(TProbe& p) {
  return p.HeadLE32(0) == 1 && p.HeadHas(40, " EMF");
}

bool IsPsd(TProbe& p) {
  if (!p.HeadHas(0, "8BPS") || p.HeadLen() < 26) return false;
  uint16_t version = p.HeadBE16(4), channels = p.HeadBE16(12);
  uint16_t depth = p.HeadBE16(22), mode = p.HeadBE16(24);
  return (version == 1 || version == 2) && channels >= 1 && channels <= 56 &&
         (depth == 1 || depth == 8 || depth == 16 || depth == 32) && mode <= 9;
}

bool IsSvg(TProbe& p) {
  std::string_view head(reinterpret_cast<const char*>(p.Head()),
                        std::min<size_t>(p.HeadLen(), 500));
  return head.find("<svg") != std::string_view::npos;
}

TIOFileType TryPlugins(TProbe& p) {
  std::vector<std::pair<TIOFileType, TPxTryFunction>> tests;
  {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    for (const auto& e : r.entries)
      if (!e->InternalFormat && e->TryFunction) tests.emplace_back(e->FileType, e->TryFunction);
  }
  for (auto& [type, test] : tests) {
    if (test(p.AtBase(), type)) return type;
  }
  return ioUnknown;
}

TIOFileType DetectFromProbe(TProbe& p) {
  const int64_t s = p.Size();
  const std::string text5 = p.HeadText5();
  // Tests 1 to 6 also recognise the 12-byte stream headers.
  if (s > 12 && text5 == "JFIF") return ioJPEG;
  if (s > 13 && p.HeadHas(0, "GIF")) return ioGIF;
  if (s > 12 && text5 == "PCX2") return ioPCX;
  if (s > 4 && text5 == "PCX") return ioPCX;
  if (s > 128 && p.HeadByte(0) == 0x0A && p.HeadByte(1) <= 5) return ioPCX;
  if (s > 12 && text5 == "TIFF") return ioTIFF;
  if (IsHdPhoto(p)) return ioHDP;

  TTiffDirectory dir;
  bool rawTiff = false;
  if (ReadTiffDirectory(p, dir) && IsValidTiff(dir)) {
    rawTiff = IsCameraRawTiff(dir);
    if (!rawTiff && !IsDicom(p)) return ioTIFF;
  }

  if (s > 8 && IsPngSignature(p.AtBase())) return ioPNG;
  if (IsDicom(p)) return ioDICOM;
  if (IconDirectory(p, 1)) return ioICO;
  if (IconDirectory(p, 2)) return ioCUR;
  if (IsTga(p)) return ioTGA;
  if (IsPxm(p)) return ioPXM;
  if (IsJpeg2000Box(p)) return ioJP2;
  if (p.HeadBE32(0) == 0xFF4FFF51) return ioJ2K;
  if (p.HeadHas(0, "RIFF") && p.HeadHas(8, "AVI ")) return ioAVI;
  if (p.HeadLE32(0) == 0x3ADE68B1) return ioDCX;
  if (IsWmf(p)) return ioWMF;
  if (IsEmf(p)) return ioEMF;
  if (IsPsd(p)) return ioPSD;
  if (p.HeadHas(0, "PXV") && std::isdigit(p.HeadByte(3))) return ioPXV;
  if (p.HeadHas(0, "PIXKITLAYERS")) return ioPXN;

  // The camera-raw signature here is the camera-raw TIFF test: raw files outside TIFF
  // containers have no reader in this system.
  if (!rawTiff && FindJpegSignature(p.AtBase()) >= 0) return ioJPEG;
  if (s > 14 && p.HeadHas(0, "BM")) return ioBMP;
  if (TIOFileType plugin = TryPlugins(p)) return plugin;
  if (rawTiff) return ioRAW;
  if (IsSvg(p)) return ioSVG;
  return ioUnknown;
}

const char* const kMediaExtensions = "MPEG;MPG;MP4;MKV";

} // namespace

// ---- Registry access

const TPxFileFormatInfo* FileFormatInfo(TIOFileType FileType) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  return FindByType(r, FileType);
}

const TPxFileFormatInfo* FileFormatInfoOf(std::string_view Extension) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  return FindByExtension(r, ExtensionKey(Extension));
}

std::vector<TPxFileFormatInfo> FileFormatList() {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  std::vector<TPxFileFormatInfo> list;
  for (const auto& e : r.entries) list.push_back(*e);
  return list;
}

int FileFormatExtensionCount(TIOFileType FileType) {
  const TPxFileFormatInfo* info = FileFormatInfo(FileType);
  return info ? int(SplitList(info->Extensions).size()) : 0;
}

std::string FileFormatExtension(TIOFileType FileType, int Index) {
  const TPxFileFormatInfo* info = FileFormatInfo(FileType);
  if (!info || Index < 0) return {};
  std::vector<std::string> items = SplitList(info->Extensions);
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
  entry->Extensions = Upper(Info.Extensions);
  for (auto& e : r.entries) {
    if (e->FileType == Info.FileType) {
      e = std::move(entry);
      return;
    }
  }
  r.entries.push_back(std::move(entry));
}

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
  if (const TPxFileFormatInfo* info = FileFormatInfoOf(key); info && !key.empty())
    return info->FileType;
  if (InList(key, kMediaExtensions)) return ioMPEG;
  if (key == "WMV") return ioWMV;
  return ioUnknown;
}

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
  if (const TPxFileFormatInfo* info = FileFormatInfoOf(key)) return info->FileType;
  return ioUnknown;
}

// ---- Content tests

bool IsPngSignature(TPxStream& Stream) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  int64_t start = Stream.Position();
  uint8_t b[8];
  bool ok = Stream.Read(b, 8) == 8 && std::memcmp(b, kSignature, 8) == 0;
  Stream.Seek(start);
  return ok;
}

int64_t FindJpegSignature(TPxStream& Stream) {
  int64_t start = Stream.Position();
  uint8_t b[152];
  size_t n = Stream.Read(b, sizeof b);
  Stream.Seek(start);
  for (size_t i = 0; i < 150 && i + 3 <= n; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return start + int64_t(i);
  return -1;
}

bool IsIconDirectory(TPxStream& Stream, int Type) {
  int64_t start = Stream.Position();
  bool ok = false;
  try {
    TProbe p(Stream);
    ok = IconDirectory(p, Type);
  } catch (...) {
  }
  Stream.Seek(start);
  return ok;
}

TIOFileType DetectStreamFormat(TPxStream& Stream) {
  int64_t start = 0;
  try {
    start = Stream.Position();
  } catch (...) {
    return ioUnknown;
  }
  TIOFileType result = ioUnknown;
  try {
    TProbe p(Stream);
    result = DetectFromProbe(p);
  } catch (...) {
    result = ioUnknown;
  }
  try {
    Stream.Seek(start);
  } catch (...) {
  }
  return result;
}

TIOFileType DetectFileFormat(const std::filesystem::path& FileName, int Mode) {
  if (FileName.empty()) return ioUnknown;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FileName, ec)) return ioUnknown;
  TIOFileType r;
  try {
    TPxFileStream file(FileName, fmOpenRead);
    TPxBufferedReadStream stream(file, 4096);
    r = DetectStreamFormat(stream);
  } catch (...) {
    return ioUnknown;
  }
  std::string key = ExtensionOfPath(FileName);
  const TPxFileFormatInfo* e = FileFormatInfoOf(key);
  if (key.empty()) e = nullptr;
  if (e && e->FileType == ioRAW) {
    if (r == ioTIFF || (r == ioOTHERWIC && Mode != 0)) return ioRAW;
  }
  if (e && !e->InternalFormat) return e->FileType;
  if (Mode == 1 && r != ioUnknown) {
    bool iconPair =
        (r == ioICO || r == ioCUR) && e && (e->FileType == ioICO || e->FileType == ioCUR);
    if (iconPair) return e->FileType;
    if (!e) return (r == ioAVI && key == "AVI") ? r : ioUnknown;
    if (r != e->FileType) return ioUnknown;
  }
  if (Mode == 2 && r == ioUnknown && e) return e->FileType;
  return r;
}

// ---- Dialog registration list

std::vector<TPxPictureFormat> PictureFormats() {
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

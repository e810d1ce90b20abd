// The metadata chunk scanner of the PNG codec: walks the raw chunk list (without libpng) and
// collects EXIF, XMP, ICC and text metadata. Every length comes from the file, so each one is
// checked against what is left of the stream and against a size cap before anything is read.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "formats/png/pngcodec.h"
#include "meta/exif.h"
#include "meta/photoshop.h"
#include "meta/tiffdir.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Metadata chunks larger than the metadata limit are skipped, and so are compressed ones that
// inflate to more.
size_t MaxMetadataBytes() {
  return size_t(std::max<int64_t>(PxGlobals().Limits.MaxMetadataBytes, 0));
}
// All inflating of one scan together stops at this many bytes (chunks that inflate hugely are
// a known way to make a reader spin).
constexpr size_t kInflateBudget = size_t(64) << 20;
// Read-ahead of the chunk walks. They mostly jump over image data, and every jump refills the
// buffer at the target, so a small one keeps them from reading the image data they skip (large
// chunk data are read past the buffer anyway).
constexpr size_t kWalkBuffer = 256;

uint32_t ChunkType(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}

// Inflates a zlib stream; false when the data are damaged or inflate to more than the cap or
// the budget that is left (which shrinks by what was inflated).
bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t& budget) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  uint8_t buffer[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof(buffer);
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.insert(out.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
    if (out.size() > std::min(MaxMetadataBytes(), budget)) break;
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break; // input ran out
  }
  inflateEnd(&z);
  budget -= std::min(budget, out.size());
  return status == Z_STREAM_END;
}

// Text up to its first zero byte.
std::string CutAtZero(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const void* zero = std::memchr(data, 0, size);
  size_t len = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
  return std::string(reinterpret_cast<const char*>(data), len);
}

struct TextChunk {
  std::string keyword; // Latin-1 (all PNG keywords are)
  std::string text;    // UTF-8
};

// Splits tEXt, zTXt and iTXt data into keyword and text; false when the chunk is damaged.
bool ParseTextChunk(uint32_t type, const std::vector<uint8_t>& data, TextChunk& chunk,
                    size_t& budget) {
  if (data.empty()) return false;
  const uint8_t* p = data.data();
  const uint8_t* end = p + data.size();
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(p, 0, data.size()));
  if (!zero) return false;
  chunk.keyword.assign(reinterpret_cast<const char*>(p), size_t(zero - p));
  p = zero + 1;
  std::vector<uint8_t> inflated;
  if (type == ChunkType("tEXt")) {
    chunk.text = PngLatin1ToUtf8(CutAtZero(p, size_t(end - p)));
  } else if (type == ChunkType("zTXt")) {
    if (p >= end || *p != 0) return false; // compression method
    ++p;
    if (!Inflate(p, size_t(end - p), inflated, budget)) return false;
    chunk.text = PngLatin1ToUtf8(CutAtZero(inflated.data(), inflated.size()));
  } else {
    // iTXt: compression flag, method, language tag, translated keyword, then UTF-8 text.
    if (end - p < 2) return false;
    const bool compressed = p[0] != 0;
    p += 2;
    for (int field = 0; field < 2; ++field) {
      zero = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
      if (!zero) return false;
      p = zero + 1;
    }
    if (compressed) {
      if (!Inflate(p, size_t(end - p), inflated, budget)) return false;
      chunk.text = CutAtZero(inflated.data(), inflated.size());
    } else {
      chunk.text = CutAtZero(p, size_t(end - p));
    }
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Decodes a "Raw profile type" text: a first line, the profile name, the decimal length, then
// lines of hex digits up to an empty line. False when the text does not have that shape.
bool DecodeRawProfile(const std::string& text, std::string& name, std::vector<uint8_t>& bytes) {
  size_t pos = text.find('\n');
  if (pos == std::string::npos) return false;
  auto nextLine = [&](std::string& line) {
    if (pos >= text.size()) return false;
    size_t start = pos + 1;
    size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    line = text.substr(start, stop - start);
    pos = stop;
    return true;
  };
  std::string lengthLine;
  if (!nextLine(name) || !nextLine(lengthLine)) return false;
  name = Trim(name);
  lengthLine = Trim(lengthLine);
  if (lengthLine.empty() || lengthLine.size() > 10 ||
      !std::all_of(lengthLine.begin(), lengthLine.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const size_t declared = std::min<size_t>(std::stoull(lengthLine), text.size() / 2);
  bytes.clear();
  bytes.reserve(declared);
  int high = -1;
  std::string line;
  while (bytes.size() < declared && nextLine(line)) {
    if (Trim(line).empty()) break;
    for (char c : line) {
      int v = HexValue(c);
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        bytes.push_back(uint8_t(high << 4 | v));
        high = -1;
        if (bytes.size() == declared) break;
      }
    }
  }
  return !bytes.empty();
}

// The orientation (274) of the block's first directory, 1 when it has none. A PNG reader never
// turns the pixels, so the value is reported for whoever shows the image.
int ExifBlockOrientation(const std::vector<uint8_t>& block) {
  TPxMemoryStream stream(block.data(), block.size());
  TPxTIFFFileHeader header;
  TPxTIFFIFDReader ifd;
  if (!ReadTIFFHeader(stream, 0, nullptr, header)) return 1;
  ifd.Attach(stream, 0, header);
  if (!ifd.LoadIFD(header.FirstIFD)) return 1;
  const int64_t value = ifd.ReadInteger(274, 0, 1);
  return value >= 1 && value <= 8 ? int(value) : 1;
}

// Reads an EXIF block (TIFF layout) into the EXIF values and keeps it raw; the six-byte
// "Exif\0\0" prefix that some writers put in front is dropped.
void StoreExifBlock(std::vector<uint8_t> block, TIOParams& params) {
  static const uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (block.size() >= 6 && std::memcmp(block.data(), kExifHeader, 6) == 0)
    block.erase(block.begin(), block.begin() + 6);
  if (block.size() < 8) return; // too short for a TIFF header
  if (!ReadExifBlock(block.data(), block.size(), params)) {
    params.EXIF_Raw = std::move(block);
    return;
  }
  params.EXIF_Orientation = ExifBlockOrientation(params.EXIF_Raw);
}

// IPTC records from a "Raw profile type iptc" text: a list of Photoshop resources holding them,
// or the records themselves (both forms are written by other programs).
void StoreIptcProfile(const std::vector<uint8_t>& bytes, TIOParams& params) {
  if (!params.IPTC_Info.empty() || bytes.empty()) return;
  const bool resources = IsPhotoshopApp13(bytes.data(), bytes.size()) ||
                         (bytes.size() >= 4 && std::memcmp(bytes.data(), "8BIM", 4) == 0);
  if (resources)
    FindPhotoshopResource(bytes.data(), bytes.size(), kPhotoshopIptcResource, params.IPTC_Info);
  else
    params.IPTC_Info = bytes;
}

void HandleTextChunk(uint32_t type, const std::vector<uint8_t>& data, TIOParams& params,
                     size_t& budget) {
  TextChunk chunk;
  if (!ParseTextChunk(type, data, chunk, budget)) return;
  if (chunk.keyword == "XML:com.adobe.xmp") {
    params.XMP_Info = chunk.text;
  } else if (chunk.keyword == "Raw profile type exif" || chunk.keyword == "Raw profile type xmp" ||
             chunk.keyword == "Raw profile type iptc") {
    std::string name;
    std::vector<uint8_t> bytes;
    if (!DecodeRawProfile(chunk.text, name, bytes)) return;
    if (chunk.keyword == "Raw profile type xmp")
      params.XMP_Info.assign(bytes.begin(), bytes.end());
    else if (chunk.keyword == "Raw profile type iptc")
      StoreIptcProfile(bytes, params);
    else if (name == "exif" || name == "xmp")
      StoreExifBlock(std::move(bytes), params);
  } else if (!chunk.keyword.empty() && !chunk.text.empty()) {
    params.PNG_Chunks.push_back(PngLatin1ToUtf8(chunk.keyword) + "=" + chunk.text);
  }
}

void HandleIccChunk(const std::vector<uint8_t>& data, TIOParams& params, size_t& budget) {
  if (data.empty()) return;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data.data(), 0, data.size()));
  if (!zero) return;
  size_t offset = size_t(zero - data.data()) + 2; // profile name, zero, compression method
  if (offset >= data.size()) return;
  std::vector<uint8_t> profile;
  if (Inflate(data.data() + offset, data.size() - offset, profile, budget))
    params.InputICCProfile = std::move(profile);
}

bool IsInterestingChunk(uint32_t type) {
  return type == ChunkType("eXIf") || type == ChunkType("tEXt") || type == ChunkType("zTXt") ||
         type == ChunkType("iTXt") || type == ChunkType("iCCP");
}

void ScanChunks(TPxStream& in, TIOParams& params) {
  uint8_t signature[8];
  if (!in.ReadExact(signature, 8) || !IsPngSignature(signature, 8)) return;
  std::vector<uint8_t> data;
  size_t budget = kInflateBudget;
  for (;;) {
    uint32_t length = 0, type = 0;
    if (!in.ReadBE(length) || !in.ReadBE(type)) return;
    if (type == ChunkType("IEND")) return;
    // A length above 2^31 - 1 is invalid; one past the end of the stream is a damaged file.
    if (length > 0x7FFFFFFFu || int64_t(length) > in.Remaining()) return;
    if (IsInterestingChunk(type) && length <= MaxMetadataBytes()) {
      data.resize(length);
      if (!in.ReadExact(data.data(), length)) return;
      try {
        if (type == ChunkType("eXIf"))
          StoreExifBlock(data, params);
        else if (type == ChunkType("iCCP"))
          HandleIccChunk(data, params, budget);
        else
          HandleTextChunk(type, data, params, budget);
      } catch (const std::exception&) {
        // A chunk that cannot be handled is skipped.
      }
      in.Seek(4, soCurrent); // CRC
    } else {
      in.Seek(int64_t(length) + 4, soCurrent);
    }
  }
}

// Texts are often megabytes, so this checks eight bytes at a time.
bool IsAscii(const std::string& text) {
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; n > 0; ++p, --n)
    if (uint8_t(*p) & 0x80) return false;
  return true;
}

} // namespace

int64_t PngTrustedEnd(TPxStream& Stream) {
  const int64_t start = Stream.Position();
  int64_t end = Stream.Size();
  try {
    TPxBufferedReadStream in(Stream, kWalkBuffer, true);
    uint8_t signature[8];
    if (in.ReadExact(signature, 8) && IsPngSignature(signature, 8)) {
      for (;;) {
        const int64_t header = in.Position();
        uint32_t length = 0, type = 0;
        if (!in.ReadBE(length) || !in.ReadBE(type) || type == ChunkType("IEND")) break;
        // Image data are streamed, so a cut IDAT only ends the rows early.
        if (length > 0x7FFFFFFFu || int64_t(length) + 4 > in.Remaining()) {
          if (type != ChunkType("IDAT")) end = start + header;
          break;
        }
        in.Seek(int64_t(length) + 4, soCurrent);
      }
    }
  } catch (const std::exception&) {
  }
  Stream.Seek(start, soBeginning);
  return end;
}

void ReadPngMetadataChunks(TPxStream& Stream, TIOParams& IOParams) {
  const int64_t start = Stream.Position();
  try {
    TPxBufferedReadStream in(Stream, kWalkBuffer, true);
    ScanChunks(in, IOParams);
  } catch (const std::exception&) {
    // Metadata problems never fail the load.
  }
  Stream.Seek(start, soBeginning);
}

std::string PngLatin1ToUtf8(const std::string& Text) {
  if (IsAscii(Text)) return Text;
  std::string out;
  out.reserve(Text.size());
  for (unsigned char c : Text) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool PngUtf8ToLatin1(const std::string& Text, std::string& Latin1) {
  Latin1.clear();
  for (size_t i = 0; i < Text.size(); ++i) {
    unsigned char c = uint8_t(Text[i]);
    if (c < 0x80) {
      Latin1.push_back(char(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < Text.size() &&
               (uint8_t(Text[i + 1]) & 0xC0) == 0x80) {
      Latin1.push_back(char(((c & 0x03) << 6) | (uint8_t(Text[i + 1]) & 0x3F)));
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

} // namespace pixkit

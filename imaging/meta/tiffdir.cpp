/*
 * Turns the directory part of a TIFF structure into host-order entries and converts their values
 * to integers, doubles, strings or bytes on request. ReadTIFFHeader yields byte order, flavour and
 * first offset. Attach stores the first two and must run before any directory is read, because
 * field widths depend on them. ReadIFD or LoadIFD then fills IFD, which the value readers search
 * by tag. Values too long for their entry are fetched from the stream on each call, so the stream
 * has to outlive the reader.
 */
#include "meta/tiffdir.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/pxbytes.h"
#include "model/pxsettings.h"

namespace pixkit {

namespace {

// Reads Count bytes at an absolute position; false when fewer are there.
bool ReadAbs(TPxStream& Stream, int64_t Pos, void* Buffer, size_t Count) {
  if (Pos < 0) return false;
  // The position of the shared stream moves here and is not restored, so callers cannot rely on it
  // between reads.
  if (Stream.Seek(Pos) != Pos) return false;
  return Stream.Read(Buffer, Count) == Count;
}

// Overflow gives UINT64_MAX instead of a small wrapped product. Such a length is then never inline
// and fails the range test in DataInStream.
uint64_t SaturatedMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Picks 1 to 4 bytes by the size of the code point. U+20AC takes the third branch and becomes E2
// 82 AC.
void AppendUtf8(std::string& Out, uint32_t c) {
  if (c < 0x80) {
    Out += char(c);
  } else if (c < 0x800) {
    Out += char(0xC0 | (c >> 6));
    Out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    Out += char(0xE0 | (c >> 12));
    Out += char(0x80 | ((c >> 6) & 0x3F));
    Out += char(0x80 | (c & 0x3F));
  } else {
    Out += char(0xF0 | (c >> 18));
    Out += char(0x80 | ((c >> 12) & 0x3F));
    Out += char(0x80 | ((c >> 6) & 0x3F));
    Out += char(0x80 | (c & 0x3F));
  }
}

} // namespace

bool IsTIFFHeader(const uint8_t* Data, size_t Size) {
  if (Size < 4) return false;
  // The version (42 classic, 43 BigTIFF) is a 16-bit number in the file's order, so its zero byte
  // comes last here and first in the "MM" form below.
  if (Data[0] == 'I' && Data[1] == 'I') return Data[2] == 42 || Data[2] == 43 ? Data[3] == 0 : false;
  if (Data[0] == 'M' && Data[1] == 'M') return Data[2] == 0 && (Data[3] == 42 || Data[3] == 43);
  return false;
}

bool ReadTIFFHeader(TPxStream& Stream, int64_t Base, const TTIFFHeader* Provided,
                    TPxTIFFFileHeader& Header) {
  Header = {};
  // Directory offsets count from Base, not from the start of the stream, so they are compared with
  // the bytes that remain after Base.
  const int64_t size = Stream.Size() - Base;
  if (size <= 0) return false;
  if (Provided) {
    if (Provided->Id != kTiffLittleEndianId && Provided->Id != kTiffBigEndianId) return false;
    Header.LittleEndian = Provided->Id == kTiffLittleEndianId;
    uint32_t pos = Provided->PosIFD;
    // PosIFD holds the file's bytes as a little-endian host loads them. Big-endian 00 00 00 08
    // therefore arrives as 0x08000000 and has to be swapped to give 8.
    if (!Header.LittleEndian) pos = __builtin_bswap32(pos);
    Header.FirstIFD = pos;
    return Header.FirstIFD < uint64_t(size);
  }
  uint8_t h[16];
  if (!ReadAbs(Stream, Base, h, 8)) return false;
  if (h[0] == 'I' && h[1] == 'I')
    Header.LittleEndian = true;
  else if (h[0] == 'M' && h[1] == 'M')
    Header.LittleEndian = false;
  else
    return false;
  const bool be = !Header.LittleEndian;
  if (Get16(h + 2, be) == kBigTiffVersion) {
    // The BigTIFF header is 16 bytes long. The second half is read only now, so a classic stream
    // need not hold more than 8 header bytes.
    if (!ReadAbs(Stream, Base + 8, h + 8, 8)) return false;
    // BigTIFF states its offset size, which must be 8, followed by a reserved zero. The 8-byte
    // fields used everywhere else depend on this.
    if (Get16(h + 4, be) != 8 || Get16(h + 6, be) != 0) return false;
    Header.IsBigTIFF = true;
    Header.FirstIFD = Get64(h + 8, be);
  } else {
    Header.FirstIFD = Get32(h + 4, be);
  }
  return Header.FirstIFD != 0 && Header.FirstIFD < uint64_t(size);
}

// ---- Reader

void TPxTIFFIFDReader::Attach(TPxStream& Source, int64_t Base, const TPxTIFFFileHeader& Header) {
  Stream = &Source;
  StreamBase = Base;
  LittleEndian = Header.LittleEndian;
  IsBigTIFF = Header.IsBigTIFF;
  // Width of both the value field in an entry and the pointer to the next directory. It must stay
  // in step with IsBigTIFF.
  DataPosSize = IsBigTIFF ? 8 : 4;
  IFD.clear();
}

uint64_t TPxTIFFIFDReader::Size() const {
  if (!Stream) return 0;
  const int64_t s = Stream->Size() - StreamBase;
  return s > 0 ? uint64_t(s) : 0;
}

bool TPxTIFFIFDReader::ReadAt(uint64_t RelPos, void* Buffer, size_t Count) const {
  const uint64_t size = Size();
  // Written as a subtraction because RelPos + Count could wrap for a 64-bit offset taken from the
  // file. The first test keeps size - RelPos from going below zero.
  if (RelPos > size || Count > size - RelPos) return false;
  return ReadAbs(*Stream, StreamBase + int64_t(RelPos), Buffer, Count);
}

bool TPxTIFFIFDReader::ReadCount(uint64_t RelPos, uint64_t& Count) const {
  uint8_t b[8];
  if (!ReadAt(RelPos, b, IsBigTIFF ? 8 : 2)) return false;
  Count = IsBigTIFF ? Get64(b, !LittleEndian) : Get16(b, !LittleEndian);
  return true;
}

bool TPxTIFFIFDReader::ReadNext(uint64_t RelPos, uint64_t& Next) const {
  uint8_t b[8];
  if (!ReadAt(RelPos, b, size_t(DataPosSize))) return false;
  Next = IsBigTIFF ? Get64(b, !LittleEndian) : Get32(b, !LittleEndian);
  return true;
}

bool TPxTIFFIFDReader::LoadEntries(uint64_t RelPos, uint64_t Count) {
  IFD.clear();
  const size_t entrySize = IsBigTIFF ? 20 : 12;
  // Checked before the allocation below, so a false count can ask for at most 65535 x 20 bytes.
  if (Count > kTiffMaxDirectoryEntries) return false;
  std::vector<uint8_t> raw(size_t(Count) * entrySize);
  if (!ReadAt(RelPos, raw.data(), raw.size())) return false;
  const bool be = !LittleEndian;
  IFD.resize(size_t(Count));
  for (size_t i = 0; i < IFD.size(); ++i) {
    const uint8_t* p = raw.data() + i * entrySize;
    TPxTIFFEntry& e = IFD[i];
    e.IdTag = Get16(p, be);
    e.DataType = Get16(p + 2, be);
    const uint8_t* field;
    if (IsBigTIFF) {
      e.DataNum = Get64(p + 4, be);
      field = p + 12;
    } else {
      e.DataNum = Get32(p + 4, be);
      field = p + 8;
    }
    const uint64_t bytes = SaturatedMul(e.DataNum, uint64_t(PxTagTypeSize(e.DataType)));
    // Two SHORTs (4 bytes) fit the classic field. Three (6 bytes) are stored elsewhere in classic
    // files but still fit the 8-byte BigTIFF field. A type of size 0 also counts as inline, and
    // GetItem returns 0 for it.
    e.Inline = bytes <= uint64_t(DataPosSize);
    // Raw keeps the file's byte order and is filled for both kinds of entry; Decode does the
    // conversion later.
    std::memcpy(e.Raw, field, size_t(DataPosSize));
    e.Offset = e.Inline ? 0 : (IsBigTIFF ? Get64(field, be) : Get32(field, be));
  }
  return true;
}

bool TPxTIFFIFDReader::ReadIFD(int ImageIndex, uint64_t Offset, int& ImageCount) {
  Clear();
  ImageCount = 0;
  bool found = false;
  const uint64_t size = Size();
  const uint64_t countSize = IsBigTIFF ? 8 : 2;
  const uint64_t entrySize = IsBigTIFF ? 20 : 12;
  std::unordered_set<uint64_t> visited;
  // The start offset counts as visited too, so a chain that points back to its first directory
  // stops there.
  visited.insert(Offset);
  uint64_t current = Offset;
  const size_t maxDirectories = size_t(std::max(1, PxGlobals().Limits.MaxTiffDirectories));
  for (;;) {
    // The set holds the current offset as well, so at most maxDirectories directories are
    // examined, empty ones included.
    if (visited.size() > maxDirectories) break;
    uint64_t count = 0;
    if (current < size && !ReadCount(current, count)) count = 0;
    if (count > kTiffMaxDirectoryEntries) break; // not a directory: the chain ends here
    const uint64_t entriesAt = current + countSize;
    if (count == 0) {
      uint64_t next;
      if (!ReadNext(entriesAt, next) || next == 0 || !visited.insert(next).second) break;
      current = next; // an empty IFD is passed over without counting a page
      continue;
    }
    const uint64_t nextAt = entriesAt + count * entrySize;
    uint64_t next;
    if (!ReadNext(nextAt, next)) break; // entries or next offset cut off: not a page
    if (ImageCount == ImageIndex) {
      // The walk goes on after the wanted page is loaded, because ImageCount has to cover the
      // whole chain.
      if (!LoadEntries(entriesAt, count)) break;
      IFDOffset = current;
      found = true;
    }
    ++ImageCount;
    // Offset 0 ends the chain, and 1 to 7 would point into the 8-byte file header. This page has
    // already been counted, so a bad link loses only what follows it.
    if (next < 8 || next >= size || !visited.insert(next).second) break;
    current = next;
  }
  if (!found) IFD.clear();
  return found;
}

int TPxTIFFIFDReader::CountIFDs(uint64_t Offset) {
  std::vector<TPxTIFFEntry> keep;
  // ReadIFD clears IFD, so the loaded entries are set aside and swapped back afterwards. Index -1
  // matches no page, which leaves IFDOffset unchanged as well.
  keep.swap(IFD);
  int count = 0;
  ReadIFD(-1, Offset, count);
  keep.swap(IFD);
  return count;
}

// Does not follow the next pointer. On failure IFD is left empty but IFDOffset keeps its earlier
// value, so it is meaningful only after success.
bool TPxTIFFIFDReader::LoadIFD(uint64_t Offset) {
  IFD.clear();
  uint64_t count;
  if (Offset == 0 || !ReadCount(Offset, count) || count == 0) return false;
  if (!LoadEntries(Offset + (IsBigTIFF ? 8 : 2), count)) return false;
  IFDOffset = Offset;
  return true;
}

// ---- Values

int TPxTIFFIFDReader::FindTAG(int TagId) const {
  // A linear scan, since entries stay in file order and nothing here makes sure that they are
  // sorted.
  for (size_t i = 0; i < IFD.size(); ++i)
    if (IFD[i].IdTag == TagId) return int(i);
  return -1;
}

// TagIndex is not checked and must come from a successful FindTAG. For an inline value the whole
// field is read: one big-endian SHORT of 5 gives 0x00050000, so single values should be taken
// through GetItem.
uint64_t TPxTIFFIFDReader::GetDataPos(int TagIndex) const {
  const TPxTIFFEntry& e = IFD[size_t(TagIndex)];
  if (!e.Inline) return e.Offset;
  return IsBigTIFF ? Get64(e.Raw, !LittleEndian) : Get32(e.Raw, !LittleEndian);
}

uint64_t TPxTIFFIFDReader::GetDataLengthInBytes(int TagIndex) const {
  const TPxTIFFEntry& e = IFD[size_t(TagIndex)];
  return SaturatedMul(e.DataNum, uint64_t(PxTagTypeSize(e.DataType)));
}

bool TPxTIFFIFDReader::DataInStream(int TagIndex) const {
  const TPxTIFFEntry& e = IFD[size_t(TagIndex)];
  if (e.Inline) return true;
  const uint64_t len = GetDataLengthInBytes(TagIndex), size = Size();
  // Same subtraction form as in ReadAt, so a saturated length cannot wrap round and pass.
  return e.Offset <= size && len <= size - e.Offset;
}

int64_t TPxTIFFIFDReader::Decode(int Type, const uint8_t* p) const {
  const bool be = !LittleEndian;
  switch (Type) {
  case ttByte: case ttAscii: case ttUndefined: case 14: case 15: return p[0];
  case ttSByte: return int8_t(p[0]);
  case ttShort: return Get16(p, be);
  case ttSShort: return int16_t(Get16(p, be));
  // Floats come back as their bit pattern, not as a number. ReadInteger and ReadDouble copy the
  // bits into a real float or double.
  case ttLong: case ttLongOffset: case ttFloat: return Get32(p, be);
  case ttSLong: return int32_t(Get32(p, be));
  case ttRational: case ttSRational:
    // Both halves in host order, numerator in the low word.
    return int64_t(uint64_t(Get32(p, be)) | uint64_t(Get32(p + 4, be)) << 32);
  case ttDouble: case ttLong8: case ttSLong8: case ttIFD8: return int64_t(Get64(p, be));
  default: return 0;
  }
}

int64_t TPxTIFFIFDReader::GetItem(int TagIndex, uint64_t DataIndex) const {
  if (TagIndex < 0 || size_t(TagIndex) >= IFD.size()) return 0;
  const TPxTIFFEntry& e = IFD[size_t(TagIndex)];
  const int ts = PxTagTypeSize(e.DataType);
  if (ts == 0 || DataIndex >= e.DataNum) return 0;
  // DataIndex is below DataNum here and an inline entry's total size fits the field, so the read
  // stays inside Raw.
  if (e.Inline) return Decode(e.DataType, e.Raw + DataIndex * uint64_t(ts));
  uint8_t b[8];
  if (!ReadAt(e.Offset + DataIndex * uint64_t(ts), b, size_t(ts))) return 0;
  return Decode(e.DataType, b);
}

// Def covers only a missing tag. An index past the count gives 0, because GetItem returns 0 for
// it.
int64_t TPxTIFFIFDReader::ReadInteger(int TagId, uint64_t Idx, int64_t Def) const {
  const int t = FindTAG(TagId);
  if (t < 0) return Def;
  const int64_t v = GetItem(t, Idx);
  switch (GetDataType(t)) {
  case ttRational: {
    const uint32_t num = uint32_t(v), den = uint32_t(uint64_t(v) >> 32);
    return den ? int64_t(num / den) : 0;
  }
  case ttSRational: {
    const int32_t num = int32_t(uint32_t(v)), den = int32_t(uint32_t(uint64_t(v) >> 32));
    // Dividing in 64 bits avoids the overflow of -2147483648 / -1. The result is cut toward zero,
    // so -7/2 gives -3.
    return den ? int64_t(num) / den : 0;
  }
  case ttFloat: {
    float f;
    const uint32_t bits = uint32_t(v);
    std::memcpy(&f, &bits, 4);
    // The self-comparison is false for NaN. The limits keep the value inside the int64_t range,
    // outside of which the cast would be undefined.
    return f == f && f > -9.2e18f && f < 9.2e18f ? int64_t(f) : 0;
  }
  case ttDouble: {
    double d;
    std::memcpy(&d, &v, 8);
    return d == d && d > -9.2e18 && d < 9.2e18 ? int64_t(d) : 0;
  }
  default: return v;
  }
}

double TPxTIFFIFDReader::ReadRational(int TagId, uint64_t Idx, double Def) const {
  const int t = FindTAG(TagId);
  if (t < 0) return Def;
  // Other types go to ReadDouble, which sends only rationals back here, so the two cannot call
  // each other endlessly.
  if (GetDataType(t) != ttRational && GetDataType(t) != ttSRational) return ReadDouble(TagId, Idx, Def);
  const int64_t v = GetItem(t, Idx);
  const int32_t num = int32_t(uint32_t(v)), den = int32_t(uint32_t(uint64_t(v) >> 32));
  // An index past the count also ends here, since GetItem's 0 unpacks to a zero denominator.
  return den ? double(num) / double(den) : Def;
}

double TPxTIFFIFDReader::ReadURational(int TagId, uint64_t Idx, double Def) const {
  const int t = FindTAG(TagId);
  if (t < 0) return Def;
  if (GetDataType(t) != ttRational && GetDataType(t) != ttSRational) return ReadDouble(TagId, Idx, Def);
  const int64_t v = GetItem(t, Idx);
  // Unsigned halves matter from 2^31 up: FFFFFFFF over 1 is 4294967295 here but -1 in
  // ReadRational.
  const uint32_t num = uint32_t(v), den = uint32_t(uint64_t(v) >> 32);
  return den ? double(num) / double(den) : Def;
}

double TPxTIFFIFDReader::ReadDouble(int TagId, uint64_t Idx, double Def) const {
  const int t = FindTAG(TagId);
  if (t < 0) return Def;
  const int64_t v = GetItem(t, Idx);
  switch (GetDataType(t)) {
  case ttRational: case ttSRational: return ReadRational(TagId, Idx, Def);
  case ttFloat: {
    float f;
    const uint32_t bits = uint32_t(v);
    std::memcpy(&f, &bits, 4);
    return f;
  }
  case ttDouble: {
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  // GetItem returns these as int64_t, so values from 2^63 up would turn negative without the cast.
  case ttLong8: case ttIFD8: return double(uint64_t(v));
  default: return double(v);
  }
}

std::vector<int64_t> TPxTIFFIFDReader::ReadArrayIntegers(int TagId, uint64_t MaxCount) const {
  std::vector<int64_t> out;
  const int t = FindTAG(TagId);
  // Testing the range first means that the buffer below cannot be larger than the stream itself.
  if (t < 0 || !DataInStream(t)) return out;
  const TPxTIFFEntry& e = IFD[size_t(t)];
  const int ts = PxTagTypeSize(e.DataType);
  if (ts == 0 || e.DataNum > MaxCount) return out;
  std::vector<uint8_t> raw;
  const uint8_t* p = e.Raw;
  if (!e.Inline) {
    raw.resize(size_t(e.DataNum) * size_t(ts));
    if (!ReadAt(e.Offset, raw.data(), raw.size())) return out;
    p = raw.data();
  }
  out.resize(size_t(e.DataNum));
  for (size_t i = 0; i < out.size(); ++i) out[i] = Decode(e.DataType, p + i * size_t(ts));
  if (e.DataType == ttRational)
    for (int64_t& v : out) {
      const uint32_t num = uint32_t(v), den = uint32_t(uint64_t(v) >> 32);
      v = den ? num / den : 0;
    }
  return out;
}

std::vector<uint8_t> TPxTIFFIFDReader::ReadRawData(int TagId) const {
  std::vector<uint8_t> out;
  const int t = FindTAG(TagId);
  if (t < 0 || !DataInStream(t)) return out;
  const TPxTIFFEntry& e = IFD[size_t(t)];
  const uint64_t len = GetDataLengthInBytes(t);
  if (len == 0) return out;
  // Inline entries have no valid Offset, so their bytes are taken from Raw.
  if (e.Inline) return std::vector<uint8_t>(e.Raw, e.Raw + len);
  out.resize(size_t(len));
  if (!ReadAt(e.Offset, out.data(), out.size())) out.clear();
  return out;
}

std::string TPxTIFFIFDReader::ReadString(int TagId, bool TruncToEZ) const {
  std::vector<uint8_t> raw = ReadRawData(TagId);
  std::string s(raw.begin(), raw.end());
  if (TruncToEZ) {
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
  }
  return s;
}

std::string TPxTIFFIFDReader::ReadWideString(int TagId) const {
  std::vector<uint8_t> raw = ReadRawData(TagId);
  std::string out;
  if (raw.size() < 2) return out;
  // The last two bytes are taken as the terminator and left out: 10 bytes give 4 units.
  const size_t units = (raw.size() - 2) / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = raw[2 * i] | uint32_t(raw[2 * i + 1]) << 8;
    if (c == 0) break;
    // The check on units keeps the look-ahead inside the buffer when a high surrogate comes last.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const uint32_t lo = raw[2 * i + 2] | uint32_t(raw[2 * i + 3]) << 8;
      if (lo >= 0xDC00 && lo < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half has been
        // consumed, hence the extra step.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

} // namespace pixkit

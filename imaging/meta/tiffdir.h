// TIFF directory reading: the file header in both byte orders and BigTIFF, the chain of image
// file directories (IFDs) with page selection and counting, and typed access to tag values.
//
// Used by the TIFF reader for pages and sub-images, and by the EXIF blocks of JPEG and PNG
// (which are TIFF structures inside another file). Nothing read from the file is trusted: every
// count x type size is computed in 64 bits and checked against the bytes the stream holds
// before anything is read or allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/pxstreams.h"
#include "meta/tifftypes.h"

namespace pixkit {

// Limits of the directory walk.
constexpr uint64_t kTiffMaxDirectoryEntries = 65535; // entries of one IFD (BigTIFF counts are 64-bit)
constexpr int kTiffMaxSubDirectoryDepth = 4;         // SubIFD / EXIF pointer nesting

// What the header says.
struct TPxTIFFFileHeader {
  bool LittleEndian = true;
  bool IsBigTIFF = false;
  uint64_t FirstIFD = 0; // relative to the stream base
};

// Reads the header at stream position Base (or takes Provided, an 8-byte classic header given by
// the caller, e.g. for EXIF blocks). False when it is not a TIFF header, when the first IFD
// offset is 0 (read headers only) or when it lies at or past the end of the stream.
bool ReadTIFFHeader(TPxStream& Stream, int64_t Base, const TTIFFHeader* Provided,
                    TPxTIFFFileHeader& Header);

// True when the bytes look like a TIFF header ("II*\0", "MM\0*", or the BigTIFF forms).
bool IsTIFFHeader(const uint8_t* Data, size_t Size);

// One directory entry in host order. Values of up to 4 bytes (8 in BigTIFF) stand in Raw as the
// file's bytes; longer lists are at Offset (relative to the stream base).
struct TPxTIFFEntry {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint64_t DataNum = 0;
  uint64_t Offset = 0; // valid when !Inline
  bool Inline = false;
  uint8_t Raw[8] = {};
};

class TPxTIFFIFDReader {
public:
  bool LittleEndian = true;
  TPxStream* Stream = nullptr;
  int64_t StreamBase = 0;
  bool IsBigTIFF = false;
  int DataPosSize = 4; // 8 for BigTIFF
  std::vector<TPxTIFFEntry> IFD;
  uint64_t IFDOffset = 0; // where the loaded IFD starts (relative to the stream base)

  // Binds the reader to a stream and the byte order / flavour of its header.
  void Attach(TPxStream& Source, int64_t Base, const TPxTIFFFileHeader& Header);
  void Clear() { IFD.clear(); }
  int NumTags() const { return int(IFD.size()); }

  // Walks the chain from Offset, loads the IFD of page ImageIndex (the non-empty IFDs counted
  // from 0) and counts the pages of the whole chain into ImageCount. Every visited offset is
  // remembered (empty IFDs too), so a loop ends the walk. True when the page was found.
  bool ReadIFD(int ImageIndex, uint64_t Offset, int& ImageCount);
  // Loads the single IFD at Offset (SubIFDs, EXIF, GPS, interoperability). False when it cannot
  // be read.
  bool LoadIFD(uint64_t Offset);
  // Counts the pages of the chain from Offset, reading only the entry counts and next offsets.
  int CountIFDs(uint64_t Offset);

  int FindTAG(int TagId) const; // index of the first entry with that tag, or -1
  bool HasTag(int TagId) const { return FindTAG(TagId) >= 0; }
  uint64_t GetDataNum(int TagIndex) const { return IFD[size_t(TagIndex)].DataNum; }
  int GetDataType(int TagIndex) const { return IFD[size_t(TagIndex)].DataType; }
  // The offset field (or the inline bytes read as a number in the file's order).
  uint64_t GetDataPos(int TagIndex) const;
  // Count x type size, saturated (never wraps).
  uint64_t GetDataLengthInBytes(int TagIndex) const;
  // True when the values of the entry lie inside the stream.
  bool DataInStream(int TagIndex) const;

  // The raw bits of value DataIndex in host order (0 past the count or the stream).
  int64_t GetItem(int TagIndex, uint64_t DataIndex) const;
  // Def when the tag is absent; a rational gives numerator / denominator truncated (0 when the
  // denominator is 0); signed types are sign-extended.
  int64_t ReadInteger(int TagId, uint64_t Idx, int64_t Def) const;
  // Numerator / denominator; a denominator of 0 gives Def.
  double ReadRational(int TagId, uint64_t Idx, double Def) const;  // signed
  double ReadURational(int TagId, uint64_t Idx, double Def) const; // unsigned
  // A floating-point reading of any numeric type (float, double, rationals, integers).
  double ReadDouble(int TagId, uint64_t Idx, double Def) const;
  // All values as 64-bit integers (empty when absent, out of the stream or over MaxCount).
  std::vector<int64_t> ReadArrayIntegers(int TagId, uint64_t MaxCount = uint64_t(1) << 28) const;
  size_t ReadArrayIntegers(std::vector<int64_t>& Ar, int TagId) const {
    Ar = ReadArrayIntegers(TagId);
    return Ar.size();
  }
  // The bytes of the values as a string; with TruncToEZ cut before the first 0 byte.
  std::string ReadString(int TagId, bool TruncToEZ = true) const;
  // (count - 2) / 2 UTF-16 code units, low byte first, returned as UTF-8 (Windows XP tags).
  std::string ReadWideString(int TagId) const;
  // The raw bytes of the values (empty when absent or outside the stream).
  std::vector<uint8_t> ReadRawData(int TagId) const;
  std::vector<uint8_t> ReadRawDataAsArrayOfByte(int TagId) const { return ReadRawData(TagId); }

  void Assign(const TPxTIFFIFDReader& Source) { *this = Source; }

  // Stream size relative to the base.
  uint64_t Size() const;

private:
  bool ReadAt(uint64_t RelPos, void* Buffer, size_t Count) const;
  bool ReadCount(uint64_t RelPos, uint64_t& Count) const;
  bool ReadNext(uint64_t RelPos, uint64_t& Next) const;
  bool LoadEntries(uint64_t RelPos, uint64_t Count);
  int64_t Decode(int Type, const uint8_t* p) const;
};

} // namespace pixkit

// TPxTIFFIFDWriter: collects the entries of one TIFF directory while the values that do not fit
// in an entry are written to the output stream as the entries are added. Little-endian unless
// BigEndian is set (EXIF blocks may keep the byte order of the file they came from).
//
// Every out-of-line value starts at an even stream position (a 0 byte is written first when the
// position is odd). A value that would have to start past 4 GiB - 1 cannot be pointed at by a
// classic TIFF entry: the write is refused and Aborting set, like a short write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/pxstreams.h"
#include "meta/tifftypes.h"

namespace pixkit {

// The fraction used for every rational written: numerator (with the sign) and denominator.
struct TPxRational {
  int64_t Num = 0;
  uint32_t Den = 1;
};
// Continued-fraction approximation of Value; magnitudes that no 32-bit numerator can hold are
// clamped (to 4294967295/1 for positive values, -2147483647/1 for negative ones).
TPxRational PxRationalApprox(double Value);

// UTF-8 to UTF-16 code units (invalid bytes become U+FFFD).
std::vector<uint16_t> PxUtf16Units(const std::string& S);

// Pads Stream to an even position; false when the write fails.
bool PxTiffAlign(TPxStream& Stream);
// The current position as a 32-bit TIFF offset; false when it lies past 4 GiB - 1.
bool PxTiffOffset(TPxStream& Stream, uint32_t& Offset);

class TPxTIFFIFDWriter {
public:
  // Entries in host order. An inline value (count x size <= 4) is held in DataPos as the number
  // whose 4 bytes, written in the directory's byte order, are the value bytes of the entry.
  std::vector<TTIFFTAG> Items;
  bool BigEndian = false;

  TPxTIFFIFDWriter() = default;
  explicit TPxTIFFIFDWriter(bool BigEndianOrder) : BigEndian(BigEndianOrder) {}

  // An entry with exactly these values (a previous entry with the same tag is replaced, so a
  // directory never holds a tag twice).
  void AddTag(uint16_t IdTag, uint16_t DataType, uint32_t DataNum, uint32_t DataPos);
  void WriteSingleLong(uint16_t Tag, uint32_t Value);
  // WriteIfInList: when not null, the entry is written only when the list holds the tag.
  void WriteSingleShort(uint16_t Tag, uint16_t Value,
                        const std::vector<uint16_t>* WriteIfInList = nullptr);
  void WriteSingleByte(uint16_t Tag, uint8_t Value);
  void WriteSingleUndefined(uint16_t Tag, uint8_t Value,
                            const std::vector<uint16_t>* WriteIfInList = nullptr);
  // DataType ttRational or ttSRational (for tags whose values may be negative).
  void WriteSingleRational(TPxStream& Stream, uint16_t Tag, double Value, bool& Aborting,
                           const std::vector<uint16_t>* WriteIfInList = nullptr,
                           uint16_t DataType = ttRational);
  void WriteMultiRational(TPxStream& Stream, uint16_t Tag, const std::vector<double>& Values,
                          bool& Aborting, uint16_t DataType = ttRational);
  // Nothing for an empty string; up to 4 characters inline (WriteMiniString); longer out of
  // line with a terminating 0 byte.
  void WriteString(TPxStream& Stream, uint16_t Tag, const std::string& S, bool& Aborting);
  // Nothing for an empty string; otherwise the text and its terminating 0 byte (the count the
  // EXIF standard gives, e.g. 2 for a GPS reference), inline when that fits in 4 bytes.
  void WriteTerminatedString(TPxStream& Stream, uint16_t Tag, const std::string& S, bool& Aborting);
  // Count = length, no terminating 0, the first up to 4 bytes inline (ttAscii / ttByte).
  void WriteMiniString(uint16_t Tag, const std::string& S);
  void WriteMiniByteString(uint16_t Tag, const std::string& S);
  // UTF-16LE code units of S (UTF-8) and a 0 unit, as ttByte, whatever the directory's order
  // (Windows XP tags); nothing for an empty string.
  void WriteWideString(TPxStream& Stream, uint16_t Tag, const std::string& S, bool& Aborting);
  // Always out of line; nothing for an empty array. The bytes are written as they are.
  void WriteArrayOfByte(TPxStream& Stream, uint16_t Tag, uint16_t DataType,
                        const std::vector<uint8_t>& Buffer, bool& Aborting);
  // The whole of InStream from its start; nothing for null.
  void WriteStream(TPxStream& Stream, uint16_t Tag, uint16_t DataType, TPxStream* InStream,
                   bool& Aborting);
  // A value of raw bytes (count = their length for 1-byte types): inline up to 4 bytes.
  void WriteBytes(TPxStream& Stream, uint16_t Tag, uint16_t DataType, const std::vector<uint8_t>& Bytes,
                  bool& Aborting);
  // Always out of line.
  void WriteMultiLongEx(TPxStream& Stream, uint16_t Tag, const uint32_t* Values, size_t Count,
                        bool& Aborting);
  // One or two values inline, more out of line.
  void WriteMultiShort(TPxStream& Stream, uint16_t Tag, const std::vector<uint16_t>& Values,
                       bool& Aborting);

  void ReorderTags();
  int GetCount() const { return int(Items.size()); }
  const TTIFFTAG& GetTag(int Index) const { return Items[size_t(Index)]; }
  // Removes the entry of Tag if there is one.
  void RemoveTag(uint16_t Tag);
  const TTIFFTAG* Find(uint16_t Tag) const;

  // Writes the directory at the stream's position (made even first): the entry count, the
  // entries sorted by tag, the next-IFD offset. Offset receives where it starts.
  bool WriteIFD(TPxStream& Stream, uint32_t NextIFD, uint32_t& Offset);

  // The 4 bytes of an entry's value field, in the directory's order, as DataPos holds them.
  uint32_t InlineValue(const void* Data, size_t Size) const;

private:
  // Writes Data out of line (aligned) and adds the entry pointing at it.
  void AddOutOfLine(TPxStream& Stream, uint16_t Tag, uint16_t DataType, uint32_t DataNum,
                    const void* Data, size_t Size, bool& Aborting);
};

} // namespace pixkit

// TIFF value types and the raw records of a TIFF file, shared by the TIFF reader, writer and page
// handler and by the EXIF blocks of JPEG and PNG (which are TIFF structures).
#pragma once

#include <cstdint>

namespace pixkit {

enum TPxTagType : int {
  ttUnknown = 0,
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttLongOffset = 13, // a 32-bit IFD offset
  // 14 and 15 have no name and one byte per value
  ttLong8 = 16,   // BigTIFF: unsigned 64-bit
  ttSLong8 = 17,  // BigTIFF: signed 64-bit
  ttIFD8 = 18,    // BigTIFF: 64-bit IFD offset
};

// Bytes per value of a type code as it stands in a file (0 for unknown codes).
constexpr int PxTagTypeSize(int DataType) {
  switch (DataType) {
  case 1: case 2: case 6: case 7: case 14: case 15: return 1;
  case 3: case 8: return 2;
  case 4: case 9: case 11: case 13: return 4;
  case 5: case 10: case 12: case 16: case 17: case 18: return 8;
  default: return 0;
  }
}

// The 8-byte header of a classic TIFF (BigTIFF: Ver 43, then 8, 0 and a 64-bit offset).
struct TTIFFHeader {
  uint16_t Id = 0x4949; // 0x4949 "II" little-endian, 0x4D4D "MM" big-endian (raw bytes)
  uint16_t Ver = 42;
  uint32_t PosIFD = 0;
};

// One directory entry, in host order. DataPos holds the raw value bytes when they fit in the
// field (count x size <= 4), else the offset of the values.
struct TTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint32_t DataNum = 0;
  uint32_t DataPos = 0;
};

// A BigTIFF directory entry (values inline up to 8 bytes).
struct TBigTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint64_t DataNum = 0;
  uint64_t DataPos = 0;
};

constexpr uint16_t kTiffLittleEndianId = 0x4949;
constexpr uint16_t kTiffBigEndianId = 0x4D4D;
constexpr uint16_t kTiffClassicVersion = 42;
constexpr uint16_t kBigTiffVersion = 43;

} // namespace pixkit

// Camera maker notes: TPxTagsHandler parses a note whose layout is known from the device table
// (signature, where its offsets count from, header kind, byte order) into a small directory of
// its own and writes it back anywhere; TPxTagsHandlerRelocator moves the out-of-line offsets of
// a note that has been copied as it is.
//
// A note that matches no known signature is parsed only as a plain directory with offsets from
// the enclosing TIFF header (the common layout of notes without a signature), and only when that
// reading holds up completely: every entry of a known type and every value inside the note.
// Otherwise it is kept as raw bytes (or dropped), never read through guessed offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/pxstreams.h"
#include "meta/tiffdir.h"
#include "meta/tifftypes.h"

namespace pixkit {

// A rewritten maker note longer than this is left out.
constexpr int64_t kMakerNoteMaxSize = 65000;

// What the out-of-line offsets of a note count from.
enum TPxEXIFMakerNoteBase : int {
  pxmnAbsolute = 0,    // the enclosing TIFF header
  pxmnTIFFHeader = 1,  // the note's own TIFF header (the note's first byte when it has none)
  pxmnEXIFSegment = 2, // a position the caller gives (the note's own position)
};
// What follows the signature.
enum TPxEXIFMakerNoteHeader : int {
  pxmnNONE = 0,      // the directory
  pxmnTIFF = 1,      // an 8-byte TIFF header, then the directory
  pxmnIFDOFFSET = 2, // a 32-bit little-endian offset of the directory from the note's start
};
enum TPxEXIFMakerNoteByteOrder : int {
  pxboFromEXIF = 0,       // the enclosing block's
  pxboFromTIFFHeader = 1, // the note's own header
  pxboLittleEndian = 2,
  pxboBigEndian = 3,
};

struct TPxEXIFMakerNoteDeviceInfo {
  std::string signature;
  int sigbypass = 0;
  TPxEXIFMakerNoteBase base = pxmnAbsolute;
  TPxEXIFMakerNoteHeader headerType = pxmnNONE;
  TTIFFHeader TIFFHeader;
  TPxEXIFMakerNoteByteOrder byteOrder = pxboFromEXIF;
  // False for the empty record given to a note that matches no known device.
  bool Known() const { return !signature.empty(); }
};

// The known devices, in the order they are tested.
const std::vector<TPxEXIFMakerNoteDeviceInfo>& PxMakerNoteDevices();
// The first device whose signature the note begins with; the empty record otherwise.
TPxEXIFMakerNoteDeviceInfo PxDetectMakerNoteDevice(const uint8_t* Note, size_t Size);

// Called for every entry a parse walks: the entry's position in the stream, the note's byte
// order and the 12 entry bytes as stored.
using TPxTagsHandlerAddTagFunc =
    std::function<void(int64_t TagPosition, bool LittleEndian, const uint8_t* Entry)>;

class TPxTagsHandler {
public:
  TPxTagsHandler();
  TPxTagsHandler(const TPxTagsHandler& Source) { Assign(Source); }
  TPxTagsHandler& operator=(const TPxTagsHandler& Source) {
    if (this != &Source) Assign(Source);
    return *this;
  }

  void Clear();
  void Assign(const TPxTagsHandler& Source);

  // Parses the Size bytes at the stream's position (P0). Offsets of a pxmnAbsolute note count
  // from the stream's start; for a pxmnEXIFSegment note the value's place in the note is its
  // offset - ExifSegmentPos (callers pass the note's own position, so both read alike). False when
  // the note cannot be parsed: directory outside the note, more than 256 entries, a note of no
  // known device that is not a complete plain directory; the raw bytes are then kept unless
  // ClearOnFail is set. In a note of a known device, an entry whose values lie outside the note
  // keeps count 0 and offset 0.
  bool ReadFromStream(TPxStream& Stream, int64_t Size, bool LittleEndian, int64_t ExifSegmentPos,
                      bool ClearOnFail, const TPxTagsHandlerAddTagFunc& AddTagFunc = {});
  // Parses a note taken out of its block; NotePosition is where it started there (offsets of a
  // pxmnAbsolute note count from that block's start).
  bool ReadFromBytes(std::vector<uint8_t> Note, int64_t NotePosition, bool LittleEndian,
                     bool ClearOnFail);
  // Clears, then keeps Size bytes of the stream as the raw note.
  void ReadFromStreamUnparse(TPxStream& Stream, int64_t Size);
  // Writes the parsed note at the stream's position in the note's byte order (a note that takes
  // the enclosing order gets EnclosingLittleEndian; its values are converted when that differs
  // from the order they were read in). Returns the bytes written; 0, with the position back at
  // the start, when there is nothing parsed or the note would pass kMakerNoteMaxSize bytes.
  int64_t WriteToStream(TPxStream& Stream, int64_t ExifSegmentPos, bool EnclosingLittleEndian);
  int64_t WriteToStream(TPxStream& Stream, int64_t ExifSegmentPos) {
    return WriteToStream(Stream, ExifSegmentPos, fIFD.LittleEndian);
  }

  void SetUnparsedData(std::vector<uint8_t> Value) { fUnparsedData = std::move(Value); }
  const std::vector<uint8_t>& UnparsedData() const { return fUnparsedData; }
  int64_t UnparsedDataLength() const { return int64_t(fUnparsedData.size()); }
  const TPxEXIFMakerNoteDeviceInfo& MakerInfo() const { return fEXIFMakerInfo; }
  // The parsed directory (count, host-order entries, values); empty when nothing is parsed.
  const std::vector<uint8_t>& ParsedData() const { return fData.Bytes(); }
  bool LittleEndian() const { return fIFD.LittleEndian; }
  // A parsed note whose offsets count from the enclosing block (it moves with the block).
  bool OffsetsFromBlock() const {
    return !fData.Bytes().empty() &&
           (fEXIFMakerInfo.base == pxmnAbsolute || fEXIFMakerInfo.base == pxmnEXIFSegment);
  }
  int Count() const { return fIFD.NumTags(); }

  // Reloads the entries of the reader from the start of the parsed directory.
  void Update();

  bool TagExists(int Tag) const { return fIFD.HasTag(Tag); }
  uint64_t TagLength(int Tag) const;
  int GetDataType(int Tag) const;
  int64_t GetInteger(int Tag) const { return fIFD.ReadInteger(Tag, 0, 0); }
  int64_t GetIntegerIndexed(int Tag, uint64_t Index) const {
    return fIFD.ReadInteger(Tag, Index, 0);
  }
  double GetRational(int Tag, double DefaultValue) const {
    return fIFD.ReadRational(Tag, 0, DefaultValue);
  }
  double GetRationalIndexed(int Tag, uint64_t Index, double DefVal) const {
    return fIFD.ReadRational(Tag, Index, DefVal);
  }
  size_t GetIntegerArray(int Tag, std::vector<int64_t>& Ar) const {
    return fIFD.ReadArrayIntegers(Ar, Tag);
  }
  std::vector<uint8_t> GetRawData(int Tag) const { return fIFD.ReadRawData(Tag); }
  std::string GetString(int Tag) const { return fIFD.ReadString(Tag, false); }
  std::string GetMiniString(int Tag) const { return fIFD.ReadString(Tag, false); }

private:
  bool Parse(int64_t P0, int64_t Size, bool LittleEndian, int64_t ExifSegmentPos,
             const TPxTagsHandlerAddTagFunc& AddTagFunc);

  std::vector<uint8_t> fUnparsedData;
  TPxEXIFMakerNoteDeviceInfo fEXIFMakerInfo;
  mutable TPxMemoryStream fData;
  TPxTIFFIFDReader fIFD;
};

// Moves the out-of-line offsets of the note at Position of Stream by Offset, in place. Only a
// note of a known device is walked.
class TPxTagsHandlerRelocator {
public:
  TPxStream* Stream = nullptr;
  int64_t Position = 0;
  int64_t Offset = 0;
  bool LittleEndian = true;
  // Where the note's offsets say it stands in its block, when that is not Position (a note
  // copied out of its block); -1: Position.
  int64_t NotePosition = -1;
  // The note's length; nothing past it is read or changed. -1: up to the end of the stream.
  int64_t Size = -1;
  TPxTagsHandler TagsHandler; // scratch handler used for the walk

  // True when the offsets were moved or the note has none that count from its block (its own
  // header, or a layout that is not known: such a note is never changed). False when a note
  // that needs moving could not be walked or an entry could not be rewritten.
  bool Relocate();
};

// Moves the out-of-line offsets of a note copied as it is from OldPosition to NewPosition of
// its block (positions from the block's TIFF header); a note whose offsets do not count from the
// block, or whose layout cannot be established, is left alone. False when a note of a known
// device had to move but could not be walked (or OldPosition is not known).
bool PxMoveMakerNote(uint8_t* Note, size_t Size, bool LittleEndian, int64_t OldPosition,
                     int64_t NewPosition);

// Whether the note at the start of Note must move its offsets when it moves within its block
// (a known device whose offsets count from the enclosing TIFF header: pxmnAbsolute, and
// pxmnEXIFSegment, which is read and written the same way).
bool PxMakerNoteMovesWithBlock(const uint8_t* Note, size_t Size);

} // namespace pixkit

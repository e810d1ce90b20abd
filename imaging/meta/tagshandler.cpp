/*
 * Reads a camera maker note into a small directory of its own, writes that directory back as a
 * note at a new place, and shifts the offsets of a note that was copied byte for byte. The start
 * of the note picks a row of the device table, and that row decides header, byte order and what
 * the offsets count from. ReadFromStream keeps the raw bytes and lets Parse turn them into fData:
 * a count, little-endian entries, then the values still in the note's byte order. Update then
 * loads fIFD from fData, so fIFD.LittleEndian has to be set before it runs. The relocator runs the
 * same parse with a callback that collects the offsets to rewrite, and changes the stream after
 * the walk has succeeded.
 */
#include "meta/tagshandler.h"

#include <algorithm>
#include <cstring>

#include "base/pxbytes.h"

namespace pixkit {

namespace {

// A directory count above this makes Parse refuse the note, which also stops a count read from the
// wrong place or in the wrong byte order.
constexpr int kMaxNoteEntries = 256;
// Tag (2 bytes), type (2), count (4), then the value itself or its offset (4).
constexpr size_t kEntrySize = 12;
constexpr int64_t kMaxNoteRead = int64_t(1) << 26; // a note is read into memory whole

// The size is passed because the signatures contain 0 bytes, at which a plain C string would end.
std::string Sig(const char* Text, size_t Size) {
  return std::string(Text, Size);
}

TPxEXIFMakerNoteDeviceInfo Device(std::string Signature, TPxEXIFMakerNoteBase Base,
                                  TPxEXIFMakerNoteHeader Header, TPxEXIFMakerNoteByteOrder Order) {
  TPxEXIFMakerNoteDeviceInfo d;
  d.signature = std::move(Signature);
  d.base = Base;
  d.headerType = Header;
  d.byteOrder = Order;
  return d;
}

// Swaps each element of a value of type Type in place (rationals as two 32-bit halves).
void SwapValues(uint8_t* Data, size_t Size, int Type) {
  size_t unit = size_t(PxTagTypeSize(Type));
  if (Type == ttRational || Type == ttSRational) unit = 4;
  if (unit < 2) return;
  for (size_t i = 0; i + unit <= Size; i += unit) std::reverse(Data + i, Data + i + unit);
}

// Read-only bytes seen at stream positions At.. (nothing before them), so that a note taken out
// of its block can be parsed where it stood.
class TShiftedBytes : public TPxStream {
public:
  TShiftedBytes(const std::vector<uint8_t>& Bytes, int64_t At) : fBytes(Bytes), fAt(At) {}
  size_t Read(void* Buffer, size_t Count) override {
    const size_t n = ReadAt(fPos, Buffer, Count);
    fPos += int64_t(n);
    return n;
  }
  size_t ReadAt(int64_t Position, void* Buffer, size_t Count) override {
    if (Position < fAt || Position >= Size()) return 0;
    const size_t from = size_t(Position - fAt);
    const size_t n = std::min(Count, fBytes.size() - from);
    std::memcpy(Buffer, fBytes.data() + from, n);
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t Offset, TPxSeekOrigin Origin) override {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : Size();
    fPos = std::max<int64_t>(0, base + Offset);
    return fPos;
  }
  int64_t Size() override { return fAt + int64_t(fBytes.size()); }

private:
  const std::vector<uint8_t>& fBytes;
  int64_t fAt;
  int64_t fPos = 0;
};

} // namespace

// The first match wins, so the order of the rows matters when a short note fits several
// signatures. The three rows for Nikon type 2 notes differ in the byte after the 2 and share one
// layout.
const std::vector<TPxEXIFMakerNoteDeviceInfo>& PxMakerNoteDevices() {
  static const std::vector<TPxEXIFMakerNoteDeviceInfo> devices = {
      Device(Sig("SONY CAM \0\0\0", 12), pxmnAbsolute, pxmnNONE, pxboFromEXIF),
      Device(Sig("SONY DSC \0\0\0", 12), pxmnAbsolute, pxmnNONE, pxboFromEXIF),
      Device(Sig("Nikon\0\2\x10\0\0", 10), pxmnTIFFHeader, pxmnTIFF, pxboFromTIFFHeader),
      Device(Sig("QVC\0\0\0", 6), pxmnAbsolute, pxmnNONE, pxboBigEndian),
      Device(Sig("EPSON\0\1\0", 8), pxmnAbsolute, pxmnNONE, pxboFromEXIF),
      Device(Sig("Nikon\0\1\0", 8), pxmnAbsolute, pxmnNONE, pxboFromEXIF),
      Device(Sig("Panasonic\0\0\0", 12), pxmnAbsolute, pxmnNONE, pxboFromEXIF),
      Device(Sig("FUJIFILM", 8), pxmnTIFFHeader, pxmnIFDOFFSET, pxboLittleEndian),
      Device(Sig("LEICA\0\0\0", 8), pxmnTIFFHeader, pxmnNONE, pxboFromEXIF),
      Device(Sig("OLYMP\0\2\0", 8), pxmnEXIFSegment, pxmnNONE, pxboFromEXIF),
      Device(Sig("Nikon\0\2\x11\0\0", 10), pxmnTIFFHeader, pxmnTIFF, pxboFromTIFFHeader),
      Device(Sig("Nikon\0\2\0\0\0", 10), pxmnTIFFHeader, pxmnTIFF, pxboFromTIFFHeader),
  };
  return devices;
}

TPxEXIFMakerNoteDeviceInfo PxDetectMakerNoteDevice(const uint8_t* Note, size_t Size) {
  for (const TPxEXIFMakerNoteDeviceInfo& d : PxMakerNoteDevices()) {
    // A note shorter than a signature is compared over the bytes it has.
    const size_t n = std::min(Size, d.signature.size());
    // An empty note gives n = 0 and must not match, since comparing 0 bytes would succeed with the
    // first row. The prefix match means that a 3-byte note "Nik" is reported as a Nikon; Parse
    // turns such a note down by its size.
    if (n > 0 && std::memcmp(Note, d.signature.data(), n) == 0) return d;
  }
  return {};
}

bool PxMakerNoteMovesWithBlock(const uint8_t* Note, size_t Size) {
  // Known() is needed because the empty record has pxmnAbsolute as its default base and would
  // otherwise count as a note that moves.
  const TPxEXIFMakerNoteDeviceInfo d = PxDetectMakerNoteDevice(Note, Size);
  return d.Known() && (d.base == pxmnAbsolute || d.base == pxmnEXIFSegment);
}

bool PxMoveMakerNote(uint8_t* Note, size_t Size, bool LittleEndian, int64_t OldPosition,
                     int64_t NewPosition) {
  if (OldPosition == NewPosition) return true;
  // Without the old position the shift can't be computed, so this succeeds just for notes that
  // need no shift.
  if (OldPosition < 0) return !PxMakerNoteMovesWithBlock(Note, Size);
  // The relocator works on a copy, so Note keeps its old bytes when the relocation fails. The copy
  // starts at stream position 0 while its offsets still speak of OldPosition, hence the separate
  // NotePosition.
  TPxMemoryStream copy(std::vector<uint8_t>(Note, Note + Size));
  TPxTagsHandlerRelocator relocator;
  relocator.Stream = &copy;
  relocator.Position = 0;
  relocator.NotePosition = OldPosition;
  relocator.Size = int64_t(Size);
  relocator.Offset = NewPosition - OldPosition;
  relocator.LittleEndian = LittleEndian;
  if (!relocator.Relocate()) return false;
  std::memcpy(Note, copy.Data(), Size);
  return true;
}

// ---- TPxTagsHandler

TPxTagsHandler::TPxTagsHandler() {
  Clear();
}

// Both fIFD and fData are replaced, so the reader must be pointed at this object's fData again.
void TPxTagsHandler::Clear() {
  fIFD = TPxTIFFIFDReader();
  fIFD.LittleEndian = true;
  fUnparsedData.clear();
  fEXIFMakerInfo = {};
  fData = TPxMemoryStream();
  fIFD.Stream = &fData;
}

// fIFD holds a pointer to its handler's own fData, so a memberwise copy would read from the source
// object. The bytes are copied and the entries rebuilt instead. The byte order goes in before
// Update, which uses it for the inline values. Source must be another object, because Clear
// empties this one first.
void TPxTagsHandler::Assign(const TPxTagsHandler& Source) {
  Clear();
  fData = TPxMemoryStream(Source.fData.Bytes());
  fIFD.Stream = &fData;
  fIFD.LittleEndian = Source.fIFD.LittleEndian;
  Update();
  fUnparsedData = Source.fUnparsedData;
  fEXIFMakerInfo = Source.fEXIFMakerInfo;
}

void TPxTagsHandler::Update() {
  fIFD.IFD.clear();
  fIFD.Stream = &fData;
  fIFD.StreamBase = 0;
  fIFD.IsBigTIFF = false;
  fIFD.DataPosSize = 4;
  const std::vector<uint8_t>& d = fData.Bytes();
  if (d.size() < 2) return;
  // The stored count is capped by the whole entries that fit: 30 bytes of data leave 28 after the
  // count, so at most 2 entries are loaded.
  const size_t n = std::min<size_t>(GetLE16(d.data()), (d.size() - 2) / kEntrySize);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = d.data() + 2 + i * kEntrySize;
    TPxTIFFEntry e;
    e.IdTag = GetLE16(p);
    e.DataType = GetLE16(p + 2);
    e.DataNum = GetLE32(p + 4);
    const uint32_t pos = GetLE32(p + 8);
    e.Inline = e.DataNum * uint64_t(PxTagTypeSize(e.DataType)) <= 4;
    e.Offset = pos;
    // Inline values keep the note's bytes, as a reader of the note's order expects them.
    Put32(e.Raw, pos, !fIFD.LittleEndian);
    fIFD.IFD.push_back(e);
  }
}

uint64_t TPxTagsHandler::TagLength(int Tag) const {
  const int t = fIFD.FindTAG(Tag);
  return t < 0 ? 0 : fIFD.GetDataLengthInBytes(t);
}

int TPxTagsHandler::GetDataType(int Tag) const {
  const int t = fIFD.FindTAG(Tag);
  return t < 0 ? 0 : fIFD.GetDataType(t);
}

// Leaves the handler empty when the size is out of range or the stream delivers fewer bytes than
// asked for.
void TPxTagsHandler::ReadFromStreamUnparse(TPxStream& Stream, int64_t Size) {
  Clear();
  if (Size <= 0 || Size > kMaxNoteRead) return;
  std::vector<uint8_t> raw(static_cast<size_t>(Size));
  if (Stream.Read(raw.data(), raw.size()) == raw.size()) fUnparsedData = std::move(raw);
}

bool TPxTagsHandler::ReadFromStream(TPxStream& Stream, int64_t Size, bool LittleEndian,
                                    int64_t ExifSegmentPos, bool ClearOnFail,
                                    const TPxTagsHandlerAddTagFunc& AddTagFunc) {
  Clear();
  const int64_t p0 = Stream.Position();
  // Comparing Size with what remains after p0 avoids a sum that could overflow.
  if (Size < 2 || Size > kMaxNoteRead || p0 < 0 || Size > Stream.Size() - p0) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(Size));
  if (!Stream.ReadExactAt(p0, raw.data(), raw.size())) return false;
  // Parse takes the note from fUnparsedData, so the raw bytes must be stored before the call.
  fUnparsedData = std::move(raw);
  if (Parse(p0, Size, LittleEndian, ExifSegmentPos, AddTagFunc)) return true;
  if (ClearOnFail) {
    Clear();
  } else {
    // Clear would drop the raw bytes and the detected device, so both are set aside and put back;
    // the directory stays empty.
    std::vector<uint8_t> keep = std::move(fUnparsedData);
    const TPxEXIFMakerNoteDeviceInfo info = fEXIFMakerInfo;
    Clear();
    fUnparsedData = std::move(keep);
    fEXIFMakerInfo = info;
  }
  return false;
}

bool TPxTagsHandler::ReadFromBytes(std::vector<uint8_t> Note, int64_t NotePosition,
                                   bool LittleEndian, bool ClearOnFail) {
  // The note is placed at its position so that offsets counted from the block's start resolve.
  Clear();
  if (Note.size() < 2 || int64_t(Note.size()) > kMaxNoteRead) return false;
  // A negative position is treated as 0. With a position of 500, an absolute offset of 620 leads
  // to byte 120 of the note.
  const int64_t at = std::max<int64_t>(0, NotePosition);
  TShiftedBytes view(Note, at);
  view.Seek(at, soBeginning);
  return ReadFromStream(view, int64_t(Note.size()), LittleEndian, at, ClearOnFail);
}

bool TPxTagsHandler::Parse(int64_t P0, int64_t Size, bool LittleEndian, int64_t ExifSegmentPos,
                           const TPxTagsHandlerAddTagFunc& AddTagFunc) {
  const std::vector<uint8_t>& note = fUnparsedData;
  const uint64_t size = uint64_t(Size);
  fEXIFMakerInfo = PxDetectMakerNoteDevice(note.data(), note.size());
  const TPxEXIFMakerNoteDeviceInfo& dev = fEXIFMakerInfo;
  // A note of no known device is taken only as a plain directory with offsets from the block's
  // start that holds up entirely: every entry of a known type with its values inside the note.
  // Anything else is left unparsed rather than read through a guessed layout.
  const bool strict = !dev.Known();
  // Detection also accepts a note shorter than the signature, and such a note has nothing after it
  // to parse.
  if (dev.signature.size() > size) return false;

  // From here a is the read position inside the note. With a 10-byte signature and a TIFF header,
  // h becomes 10, and a PosIFD of 8 puts the directory at 18.
  uint64_t a = dev.signature.size() + uint64_t(dev.sigbypass);
  uint64_t h = 0; // where pxmnTIFFHeader offsets count from, inside the note
  if (dev.headerType == pxmnTIFF) {
    if (a + 8 > size) return false;
    const uint8_t* hp = note.data() + a;
    if (!(hp[0] == 'I' && hp[1] == 'I') && !(hp[0] == 'M' && hp[1] == 'M')) return false;
    const bool be = hp[0] == 'M';
    fEXIFMakerInfo.TIFFHeader.Id = be ? kTiffBigEndianId : kTiffLittleEndianId;
    fEXIFMakerInfo.TIFFHeader.Ver = Get16(hp + 2, be);
    fEXIFMakerInfo.TIFFHeader.PosIFD = Get32(hp + 4, be);
    h = a;
    const uint64_t dirAt = fEXIFMakerInfo.TIFFHeader.PosIFD;
    // The header itself takes 8 bytes, so a smaller offset would place the directory inside it.
    if (dirAt < 8) return false;
    a = h + dirAt;
  } else if (dev.headerType == pxmnIFDOFFSET) {
    if (a + 4 > size) return false;
    h = uint64_t(dev.sigbypass);
    a = h + GetLE32(note.data() + a);
  }
  if (a + 2 > size) return false;

  // Decided after the header step, because pxboFromTIFFHeader needs the Id stored there.
  bool little = LittleEndian;
  switch (dev.byteOrder) {
  case pxboFromTIFFHeader:
    little = fEXIFMakerInfo.TIFFHeader.Id == kTiffLittleEndianId;
    break;
  case pxboLittleEndian:
    little = true;
    break;
  case pxboBigEndian:
    little = false;
    break;
  case pxboFromEXIF:
    break;
  }
  fIFD.LittleEndian = little;
  const bool be = !little;

  const uint64_t n = Get16(note.data() + a, be);
  if (n > uint64_t(kMaxNoteEntries) || n * kEntrySize > size) return false;
  a += 2;

  std::vector<uint8_t> entries, values;
  uint32_t walked = 0;
  if (strict && (n == 0 || a + n * kEntrySize > size)) return false;
  // For a known device, a directory cut off by the end of the note yields the whole entries that
  // are there; the strict case has already demanded that all of them fit.
  for (uint64_t i = 0; i < n && a + kEntrySize <= size; ++i, a += kEntrySize) {
    const uint8_t* p = note.data() + a;
    const uint16_t tag = Get16(p, be), type = Get16(p + 2, be);
    uint32_t count = Get32(p + 4, be), pos = Get32(p + 8, be);
    const uint64_t t = uint64_t(count) * uint64_t(PxTagTypeSize(type));
    if (strict && (type < ttByte || type > ttDouble ||
                   (t > 4 && (int64_t(pos) < P0 || uint64_t(int64_t(pos) - P0) + t > size))))
      return false;
    // Called before the range check below, so the callback also sees entries whose values are
    // about to be dropped.
    if (AddTagFunc) AddTagFunc(P0 + int64_t(a), little, p);
    // Turns the stored offset into s, the value's place inside the note. With P0 = 500, a size of
    // 200 and an offset of 620, s is 120: 80 bytes of values just fit, while 81 make the entry
    // keep its tag and type with count 0.
    if (t > 4) {
      int64_t s = -1;
      switch (dev.base) {
      case pxmnAbsolute:
        s = int64_t(pos) - P0;
        break;
      case pxmnTIFFHeader:
        s = int64_t(pos) + int64_t(h);
        break;
      case pxmnEXIFSegment:
        s = int64_t(pos) - ExifSegmentPos;
        break;
      }
      if (s < 0 || uint64_t(s) + t > size) {
        count = 0;
        pos = 0;
      } else {
        // For now the position counts from the start of values, since the number of entries
        // walked, and with it the directory's length, isn't known yet.
        pos = uint32_t(values.size());
        values.insert(values.end(), note.begin() + s, note.begin() + s + int64_t(t));
      }
    }
    Append16(entries, tag);
    Append16(entries, type);
    Append32(entries, count);
    Append32(entries, pos);
    ++walked;
  }
  // Value positions count from the start of the parsed form.
  const uint32_t valuesAt = uint32_t(2 + kEntrySize * walked);
  std::vector<uint8_t> data;
  data.reserve(valuesAt + values.size());
  Append16(data, walked);
  for (uint32_t i = 0; i < walked; ++i) {
    uint8_t* e = entries.data() + i * kEntrySize;
    const uint64_t t = uint64_t(GetLE32(e + 4)) * uint64_t(PxTagTypeSize(GetLE16(e + 2)));
    if (t > 4) PutLE32(e + 8, GetLE32(e + 8) + valuesAt);
  }
  data.insert(data.end(), entries.begin(), entries.end());
  data.insert(data.end(), values.begin(), values.end());
  fData = TPxMemoryStream(std::move(data));
  Update();
  return true;
}

// Builds the whole note in memory and writes it in one go at the end, so the earlier failure exits
// leave the stream's contents alone. Here v is both the length of out and the place of the next
// value, and e is the place of the next entry.
int64_t TPxTagsHandler::WriteToStream(TPxStream& Stream, int64_t ExifSegmentPos,
                                      bool EnclosingLittleEndian) {
  const std::vector<uint8_t>& d = fData.Bytes();
  if (d.size() < 2 || fIFD.IFD.empty()) return 0;
  const TPxEXIFMakerNoteDeviceInfo& dev = fEXIFMakerInfo;
  const int64_t start = Stream.Position();

  bool little = fIFD.LittleEndian;
  if (dev.byteOrder == pxboFromEXIF)
    little = EnclosingLittleEndian;
  else if (dev.byteOrder == pxboLittleEndian)
    little = true;
  else if (dev.byteOrder == pxboBigEndian)
    little = false;
  const bool be = !little;
  // Values in fData keep the order they were read in, so they need converting when the target
  // order differs. Entry fields are written in the target order directly.
  const bool swap = little != fIFD.LittleEndian;

  std::vector<uint8_t> out(dev.signature.begin(), dev.signature.end());
  out.resize(out.size() + size_t(dev.sigbypass), 0);
  uint64_t h = uint64_t(dev.sigbypass); // what pxmnTIFFHeader offsets count from
  if (dev.headerType == pxmnTIFF) {
    h = out.size();
    const uint16_t id = little ? kTiffLittleEndianId : kTiffBigEndianId;
    out.push_back(uint8_t(id & 0xFF));
    out.push_back(uint8_t(id >> 8));
    Append16(out, kTiffClassicVersion, be);
    Append32(out, 8, be);
  } else if (dev.headerType == pxmnIFDOFFSET) {
    Append32(out, uint32_t(out.size() + 4 - size_t(dev.sigbypass)));
  }

  const size_t count = fIFD.IFD.size();
  Append16(out, uint32_t(count), be);
  size_t e = out.size();
  // The 4 extra bytes stay 0 and end the directory as its next-directory offset. Without signature
  // or header, 2 entries give e = 2 and v = 2 + 24 + 4 = 30.
  uint64_t v = e + kEntrySize * count + 4;
  out.resize(size_t(v), 0);
  for (const TPxTIFFEntry& entry : fIFD.IFD) {
    const uint64_t t = entry.DataNum * uint64_t(PxTagTypeSize(entry.DataType));
    uint8_t field[4];
    std::memcpy(field, entry.Raw, 4);
    if (t > 4) {
      // The comma expression puts the stream back at the start and then returns 0.
      if (entry.Offset + t > d.size()) return Stream.Seek(start), 0;
      int64_t pos = 0;
      switch (dev.base) {
      case pxmnAbsolute:
        pos = start + int64_t(v);
        break;
      case pxmnTIFFHeader:
        pos = int64_t(v) - int64_t(h);
        break;
      case pxmnEXIFSegment:
        pos = start + int64_t(v) + ExifSegmentPos;
        break;
      }
      if (pos < 0 || pos > int64_t(0xFFFFFFFF)) return Stream.Seek(start), 0;
      Put32(field, uint32_t(pos), be);
      out.insert(out.end(), d.begin() + int64_t(entry.Offset),
                 d.begin() + int64_t(entry.Offset + t));
      if (swap) SwapValues(out.data() + v, size_t(t), entry.DataType);
      v += t;
      // Values are padded to an even position: 5 bytes at 30 end at 35, so the next value goes to
      // 36. The pad byte isn't part of the entry's count.
      if (v & 1) out.push_back(0), ++v;
    } else if (swap) {
      // Swaps the t bytes in use; the rest of the 4-byte field is padding and keeps its place.
      SwapValues(field, size_t(t), entry.DataType);
    }
    Put16(out.data() + e, entry.IdTag, be);
    Put16(out.data() + e + 2, entry.DataType, be);
    Put32(out.data() + e + 4, uint32_t(entry.DataNum), be);
    std::memcpy(out.data() + e + 8, field, 4);
    e += kEntrySize;
    // Tested after each entry, so an oversized note is given up before the remaining values are
    // gathered.
    if (int64_t(v) > kMakerNoteMaxSize) return Stream.Seek(start), 0;
  }
  if (!Stream.WriteExact(out.data(), out.size())) return Stream.Seek(start), 0;
  return int64_t(out.size());
}

// ---- TPxTagsHandlerRelocator

bool TPxTagsHandlerRelocator::Relocate() {
  if (!Stream || Position < 0) return false;
  int64_t size = std::min(Stream->Size() - Position, kMaxNoteRead);
  if (Size >= 0) size = std::min(size, Size);
  if (size < 2) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!Stream->ReadExactAt(Position, bytes.data(), bytes.size())) return false;
  // Positions reported by the walk count from p0, while the bytes to patch lie at Position. For a
  // copy at Position 0 with p0 = 1000, an entry reported at 1020 has its offset field at 0 + 20 +
  // 8 = 28.
  const int64_t p0 = NotePosition >= 0 ? NotePosition : Position;
  std::vector<std::pair<int64_t, uint32_t>> rewrites;
  bool failed = false;
  // Runs during the parse and must not write: the walk may still fail, or the note may turn out to
  // have offsets that don't count from the block. An offset that leaves the 32-bit range is
  // therefore just remembered in failed.
  auto collect = [&](int64_t at, bool little, const uint8_t* entry) {
    const bool be = !little;
    const uint64_t t =
        uint64_t(Get32(entry + 4, be)) * uint64_t(PxTagTypeSize(Get16(entry + 2, be)));
    if (t <= 4) return;
    const int64_t moved = int64_t(Get32(entry + 8, be)) + Offset;
    if (moved < 0 || moved > int64_t(0xFFFFFFFF))
      failed = true;
    else
      rewrites.emplace_back(Position + (at - p0) + 8, uint32_t(moved));
  };
  TShiftedBytes view(bytes, p0);
  view.Seek(p0, soBeginning);
  if (!TagsHandler.ReadFromStream(view, size, LittleEndian, p0, true, collect))
    return !PxMakerNoteMovesWithBlock(bytes.data(), bytes.size()); // a note of unknown layout stays
  // Tested before failed, because a shift that doesn't fit is of no concern for a note whose
  // offsets count from its own header.
  if (!TagsHandler.OffsetsFromBlock()) return true;
  if (failed) return false;
  const bool be = !TagsHandler.LittleEndian();
  // The caller's stream position is restored after the patches. A failed write doesn't stop the
  // loop, so on false some offsets may already have been moved.
  const int64_t keep = Stream->Position();
  bool ok = true;
  for (const auto& [at, value] : rewrites) {
    uint8_t b[4];
    Put32(b, value, be);
    Stream->Seek(at);
    if (!Stream->WriteExact(b, 4)) ok = false;
  }
  Stream->Seek(keep);
  return ok;
}

} // namespace pixkit

/*
 * Turns the metadata fields of a TIOParams into TIFF directories, either inside a page being
 * written or as a complete EXIF block. Each sub-directory gets its own writer and memory stream,
 * so its offsets first count from the start of that stream. When the stream is appended to a
 * larger one, the relocation code adds the landing position to those offsets, going down into
 * nested directories and the maker note. An interoperability value is therefore moved up to three
 * times: into the EXIF values, into the page values and into the block. Inner directories must be
 * finished before the directory that points to them.
 */
#include "meta/exifwrite.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/pxbytes.h"
#include "meta/exif.h"
#include "meta/tagshandler.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// The directory passed in counts as depth 0, EXIF and GPS as 1 and interoperability as 2, so the
// directories written here stay well within the limit.
constexpr int kMaxRelocateDepth = 4;
// Classic TIFF stores offsets in 32 bits; sums are made in int64_t and compared with this before
// they are narrowed.
constexpr int64_t kMaxOffset = 0xFFFFFFFF;
// Tag (2 bytes), type (2), count (4) and value or offset (4).
constexpr size_t kEntrySize = 12;
constexpr uint16_t kTagJpegInterchange = 513;
constexpr uint16_t kTagJpegInterchangeLength = 514;

// Appends to what is already there, separated by "; ", so several omissions end up in one text. A
// null Warning is accepted and drops the text.
void Warn(std::string* Warning, const std::string& Text) {
  if (!Warning) return;
  if (!Warning->empty()) *Warning += "; ";
  *Warning += Text;
}

// These tags hold a directory's offset inside the entry itself, so the size test for out-of-line
// values does not catch them.
bool IsPointerTag(uint16_t Tag) {
  return Tag == kTagExifIFD || Tag == kTagGpsIFD || Tag == kTagInteropIFD;
}

// The product is made in 64 bits: a count of 0x80000000 with an 8-byte type would wrap to 0 in 32
// bits and pass for an inline value.
uint64_t ValueBytes(const TTIFFTAG& t) {
  return uint64_t(t.DataNum) * uint64_t(PxTagTypeSize(t.DataType));
}

// A short value when it fits 16 bits, nothing otherwise.
void ShortIfFits(TPxTIFFIFDWriter& W, uint16_t Tag, int Value,
                 const std::vector<uint16_t>* List = nullptr) {
  // Without the range check the cast would wrap and store 65537 as 1; a negative value such as -1
  // is dropped too.
  if (Value >= 0 && Value <= 0xFFFF) W.WriteSingleShort(Tag, uint16_t(Value), List);
}

// State shared by one whole relocation run. Data holds the nested directories and maker notes at
// their old positions, Distance is added to the offsets, and Visited keeps a directory reached
// twice from being moved twice.
struct TRelocation {
  TPxStream& Data;
  bool LittleEndian;
  int64_t Distance;
  std::set<int64_t> Visited;
};

bool MoveEntries(std::vector<TTIFFTAG>& Entries, TRelocation& R, int Depth);

// Reads the directory at Position of Stream, moves its entries and writes them back; the
// position of Stream is kept.
bool MoveDirectoryAt(TPxStream& Stream, int64_t Position, TRelocation& R, int Depth) {
  const bool be = !R.LittleEndian;
  uint8_t c[2];
  if (!Stream.ReadExactAt(Position, c, 2)) return false;
  const size_t n = Get16(c, be);
  std::vector<uint8_t> raw(n * kEntrySize);
  if (!Stream.ReadExactAt(Position + 2, raw.data(), raw.size())) return false;
  std::vector<TTIFFTAG> entries(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + i * kEntrySize;
    entries[i] = {Get16(p, be), Get16(p + 2, be), Get32(p + 4, be), Get32(p + 8, be)};
  }
  // Nested directories are written back before this one, so after a false result Data may be
  // partly moved and has to be discarded, as the callers here do.
  if (!MoveEntries(entries, R, Depth)) return false;
  // Just the last four bytes of an entry are replaced. Inline values were read with the same byte
  // order, so they go back unchanged.
  for (size_t i = 0; i < n; ++i) Put32(raw.data() + i * kEntrySize + 8, entries[i].DataPos, be);
  const int64_t keep = Stream.Position();
  Stream.Seek(Position + 2);
  const bool ok = Stream.WriteExact(raw.data(), raw.size());
  Stream.Seek(keep);
  return ok;
}

// A sub-directory held in the data stream; one already corrected (a pointer loop) or nested
// too deep is left alone.
bool RelocateSubIFD(TRelocation& R, int64_t Position, int Depth) {
  // True means "nothing to do", not a failure: the caller still moves the pointer itself, while
  // the directory behind it stays as it is.
  if (Depth > kMaxRelocateDepth || !R.Visited.insert(Position).second) return true;
  return MoveDirectoryAt(R.Data, Position, R, Depth);
}

// Adds Distance to the offsets among Entries and leaves inline values alone. What an offset points
// to is corrected first, because Data is still addressed by the old positions; DataPos changes
// last. For example, with Distance 134 an EXIF pointer of 20 makes the directory at 20 of Data be
// corrected and then becomes 154.
bool MoveEntries(std::vector<TTIFFTAG>& Entries, TRelocation& R, int Depth) {
  for (TTIFFTAG& t : Entries) {
    const bool outOfLine = ValueBytes(t) > 4;
    // A maker note can hold offsets of its own that count from the enclosing TIFF header; those
    // have to follow the move as well as the entry's offset.
    if (t.IdTag == kTagMakerNote && outOfLine) {
      TPxTagsHandlerRelocator relocator;
      relocator.Stream = &R.Data;
      relocator.Position = t.DataPos;
      relocator.Size = t.DataNum;
      relocator.Offset = R.Distance;
      relocator.LittleEndian = R.LittleEndian;
      relocator.Relocate(); // a note that cannot be walked keeps its bytes
    } else if (!outOfLine && IsPointerTag(t.IdTag) && t.DataType == ttLong && t.DataNum == 1) {
      // The target directory lies in Data even when the current one came from another stream.
      if (!RelocateSubIFD(R, t.DataPos, Depth + 1)) return false;
    } else if (!outOfLine && t.IdTag == kTagJpegInterchange && t.DataNum == 1) {
      // the offset of a thumbnail's JPEG stream held in the data: it moves with it
    } else if (!outOfLine) {
      // The four bytes are the value itself, for example a short; adding Distance would corrupt
      // it.
      continue;
    }
    // Summed in 64 bits so that a result outside the 32-bit range is seen: 0xFFFFFFF0 + 0x20 gives
    // 0x100000010 and fails instead of wrapping to 0x10.
    const int64_t moved = int64_t(t.DataPos) + R.Distance;
    if (moved < 0 || moved > kMaxOffset) return false;
    t.DataPos = uint32_t(moved);
  }
  return true;
}

// ---- the page IFD

void WritePageExifTags(TPxTIFFIFDWriter& W, TPxStream& S, const TIOParams& P, bool& A) {
  W.WriteTerminatedString(S, 270, P.EXIF_ImageDescription, A);
  // Both resolutions are required tags: without an EXIF value the page's dpi stands in.
  W.WriteSingleRational(S, 282, P.EXIF_XResolution > 0 ? P.EXIF_XResolution : double(P.DpiX), A);
  W.WriteSingleRational(S, 283, P.EXIF_YResolution > 0 ? P.EXIF_YResolution : double(P.DpiY), A);
  W.WriteSingleShort(274, uint16_t(PxOrientationToWrite(P)));
  // 2 is the TIFF code for inches, the unit of the dpi values that may stand in above.
  W.WriteSingleShort(296, 2);
  W.WriteTerminatedString(S, 305, P.EXIF_Software, A);
  ShortIfFits(W, 18246, P.EXIF_XPRating);
  W.WriteWideString(S, 40091, P.EXIF_XPTitle, A);
  W.WriteWideString(S, 40092, P.EXIF_XPComment, A);
  W.WriteWideString(S, 40093, P.EXIF_XPAuthor, A);
  W.WriteWideString(S, 40094, P.EXIF_XPKeywords, A);
  W.WriteWideString(S, 40095, P.EXIF_XPSubject, A);
  W.WriteTerminatedString(S, 315, P.EXIF_Artist, A);
  W.WriteTerminatedString(S, 271, P.EXIF_Make, A);
  W.WriteTerminatedString(S, 272, P.EXIF_Model, A);
  W.WriteTerminatedString(S, 306, P.EXIF_DateTime, A);
  // -1 marks an absent element. One element that is set is enough for the whole array to be
  // written, since these tags have a fixed number of values.
  auto any = [](const auto& values) {
    return std::any_of(values.begin(), values.end(), [](double v) { return v != -1.0; });
  };
  auto rationals = [&](uint16_t tag, const auto& values) {
    if (any(values))
      W.WriteMultiRational(S, tag, std::vector<double>(values.begin(), values.end()), A);
  };
  rationals(318, P.EXIF_WhitePoint);
  rationals(319, P.EXIF_PrimaryChromaticities);
  rationals(529, P.EXIF_YCbCrCoefficients);
  rationals(532, P.EXIF_ReferenceBlackWhite);
  // Both 0 and -1 count as not set here, so neither is written.
  if (P.EXIF_YCbCrPositioning != 0 && P.EXIF_YCbCrPositioning != -1)
    ShortIfFits(W, 531, P.EXIF_YCbCrPositioning);
  W.WriteTerminatedString(S, 33432, P.EXIF_Copyright, A);
}

// ---- the EXIF IFD

struct TTrackedRational {
  // A tag with the getter that supplies its value. WriteExifIFD passes these on together with
  // EXIF_Tags, the list of tags that are present.
  uint16_t Tag;
  double (TIOParams::*Get)() const;
  // Chooses SRATIONAL over RATIONAL for values that may be below zero, such as an exposure bias of
  // -0.5.
  bool Signed = false;
};
struct TTrackedInt {
  uint16_t Tag;
  int (TIOParams::*Get)() const;
};

const TTrackedRational kTrackedRationals[] = {
    {33434, &TIOParams::EXIF_ExposureTime},
    {33437, &TIOParams::EXIF_FNumber},
    {37122, &TIOParams::EXIF_CompressedBitsPerPixel},
    {37377, &TIOParams::EXIF_ShutterSpeedValue, true},
    {37378, &TIOParams::EXIF_ApertureValue},
    {37379, &TIOParams::EXIF_BrightnessValue, true},
    {37380, &TIOParams::EXIF_ExposureBiasValue, true},
    {37381, &TIOParams::EXIF_MaxApertureValue},
    {37382, &TIOParams::EXIF_SubjectDistance},
    {37386, &TIOParams::EXIF_FocalLength},
    {41486, &TIOParams::EXIF_FocalPlaneXResolution},
    {41487, &TIOParams::EXIF_FocalPlaneYResolution},
    {41493, &TIOParams::EXIF_ExposureIndex},
};
const TTrackedInt kTrackedShorts[] = {
    {34850, &TIOParams::EXIF_ExposureProgram}, {37383, &TIOParams::EXIF_MeteringMode},
    {37384, &TIOParams::EXIF_LightSource},     {37385, &TIOParams::EXIF_Flash},
    {40961, &TIOParams::EXIF_ColorSpace},      {41488, &TIOParams::EXIF_FocalPlaneResolutionUnit},
    {41495, &TIOParams::EXIF_SensingMethod},
};

// A tag with the plain string member that holds its text; no tag list is involved.
struct TStringField {
  uint16_t Tag;
  std::string TIOParams::*Field;
};
const TStringField kExifStrings[] = {
    {36867, &TIOParams::EXIF_DateTimeOriginal},    {36868, &TIOParams::EXIF_DateTimeDigitized},
    {37520, &TIOParams::EXIF_SubsecTime},          {37521, &TIOParams::EXIF_SubsecTimeOriginal},
    {37522, &TIOParams::EXIF_SubsecTimeDigitized}, {40964, &TIOParams::EXIF_RelatedSoundFile},
    {42016, &TIOParams::EXIF_ImageUniqueID},       {42032, &TIOParams::EXIF_CameraOwnerName},
    {42033, &TIOParams::EXIF_BodySerialNumber},    {42035, &TIOParams::EXIF_LensMake},
    {42036, &TIOParams::EXIF_LensModel},           {42037, &TIOParams::EXIF_LensSerialNumber},
};
// A tag with a plain integer member. Presence is told by the value: WriteExifIFD skips -1.
struct TIntField {
  uint16_t Tag;
  int TIOParams::*Field;
};
const TIntField kExifShorts[] = {
    {41986, &TIOParams::EXIF_ExposureMode},
    {41987, &TIOParams::EXIF_WhiteBalance},
    {41989, &TIOParams::EXIF_FocalLengthIn35mmFilm},
    {41990, &TIOParams::EXIF_SceneCaptureType},
    {41991, &TIOParams::EXIF_GainControl},
    {41992, &TIOParams::EXIF_Contrast},
    {41993, &TIOParams::EXIF_Saturation},
    {41994, &TIOParams::EXIF_Sharpness},
    {41996, &TIOParams::EXIF_SubjectDistanceRange},
};

// A 4-byte version ("0230") as the standard stores it: undefined bytes, inline.
void WriteVersion(TPxTIFFIFDWriter& W, uint16_t Tag, const std::string& Version) {
  // A longer text is cut to its first 4 bytes, which keeps the value inside the entry; a shorter
  // one is stored with its own smaller count.
  W.AddTag(Tag, ttUndefined, uint32_t(std::min<size_t>(Version.size(), 4)),
           W.InlineValue(Version.data(), std::min<size_t>(Version.size(), 4)));
}

// An image size: short when it fits, long otherwise.
void WriteDimension(TPxTIFFIFDWriter& W, uint16_t Tag, int Value,
                    const std::vector<uint16_t>& List) {
  // The tag must be in List, so a size that was not recorded as present is not written, whatever
  // Value says. A width of 4000 becomes a short and one of 70000 a long.
  if (Value < 0 || std::find(List.begin(), List.end(), Tag) == List.end()) return;
  if (Value <= 0xFFFF)
    W.WriteSingleShort(Tag, uint16_t(Value));
  else
    W.WriteSingleLong(Tag, uint32_t(Value));
}

// Builds the value as the 8-byte character code, the text and a terminator. "Hi" takes 8 + 4 + 2 =
// 14 bytes with the Unicode code and 8 + 2 + 1 = 11 bytes with another one.
void WriteUserComment(TPxTIFFIFDWriter& W, TPxStream& S, const TIOParams& P, bool& A) {
  if (P.EXIF_UserComment.empty()) return;
  std::string code = P.EXIF_UserCommentCode;
  // The length is given because the code is 8 raw bytes and need not be a terminated string.
  if (code.empty()) code.assign(kExifCodeUnicode, 8);
  // Readers take the first 8 bytes as the code, so one of another length would shift the text; the
  // comment is dropped instead.
  if (code.size() != 8) return;
  std::vector<uint8_t> value(code.begin(), code.end());
  if (std::memcmp(code.data(), kExifCodeUnicode, 8) == 0) {
    // UTF-16 in the directory's byte order, as readers of the Unicode code expect, and a 0 unit.
    for (uint16_t u : PxUtf16Units(P.EXIF_UserComment)) Append16(value, u, W.BigEndian);
    // A zero unit has the same bytes in both orders, so none is passed.
    Append16(value, 0);
  } else {
    for (char c : P.EXIF_UserComment) value.push_back(uint8_t(c));
    value.push_back(0);
  }
  W.WriteArrayOfByte(S, kTagUserComment, ttUndefined, value, A);
}

// Copies the note as it is, rewrites its decoded form or leaves it out, depending on the global
// handling and on whether the note can be understood and moved. Leaving it out is no failure: it
// gives a warning, except for the discard setting and notes under 2 bytes, which are dropped
// silently. Failing to align, locate or copy sets A and ends the whole block.
void WriteMakerNote(TPxTIFFIFDWriter& W, TPxStream& S, const TIOParams& P, bool& A,
                    std::string* Warning) {
  const TPxEXIFMakerNotesHandling handling = PxGlobals().EXIFMakerNotesHandling;
  const std::vector<uint8_t>& raw = P.EXIF_MakerNote;
  if (handling == pxmhDiscard || raw.size() < 2) return;
  const bool blockLittle = !W.BigEndian;
  // Compares the order of the directory being written with the order of the block the note came
  // from.
  const bool sameOrder = blockLittle == P.EXIF_MakerNoteLittleEndian;
  const bool posKnown = P.EXIF_MakerNotePosition >= 0;
  const TPxEXIFMakerNoteDeviceInfo dev = PxDetectMakerNoteDevice(raw.data(), raw.size());
  TPxTagsHandler note;
  // A note whose offsets may count from the block's start can only be read where it stood.
  const bool readable =
      posKnown || (dev.Known() && !PxMakerNoteMovesWithBlock(raw.data(), raw.size()));
  const bool parsed = readable && note.ReadFromBytes(raw, P.EXIF_MakerNotePosition,
                                                     P.EXIF_MakerNoteLittleEndian, true);
  // A decoded note knows how its offsets count; otherwise the answer comes from examining the raw
  // bytes.
  const bool moves =
      parsed ? note.OffsetsFromBlock() : PxMakerNoteMovesWithBlock(raw.data(), raw.size());
  const bool takesBlockOrder = parsed ? note.MakerInfo().byteOrder == pxboFromEXIF
                                      : dev.Known() && dev.byteOrder == pxboFromEXIF;
  // Two settings copy the bytes even when the note was decoded. With pxmhDecodeOrMaintainRaw the
  // copy is the fallback for a note that could not be decoded; a decoded one is rewritten below.
  const bool keepRaw = handling == pxmhDecodeAndSaveRaw || handling == pxmhMaintainRawOnly ||
                       (handling == pxmhDecodeOrMaintainRaw && !parsed);
  if (keepRaw) {
    // Bytes copied as they are must still be readable where they land: a note that takes the
    // enclosing byte order needs the same order, a note with offsets from the block's start
    // needs to know where it stood.
    if ((moves && !posKnown) || (takesBlockOrder && !sameOrder)) {
      Warn(Warning, "the maker note was left out: it cannot be moved into this block");
      return;
    }
    // This is a position in the EXIF value stream, not the final one. Each time that stream lands
    // in a larger one, MoveEntries moves the tag, and the note's own offsets where needed, again.
    uint32_t at = 0;
    if (!PxTiffAlign(S) || !PxTiffOffset(S, at)) {
      A = true;
      return;
    }
    std::vector<uint8_t> moved = raw;
    // The call gets the old and the new position of the note: one that stood at 900 and lands at
    // 40 has moved by -860. If it fails, the warning is added and the bytes are still written.
    if (moves && !PxMoveMakerNote(moved.data(), moved.size(), P.EXIF_MakerNoteLittleEndian,
                                  P.EXIF_MakerNotePosition, at))
      Warn(Warning, "the maker note offsets could not be moved");
    if (!S.WriteExact(moved.data(), moved.size())) {
      A = true;
      return;
    }
    W.AddTag(kTagMakerNote, ttUndefined, uint32_t(raw.size()), at);
    return;
  }
  // Reached when the setting asks for a decoded note and there is none; copying is not allowed as
  // a substitute here.
  if (!parsed) {
    Warn(Warning, "the maker note was left out: its layout is not known");
    return;
  }
  uint32_t at = 0;
  if (!PxTiffAlign(S) || !PxTiffOffset(S, at)) {
    A = true;
    return;
  }
  // The note is written in the byte order of the new block, so the order test that guards the raw
  // copy is not needed on this path.
  const int64_t written = note.WriteToStream(S, 0, blockLittle);
  if (written <= 0) {
    Warn(Warning, "the maker note was left out: rewritten it exceeds 65,000 bytes");
    return;
  }
  // The tag is added after the write has succeeded, so a note that was left out leaves no entry
  // pointing at nothing.
  W.AddTag(kTagMakerNote, ttUndefined, uint32_t(written), at);
}

bool WriteDirectory(TPxTIFFIFDWriter& Sub, TPxMemoryStream& Data, TPxStream& S, uint32_t& Offset);

// Writes the directory of Sub, with its out-of-line values in Data, at an even position of S,
// moves its offsets to where Data lands behind it, appends Data and adds the pointer to it to
// Parent. A failure sets Aborting.
void WriteSubIFD(TPxTIFFIFDWriter& Parent, uint16_t PointerTag, TPxTIFFIFDWriter& Sub,
                 TPxMemoryStream& Data, TPxStream& S, bool& Aborting) {
  // After an earlier failure Sub may be incomplete, so nothing more is written.
  if (Aborting) return;
  uint32_t at = 0;
  if (!WriteDirectory(Sub, Data, S, at)) {
    Aborting = true;
    return;
  }
  Parent.WriteSingleLong(PointerTag, at);
}

// Offset receives the directory's position in S, still subject to later moves of S. The step order
// matters: Sub's entries and the nested directories in Data are corrected before either is
// written, because both are copied out as they stand.
bool WriteDirectory(TPxTIFFIFDWriter& Sub, TPxMemoryStream& Data, TPxStream& S, uint32_t& Offset) {
  if (!PxTiffAlign(S) || !PxTiffOffset(S, Offset)) return false;
  // Data lands behind the entry count, the entries and the 4-byte link to a next directory. At
  // offset 100 with 3 entries that is 100 + 2 + 36 + 4 = 142, which must match what WriteIFD
  // writes.
  const int64_t landing = int64_t(Offset) + 2 + int64_t(kEntrySize * Sub.Items.size()) + 4;
  if (landing + Data.Size() > kMaxOffset) return false;
  // TIFF wants ascending tag numbers, while the callers add tags in whatever order suits them.
  Sub.ReorderTags();
  if (!RelocateEntries(Sub.Items, Data, !Sub.BigEndian, landing)) return false;
  uint32_t at = 0;
  // Offset was already used to compute the landing position, so a directory written anywhere else
  // would make the moved offsets wrong.
  if (!Sub.WriteIFD(S, 0, at) || at != Offset) return false;
  return Data.Size() == 0 || S.WriteExact(Data.Data(), size_t(Data.Size()));
}

// Must run before the EXIF directory is finished: this directory goes into D, the EXIF value
// stream, and its pointer into Exif. Without an index the directory is not written, even if a
// version is set.
void WriteInteropIFD(TPxTIFFIFDWriter& Exif, TPxMemoryStream& D, const TIOParams& P, bool& A) {
  if (P.EXIF_InteropIndex.empty()) return;
  TPxTIFFIFDWriter w(Exif.BigEndian);
  TPxMemoryStream data;
  w.WriteTerminatedString(data, 1, P.EXIF_InteropIndex, A);
  WriteVersion(w, 2, P.EXIF_InteropVersion);
  WriteSubIFD(Exif, kTagInteropIFD, w, data, D, A);
}

// Collects the entries in w and their larger values in d, then writes both to S and links them to
// Page. The version tag is added without a condition, so the directory is never empty and always
// gets its pointer unless a write fails.
void WriteExifIFD(TPxTIFFIFDWriter& Page, TPxStream& S, const TIOParams& P, bool& A,
                  std::string* Warning) {
  TPxTIFFIFDWriter w(Page.BigEndian);
  TPxMemoryStream d;
  const std::vector<uint16_t>& list = P.EXIF_Tags;
  for (const TTrackedRational& t : kTrackedRationals)
    w.WriteSingleRational(d, t.Tag, (P.*t.Get)(), A, &list, t.Signed ? ttSRational : ttRational);
  for (const TTrackedInt& t : kTrackedShorts) ShortIfFits(w, t.Tag, (P.*t.Get)(), &list);
  WriteDimension(w, 40962, P.EXIF_ExifImageWidth(), list);
  WriteDimension(w, 40963, P.EXIF_ExifImageHeight(), list);
  if (P.EXIF_FileSource() >= 0 && P.EXIF_FileSource() <= 255)
    w.WriteSingleUndefined(41728, uint8_t(P.EXIF_FileSource()), &list);
  if (P.EXIF_SceneType() >= 0 && P.EXIF_SceneType() <= 255)
    w.WriteSingleUndefined(41729, uint8_t(P.EXIF_SceneType()), &list);

  auto clampShort = [](int v) { return uint16_t(std::clamp(v, 0, 0xFFFF)); };
  const auto& iso = P.EXIF_ISOSpeedRatings;
  // A second speed that is not 0 writes both; otherwise the first is written alone, and 0 means
  // absent. {100, 0} gives one short of 100, and {70000, 0} is clamped to 65535.
  if (iso[1] != 0)
    w.WriteMultiShort(d, 34855, {clampShort(iso[0]), clampShort(iso[1])}, A);
  else if (iso[0] != 0)
    w.WriteMultiShort(d, 34855, {clampShort(iso[0])}, A);

  WriteVersion(w, 36864, P.EXIF_ExifVersion.empty() ? std::string("0230") : P.EXIF_ExifVersion);
  if (!P.EXIF_FlashPixVersion.empty()) WriteVersion(w, 40960, P.EXIF_FlashPixVersion);
  for (const TStringField& f : kExifStrings) w.WriteTerminatedString(d, f.Tag, P.*f.Field, A);
  for (const TIntField& f : kExifShorts)
    if (P.*f.Field != -1) ShortIfFits(w, f.Tag, P.*f.Field);
  if (P.EXIF_DigitalZoomRatio != -1.0) w.WriteSingleRational(d, 41988, P.EXIF_DigitalZoomRatio, A);
  if (P.EXIF_Gamma != -1.0) w.WriteSingleRational(d, 42240, P.EXIF_Gamma, A);

  const auto& area = P.EXIF_SubjectArea;
  // The tag allows 2 values (a point), 3 (a circle) or 4 (a rectangle), so the last element that
  // is set decides the count and a lone first value is dropped. {120, 80, -1, -1} gives 2 values.
  size_t areaCount = area[3] != -1 ? 4 : area[2] != -1 ? 3 : area[1] != -1 ? 2 : 0;
  if (areaCount > 0) {
    std::vector<uint16_t> values;
    for (size_t i = 0; i < areaCount; ++i) values.push_back(clampShort(area[i]));
    w.WriteMultiShort(d, 37396, values, A);
  }
  // One coordinate alone describes no point, so both must be set.
  if (P.EXIF_SubjectLocationX != -1 && P.EXIF_SubjectLocationY != -1)
    w.WriteMultiShort(
        d, 41492, {clampShort(P.EXIF_SubjectLocationX), clampShort(P.EXIF_SubjectLocationY)}, A);

  WriteUserComment(w, d, P, A);
  WriteMakerNote(w, d, P, A, Warning);
  WriteInteropIFD(w, d, P, A);
  // Comes last: the writers above still add entries to w and values to d, and this call fixes the
  // size of both.
  WriteSubIFD(Page, kTagExifIFD, w, d, S, A);
}

// ---- the GPS IFD

std::vector<uint8_t> GpsVersionBytes(const std::string& Version) {
  std::vector<uint8_t> out;
  size_t from = 0;
  while (out.size() < 4 && from <= Version.size()) {
    // With no further dot the part runs to the end of the text; from then passes the size and ends
    // the loop.
    const size_t dot = std::min(Version.find('.', from), Version.size());
    const std::string part = Version.substr(from, dot - from);
    int v = 0;
    bool number = !part.empty() && part.size() <= 3;
    for (char c : part) number = number && c >= '0' && c <= '9';
    // At most 3 digits get here, so stoi cannot throw.
    if (number) v = std::stoi(part);
    out.push_back(uint8_t(std::min(v, 255)));
    from = dot + 1;
  }
  out.resize(4, 0);
  return out;
}

// Reads a decimal text into the range of a byte. Empty text or any other character gives 0, and
// limiting at each digit keeps long texts from overflowing: "300" goes 3, 30, 255.
int TextNumber(const std::string& S) {
  int v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return 0;
    v = std::min(v * 10 + (c - '0'), 255);
  }
  return v;
}

// The version decides whether there is a GPS directory; without it the other GPS fields are not
// written.
void WriteGpsIFD(TPxTIFFIFDWriter& Page, TPxStream& S, const TIOParams& P, bool& A) {
  if (P.EXIF_GPSVersionID.empty()) return;
  TPxTIFFIFDWriter w(Page.BigEndian);
  TPxMemoryStream d;
  const std::vector<uint8_t> version = GpsVersionBytes(P.EXIF_GPSVersionID);
  w.AddTag(0, ttByte, 4, w.InlineValue(version.data(), 4));
  // Ref refers to a string of P and is not a copy, so the table must not outlive P.
  struct TCoordinate {
    uint16_t RefTag;
    const std::string& Ref;
    double Deg, Min, Sec;
  };
  const TCoordinate coordinates[] = {
      {1, P.EXIF_GPSLatitudeRef, P.EXIF_GPSLatitudeDegrees, P.EXIF_GPSLatitudeMinutes,
       P.EXIF_GPSLatitudeSeconds},
      {3, P.EXIF_GPSLongitudeRef, P.EXIF_GPSLongitudeDegrees, P.EXIF_GPSLongitudeMinutes,
       P.EXIF_GPSLongitudeSeconds},
      {19, P.EXIF_GPSDestLatitudeRef, P.EXIF_GPSDestLatitudeDegrees, P.EXIF_GPSDestLatitudeMinutes,
       P.EXIF_GPSDestLatitudeSeconds},
      {21, P.EXIF_GPSDestLongitudeRef, P.EXIF_GPSDestLongitudeDegrees,
       P.EXIF_GPSDestLongitudeMinutes, P.EXIF_GPSDestLongitudeSeconds},
  };
  for (const TCoordinate& c : coordinates) {
    // Degrees without a hemisphere letter are ambiguous, so the reference and its value are
    // written or skipped as a pair. The value tag directly follows the reference tag: 1 and 2, 3
    // and 4, 19 and 20, 21 and 22.
    if (c.Ref.empty()) continue;
    w.WriteTerminatedString(d, c.RefTag, c.Ref, A);
    w.WriteMultiRational(d, uint16_t(c.RefTag + 1), {c.Deg, c.Min, c.Sec}, A);
  }
  struct TDirected {
    uint16_t RefTag;
    const std::string& Ref;
    double Value;
  };
  const TDirected directed[] = {
      {12, P.EXIF_GPSSpeedRef, P.EXIF_GPSSpeed},
      {14, P.EXIF_GPSTrackRef, P.EXIF_GPSTrack},
      {16, P.EXIF_GPSImgDirectionRef, P.EXIF_GPSImgDirection},
      {23, P.EXIF_GPSDestBearingRef, P.EXIF_GPSDestBearing},
      {25, P.EXIF_GPSDestDistanceRef, P.EXIF_GPSDestDistance},
  };
  for (const TDirected& v : directed) {
    if (v.Ref.empty()) continue;
    w.WriteTerminatedString(d, v.RefTag, v.Ref, A);
    w.WriteSingleRational(d, uint16_t(v.RefTag + 1), v.Value, A);
  }
  if (!P.EXIF_GPSAltitudeRef.empty()) {
    // Unlike the other references this one is a byte: 0 for above sea level, 1 for below. The
    // field holds it as text, hence the conversion.
    w.WriteSingleByte(5, uint8_t(TextNumber(P.EXIF_GPSAltitudeRef)));
    w.WriteSingleRational(d, 6, P.EXIF_GPSAltitude, A);
  }
  w.WriteMultiRational(
      d, 7, {P.EXIF_GPSTimeStampHour, P.EXIF_GPSTimeStampMinute, P.EXIF_GPSTimeStampSecond}, A);
  w.WriteTerminatedString(d, 9, P.EXIF_GPSStatus, A);
  w.WriteTerminatedString(d, 10, P.EXIF_GPSMeasureMode, A);
  w.WriteSingleRational(d, 11, P.EXIF_GPSDOP, A);
  w.WriteTerminatedString(d, 8, P.EXIF_GPSSatellites, A);
  w.WriteTerminatedString(d, 18, P.EXIF_GPSMapDatum, A);
  w.WriteTerminatedString(d, 29, P.EXIF_GPSDateStamp, A);
  WriteSubIFD(Page, kTagGpsIFD, w, d, S, A);
}

// IFD1: the thumbnail as a JPEG stream with its resolution, written into Data at At.
bool WriteThumbnailIFD(TPxStream& Data, const TIOParams& P, bool BigEndian,
                       const std::vector<uint8_t>& Jpeg, uint32_t& At) {
  // The length is stored in a 32-bit entry below, so a longer stream would be cut by the cast.
  if (Jpeg.size() > kMaxOffset) return false;
  TPxTIFFIFDWriter w(BigEndian);
  TPxMemoryStream d;
  bool failed = false;
  // 6 is the compression code EXIF uses for a JPEG thumbnail.
  w.WriteSingleShort(259, 6);
  w.WriteSingleRational(d, 282, P.EXIF_XResolution > 0 ? P.EXIF_XResolution : double(P.DpiX),
                        failed);
  w.WriteSingleRational(d, 283, P.EXIF_YResolution > 0 ? P.EXIF_YResolution : double(P.DpiY),
                        failed);
  w.WriteSingleShort(296, 2);
  uint32_t jpegAt = 0;
  if (failed || !PxTiffAlign(d) || !PxTiffOffset(d, jpegAt) ||
      !d.WriteExact(Jpeg.data(), Jpeg.size()))
    return false;
  // The offset counts from the start of d for now. WriteDirectory moves it into Data and
  // BuildBlock moves it into the block, both through the kTagJpegInterchange case of MoveEntries.
  w.WriteSingleLong(kTagJpegInterchange, jpegAt);
  w.WriteSingleLong(kTagJpegInterchangeLength, uint32_t(Jpeg.size()));
  return WriteDirectory(w, d, Data, At);
}

// Header, IFD0 right behind it, then the values, the sub-directories and the thumbnail's IFD1.
bool BuildBlock(const TIOParams& Params, bool LittleEndian, const std::vector<uint8_t>& Thumbnail,
                std::vector<uint8_t>& Out, std::string& Warning) {
  // The page entries and their values are collected apart because the position of the values
  // depends on the final number of entries. With 10 entries the values start at 8 + 2 + 120 + 4 =
  // 134.
  TPxTIFFIFDWriter page(!LittleEndian);
  TPxMemoryStream data;
  bool failed = false;
  WriteExifTags(page, data, Params, failed, &Warning);
  // 0 stands for "no thumbnail". A real position cannot be 0, because the EXIF directory has
  // already been written into data.
  uint32_t thumbAt = 0;
  if (!failed && !Thumbnail.empty() &&
      !WriteThumbnailIFD(data, Params, !LittleEndian, Thumbnail, thumbAt))
    return false;
  const int64_t landing = 8 + 2 + int64_t(kEntrySize * page.Items.size()) + 4;
  page.ReorderTags();
  // The thumbnail directory needs its own call: IFD0 reaches it through the next-directory link,
  // which is not an entry and so is not followed by RelocateEntries.
  if (failed || landing + data.Size() > kMaxOffset ||
      !RelocateEntries(page.Items, data, LittleEndian, landing) ||
      (thumbAt && !RelocateIFD(data, data, LittleEndian, landing, thumbAt)))
    return false;
  TPxMemoryStream block;
  uint8_t header[8];
  header[0] = header[1] = LittleEndian ? 'I' : 'M';
  Put16(header + 2, kTiffClassicVersion, !LittleEndian);
  Put32(header + 4, 8, !LittleEndian);
  uint32_t at = 0;
  // Same shift as for the entries: a thumbnail directory at 500 of data with landing 134 is linked
  // as 634.
  const uint32_t next = thumbAt ? uint32_t(thumbAt + landing) : 0;
  // The position tests confirm the layout the offsets were computed for: IFD0 at 8 and the values
  // exactly at landing.
  if (!block.WriteExact(header, 8) || !page.WriteIFD(block, next, at) || at != 8 ||
      block.Position() != landing ||
      (data.Size() > 0 && !block.WriteExact(data.Data(), size_t(data.Size()))))
    return false;
  Out.assign(block.Data(), block.Data() + block.Size());
  return true;
}

} // namespace

int PxOrientationToWrite(const TIOParams& Params) {
  // Only pixels that were really turned lose their orientation: the adjust settings alone say
  // nothing (a PNG or an unturned page read with them keeps its own).
  if (Params.EXIF_OrientationApplied) return 1;
  const int o = Params.EXIF_Orientation;
  return o >= 1 && o <= 8 ? o : 1;
}

bool RelocateEntries(std::vector<TTIFFTAG>& Entries, TPxStream& DataStream, bool LittleEndian,
                     int64_t Distance) {
  // Starts with an empty Visited, so calling this twice on the same data would add Distance twice.
  TRelocation r{DataStream, LittleEndian, Distance, {}};
  return MoveEntries(Entries, r, 0);
}

bool RelocateIFD(TPxStream& Stream, TPxStream& DataStream, bool LittleEndian, int64_t Distance,
                 int64_t IFDPosition) {
  // Stream is used just for the top directory; nested ones are looked up in DataStream. BuildBlock
  // passes the same stream for both because IFD1 lies among the values.
  TRelocation r{DataStream, LittleEndian, Distance, {}};
  return MoveDirectoryAt(Stream, IFDPosition, r, 0);
}

// The three steps share Writer and Stream, and a failure in one skips the rest. The entries in
// Writer then stay incomplete, so the caller must check Aborting before using them.
void WriteExifTags(TPxTIFFIFDWriter& Writer, TPxStream& Stream, const TIOParams& Params,
                   bool& Aborting, std::string* Warning) {
  WritePageExifTags(Writer, Stream, Params, Aborting);
  if (!Aborting) WriteExifIFD(Writer, Stream, Params, Aborting, Warning);
  if (!Aborting) WriteGpsIFD(Writer, Stream, Params, Aborting);
}

bool PxBuildExifBlock(const TIOParams& Params, bool LittleEndian, std::vector<uint8_t>& Out,
                      std::string& Warning, size_t MaxSize,
                      const std::vector<uint8_t>& ThumbnailJpeg) {
  // Emptied first, so Out holds no old block on any failing path; it is filled after the size
  // check has passed.
  Out.clear();
  std::vector<uint8_t> block;
  if (!BuildBlock(Params, LittleEndian, ThumbnailJpeg, block, Warning)) {
    Warn(&Warning, "the EXIF block could not be built");
    return false;
  }
  // A block of exactly MaxSize bytes is accepted. The second build starts from Params again, since
  // removing the thumbnail from a finished block would leave its link in IFD0.
  if (block.size() > MaxSize && !ThumbnailJpeg.empty()) {
    // The thumbnail goes first: the rest of the metadata may still fit.
    Warn(&Warning, "the EXIF thumbnail was left out: the block would exceed " +
                       std::to_string(MaxSize) + " bytes");
    if (!BuildBlock(Params, LittleEndian, {}, block, Warning)) return false;
  }
  if (block.size() > MaxSize) {
    Warn(&Warning, "the EXIF block (" + std::to_string(block.size()) + " bytes) is larger than " +
                       std::to_string(MaxSize) + " bytes and was left out");
    return false;
  }
  Out = std::move(block);
  return true;
}

bool PxBuildExifBlock(const TIOParams& Params, std::vector<uint8_t>& Out, std::string& Warning,
                      size_t MaxSize, const std::vector<uint8_t>& ThumbnailJpeg) {
  // With this order the block matches the one the maker note came from, so WriteMakerNote does not
  // have to leave out a raw note over its byte order.
  return PxBuildExifBlock(Params, Params.EXIF_MakerNoteLittleEndian, Out, Warning, MaxSize,
                          ThumbnailJpeg);
}

} // namespace pixkit

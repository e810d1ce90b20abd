/*
 * Builds a classic TIFF directory in two stages. The Write methods put long values into the stream
 * at once and record their offsets in Items, while values of up to 4 bytes can be packed into the
 * entry itself. WriteIFD comes last, sorts the entries and writes them as one block. Offsets are
 * absolute stream positions, so they suit a structure that starts at position 0. Failures while
 * writing values set the caller's Aborting flag, which is not cleared here, so one flag can serve
 * a whole series of calls.
 */
#include "meta/tiffdirwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/pxbytes.h"

namespace pixkit {

namespace {

constexpr double kTiny = 1e-19;
constexpr double kHuge = 1e19;
constexpr double kCloseEnough = 5e-9;
// Largest denominator that is still positive when the field is read as a signed 32-bit number.
constexpr int64_t kMaxDen = 0x7FFFFFFF;

// A null list means no filter, so the tag is written.
bool InList(uint16_t Tag, const std::vector<uint16_t>* List) {
  return !List || std::find(List->begin(), List->end(), Tag) != List->end();
}

void PutRational(std::vector<uint8_t>& Out, double Value, bool BigEndian) {
  const TPxRational r = PxRationalApprox(Value);
  // Negative numerators are stored in two's complement, so -1 becomes FFFFFFFF. The entry's
  // DataType tells a reader which meaning applies.
  Append32(Out, uint32_t(r.Num), BigEndian);
  Append32(Out, r.Den, BigEndian);
}

} // namespace

std::vector<uint16_t> PxUtf16Units(const std::string& S) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < S.size();) {
    const uint8_t c = uint8_t(S[i]);
    // Malformed input becomes U+FFFD and consumes one byte, so decoding picks up again at the next
    // byte.
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) cp = c;
    else if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
    if (n > 1) {
      // A sequence cut off by the end of the string is dropped to one byte here, which also keeps
      // the loop below from reading past the end.
      if (i + n > S.size()) n = 1, cp = 0xFFFD;
      for (size_t k = 1; k < n; ++k) {
        const uint8_t cc = uint8_t(S[i + k]);
        if ((cc & 0xC0) != 0x80) {
          n = 1, cp = 0xFFFD;
          break;
        }
        cp = cp << 6 | (cc & 0x3F);
      }
    }
    i += n;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and gives the pair D83D DE00.
      cp -= 0x10000;
      out.push_back(uint16_t(0xD800 | cp >> 10));
      out.push_back(uint16_t(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(uint16_t(cp));
    }
  }
  return out;
}

TPxRational PxRationalApprox(double Value) {
  // Infinities become 999999999/1 with their sign. NaN fails both comparisons and becomes 0/1.
  if (!std::isfinite(Value)) return {Value > 0 ? 999999999 : Value < 0 ? -999999999 : 0, 1};
  const bool negative = Value < 0;
  const double f = std::fabs(Value);
  const int64_t sign = negative ? -1 : 1;
  // The largest numerator a 32-bit field holds for this sign.
  const double maxNum = negative ? 2147483647.0 : 4294967295.0;
  if (f > kHuge) return {sign * 999999999, 1};
  if (f > maxNum) return {sign * int64_t(maxNum), 1};
  // Whole numbers, zero included, are exact over 1. The range test above has to come first so that
  // the numerator fits its field.
  if (f == std::floor(f)) return {sign * int64_t(f), 1};
  if (f < kTiny) return {sign, 999999999};

  // Convergents h/k of the continued fraction of f.
  int64_t kPrev = 0, kPrev2 = 1; // k(-1), k(-2)
  double x = f;
  TPxRational best{sign * int64_t(std::floor(f + 0.5)), 1};
  bool have = false;
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(x);
    // Only denominators follow the recurrence; the numerator is rounded from f x k. For 2.5 the
    // first step gives 3/1, then x = 2 gives k = 2 x 1 + 0 = 2 and the result 5/2.
    const double kNew = a * double(kPrev) + double(kPrev2);
    // Compared as a double before the conversion, because a tiny remainder makes x so large that
    // the product might not fit an int64_t.
    if (kNew > double(kMaxDen)) break;
    const int64_t k = int64_t(kNew);
    const double hNew = std::trunc(f * double(k) + 0.5);
    if (hNew > maxNum) break;
    best = {sign * int64_t(hNew), uint32_t(k)};
    have = true;
    if (std::fabs(hNew / double(k) - f) < kCloseEnough) break;
    const double rest = x - a;
    // Guards the division below; the expansion is complete when nothing remains.
    if (rest == 0) break;
    x = 1.0 / rest;
    kPrev2 = kPrev;
    kPrev = k;
  }
  if (!have) best = {sign * int64_t(std::min(maxNum, std::floor(f + 0.5))), 1};
  return best;
}

// TIFF wants values and directories at even offsets, so an odd position gets one zero byte.
bool PxTiffAlign(TPxStream& Stream) {
  if ((Stream.Position() & 1) == 0) return true;
  const uint8_t zero = 0;
  return Stream.WriteExact(&zero, 1);
}

bool PxTiffOffset(TPxStream& Stream, uint32_t& Offset) {
  const int64_t pos = Stream.Position();
  if (pos < 0 || pos > int64_t(0xFFFFFFFF)) return false;
  Offset = uint32_t(pos);
  return true;
}

// Packs the bytes from the left of the field, then reads them as a number in the file's order, so
// that WriteIFD puts the same bytes back. A big-endian SHORT of 5 is 00 05 00 00, hence
// 0x00050000; in little-endian order it is 5.
uint32_t TPxTIFFIFDWriter::InlineValue(const void* Data, size_t Size) const {
  uint8_t b[4] = {};
  std::memcpy(b, Data, std::min<size_t>(Size, 4));
  return Get32(b, BigEndian);
}

void TPxTIFFIFDWriter::AddTag(uint16_t IdTag, uint16_t DataType, uint32_t DataNum,
                              uint32_t DataPos) {
  // Keeps one entry per tag, the latest winning. Data already written for a replaced entry stays
  // in the stream with nothing pointing to it.
  RemoveTag(IdTag);
  Items.push_back(TTIFFTAG{IdTag, DataType, DataNum, DataPos});
}

void TPxTIFFIFDWriter::RemoveTag(uint16_t Tag) {
  std::erase_if(Items, [&](const TTIFFTAG& t) { return t.IdTag == Tag; });
}

// The pointer leads into Items, so adding or removing a tag can make it invalid.
const TTIFFTAG* TPxTIFFIFDWriter::Find(uint16_t Tag) const {
  for (const TTIFFTAG& t : Items)
    if (t.IdTag == Tag) return &t;
  return nullptr;
}

void TPxTIFFIFDWriter::AddOutOfLine(TPxStream& Stream, uint16_t Tag, uint16_t DataType,
                                    uint32_t DataNum, const void* Data, size_t Size,
                                    bool& Aborting) {
  uint32_t at = 0;
  // The order matters: padding moves the position, so the offset is taken after it and before the
  // data. The end must stay within 4 GiB. The tag is added only after a complete write, so a
  // failure leaves any earlier entry in place.
  if (!PxTiffAlign(Stream) || !PxTiffOffset(Stream, at) || uint64_t(at) + Size > 0x100000000ull ||
      !Stream.WriteExact(Data, Size)) {
    Aborting = true;
    return;
  }
  AddTag(Tag, DataType, DataNum, at);
}

void TPxTIFFIFDWriter::WriteSingleLong(uint16_t Tag, uint32_t Value) {
  // A LONG fills the whole field, so it needs no packing by InlineValue.
  AddTag(Tag, ttLong, 1, Value);
}

void TPxTIFFIFDWriter::WriteSingleShort(uint16_t Tag, uint16_t Value,
                                        const std::vector<uint16_t>* WriteIfInList) {
  if (!InList(Tag, WriteIfInList)) return;
  uint8_t b[2];
  Put16(b, Value, BigEndian);
  AddTag(Tag, ttShort, 1, InlineValue(b, 2));
}

void TPxTIFFIFDWriter::WriteSingleByte(uint16_t Tag, uint8_t Value) {
  AddTag(Tag, ttByte, 1, InlineValue(&Value, 1));
}

void TPxTIFFIFDWriter::WriteSingleUndefined(uint16_t Tag, uint8_t Value,
                                            const std::vector<uint16_t>* WriteIfInList) {
  if (InList(Tag, WriteIfInList)) AddTag(Tag, ttUndefined, 1, InlineValue(&Value, 1));
}

void TPxTIFFIFDWriter::WriteSingleRational(TPxStream& Stream, uint16_t Tag, double Value,
                                           bool& Aborting,
                                           const std::vector<uint16_t>* WriteIfInList,
                                           uint16_t DataType) {
  if (InList(Tag, WriteIfInList)) WriteMultiRational(Stream, Tag, {Value}, Aborting, DataType);
}

void TPxTIFFIFDWriter::WriteMultiRational(TPxStream& Stream, uint16_t Tag,
                                          const std::vector<double>& Values, bool& Aborting,
                                          uint16_t DataType) {
  if (Values.empty()) return;
  std::vector<uint8_t> data;
  for (double v : Values) PutRational(data, v, BigEndian);
  // One rational already takes 8 bytes, so these values never fit into the entry.
  AddOutOfLine(Stream, Tag, DataType, uint32_t(Values.size()), data.data(), data.size(),
               Aborting);
}

void TPxTIFFIFDWriter::WriteString(TPxStream& Stream, uint16_t Tag, const std::string& S,
                                   bool& Aborting) {
  if (S.empty()) return;
  if (S.size() <= 4) return WriteMiniString(Tag, S);
  WriteTerminatedString(Stream, Tag, S, Aborting);
}

void TPxTIFFIFDWriter::WriteTerminatedString(TPxStream& Stream, uint16_t Tag, const std::string& S,
                                             bool& Aborting) {
  if (S.empty()) return;
  std::vector<uint8_t> data(S.begin(), S.end());
  // The count includes the terminator: "ABC" makes 4 bytes and stays inline, while "ABCD" makes 5
  // and goes to the stream.
  data.push_back(0);
  WriteBytes(Stream, Tag, ttAscii, data, Aborting);
}

void TPxTIFFIFDWriter::WriteMiniString(uint16_t Tag, const std::string& S) {
  // S must have at most 4 bytes, since InlineValue copies no more than that while the count is the
  // full length.
  AddTag(Tag, ttAscii, uint32_t(S.size()), InlineValue(S.data(), S.size()));
}

void TPxTIFFIFDWriter::WriteMiniByteString(uint16_t Tag, const std::string& S) {
  AddTag(Tag, ttByte, uint32_t(S.size()), InlineValue(S.data(), S.size()));
}

void TPxTIFFIFDWriter::WriteWideString(TPxStream& Stream, uint16_t Tag, const std::string& S,
                                       bool& Aborting) {
  if (S.empty()) return;
  const std::vector<uint16_t> units = PxUtf16Units(S);
  std::vector<uint8_t> data;
  for (uint16_t u : units) Append16(data, u);
  Append16(data, 0);
  // Stored as bytes, so the count is in bytes: "Hi" gives two units and a zero, 6 in all.
  // ReadWideString gets its 2 units back from (6 - 2) / 2.
  WriteBytes(Stream, Tag, ttByte, data, Aborting);
}

void TPxTIFFIFDWriter::WriteBytes(TPxStream& Stream, uint16_t Tag, uint16_t DataType,
                                  const std::vector<uint8_t>& Bytes, bool& Aborting) {
  // The entry's count has 32 bits, so a longer buffer could not be described.
  if (Bytes.size() > 0xFFFFFFFFu) {
    Aborting = true;
    return;
  }
  if (Bytes.size() <= 4) {
    AddTag(Tag, DataType, uint32_t(Bytes.size()), InlineValue(Bytes.data(), Bytes.size()));
    return;
  }
  AddOutOfLine(Stream, Tag, DataType, uint32_t(Bytes.size()), Bytes.data(), Bytes.size(), Aborting);
}

void TPxTIFFIFDWriter::WriteArrayOfByte(TPxStream& Stream, uint16_t Tag, uint16_t DataType,
                                        const std::vector<uint8_t>& Buffer, bool& Aborting) {
  if (Buffer.empty()) return;
  AddOutOfLine(Stream, Tag, DataType, uint32_t(Buffer.size()), Buffer.data(), Buffer.size(),
               Aborting);
}

void TPxTIFFIFDWriter::WriteStream(TPxStream& Stream, uint16_t Tag, uint16_t DataType,
                                   TPxStream* InStream, bool& Aborting) {
  if (!InStream) return;
  const int64_t size = InStream->Size();
  if (size <= 0) return;
  if (size > int64_t(0xFFFFFFFF)) {
    Aborting = true;
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(size));
  // Reads from the start whatever the current position. A short read aborts before anything
  // reaches the output.
  if (InStream->ReadAt(0, data.data(), data.size()) != data.size()) {
    Aborting = true;
    return;
  }
  AddOutOfLine(Stream, Tag, DataType, uint32_t(data.size()), data.data(), data.size(), Aborting);
}

void TPxTIFFIFDWriter::WriteMultiLongEx(TPxStream& Stream, uint16_t Tag, const uint32_t* Values,
                                        size_t Count, bool& Aborting) {
  if (Count == 0) return;
  std::vector<uint8_t> data;
  data.reserve(Count * 4);
  for (size_t i = 0; i < Count; ++i) Append32(data, Values[i], BigEndian);
  AddOutOfLine(Stream, Tag, ttLong, uint32_t(Count), data.data(), data.size(), Aborting);
}

void TPxTIFFIFDWriter::WriteMultiShort(TPxStream& Stream, uint16_t Tag,
                                       const std::vector<uint16_t>& Values, bool& Aborting) {
  if (Values.empty()) return;
  std::vector<uint8_t> data;
  for (uint16_t v : Values) Append16(data, v, BigEndian);
  // Two SHORTs fill the 4-byte field exactly; three need 6 bytes and go to the stream.
  if (Values.size() <= 2) {
    AddTag(Tag, ttShort, uint32_t(Values.size()), InlineValue(data.data(), data.size()));
    return;
  }
  AddOutOfLine(Stream, Tag, ttShort, uint32_t(Values.size()), data.data(), data.size(), Aborting);
}

// TIFF requires ascending tag order, whatever order the values were added in.
void TPxTIFFIFDWriter::ReorderTags() {
  std::stable_sort(Items.begin(), Items.end(),
                   [](const TTIFFTAG& a, const TTIFFTAG& b) { return a.IdTag < b.IdTag; });
}

// Call it after all values are written, because the entries hold their final offsets. Offset
// returns where the directory starts, for the caller to link from the header or the previous
// directory. It is set before the write, so use it only when the result is true.
bool TPxTIFFIFDWriter::WriteIFD(TPxStream& Stream, uint32_t NextIFD, uint32_t& Offset) {
  ReorderTags();
  if (!PxTiffAlign(Stream) || !PxTiffOffset(Stream, Offset)) return false;
  std::vector<uint8_t> ifd;
  // Two bytes of count, 12 per entry and 4 for the next pointer: 10 tags take 126 bytes.
  ifd.reserve(6 + Items.size() * 12);
  // The count field of a classic directory has 16 bits.
  if (Items.size() > 0xFFFF) return false;
  Append16(ifd, uint32_t(Items.size()), BigEndian);
  for (const TTIFFTAG& t : Items) {
    Append16(ifd, t.IdTag, BigEndian);
    Append16(ifd, t.DataType, BigEndian);
    Append32(ifd, t.DataNum, BigEndian);
    Append32(ifd, t.DataPos, BigEndian);
  }
  // A NextIFD of 0 marks the end of the chain.
  Append32(ifd, NextIFD, BigEndian);
  if (uint64_t(Offset) + ifd.size() > 0x100000000ull) return false;
  return Stream.WriteExact(ifd.data(), ifd.size());
}

} // namespace pixkit

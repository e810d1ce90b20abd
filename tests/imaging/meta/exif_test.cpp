// EXIF blocks into the parameter block: the page tags, the EXIF, GPS and interoperability
// directories, the tracked values, text codes, the maker note and malformed blocks.
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/formats/tiff/tiffbuild.h"
#include "imaging/meta/exifbuild.h"
#include "formats/tiff/tiffcodec.h"
#include "meta/exif.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using qbtest::ExifBuilder;

// Builds EXIF blocks and TIFF pages in memory, reads them and checks the fields of TIOParams.
// ExifBuilder lays out the directories in either byte order, so the same content can be tried as
// II and MM; ReadExifBlock takes the finished bytes, while the last two tests go through the TIFF
// page reader. CameraBlock supplies a rich, well-formed block to several tests, and other cases
// add one damaged or unusual value. Absent values keep a default that depends on the field, such
// as -1, 0 or an empty text, and the checks rely on it.
bool HasTag(const TIOParams& p, uint16_t tag) {
  return std::find(p.EXIF_Tags.begin(), p.EXIF_Tags.end(), tag) != p.EXIF_Tags.end();
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A camera-like block: IFD0 text, an EXIF directory with an interoperability directory, a GPS
// directory and a maker note with its own TIFF header.
std::vector<uint8_t> CameraBlock(bool be, std::vector<uint8_t>* makerNote = nullptr) {
  // Directory 0 is IFD0. AddDir links a new directory from a pointer tag in its parent and returns
  // the number that later calls use for it.
  ExifBuilder b(be);
  b.Ascii(0, 271, "Maker");
  b.Ascii(0, 272, "Model X");
  b.Ascii(0, 306, "2024:05:06 07:08:09");
  b.Ascii(0, 305, "fw 1.0");
  b.Ascii(0, 315, "Ann");
  b.Ascii(0, 33432, "(c) Ann");
  b.Ascii(0, 270, "desc");
  b.Rational(0, 282, {{72, 1}});
  b.Rational(0, 283, {{72, 1}});
  b.Short(0, 296, {2});
  b.Short(0, 18246, {4});
  b.Wide(0, 40091, u"T\u00edtulo");
  b.Short(0, 531, {2});
  b.Rational(0, 318, {{3127, 10000}, {329, 1000}});
  const int exif = b.AddDir(0, 34665);
  b.Rational(exif, 33434, {{1, 250}});
  b.Rational(exif, 33437, {{28, 10}});
  b.Short(exif, 34850, {2});
  b.Short(exif, 34855, {100, 200});
  b.Bytes(exif, 36864, 7, Bytes("0230"));
  b.Ascii(exif, 36867, "2024:05:06 07:08:09");
  b.Rational(exif, 37380, {{-2, 3}}, 10);
  b.Short(exif, 37385, {16});
  b.Rational(exif, 37386, {{50, 1}});
  // Three of the four possible numbers, so that the reader must leave the last at -1.
  b.Short(exif, 37396, {10, 20, 30});
  b.Short(exif, 40961, {1});
  b.Long(exif, 40962, {4000});
  b.Short(exif, 40963, {3000});
  b.Short(exif, 41986, {0});
  b.Rational(exif, 41988, {{3, 2}});
  b.Bytes(exif, 41728, 7, {3});
  b.Ascii(exif, 42036, "Lens 50mm");
  std::vector<uint8_t> uc(kExifCodeAscii, kExifCodeAscii + 8);
  for (char c : std::string("hello")) uc.push_back(uint8_t(c));
  b.Bytes(exif, 37510, 7, uc);
  // The note's own header is big-endian whatever be says, so its bytes are the same in both runs
  // and must come back unchanged.
  std::vector<uint8_t> note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                               0, 1, 0, 1, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0x40, 0, 0, 0, 0};
  if (makerNote) *makerNote = note;
  b.Bytes(exif, 37500, 7, note);
  const int interop = b.AddDir(exif, 40965);
  b.Ascii(interop, 1, "R98");
  b.Bytes(interop, 2, 7, Bytes("0100"));
  const int gps = b.AddDir(0, 34853);
  b.Bytes(gps, 0, 1, {2, 3, 0, 0});
  b.Ascii(gps, 1, "N");
  b.Rational(gps, 2, {{45, 1}, {30, 1}, {1530, 100}});
  b.Ascii(gps, 3, "W");
  b.Rational(gps, 4, {{122, 1}, {40, 1}, {0, 1}});
  b.Bytes(gps, 5, 1, {1});
  b.Rational(gps, 6, {{125, 2}});
  b.Rational(gps, 7, {{13, 1}, {14, 1}, {15, 1}});
  b.Ascii(gps, 29, "2024:05:06");
  return b.Build();
}

TEST(ExifRead, CameraBlockInBothByteOrders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "big-endian" : "little-endian");
    std::vector<uint8_t> note;
    const std::vector<uint8_t> block = CameraBlock(be, &note);
    TIOParams p;
    const int dpiBefore = p.DpiX;
    ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p));
    EXPECT_TRUE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Raw, block);
    EXPECT_EQ(p.DpiX, dpiBefore); // the container's dpi stays
    EXPECT_EQ(p.EXIF_Make, "Maker");
    EXPECT_EQ(p.EXIF_Model, "Model X");
    EXPECT_EQ(p.EXIF_DateTime, "2024:05:06 07:08:09");
    EXPECT_EQ(p.EXIF_Software, "fw 1.0");
    EXPECT_EQ(p.EXIF_Artist, "Ann");
    EXPECT_EQ(p.EXIF_Copyright, "(c) Ann");
    EXPECT_EQ(p.EXIF_ImageDescription, "desc");
    EXPECT_EQ(p.TIFF_ImageDescription, ""); // TIFF page fields stay as the container left them
    EXPECT_EQ(p.TIFF_PageNumber, -1);
    EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 72.0);
    EXPECT_EQ(p.EXIF_XPRating, 4);
    EXPECT_EQ(p.EXIF_XPTitle, "T\xC3\xADtulo");
    EXPECT_EQ(p.EXIF_YCbCrPositioning, 2);
    EXPECT_DOUBLE_EQ(p.EXIF_WhitePoint[0], 0.3127);
    EXPECT_DOUBLE_EQ(p.EXIF_PrimaryChromaticities[0], -1.0);

    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 0.004);
    EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), 2.8);
    EXPECT_EQ(p.EXIF_ExposureProgram(), 2);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 100);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[1], 200);
    EXPECT_EQ(p.EXIF_ExifVersion, "0230");
    EXPECT_NEAR(p.EXIF_ExposureBiasValue(), -2.0 / 3.0, 1e-12);
    EXPECT_EQ(p.EXIF_Flash(), 16);
    EXPECT_DOUBLE_EQ(p.EXIF_FocalLength(), 50.0);
    EXPECT_EQ(p.EXIF_SubjectArea, (std::array<int, 4>{10, 20, 30, -1}));
    EXPECT_EQ(p.EXIF_ColorSpace(), 1);
    EXPECT_EQ(p.EXIF_ExifImageWidth(), 4000);
    EXPECT_EQ(p.EXIF_ExifImageHeight(), 3000);
    // A stored 0 and an absent value differ: the block holds tag 41986 with 0, but has no white
    // balance tag, which therefore reads -1.
    EXPECT_EQ(p.EXIF_ExposureMode, 0);
    EXPECT_EQ(p.EXIF_WhiteBalance, -1);
    EXPECT_DOUBLE_EQ(p.EXIF_DigitalZoomRatio, 1.5);
    EXPECT_EQ(p.EXIF_FileSource(), 3);
    EXPECT_EQ(p.EXIF_LensModel, "Lens 50mm");
    EXPECT_EQ(p.EXIF_UserCommentCode, std::string(kExifCodeAscii, 8));
    EXPECT_EQ(p.EXIF_UserComment, "hello");
    EXPECT_EQ(p.EXIF_MakerNote, note);
    // The flag gives the byte order of the enclosing block, not that of the header inside the
    // note.
    EXPECT_EQ(p.EXIF_MakerNoteLittleEndian, !be);

    for (uint16_t tag : {33434, 33437, 34850, 37380, 37385, 37386, 40961, 40962, 40963, 41728})
      EXPECT_TRUE(HasTag(p, tag)) << tag;
    // EXIF_Tags tells a stored value from a default; these three tags are not in the block and
    // must not be listed.
    for (uint16_t tag : {37377, 37383, 41729}) EXPECT_FALSE(HasTag(p, tag)) << tag;

    EXPECT_EQ(p.EXIF_InteropIndex, "R98");
    EXPECT_EQ(p.EXIF_InteropVersion, "0100");

    EXPECT_EQ(p.EXIF_GPSVersionID, "2.3");
    EXPECT_EQ(p.EXIF_GPSLatitudeRef, "N");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees, 45.0);
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes, 30.0);
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds, 15.3);
    EXPECT_EQ(p.EXIF_GPSLongitudeRef, "W");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitudeDegrees, 122.0);
    EXPECT_EQ(p.EXIF_GPSAltitudeRef, "1");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSAltitude, 62.5);
    EXPECT_DOUBLE_EQ(p.EXIF_GPSTimeStampSecond, 15.0);
    EXPECT_EQ(p.EXIF_GPSDateStamp, "2024:05:06");
    // No speed is stored, and this field's absent value is 0, not -1.
    EXPECT_DOUBLE_EQ(p.EXIF_GPSSpeed, 0.0);
  }
}

// One integer and one rational tag stored in every numeric type.
TEST(ExifRead, EveryValueType) {
  // Each value is written as raw bytes to an integer tag and a rational tag, so both conversions
  // are tried for its type. Fractions are cut towards zero as integers: 5 / 2 gives 2 and -5 / 2
  // gives -2. The unsigned 2^31 does not fit an int and is held at INT32_MAX.
  struct Case {
    const char* name;
    uint16_t type;
    std::vector<uint8_t> le; // the stored value, little-endian
    int asInt;
    double asReal;
  } cases[] = {
      {"byte", 1, {7}, 7, 7.0},
      {"sbyte", 6, {0xFE}, -2, -2.0},
      {"short", 3, {0x34, 0x12}, 0x1234, 0x1234},
      {"sshort", 8, {0xFE, 0xFF}, -2, -2.0},
      {"long", 4, {0x78, 0x56, 0x34, 0x12}, 0x12345678, 0x12345678},
      {"slong", 9, {0xFE, 0xFF, 0xFF, 0xFF}, -2, -2.0},
      {"rational", 5, {5, 0, 0, 0, 2, 0, 0, 0}, 2, 2.5},
      {"rational over 2^31", 5, {0, 0, 0, 0x80, 1, 0, 0, 0}, INT32_MAX, 2147483648.0},
      {"srational", 10, {0xFB, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}, -2, -2.5},
      {"float", 11, {0, 0, 0x20, 0x40}, 0, 2.5},
      {"double", 12, {0, 0, 0, 0, 0, 0, 4, 0x40}, 0, 2.5},
  };
  for (bool be : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (be ? " BE" : " LE"));
      std::vector<uint8_t> v = c.le;
      const int size = PxTagTypeSize(c.type);
      // A rational is two 32-bit numbers, so its halves are reversed separately: 05 00 00 00 02 00
      // 00 00 becomes 00 00 00 05 00 00 00 02. Reversing all eight bytes would swap numerator and
      // denominator.
      if (be) // each value (each half of a rational) in reverse
        for (size_t at = 0; at < v.size(); at += size_t(c.type == 5 || c.type == 10 ? 4 : size))
          std::reverse(v.begin() + long(at), v.begin() + long(at) + (c.type == 5 || c.type == 10 ? 4 : size));
      ExifBuilder b(be);
      const int exif = b.AddDir(0, 34665);
      b.Raw(exif, 41992, c.type, 1, v); // Contrast, an integer
      b.Raw(exif, 42240, c.type, 1, v); // Gamma, a rational
      const std::vector<uint8_t> block = b.Build();
      TIOParams p;
      ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p));
      if (c.type != 11 && c.type != 12) EXPECT_EQ(p.EXIF_Contrast, c.asInt);
      EXPECT_DOUBLE_EQ(p.EXIF_Gamma, c.asReal);
    }
}

TEST(ExifRead, UserCommentCodes) {
  const std::string ascii(kExifCodeAscii, 8), uni(kExifCodeUnicode, 8), undef(kExifCodeUndefined, 8);
  // The first eight bytes name the encoding and the rest is the text. A value too short for a code
  // counts as absent, with the Unicode code as default; an unknown code yields the undefined code
  // and keeps its eight bytes as text. Explicit string lengths keep embedded zeros. A single last
  // byte in Unicode text still counts as a character, and a lone surrogate becomes U+FFFD without
  // stopping the decoding.
  struct Case {
    const char* name;
    std::string value;
    bool littleEndian;
    std::string code, comment;
  } cases[] = {
      {"absent", "", true, uni, ""},
      {"5 bytes", "ASCII", true, uni, ""},
      {"ascii", ascii + "abc", true, ascii, "abc"},
      {"ascii with padding", ascii + std::string("abc\0\0  ", 7), true, ascii, "abc"},
      {"jis", std::string(kExifCodeJis, 8) + "x", true, std::string(kExifCodeJis, 8), "x"},
      {"undefined code", undef + "xy", true, undef, "xy"},
      {"unknown code keeps all bytes", "ABCDEFGHij", true, undef, "ABCDEFGHij"},
      {"latin-1 text", ascii + "caf\xE9", true, ascii, "caf\xC3\xA9"},
      {"unicode LE", uni + std::string("h\0i\0", 4), true, uni, "hi"},
      {"unicode BE", uni + std::string("\0h\0i", 4), false, uni, "hi"},
      {"unicode odd last byte", uni + std::string("h\0i", 3), true, uni, "hi"},
      {"unicode lone surrogate", uni + std::string("\x00\xD8" "a\0", 4), true, uni, "\xEF\xBF\xBD" "a"},
  };
  for (const Case& c : cases) {
    std::string code, comment;
    DecodeUserComment(c.value, c.littleEndian, code, comment);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(comment, c.comment) << c.name;
  }
}

TEST(ExifRead, TextIsDecodedByItsCode) {
  // Text that is strictly valid UTF-8 passes unchanged; otherwise every byte is taken as Latin-1
  // and encoded on its own, so C0 AF becomes C3 80 C2 AF.
  EXPECT_EQ(ExifTextToUtf8("plain"), "plain");
  EXPECT_EQ(ExifTextToUtf8("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");      // valid UTF-8 kept
  EXPECT_EQ(ExifTextToUtf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");              // Latin-1
  EXPECT_EQ(ExifTextToUtf8("\xC0\xAF"), "\xC3\x80\xC2\xAF");                // overlong: not UTF-8
  EXPECT_EQ(ExifTextToUtf8("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xC2\x80");    // surrogate: not UTF-8

  ExifBuilder b;
  b.Wide(0, 40092, u"ab", false);                // no terminating unit: nothing is lost
  b.Wide(0, 40093, u"\U0001F600x");              // a surrogate pair
  b.Wide(0, 40094, std::u16string(u"\xDC00z"));  // a lone low surrogate
  b.Bytes(0, 40095, 1, {'q', 0, 'r'});           // odd count: the last half unit is dropped
  b.Ascii(0, 271, "Can\xE9");
  const std::vector<uint8_t> block = b.Build();
  TIOParams p;
  ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p));
  EXPECT_EQ(p.EXIF_XPComment, "ab");
  EXPECT_EQ(p.EXIF_XPAuthor, "\xF0\x9F\x98\x80x");
  EXPECT_EQ(p.EXIF_XPKeywords, "\xEF\xBF\xBDz");
  EXPECT_EQ(p.EXIF_XPSubject, "q");
  EXPECT_EQ(p.EXIF_Make, "Can\xC3\xA9");
}

// A text tag stored first as a number and again as text (seen in scanner files): the text wins;
// a numeric value alone is no text.
TEST(ExifRead, TextTagsTakeOnlyTextTypes) {
  ExifBuilder b;
  b.Short(0, 305, {3});
  b.Ascii(0, 305, "Scanner 3.0");
  // All four bytes are the printable 0x41, so taking the raw value as text would give a non-empty
  // artist.
  b.Long(0, 315, {0x41414141});
  const std::vector<uint8_t> block = b.Build();
  TIOParams p;
  ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p));
  EXPECT_EQ(p.EXIF_Software, "Scanner 3.0");
  EXPECT_EQ(p.EXIF_Artist, "");
}

TEST(ExifRead, GpsVersionText) {
  // No bytes at all and 0 2 0 0 both give the default 2.2.0.0. In the other cases trailing zeros
  // are dropped, so 2 3 0 0 becomes 2.3, while 2 2 1 4 keeps all four parts.
  EXPECT_EQ(GpsVersionText({}), "2.2.0.0");
  EXPECT_EQ(GpsVersionText({0, 2, 0, 0}), "2.2.0.0");
  EXPECT_EQ(GpsVersionText({2, 3, 0, 0}), "2.3");
  EXPECT_EQ(GpsVersionText({2, 2, 1, 4}), "2.2.1.4");
}

TEST(ExifRead, MakerNoteIsKeptRawOrDiscarded) {
  std::vector<uint8_t> note;
  const std::vector<uint8_t> block = CameraBlock(false, &note);
  // The setting is global to the process, so its value is kept here and put back after the loop
  // for the tests that follow.
  const TPxEXIFMakerNotesHandling saved = PxGlobals().EXIFMakerNotesHandling;
  for (auto h : {pxmhDiscard, pxmhDecodeOrDiscardRaw, pxmhDecodeOrMaintainRaw, pxmhMaintainRawOnly}) {
    PxGlobals().EXIFMakerNotesHandling = h;
    TIOParams p;
    p.EXIF_MakerNote = {1, 2, 3}; // a previous note never survives a read
    ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p));
    // Only pxmhDiscard empties the note; the two decoding modes and the raw mode all leave its
    // bytes as stored.
    EXPECT_EQ(p.EXIF_MakerNote, h == pxmhDiscard ? std::vector<uint8_t>{} : note) << h;
  }
  PxGlobals().EXIFMakerNotesHandling = saved;
}

// Malformed blocks: the damaged value keeps its absent value, everything else is still read.
TEST(ExifRead, MalformedBlocks) {
  struct Case {
    const char* name;
    void (*make)(ExifBuilder&, int exif);
    void (*check)(const TIOParams&);
  } cases[] = {
      {"rational count past the block",
       [](ExifBuilder& b, int e) { b.Raw(e, 33437, 5, 0x20000000, {}, 8); },
       [](const TIOParams& p) { EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), -1.0); }},
      {"count x size wraps 32 bits",
       [](ExifBuilder& b, int e) { b.Raw(e, 33437, 5, 0xFFFFFFFF, {}, 8); },
       [](const TIOParams& p) { EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), -1.0); }},
      {"string offset past the block",
       [](ExifBuilder& b, int e) { b.Raw(e, 42036, 2, 10, {}, 0xFFFFFF00); },
       [](const TIOParams& p) { EXPECT_EQ(p.EXIF_LensModel, ""); }},
      {"zero denominator",
       [](ExifBuilder& b, int e) { b.Rational(e, 33437, {{28, 0}}); },
       [](const TIOParams& p) { EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), -1.0); }},
      {"unknown type",
       [](ExifBuilder& b, int e) { b.Raw(e, 37385, 99, 1, {1, 0, 0, 0}); },
       [](const TIOParams& p) { EXPECT_EQ(p.EXIF_Flash(), -1); }},
      {"maker note past the block",
       [](ExifBuilder& b, int e) { b.Raw(e, 37500, 7, 5000, {}, 40); },
       [](const TIOParams& p) { EXPECT_TRUE(p.EXIF_MakerNote.empty()); }},
      {"interoperability pointer back to the EXIF directory",
       [](ExifBuilder& b, int e) { b.Pointer(e, 40965, 8 + 2 + 12 * 1 + 4); },
       [](const TIOParams& p) { EXPECT_EQ(p.EXIF_InteropIndex, ""); }},
      {"interoperability pointer past the block",
       [](ExifBuilder& b, int e) { b.Pointer(e, 40965, 0x7FFFFFF0); },
       [](const TIOParams& p) { EXPECT_EQ(p.EXIF_InteropIndex, ""); }},
      {"GPS pointer to IFD0",
       [](ExifBuilder& b, int) { b.Pointer(0, 34853, 8); },
       [](const TIOParams& p) { EXPECT_EQ(p.EXIF_GPSVersionID, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExifBuilder b;
    b.Ascii(0, 271, "Maker");
    const int exif = b.AddDir(0, 34665);
    // The damaged entry is added between two good ones, Make in IFD0 and the original date after
    // it, so the checks below show that reading went on despite the damage.
    c.make(b, exif);
    b.Ascii(exif, 36867, "2024:01:01 00:00:00");
    const std::vector<uint8_t> block = b.Build();
    TIOParams p;
    ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p));
    EXPECT_EQ(p.EXIF_Make, "Maker");
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "2024:01:01 00:00:00");
    c.check(p);
  }
}

TEST(ExifRead, EveryTruncationOfABlockIsSafe) {
  const std::vector<uint8_t> block = CameraBlock(true);
  // The cut falls in turn into the header, the directories and the stored values. The result is
  // ignored, since a prefix may or may not still be readable as a block.
  for (size_t n = 0; n < block.size(); ++n) {
    TIOParams p;
    ReadExifBlock(block.data(), n, p); // must not read past n bytes (checked under ASan)
  }
}

TEST(ExifRead, WhatIsNotTiffLeavesTheParametersAlone) {
  // Too few bytes, no byte order mark at the start, and a header whose first directory offset is
  // 0. The empty vector may pass a null pointer with size 0.
  const std::vector<std::vector<uint8_t>> blocks = {
      {}, {'I', 'I'}, Bytes("Exif\0\0II*\0"), {'I', 'I', 42, 0, 0, 0, 0, 0}};
  for (const auto& block : blocks) {
    TIOParams p;
    // Set beforehand, so that a rejected block is shown to leave earlier values in place, not
    // merely to add none.
    p.EXIF_Make = "kept";
    EXPECT_FALSE(ReadExifBlock(block.data(), block.size(), p));
    EXPECT_EQ(p.EXIF_Make, "kept");
    EXPECT_FALSE(p.EXIF_HasEXIFData);
  }
}

// Without the EXIF pointer the first IFD of an EXIF block holds the EXIF values itself.
TEST(ExifRead, BlockWithoutExifPointerUsesIFD0) {
  ExifBuilder b;
  b.Rational(0, 33437, {{4, 1}});
  const std::vector<uint8_t> block = b.Build();
  TIOParams p;
  ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p));
  EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), 4.0);
}

// A TIFF page: the page reader runs the metadata step, also for a parameters-only read.
TEST(ExifRead, TiffPageMetadata) {
  qbtest::TiffPage page;
  // One row of two 8-bit pixels: the strip at offset 8 with 2 bytes is the block pushed last,
  // right after the 8-byte TIFF header.
  page.Image(2, 1, 1, 8, 1).Short(278, {1}).Long(273, {8}).Long(279, {2});
  page.Ascii(269, "doc").Ascii(270, "about").Ascii(285, "page one").Ascii(315, "Ann");
  // Page number 2 of 5, and resolution unit 3, centimetres. The 300 per centimetre set next become
  // 300 x 2.54 = 762 per inch in both EXIF_XResolution and DpiX, though the unit field stays 3.
  page.Short(297, {2, 5}).Short(296, {3});
  page.Set(282, 5, {300, 1}).Set(283, 5, {300, 1});
  page.Bytes(700, 1, Bytes("<x:xmpmeta/>"));
  page.Bytes(34675, 7, {1, 2, 3, 4, 5});
  page.Blocks.push_back({9, 9});
  TPxMemoryStream stream(qbtest::BuildTiff({page}));
  TIOParams p;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadTIFFInfo(stream, p, progress);
  EXPECT_EQ(p.TIFF_DocumentName, "doc");
  // From a TIFF page the description fills both the TIFF and the EXIF field; a bare EXIF block
  // leaves the TIFF one empty.
  EXPECT_EQ(p.TIFF_ImageDescription, "about");
  EXPECT_EQ(p.EXIF_ImageDescription, "about");
  EXPECT_EQ(p.TIFF_PageName, "page one");
  EXPECT_EQ(p.EXIF_Artist, "Ann");
  EXPECT_EQ(p.TIFF_PageNumber, 2);
  EXPECT_EQ(p.TIFF_PageCount, 5);
  EXPECT_EQ(p.EXIF_ResolutionUnit, 3);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 762.0);
  EXPECT_EQ(p.DpiX, 762);
  EXPECT_EQ(p.XMP_Info, "<x:xmpmeta/>");
  EXPECT_EQ(p.InputICCProfile, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The page has no EXIF directory, so the flag stays false even though the artist was read into
  // an EXIF field.
  EXPECT_FALSE(p.EXIF_HasEXIFData);
}

// A TIFF page with EXIF and GPS directories: read with the page, also without pixels.
TEST(ExifRead, TiffPageWithExifDirectories) {
  for (bool be : {false, true}) {
    // An EXIF block has the layout of a TIFF file, so the same builder makes a whole page once the
    // image tags are added.
    ExifBuilder b(be);
    b.Long(0, 256, {2});
    b.Long(0, 257, {1});
    b.Short(0, 258, {8});
    b.Short(0, 259, {1});
    b.Short(0, 262, {1});
    b.BlobOffset(0, 273, {10, 200});
    b.Long(0, 279, {2});
    b.Ascii(0, 271, "Scanner");
    const int exif = b.AddDir(0, 34665);
    b.Ascii(exif, 36867, "2023:01:02 03:04:05");
    b.Rational(exif, 33437, {{56, 10}});
    const int gps = b.AddDir(0, 34853);
    b.Ascii(gps, 3, "E");
    b.Rational(gps, 4, {{10, 1}, {0, 1}, {0, 1}});
    const std::vector<uint8_t> file = b.Build();
    for (bool paramsOnly : {true, false}) {
      SCOPED_TRACE(std::string(be ? "MM" : "II") + (paramsOnly ? " params" : " pixels"));
      TPxMemoryStream stream(file.data(), file.size());
      TIOParams p;
      bool aborting = false;
      TProgressRec progress(aborting);
      if (paramsOnly) {
        ReadTIFFInfo(stream, p, progress);
      } else {
        TPxBitmap bmp;
        std::unique_ptr<TPxMask> alpha;
        // Loading the pixels must fill p with the same metadata as ReadTIFFInfo, as both passes
        // share the checks below.
        LoadTIFFPage(&bmp, stream, TTIFFLoadOptions{}, alpha, progress, p);
        EXPECT_EQ(bmp.Width(), 2);
      }
      EXPECT_FALSE(aborting);
      EXPECT_TRUE(p.EXIF_HasEXIFData);
      EXPECT_EQ(p.EXIF_Make, "Scanner");
      EXPECT_EQ(p.EXIF_DateTimeOriginal, "2023:01:02 03:04:05");
      EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), 5.6);
      EXPECT_EQ(p.EXIF_GPSLongitudeRef, "E");
      EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitudeDegrees, 10.0);
      // With a GPS directory present, a missing version gives the default; without one the text
      // stays empty.
      EXPECT_EQ(p.EXIF_GPSVersionID, "2.2.0.0"); // absent version
    }
  }
}

} // namespace
} // namespace pixkit

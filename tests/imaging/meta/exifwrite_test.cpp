// Writing EXIF blocks: every value of the page, EXIF, GPS and interoperability directories read
// back through the EXIF reader in both byte orders, the stored forms of single values, maker
// notes of each offset base surviving a rewrite, the size limits and the relocation of
// sub-directories.
#include <gtest/gtest.h>

#include <cstring>

#include "base/pxbytes.h"
#include "meta/exif.h"
#include "meta/exifwrite.h"
#include "meta/tagshandler.h"
#include "meta/tiffdir.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "imaging/meta/exifparams.h"

namespace pixkit {
namespace {

using namespace qbtest;


// EXPECT is used because ASSERT cannot return from a function with a result; a failed build is
// recorded and the test goes on with whatever is in the block. The warning is handed out on
// success too, since a block can be built while its maker note is left out.
std::vector<uint8_t> Build(const TIOParams& p, bool little, std::string* warning = nullptr) {
  std::vector<uint8_t> out;
  std::string w;
  EXPECT_TRUE(PxBuildExifBlock(p, little, out, w)) << w;
  if (warning) *warning = w;
  return out;
}

TIOParams ReadBack(const std::vector<uint8_t>& block) {
  TIOParams q;
  EXPECT_TRUE(ReadExifBlock(block.data(), block.size(), q));
  return q;
}

// The directory of a block reached through the pointer tags in Path (empty: IFD0).
struct BlockDir {
  // The stream is declared before the reader attached to it, so it is constructed first and
  // destroyed last.
  TPxMemoryStream stream;
  TPxTIFFIFDReader dir;
  BlockDir(const std::vector<uint8_t>& block, std::vector<int> path) : stream(block.data(), block.size()) {
    TPxTIFFFileHeader h;
    EXPECT_TRUE(ReadTIFFHeader(stream, 0, nullptr, h));
    dir.Attach(stream, 0, h);
    EXPECT_TRUE(dir.LoadIFD(h.FirstIFD));
    // Each tag is looked up in the directory loaded so far and its value is the offset of the next
    // one. {34665, 40965} goes from IFD0 to the EXIF directory and from there to the
    // interoperability directory.
    for (int tag : path) {
      const uint64_t at = uint64_t(dir.ReadInteger(tag, 0, 0));
      EXPECT_TRUE(dir.LoadIFD(at)) << tag;
    }
  }
};

TEST(ExifWrite, EveryValueSurvivesTheReaderInBothByteOrders) {
  const TIOParams p = CameraParams();
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    const std::vector<uint8_t> block = Build(p, little);
    ASSERT_GE(block.size(), 8u);
    EXPECT_EQ(block[0], little ? 'I' : 'M');
    TIOParams q = ReadBack(block);
    EXPECT_TRUE(q.EXIF_HasEXIFData);
    ExpectSameExif(p, q);
    // Orientation is read from IFD0 directly, since the EXIF reader does not bring it back into
    // the parameters.
    EXPECT_EQ(BlockDir(block, {}).dir.ReadInteger(274, 0, 0), 6);
    // A second generation is byte for byte the first (orientation is the container's to read).
    q.EXIF_Orientation = p.EXIF_Orientation;
    // Comparing bytes also catches what the value comparison cannot see, such as a changed type,
    // order or layout.
    EXPECT_EQ(Build(q, little), block);
  }
}

TEST(ExifWrite, StoredFormsOfSingleValues) {
  struct Case {
    const char* name;
    void (*set)(TIOParams&);
    std::vector<int> path; // pointer tags from IFD0 to the directory
    int tag;
    bool present;
    int type;
    uint64_t count;
    std::vector<int64_t> values; // checked when not empty
  };
  // In the paths 34665 leads to the EXIF directory, 34853 to GPS and 40965 to interoperability; an
  // empty path is IFD0. The comment sizes include the 8-byte code and one character beyond the
  // text: 8 + 3 + 1 = 12 in ASCII, 8 + 2 * (3 + 1) = 16 in Unicode. A width of 70000 does not fit
  // 16 bits and so needs a long, while 4000 stays a short.
  const Case cases[] = {
      {"FNumber -1 is not written", [](TIOParams& p) { p.SetEXIF_FNumber(-1); }, {34665}, 33437, false, 0, 0, {}},
      {"ExposureMode -1 is not written", [](TIOParams& p) { p.EXIF_ExposureMode = -1; }, {34665}, 41986, false, 0, 0, {}},
      {"ExposureMode 0 is written", [](TIOParams& p) { p.EXIF_ExposureMode = 0; }, {34665}, 41986, true, ttShort, 1, {0}},
      {"ISO (100, 0) as one value", [](TIOParams& p) { p.EXIF_ISOSpeedRatings = {100, 0}; }, {34665}, 34855, true, ttShort, 1, {100}},
      {"ISO (100, 200) as two", [](TIOParams& p) { p.EXIF_ISOSpeedRatings = {100, 200}; }, {34665}, 34855, true, ttShort, 2, {100, 200}},
      {"ISO (0, 0) not written", [](TIOParams& p) { p.EXIF_ISOSpeedRatings = {0, 0}; }, {34665}, 34855, false, 0, 0, {}},
      {"SubjectArea two values", [](TIOParams& p) { p.EXIF_SubjectArea = {10, 20, -1, -1}; }, {34665}, 37396, true, ttShort, 2, {10, 20}},
      {"SubjectArea four values", [](TIOParams& p) { p.EXIF_SubjectArea = {10, 20, 30, 40}; }, {34665}, 37396, true, ttShort, 4, {10, 20, 30, 40}},
      {"YCbCrPositioning 0 not written", [](TIOParams& p) { p.EXIF_YCbCrPositioning = 0; }, {}, 531, false, 0, 0, {}},
      {"YCbCrPositioning 1 written", [](TIOParams& p) { p.EXIF_YCbCrPositioning = 1; }, {}, 531, true, ttShort, 1, {1}},
      {"ASCII comment abc: 12 bytes", [](TIOParams& p) { p.EXIF_UserCommentCode.assign(kExifCodeAscii, 8); p.EXIF_UserComment = "abc"; }, {34665}, 37510, true, ttUndefined, 12, {}},
      {"Unicode comment abc: 16 bytes", [](TIOParams& p) { p.EXIF_UserCommentCode.assign(kExifCodeUnicode, 8); p.EXIF_UserComment = "abc"; }, {34665}, 37510, true, ttUndefined, 16, {}},
      {"comment with a 7-byte code not written", [](TIOParams& p) { p.EXIF_UserCommentCode = "ASCII"; p.EXIF_UserComment = "abc"; }, {34665}, 37510, false, 0, 0, {}},
      {"GPS version 2.2.0.0 inline bytes", [](TIOParams& p) { p.EXIF_GPSVersionID = "2.2.0.0"; }, {34853}, 0, true, ttByte, 4, {2, 2, 0, 0}},
      {"GPS version 2.3 padded", [](TIOParams& p) { p.EXIF_GPSVersionID = "2.3"; }, {34853}, 0, true, ttByte, 4, {2, 3, 0, 0}},
      {"wide image width as long", [](TIOParams& p) { p.SetEXIF_ExifImageWidth(70000); }, {34665}, 40962, true, ttLong, 1, {70000}},
      {"image width as short", [](TIOParams& p) { p.SetEXIF_ExifImageWidth(4000); }, {34665}, 40962, true, ttShort, 1, {4000}},
      {"ExifVersion as undefined bytes", [](TIOParams& p) { p.EXIF_ExifVersion = "0230"; }, {34665}, 36864, true, ttUndefined, 4, {'0', '2', '3', '0'}},
      {"Orientation turned upright is 1", [](TIOParams& p) { p.SetTIFF_Orientation(6); p.EXIF_OrientationApplied = true; }, {}, 274, true, ttShort, 1, {1}},
      {"Orientation kept", [](TIOParams& p) { p.SetTIFF_Orientation(8); }, {}, 274, true, ttShort, 1, {8}},
      {"Orientation out of range is 1", [](TIOParams& p) { p.EXIF_Orientation = 9; }, {}, 274, true, ttShort, 1, {1}},
      {"ExposureBias signed", [](TIOParams& p) { p.SetEXIF_ExposureBiasValue(-1); }, {34665}, 37380, true, ttSRational, 1, {-1}},
      {"missing EXIF resolution takes the dpi", [](TIOParams& p) { p.EXIF_XResolution = 0; p.DpiX = 123; }, {}, 282, true, ttRational, 1, {123}},
      {"FileSource inline undefined", [](TIOParams& p) { p.SetEXIF_FileSource(3); }, {34665}, 41728, true, ttUndefined, 1, {3}},
      {"interop pointer", [](TIOParams& p) { p.EXIF_InteropIndex = "R03"; }, {34665, 40965}, 1, true, ttAscii, 4, {}},
  };
  for (bool little : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (little ? " II" : " MM"));
      TIOParams p;
      p.EXIF_HasEXIFData = true;
      p.EXIF_GPSVersionID = "2.2.0.0";
      // The case is applied after the common values so that it can replace them, as the one with
      // GPS version 2.3 does.
      c.set(p);
      const std::vector<uint8_t> block = Build(p, little);
      BlockDir d(block, c.path);
      const int t = d.dir.FindTAG(c.tag);
      ASSERT_EQ(t >= 0, c.present);
      // An absent tag has a negative index, so there is no type or count to ask for.
      if (!c.present) continue;
      EXPECT_EQ(d.dir.GetDataType(t), c.type);
      EXPECT_EQ(d.dir.GetDataNum(t), c.count);
      // The default -999 is in none of the expected lists, so a value that cannot be read never
      // passes as a match. Rationals are read as integers here, which is why their cases use whole
      // numbers.
      for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(d.dir.ReadInteger(c.tag, i, -999), c.values[i]) << i;
    }
  }
}

TEST(ExifWrite, RationalsAreStoredAsCloseFractions) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ExposureBiasValue(-2.0 / 3);
  const std::vector<uint8_t> block = Build(p, true);
  BlockDir d(block, {34665});
  const std::vector<uint8_t> f = d.dir.ReadRawData(33437);
  ASSERT_EQ(f.size(), 8u);
  // 2.8 has to be stored as 14/5, numerator first. 28/10 would be the same value but fails here,
  // so the test holds the writer to the reduced fraction.
  EXPECT_EQ(GetLE32(f.data()), 14u);
  EXPECT_EQ(GetLE32(f.data() + 4), 5u);
  // -2/3 has no finite decimal form, so a fraction over a power of ten would need at least nine
  // digits to come this close.
  EXPECT_NEAR(d.dir.ReadRational(37380, 0, 0), -2.0 / 3, 1e-9);
}

TEST(ExifWrite, BlockTooLargeForItsContainerIsLeftOutWithAWarning) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_ImageDescription.assign(70000, 'x');
  // The output starts with bytes in it, so finding it empty shows that a refused build clears it
  // and leaves no stale block behind.
  std::vector<uint8_t> out{1, 2, 3};
  std::string warning;
  EXPECT_FALSE(PxBuildExifBlock(p, true, out, warning));
  EXPECT_TRUE(out.empty());
  EXPECT_NE(warning.find("larger than 65527"), std::string::npos) << warning;
  // A container without that limit takes it whole.
  EXPECT_TRUE(PxBuildExifBlock(p, true, out, warning, size_t(1) << 20));
  EXPECT_EQ(ReadBack(out).EXIF_ImageDescription, p.EXIF_ImageDescription);
}

// ---- maker notes

TEST(ExifWriteMakerNote, EveryKnownKindSurvivesARewriteInEveryHandling) {
  // pxmhDiscard is missing because it drops the note, and this test needs one that survives.
  const TPxEXIFMakerNotesHandling keeping[] = {pxmhDecodeOrDiscardRaw, pxmhDecodeOrMaintainRaw,
                                               pxmhDecodeAndSaveRaw, pxmhMaintainRawOnly};
  for (const NoteKind& k : NoteKinds()) {
    for (bool be : {false, true}) {
      for (TPxEXIFMakerNotesHandling h : keeping) {
        SCOPED_TRACE(std::string(k.name) + (be ? " MM block" : " II block") + " handling " + std::to_string(h));
        HandlingScope scope(h);
        TIOParams p = CameraParams();
        // The byte order and the position given to MakeNote are repeated in the two fields below.
        // All three must agree, since offsets in some notes count from the start of the block.
        p.EXIF_MakerNote = MakeNote(k, be, 1000);
        p.EXIF_MakerNoteLittleEndian = !be;
        p.EXIF_MakerNotePosition = 1000;
        TPxTagsHandler before;
        // Reading the note before the rewrite proves that the input itself is good, so a later
        // failure points at the writer.
        ASSERT_TRUE(ReadNote(p, before));
        std::vector<uint8_t> block;
        std::string warning;
        // This overload gets no byte order. Under pxmhMaintainRawOnly a note that takes the order
        // of its block is lost in a block of the other order, so the empty warning also checks
        // that the order chosen here suits the note.
        ASSERT_TRUE(PxBuildExifBlock(p, block, warning)) << warning;
        EXPECT_TRUE(warning.empty()) << warning;
        TIOParams q = ReadBack(block);
        ExpectSameExif(p, q);
        ASSERT_FALSE(q.EXIF_MakerNote.empty());
        // The note has to land at another position, otherwise unadjusted offsets would still be
        // right and the test would prove nothing.
        EXPECT_NE(q.EXIF_MakerNotePosition, 1000);
        TPxTagsHandler after;
        ASSERT_TRUE(ReadNote(q, after));
        EXPECT_EQ(after.GetInteger(1), 7);
        // The length 12 takes in the terminating zero after the 11 characters, which GetString
        // keeps.
        EXPECT_EQ(after.GetString(2), std::string("hello maker", 12));
        EXPECT_EQ(after.LittleEndian(), before.LittleEndian());
        // Saved again from what was read: still whole.
        std::vector<uint8_t> again;
        // The second save starts from the position and byte order that the reader filled in, so
        // those must be right as well as the note bytes.
        ASSERT_TRUE(PxBuildExifBlock(q, again, warning));
        TPxTagsHandler third;
        ASSERT_TRUE(ReadNote(ReadBack(again), third));
        EXPECT_EQ(third.GetString(2), std::string("hello maker", 12));
      }
    }
  }
}

TEST(ExifWriteMakerNote, NikonWithBigEndianHeaderIsWrittenBackBigEndianWithPosIFD8) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  // The note is made for base 0 although its position is 500. Its offsets count from the TIFF
  // header inside the note, so the place in the block does not matter to them.
  p.EXIF_MakerNote = MakeNote(NoteKinds()[4], false, 0);
  p.EXIF_MakerNotePosition = 500;
  std::vector<uint8_t> block;
  std::string warning;
  ASSERT_TRUE(PxBuildExifBlock(p, true, block, warning));
  const TIOParams q = ReadBack(block);
  // The note begins with a 10-byte signature followed by an 8-byte TIFF header, so 18 bytes are
  // the least that can be compared. The header must read MM, 42 and a first directory at 8,
  // although the block around it is little-endian.
  ASSERT_GE(q.EXIF_MakerNote.size(), 18u);
  EXPECT_EQ(std::string(q.EXIF_MakerNote.begin() + 10, q.EXIF_MakerNote.begin() + 18),
            std::string("MM\0*\0\0\0\x08", 8));
  TPxTagsHandler h;
  ASSERT_TRUE(ReadNote(q, h));
  EXPECT_FALSE(h.LittleEndian());
  EXPECT_EQ(h.GetInteger(1), 7);
}

TEST(ExifWriteMakerNote, NoteTakingTheBlockOrderIsConvertedOrLeftOut) {
  // A Sony note read from a big-endian block, saved into a little-endian one.
  for (TPxEXIFMakerNotesHandling h : {pxmhDecodeOrDiscardRaw, pxmhMaintainRawOnly}) {
    HandlingScope scope(h);
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    p.EXIF_MakerNote = MakeNote(NoteKinds()[0], true, 300);
    p.EXIF_MakerNoteLittleEndian = false;
    p.EXIF_MakerNotePosition = 300;
    std::string warning;
    // Build expects success in both handlings: a note that cannot be carried over costs only the
    // note and a warning, not the whole block.
    const TIOParams q = ReadBack(Build(p, true, &warning));
    if (h == pxmhMaintainRawOnly) {
      // Raw bytes in the other order would be misread: left out, and said so.
      EXPECT_TRUE(q.EXIF_MakerNote.empty());
      EXPECT_NE(warning.find("maker note"), std::string::npos);
      continue;
    }
    TPxTagsHandler n;
    ASSERT_TRUE(ReadNote(q, n));
    // The order must now be that of the new block, which shows that the entries were converted and
    // not just copied.
    EXPECT_TRUE(n.LittleEndian());
    EXPECT_EQ(n.GetInteger(1), 7);
    EXPECT_EQ(n.GetString(2), std::string("hello maker", 12));
  }
}

TEST(ExifWriteMakerNote, UnknownOrUnparsableNotesAreKeptRawOrDropped) {
  std::vector<uint8_t> unknown = {'A', 'c', 'm', 'e', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A Sony note announcing 300 entries is refused by the parser.
  std::vector<uint8_t> tooMany = TextBytes(std::string("SONY DSC \0\0\0", 12));
  Append16(tooMany, 300);
  // All 300 announced entries are really there, 12 + 2 + 3600 + 4 = 3618 bytes, so the refusal
  // comes from the count and not from a note that is cut short.
  tooMany.resize(tooMany.size() + 300 * 12 + 4, 0);
  struct Case {
    TPxEXIFMakerNotesHandling handling;
    bool kept;
  };
  // The two decoding modes differ only when parsing fails: pxmhDecodeOrDiscardRaw then drops the
  // note, while pxmhDecodeOrMaintainRaw falls back to its raw bytes.
  const Case cases[] = {{pxmhDiscard, false}, {pxmhDecodeOrDiscardRaw, false},
                        {pxmhDecodeOrMaintainRaw, true}, {pxmhDecodeAndSaveRaw, true},
                        {pxmhMaintainRawOnly, true}};
  for (const auto& note : {unknown, tooMany}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.handling);
      HandlingScope scope(c.handling);
      TIOParams p;
      p.EXIF_HasEXIFData = true;
      p.EXIF_MakerNote = note;
      p.EXIF_MakerNotePosition = 100;
      const TIOParams q = ReadBack(Build(p, true));
      // A kept note must be the same byte for byte, as nothing is known about where its offsets
      // would be.
      if (c.kept) EXPECT_EQ(q.EXIF_MakerNote, note);
      else EXPECT_TRUE(q.EXIF_MakerNote.empty());
    }
  }
}

TEST(ExifWriteMakerNote, PlainDirectoryWithoutSignatureMovesWithItsBlock) {
  // A note of no known device laid out as a plain directory with offsets from the block's start
  // (as cameras without a signature write it); a second one whose offset points before the note.
  const NoteKind plain{"plain", "", false, 1, false, 0};
  for (bool broken : {false, true}) {
    for (TPxEXIFMakerNotesHandling h : {pxmhDecodeOrDiscardRaw, pxmhMaintainRawOnly}) {
      SCOPED_TRACE(std::string(broken ? "broken " : "whole ") + std::to_string(h));
      HandlingScope scope(h);
      for (bool be : {false, true}) {
        TIOParams p;
        p.EXIF_HasEXIFData = true;
        // The position is 700 in both variants. Made for base 10, the broken note has a value
        // offset far below 700, which is outside the note.
        p.EXIF_MakerNote = MakeNote(plain, be, broken ? 10 : 700);
        p.EXIF_MakerNoteLittleEndian = !be;
        p.EXIF_MakerNotePosition = 700;
        // The block is written in the note's own byte order, so only the move is tested here and
        // no conversion is involved.
        const TIOParams q = ReadBack(Build(p, !be));
        if (broken) {
          // Not a layout that holds up: never rewritten, raw only when asked for.
          EXPECT_EQ(q.EXIF_MakerNote.empty(), h == pxmhDecodeOrDiscardRaw);
          if (!q.EXIF_MakerNote.empty()) EXPECT_EQ(q.EXIF_MakerNote, p.EXIF_MakerNote);
          continue;
        }
        TPxTagsHandler n;
        ASSERT_TRUE(ReadNote(q, n));
        EXPECT_EQ(n.GetInteger(1), 7);
        EXPECT_EQ(n.GetString(2), std::string("hello maker", 12));
      }
    }
  }
}

TEST(ExifWriteMakerNote, NoteClaimingMoreEntriesThanItHoldsLeavesWhatFollowsAlone) {
  // An Olympus note that announces 32 entries in 30 bytes, kept raw: moving its offsets must not
  // walk past its end into the directories written after it.
  std::vector<uint8_t> note = TextBytes(std::string("OLYMP\0\2\0", 8));
  // 32 entries would need 8 + 2 + 32 * 12 = 394 bytes, but the note ends at 30. Only the first
  // entry, bytes 10 to 21, is real.
  Append16(note, 32);
  Append16(note, 1), Append16(note, ttShort), Append32(note, 1), Append32(note, 7);
  note.resize(30, 0);
  for (TPxEXIFMakerNotesHandling h : {pxmhMaintainRawOnly, pxmhDecodeOrMaintainRaw}) {
    HandlingScope scope(h);
    TIOParams p = CameraParams();
    p.EXIF_MakerNote = note;
    p.EXIF_MakerNotePosition = 1000;
    const TIOParams q = ReadBack(Build(p, true));
    // Had the relocation run past the note, it would have changed bytes of other directories or
    // values, and some of these fields would read back differently.
    ExpectSameExif(p, q);
    // The one real entry holds its short 7 inline, so there is no offset to move and the note must
    // come back unchanged.
    EXPECT_EQ(q.EXIF_MakerNote, note);
  }
}

TEST(ExifWriteMakerNote, RewrittenNoteOver65000BytesIsLeftOut) {
  TIOParams p;
  p.EXIF_HasEXIFData = true;
  std::vector<uint8_t> note = TextBytes(std::string("LEICA\0\0\0", 8));
  Append16(note, 1);
  // The value offset is 8 for the signature, 2 for the count, 12 for the single entry and 4 for
  // the next offset, so the 70000 bytes start at 26, right behind the directory.
  Append16(note, 1), Append16(note, ttUndefined), Append32(note, 70000), Append32(note, 8 + 2 + 12 + 4);
  Append32(note, 0);
  note.resize(note.size() + 70000, 0x5A);
  p.EXIF_MakerNote = note;
  // Offsets in this kind of note count from its own start, so position 0 serves as well as any
  // other.
  p.EXIF_MakerNotePosition = 0;
  std::string warning;
  std::vector<uint8_t> block;
  // The block may take 1 MiB here, so the only limit the 70000 bytes can hit is the one on the
  // note itself.
  ASSERT_TRUE(PxBuildExifBlock(p, true, block, warning, size_t(1) << 20));
  EXPECT_NE(warning.find("65,000"), std::string::npos) << warning;
  const TIOParams q = ReadBack(block);
  EXPECT_TRUE(q.EXIF_MakerNote.empty());
  EXPECT_EQ(q.EXIF_ExifVersion, "0230") << "the rest of the EXIF directory stays";
}

TEST(ExifWriteMakerNote, DeviceTableOrderAndShortNotes) {
  // A row added to or removed from the device table has to be reflected here.
  EXPECT_EQ(PxMakerNoteDevices().size(), 12u);
  const std::string nikon2("Nikon\0\2\0\0\0", 10);
  const auto d = PxDetectMakerNoteDevice(reinterpret_cast<const uint8_t*>(nikon2.data()), nikon2.size());
  EXPECT_EQ(d.signature, nikon2);
  EXPECT_EQ(d.headerType, pxmnTIFF);
  // "Nikon\0\1\0" is tested before the type-3 rows that share its first bytes.
  const std::string nikon1("Nikon\0\1\0xx", 10);
  // Both Nikon signatures share the bytes "Nikon" and zero, so detection depends on the longer or
  // more specific rows being tried before a general one.
  EXPECT_EQ(PxDetectMakerNoteDevice(reinterpret_cast<const uint8_t*>(nikon1.data()), nikon1.size()).base,
            pxmnAbsolute);
  const uint8_t none[] = {'X', 'Y'};
  // The two bytes are shorter than the signatures used in these tests; such a note must come out
  // as unknown.
  EXPECT_FALSE(PxDetectMakerNoteDevice(none, 2).Known());
}

// ---- relocation

TEST(ExifRelocate, SubDirectoriesMoveAndLoopsEnd) {
  // A directory in a data stream whose interoperability pointer points back at itself.
  TPxMemoryStream data;
  TPxTIFFIFDWriter w;
  bool failed = false;
  // With its terminator the text takes 10 bytes, more than the 4 an entry can hold, so it goes to
  // the start of the stream and the entry stores offset 0.
  w.WriteString(data, 1, "R98 index", failed);
  // The pointer is written as 0 for now, because the directory's own offset is known only once the
  // data before it is in place.
  w.WriteSingleLong(kTagInteropIFD, 0);
  uint32_t at = 0;
  ASSERT_TRUE(PxTiffAlign(data));
  ASSERT_TRUE(PxTiffOffset(data, at));
  // The offset taken after aligning is put into the entry before the directory is written at that
  // same place. Writing to the stream in between would make the pointer wrong.
  const_cast<TTIFFTAG*>(w.Find(kTagInteropIFD))->DataPos = at;
  ASSERT_TRUE(w.WriteIFD(data, 0, at));
  std::vector<TTIFFTAG> page{{kTagExifIFD, ttLong, 1, at}};
  // The data is treated as if it will follow 1000 bytes of other content, so offsets in the page
  // entries and in the directories they lead to all grow by 1000.
  ASSERT_TRUE(RelocateEntries(page, data, true, 1000));
  EXPECT_EQ(page[0].DataPos, at + 1000);
  uint8_t e[12];
  // Entries sorted: tag 1 (text at offset 0) then the pointer.
  ASSERT_TRUE(data.ReadExactAt(at + 2, e, 12));
  EXPECT_EQ(GetLE32(e + 8), 1000u);
  ASSERT_TRUE(data.ReadExactAt(at + 14, e, 12));
  // Following the loop a second time would have added the distance twice and given at + 2000.
  EXPECT_EQ(GetLE32(e + 8), at + 1000) << "the loop was moved once and not followed again";
  // An offset that would pass 4 GiB is refused.
  std::vector<TTIFFTAG> far{{270, ttAscii, 10, 0xFFFFFFF0u}};
  // 0xFFFFFFF0 + 100 is 4294967380, which is 85 more than 32 bits can hold. The 10 characters do
  // not fit in the entry, so the field really is an offset.
  EXPECT_FALSE(RelocateEntries(far, data, true, 100));
}

} // namespace
} // namespace pixkit

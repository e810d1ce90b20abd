// TPxTagsHandler: parsing maker notes of the device table, values through the parsed form,
// entries pointing outside the note, refused notes kept raw or cleared, copies, the walk
// callback, and the relocator.
#include <gtest/gtest.h>

#include "base/pxbytes.h"
#include "imaging/meta/exifparams.h"
#include "meta/tagshandler.h"

namespace pixkit {
namespace {

using namespace qbtest;

// A Leica-style note (offsets from the note's start) with a rational, a short array and an
// entry whose value lies past the note's end.
std::vector<uint8_t> LeicaNote(bool be) {
  std::vector<uint8_t> n = TextBytes(std::string("LEICA\0\0\0", 8));
  const uint32_t values = 8 + 2 + 3 * 12 + 4;
  Append16(n, 3, be);
  Append16(n, 5, be), Append16(n, ttRational, be), Append32(n, 1, be), Append32(n, values, be);
  Append16(n, 6, be), Append16(n, ttShort, be), Append32(n, 3, be), Append32(n, values + 8, be);
  Append16(n, 7, be), Append16(n, ttLong, be), Append32(n, 4, be), Append32(n, 5000, be);
  Append32(n, 0, be);
  Append32(n, 3, be), Append32(n, 4, be);                  // 0.75
  Append16(n, 10, be), Append16(n, 20, be), Append16(n, 30, be);
  return n;
}

TEST(TagsHandler, ValuesOfAParsedNoteInBothByteOrders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    const std::vector<uint8_t> note = LeicaNote(be);
    TPxMemoryStream s(note.data(), note.size());
    std::vector<int64_t> walked;
    TPxTagsHandler h;
    ASSERT_TRUE(h.ReadFromStream(s, int64_t(note.size()), !be, 0, true,
                                 [&](int64_t at, bool little, const uint8_t*) {
                                   EXPECT_EQ(little, !be);
                                   walked.push_back(at);
                                 }));
    EXPECT_EQ(walked, (std::vector<int64_t>{10, 22, 34}));
    EXPECT_EQ(h.MakerInfo().signature, std::string("LEICA\0\0\0", 8));
    EXPECT_EQ(h.Count(), 3);
    EXPECT_NEAR(h.GetRational(5, -1), 0.75, 1e-12);
    std::vector<int64_t> shorts;
    EXPECT_EQ(h.GetIntegerArray(6, shorts), 3u);
    EXPECT_EQ(shorts, (std::vector<int64_t>{10, 20, 30}));
    EXPECT_EQ(h.GetIntegerIndexed(6, 2), 30);
    EXPECT_EQ(h.TagLength(6), 6u);
    EXPECT_EQ(h.GetDataType(6), ttShort);
    // The value past the note's end: the entry stays, with count 0.
    EXPECT_TRUE(h.TagExists(7));
    EXPECT_EQ(h.TagLength(7), 0u);
    EXPECT_FALSE(h.TagExists(8));
    EXPECT_EQ(h.UnparsedData(), note);
    // A copy reads the same.
    TPxTagsHandler copy(h);
    EXPECT_NEAR(copy.GetRational(5, -1), 0.75, 1e-12);
    EXPECT_EQ(copy.ParsedData(), h.ParsedData());
    h.Clear();
    EXPECT_EQ(h.Count(), 0);
    EXPECT_EQ(copy.GetIntegerIndexed(6, 1), 20);
  }
}

TEST(TagsHandler, RefusedNotesAreClearedOrKeptRaw) {
  const std::vector<uint8_t> cut = [] {
    std::vector<uint8_t> n = LeicaNote(false);
    n.resize(9); // the entry count is cut off
    return n;
  }();
  const std::vector<uint8_t> unknown = TextBytes("SomeCam\0\1\0\0\0");
  std::vector<uint8_t> tooMany = TextBytes(std::string("LEICA\0\0\0", 8));
  Append16(tooMany, 257);
  tooMany.resize(8 + 2 + 257 * 12 + 4, 0);
  for (const auto& note : {cut, unknown, tooMany}) {
    for (bool clear : {true, false}) {
      TPxMemoryStream s(note.data(), note.size());
      TPxTagsHandler h;
      EXPECT_FALSE(h.ReadFromStream(s, int64_t(note.size()), true, 0, clear));
      EXPECT_EQ(h.Count(), 0);
      EXPECT_TRUE(h.ParsedData().empty());
      EXPECT_EQ(h.UnparsedData(), clear ? std::vector<uint8_t>{} : note);
      TPxMemoryStream out;
      EXPECT_EQ(h.WriteToStream(out, 0), 0);
    }
  }
}

TEST(TagsHandler, RelocatorMovesOnlyNotesWithOffsetsFromTheBlock) {
  for (const NoteKind& k : NoteKinds()) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> note = MakeNote(k, false, 100);
    const std::vector<uint8_t> before = note;
    ASSERT_TRUE(PxMoveMakerNote(note.data(), note.size(), true, 100, 160));
    const bool moves = k.offsetsFrom == 0;
    EXPECT_EQ(note != before, moves);
    TPxTagsHandler h;
    ASSERT_TRUE(h.ReadFromBytes(note, 160, true, true));
    EXPECT_EQ(h.GetString(2), std::string("hello maker", 12));
  }
  // A note of unknown layout is never touched.
  std::vector<uint8_t> unknown = TextBytes("Whatever maker note bytes");
  const std::vector<uint8_t> kept = unknown;
  EXPECT_TRUE(PxMoveMakerNote(unknown.data(), unknown.size(), true, 0, 500));
  EXPECT_EQ(unknown, kept);
}

} // namespace
} // namespace pixkit

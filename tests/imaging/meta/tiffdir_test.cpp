// TIFF directory reader: headers, the IFD chain walk and typed tag values.
#include <gtest/gtest.h>

#include "imaging/formats/tiff/tiffbuild.h"
#include "meta/tiffdir.h"

namespace pixkit {
namespace {

using qbtest::BuildTiff;
using qbtest::TiffPage;

// The width doubles as a mark by which tests tell pages apart. Both rows form one strip of w * 2
// bytes, one byte per pixel.
TiffPage SmallPage(uint32_t w = 3) {
  TiffPage p;
  p.Image(w, 2, 1, 8, 1).Short(278, {2});
  p.Blocks.push_back(std::vector<uint8_t>(w * 2, 7));
  return p;
}

// The result of reading the header is kept in ok and not asserted, so tests of refused files can
// use the same helper. The stream stands before the reader because the reader is attached to it
// and must be destroyed first.
struct Opened {
  TPxMemoryStream stream;
  TPxTIFFFileHeader header;
  TPxTIFFIFDReader reader;
  bool ok;
  explicit Opened(std::vector<uint8_t> bytes) : stream(std::move(bytes)) {
    ok = ReadTIFFHeader(stream, 0, nullptr, header);
    reader.Attach(stream, 0, header);
  }
};

TEST(TiffDirHeader, OrdersVersionsAndBigTiff) {
  for (bool be : {false, true})
    for (bool big : {false, true}) {
      Opened o(BuildTiff({SmallPage()}, be, big));
      ASSERT_TRUE(o.ok) << be << big;
      EXPECT_EQ(o.header.LittleEndian, !be);
      EXPECT_EQ(o.header.IsBigTIFF, big);
      int n = 0;
      // The page index counts from 0, and n receives the number of pages in the whole chain.
      ASSERT_TRUE(o.reader.ReadIFD(0, o.header.FirstIFD, n));
      EXPECT_EQ(n, 1);
      EXPECT_EQ(o.reader.ReadInteger(256, 0, 0), 3);
      EXPECT_EQ(o.reader.ReadInteger(258, 0, 0), 8);
      EXPECT_EQ(o.reader.ReadArrayIntegers(273).size(), 1u);
    }
}

TEST(TiffDirHeader, RefusesWhatIsNotTiff) {
  std::vector<uint8_t> good = BuildTiff({SmallPage()});
  // Each case overwrites a few bytes of a good little-endian file: the order mark at 0, the
  // version at 2 or the first offset at 4. {0x39, 0x30} is 0x3039, which is 12345.
  struct Case {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"version 0 reads as classic", 2, {0, 0}, true},
      {"version 12345 reads as classic", 2, {0x39, 0x30}, true},
      {"bad byte order mark", 0, {'I', 'M'}, false},
      {"first offset 0", 4, {0, 0, 0, 0}, false},
      {"first offset past the end", 4, {0xFF, 0xFF, 0, 0}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = good;
    std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + long(c.at));
    Opened o(f);
    EXPECT_EQ(o.ok, c.ok) << c.name;
  }
  // BigTIFF with an offset size of 4.
  std::vector<uint8_t> big = BuildTiff({SmallPage()}, false, true);
  // Bytes 4 and 5 of a BigTIFF header give the size of its offsets, which has to be 8.
  big[4] = 4;
  EXPECT_FALSE(Opened(big).ok);
  // A provided header (EXIF): the order comes from its Id, the offset is swapped for MM.
  std::vector<uint8_t> be = BuildTiff({SmallPage()}, true);
  TPxMemoryStream s(be);
  TTIFFHeader h;
  h.Id = kTiffBigEndianId;
  std::memcpy(&h.PosIFD, be.data() + 4, 4);
  TPxTIFFFileHeader out;
  ASSERT_TRUE(ReadTIFFHeader(s, 0, &h, out));
  EXPECT_FALSE(out.LittleEndian);
  EXPECT_EQ(out.FirstIFD, GetBE32(be.data() + 4));
}

TEST(TiffDirChain, CountsSelectsAndStopsAtLoops) {
  // The widths 1, 2 and 3 show which page was loaded.
  std::vector<TiffPage> three = {SmallPage(1), SmallPage(2), SmallPage(3)};
  {
    Opened o(BuildTiff(three));
    int n = 0;
    ASSERT_TRUE(o.reader.ReadIFD(2, o.header.FirstIFD, n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(o.reader.ReadInteger(256, 0, 0), 3);
    // Asking for a page past the end fails but still reports the count, and the tags of the page
    // read before must be gone.
    EXPECT_FALSE(o.reader.ReadIFD(5, o.header.FirstIFD, n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(o.reader.NumTags(), 0);
    EXPECT_EQ(o.reader.CountIFDs(o.header.FirstIFD), 3);
  }
  {
    // The last page points back to the first: each page counted once.
    std::vector<uint8_t> f = BuildTiff(three);
    Opened probe(f);
    // The probe file supplies the offset of the first page, which is valid here because only the
    // links differ between the two builds. -1 keeps the normal link, so the chain runs through all
    // three pages before it turns back.
    Opened o(BuildTiff(three, false, false, {-1, -1, int64_t(probe.header.FirstIFD)}));
    EXPECT_EQ(o.reader.CountIFDs(o.header.FirstIFD), 3);
  }
  {
    // A next offset of 4 ends the chain after the current page.
    Opened o(BuildTiff(three, false, false, {4}));
    // The other two pages are still in the file, but nothing leads to them any more.
    EXPECT_EQ(o.reader.CountIFDs(o.header.FirstIFD), 1);
  }
  {
    // A page pointing at itself.
    std::vector<uint8_t> f = BuildTiff({SmallPage()});
    Opened probe(f);
    Opened o(BuildTiff({SmallPage()}, false, false, {int64_t(probe.header.FirstIFD)}));
    EXPECT_EQ(o.reader.CountIFDs(o.header.FirstIFD), 1);
  }
}

TEST(TiffDirChain, EmptyDirectoriesAreSkippedAndLoopsThroughThemEnd) {
  // Hand-made: header -> empty IFD at 8 -> page at 16 -> empty IFD at 8 again (loop).
  std::vector<uint8_t> page = BuildTiff({SmallPage()});
  Opened probe(page);
  const uint32_t pageAt = uint32_t(probe.header.FirstIFD);
  std::vector<uint8_t> f = page;
  // Put an empty IFD at the end of the file and point the header at it.
  const uint32_t emptyAt = uint32_t(f.size());
  Append16(f, 0);
  Append32(f, pageAt);
  PutLE32(f.data() + 4, emptyAt);
  // The page's next offset points back to the empty IFD.
  const uint16_t n = GetLE16(f.data() + pageAt);
  // The next offset follows the 2-byte count and n entries of 12 bytes each.
  PutLE32(f.data() + pageAt + 2 + n * 12, emptyAt);
  Opened o(f);
  int count = 0;
  ASSERT_TRUE(o.reader.ReadIFD(0, o.header.FirstIFD, count));
  // The empty directory is passed twice but never counted, and the walk has to remember it all the
  // same to end the loop.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(o.reader.ReadInteger(256, 0, 0), 3);
}

TEST(TiffDirChain, CutOffDirectoryIsNotAPage) {
  std::vector<uint8_t> f = BuildTiff({SmallPage()});
  Opened probe(f);
  // What remains is the count and room for five entries; the end of the directory with its next
  // offset is gone.
  f.resize(probe.header.FirstIFD + 2 + 5 * 12);
  Opened o(f);
  // Starting from -1 shows that the 0 checked below was set by the call.
  int n = -1;
  EXPECT_FALSE(o.reader.ReadIFD(0, o.header.FirstIFD, n));
  EXPECT_EQ(n, 0);
}

TEST(TiffDirValues, TypesOrdersAndGuards) {
  for (bool be : {false, true}) {
    // Signed values are given as their bit patterns in the width of the type, for example -6 as a
    // 32-bit number over 4 for the rational -1.5.
    TiffPage p = SmallPage();
    p.Set(282, 5, {300, 1})          // XResolution 300/1
        .Set(283, 5, {7, 0})         // YResolution with denominator 0
        .Set(40000, 10, {uint64_t(uint32_t(-6)), 4})
        .Set(40001, 8, {uint64_t(uint16_t(-2))})
        .Set(40002, 9, {uint64_t(uint32_t(-100000)), 5, 6})
        .Set(40003, 12, {0x3FF8000000000000ull}) // 1.5
        .Ascii(305, std::string("Maker\0tail", 10))
        .Bytes(40004, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9})
        .Bytes(40005, 1, {'A', 0, 'b', 0, 0xAC, 0x20, 0, 0});
    Opened o(BuildTiff({p}, be));
    int n = 0;
    ASSERT_TRUE(o.reader.ReadIFD(0, o.header.FirstIFD, n));
    TPxTIFFIFDReader& r = o.reader;
    EXPECT_EQ(r.ReadInteger(282, 0, 0), 300);
    EXPECT_DOUBLE_EQ(r.ReadURational(282, 0, 0), 300.0);
    // With a denominator of 0 the integer read gives 0 and not its default 99, while the rational
    // read below gives its default.
    EXPECT_EQ(r.ReadInteger(283, 0, 99), 0);
    EXPECT_DOUBLE_EQ(r.ReadURational(283, 0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(r.ReadRational(40000, 0, 0), -1.5);
    EXPECT_EQ(r.ReadInteger(40001, 0, 0), -2);
    EXPECT_EQ(r.ReadInteger(40002, 0, 0), -100000);
    EXPECT_EQ(r.ReadInteger(40002, 2, 0), 6);
    EXPECT_EQ(r.ReadInteger(40002, 3, 0), 0); // past the count
    EXPECT_DOUBLE_EQ(r.ReadDouble(40003, 0, 0), 1.5);
    EXPECT_EQ(r.ReadString(305), "Maker");
    // Untrimmed, the string keeps the zero in its middle: 10 given bytes plus a terminator make
    // 11.
    EXPECT_EQ(r.ReadString(305, false).size(), 11u);
    EXPECT_EQ(r.ReadRawData(40004).size(), 9u);
    // The bytes are UTF-16 with the low byte first in both runs, whatever the order of the file.
    // 0x20AC becomes the three UTF-8 bytes E2 82 AC, and the final zero unit is dropped.
    EXPECT_EQ(r.ReadWideString(40005), "Ab\xE2\x82\xAC");
    EXPECT_EQ(r.ReadInteger(999, 0, -7), -7);
    EXPECT_TRUE(r.ReadRawData(999).empty());
  }
}

TEST(TiffDirValues, CountsBeyondTheStreamReadNothing) {
  TiffPage p = SmallPage();
  p.Set(40010, 4, {1, 2, 3});
  std::vector<uint8_t> f = BuildTiff({p});
  Opened probe(f);
  int n = 0;
  ASSERT_TRUE(probe.reader.ReadIFD(0, probe.header.FirstIFD, n));
  // Blow the count of tag 40010 up to 0x40000000 (4 GiB of values).
  const int idx = probe.reader.FindTAG(40010);
  // Entries start after the 2-byte count and take 12 bytes each; the count field is at byte 4 of
  // an entry.
  const size_t entry = probe.header.FirstIFD + 2 + size_t(idx) * 12;
  // 0x40000000 longs of 4 bytes are exactly 2^32 bytes. In 32-bit arithmetic that size would wrap
  // to 0 and seem to fit.
  PutLE32(f.data() + entry + 4, 0x40000000);
  Opened o(f);
  // The directory itself must still load, since only the one tag has a bad count.
  ASSERT_TRUE(o.reader.ReadIFD(0, o.header.FirstIFD, n));
  EXPECT_TRUE(o.reader.ReadArrayIntegers(40010).empty());
  EXPECT_TRUE(o.reader.ReadRawData(40010).empty());
  // This index is the last one the false count allows, so a check against the count alone would
  // let it through; the read has to be held to the stream's end.
  EXPECT_EQ(o.reader.GetItem(o.reader.FindTAG(40010), 0x3FFFFFFF), 0);
  EXPECT_FALSE(o.reader.DataInStream(o.reader.FindTAG(40010)));
}

} // namespace
} // namespace pixkit

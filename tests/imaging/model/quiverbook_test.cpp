/*
 * Checks an ordered list that owns its bitmaps and keeps a filename with each. Images go in as
 * unique_ptr, while the tests hold on to raw pointers and compare addresses, which shows that
 * entries are moved about and never copied. The shared fixture starts each test with three entries
 * whose widths and names differ, so a mix-up between image and name is visible. Bad indices and
 * null images must throw and leave the list as it was.
 */
#include "model/quiverbook.h"

#include <gtest/gtest.h>

namespace pixkit {
namespace {

std::unique_ptr<TPxBitmap> MakeImage(int width, int height = 1) {
  return std::make_unique<TPxBitmap>(width, height, px24RGB);
}

// A list of three frames, widths 10, 20 and 30, named a, b and c.
class QuiverbookTest : public testing::Test {
protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      auto image = MakeImage(10 * (i + 1));
      // Must be read before the move below, which leaves the unique_ptr empty.
      fImages[i] = image.get();
      book.AppendImageRef(std::move(image), std::string(1, char('a' + i)));
    }
  }

  Quiverbook book;
  // Non-owning pointers for address comparison. The list owns the images, so an entry here must
  // not be dereferenced once its image has been removed or replaced.
  TPxBitmap* fImages[3] = {};
};

TEST(QuiverbookEmpty, AppendReturnsThePreviousCount) {
  Quiverbook book;
  EXPECT_EQ(book.ImageCount(), 0);
  auto image = MakeImage(4, 3);
  TPxBitmap* raw = image.get();
  EXPECT_EQ(book.AppendImageRef(std::move(image), "/tmp/x.png"), 0);
  EXPECT_EQ(book.ImageCount(), 1);
  EXPECT_EQ(&book.GetImage(0), raw); // stored, not copied
  EXPECT_EQ(book.GetFilename(0), "/tmp/x.png");
}

TEST(QuiverbookEmpty, ClearOnEmptyAndTwiceIsHarmless) {
  Quiverbook book;
  book.Clear();
  book.AppendImageRef(MakeImage(1), "x");
  book.Clear();
  book.Clear();
  EXPECT_EQ(book.ImageCount(), 0);
  // Index 0 again shows that Clear resets the numbering along with the entries.
  EXPECT_EQ(book.AppendImageRef(MakeImage(1), "y"), 0);
}

TEST_F(QuiverbookTest, AppendToThreeReturnsThree) {
  EXPECT_EQ(book.AppendImageRef(MakeImage(5), "d"), 3);
  EXPECT_EQ(book.ImageCount(), 4);
}

TEST_F(QuiverbookTest, RemoveShiftsLaterEntriesDown) {
  book.Remove(0);
  ASSERT_EQ(book.ImageCount(), 2);
  EXPECT_EQ(&book.GetImage(0), fImages[1]);
  EXPECT_EQ(&book.GetImage(1), fImages[2]);
  EXPECT_EQ(book.GetImage(0).Width(), 20);
  EXPECT_EQ(book.GetFilename(0), "b");
  EXPECT_EQ(book.GetFilename(1), "c");
}

TEST_F(QuiverbookTest, RemoveLastAndMiddle) {
  // The later index goes first, so removing it does not shift the entry at 0.
  book.Remove(2);
  book.Remove(0);
  ASSERT_EQ(book.ImageCount(), 1);
  EXPECT_EQ(book.GetFilename(0), "b");
}

TEST_F(QuiverbookTest, SetImageReplacesTheEntrysImage) {
  auto replacement = MakeImage(77);
  TPxBitmap* raw = replacement.get();
  book.SetImage(1, std::move(replacement));
  EXPECT_EQ(&book.GetImage(1), raw);
  EXPECT_EQ(book.GetImage(1).Width(), 77);
  EXPECT_EQ(book.GetFilename(1), "b");
  EXPECT_EQ(book.ImageCount(), 3);
}

TEST_F(QuiverbookTest, SetImageWithTheHeldImageKeepsIt) {
  // A second owner of the held image must not make the list free it.
  book.SetImage(1, std::unique_ptr<TPxBitmap>(fImages[1]));
  EXPECT_EQ(&book.GetImage(1), fImages[1]);
  EXPECT_EQ(book.GetImage(1).Width(), 20);
}

TEST_F(QuiverbookTest, SetFilenameReplacesOnlyThatEntry) {
  book.SetFilename(2, "/home/u/z.tif");
  EXPECT_EQ(book.GetFilename(2), "/home/u/z.tif");
  EXPECT_EQ(book.GetFilename(1), "b");
}

TEST_F(QuiverbookTest, EditsThroughGetImageStayInTheList) {
  // GetImage gives a reference to the held bitmap, so reallocating through it changes the entry
  // itself.
  book.GetImage(0).Allocate(8, 9, px8g);
  EXPECT_EQ(book.GetImage(0).Width(), 8);
  EXPECT_EQ(book.GetImage(0).Height(), 9);
}

// Each case moves one entry of a, b, c and lists the names (and images) that result.
TEST_F(QuiverbookTest, MoveCarriesImageAndNameAndShiftsTheOthers) {
  struct Case {
    int from, to;
    const char* order;
  };
  // The second number is the position in the finished list: moving a from 0 to 2 first leaves bc
  // and then gives bca.
  for (const Case& c : {Case{0, 2, "bca"}, Case{2, 0, "cab"}, Case{1, 2, "acb"}, Case{1, 0, "bac"},
                        Case{1, 1, "abc"}}) {
    // A fresh list for each case, because moves would otherwise build on one another.
    Quiverbook moved;
    TPxBitmap* images[3] = {};
    for (int i = 0; i < 3; ++i) {
      auto image = MakeImage(i + 1);
      images[i] = image.get();
      moved.AppendImageRef(std::move(image), std::string(1, char('a' + i)));
    }
    moved.Move(c.from, c.to);
    std::string names;
    for (int i = 0; i < 3; ++i) {
      names += moved.GetFilename(i);
      // The name's letter gives the starting index, such as 'c' - 'a' = 2, so the image found
      // beside it must be the one appended with it.
      EXPECT_EQ(&moved.GetImage(i), images[moved.GetFilename(i)[0] - 'a']) << c.order;
    }
    EXPECT_EQ(names, c.order) << c.from << " -> " << c.to;
  }
  // A target equal to the count is refused too: Move cannot be used to go one past the end.
  EXPECT_THROW(book.Move(0, 3), EListError);
  EXPECT_THROW(book.Move(-1, 0), EListError);
  EXPECT_EQ(book.GetFilename(0), "a");
}

TEST_F(QuiverbookTest, BadIndicesRaiseAndChangeNothing) {
  // Covers just below the range, the first index past it, and one far beyond.
  for (int bad : {-1, 3, 100}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(book.GetImage(bad), EListError);
    EXPECT_THROW(book.GetFilename(bad), EListError);
    EXPECT_THROW(book.SetFilename(bad, "q"), EListError);
    EXPECT_THROW(book.Remove(bad), EListError);
    EXPECT_THROW(book.SetImage(bad, MakeImage(2)), EListError);
  }
  // Checked after all the refused calls, so a partial change made by any of them before throwing
  // would show up here.
  ASSERT_EQ(book.ImageCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(&book.GetImage(i), fImages[i]);
    EXPECT_EQ(book.GetFilename(i), std::string(1, char('a' + i)));
  }
}

TEST_F(QuiverbookTest, ErrorMessageNamesTheIndex) {
  // Caught by hand because EXPECT_THROW checks the type but not the text.
  try {
    book.Remove(7);
    FAIL() << "no error raised";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (7)");
  }
}

TEST_F(QuiverbookTest, NullImagesAreRefused) {
  // A null image adds no entry, and below it must not displace the image already held.
  EXPECT_THROW(book.AppendImageRef(nullptr, "n"), EPxException);
  EXPECT_THROW(book.SetImage(0, nullptr), EPxException);
  EXPECT_EQ(book.ImageCount(), 3);
  EXPECT_EQ(&book.GetImage(0), fImages[0]);
}

} // namespace
} // namespace pixkit

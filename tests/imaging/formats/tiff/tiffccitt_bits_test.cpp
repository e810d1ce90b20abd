// Filling packed rows from change lists: every width around byte and word edges, runs that
// start or end on them, empty runs, a last black run to the end of the row, and the scratch
// words shared by consecutive rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/tiff/tiffccitt_bits.h"

namespace pixkit::ccitt {
namespace {

// The row the changes describe, one pixel at a time, in a buffer with two guard bytes after it.
std::vector<uint8_t> Expected(uint32_t Width, const std::vector<uint32_t>& Changes) {
  std::vector<uint8_t> row((Width + 7) / 8 + 2, 0xA5);
  std::fill_n(row.begin(), (Width + 7) / 8, 0);
  for (size_t i = 0; i < Changes.size(); i += 2) {
    const uint32_t x1 = i + 1 < Changes.size() ? Changes[i + 1] : Width;
    for (uint32_t x = Changes[i]; x < x1 && x < Width; ++x) row[x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  return row;
}

TEST(TiffCcittBits, FillRowFromChanges) {
  const struct {
    uint32_t width;
    std::vector<uint32_t> changes;
  } cases[] = {
      {1, {}},
      {1, {0}},
      {1, {0, 1}},
      {7, {3}},
      {8, {0, 8}},
      {8, {7}},
      {9, {1, 1, 8}},
      {63, {0, 62}},
      {64, {63, 64}},
      {64, {0}},
      {65, {0, 64}},
      {65, {64}},
      {129, {5, 5, 63, 64, 64, 65, 127, 128}},
      {200, {8, 16, 56, 72, 128, 192, 199}},
      {200, {10, 200, 200}},
  };
  // One scratch buffer for all rows of a width, as the decoder uses it: a row must not leak into
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " changes " +
                 std::to_string(c.changes.size()));
    std::vector<uint64_t> words(c.width / 64 + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint32_t> changes = c.changes;
      changes.insert(changes.end(), ChangeSentinels, c.width);
      std::vector<uint8_t> row((c.width + 7) / 8 + 2, 0xA5);
      std::fill_n(row.begin(), (c.width + 7) / 8, pass ? 0xFF : 0x5A); // old contents
      FillRowFromChanges(row.data(), c.width, changes.data(), c.changes.size(), words.data());
      EXPECT_EQ(row, Expected(c.width, c.changes)) << "pass " << pass;
      for (uint64_t w : words) ASSERT_EQ(w, 0u);
    }
  }
}

} // namespace
} // namespace pixkit::ccitt

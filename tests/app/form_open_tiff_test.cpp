// "Open..." on a multi-page TIFF: every page becomes its own row, in page order.
#include "commandtest.h"
#include "imaging/formats/tiff/tiffbuild.h"

namespace {
using namespace pixkit;

class OpeningTiff : public CommandTest {};

TEST_F(OpeningTiff, EveryPageBecomesARow) {
  // Three pages: 8-bit grey, 24-bit RGB and a bilevel page, each with its own size.
  std::vector<qbtest::TiffPage> pages(3);
  pages[0].Image(10, 4, 1, 8, 1).Blocks.push_back(std::vector<uint8_t>(40, 200));
  pages[1].Image(20, 5, 3, 8, 2).Blocks.push_back(std::vector<uint8_t>(300, 90));
  pages[2].Image(30, 6, 1, 1, 0).Blocks.push_back(std::vector<uint8_t>(24, 0x0F));
  const std::vector<uint8_t> file = qbtest::BuildTiff(pages, true);
  FILE* f = fopen((Scratch / "three.tif").c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  ASSERT_EQ(CountFileFrames(Scratch / "three.tif"), 3);

  Open(PathOf("three.tif"));
  ASSERT_EQ(Form->RowCount(), 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Text(k, 0), QString::number(k + 1));
    EXPECT_EQ(Text(k, 1), "three.tif");
    EXPECT_EQ(Form->AQuiverbook->GetImage(k).Width(), 10 * (k + 1));
    EXPECT_EQ(Form->AQuiverbook->GetImage(k).Height(), 4 + k);
  }
  EXPECT_EQ(Text(1, 2), "20 x 5 pixels");
  EXPECT_EQ(Form->ItemIndex(), 2);
  EXPECT_EQ(Form->PixView1->PxBitmap().Width(), 30);
}

} // namespace

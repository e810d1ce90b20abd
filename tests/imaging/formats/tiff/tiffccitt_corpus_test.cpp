// Every CCITT-coded first page of the corpus TIFFs: our strips' bits equal libtiff's (tiffcp to
// uncompressed, so that neither orientation nor photometric plays a part) wherever libtiff
// decodes the page, and no file makes the decoder fail unsafely.
#include <gtest/gtest.h>

#include "support/qbtest.h"
#include "tiffccitt_files.h"

namespace pixkit {
namespace {

using namespace ccitttest;

TEST(TiffCcittCorpus, PagesDecodeLikeLibtiff) {
  const auto files = qbtest::CorpusFiles({".tif", ".tiff"});
  if (files.empty()) GTEST_SKIP() << "corpus not found";
  const bool libtiff = std::filesystem::exists("/usr/bin/tiffcp");
  qbtest::ScratchDir dir;
  int compared = 0;
  for (const auto& path : files) {
    const TiffFile f = ReadTiff(path);
    const uint32_t compression = f.Value(259, 1);
    if (compression < 2 || compression > 4 || f.Value(258, 1) != 1 || f.Value(277, 1) != 1 ||
        !f.Tag(322).empty())
      continue;
    const uint32_t w = f.Value(256, 0), h = f.Value(257, 0);
    if (w == 0 || h == 0 || uint64_t(w) * h > (1u << 28)) continue;
    SCOPED_TRACE(path.string());
    const size_t stride = (w + 7) / 8;
    Bytes ours(stride * h, 0);
    std::string why;
    const bool decoded = DecodeStrips(f, w, h, stride, ours.data(), why);
    if (!libtiff) continue;
    const auto plainPath = dir / "plain.tif";
    std::filesystem::remove(plainPath);
    const auto run = qbtest::RunCommand("/usr/bin/tiffcp -c none -r " + std::to_string(h) + " " +
                                        qbtest::ShellQuote(path.string() + ",0") + " " +
                                        qbtest::ShellQuote(plainPath.string()));
    // libtiff goes on after bad codes with made-up rows, where ours stops: not comparable.
    if (run.exitCode != 0 || run.output.find("rror") != std::string::npos ||
        run.output.find("Bad code") != std::string::npos)
      continue;
    const TiffFile plain = ReadTiff(plainPath);
    const auto offsets = plain.Tag(273), counts = plain.Tag(279);
    if (offsets.size() != 1 || counts[0] != ours.size() ||
        uint64_t(offsets[0]) + counts[0] > plain.data.size())
      continue;
    Bytes peer(plain.data.begin() + offsets[0], plain.data.begin() + offsets[0] + counts[0]);
    if (plain.Value(266, 1) == 2)
      for (uint8_t& b : peer) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = uint8_t(r << 1 | (b >> i & 1));
        b = r;
      }
    EXPECT_TRUE(decoded) << why;
    if (!decoded) continue;
    size_t wrong = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const size_t at = y * stride + x / 8;
        wrong += ((ours[at] ^ peer[at]) >> (7 - x % 8)) & 1;
      }
    EXPECT_EQ(wrong, 0u);
    ++compared;
  }
  std::printf("CCITT pages compared with libtiff: %d\n", compared);
}

} // namespace
} // namespace pixkit

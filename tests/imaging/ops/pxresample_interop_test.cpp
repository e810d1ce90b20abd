// The filtered resize against Pillow's resize with the same kernels: both convolve with
// per-output weights, so results agree to rounding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ops/pxresample.h"
#include "support/qbtest.h"

using namespace pixkit;

namespace {

// Red is a smooth ramp, green is noise and blue a product that wraps at 251, so kernels meet both
// gentle slopes and hard edges. The fixed seed gives the same image in every run, and the unsigned
// arithmetic wraps without undefined behaviour.
TPxBitmap Pattern(int w, int h) {
  TPxBitmap b(w, h, px24RGB);
  uint32_t v = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      v = v * 1103515245u + 12345u;
      b.Pixels_px24RGB(x, y) =
          CreateRGB(uint8_t(x * 255 / w), uint8_t(v >> 24), uint8_t((x * y) % 251));
    }
  return b;
}

// Pillow's resize of the packed RGB bytes of image; empty when Pillow is missing.
std::vector<uint8_t> PillowResize(const TPxBitmap& image, int w, int h, const char* filter,
                                  const qbtest::ScratchDir& dir) {
  // A failed script gives an empty result as well, so the caller has to check the size before
  // indexing.
  const std::string python = qbtest::PillowPython();
  if (python.empty()) return {};
  {
    // The inner block closes the stream, so the pixels are on disk before the script reads them.
    std::ofstream out(dir / "in.rgb", std::ios::binary);
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x) {
        const TRGB c = image.GetPixels(x, y);
        out.put(char(c.r)).put(char(c.g)).put(char(c.b));
      }
  }
  // Newer Pillow keeps the filter names in Image.Resampling, older releases on Image itself;
  // getattr covers both.
  const std::string script =
      "import sys\nfrom PIL import Image\nf = getattr(Image, 'Resampling', Image)\n"
      "im = Image.frombytes('RGB', (" +
      std::to_string(image.Width()) + ", " + std::to_string(image.Height()) +
      "), open(sys.argv[1], 'rb').read())\n"
      "open(sys.argv[2], 'wb').write(im.resize((" +
      std::to_string(w) + ", " + std::to_string(h) + "), f." + filter + ").tobytes())\n";
  std::ofstream(dir / "resize.py") << script;
  const auto r = qbtest::RunCommand(qbtest::ShellQuote(python) + " " +
                                    qbtest::ShellQuote((dir / "resize.py").string()) + " " +
                                    qbtest::ShellQuote((dir / "in.rgb").string()) + " " +
                                    qbtest::ShellQuote((dir / "out.rgb").string()));
  if (r.exitCode != 0) return {};
  return qbtest::ReadFileBytes(dir / "out.rgb");
}

TEST(ResampleInterop, MatchesPillowToRounding) {
  if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow is not available";
  qbtest::ScratchDir dir;
  const TPxBitmap src = Pattern(67, 45);
  const std::pair<TResampleFilter, const char*> filters[] = {
      {rfTriangle, "BILINEAR"}, {rfBicubic, "BICUBIC"}, {rfLanczos3, "LANCZOS"}};
  // The sizes shrink both sides, enlarge both, and then change only the height or only the width,
  // so each pass is also tested alone.
  for (auto [filter, name] : filters)
    for (auto [w, h] :
         {std::pair{20, 13}, std::pair{131, 90}, std::pair{67, 11}, std::pair{9, 45}}) {
      SCOPED_TRACE(testing::Message() << name << " " << w << "x" << h);
      const std::vector<uint8_t> expected = PillowResize(src, w, h, name, dir);
      // Stops before expected is indexed below when the script failed and returned nothing.
      ASSERT_EQ(expected.size(), size_t(w) * size_t(h) * 3);
      TPxBitmap ours;
      ASSERT_TRUE(PxResample(src, ours, w, h, filter));
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRGB c = ours.GetPixels(x, y);
          const uint8_t* e = &expected[(size_t(y) * size_t(w) + size_t(x)) * 3];
          worst =
              std::max({worst, std::abs(c.r - e[0]), std::abs(c.g - e[1]), std::abs(c.b - e[2])});
        }
      // One level of difference is allowed because the two implementations may round their
      // intermediate values differently.
      EXPECT_LE(worst, 1);
    }
}

} // namespace

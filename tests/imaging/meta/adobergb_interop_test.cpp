// The built-in Adobe RGB (1998) profile through an independent colour engine: LittleCMS (by way
// of Pillow's ImageCms) opens it and converts Adobe RGB colours to sRGB as the published
// matrices of the two colour spaces do.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "meta/adobergb.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

TEST(AdobeRgbInterop, LittleCmsConvertsLikeThePublishedMatrices) {
  QB_REQUIRE_PILLOW();
  qbtest::ScratchDir dir;
  const auto icc = dir / "adobergb.icc";
  {
    std::ofstream out(icc, std::ios::binary);
    const auto& p = PxAdobeRgb1998Profile();
    out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
  }
  // Colours inside the sRGB gamut, so that neither side clips.
  const int colours[][3] = {{255, 255, 255}, {128, 128, 128}, {20, 20, 20},   {180, 120, 90},
                            {90, 140, 110},  {120, 110, 170}, {200, 180, 60}, {60, 70, 80}};
  std::ostringstream script;
  script << "import sys\nfrom PIL import Image, ImageCms\n"
            "p = ImageCms.getOpenProfile(sys.argv[1])\n"
            "print(ImageCms.getProfileDescription(p).strip())\n"
            "t = ImageCms.buildTransform(p, ImageCms.createProfile('sRGB'), 'RGB', 'RGB', "
            "renderingIntent=1)\n"
            "im = Image.new('RGB', ("
         << std::size(colours)
         << ", 1))\n"
            "im.putdata([";
  for (const auto& c : colours) script << "(" << c[0] << "," << c[1] << "," << c[2] << "),";
  script << "])\nprint(' '.join('%d,%d,%d' % px for px in ImageCms.applyTransform(im, "
            "t).getdata()))\n";
  const auto py = dir / "convert.py";
  std::ofstream(py) << script.str();
  const auto r = qbtest::RunCommand(qbtest::PillowPython() + " " + qbtest::ShellQuote(py.string()) +
                                    " " + qbtest::ShellQuote(icc.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::istringstream lines(r.output);
  std::string description, converted;
  std::getline(lines, description);
  std::getline(lines, converted);
  EXPECT_EQ(description, "Adobe RGB (1998)");

  // Adobe RGB -> XYZ (D65) -> sRGB with the matrices published for each colour space.
  auto expected = [](const int* c, double out[3]) {
    double lin[3];
    for (int i = 0; i < 3; ++i) lin[i] = std::pow(c[i] / 255.0, 563.0 / 256.0);
    const double X = 0.5767309 * lin[0] + 0.1855540 * lin[1] + 0.1881852 * lin[2];
    const double Y = 0.2973769 * lin[0] + 0.6273491 * lin[1] + 0.0752741 * lin[2];
    const double Z = 0.0270343 * lin[0] + 0.0706872 * lin[1] + 0.9911085 * lin[2];
    const double rgb[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                           -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                           0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
    for (int i = 0; i < 3; ++i) {
      const double v = std::clamp(rgb[i], 0.0, 1.0);
      out[i] = 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    }
  };
  std::istringstream values(converted);
  for (const auto& c : colours) {
    int got[3];
    char comma;
    ASSERT_TRUE(values >> got[0] >> comma >> got[1] >> comma >> got[2]) << converted;
    double want[3];
    expected(c, want);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], want[i], 2.0) << c[0] << "," << c[1] << "," << c[2] << " channel " << i;
  }
}

} // namespace
} // namespace pixkit

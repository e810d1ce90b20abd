// Every JPEG of the public corpus: it decodes or fails with Aborting, never crashes, and where
// Pillow decodes it the pixels agree (both use libjpeg-turbo with the same DCT and upsampling).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace {

using namespace pixkit;
using Bytes = std::vector<uint8_t>;

// Files whose pixels are not compared with Pillow's, and why.
const std::set<std::string> kPixelExceptions = {};

struct TPillowResult {
  std::string mode;
  int width = 0, height = 0;
  Bytes pixels;
};

// Decodes every file with Pillow in one run; files Pillow rejects are missing from the map.
std::map<std::string, TPillowResult>
DecodeWithPillow(const std::vector<std::filesystem::path>& files,
                 const qbtest::ScratchDir& scratch) {
  std::map<std::string, TPillowResult> results;
  const std::string python = qbtest::PillowPython();
  if (python.empty()) return results;
  const auto list = scratch / "files.txt";
  {
    std::ofstream out(list);
    for (const auto& f : files) out << f.string() << "\n";
  }
  const std::string script =
      "import sys, os\n"
      "from PIL import Image\n"
      "for i, p in enumerate(open(sys.argv[1]).read().splitlines()):\n"
      "    try:\n"
      "        im = Image.open(p); im.load()\n"
      "        if im.mode not in ('L', 'RGB', 'CMYK'): continue\n"
      "        open(os.path.join(sys.argv[2], '%d.raw' % i), 'wb').write(im.tobytes())\n"
      "        print(i, im.mode, im.size[0], im.size[1])\n"
      "    except Exception:\n"
      "        pass\n";
  const auto r = qbtest::RunCommand(python + " -c " + qbtest::ShellQuote(script) + " " +
                                    qbtest::ShellQuote(list.string()) + " " +
                                    qbtest::ShellQuote(scratch.path().string()));
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    size_t index = 0;
    TPillowResult p;
    if (!(fields >> index >> p.mode >> p.width >> p.height) || index >= files.size()) continue;
    std::ifstream raw(scratch / (std::to_string(index) + ".raw"), std::ios::binary);
    p.pixels.assign(std::istreambuf_iterator<char>(raw), {});
    results[files[index].string()] = std::move(p);
  }
  return results;
}

// Our pixels in Pillow's layout for the mode (CMYK as ink values: Adobe files store complements).
Bytes InPillowLayout(TPxBitmap& bmp, const std::string& mode) {
  Bytes out;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* row = bmp.Scanline(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      if (mode == "L") {
        out.push_back(row[x]);
      } else if (mode == "CMYK") {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(255 - row[x * 4 + i]));
      } else {
        out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
      }
    }
  }
  return out;
}

TEST(JpegCorpus, DecodesOrFailsCleanlyAndMatchesPillow) {
  const auto files = qbtest::CorpusFiles({".jpg", ".jpeg"});
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  qbtest::ScratchDir scratch;
  const auto pillow = DecodeWithPillow(files, scratch);
  int loaded = 0, compared = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    TPxBitmap bmp;
    TPixIO io(bmp);
    io.Params().NativePixelFormat = true;
    const bool ok = io.LoadFromFileJpeg(file);
    EXPECT_EQ(ok, !io.Aborting());
    loaded += ok;
    auto it = pillow.find(file.string());
    if (it == pillow.end() || bmp.IsEmpty()) continue;
    if (kPixelExceptions.count(file.filename().string())) continue;
    const TPillowResult& p = it->second;
    ASSERT_EQ(bmp.Width(), p.width);
    ASSERT_EQ(bmp.Height(), p.height);
    const Bytes ours = InPillowLayout(bmp, p.mode);
    ASSERT_EQ(ours.size(), p.pixels.size()) << p.mode;
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
      worst = std::max(worst, std::abs(ours[i] - p.pixels[i]));
    EXPECT_LE(worst, 1) << p.mode;
    ++compared;
  }
  EXPECT_GT(loaded, 0);
  if (!qbtest::PillowPython().empty()) EXPECT_GT(compared, 0);
}

// The files that carry an EXIF orientation, turned on load, look as Pillow's exif_transpose
// makes them.
TEST(JpegCorpus, OrientationMatchesPillowTranspose) {
  std::vector<std::filesystem::path> files;
  for (const auto& f : qbtest::CorpusFiles({".jpg"}))
    if (f.filename().string().rfind("hopper_orientation_", 0) == 0) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow is not available";
  qbtest::ScratchDir scratch;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto raw = scratch / "turned.raw";
    const std::string script = "import sys\n"
                               "from PIL import Image, ImageOps\n"
                               "im = ImageOps.exif_transpose(Image.open(sys.argv[1]))\n"
                               "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\n"
                               "print(im.size[0], im.size[1])\n";
    const auto r = qbtest::RunCommand(python + " -c " + qbtest::ShellQuote(script) + " " +
                                      qbtest::ShellQuote(file.string()) + " " +
                                      qbtest::ShellQuote(raw.string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream fields(r.output);
    int w = 0, h = 0;
    fields >> w >> h;
    std::ifstream in(raw, std::ios::binary);
    const Bytes theirs(std::istreambuf_iterator<char>(in), {});

    TPxBitmap bmp;
    TPixIO io(bmp);
    io.Params().JPEG_EnableAdjustOrientation = true;
    ASSERT_TRUE(io.LoadFromFileJpeg(file));
    EXPECT_EQ(io.Params().EXIF_Orientation, 1);
    ASSERT_EQ(bmp.Width(), w);
    ASSERT_EQ(bmp.Height(), h);
    EXPECT_EQ(InPillowLayout(bmp, "RGB"), theirs);
  }
}

} // namespace

// The portable anymap reader over the public corpus: every file decodes or ends with Aborting, and
// files that Pillow decodes to 8-bit samples give the same pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "formats/pnm/pnmcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Pillow's RGB pixels and its mode ("ERR" when it cannot decode the file).
struct PillowResult {
  std::string mode = "ERR";
  Bytes rgb;
};

PillowResult Pillow(const fs::path& file, const qbtest::ScratchDir& dir) {
  PillowResult out;
  const fs::path dst = dir / "pillow.rgb";
  fs::remove(dst);
  const std::string script = "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                             "im.load(); print(im.mode); "
                             "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())";
  const auto r = qbtest::RunCommand(qbtest::PillowPython() + " -c " + qbtest::ShellQuote(script) +
                                    " " + qbtest::ShellQuote(file.string()) + " " +
                                    qbtest::ShellQuote(dst.string()));
  if (r.exitCode != 0) return out;
  out.mode = r.output.substr(0, r.output.find('\n'));
  std::ifstream in(dst, std::ios::binary);
  out.rgb = Bytes((std::istreambuf_iterator<char>(in)), {});
  return out;
}

Bytes Rgb(const TPxBitmap& image) {
  Bytes out;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB c = image.GetPixels(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

TEST(PnmCorpus, EveryFileDecodesOrAbortsAndMatchesPillow) {
  const auto files = qbtest::CorpusFiles({".pbm", ".pgm", ".ppm", ".pnm", ".pxm"});
  if (files.empty()) GTEST_SKIP() << "no anymap files in the corpus";
  const bool havePillow = !qbtest::PillowPython().empty();
  // Files whose pixels are not compared (none at present; add a file name and the reason).
  const std::set<std::string> exceptions = {};
  qbtest::ScratchDir dir;
  int decoded = 0, compared = 0;
  for (const auto& path : files) {
    TPxFileStream file(path, fmOpenRead);
    TPxBitmap image;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPxm(file, &image, params, false, progress);
    if (aborting) continue;
    ++decoded;
    EXPECT_EQ(image.Width(), params.Width()) << path;
    if (!havePillow || exceptions.count(path.filename().string())) continue;
    const PillowResult theirs = Pillow(path, dir);
    // 16-bit modes are clipped, not scaled, by Pillow's conversion to RGB.
    if (theirs.mode != "1" && theirs.mode != "L" && theirs.mode != "RGB") continue;
    ++compared;
    EXPECT_EQ(Rgb(image), theirs.rgb) << path << " (" << theirs.mode << ")";
  }
  EXPECT_GT(decoded, 0);
  std::cout << decoded << " of " << files.size() << " decoded, " << compared << " compared\n";
}

} // namespace
} // namespace pixkit

// The PCX reader over the public corpus: every file decodes or ends with Aborting, and files that
// Pillow decodes give the same pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "formats/pcxcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes PillowRgb(const fs::path& file, const fs::path& out) {
  const std::string script = "import sys; from PIL import Image; open(sys.argv[2], 'wb')"
                             ".write(Image.open(sys.argv[1]).convert('RGB').tobytes())";
  fs::remove(out);
  const auto r = qbtest::RunCommand(qbtest::PillowPython() + " -c " + qbtest::ShellQuote(script) +
                                    " " + qbtest::ShellQuote(file.string()) + " " +
                                    qbtest::ShellQuote(out.string()));
  if (r.exitCode != 0) return {};
  std::ifstream in(out, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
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

TEST(PcxCorpus, EveryFileDecodesOrAbortsAndMatchesPillow) {
  const auto files = qbtest::CorpusFiles({".pcx"});
  if (files.empty()) GTEST_SKIP() << "no PCX files in the corpus";
  const bool havePillow = !qbtest::PillowPython().empty();
  // Files whose pixels are not compared with Pillow's:
  const std::set<std::string> exceptions = {
      // 16-colour planar: pixel index b0 + 2 b1 + 4 b2 + 8 b3 from the four plane lines gives
      // entry 3 (red) here and in ImageMagick; Pillow combines the planes in another order.
      "p_4_planes.pcx",
  };
  qbtest::ScratchDir dir;
  int decoded = 0, compared = 0;
  for (const auto& path : files) {
    TPxFileStream file(path, fmOpenRead);
    TPxBitmap image;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress(aborting);
    ReadPcx(file, &image, params, false, progress);
    if (aborting) {
      std::cout << "aborted: " << path.filename() << "\n";
      continue;
    }
    ++decoded;
    if (!havePillow || exceptions.count(path.filename().string())) continue;
    const Bytes theirs = PillowRgb(path, dir / "p.rgb");
    if (theirs.empty()) continue;
    ++compared;
    EXPECT_EQ(Rgb(image), theirs) << path;
  }
  EXPECT_GT(decoded, 0);
  std::cout << decoded << " of " << files.size() << " decoded, " << compared << " compared\n";
}

} // namespace
} // namespace pixkit

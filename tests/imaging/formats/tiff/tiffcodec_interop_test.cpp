// Files written by libtiff's tiffcp in every compression and layout decode to the pixels of the
// file they were made from.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "imaging/formats/tiff/tiffbuild.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a command started next reads all its bytes.
void WriteFile(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Sets *ok on every call; a failed load gives an empty result, so callers must test *ok before
// comparing pixels.
Bytes Decode(const fs::path& p, bool* ok) {
  TPixIO io;
  const Bytes data = qbtest::ReadFileBytes(p);
  *ok = io.LoadFromBuffer(data.data(), int64_t(data.size()), ioTIFF);
  return *ok ? qbtest::RgbBytes(*io.PxBitmap()) : Bytes{};
}

// A photo-like RGB source and a bilevel one, both uncompressed.
Bytes RgbSource(uint32_t w, uint32_t h) {
  Bytes d(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &d[(size_t(y) * w + x) * 3];
      // The three channels mix content: a smooth wave within 28..228, a diagonal ramp that jumps
      // from 255 to 0, and a fine texture within 104..200. None leaves the range of a byte before
      // its cast.
      p[0] = uint8_t(128 + 100 * std::sin(x * 0.07) * std::cos(y * 0.05));
      p[1] = uint8_t((x + 2 * y) & 255);
      p[2] = uint8_t(200 - (x * y) % 97);
    }
  qbtest::TiffPage page;
  // Tag 278 is RowsPerStrip: with the full height there is one strip, which is the single block
  // pushed below.
  page.Image(w, h, 3, 8, 2).Long(278, {h});
  page.Blocks.push_back(d);
  return qbtest::BuildTiff({page});
}

Bytes BilevelSource(uint32_t w, uint32_t h) {
  // Rows are padded to whole bytes: 301 pixels take 38 bytes, and the last 3 bits stay zero.
  const uint32_t rb = (w + 7) / 8;
  Bytes d(size_t(rb) * h, 0);
  // Blocks of 5x3 pixels give long runs and the quadratic term scatters short ones. The leftmost
  // pixel is the top bit: x = 9 sets 0x40 in byte 1.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (((x / 5 + y / 3) % 3 == 0) || (x * x + y * y) % 37 < 3) d[y * rb + x / 8] |= uint8_t(0x80 >> (x % 8));
  qbtest::TiffPage page;
  page.Image(w, h, 1, 1, 0).Long(278, {h});
  page.Blocks.push_back(d);
  return qbtest::BuildTiff({page});
}

TEST(TiffInterop, TiffcpFilesDecodeLikeTheirSource) {
  if (qbtest::RunCommand("command -v tiffcp").exitCode != 0) GTEST_SKIP() << "tiffcp is not installed";
  qbtest::ScratchDir dir;
  std::vector<std::pair<std::string, fs::path>> sources;
  WriteFile(dir / "rgb.tif", RgbSource(203, 131));
  WriteFile(dir / "bilevel.tif", BilevelSource(301, 77));
  sources.push_back({"rgb", dir / "rgb.tif"});
  const fs::path hopper = qbtest::CorpusDir() / "pillow" / "hopper.tif";
  if (!qbtest::CorpusDir().empty() && fs::exists(hopper)) sources.push_back({"hopper", hopper});

  const std::vector<std::string> colour = {"none", "lzw", "lzw:2", "zip", "zip:2", "packbits", "jpeg"};
  const std::vector<std::string> fax = {"none", "g3", "g3:2d", "g4", "packbits", "lzw"};
  const std::vector<std::string> layouts = {"", "-t", "-p separate", "-t -p separate", "-B", "-L -t", "-r 7"};
  int checked = 0;
  // The ASSERT macros return from this lambda only, so a failing combination is not counted but
  // the remaining ones still run.
  auto check = [&](const fs::path& src, const std::string& comp, const std::string& layout, bool bilevel) {
    if (bilevel && layout.find("separate") != std::string::npos) return;
    // JPEG needs strips of a multiple of 16 rows and chunky samples.
    if (comp == "jpeg" && (layout.find("separate") != std::string::npos || layout.find("-r") != std::string::npos)) return;
    const fs::path out = dir / "out.tif";
    // Without this, output left by the previous combination could be decoded in place of the new
    // one.
    fs::remove(out);
    // Adds the strip height only when JPEG output is stripped; layouts with -t write tiles
    // instead.
    const std::string rows = comp == "jpeg" && layout.find("-t") == std::string::npos ? " -r 16" : "";
    const auto r = qbtest::RunCommand("tiffcp -c " + comp + rows + " " + layout + " " + qbtest::ShellQuote(src.string()) +
                                      " " + qbtest::ShellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    bool okSrc = false, ok = false;
    const Bytes want = Decode(src, &okSrc), got = Decode(out, &ok);
    ASSERT_TRUE(okSrc);
    ASSERT_TRUE(ok) << src.filename() << " -c " << comp << " " << layout;
    ASSERT_EQ(got.size(), want.size());
    // bad counts differing bytes and sum adds up their distances, for the mean error used with
    // JPEG.
    long bad = 0, sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const int d = std::abs(int(got[i]) - int(want[i]));
      bad += d > 0;
      sum += d;
    }
    if (comp == "jpeg") // lossy: the exact check against libtiff is below; here a sanity bound
      EXPECT_LT(double(sum) / double(got.size()), 16.0) << src.filename() << " " << layout;
    else
      EXPECT_EQ(bad, 0) << src.filename() << " -c " << comp << " " << layout;
    ++checked;
  };
  for (const auto& [name, src] : sources)
    for (const std::string& comp : colour)
      for (const std::string& layout : layouts) check(src, comp, layout, false);
  for (const std::string& comp : fax)
    for (const std::string& layout : layouts) check(dir / "bilevel.tif", comp, layout, true);
  // Guards against the skips above swallowing the matrix. Without hopper, the RGB source gives 6 *
  // 7 + 4 = 46 checks and the bilevel one 6 * 5 = 30, so 76 in total.
  EXPECT_GT(checked, 50);
}

// JPEG pages against libtiff's own decoding (tiff2rgba), within one level.
TEST(TiffInterop, JpegPagesMatchLibtiffWithinOne) {
  if (qbtest::RunCommand("command -v tiffcp && command -v tiff2rgba").exitCode != 0 || qbtest::PillowPython().empty())
    GTEST_SKIP() << "tiffcp, tiff2rgba or Pillow missing";
  qbtest::ScratchDir dir;
  WriteFile(dir / "rgb.tif", RgbSource(203, 131));
  for (const std::string& opts : {"-c jpeg -r 16", "-c jpeg:r -r 32", "-c jpeg -t", "-c jpeg:90 -r 16 -B"}) {
    const fs::path out = dir / "j.tif", rgba = dir / "j.rgba.tif";
    const auto cp = qbtest::RunCommand("tiffcp " + opts + " " + (dir / "rgb.tif").string() + " " + out.string());
    ASSERT_EQ(cp.exitCode, 0) << opts << ": " << cp.output;
    // libtiff does the JPEG decoding here; Pillow then only reads uncompressed pixels, so its own
    // handling of JPEG pages plays no part.
    const auto rgb = qbtest::RunCommand("tiff2rgba -c none " + out.string() + " " + rgba.string());
    ASSERT_EQ(rgb.exitCode, 0) << opts << ": " << rgb.output;
    const Bytes theirs = qbtest::PillowPixels(rgba, "RGB");
    bool ok = false;
    const Bytes ours = Decode(out, &ok);
    ASSERT_TRUE(ok) << opts;
    // Must hold before the loop below, which indexes both buffers by the size of ours.
    ASSERT_EQ(ours.size(), theirs.size()) << opts;
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    EXPECT_LE(worst, 1) << opts;
  }
}

} // namespace
} // namespace pixkit

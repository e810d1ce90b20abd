// BMP interoperability: files from our writer open in Pillow and ImageMagick with the same
// pixels, and files those tools write decode to the same pixels here.
#include <gtest/gtest.h>

#include <fstream>

#include "formats/bmp/bmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

bool HaveMagick() {
  return fs::exists("/usr/bin/convert");
}

// An image as RGBA bytes, top row first; alpha 255 where it has none.
Bytes ToRgba(const TPxBitmap& image, const TPxMask* mask = nullptr) {
  return qbtest::RgbaBytes(image, mask);
}

// Number of pixels that differ (alpha only when withAlpha), reporting the first.
int Mismatches(const Bytes& ours, const Bytes& theirs, bool withAlpha, const std::string& what) {
  qbtest::PixelCompare how;
  how.alpha = withAlpha;
  const qbtest::PixelDiff diff = qbtest::ComparePixels(ours, theirs, 1, how);
  if (!diff.Same()) ADD_FAILURE() << what << ": " << diff.first;
  return ours.size() == theirs.size() ? int(diff.count) : -1;
}

// A 24-bit test image with at most Colors colours: short runs and noise, so that the RLE writer
// emits runs as well as literal stretches of every length.
void MakeImage(TPxBitmap& image, int colors, bool withAlpha) {
  const int w = 45, h = 13;
  ASSERT_TRUE(image.Allocate(w, h, px24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = (x < 20 ? x / 4 + y : x * 7 + y * 3 + (x * x) % 5) % colors;
      image.SetPixels(x, y, CreateRGB(uint8_t(k * 53 + 7), uint8_t(255 - k * 29), uint8_t(k * 17)));
      if (withAlpha) image.SetAlpha(x, y, uint8_t((x * 37 + y * 11) % 256));
    }
}

struct WriteVariant {
  const char* name;
  int bitsPerSample;
  int samplesPerPixel;
  TIOBMPVersion version;
  TIOBMPCompression compression;
  int colors;
  bool alpha;
  bool pillowReadsIt; // see below
  bool magickReadsIt;
};

// Pillow 9 reads an odd absolute RLE4 run of n nibbles as n / 2 bytes, which loses a pixel and
// the alignment of the commands after it, so our RLE4 files (valid, and read by ImageMagick)
// are checked with Pillow only when they hold no such run. ImageMagick 6 takes the palette of a
// 64-byte OS/2 2.x header from the wrong place (it does the same with the corpus's
// pal8os2v2.bmp, which Pillow and we read alike), so that variant is checked with Pillow.
const WriteVariant kWriteVariants[] = {
    {"bits1", 1, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 2, false, true, true},
    {"bits4", 4, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 16, false, true, true},
    {"bits8", 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 200, false, true, true},
    {"bits24", 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, 1000, false, true, true},
    {"bits32", 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, 1000, true, true, true},
    {"rle8", 8, 1, ioBMP_BM3, ioBMP_RLE, 150, false, true, true},
    {"rle4", 4, 1, ioBMP_BM3, ioBMP_RLE, 16, false, false, true},
    {"os2v1", 8, 1, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 100, false, true, true},
    {"os2v1rgb", 8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 1000, false, true, true},
    {"os2v2", 4, 1, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, 12, false, true, false},
    {"bm", 8, 3, ioBMP_BM, ioBMP_UNCOMPRESSED, 1000, false, true, true},
    {"v5", 8, 1, ioBMP_V5, ioBMP_RLE, 256, false, true, true},
};

TEST(BmpInterop, OurFilesOpenInPillowAndImageMagick) {
  const bool pillow = !qbtest::PillowPython().empty();
  if (!pillow && !HaveMagick()) GTEST_SKIP() << "neither Pillow nor ImageMagick is available";
  qbtest::ScratchDir dir;
  for (const WriteVariant& v : kWriteVariants) {
    TPxBitmap image;
    MakeImage(image, v.colors, v.alpha);
    TIOParams params;
    params.BitsPerSample = v.bitsPerSample;
    params.SamplesPerPixel = v.samplesPerPixel;
    params.BMP_Version = v.version;
    params.BMP_Compression = v.compression;
    TPxMemoryStream stream;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteBmp(stream, image, params, v.alpha, progress);
    ASSERT_FALSE(aborting) << v.name;
    const fs::path file = dir / (std::string(v.name) + ".bmp");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.Data()), std::streamsize(stream.Size()));

    const Bytes want = ToRgba(image);
    if (HaveMagick() && v.magickReadsIt)
      EXPECT_EQ(Mismatches(want, qbtest::MagickPixels(file, "rgba"), v.alpha,
                           v.name + std::string(" magick")),
                0);
    // Pillow reads plain 32-bit pixels as RGB, so alpha is compared with ImageMagick only.
    if (pillow && v.pillowReadsIt)
      EXPECT_EQ(Mismatches(want, qbtest::PillowPixels(file, "RGBA"), false,
                           v.name + std::string(" pillow")),
                0);
  }
}

TEST(BmpInterop, OurRle4WithoutOddLiteralsOpensInPillow) {
  if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow not available";
  // Runs of two and more pixels and even literal stretches only.
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(40, 6, px24RGB));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 40; ++x) {
      const int k = x < 24 ? (x / 3 + y) % 8 : 8 + (x % 2) * 3 + (x / 2 % 2) * 2;
      image.SetPixels(x, y, CreateRGB(uint8_t(k * 15), uint8_t(k * 7), uint8_t(255 - k * 13)));
    }
  TIOParams params;
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  params.BMP_Compression = ioBMP_RLE;
  qbtest::ScratchDir dir;
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteBmp(stream, image, params, false, progress);
  ASSERT_FALSE(aborting);
  const fs::path file = dir / "rle4.bmp";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.Data()), std::streamsize(stream.Size()));
  EXPECT_EQ(Mismatches(ToRgba(image), qbtest::PillowPixels(file, "RGBA"), false, "rle4 pillow"), 0);
}

// Decodes a file with our reader into RGBA bytes; empty when the read aborts.
Bytes OurRgba(const fs::path& file) {
  TPxFileStream stream(file, fmOpenRead);
  TPxBitmap image;
  TIOParams params;
  std::unique_ptr<TPxMask> mask;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadBmp(stream, &image, 0, false, mask, false, false, progress, params);
  return aborting ? Bytes{} : ToRgba(image, mask.get());
}

// The bit count and compression stored in a file, to make sure each case covers what it says.
std::pair<int, int> StoredFormat(const fs::path& file) {
  const Bytes b = qbtest::ReadFileBytes(file);
  if (b.size() < 34) return {0, 0};
  const bool core = b[14] == 12;
  const int bits = core ? b[24] | b[25] << 8 : b[28] | b[29] << 8;
  return {bits, core ? 0 : b[30]};
}

// A source image for the tools: 24-bit, many colours, with alpha.
fs::path WriteSource(const qbtest::ScratchDir& dir) {
  TPxBitmap image;
  MakeImage(image, 1000, true);
  TIOParams params;
  TPxMemoryStream stream;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteBmp(stream, image, params, true, progress);
  const fs::path file = dir / "source.bmp";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.Data()), std::streamsize(stream.Size()));
  return file;
}

TEST(BmpInterop, ImageMagickFilesDecodeTheSame) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick not available";
  qbtest::ScratchDir dir;
  const fs::path source = WriteSource(dir);
  struct Case {
    const char* name;
    const char* options;
    int bits, compression;
    bool alpha;
  } cases[] = {
      {"bits1", "-alpha off -type Bilevel BMP3:", 1, 0, false},
      {"bits4", "-alpha off -colors 16 -type Palette -compress None BMP3:", 4, 0, false},
      {"bits8", "-alpha off -colors 200 -type Palette -compress None BMP3:", 8, 0, false},
      {"rle8", "-alpha off -colors 60 -type Palette -compress RLE BMP3:", 8, 1, false},
      {"bits24", "-alpha off -type TrueColor BMP3:", 24, 0, false},
      {"os2core", "-alpha off -type TrueColor BMP2:", 24, 0, false},
      {"rgb565", "-alpha off -define bmp:subtype=RGB565 BMP:", 16, 3, false},
      {"rgb555", "-alpha off -define bmp:subtype=RGB555 BMP:", 16, 3, false},
      {"bits32alpha", "-type TrueColorAlpha BMP:", 32, 3, true},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / (std::string(c.name) + ".bmp");
    const auto r = qbtest::RunCommand("/usr/bin/convert " + qbtest::ShellQuote(source.string()) +
                                      " " + c.options + qbtest::ShellQuote(file.string()));
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.output;
    const auto [bits, compression] = StoredFormat(file);
    EXPECT_EQ(bits, c.bits) << c.name;
    EXPECT_EQ(compression, c.compression) << c.name;
    const Bytes ours = OurRgba(file);
    ASSERT_FALSE(ours.empty()) << c.name;
    EXPECT_EQ(Mismatches(ours, qbtest::MagickPixels(file, "rgba"), c.alpha, c.name), 0);
  }
}

TEST(BmpInterop, PillowFilesDecodeTheSame) {
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not available";
  qbtest::ScratchDir dir;
  const fs::path source = WriteSource(dir);
  struct Case {
    const char* mode;
    int bits;
  } cases[] = {{"1", 1}, {"L", 8}, {"P", 8}, {"RGB", 24}, {"RGBA", 32}};
  for (const Case& c : cases) {
    const fs::path file = dir / (std::string("pil_") + c.mode + ".bmp");
    const std::string script = "import sys; from PIL import Image; "
                               "im = Image.open(sys.argv[1]).convert('RGBA'); "
                               "im.convert(sys.argv[2]).save(sys.argv[3])";
    const auto r = qbtest::RunCommand(python + " -c " + qbtest::ShellQuote(script) + " " +
                                      qbtest::ShellQuote(source.string()) + " " + c.mode + " " +
                                      qbtest::ShellQuote(file.string()));
    ASSERT_EQ(r.exitCode, 0) << c.mode << ": " << r.output;
    EXPECT_EQ(StoredFormat(file).first, c.bits) << c.mode;
    const Bytes ours = OurRgba(file);
    ASSERT_FALSE(ours.empty()) << c.mode;
    // Pillow reads its own 32-bit files without alpha; ImageMagick checks the alpha.
    EXPECT_EQ(Mismatches(ours, qbtest::PillowPixels(file, "RGBA"), false, c.mode), 0);
    if (c.bits == 32 && HaveMagick())
      EXPECT_EQ(Mismatches(ours, qbtest::MagickPixels(file, "rgba"), true, "RGBA magick"), 0);
  }
}

} // namespace
} // namespace pixkit

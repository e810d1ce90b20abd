// GIF interoperability: files from our writer open in Pillow and ImageMagick with the same
// pixels, and files those tools write (single frames and animations) decode alike here.
#include <gtest/gtest.h>

#include <fstream>

#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The path is the same one the plasma test runs, so a convert installed elsewhere counts as absent
// and the ImageMagick checks are left out.
bool HaveMagick() {
  return fs::exists("/usr/bin/convert");
}

// The stream is a temporary, so it is flushed and closed when the statement ends and other
// programs can read the file at once. A failed write is not reported here; it shows up later when
// the file does not load.
void WriteAll(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The script and each argument are quoted for the shell, so line breaks and quotes in the script
// reach Python as one argument. A nonzero exit code records a test failure with the program's
// output and returns false, which lets the caller stop with an ASSERT.
bool RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = qbtest::PillowPython() + " -c " + qbtest::ShellQuote(script);
  for (const std::string& a : args) cmd += " " + qbtest::ShellQuote(a);
  const auto r = qbtest::RunCommand(cmd);
  if (r.exitCode != 0) ADD_FAILURE() << r.output;
  return r.exitCode == 0;
}

// RGBA pixels of frame Frame decoded by Pillow; empty on failure.
Bytes PillowRgba(const fs::path& file, const qbtest::ScratchDir&, int frame = 0) {
  qbtest::PillowOptions options;
  // Frame numbers start at 0 and this is a count: to get frame 3, four frames must be decoded.
  options.maxFrames = frame + 1;
  const qbtest::PeerImage image = qbtest::PillowDecode(file, options);
  const qbtest::PeerFrame* f = image.Frame(frame);
  if (!f) ADD_FAILURE() << file << " frame " << frame << ": " << image.error;
  return f ? f->pixels : Bytes{};
}

// The suffix [0] is ImageMagick's way to pick the first frame; without it an animation would yield
// the pixels of several frames.
Bytes MagickRgba(const fs::path& file, const qbtest::ScratchDir&) {
  return qbtest::MagickPixels(file.string() + "[0]", "rgba");
}

Bytes ToRgba(const TPxBitmap& image) {
  return qbtest::RgbaBytes(image);
}

// Pixels that differ: alpha always, colour where the pixel is not fully transparent.
int Mismatches(const Bytes& ours, const Bytes& theirs, const std::string& what) {
  qbtest::PixelCompare how;
  how.skipHidden = true;
  const qbtest::PixelDiff diff = qbtest::ComparePixels(ours, theirs, 1, how);
  if (!diff.Same()) ADD_FAILURE() << what << ": " << diff.first;
  // Buffers of different sizes give -1, so a caller that expects 0 fails whatever the pixel count
  // says.
  return ours.size() == theirs.size() ? int(diff.count) : -1;
}

// The field colors is the modulus of the test pattern and bits is the depth asked of the writer.
// The two are independent, so a variant may ask for more colours than the table holds.
struct WriteVariant {
  const char* name;
  TPxPixelFormat format;
  int bits;
  int colors;
  bool alpha;
  bool interlaced;
};

// The alpha variants leave room for a transparent entry where they can: 255 colours plus one fill
// 8 bits. At 1 bit, two colours plus transparency do not fit, so alpha1 is compared with the other
// decoders but not with its source.
const WriteVariant kWriteVariants[] = {
    {"bits8", px24RGB, 8, 200, false, false},
    {"bits8-interlaced", px24RGB, 8, 256, false, true},
    {"bits4", px24RGB, 4, 16, false, false},
    {"bits2", px24RGB, 2, 4, false, true},
    {"bits1-two", px24RGB, 1, 2, false, false},
    {"bits1-px1g", px1g, 1, 2, false, false},
    {"alpha8", px24RGB, 8, 255, true, false},
    {"alpha1", px24RGB, 1, 2, true, false},
    {"quantized", px24RGB, 8, 5000, false, false},
    {"palette", px8p, 8, 256, false, false},
};

// A failed ASSERT here leaves just this helper, and the caller goes on. The width 131 is 16 * 8 +
// 3, so packed 1-bit rows end in a partly filled byte.
void MakeImage(TPxBitmap& image, const WriteVariant& v) {
  const int w = 131, h = 67;
  ASSERT_TRUE(image.Allocate(w, h, px24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With 16 colours, x = 10 and y = 2 give 3 + 10 + 6 = 19, so k = 3 and the colour is (166,
      // 29, 51).
      const int k = (x / 3 + y * 5 + (x * y) % 7) % v.colors;
      // Since 53 is odd, the red byte differs for each k below 256, so these variants have as many
      // distinct colours as distinct values of k.
      image.SetPixels(x, y, CreateRGB(uint8_t(k * 53 + 7), uint8_t(k * 29 / 3), uint8_t(k * 17)));
      if (v.alpha) image.SetAlpha(x, y, (x + y) % 5 == 0 ? 0 : 255);
    }
  if (v.format == px1g) image.SetPixelFormat(px1g);
  if (v.format == px8p) {
    // The second Allocate replaces the 24-bit picture drawn above, so the palette and the indices
    // are set after it. Both wrap at 256: palette entry 100 has green 300 - 256 = 44.
    image.Allocate(w, h, px8p);
    for (int i = 0; i < 256; ++i) image.SetPalette(i, CreateRGB(uint8_t(i), uint8_t(i * 3), 99));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.Pixels_px8(x, y) = uint8_t(x * 7 + y);
  }
}

// Each variant goes from bitmap to GIF to disk, and the file is then read back by our own loader.
// That decoded picture, not the source, is what the other programs are compared with, so variants
// that lose colours in writing can be checked too.
TEST(GifInterop, OurFilesOpenInPillowAndImageMagick) {
  const bool pillow = !qbtest::PillowPython().empty();
  if (!pillow && !HaveMagick()) GTEST_SKIP() << "neither Pillow nor ImageMagick is available";
  qbtest::ScratchDir dir;
  for (const WriteVariant& v : kWriteVariants) {
    TPxBitmap image;
    MakeImage(image, v);
    TIOParams params;
    params.BitsPerSample = v.bits;
    params.GIF_Interlaced = v.interlaced;
    params.GIF_Comments = {"made here"};
    TPxMemoryStream stream;
    bool aborting = false;
    TProgressRec progress(aborting);
    WriteGif(stream, image, params, progress);
    ASSERT_FALSE(aborting) << v.name;
    const fs::path file = dir / (std::string(v.name) + ".gif");
    WriteAll(file, Bytes(stream.Data(), stream.Data() + stream.Size()));

    TPixIO io;
    ASSERT_TRUE(io.LoadFromFile(file)) << v.name;
    const Bytes ours = ToRgba(*io.PxBitmap());
    // The source is compared only where the table can hold its colours, less one entry for
    // transparency. For alpha8 that is 255 <= 256 - 1; alpha1 fails with 2 <= 2 - 1, and quantized
    // with 5000 <= 256.
    if (v.colors <= (1 << v.bits) - v.alpha || v.format == px8p)
      EXPECT_EQ(Mismatches(ours, ToRgba(image), std::string(v.name) + " against the source"), 0);
    if (pillow)
      EXPECT_EQ(Mismatches(ours, PillowRgba(file, dir), std::string(v.name) + " Pillow"), 0);
    if (HaveMagick())
      EXPECT_EQ(Mismatches(ours, MagickRgba(file, dir), std::string(v.name) + " ImageMagick"), 0);
  }
}

TEST(GifInterop, PillowFilesDecodeAlike) {
  if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow is not available";
  qbtest::ScratchDir dir;
  // A single frame (interlaced and not), a transparent frame, and an animation whose later
  // frames Pillow stores as changed rectangles with every disposal method.
  const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new('RGB', (97, 41))
im.putdata([((x * 9) % 256, (y * 21) % 256, (x * y) % 256) for y in range(41) for x in range(97)])
p = im.quantize(200)
p.save(d + '/single.gif')
p.save(d + '/interlaced.gif', interlace=True)
t = p.copy()
t.info['transparency'] = 3
t.save(d + '/transparent.gif', transparency=3)
frames = []
for k in range(4):
    f = im.copy()
    for y in range(10 + k * 5, 20 + k * 5):
        for x in range(20 + k * 9, 40 + k * 9):
            f.putpixel((x, y), (255, k * 60, 0))
    frames.append(f.quantize(64))
frames[0].save(d + '/anim.gif', save_all=True, append_images=frames[1:], disposal=[0, 1, 2, 3],
               duration=[10, 20, 30, 40], loop=0)
)";
  // The directory becomes sys.argv[1] in the script. The loop below needs the four files, so a
  // failed run ends the test here.
  ASSERT_TRUE(RunPython(script, {dir.path().string()}));
  struct Case {
    const char* file;
    int frames;
  };
  for (const Case c : {Case{"single.gif", 1}, Case{"interlaced.gif", 1}, Case{"transparent.gif", 1},
                       Case{"anim.gif", 4}}) {
    for (int k = 0; k < c.frames; ++k) {
      TPixIO io;
      // The index must be set before the load, which reads it from the params. Each frame gets a
      // new TPixIO, so no state carries over from the frame before.
      io.Params().GIF_ImageIndex = k;
      ASSERT_TRUE(io.LoadFromFile(dir / c.file)) << c.file << " " << k;
      EXPECT_EQ(io.Params().ImageCount(), c.frames);
      EXPECT_EQ(Mismatches(ToRgba(*io.PxBitmap()), PillowRgba(dir / c.file, dir, k),
                           std::string(c.file) + " frame " + std::to_string(k)),
                0);
    }
  }
}

TEST(GifInterop, ImageMagickFilesDecodeAlike) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not available";
  qbtest::ScratchDir dir;
  const fs::path file = dir / "magick.gif";
  // No fixed picture is needed, because both sides decode the same file and are compared with each
  // other.
  const auto r = qbtest::RunCommand("/usr/bin/convert -size 83x45 plasma:fractal -seed 5 " +
                                    qbtest::ShellQuote(file.string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  TPixIO io;
  ASSERT_TRUE(io.LoadFromFile(file));
  EXPECT_EQ(Mismatches(ToRgba(*io.PxBitmap()), MagickRgba(file, dir), "plasma"), 0);
}

} // namespace
} // namespace pixkit

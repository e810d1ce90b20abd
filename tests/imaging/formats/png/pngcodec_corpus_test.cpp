// PNG codec over the public corpus (PngSuite and every other .png): each file decodes or fails
// with Aborting, and every file that Pillow decodes gives the same pixels as our reader after
// its documented transforms (16-bit samples cut to their high byte, everything as 8-bit RGBA).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

// Files whose pixels are not compared with Pillow's, and why. They are still decoded (they must
// not crash or trip a sanitizer).
const std::map<std::string, std::string> kPixelExceptions = {
    // Add "file name" -> "reason" entries here when a difference is understood and accepted.
};

// Writes, for file i of the list, "<i>.rgba" (width, height as little-endian 32-bit numbers, a
// byte telling whether alpha is comparable, then RGBA bytes) or "<i>.err" when Pillow fails.
// Pillow gives 16-bit grey as mode I; its samples are cut to the high byte here as in our
// reader. A colour key (tRNS of grey or RGB images) is applied here against the samples at the
// file's depth; for 16-bit RGB Pillow keeps only the high bytes, so that alpha is not compared.
const char* kPillowScript = R"PY(
import struct, sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = 64 * 1024 * 1024
listing, out = sys.argv[1], sys.argv[2]
for i, path in enumerate(open(listing).read().splitlines()):
    try:
        head = open(path, 'rb').read(33)
        depth = head[24] if len(head) > 25 else 8
        im = Image.open(path)
        im.load()
        trns = im.info.get('transparency')
        alpha_known = 1
        if im.mode in ('I', 'I;16', 'I;16B', 'I;16L'):
            vals = list(im.getdata())
            rgba = bytearray()
            for v in vals:
                g = (v >> 8) & 255 if depth == 16 else v & 255
                a = 0 if isinstance(trns, int) and v == trns else 255
                rgba += bytes((g, g, g, a))
        elif im.mode in ('1', 'L') and isinstance(trns, int):
            # Pillow gives the key of low-depth images either as in the file or already scaled.
            top = (1 << depth) - 1
            key = trns * (255 // top) if depth < 8 and trns <= top else trns
            grey = im.convert('L').tobytes()
            rgba = bytearray()
            for g in grey:
                rgba += bytes((g, g, g, 0 if g == key else 255))
        elif im.mode == 'RGB' and isinstance(trns, tuple):
            if depth == 16:
                alpha_known = 0
                rgba = im.convert('RGBA').tobytes()
            else:
                rgb = im.tobytes()
                rgba = bytearray()
                for p in range(0, len(rgb), 3):
                    px = tuple(rgb[p:p + 3])
                    rgba += bytes(px) + bytes((0 if px == trns else 255,))
        else:
            rgba = im.convert('RGBA').tobytes()
        with open('%s/%d.rgba' % (out, i), 'wb') as f:
            f.write(struct.pack('<IIB', im.size[0], im.size[1], alpha_known))
            f.write(bytes(rgba))
    except Exception as e:
        open('%s/%d.err' % (out, i), 'w').write(repr(e))
)PY";

struct Reference {
  bool decoded = false;
  int width = 0, height = 0;
  bool alphaKnown = false;
  std::vector<uint8_t> rgba;
};

Reference LoadReference(const fs::path& dir, size_t index) {
  Reference ref;
  std::ifstream in(dir / (std::to_string(index) + ".rgba"), std::ios::binary);
  if (!in) return ref;
  uint8_t header[9];
  if (!in.read(reinterpret_cast<char*>(header), 9)) return ref;
  auto le32 = [&](int o) {
    return int(header[o] | header[o + 1] << 8 | header[o + 2] << 16 | header[o + 3] << 24);
  };
  ref.width = le32(0);
  ref.height = le32(4);
  ref.alphaKnown = header[8] != 0;
  ref.rgba.assign(std::istreambuf_iterator<char>(in), {});
  ref.decoded = ref.rgba.size() == size_t(ref.width) * size_t(ref.height) * 4;
  return ref;
}

struct OurDecode {
  bool aborting = false;
  TPxBitmap bitmap;
};

void DecodeFile(const fs::path& path, bool native, bool infoOnly, OurDecode& out) {
  TPxFileStream file(path, fmOpenRead);
  TIOParams params;
  params.NativePixelFormat = native;
  TProgressRec progress(out.aborting);
  ReadPng(file, infoOnly ? nullptr : &out.bitmap, params, infoOnly, progress);
}

// First differing pixel as text, empty when the pixels agree.
std::string FirstDifference(TPxBitmap& ours, const Reference& ref) {
  if (ours.Width() != ref.width || ours.Height() != ref.height)
    return "size " + std::to_string(ours.Width()) + "x" + std::to_string(ours.Height()) + " vs " +
           std::to_string(ref.width) + "x" + std::to_string(ref.height);
  const bool hasAlpha = ours.AlphaChannelOpt() != nullptr;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint8_t* p = &ref.rgba[(size_t(y) * size_t(ref.width) + size_t(x)) * 4];
      TRGB c = ours.GetPixels(x, y);
      uint8_t a = hasAlpha ? ours.GetAlpha(x, y) : 255;
      if (c.r != p[0] || c.g != p[1] || c.b != p[2] || (ref.alphaKnown && a != p[3]))
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": ours " +
               std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
               std::to_string(a) + " Pillow " + std::to_string(p[0]) + "," + std::to_string(p[1]) +
               "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
    }
  return {};
}

} // namespace

TEST(PngCorpus, EveryFileDecodesOrAborts) {
  auto files = qbtest::CorpusFiles({".png"});
  if (files.empty()) GTEST_SKIP() << "corpus not found at " << QB_CORPUS_DIR;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    for (bool native : {false, true}) {
      OurDecode d;
      EXPECT_NO_THROW(DecodeFile(path, native, false, d));
      if (!d.aborting) {
        EXPECT_FALSE(d.bitmap.IsEmpty());
      }
    }
    OurDecode info;
    EXPECT_NO_THROW(DecodeFile(path, false, true, info));
  }
}

TEST(PngCorpus, PixelsMatchPillow) {
  auto files = qbtest::CorpusFiles({".png"});
  if (files.empty()) GTEST_SKIP() << "corpus not found at " << QB_CORPUS_DIR;
  const std::string python = qbtest::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow not available";

  qbtest::ScratchDir scratch;
  {
    std::ofstream listing(scratch / "files.txt");
    for (const auto& f : files) listing << f.string() << "\n";
    std::ofstream script(scratch / "decode.py");
    script << kPillowScript;
  }
  auto result =
      qbtest::RunCommand(python + " " + qbtest::ShellQuote((scratch / "decode.py").string()) + " " +
                         qbtest::ShellQuote((scratch / "files.txt").string()) + " " +
                         qbtest::ShellQuote(scratch.path().string()));
  ASSERT_EQ(result.exitCode, 0) << result.output;

  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    if (kPixelExceptions.count(name)) continue;
    Reference ref = LoadReference(scratch.path(), i);
    if (!ref.decoded) continue;
    OurDecode d;
    DecodeFile(files[i], false, false, d);
    EXPECT_FALSE(d.aborting) << name << ": Pillow decodes it, we abort";
    if (d.aborting) continue;
    EXPECT_EQ(FirstDifference(d.bitmap, ref), "") << name;
    ++compared;
  }
  std::printf("compared %d of %zu files with Pillow\n", compared, files.size());
  EXPECT_GT(compared, 100);
}

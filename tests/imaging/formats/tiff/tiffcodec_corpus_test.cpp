// Every TIFF of the test corpus: page 0 decodes or fails with Aborting, and its pixels match
// libtiff's (tiff2rgba) and Pillow's wherever they decode it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "io/pixio.h"
#include "formats/tiff/tiffcodec.h"
#include "meta/tiffdir.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Where a peer is known to be wrong or to decode differently, and why (docs/tiff.md has more).
struct TPageKind {
  int orientation = 1, compression = 1, photometric = 2, bits = 8, sampleFormat = 1;
};
bool PeerDiffers(const std::string& peer, const TPageKind& k) {
  const bool lib = peer == "lib";
  // libtiff's RGBA reader flips pages by their orientation but does not turn them.
  if (lib && k.orientation != 1) return true;
  // libtiff ignores the sign of signed samples, Pillow clips negative values; we shift them.
  if (k.sampleFormat == 2) return true;
  // Pillow converts grey of more than 8 bits by clipping at 255 instead of scaling.
  if (!lib && k.photometric <= 1 && k.bits > 8) return true;
  // CIE L*a*b*: libtiff converts for its own display model, Pillow with another white point;
  // we convert to sRGB (D65), checked in the unit tests.
  if (k.photometric == 8) return true;
  // Old-style JPEG: both peers (Pillow through libtiff) replicate chroma; libjpeg interpolates.
  if (k.compression == 6) return true;
  return false;
}

TPageKind KindOf(const Bytes& data) {
  TPageKind k;
  TPxMemoryStream s(data.data(), data.size());
  TPxTIFFFileHeader header;
  if (!ReadTIFFHeader(s, 0, nullptr, header)) return k;
  TPxTIFFIFDReader r;
  r.Attach(s, 0, header);
  int pages = 0;
  if (!r.ReadIFD(0, header.FirstIFD, pages)) return k;
  k.orientation = int(r.ReadInteger(274, 0, 1));
  k.compression = int(r.ReadInteger(259, 0, 1));
  k.photometric = int(r.ReadInteger(262, 0, 2));
  k.bits = int(r.ReadInteger(258, 0, 1));
  k.sampleFormat = int(r.ReadInteger(339, 0, 1));
  return k;
}

struct Loaded {
  TPixIO io;
};

struct Diff {
  long pixels = -1; // -1: size differs
  int worst = 0;
};

Diff Compare(const TPxBitmap& image, const Bytes& theirs, bool alpha) {
  Diff d;
  if (size_t(image.Width()) * size_t(image.Height()) * 4 != theirs.size()) return d;
  d.pixels = 0;
  size_t i = 0;
  TPxBitmap& img = const_cast<TPxBitmap&>(image);
  const bool hasAlpha = alpha && img.HasAlphaChannel();
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x, i += 4) {
      const TRGB c = image.GetPixels(x, y);
      const int a = hasAlpha ? image.GetAlpha(x, y) : 255;
      int worst = std::abs(a - theirs[i + 3]);
      // Colour under (almost) transparent pixels does not survive premultiplication.
      if (a > 8 || theirs[i + 3] > 8) {
        const int tol = a < 255 ? 255 / std::max(1, a) + 1 : 0;
        for (int k = 0; k < 3; ++k) {
          const int ours = k == 0 ? c.r : k == 1 ? c.g : c.b;
          worst = std::max(worst, std::max(0, std::abs(ours - theirs[i + size_t(k)]) - tol));
        }
      }
      if (worst > 0) ++d.pixels;
      d.worst = std::max(d.worst, worst);
    }
  return d;
}

TEST(TiffCorpus, EveryFileDecodesOrAbortsAndMatchesThePeers) {
  const auto files = qbtest::CorpusFiles({".tif", ".tiff"});
  if (files.empty()) GTEST_SKIP() << "no TIFF files in the corpus";
  const bool peers = !qbtest::PillowPython().empty();
  // Both peers as RGBA: Pillow's own reading, and libtiff's (tiff2rgba) read back.
  const std::vector<qbtest::PeerImage> pil = qbtest::PillowDecodeAll(files);
  qbtest::PillowOptions viaLibtiff;
  viaLibtiff.tiff2rgba = true;
  const std::vector<qbtest::PeerImage> lib = qbtest::PillowDecodeAll(files, viaLibtiff);
  const auto pixels = [](const qbtest::PeerImage& peer) {
    return peer.ok && !peer.frames.empty() ? peer.frames.front().pixels : Bytes{};
  };
  int decoded = 0, refused = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    const Bytes data = qbtest::ReadFileBytes(files[i]);
    TPixIO io;
    const bool ok = io.LoadFromBuffer(data.data(), int64_t(data.size()), ioTIFF);
    EXPECT_EQ(ok, !io.Aborting()) << name;
    if (!ok) {
      ++refused;
      // Compressions we do not read (LZMA, WebP, JPEG 2000 ...) are refused on purpose.
      if (!pixels(lib[i]).empty() && !pixels(pil[i]).empty() &&
          TIFFCompressionSupported(KindOf(data).compression))
        ADD_FAILURE() << name << ": refused but both peers decode it";
      continue;
    }
    ++decoded;
    if (!peers) continue;
    const TPageKind k = KindOf(data);
    // JPEG and 16-bit samples: the peers round where we truncate.
    const int tol = k.compression == 7 || k.bits == 16 ? 1 : k.photometric == 8 ? 2 : 0;
    // Pillow turns pages upright: compare with our page turned by its orientation.
    Loaded upright;
    if (k.orientation != 1) {
      upright.io.Params().TIFF_EnableAdjustOrientation = true;
      upright.io.LoadFromBuffer(data.data(), int64_t(data.size()), ioTIFF);
    }
    for (const char* peer : {"lib", "pil"}) {
      const TPxBitmap& ours = k.orientation != 1 ? *upright.io.PxBitmap() : *io.PxBitmap();
      const Bytes theirs = pixels(std::string(peer) == "lib" ? lib[i] : pil[i]);
      if (theirs.empty() || PeerDiffers(peer, k)) continue;
      const Diff d = Compare(ours, theirs, true);
      EXPECT_TRUE(d.pixels == 0 || (d.pixels > 0 && d.worst <= tol))
          << name << " vs " << peer << ": " << d.pixels << " pixels differ, by up to " << d.worst
          << " (" << io.PxBitmap()->Width() << "x" << io.PxBitmap()->Height() << ")";
    }
  }
  std::cout << decoded << " decoded, " << refused << " refused\n";
}

} // namespace
} // namespace pixkit

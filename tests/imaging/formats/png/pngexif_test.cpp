// PNG EXIF through the EXIF reader: the eXIf chunk and the "Raw profile type exif" text.
#include <gtest/gtest.h>

#include <cstdio>
#include <zlib.h>

#include "imaging/meta/exifbuild.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds small PNGs in memory, splices an EXIF chunk into each and loads them through TPixIO to
// see which EXIF values come out. EncodePng makes the 4 by 3 carrier, ExifBlock the metadata, and
// WithChunk joins the two. One test feeds the same block in three wrappings and expects identical
// results; the other feeds a damaged block and expects only its raw bytes to be kept.
Bytes EncodePng() {
  TPxBitmap bmp;
  EXPECT_TRUE(bmp.Allocate(4, 3, px24RGB));
  TPixIO io(bmp);
  TPxMemoryStream out;
  io.SaveToStreamPNG(out);
  EXPECT_FALSE(io.Aborting());
  return out.Bytes();
}

// Inserts a chunk right after IHDR (8 + 25 bytes).
Bytes WithChunk(Bytes png, const char* type, const Bytes& data) {
  Bytes chunk;
  Append32(chunk, uint32_t(data.size()), true);
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The PNG CRC covers the type and the data but not the length, so the first 4 bytes are skipped.
  const uLong crc = crc32(0, chunk.data() + 4, uInt(chunk.size() - 4));
  Append32(chunk, uint32_t(crc), true);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

Bytes ExifBlock() {
  qbtest::ExifBuilder b(true);
  b.Ascii(0, 271, "PngCam");
  const int exif = b.AddDir(0, 34665);
  b.Rational(exif, 33437, {{8, 1}});
  return b.Build();
}

TEST(PngExif, EveryContainerGoesThroughTheReader) {
  const Bytes block = ExifBlock();
  Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), block.begin(), block.end());
  std::string raw = "Raw profile type exif";
  raw.push_back(0);
  char line[64];
  // The length line counts bytes, not hex digits: each byte becomes two digits below.
  std::snprintf(line, sizeof(line), "\nexif\n%8zu\n", prefixed.size());
  raw += line;
  for (uint8_t b : prefixed) {
    std::snprintf(line, sizeof(line), "%02x", b);
    raw += line;
  }
  raw += "\n";
  struct Case {
    const char* name;
    const char* type;
    Bytes data;
  } cases[] = {
      {"eXIf", "eXIf", block},
      {"eXIf with Exif prefix", "eXIf", prefixed},
      {"raw profile text", "tEXt", Bytes(raw.begin(), raw.end())},
  };
  for (const Case& c : cases) {
    const Bytes png = WithChunk(EncodePng(), c.type, c.data);
    TPxBitmap bmp;
    TPixIO io(bmp);
    ASSERT_TRUE(io.LoadFromBuffer(png.data(), int64_t(png.size()), ioPNG)) << c.name;
    EXPECT_TRUE(io.Params().EXIF_HasEXIFData) << c.name;
    EXPECT_EQ(io.Params().EXIF_Make, "PngCam") << c.name;
    EXPECT_DOUBLE_EQ(io.Params().EXIF_FNumber(), 8.0) << c.name;
    // The raw block comes back without the Exif prefix in every case, so the 6 bytes added above
    // must be gone.
    EXPECT_EQ(io.Params().EXIF_Raw, block) << c.name;
  }
}

TEST(PngExif, DamagedBlockIsKeptRawOnly) {
  // A little-endian TIFF header whose first directory offset is 0xFFFF, or 65535, far past the end
  // of these 10 bytes.
  const Bytes bad = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 1, 2};
  const Bytes png = WithChunk(EncodePng(), "eXIf", bad);
  TPxBitmap bmp;
  TPixIO io(bmp);
  ASSERT_TRUE(io.LoadFromBuffer(png.data(), int64_t(png.size()), ioPNG));
  EXPECT_FALSE(io.Params().EXIF_HasEXIFData);
  EXPECT_EQ(io.Params().EXIF_Raw, bad);
}

} // namespace
} // namespace pixkit

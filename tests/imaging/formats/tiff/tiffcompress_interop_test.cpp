// TIFF strip codecs against libtiff and Pillow: strips that libtiff's tiffcp compressed decode
// to the original samples here, and strips compressed here, wrapped in a minimal TIFF built in
// the test, read back identically in libtiff and Pillow.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "formats/tiff/tiffcompress.h"
#include "support/qbtest.h"

#if QB_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// An image of Width x Height pixels of Spp samples of Bits bits in the machine's byte order,
// smooth with some noise so that every coder has real work; float samples lie in 0..1.
struct Image {
  uint32_t width = 0, height = 0;
  int spp = 3, bits = 8;
  bool isFloat = false;
  Bytes data;
  // Nothing is rounded up, so a row must fill whole bytes; 301 pixels of 3 samples at 8 bits give
  // 903.
  size_t RowBytes() const { return size_t(width) * spp * bits / 8; }
};

Image PhotoLike(uint32_t width, uint32_t height, int spp, int bits, bool isFloat = false) {
  Image im{width, height, spp, bits, isFloat, {}};
  im.data.resize(im.RowBytes() * height);
  // The seed comes from the shape, so the same arguments give the same samples on every run.
  std::mt19937 rng(width * 31 + height + spp * 7 + bits);
  uint8_t* p = im.data.data();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < spp; ++c) {
        // The values run from 0.15 to 0.87: 0.5 plus or minus 0.35, with up to 8 / 400 = 0.02 of
        // noise on top. The clamps below therefore do not flatten anything.
        const double v = 0.5 + 0.35 * std::sin(x * 0.05 + c) * std::cos(y * 0.03 - c) +
                         double(rng() % 9) / 400.0;
        if (isFloat && bits == 32) {
          const float f = float(v);
          std::memcpy(p, &f, 4), p += 4;
        } else if (isFloat) {
          // Float samples that are not 32 bits are written as doubles, so bits has to be 64 here.
          std::memcpy(p, &v, 8), p += 8;
        } else if (bits == 8) {
          *p++ = uint8_t(std::clamp(v, 0.0, 1.0) * 255);
        } else if (bits == 16) {
          const uint16_t s = uint16_t(std::clamp(v, 0.0, 1.0) * 65535);
          std::memcpy(p, &s, 2), p += 2;
        } else {
          const uint32_t s = uint32_t(std::clamp(v, 0.0, 1.0) * 4294967295.0);
          std::memcpy(p, &s, 4), p += 4;
        }
      }
  return im;
}

// A minimal little-endian TIFF of one image in strips, each strip already coded.
Bytes BuildTiff(const Image& im, uint32_t rowsPerStrip, uint16_t compression, uint16_t predictor,
                const std::vector<Bytes>& strips) {
  struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
  };
  constexpr uint16_t kShort = 3, kLong = 4;
  // The entries stand in ascending tag order, as TIFF demands. Positions 5 and 8, the strip
  // offsets and byte counts, are filled in by index further down, so an entry inserted before them
  // would shift both. The optional tags 317 and 339 are larger than the rest and can go at the
  // end.
  std::vector<Entry> entries = {
      {256, kLong, {im.width}},
      {257, kLong, {im.height}},
      {258, kShort, std::vector<uint32_t>(size_t(im.spp), uint32_t(im.bits))},
      {259, kShort, {compression}},
      {262, kShort, {im.spp >= 3 ? 2u : 1u}},
      {273, kLong, {}}, // strip offsets, filled in below
      {277, kShort, {uint32_t(im.spp)}},
      {278, kLong, {rowsPerStrip}},
      {279, kLong, {}},
      {284, kShort, {1}},
  };
  if (predictor != 1) entries.push_back({317, kShort, {predictor}});
  if (im.isFloat) entries.push_back({339, kShort, std::vector<uint32_t>(size_t(im.spp), 3u)});
  for (const Bytes& s : strips) entries[8].values.push_back(uint32_t(s.size()));

  // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link. Ten entries take 126
  // bytes, so with no arrays outside the entries the first strip would start at 8 + 126 = 134.
  const size_t ifdSize = 2 + entries.size() * 12 + 4;
  // Arrays that do not fit an entry go after the IFD, then the strips.
  size_t firstStrip = 8 + ifdSize;
  for (const Entry& e : entries) {
    // The offsets are not known yet and their list is still empty, so their number is taken from
    // the strips.
    const size_t count = e.tag == 273 ? strips.size() : e.values.size();
    const size_t bytes = count * (e.type == kShort ? 2 : 4);
    // Values of up to 4 bytes live inside the entry. Three SHORT values for the bits of an RGB
    // image take 6 bytes and go outside.
    if (bytes > 4) firstStrip += bytes;
  }
  uint32_t stripAt = uint32_t(firstStrip);
  for (const Bytes& s : strips) entries[5].values.push_back(stripAt), stripAt += uint32_t(s.size());

  // The header has the little-endian mark, the number 42 and the offset 8 of the directory right
  // behind it.
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&out](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  Bytes arrays;
  size_t arraysAt = 8 + ifdSize;
  put16(uint32_t(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag), put16(e.type), put32(uint32_t(e.values.size()));
    Bytes value;
    for (uint32_t v : e.values) {
      value.push_back(uint8_t(v)), value.push_back(uint8_t(v >> 8));
      if (e.type == kLong) value.push_back(uint8_t(v >> 16)), value.push_back(uint8_t(v >> 24));
    }
    if (value.size() <= 4) {
      // Short values are stored at the front of the 4-byte field and padded with zeros.
      value.resize(4);
      out.insert(out.end(), value.begin(), value.end());
    } else {
      // Arrays are collected in entry order and follow the directory, so the offset is the start
      // of that area plus what has been collected so far.
      put32(uint32_t(arraysAt + arrays.size()));
      arrays.insert(arrays.end(), value.begin(), value.end());
    }
  }
  // A link of zero ends the chain of directories.
  put32(0);
  out.insert(out.end(), arrays.begin(), arrays.end());
  // At least one strip is required, since the first offset is read here.
  out.resize(entries[5].values[0], 0); // up to the first strip
  for (const Bytes& s : strips) out.insert(out.end(), s.begin(), s.end());
  return out;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // tiffcp or libtiff opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Samples of Bits bits swapped from one byte order to the other.
Bytes Swapped(Bytes data, int bits) {
  // Bits must be at least 8, because a step of 0 would never advance. With exactly 8 nothing
  // changes, and an incomplete sample at the end is left alone.
  const size_t n = size_t(bits) / 8;
  for (size_t i = 0; i + n <= data.size(); i += n)
    std::reverse(data.begin() + i, data.begin() + i + n);
  return data;
}

#if QB_HAVE_LIBTIFF

// The unique_ptr does not call this for a null handle, so a failed open needs no special
// treatment.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Turning off the handlers, which are global to libtiff, keeps its messages out of the test
// output. A file that cannot be opened gives a null pointer, which callers must check.
TiffPtr OpenTiff(const fs::path& path) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  return TiffPtr(TIFFOpen(path.c_str(), "r"));
}

// Every strip of the file decoded here: raw bytes from libtiff, then our decoder, bit reversal
// and predictor. Samples stay in the file's byte order except for the float predictor.
Bytes DecodeStripsOurselves(TIFF* tif, const Image& im, bool& bigEndian) {
  uint16_t compression = 1, predictor = 1, fillOrder = 1;
  uint32_t rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  // The defaulted getter fills in the standard value when a tag is absent, so a file without a
  // predictor reads as 1.
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  bigEndian = TIFFIsBigEndian(tif);
  Bytes all;
  const size_t rowBytes = im.RowBytes();
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    // The last strip may be shorter: 203 rows in strips of 64 give 64, 64, 64 and 11.
    const uint32_t rows = std::min(rowsPerStrip, im.height - s * rowsPerStrip);
    // The array belongs to libtiff and must not be freed here.
    uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    Bytes raw(counts[s]);
    // An empty result makes the size check in the calling test fail, so a short read cannot pass
    // unnoticed.
    if (TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size())) != tmsize_t(raw.size()))
      return {};
    // The raw strip comes with its bits as stored in the file, so they must be turned round before
    // any decoder sees them.
    if (fillOrder == 2) TiffReverseBits(raw.data(), raw.size());
    // The buffer has exactly the size of the rows, which lets Produced be compared with it to
    // detect missing output.
    Bytes strip(rows * rowBytes);
    TTiffDecodeResult r;
    if (compression == COMPRESSION_LZW)
      r = TiffDecodeLzw(raw.data(), raw.size(), strip.data(), strip.size());
    else if (compression == COMPRESSION_PACKBITS)
      r = TiffDecodePackBits(raw.data(), raw.size(), strip.data(), strip.size());
    else
      r = TiffDecodeDeflate(raw.data(), raw.size(), strip.data(), strip.size());
    EXPECT_FALSE(r.Error) << "strip " << s;
    EXPECT_EQ(r.Produced, strip.size()) << "strip " << s;
    // Prediction was applied before compression, so it is undone after decoding. The byte order
    // matters because 16 and 32-bit samples are added as whole numbers.
    if (predictor == 2)
      TiffUndoHorizontalPredictor(strip.data(), rowBytes, rows, im.width, im.spp, im.bits,
                                  bigEndian);
    if (predictor == 3)
      TiffUndoFloatPredictor(strip.data(), rowBytes, rows, im.width, im.spp, im.bits, bigEndian);
    all.insert(all.end(), strip.begin(), strip.end());
  }
  return all;
}

TEST(TiffCompressInterop, StripsCodedByLibtiffDecodeToTheOriginal) {
  if (qbtest::RunCommand("command -v tiffcp").exitCode != 0) GTEST_SKIP() << "tiffcp is missing";
  struct Case {
    const char* options; // tiffcp options
    Image image;
  };
  const Image rgb = PhotoLike(301, 203, 3, 8);
  // In the options, the number after the colon is the predictor, p the Deflate level, -r the rows
  // per strip, -B and -L the byte order and -f the bit order. With -r 1000 the whole image lies in
  // one strip.
  const std::vector<Case> cases = {
      {"-c lzw -r 64", rgb},
      {"-c lzw:2 -r 17", rgb},
      {"-c lzw:2 -r 1000", PhotoLike(97, 61, 4, 8)},
      {"-c lzw:2 -r 1000", PhotoLike(640, 400, 1, 8)},
      {"-c lzw:2 -r 9 -B", PhotoLike(101, 40, 1, 16)},
      {"-c lzw:2 -r 9 -L", PhotoLike(101, 40, 3, 16)},
      {"-c zip:2 -r 9 -B", PhotoLike(55, 30, 1, 32)},
      {"-c lzw:3 -r 11 -L", PhotoLike(77, 33, 3, 32, true)},
      {"-c zip:3 -r 11 -B", PhotoLike(77, 33, 1, 32, true)},
      {"-c zip:3 -r 5 -L", PhotoLike(31, 12, 2, 64, true)},
      {"-c zip -r 1000", rgb},
      {"-c zip:2:p9 -r 50", rgb},
      {"-c zip:p1 -r 50 -f lsb2msb", rgb},
      {"-c lzw -r 20 -f lsb2msb", rgb},
      {"-c packbits -r 7", rgb},
      {"-c packbits -r 1000", Image{64, 64, 1, 8, false, Bytes(64 * 64, 0x5A)}},
  };
  qbtest::ScratchDir dir;
  for (const auto& c : cases) {
    const Image& im = c.image;
    SCOPED_TRACE(std::string(c.options) + ", " + std::to_string(im.spp) + " x " +
                 std::to_string(im.bits) + " bits");
    const fs::path plain = dir / "plain.tif", coded = dir / "coded.tif";
    // The input for tiffcp is uncompressed, in a single strip as high as the image.
    WriteFile(plain, BuildTiff(im, im.height, 1, 1, {im.data}));
    const auto run =
        qbtest::RunCommand("tiffcp " + std::string(c.options) + " " + qbtest::ShellQuote(plain) +
                           " " + qbtest::ShellQuote(coded));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    TiffPtr tif = OpenTiff(coded);
    ASSERT_TRUE(tif);
    bool big = false;
    const Bytes ours = DecodeStripsOurselves(tif.get(), im, big);
    uint16_t predictor = 1;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PREDICTOR, &predictor);
    // Our samples are in the file's order, except after the float predictor (machine order).
    const bool swap =
        predictor != 3 && im.bits > 8 && big != (std::endian::native == std::endian::big);
    const Bytes got = swap ? Swapped(ours, im.bits) : ours;
    // The sizes must agree first, because the search below walks the original by the length of the
    // decoded data.
    ASSERT_EQ(got.size(), im.data.size());
    const auto diff = std::mismatch(got.begin(), got.end(), im.data.begin());
    EXPECT_TRUE(diff.first == got.end())
        << "first difference at byte " << (diff.first - got.begin());
  }
}

TEST(TiffCompressInterop, StripsCodedHereReadInLibtiffAndPillow) {
  struct Case {
    const char* name;
    uint16_t compression, predictor;
    int level; // Deflate
    Image image;
    uint32_t rowsPerStrip;
  };
  const Image rgb = PhotoLike(333, 250, 3, 8);
  std::mt19937 rng(3);
  Image noise{200, 150, 3, 8, false, Bytes(200 * 150 * 3)};
  // Random bytes hardly repeat, so the LZW table keeps filling up and has to be reset within the
  // strip.
  for (auto& b : noise.data) b = uint8_t(rng());
  // Codes 8 and 32946 both mean Deflate, so readers have to accept either. The level is ignored
  // for the other compressions.
  const std::vector<Case> cases = {
      {"LZW", 5, 1, 0, rgb, 1000},
      {"LZW, predictor", 5, 2, 0, rgb, 40},
      {"LZW, noise (table resets)", 5, 1, 0, noise, 1000},
      {"LZW, grey", 5, 2, 0, PhotoLike(257, 99, 1, 8), 10},
      {"LZW, 16-bit grey, predictor", 5, 2, 0, PhotoLike(130, 70, 1, 16), 16},
      {"LZW, RGBA", 5, 2, 0, PhotoLike(90, 60, 4, 8), 60},
      {"PackBits", 32773, 1, 0, rgb, 33},
      {"PackBits, flat", 32773, 1, 0, Image{300, 20, 1, 8, false, Bytes(6000, 7)}, 20},
      {"Deflate 1", 32946, 1, 1, rgb, 1000},
      {"Deflate default, predictor", 8, 2, -1, rgb, 64},
      {"Deflate 9, 16-bit RGB", 32946, 2, 9, PhotoLike(120, 50, 3, 16), 1000},
  };
  qbtest::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image& im = c.image;
    const size_t rowBytes = im.RowBytes();
    std::vector<Bytes> strips;
    for (uint32_t y = 0; y < im.height; y += c.rowsPerStrip) {
      const uint32_t rows = std::min(c.rowsPerStrip, im.height - y);
      // The rows are copied because the predictor works in place and the original is needed for
      // the comparisons below.
      Bytes raw(im.data.begin() + y * rowBytes, im.data.begin() + (y + rows) * rowBytes);
      if (c.predictor == 2)
        TiffApplyHorizontalPredictor(raw.data(), rowBytes, rows, im.width, im.spp, im.bits);
      Bytes coded;
      if (c.compression == 5)
        TiffEncodeLzw(raw.data(), raw.size(), coded);
      else if (c.compression == 32773)
        TiffEncodePackBits(raw.data(), rowBytes, rows, coded);
      else
        ASSERT_TRUE(TiffEncodeDeflate(raw.data(), raw.size(), c.level, coded));
      strips.push_back(coded);
    }
    const fs::path file = dir / "ours.tif";
    // The predictor is passed on to the header too, or the readers would return the differences
    // instead of the samples.
    WriteFile(file, BuildTiff(im, c.rowsPerStrip, c.compression, c.predictor, strips));

    TiffPtr tif = OpenTiff(file);
    ASSERT_TRUE(tif);
    Bytes theirs;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s) {
      // This is the size of a full strip. The last one may decode to less, so only the n bytes
      // returned are appended.
      Bytes strip(size_t(TIFFStripSize(tif.get())));
      const tmsize_t n = TIFFReadEncodedStrip(tif.get(), s, strip.data(), tmsize_t(strip.size()));
      ASSERT_GT(n, 0) << "strip " << s;
      theirs.insert(theirs.end(), strip.begin(), strip.begin() + n);
    }
    EXPECT_TRUE(theirs == im.data) << "libtiff";

    // Pillow is asked for 8-bit RGB and grey only; the 16-bit and RGBA cases rest on libtiff
    // alone.
    if (im.bits == 8 && (im.spp == 3 || im.spp == 1)) {
      const Bytes pillow = qbtest::PillowPixels(file, im.spp == 3 ? "RGB" : "L");
      // An empty result means that Pillow failed to read the file, which is reported apart from a
      // difference in pixels.
      if (pillow.empty()) {
        ADD_FAILURE() << "Pillow could not read the file";
      } else {
        EXPECT_TRUE(pillow == im.data) << "Pillow";
      }
    }
  }
}

// Every LZW, Deflate and PackBits strip or tile of the corpus TIFFs that libtiff decodes in full
// decodes to the same bytes here (predictors and FillOrder 2 included).
TEST(TiffCompressInterop, CorpusStripsDecodeAsLibtiffDecodesThem) {
  const auto files = qbtest::CorpusFiles({".tif", ".tiff"});
  if (files.empty()) GTEST_SKIP() << "test corpus not found";
  int compared = 0;
  for (const fs::path& file : files) {
    TiffPtr tif = OpenTiff(file);
    if (!tif) continue;
    for (int dir = 0; dir < 16; ++dir) {
      // Opening the file has already read directory 0, so the loop moves on only from the second
      // round.
      if (dir > 0 && !TIFFReadDirectory(tif.get())) break;
      uint16_t compression = 1, predictor = 1, fillOrder = 1, bits = 1, spp = 1, planar = 1;
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
      if (compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
          compression != COMPRESSION_DEFLATE && compression != COMPRESSION_PACKBITS)
        continue;
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PREDICTOR, &predictor);
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_FILLORDER, &fillOrder);
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
      const bool tiled = TIFFIsTiled(tif.get());
      uint32_t width = 0, height = 0, blockWidth = 0, blockHeight = 0;
      TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
      if (tiled) {
        TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &blockWidth);
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &blockHeight);
      } else {
        // A strip is as wide as the image, whereas a tile keeps its own width even where it sticks
        // out over the edge; the predictors need the width of the stored rows.
        blockWidth = width;
      }
      // With separate planes a block holds one sample per pixel, so the predictor must add the
      // direct neighbour and not the value spp samples back.
      const int samples = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
      const size_t rowBytes =
          size_t(tiled ? TIFFTileRowSize(tif.get()) : TIFFScanlineSize(tif.get()));
      const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
      const bool big = TIFFIsBigEndian(tif.get());
      // The limits of 64 blocks and 16 directories per file bound the running time on large files.
      for (uint32_t b = 0; b < blocks && b < 64; ++b) {
        SCOPED_TRACE(file.filename().string() + " directory " + std::to_string(dir) + " block " +
                     std::to_string(b));
        const size_t blockSize = size_t(tiled ? TIFFTileSize(tif.get()) : TIFFStripSize(tif.get()));
        uint64_t* counts = nullptr;
        TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
        // Damaged files may claim anything; keep to what a real block of the file can be.
        if (!counts || counts[b] > fs::file_size(file) || blockSize > (256u << 20)) continue;
        Bytes theirs(blockSize);
        const tmsize_t n =
            tiled ? TIFFReadEncodedTile(tif.get(), b, theirs.data(), tmsize_t(blockSize))
                  : TIFFReadEncodedStrip(tif.get(), b, theirs.data(), tmsize_t(blockSize));
        if (n <= 0 || rowBytes == 0) continue; // libtiff refuses it: nothing to compare with
        // The last strip may be shorter than a full one. Trimming to what libtiff returned also
        // sets the size that the decoder here has to reach.
        theirs.resize(size_t(n));
        Bytes raw(counts[b]);
        const tmsize_t got = tiled
                                 ? TIFFReadRawTile(tif.get(), b, raw.data(), tmsize_t(raw.size()))
                                 : TIFFReadRawStrip(tif.get(), b, raw.data(), tmsize_t(raw.size()));
        if (got <= 0) continue;
        raw.resize(size_t(got));
        if (fillOrder == FILLORDER_LSB2MSB) TiffReverseBits(raw.data(), raw.size());
        Bytes ours(theirs.size());
        TTiffDecodeResult r;
        if (compression == COMPRESSION_LZW)
          r = TiffDecodeLzw(raw.data(), raw.size(), ours.data(), ours.size());
        else if (compression == COMPRESSION_PACKBITS)
          r = TiffDecodePackBits(raw.data(), raw.size(), ours.data(), ours.size());
        else
          r = TiffDecodeDeflate(raw.data(), raw.size(), ours.data(), ours.size());
        EXPECT_EQ(r.Produced, ours.size());
        // The row count follows from the decoded bytes, so it is right for a short last strip as
        // well.
        const uint32_t rows = uint32_t(ours.size() / rowBytes);
        if (predictor == 2)
          TiffUndoHorizontalPredictor(ours.data(), rowBytes, rows, blockWidth, samples, bits, big);
        if (predictor == 3)
          TiffUndoFloatPredictor(ours.data(), rowBytes, rows, blockWidth, samples, bits, big);
        // libtiff hands samples over in the machine's order.
        if (predictor != 3 && bits > 8 && bits % 8 == 0 &&
            big != (std::endian::native == std::endian::big))
          ours = Swapped(ours, bits);
        EXPECT_TRUE(ours == theirs);
        ++compared;
      }
    }
  }
  // Without this the test would pass even if all the files had been skipped and nothing compared.
  EXPECT_GT(compared, 0);
  std::printf("compared %d strips and tiles\n", compared);
}

#endif // QB_HAVE_LIBTIFF

} // namespace
} // namespace pixkit

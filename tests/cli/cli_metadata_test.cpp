// quiverbook-cli info: the metadata lines after the image lines, and the same keys in JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/meta/exifbuild.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "support/qbtest.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Saves an 8 x 8 JPEG in memory, then splices a separately built Exif segment into its bytes.
Bytes JpegWithExif() {
  pixkit::TPxBitmap image(8, 8, pixkit::px24RGB, 0x336699);
  pixkit::TPixIO io(image);
  pixkit::TPxMemoryStream out;
  io.SaveToStreamJpeg(out);
  Bytes jpg = out.Bytes();

  qbtest::ExifBuilder b(true);
  b.Ascii(0, 271, "Maker");
  // The line break must come out as a space, or the value would split its key=value line in two.
  b.Ascii(0, 272, "Line\nBreak");
  const int exif = b.AddDir(0, 34665);
  // 28/10 is printed as 2.8 and, from the next line, 1/250 as 0.004.
  b.Rational(exif, 33437, {{28, 10}});
  b.Rational(exif, 33434, {{1, 250}});
  const int gps = b.AddDir(0, 34853);
  b.Ascii(gps, 1, "S");
  // Degrees, minutes and seconds: 33 + 51/60 + 54/3600 = 33.865, and the S reference makes it
  // negative.
  b.Rational(gps, 2, {{33, 1}, {51, 1}, {54, 1}});
  b.Ascii(gps, 3, "E");
  b.Rational(gps, 4, {{151, 1}, {12, 1}, {36, 1}});
  Bytes seg = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes block = b.Build();
  seg.insert(seg.end(), block.begin(), block.end());
  Bytes marker = {0xFF, 0xE1};
  // A JPEG segment length counts its own two bytes but not the FF E1 marker.
  pixkit::Append16(marker, uint32_t(seg.size() + 2), true);
  marker.insert(marker.end(), seg.begin(), seg.end());
  // The segment goes right after the two-byte start-of-image marker.
  jpg.insert(jpg.begin() + 2, marker.begin(), marker.end());
  return jpg;
}

TEST(CliMetadata, InfoPrintsTheMetadataItRead) {
  qbtest::ScratchDir dir;
  const fs::path file = dir / "exif.jpg";
  const Bytes jpg = JpegWithExif();
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(jpg.data(), 1, jpg.size(), f);
  std::fclose(f);

  const std::string cli = qbtest::ShellQuote(QB_CLI_PATH) + " info ";
  auto r = qbtest::RunCommand(cli + qbtest::ShellQuote(file.string()));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The line breaks on both sides pin whole lines, and the first string also fixes that EXIF
  // follows HasAlpha directly.
  for (const char* line : {"\nHasAlpha=0\nEXIF=1\n", "\nEXIF_Make=Maker\n", "\nEXIF_Model=Line Break\n",
                           "\nEXIF_FNumber=2.8\n", "\nEXIF_ExposureTime=0.004\n",
                           "\nGPS_Latitude=-33.865\n", "\nGPS_Longitude=151.21\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  EXPECT_EQ(r.output.find("XMP_Bytes"), std::string::npos); // absent blocks print nothing

  r = qbtest::RunCommand(cli + "--json " + qbtest::ShellQuote(file.string()));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Numbers stand in the JSON without quotes, text with them.
  for (const char* part : {"\"EXIF_Make\":\"Maker\"", "\"EXIF_FNumber\":2.8", "\"GPS_Latitude\":-33.865"})
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
}

} // namespace

// The photo of jpegphoto.h loaded and saved as JPEG and as PNG, checked by independent tools:
// exiftool validates what we wrote without an error and reads the same values from it, exiv2
// reads them too, and Pillow and ImageMagick decode the same pixels as we do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "imaging/formats/jpeg/jpegphoto.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;

class JpegPhotoInterop : public testing::TestWithParam<const char*> {
protected:
  // The photo read by us and written in the format of Extension.
  fs::path Write(bool bigEndian) {
    const auto jpg = qbtest::PhotoJpeg(bigEndian);
    TPixIO io;
    EXPECT_TRUE(io.LoadFromBuffer(jpg.data(), int64_t(jpg.size()), ioJPEG));
    const fs::path file = fDir / (std::string("photo") + (bigEndian ? "-mm" : "-ii") + GetParam());
    io.SaveToFile(file);
    EXPECT_FALSE(io.Aborting()) << io.LastFailure().Describe();
    EXPECT_TRUE(io.LastWarnings().empty());
    return file;
  }
  qbtest::ScratchDir fDir;
};

// exiftool's "-n -s" output as tag -> value.
std::map<std::string, std::string> ExiftoolValues(const fs::path& file) {
  const auto r = qbtest::RunCommand("exiftool -n -s -a -G1 " + qbtest::ShellQuote(file.string()));
  std::map<std::string, std::string> values;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    values[key] = line.substr(colon + 3);
  }
  return values;
}

TEST_P(JpegPhotoInterop, ExiftoolValidatesAndReadsEveryBlock) {
  QB_REQUIRE_TOOL("exiftool");
  for (bool be : {false, true}) {
    const fs::path file = Write(be);
    const auto check = qbtest::RunCommand("exiftool -validate -warning -error -a " +
                                          qbtest::ShellQuote(file.string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output.find("Error"), std::string::npos) << check.output;
    // No warning either, but for one tag the EXIF block is not given: ComponentsConfiguration,
    // which the EXIF standard asks of compressed files and which no parameter holds.
    std::istringstream lines(check.output);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("Warning", 0) != 0) continue;
      EXPECT_NE(line.find("Missing required JPEG ExifIFD tag 0x9101 ComponentsConfiguration"),
                std::string::npos)
          << file << ": " << line;
    }

    auto v = ExiftoolValues(file);
    const std::pair<const char*, const char*> expected[] = {
        {"[IFD0]Make", "Quill Optics"},
        {"[IFD0]Model", "QX-10"},
        {"[IFD0]ModifyDate", "2024:05:06 07:08:09"},
        {"[ExifIFD]ExposureTime", "0.004"},
        {"[ExifIFD]FNumber", "2.8"},
        {"[ExifIFD]ISO", "200"},
        {"[ExifIFD]DateTimeOriginal", "2024:05:06 07:08:09"},
        {"[ExifIFD]LensModel", "Quill 50mm F1.8"},
        {"[InteropIFD]InteropIndex", "R98"},
        {"[GPS]GPSLatitudeRef", "N"},
        {"[GPS]GPSLatitude", "48.8583250000"},
        {"[GPS]GPSLongitudeRef", "W"},
        {"[GPS]GPSAltitude", "35.5"},
        {"[GPS]GPSMapDatum", "WGS-84"},
        {"[IPTC]ObjectName", "Harbour at dawn"},
        {"[XMP-dc]Creator", "Ana Quill"},
        {"[ICC-header]ProfileClass", "mntr"},
        {"[ICC_Profile]ProfileDescription", "Adobe RGB (1998)"},
    };
    for (const auto& [key, value] : expected) {
      const auto it = v.find(key);
      ASSERT_NE(it, v.end()) << file << ": " << key << " missing";
      if (std::string(key) == "[GPS]GPSLatitude")
        EXPECT_NEAR(std::stod(it->second), 48.858325, 1e-6) << file;
      else
        EXPECT_EQ(it->second, value) << file << ": " << key;
    }
    EXPECT_EQ(v["[IPTC]Keywords"], "boats, sea") << file; // -n joins list items with ", "
    EXPECT_EQ(v["[IFD1]Compression"], "6") << file;       // the thumbnail made at saving
    EXPECT_TRUE(v.count("[IFD1]ThumbnailImage")) << file;
  }
}

// exiv2, a second reader of its own, finds every block too and reports no problem.
TEST_P(JpegPhotoInterop, Exiv2ReadsEveryBlock) {
  QB_REQUIRE_TOOL("exiv2");
  for (bool be : {false, true}) {
    const fs::path file = Write(be);
    const std::string quoted = qbtest::ShellQuote(file.string());
    const auto problems = qbtest::RunCommand("exiv2 -pa " + quoted + " 2>&1 >/dev/null");
    EXPECT_EQ(problems.output, "") << file;
    const auto r = qbtest::RunCommand("exiv2 -pa " + quoted + " 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Key, then the value at the end of its line.
    const std::pair<const char*, const char*> expected[] = {
        {"Exif.Image.Make ", "Quill Optics"},
        {"Exif.Photo.ExposureTime ", "1/250 s"},
        {"Exif.Photo.FNumber ", "F2.8"},
        {"Exif.Photo.LensModel ", "Quill 50mm F1.8"},
        {"Exif.Iop.InteroperabilityIndex ", "R98"},
        {"Exif.GPSInfo.GPSLatitudeRef ", "North"},
        {"Exif.GPSInfo.GPSMapDatum ", "WGS-84"},
        {"Exif.Thumbnail.Compression ", "JPEG (old-style)"},
        {"Iptc.Application2.ObjectName ", "Harbour at dawn"},
        {"Xmp.dc.creator ", "Ana Quill"},
    };
    for (const auto& [key, value] : expected) {
      const size_t at = r.output.find(key);
      ASSERT_NE(at, std::string::npos) << file << ": " << key << " missing\n" << r.output;
      const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
      EXPECT_GE(line.size(), std::string(value).size()) << line;
      EXPECT_EQ(line.substr(line.size() - std::min(line.size(), std::string(value).size())), value)
          << file << ": " << line;
    }
  }
}

TEST_P(JpegPhotoInterop, PeersDecodeTheSamePixels) {
  const fs::path file = Write(false);
  TPixIO io;
  ASSERT_TRUE(io.LoadFromFile(file));
  const qbtest::Bytes ours = qbtest::RgbBytes(*io.PxBitmap());
  const bool lossless = std::string(GetParam()) == ".png";
  qbtest::PixelCompare how;
  how.channels = 3;
  how.tolerance = lossless ? 0 : 1;
  if (!qbtest::PillowPython().empty()) {
    const qbtest::Bytes pillow = qbtest::PillowPixels(file, "RGB");
    const auto diff = qbtest::ComparePixels(ours, pillow, 64, how);
    EXPECT_TRUE(diff.Same()) << "Pillow: " << diff.first;
  }
  if (qbtest::HaveTool("/usr/bin/convert")) {
    how.tolerance = lossless ? 0 : 3;
    const qbtest::Bytes magick = qbtest::MagickPixels(file, "rgb");
    const auto diff = qbtest::ComparePixels(ours, magick, 64, how);
    EXPECT_TRUE(diff.Same()) << "ImageMagick: " << diff.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, JpegPhotoInterop, testing::Values(".jpg", ".png"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
} // namespace pixkit

// What we write is what exiftool reads: EXIF blocks in both byte orders (one with a thumbnail)
// and a TIFF page with EXIF, GPS, interoperability directories and a maker note pass
// `exiftool -validate` without errors, and exiftool gives the values we stored.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "formats/jpeg/jpegcodec.h"
#include "formats/tiff/tiffwrite.h"
#include "imaging/meta/exifparams.h"
#include "meta/exifwrite.h"
#include "model/pxbitmaps.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

using namespace qbtest;

// The stream is a temporary, so it is flushed and closed by the end of the statement. The file is
// therefore complete before exiftool is started on it.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              std::streamsize(data.size()));
}

// "Group:Tag" -> value, from exiftool's -args output (numbers unconverted).
std::map<std::string, std::string> ExiftoolValues(const std::filesystem::path& file) {
  // With -args each tag comes as a line "-Group:Tag=value". -G1 names the exact directory, which
  // tells IFD0 from IFD1, and -a also prints tags that occur twice.
  const CommandResult r = RunCommand("exiftool -args -n -G1 -a " + ShellQuote(file.string()));
  std::map<std::string, std::string> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (line.size() < 2 || line[0] != '-' || eq == std::string::npos) continue;
    // For "-IFD0:Make=Maker" eq is 10, so the key is the 9 characters after the dash and the value
    // starts at 11. Splitting at the first equals sign leaves later ones in the value. Of a
    // repeated tag the last value stays.
    out[line.substr(1, eq - 1)] = line.substr(eq + 1);
  }
  return out;
}

// The ASSERT leaves this helper only, so after a missing tag the caller goes on to the remaining
// ones.
void ExpectValue(const std::map<std::string, std::string>& values, const std::string& tag,
                 const std::string& expected) {
  const auto it = values.find(tag);
  ASSERT_NE(it, values.end()) << tag << " is missing";
  char* end = nullptr;
  const double want = std::strtod(expected.c_str(), &end);
  // Numbers are compared as numbers only when strtod consumes the whole expected text. "0.3127
  // 0.329" stops at the space and "07:08:09.5" at the colon, so both are compared as text. The
  // tolerance is relative above 1 (0.07 for 70000) and 1e-6 below.
  if (end && *end == 0 && !expected.empty()) {
    EXPECT_NEAR(std::strtod(it->second.c_str(), nullptr), want, 1e-6 * std::max(1.0, std::fabs(want))) << tag;
  } else {
    EXPECT_EQ(it->second, expected) << tag;
  }
}

TEST(ExifWriteInterop, ExiftoolValidatesAndReadsWhatWeWrite) {
  QB_REQUIRE_TOOL("exiftool");
  ScratchDir dir;
  TIOParams p = CameraParams();
  p.EXIF_XPSubject = "subject";
  // The note is made for offset 900, and the position set next must say the same, or its offsets
  // would not lead to its values.
  p.EXIF_MakerNote = MakeNote(NoteKinds()[0], false, 900);
  p.EXIF_MakerNotePosition = 900;

  TPxBitmap small;
  small.Allocate(16, 12, px24RGB);
  TPxMemoryStream thumbnail;
  TIOParams jpegParams;
  bool jpegFailed = false;
  TProgressRec jpegProgress(jpegFailed);
  WriteJpeg(thumbnail, small, jpegParams, jpegProgress);
  ASSERT_FALSE(jpegFailed);
  const std::vector<uint8_t> jpeg(thumbnail.Data(), thumbnail.Data() + thumbnail.Size());

  std::vector<std::filesystem::path> files;
  for (bool little : {true, false}) {
    std::vector<uint8_t> block;
    std::string warning;
    // Only the big-endian block gets the thumbnail, so the little-endian one also covers a block
    // without it.
    ASSERT_TRUE(PxBuildExifBlock(p, little, block, warning, kExifMaxJpegBlock,
                                 little ? std::vector<uint8_t>{} : jpeg))
        << warning;
    files.push_back(dir / (little ? "le.exif" : "be.exif"));
    WriteFile(files.back(), block);
  }
  TPxBitmap bitmap;
  bitmap.Allocate(6, 4, px24RGB);
  TPxMemoryStream tiff;
  bool aborting = false;
  TProgressRec progress(aborting);
  ASSERT_EQ(WriteTIFFPage(tiff, false, &bitmap, progress, p), 1);
  files.push_back(dir / "page.tif");
  WriteFile(files.back(), {tiff.Data(), tiff.Data() + tiff.Size()});

  // One list serves all three files, so the TIFF page has to carry the same values as the bare
  // blocks. The literal of UserComment is split before its "e" because a hex escape would
  // otherwise take that letter as another digit.
  const std::pair<const char*, const char*> expected[] = {
      {"IFD0:Make", "Maker"},
      {"IFD0:Model", "Model X"},
      {"IFD0:Orientation", "6"},
      {"IFD0:Rating", "4"},
      {"IFD0:XPTitle", "T\xC3\xADtulo"},
      {"IFD0:WhitePoint", "0.3127 0.329"},
      {"IFD0:YCbCrPositioning", "2"},
      {"ExifIFD:FNumber", "2.8"},
      {"ExifIFD:ExposureTime", "0.004"},
      {"ExifIFD:ExposureCompensation", "-0.666666666666667"},
      {"ExifIFD:BrightnessValue", "-1.5"},
      {"ExifIFD:ISO", "100 200"},
      {"ExifIFD:ExifImageWidth", "70000"},
      {"ExifIFD:ExifVersion", "0231"},
      {"ExifIFD:SubjectArea", "10 20 30"},
      {"ExifIFD:UserComment", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
      {"ExifIFD:LensModel", "50mm f/1.8"},
      {"ExifIFD:FileSource", "3"},
      {"InteropIFD:InteropIndex", "R98"},
      {"InteropIFD:InteropVersion", "0100"},
      {"GPS:GPSVersionID", "2 3 0 0"},
      {"GPS:GPSLatitudeRef", "N"},
      {"GPS:GPSLatitude", "48.8581944444444"},
      {"GPS:GPSLongitude", "2.29451388888889"},
      {"GPS:GPSAltitudeRef", "1"},
      {"GPS:GPSAltitude", "35.5"},
      {"GPS:GPSTimeStamp", "07:08:09.5"},
      {"GPS:GPSDestLongitude", "151.208333333333"},
      {"GPS:GPSMapDatum", "WGS-84"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const CommandResult v = RunCommand("exiftool -validate -warning -error -a " + ShellQuote(file.string()));
    EXPECT_EQ(v.exitCode, 0) << v.output;
    EXPECT_EQ(v.output.find("Error"), std::string::npos) << v.output;
    // Finding "Validate" in the output shows that the validation reported something; empty output
    // would pass the check for "Error" as well.
    EXPECT_NE(v.output.find("Validate"), std::string::npos) << v.output;
    const auto values = ExiftoolValues(file);
    for (const auto& [tag, value] : expected) ExpectValue(values, tag, value);
    if (file.filename() == "be.exif") {
      // Compression 6 marks a JPEG thumbnail, and its length must be exactly that of the encoded
      // stream.
      ExpectValue(values, "IFD1:Compression", "6");
      ExpectValue(values, "IFD1:ThumbnailLength", std::to_string(jpeg.size()));
    }
  }
}

} // namespace
} // namespace pixkit

// Oracle: for the corpus JPEG, PNG and TIFF files, the EXIF values we read agree with exiftool's
// (-n, unconverted numbers) for the tags both know. Differences that are kept on purpose are
// listed in kKnownDifferences and explained in docs/metadata.md.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/pixio.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace {

using namespace pixkit;

// Runs exiftool once over the corpus and compares its table, tag by tag, with what TPixIO reads
// from the same files. Tags() pairs each exiftool name with a function that fetches our value, and
// its order also fixes the order of the command's arguments and of the columns in ExiftoolValues.
// Absent values are nullopt on our side and a dash on exiftool's, so a value that one side lacks
// counts as a difference. Mismatches are gathered over all files and reported together at the end.
struct OracleTag {
  const char* name; // exiftool's group:tag
  bool numeric;
  std::function<std::optional<std::string>(const TIOParams&)> ours; // nullopt when absent
};

std::optional<std::string> Str(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}
// The parameter block marks an absent number with a reserved value that differs by field (-1, 0 or
// -1000), so the caller passes it in. Seventeen digits let the double survive the trip through
// text.
std::optional<std::string> Num(double v, double absent) {
  if (v == absent) return std::nullopt;
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}
double Dms(double d, double m, double s) { return d + m / 60.0 + s / 3600.0; }

const std::vector<OracleTag>& Tags() {
  static const std::vector<OracleTag> tags = {
      {"IFD0:Make", false, [](const TIOParams& p) { return Str(p.EXIF_Make); }},
      {"IFD0:Model", false, [](const TIOParams& p) { return Str(p.EXIF_Model); }},
      {"IFD0:Software", false, [](const TIOParams& p) { return Str(p.EXIF_Software); }},
      {"IFD0:Artist", false, [](const TIOParams& p) { return Str(p.EXIF_Artist); }},
      {"IFD0:Copyright", false, [](const TIOParams& p) { return Str(p.EXIF_Copyright); }},
      {"IFD0:ModifyDate", false, [](const TIOParams& p) { return Str(p.EXIF_DateTime); }},
      {"IFD0:XPTitle", false, [](const TIOParams& p) { return Str(p.EXIF_XPTitle); }},
      {"IFD0:Rating", true, [](const TIOParams& p) { return Num(p.EXIF_XPRating, -1); }},
      {"ExifIFD:DateTimeOriginal", false, [](const TIOParams& p) { return Str(p.EXIF_DateTimeOriginal); }},
      {"ExifIFD:CreateDate", false, [](const TIOParams& p) { return Str(p.EXIF_DateTimeDigitized); }},
      {"ExifIFD:ExposureTime", true, [](const TIOParams& p) { return Num(p.EXIF_ExposureTime(), -1); }},
      {"ExifIFD:FNumber", true, [](const TIOParams& p) { return Num(p.EXIF_FNumber(), -1); }},
      {"ExifIFD:ExposureProgram", true, [](const TIOParams& p) { return Num(p.EXIF_ExposureProgram(), -1); }},
      {"ExifIFD:ISO", true, [](const TIOParams& p) { return Num(p.EXIF_ISOSpeedRatings[0], 0); }},
      {"ExifIFD:ExposureCompensation", true,
       [](const TIOParams& p) { return Num(p.EXIF_ExposureBiasValue(), -1000); }},
      {"ExifIFD:MeteringMode", true, [](const TIOParams& p) { return Num(p.EXIF_MeteringMode(), -1); }},
      {"ExifIFD:Flash", true, [](const TIOParams& p) { return Num(p.EXIF_Flash(), -1); }},
      {"ExifIFD:FocalLength", true, [](const TIOParams& p) { return Num(p.EXIF_FocalLength(), -1); }},
      {"ExifIFD:ColorSpace", true, [](const TIOParams& p) { return Num(p.EXIF_ColorSpace(), -1); }},
      {"ExifIFD:ExifImageWidth", true, [](const TIOParams& p) { return Num(p.EXIF_ExifImageWidth(), 0); }},
      {"ExifIFD:ExifImageHeight", true, [](const TIOParams& p) { return Num(p.EXIF_ExifImageHeight(), 0); }},
      {"ExifIFD:WhiteBalance", true, [](const TIOParams& p) { return Num(p.EXIF_WhiteBalance, -1); }},
      {"ExifIFD:LensModel", false, [](const TIOParams& p) { return Str(p.EXIF_LensModel); }},
      {"GPS:GPSLatitudeRef", false, [](const TIOParams& p) { return Str(p.EXIF_GPSLatitudeRef); }},
      {"GPS:GPSLatitude", true,
       [](const TIOParams& p) {
         // Degrees, minutes and seconds become decimal degrees as exiftool -n prints them: 45, 30,
         // 15.3 gives 45 + 0.5 + 0.00425 = 45.50425. The hemisphere stays in the Ref tag, so no
         // sign is added.
         return Num(Dms(p.EXIF_GPSLatitudeDegrees, p.EXIF_GPSLatitudeMinutes, p.EXIF_GPSLatitudeSeconds), 0);
       }},
      {"GPS:GPSLongitude", true,
       [](const TIOParams& p) {
         return Num(Dms(p.EXIF_GPSLongitudeDegrees, p.EXIF_GPSLongitudeMinutes, p.EXIF_GPSLongitudeSeconds), 0);
       }},
      {"GPS:GPSAltitude", true, [](const TIOParams& p) { return Num(p.EXIF_GPSAltitude, 0); }},
      {"InteropIFD:InteropIndex", false, [](const TIOParams& p) { return Str(p.EXIF_InteropIndex); }},
  };
  return tags;
}

// "file|tag" pairs where we knowingly differ (see docs/metadata.md).
const std::set<std::string> kKnownDifferences = {
    "pport_g4.tif|IFD0:Make", // a Latin-1 byte: we give it as UTF-8, exiftool as the raw byte
};

// exiftool drops trailing spaces of texts; we keep the value as stored.
std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Allows an error of 1e-6 up to magnitude 1 and a relative 1e-6 above it, so 4000 may be off by
// 0.004. Text with no leading number matches nothing; anything after the number is ignored.
bool SameNumber(const std::string& a, const std::string& b) {
  char* end = nullptr;
  const double x = std::strtod(a.c_str(), &end);
  if (end == a.c_str()) return false;
  const double y = std::strtod(b.c_str(), &end);
  if (end == b.c_str()) return false;
  return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
}

// exiftool's values for every file: file path -> tag values in Tags() order ("-" when absent).
std::map<std::string, std::vector<std::string>> ExiftoolValues(const std::vector<std::filesystem::path>& files) {
  // -T prints one tab-separated row per file with a dash for a missing tag, and -n keeps the
  // numbers unconverted. FilePath comes first, so column 0 identifies the row.
  std::string cmd = "exiftool -n -T -m -q -q -charset filename=utf8 -FilePath";
  for (const OracleTag& t : Tags()) cmd += std::string(" -") + t.name;
  for (const auto& f : files) cmd += " " + qbtest::ShellQuote(f.string());
  const qbtest::CommandResult r = qbtest::RunCommand(cmd + " 2>/dev/null");
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cols;
    std::istringstream fields(line);
    for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
    // Expects the path plus one column per tag; other lines are skipped, as their columns could
    // not be matched to Tags() by index.
    if (cols.size() != Tags().size() + 1) continue;
    // The test canonicalises its own paths the same way, so the lookup does not depend on how
    // either side spells them.
    const std::string path = std::filesystem::weakly_canonical(cols[0]).string();
    cols.erase(cols.begin());
    out[path] = std::move(cols);
  }
  return out;
}

TEST(ExifOracle, ValuesMatchExiftool) {
  if (!qbtest::HaveTool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const auto files = qbtest::CorpusFiles({".jpg", ".jpeg", ".png", ".tif", ".tiff"});
  if (files.empty()) GTEST_SKIP() << "corpus not found";
  const auto oracle = ExiftoolValues(files);
  // Without this, a failed exiftool run would leave nothing to compare and the test would go on
  // with no rows.
  ASSERT_FALSE(oracle.empty());
  int compared = 0, withExif = 0;
  std::vector<std::string> differences;
  for (const auto& file : files) {
    const auto it = oracle.find(std::filesystem::weakly_canonical(file).string());
    if (it == oracle.end()) continue;
    TPixIO io;
    // Files we cannot read are left out here; this test is about values, not about opening files.
    if (!io.ParamsFromFile(file, false)) continue;
    const TIOParams& p = io.Params();
    withExif += p.EXIF_HasEXIFData;
    for (size_t i = 0; i < Tags().size(); ++i) {
      const OracleTag& tag = Tags()[i];
      const std::string& theirs = it->second[i];
      const std::optional<std::string> ours = tag.ours(p);
      const bool theyHave = theirs != "-" && !theirs.empty(); // an empty text is no value
      if (!theyHave && !ours) continue;
      ++compared;
      // Both sides must have the value. Numbers are compared with a tolerance because their
      // printed digits can differ; only our text is trimmed.
      bool same = theyHave && ours && (tag.numeric ? SameNumber(*ours, theirs) : TrimRight(*ours) == theirs);
      if (same) continue;
      const std::string key = file.filename().string() + "|" + tag.name;
      if (kKnownDifferences.count(key)) continue;
      differences.push_back(key + ": ours=" + (ours ? *ours : "(absent)") + " exiftool=" + theirs);
    }
  }
  std::string all;
  for (const auto& d : differences) all += d + "\n";
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences:\n" << all;
  // Keeps the test from passing when hardly any file was read or matched with a row.
  EXPECT_GT(withExif, 10);
  std::printf("compared %d values, %d files with EXIF\n", compared, withExif);
}

} // namespace

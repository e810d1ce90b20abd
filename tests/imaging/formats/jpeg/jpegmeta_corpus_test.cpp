// Every corpus JPEG and PNG with metadata, read by us and saved as JPEG and as PNG: exiftool
// validates what we wrote without an error, and every warning it gives is either one it also
// gives for the source file, a tag the source did not have either ("Missing required ..."), or
// about an XMP packet carried as it was.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;

// exiftool's validation of each file: path -> its Warning and Error lines.
std::map<std::string, std::vector<std::string>> Validate(const std::vector<fs::path>& files) {
  std::string cmd = "exiftool -validate -warning -error -a -s";
  for (const fs::path& f : files) cmd += " " + qbtest::ShellQuote(f.string());
  const auto r = qbtest::RunCommand(cmd);
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream lines(r.output);
  std::string line, current;
  if (files.size() == 1) current = files[0].string();
  while (std::getline(lines, line)) {
    if (line.rfind("======== ", 0) == 0) {
      current = line.substr(9);
      continue;
    }
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos || current.empty()) continue;
    const std::string tag = line.substr(0, line.find(' '));
    if (tag == "Warning" || tag == "Error")
      out[current].push_back(tag + ": " + line.substr(colon + 3));
  }
  return out;
}

bool HasMetadata(const TIOParams& p) {
  return p.EXIF_HasEXIFData || !p.XMP_Info.empty() || !p.IPTC_Info.empty() ||
         !p.InputICCProfile.empty();
}

TEST(MetadataCorpus, WhatWeWriteValidates) {
  QB_REQUIRE_TOOL("exiftool");
  const auto sources = qbtest::CorpusFiles({".jpg", ".jpeg", ".png"});
  if (sources.empty()) GTEST_SKIP() << "corpus not found";
  qbtest::ScratchDir dir;
  std::vector<fs::path> written, all;
  std::map<std::string, std::string> sourceOf;
  for (const fs::path& source : sources) {
    TPixIO io;
    if (!io.LoadFromFile(source, true) || io.Aborting() || !HasMetadata(io.Params())) continue;
    if (int64_t(io.PxBitmap()->Width()) * io.PxBitmap()->Height() > 4096 * 4096) continue;
    const TIOParams read = io.Params();
    for (const char* ext : {".jpg", ".png"}) {
      const fs::path out = dir / (std::to_string(written.size()) + ext);
      io.Params().Assign(read);
      io.SaveToFile(out);
      ASSERT_FALSE(io.Aborting()) << source << " -> " << ext << ": " << io.LastFailure().Describe();
      written.push_back(out);
      sourceOf[out.string()] = source.string();
    }
    all.push_back(source);
  }
  ASSERT_FALSE(written.empty()) << "no corpus file with metadata";
  all.insert(all.end(), written.begin(), written.end());
  const auto results = Validate(all);
  for (const fs::path& out : written) {
    const std::string& source = sourceOf[out.string()];
    const auto theirsIt = results.find(source);
    const std::set<std::string> inSource =
        theirsIt == results.end()
            ? std::set<std::string>{}
            : std::set<std::string>(theirsIt->second.begin(), theirsIt->second.end());
    const auto oursIt = results.find(out.string());
    if (oursIt == results.end()) continue;
    for (const std::string& message : oursIt->second) {
      EXPECT_EQ(message.rfind("Error", 0), std::string::npos)
          << source << " as " << out.extension() << ": " << message;
      const bool missingTag = message.find("Missing required") != std::string::npos;
      // The XMP packet is carried as it was read; a PNG's may come without the wrapper that
      // JPEG readers expect.
      const bool carried = message == "Warning: [minor] XMP is missing xpacket wrapper";
      EXPECT_TRUE(missingTag || carried || inSource.count(message))
          << source << " as " << out.extension() << ": " << message;
    }
  }
}

} // namespace
} // namespace pixkit

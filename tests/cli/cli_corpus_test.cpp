// quiverbook-cli over the public corpus: every file ends with exit 0 or 1, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/qbtest.h"

namespace {

TEST(CliCorpus, InfoAndFramesNeverCrash) {
  auto files = qbtest::CorpusFiles({".bmp", ".dib", ".gif", ".ico", ".cur", ".png", ".jpg", ".tif",
                                    ".tiff", ".tga", ".pcx", ".ppm", ".pgm", ".pbm", ".pnm"});
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  for (const auto& file : files) {
    for (const char* command : {"info", "frames"}) {
      auto r = qbtest::RunCommand(qbtest::ShellQuote(QB_CLI_PATH) + " " + command + " " +
                                  qbtest::ShellQuote(file.string()) + " >/dev/null");
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1)
          << command << " " << file << " exit " << r.exitCode << ": " << r.output;
    }
  }
}

} // namespace

namespace {

// A batch of up to 200 corpus files converted in parallel gives, file for file, the bytes of
// one conversion at a time, and fails for exactly the files that fail alone.
TEST(CliCorpus, ParallelBatchMatchesOneByOne) {
  auto all = qbtest::CorpusFiles(
      {".bmp", ".gif", ".ico", ".png", ".jpg", ".tif", ".tga", ".pcx", ".ppm", ".pgm", ".pbm"});
  if (all.empty()) GTEST_SKIP() << "corpus not present";
  // Inputs with the same name would write the same output: one of each name.
  std::set<std::string> names;
  std::vector<std::filesystem::path> files;
  for (const auto& file : all)
    if (files.size() < 200 && names.insert(file.stem().string()).second) files.push_back(file);

  qbtest::ScratchDir dir;
  std::filesystem::create_directory(dir / "single");
  std::filesystem::create_directory(dir / "batch");
  const std::string cli = qbtest::ShellQuote(QB_CLI_PATH);
  std::vector<bool> converted;
  for (const auto& file : files) {
    const auto out = dir / "single" / file.filename().replace_extension(".png");
    auto r = qbtest::RunCommand(cli + " convert " + qbtest::ShellQuote(file.string()) + " " +
                                qbtest::ShellQuote(out.string()));
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << file << ": " << r.output;
    converted.push_back(r.exitCode == 0);
  }
  std::string line =
      cli + " convert --to png -j 8 --out-dir " + qbtest::ShellQuote((dir / "batch").string());
  for (const auto& file : files) line += " " + qbtest::ShellQuote(file.string());
  auto r = qbtest::RunCommand(line + " 2>/dev/null");
  const bool anyFailed = std::count(converted.begin(), converted.end(), false) > 0;
  EXPECT_EQ(r.exitCode, anyFailed ? 1 : 0) << r.output;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto name = files[i].filename().replace_extension(".png");
    ASSERT_EQ(std::filesystem::exists(dir / "batch" / name), bool(converted[i])) << files[i];
    if (converted[i])
      EXPECT_EQ(qbtest::ReadFileBytes(dir / "batch" / name),
                qbtest::ReadFileBytes(dir / "single" / name))
          << files[i];
  }
}

} // namespace

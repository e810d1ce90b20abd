// quiverbook-cli over the public corpus: every file ends with exit 0 or 1, never a crash.
#include <gtest/gtest.h>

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

// Shared by the quiverbook-cli tests: running the tool and the small files they feed it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace clitest {

// The shell line that runs quiverbook-cli with Args, each quoted.
inline std::string CliLine(const std::vector<std::string>& args) {
  std::string line = qbtest::ShellQuote(QB_CLI_PATH);
  for (const std::string& a : args) line += " " + qbtest::ShellQuote(a);
  return line;
}

// Runs quiverbook-cli; the output holds stdout and stderr together.
inline qbtest::CommandResult Cli(const std::vector<std::string>& args) {
  return qbtest::RunCommand(CliLine(args));
}

// An icon of three 24-bit entries of one colour, 16, 8 and 4 pixels wide, by our icon writer;
// false when it could not be written.
inline bool WriteThreeEntryIcon(const std::filesystem::path& file, uint32_t colour) {
  pixkit::TPxBitmap square(16, 16, pixkit::px24RGB, colour);
  pixkit::TPixIO io(square);
  for (size_t i = 0; i < 3; ++i) {
    io.Params().ICO_Sizes[i] = {int(16 >> i), int(16 >> i)};
    io.Params().ICO_BitCount[i] = 24;
  }
  io.SaveToFile(file);
  return !io.Aborting();
}

} // namespace clitest

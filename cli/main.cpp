// quiverbook-cli: Pixkit from the command line.
//
//   quiverbook-cli -h | --help | --version | help [COMMAND]      (cmd_help.cpp)
//   quiverbook-cli info [--all] [--json] FILE...                 (cmd_info.cpp)
//   quiverbook-cli formats [--mime]                              (cmd_formats.cpp)
//   quiverbook-cli frames FILE                                   the number of frames or pages
//   quiverbook-cli convert ...                                   (cmd_convert.cpp)
//   quiverbook-cli unpack IN OUTPATTERN                          (cmd_unpack.cpp)
//   quiverbook-cli pack OUT.tif IN...                            (pack.cpp)
//
// Exit status: 0 success, 1 the load or save failed (one line on stderr with the reason), 2 bad
// usage. "frames" fails like "info" for a file it cannot load or does not recognise.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "pack.h" // pack OUT.tif IN...

#ifdef QB_HAVE_CAPTURE
int RunCapture(const std::vector<std::string>& args); // capture_command.cpp
#endif

namespace {

using namespace pixkit;

using qbcli::Fail;
using qbcli::kExitFailed;
using qbcli::kExitOk;

// The command whose arguments are being read, for the usage hint.
std::string gCommand;

int Usage(const std::string& problem) {
  return qbcli::UsageError(gCommand, problem);
}

bool IsReadableRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Loads file (frame ImageIndex) with content detection; false after printing why it failed.
bool Load(TPixIO& io, const std::filesystem::path& file) {
  std::string why = qbcli::LoadWithReason(io, file);
  if (why.empty()) return true;
  Fail(why);
  return false;
}

// The count is printed only for a file whose first frame loads: a file that is not recognised,
// or that cannot be read, fails with the reason.
int Frames(const std::filesystem::path& file) {
  if (!IsReadableRegularFile(file)) return Fail("cannot open " + file.string());
  TPixIO io;
  if (!Load(io, file)) return kExitFailed;
  std::cout << std::max(CountFileFrames(file), 1) << "\n";
  return kExitOk;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  gCommand = command;
  if (command == "-h" || command == "--help" || command == "help") return qbcli::RunHelp(args);
  if (command == "--version") {
    std::cout << "quiverbook-cli " << qbcli::Version() << "\n";
    return kExitOk;
  }
  if (command == "info") return qbcli::RunInfo(args);
  if (command == "formats") return qbcli::RunFormats(args);
  if (command == "frames") {
    if (args.size() != 2) return Usage("frames takes one file");
    return Frames(args[1]);
  }
  if (command == "convert") return qbcli::RunConvert(args);
  if (command == "unpack") return qbcli::RunUnpack(args);
  if (command == "pack") return qbcli::RunPack(args);
#ifdef QB_HAVE_CAPTURE
  if (command == "capture") return RunCapture(args);
#endif
  return Usage("unknown command: " + command);
}

} // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    return Fail(e.what());
  } catch (...) {
    return Fail("unexpected error");
  }
}

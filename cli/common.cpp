// quiverbook-cli: failure lines and loading, shared by the commands.
#include <algorithm>
#include <iostream>
#include <system_error>

#include "cli.h"
#include "io/pixio.h"

namespace qbcli {

using namespace pixkit;

int Fail(const std::string& reason) {
  std::cerr << "quiverbook-cli: " << reason << "\n";
  return kExitFailed;
}

std::string ReasonOf(const TPixIO& io, const char* fallback) {
  const TPxFailure& failure = io.LastFailure();
  std::string reason = failure.Failed() ? failure.Describe() : fallback;
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  return reason;
}

std::string LoadWithReason(TPixIO& io, const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return "cannot open " + file.string();
  if (io.LoadFromFile(file, true) && !io.Aborting()) return {};
  return "cannot load " + file.string() + ": " + ReasonOf(io, "unsupported format or damaged data");
}

} // namespace qbcli

// quiverbook-cli: failure lines and loading, shared by the commands.
#include <algorithm>
#include <charconv>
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

// Gives the recorded failure when there is one, otherwise the caller's fallback. Line feeds become
// spaces so that the reason stays on one line of stderr.
std::string ReasonOf(const TPixIO& io, const char* fallback) {
  const TPxFailure& failure = io.LastFailure();
  std::string reason = failure.Failed() ? failure.Describe() : fallback;
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  return reason;
}

// An empty result means success, so callers test why.empty().
std::string LoadWithReason(TPixIO& io, const std::filesystem::path& file) {
  std::error_code ec;
  // With the error_code argument is_regular_file returns false instead of throwing, so a missing
  // path and a directory both end here.
  if (!std::filesystem::is_regular_file(file, ec)) return "cannot open " + file.string();
  if (io.LoadFromFile(file, true) && !io.Aborting()) return {};
  return "cannot load " + file.string() + ": " + ReasonOf(io, "unsupported format or damaged data");
}

// Only a system_error becomes a returned reason; any other exception passes on to the caller.
std::string SaveWithReason(TPixIO& io, const std::filesystem::path& file) {
  try {
    io.SaveToFile(file);
  } catch (const std::system_error& e) {
    // The file could not be created or replaced: the reason is the system's.
    return "cannot save " + file.string() + ": " + ReasonOf(io, e.what());
  }
  // A save can also fail without throwing, so Aborting() is checked before the warnings are
  // printed and success is returned.
  if (io.Aborting())
    return "cannot save " + file.string() + ": " +
           ReasonOf(io, "the format cannot be written or the image does not fit it");
  PrintWarnings(io, file.string());
  return {};
}

void PrintWarnings(const TPixIO& io, const std::string& target) {
  for (const std::string& warning : io.LastWarnings())
    std::cerr << "quiverbook-cli: warning: " << target << ": " << warning << "\n";
}

// The whole text must be one number: "12x" stops before the end and fails, as do "", "+5" and "
// 5". The range is tested after value has been written, so value means something only when the
// result is true.
bool ParseNumber(const std::string& text, long long low, long long high, long long& value) {
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && next == end && value >= low && value <= high;
}

} // namespace qbcli

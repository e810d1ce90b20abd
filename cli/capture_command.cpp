// quiverbook-cli capture OUT [--source screen|primary|window|client] [--cursor] [--delay MS]
//
// Captures the X screen with TPixIO::CaptureFromScreen and saves it in OUT's format. The delay
// (milliseconds, default 0) is waited first; a delay that is not an integer counts as 500 ms,
// a negative one is refused. Exit status: 0 captured and saved, 1 the capture or the save
// failed (the reason on stderr), 2 bad usage.
#ifdef QB_HAVE_CAPTURE

#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/x11screen.h"
#include "io/pixio.h"

using namespace pixkit;

namespace {

constexpr int kCaptureOk = 0, kCaptureFailed = 1, kCaptureUsage = 2;
constexpr int kDefaultDelayMs = 500; // for a delay that is not an integer

const char* const kCaptureUsageText =
    "usage: quiverbook-cli capture OUT [--source screen|primary|window|client] [--cursor] "
    "[--delay MS]\n";

int CaptureUsage(const std::string& problem) {
  std::cerr << "quiverbook-cli: " << problem << "\n" << kCaptureUsageText;
  return kCaptureUsage;
}

std::optional<TPxCSSource> ParseSource(const std::string& name) {
  const std::pair<const char*, TPxCSSource> sources[] = {{"screen", pxcsScreen},
                                                         {"primary", pxcsPrimary},
                                                         {"window", pxcsForegroundWindow},
                                                         {"client", pxcsForegroundWindowClient}};
  for (auto [n, s] : sources)
    if (name == n) return s;
  return std::nullopt;
}

// The delay in milliseconds; text that is not a whole integer counts as the default.
long long ParseDelay(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || next != end) return kDefaultDelayMs;
  return value;
}

struct CaptureRequest {
  std::filesystem::path out;
  TPxCSSource source = pxcsScreen;
  bool cursor = false;
  long long delayMs = 0;
};

// Fills Request from the arguments after "capture"; an empty string or the usage problem.
std::string ParseCaptureArgs(const std::vector<std::string>& args, CaptureRequest& request) {
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--cursor") {
      request.cursor = true;
    } else if (args[i] == "--source") {
      if (i + 1 >= args.size()) return "--source needs screen, primary, window or client";
      std::optional<TPxCSSource> source = ParseSource(args[++i]);
      if (!source) return "unknown capture source: " + args[i];
      request.source = *source;
    } else if (args[i] == "--delay") {
      if (i + 1 >= args.size()) return "--delay needs a number of milliseconds";
      request.delayMs = ParseDelay(args[++i]);
      if (request.delayMs < 0) return "delay out of range: " + args[i];
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 1) return "capture takes one output file";
  request.out = files[0];
  return {};
}

} // namespace

int RunCapture(const std::vector<std::string>& args) {
  CaptureRequest request;
  if (std::string problem = ParseCaptureArgs(args, request); !problem.empty())
    return CaptureUsage(problem);
  std::this_thread::sleep_for(std::chrono::milliseconds(request.delayMs));

  TX11Screen screen;
  PxSetScreenHost(&screen);
  TPixIO io;
  bool captured = io.CaptureFromScreen(request.source, request.cursor ? 0 : -1, 0);
  PxSetScreenHost(nullptr);
  if (!captured) {
    std::cerr << "quiverbook-cli: capture failed: " << io.CaptureFailure() << "\n";
    return kCaptureFailed;
  }
  io.SaveToFile(request.out);
  if (io.Aborting()) {
    std::cerr << "quiverbook-cli: cannot save " << request.out.string()
              << ": the format cannot be written\n";
    return kCaptureFailed;
  }
  return kCaptureOk;
}

#endif // QB_HAVE_CAPTURE

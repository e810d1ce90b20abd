// quiverbook-cli: Pixkit from the command line.
//
//   quiverbook-cli -h | --help | --version | help [COMMAND]      (cmd_help.cpp)
//   quiverbook-cli info [--all] [--json] FILE...                 (cmd_info.cpp)
//   quiverbook-cli formats [--mime]                              (cmd_formats.cpp)
//   quiverbook-cli frames FILE                  the number of frames or pages
//   quiverbook-cli convert IN OUT [--frame N] [--resize WxH[:FILTER]]
//                  [--compress none|lzw|packbits|deflate|jpeg|g3|g4] [--quality N]
//   quiverbook-cli pack OUT.tif IN...          every frame of the inputs as one multi-page TIFF
//                                               load (frame N), optionally resample, and save in
//                                               OUT's format. A side of 0 follows the other
//                                               side's proportion; FILTER is none (default),
//                                               triangle, bicubic, lanczos3 or mitchell.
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
#include "pack.h"

#ifdef QB_HAVE_CAPTURE
int RunCapture(const std::vector<std::string>& args); // capture_command.cpp
#endif

namespace {

using namespace pixkit;

using qbcli::Fail;
using qbcli::kExitFailed;
using qbcli::kExitOk;
using qbcli::ReasonOf;

// The command whose arguments are being read, for the usage hint.
std::string gCommand;

int Usage(const std::string& problem) {
  return qbcli::UsageError(gCommand, problem);
}

// A frame number: decimal digits only.
std::optional<int> ParseFrame(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(text);
}

// A size and filter of --resize: "WxH" or "WxH:FILTER".
struct ResizeRequest {
  int width = 0, height = 0;
  TResampleFilter filter = rfNone;
};

std::optional<int> ParseSide(const std::string& text) {
  std::optional<int> n = ParseFrame(text);
  if (!n || *n > PxMaxImageSide()) return std::nullopt;
  return n;
}

std::optional<ResizeRequest> ParseResize(const std::string& text) {
  ResizeRequest r;
  std::string size = text;
  if (const size_t colon = text.find(':'); colon != std::string::npos) {
    size = text.substr(0, colon);
    const std::string name = text.substr(colon + 1);
    const std::pair<const char*, TResampleFilter> filters[] = {{"none", rfNone},
                                                               {"triangle", rfTriangle},
                                                               {"bicubic", rfBicubic},
                                                               {"lanczos3", rfLanczos3},
                                                               {"mitchell", rfMitchell}};
    bool known = false;
    for (auto [n, f] : filters)
      if (name == n) r.filter = f, known = true;
    if (!known) return std::nullopt;
  }
  const size_t x = size.find('x');
  if (x == std::string::npos) return std::nullopt;
  std::optional<int> w = ParseSide(size.substr(0, x)), h = ParseSide(size.substr(x + 1));
  if (!w || !h || (*w == 0 && *h == 0)) return std::nullopt;
  // 0 follows the other side's proportion (the resampler's -1).
  r.width = *w == 0 ? -1 : *w;
  r.height = *h == 0 ? -1 : *h;
  return r;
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

int Convert(const std::filesystem::path& in, const std::filesystem::path& out, int frame,
            const std::optional<ResizeRequest>& resize, const qbcli::TTiffOptions& tiff) {
  if (!IsReadableRegularFile(in)) return Fail("cannot open " + in.string());
  TPixIO io;
  io.Params().SetImageIndex(frame);
  if (!Load(io, in)) return kExitFailed;
  if (resize) io.PxBitmap()->Resample(resize->width, resize->height, resize->filter);
  qbcli::ApplyTiffOptions(tiff, io.Params());
  try {
    io.SaveToFile(out);
  } catch (const std::system_error& e) {
    // The file could not be created or replaced: the reason is the system's.
    return Fail("cannot save " + out.string() + ": " + ReasonOf(io, e.what()));
  }
  if (io.Aborting())
    return Fail("cannot save " + out.string() + ": " +
                ReasonOf(io, "the format cannot be written or the image does not fit it"));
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
  if (command == "convert") {
    std::vector<std::string> files;
    int frame = 0;
    std::optional<ResizeRequest> resize;
    qbcli::TTiffOptions tiff;
    for (size_t i = 1; i < args.size(); ++i) {
      if (qbcli::IsTiffOption(args[i])) {
        std::string error;
        if (!qbcli::ParseTiffOption(args, i, tiff, error)) return Usage(error);
      } else if (args[i] == "--frame") {
        if (i + 1 >= args.size()) return Usage("--frame needs a number");
        std::optional<int> n = ParseFrame(args[++i]);
        if (!n) return Usage("bad frame number: " + args[i]);
        frame = *n;
      } else if (args[i] == "--resize") {
        if (i + 1 >= args.size()) return Usage("--resize needs WxH[:FILTER]");
        resize = ParseResize(args[++i]);
        if (!resize) return Usage("bad size or filter: " + args[i]);
      } else {
        files.push_back(args[i]);
      }
    }
    if (files.size() != 2) return Usage("convert takes an input and an output file");
    return Convert(files[0], files[1], frame, resize, tiff);
  }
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

// quiverbook-cli unpack IN OUTPATTERN
//
// Every frame or page of IN to its own file: OUTPATTERN holds exactly one %d conversion
// (optionally %0Nd or %Nd, N up to 9), which becomes the frame number counted from 0, as in
// frame_%03d.png; "%%" stands for a percent sign. Any other conversion is refused before
// anything is read, so the pattern never reaches printf unchecked. The files are written in the
// format of the pattern's extension; a frame that fails is reported and the others are still
// written.
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "formats/gif/gifcodec.h"
#include "io/pixio.h"
#include "io/pixio_formats.h"
#include "io/pixio_multi.h"
#include "model/tioparams.h"
#include "progress.h"

namespace qbcli {

using namespace pixkit;

namespace {

// The pattern split around its one number conversion: Prefix, the width (0: as wide as
// needed), whether to pad with zeros, and Suffix, with "%%" already turned into "%".
struct FramePattern {
  std::string prefix, suffix;
  int width = 0;
  bool zeros = false;

  std::string Name(int frame) const {
    char number[32];
    std::snprintf(number, sizeof number, zeros ? "%0*d" : "%*d", width, frame);
    return prefix + number + suffix;
  }
};

// The pattern, or the problem with it.
std::optional<FramePattern> ParsePattern(const std::string& text, std::string& problem) {
  FramePattern p;
  bool seen = false;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string& part = seen ? p.suffix : p.prefix;
    if (text[i] != '%') {
      part += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (j < text.size() && text[j] == '0') p.zeros = true, ++j;
    const size_t digits = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j - digits > 1 || j >= text.size() || text[j] != 'd') {
      problem = "the pattern allows only %d, %Nd or %0Nd (N from 1 to 9) and %%: " + text;
      return std::nullopt;
    }
    if (seen) {
      problem = "the pattern holds more than one %d: " + text;
      return std::nullopt;
    }
    seen = true;
    p.width = j > digits ? text[digits] - '0' : 0;
    i = j;
  }
  if (!seen) {
    problem = "the pattern needs one %d for the frame number (frame_%03d.png): " + text;
    return std::nullopt;
  }
  return p;
}

} // namespace

int RunUnpack(const std::vector<std::string>& args) {
  if (args.size() != 3) return UsageError("unpack", "unpack takes an input file and a pattern");
  const std::filesystem::path in = args[1];
  std::string problem;
  std::optional<FramePattern> pattern = ParsePattern(args[2], problem);
  if (!pattern) return UsageError("unpack", problem);
  if (SaveFileTypeOf(pattern->Name(0)) == ioUnknown)
    return UsageError("unpack", "cannot write the format of " + pattern->Name(0));

  TPixIO first;
  if (std::string why = LoadWithReason(first, in); !why.empty()) return Fail(why);
  int frames = 1;
  try {
    frames = std::max(CountFileFrames(in), 1);
  } catch (const std::system_error& e) {
    return Fail("cannot open " + in.string() + ": " + e.what());
  }

  Progress progress(frames, "frames");
  bool failed = false;
  TPxGifFrameCache gifFrames; // a GIF's frames are read in one pass, each from the one before
  for (int k = 0; k < frames; ++k) {
    TPixIO io;
    io.GifFrameCache = &gifFrames;
    std::string why;
    if (k == 0) {
      why = SaveWithReason(first, pattern->Name(0));
    } else {
      io.Params().SetImageIndex(k);
      why = LoadWithReason(io, in);
      if (why.empty())
        why = SaveWithReason(io, pattern->Name(k));
      else
        why += " (frame " + std::to_string(k) + ")";
    }
    if (!why.empty()) {
      failed = true;
      progress.Message("quiverbook-cli: " + why);
    }
    progress.Step();
  }
  return failed ? kExitFailed : kExitOk;
}

} // namespace qbcli

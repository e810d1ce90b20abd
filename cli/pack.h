// quiverbook-cli: the TIFF options of convert and the pack command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/tioparams.h"

namespace qbcli {

struct TTiffOptions {
  std::optional<pixkit::TIOTIFFCompression> Compression;
  std::optional<int> Quality;
  std::optional<int> PngLevel; // --compress 0..9: the deflate level of PNG files
  bool Lossless = false;       // --lossless: WebP files
};

bool IsTiffOption(const std::string& Arg);
// Reads the option at Args[I] and its value (I moves past it); false with Error on bad usage.
// --quality is also the WebP quality; --lossless (no value) makes WebP files lossless.
bool ParseTiffOption(const std::vector<std::string>& Args, size_t& I, TTiffOptions& Options,
                     std::string& Error);
void ApplyTiffOptions(const TTiffOptions& Options, pixkit::TIOParams& Params);
// pack OUT IN... [--delay MS|--delays LIST] [--loop N|none] [--sizes LIST] [--compress C]: every
// frame of the inputs, in order, as one multi-page TIFF, animated GIF, PNG or WebP, or
// multi-image icon (OUT's extension).
int RunPack(const std::vector<std::string>& Args);

} // namespace qbcli

// quiverbook-cli: TIFF save options of convert, and pack (every frame of the inputs as the pages
// of one TIFF).
#include "pack.h"

#include <iostream>

#include "formats/tiff/tiffhandler.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace qbcli {

using namespace pixkit;

namespace {

int Fail(const std::string& reason) {
  std::cerr << "quiverbook-cli: " << reason << "\n";
  return 1;
}

bool IsTiffName(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".tif" || ext == ".tiff";
}

} // namespace

bool IsTiffOption(const std::string& Arg) {
  return Arg == "--compress" || Arg == "--quality";
}

bool ParseTiffOption(const std::vector<std::string>& Args, size_t& I, TTiffOptions& Options,
                     std::string& Error) {
  const std::string& name = Args[I];
  if (I + 1 >= Args.size()) {
    Error = name == "--compress" ? "--compress needs none, lzw, packbits, deflate, jpeg, g3 or g4"
                                 : "--quality needs a number from 1 to 100";
    return false;
  }
  const std::string& value = Args[++I];
  if (name == "--compress") {
    const std::pair<const char*, TIOTIFFCompression> schemes[] = {
        {"none", ioTIFF_UNCOMPRESSED}, {"lzw", ioTIFF_LZW},   {"packbits", ioTIFF_PACKBITS},
        {"deflate", ioTIFF_ZIP},       {"jpeg", ioTIFF_JPEG}, {"g3", ioTIFF_G3FAX1D},
        {"g4", ioTIFF_G4FAX}};
    for (auto [n, c] : schemes)
      if (value == n) {
        Options.Compression = c;
        return true;
      }
    Error = "unknown compression: " + value;
    return false;
  }
  if (value.empty() || value.size() > 3 ||
      value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 1 ||
      std::stoi(value) > 100) {
    Error = "bad quality: " + value;
    return false;
  }
  Options.Quality = std::stoi(value);
  return true;
}

void ApplyTiffOptions(const TTiffOptions& Options, TIOParams& Params) {
  if (Options.Compression) {
    Params.TIFF_Compression = *Options.Compression;
    // Fax coding stores black and white.
    if (*Options.Compression == ioTIFF_G3FAX1D || *Options.Compression == ioTIFF_G4FAX)
      Params.BitsPerSample = 1, Params.SamplesPerPixel = 1;
  }
  if (Options.Quality) Params.TIFF_JPEGQuality = Params.JPEG_Quality = *Options.Quality;
}

int RunPack(const std::vector<std::string>& Args) {
  if (Args.size() < 3) {
    std::cerr << "quiverbook-cli: pack takes an output file and at least one input\n";
    return 2;
  }
  const std::filesystem::path out = Args[1];
  if (!IsTiffName(out)) {
    std::cerr << "quiverbook-cli: pack writes .tif or .tiff files\n";
    return 2;
  }
  TPxTIFFHandler handler;
  for (size_t i = 2; i < Args.size(); ++i) {
    const std::filesystem::path in = Args[i];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(in, ec)) return Fail("cannot open " + in.string());
    const int frames = std::max(CountFileFrames(in), 1);
    for (int k = 0; k < frames; ++k) {
      TPixIO io;
      io.Params().SetImageIndex(k);
      if (!io.LoadFromFile(in, true) || io.Aborting())
        return Fail("cannot load " + in.string() + " frame " + std::to_string(k));
      if (!handler.InsertPageAsImage(io, handler.PageCount()))
        return Fail("cannot store " + in.string() + " frame " + std::to_string(k) +
                    " as a TIFF page");
    }
  }
  try {
    if (!handler.WriteFile(out, -1))
      return Fail("cannot save " + out.string() + ": the pages do not fit one TIFF");
  } catch (const std::system_error& e) {
    return Fail("cannot save " + out.string() + ": " + e.what());
  }
  return 0;
}

} // namespace qbcli

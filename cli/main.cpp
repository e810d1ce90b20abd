// quiverbook-cli: Pixkit from the command line.
//
//   quiverbook-cli info FILE                    key=value lines about the loaded image
//   quiverbook-cli frames FILE                  the number of frames or pages
//   quiverbook-cli convert IN OUT [--frame N]   load (frame N) and save in OUT's format
//
// Exit status: 0 success, 1 the load or save failed (one line on stderr), 2 bad usage.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace {

using namespace pixkit;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = "usage: quiverbook-cli info FILE\n"
                           "       quiverbook-cli frames FILE\n"
                           "       quiverbook-cli convert IN OUT [--frame N]\n";

int Usage(const std::string& problem) {
  std::cerr << "quiverbook-cli: " << problem << "\n" << kUsage;
  return kExitUsage;
}

int Fail(const std::string& reason) {
  std::cerr << "quiverbook-cli: " << reason << "\n";
  return kExitFailed;
}

const char* PixelFormatName(TPxPixelFormat format) {
  switch (format) {
  case pxNull:
    return "pxNull";
  case px1g:
    return "px1g";
  case px8p:
    return "px8p";
  case px8g:
    return "px8g";
  case px16g:
    return "px16g";
  case px24RGB:
    return "px24RGB";
  case px32f:
    return "px32f";
  case pxCMYK:
    return "pxCMYK";
  case px48RGB:
    return "px48RGB";
  case pxCIELab:
    return "pxCIELab";
  case px32RGB:
    return "px32RGB";
  }
  return "unknown";
}

// A frame number: decimal digits only.
std::optional<int> ParseFrame(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(text);
}

bool IsReadableRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

int Info(const std::filesystem::path& file) {
  if (!IsReadableRegularFile(file)) return Fail("cannot open " + file.string());
  TPixIO io;
  if (!io.LoadFromFile(file, true) || io.Aborting())
    return Fail("cannot load " + file.string() + ": unsupported format or damaged data");
  TIOParams& p = io.Params();
  TPxBitmap& image = *io.PxBitmap();
  std::cout << "FileType=" << p.FileType << "\n"
            << "Width=" << p.Width() << "\n"
            << "Height=" << p.Height() << "\n"
            << "BitsPerSample=" << p.BitsPerSample << "\n"
            << "SamplesPerPixel=" << p.SamplesPerPixel << "\n"
            << "ImageCount=" << p.ImageCount() << "\n"
            << "DpiX=" << p.DpiX << "\n"
            << "DpiY=" << p.DpiY << "\n"
            << "PixelFormat=" << PixelFormatName(image.PixelFormat()) << "\n"
            << "HasAlpha=" << (image.HasAlphaChannel() ? 1 : 0) << "\n";
  return kExitOk;
}

int Frames(const std::filesystem::path& file) {
  if (!IsReadableRegularFile(file)) return Fail("cannot open " + file.string());
  std::cout << CountFileFrames(file) << "\n";
  return kExitOk;
}

int Convert(const std::filesystem::path& in, const std::filesystem::path& out, int frame) {
  if (!IsReadableRegularFile(in)) return Fail("cannot open " + in.string());
  TPixIO io;
  io.Params().SetImageIndex(frame);
  if (!io.LoadFromFile(in, true) || io.Aborting())
    return Fail("cannot load " + in.string() + ": unsupported format or damaged data");
  io.SaveToFile(out);
  if (io.Aborting())
    return Fail("cannot save " + out.string() +
                ": the format cannot be written or the image "
                "does not fit it");
  return kExitOk;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  if (command == "info" || command == "frames") {
    if (args.size() != 2) return Usage(command + " takes one file");
    return command == "info" ? Info(args[1]) : Frames(args[1]);
  }
  if (command == "convert") {
    std::vector<std::string> files;
    int frame = 0;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--frame") {
        if (i + 1 >= args.size()) return Usage("--frame needs a number");
        std::optional<int> n = ParseFrame(args[++i]);
        if (!n) return Usage("bad frame number: " + args[i]);
        frame = *n;
      } else {
        files.push_back(args[i]);
      }
    }
    if (files.size() != 2) return Usage("convert takes an input and an output file");
    return Convert(files[0], files[1], frame);
  }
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

#include "qbtest.h"

#include <fstream>

#include "model/pxbitmaps.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

namespace fs = std::filesystem;

namespace qbtest {

fs::path CorpusDir() {
  fs::path dir = QB_CORPUS_DIR;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  return {};
}

std::vector<fs::path> CorpusFiles(const std::vector<std::string>& extensions) {
  std::vector<fs::path> files;
  fs::path dir = CorpusDir();
  if (dir.empty()) return files;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() /
                 ("qbtest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      fPath = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(fPath, ec);
}

CommandResult RunCommand(const std::string& commandLine) {
  CommandResult result;
  std::string cmd = commandLine + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string PillowPython() {
  static const std::string python = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
      if (RunCommand(std::string(candidate) + " -c 'import PIL'").exitCode == 0)
        return std::string(candidate);
    }
    return std::string();
  }();
  return python;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Bytes ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

Bytes PillowPixels(const fs::path& file, const std::string& mode) {
  if (PillowPython().empty()) return {};
  ScratchDir dir;
  const fs::path out = dir / "pixels";
  const std::string script = "import sys; from PIL import Image; open(sys.argv[2], 'wb')"
                             ".write(Image.open(sys.argv[1]).convert(sys.argv[3]).tobytes())";
  const auto r =
      RunCommand(PillowPython() + " -c " + ShellQuote(script) + " " + ShellQuote(file.string()) +
                 " " + ShellQuote(out.string()) + " " + ShellQuote(mode));
  return r.exitCode == 0 ? ReadFileBytes(out) : Bytes{};
}

Bytes MagickPixels(const fs::path& file, const std::string& map, const std::string& options) {
  ScratchDir dir;
  const fs::path out = dir / "pixels";
  const auto r = RunCommand("/usr/bin/convert " + ShellQuote(file.string()) + " " + options +
                            " -depth 8 " + ShellQuote(map + ":" + out.string()));
  return r.exitCode == 0 ? ReadFileBytes(out) : Bytes{};
}

Bytes RgbBytes(const pixkit::TPxBitmap& image) {
  Bytes out;
  out.reserve(size_t(image.Width()) * size_t(image.Height()) * 3);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const pixkit::TRGB c = image.GetPixels(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

} // namespace qbtest

// Helpers shared by the tests: scratch folders, the optional corpus, external checkers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qbtest {

// The public test-image corpus, or an empty path when it is not present.
std::filesystem::path CorpusDir();

// Every file under the corpus whose extension (lower case, with dot) is in the list.
std::vector<std::filesystem::path> CorpusFiles(const std::vector<std::string>& extensions);

// A fresh folder removed when the object goes away.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return fPath; }
  std::filesystem::path operator/(const std::string& name) const { return fPath / name; }

private:
  std::filesystem::path fPath;
};

struct CommandResult {
  int exitCode = -1;
  std::string output; // stdout and stderr together
};

// Runs a shell command line and collects its output.
CommandResult RunCommand(const std::string& commandLine);

// The Python with Pillow (Debian's /usr/bin/python3), or empty when Pillow is missing.
std::string PillowPython();

// Quotes a string for the shell.
std::string ShellQuote(const std::string& s);

using Bytes = std::vector<uint8_t>;

// The whole content of a file (empty when it cannot be read).
Bytes ReadFileBytes(const std::filesystem::path& path);

// A file decoded by Pillow, converted to Mode ("RGB", "RGBA", "L"), top row first; empty when
// Pillow is missing or cannot read the file.
Bytes PillowPixels(const std::filesystem::path& file, const std::string& mode);

// A file decoded by ImageMagick into 8-bit samples of Map ("rgb", "rgba", "gray"), with extra
// options before the output (e.g. "-auto-orient"); empty when convert fails.
Bytes MagickPixels(const std::filesystem::path& file, const std::string& map,
                   const std::string& options = "");

} // namespace qbtest

namespace pixkit {
class TPxBitmap;
}

namespace qbtest {

// Red, green, blue of every pixel through GetPixels, top row first.
Bytes RgbBytes(const pixkit::TPxBitmap& image);

} // namespace qbtest

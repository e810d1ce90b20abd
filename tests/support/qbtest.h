// Helpers shared by the tests: scratch folders, the optional corpus, external checkers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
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

// Whether a program is installed (an absolute path, or a name looked up on PATH).
bool HaveTool(const std::string& program);

// Skips the current test with a message when a program it needs is missing.
#define QB_REQUIRE_TOOL(program)                                                                   \
  do {                                                                                             \
    if (!qbtest::HaveTool(program)) GTEST_SKIP() << (program) << " is not installed";              \
  } while (0)
#define QB_REQUIRE_PILLOW()                                                                        \
  do {                                                                                             \
    if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow is not installed";                 \
  } while (0)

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

// ---- Decoding with Pillow

// One frame as Pillow decodes it.
struct PeerFrame {
  int index = 0; // frame number (for icons: the entry's place in the file)
  int width = 0, height = 0;
  Bytes pixels;                            // in the requested mode, top row first
  std::map<std::string, std::string> info; // the frame's scalar info items ("duration", ...)
  std::string Info(const std::string& key) const;
};

// A file as Pillow decodes it.
struct PeerImage {
  bool ok = false;        // Pillow read the file (and every frame asked for, icons aside)
  std::string error;      // why not
  std::string mode;       // Pillow's mode of the first frame before conversion ("P", "I;16"...)
  int frameCount = 0;     // frames in the file (icons: directory entries)
  bool hasAlpha = false;  // a frame has an alpha channel or a transparent colour
  bool alphaKnown = true; // false when the alpha cannot be compared (see PillowOptions)
  std::vector<PeerFrame> frames;
  const PeerFrame* Frame(int index) const; // nullptr when that frame was not decoded
};

struct PillowOptions {
  std::string mode = "RGBA"; // "RGBA", "RGB", "L", or "raw" for the file's own mode and bytes
  int maxFrames = 1;         // icons: entries in file order; an entry Pillow refuses is left out
  bool exifTranspose = false;
  bool grey16 = false; // 16-bit grey frames as 16-bit little-endian samples, whatever the mode
  // PNG: RGBA with 16-bit samples cut to their high byte and tRNS colour keys compared at the
  // file's own depth (as our reader does); 16-bit RGB with a key gives alphaKnown = false.
  bool pngSamples = false;
  // libtiff's RGBA conversion (tiff2rgba) instead of Pillow's own reading; files it refuses
  // come back with ok = false (as they do when libtiff's tools are missing).
  bool tiff2rgba = false;
};

// Decodes every file in one Pillow run (fast for a corpus); one result per file, in order.
// Every result has ok = false when Pillow is missing.
std::vector<PeerImage> PillowDecodeAll(const std::vector<std::filesystem::path>& files,
                                       const PillowOptions& options = {});
PeerImage PillowDecode(const std::filesystem::path& file, const PillowOptions& options = {});

} // namespace qbtest

namespace pixkit {
class TPxBitmap;
class TPxMask;
} // namespace pixkit

namespace qbtest {

// ---- Our pixels as bytes, to compare with the peers'

// Red, green, blue of every pixel through GetPixels, top row first.
Bytes RgbBytes(const pixkit::TPxBitmap& image);

// Red, green, blue, alpha of every pixel, top row first. The alpha comes from Mask when given,
// else from the image's alpha channel, else is 255.
Bytes RgbaBytes(const pixkit::TPxBitmap& image, const pixkit::TPxMask* mask = nullptr);

// How two pixel buffers of the same layout are compared.
struct PixelCompare {
  int channels = 4;        // 3 for RGB, 4 for RGBA, 1 for grey
  int tolerance = 0;       // largest difference per sample that still counts as equal
  bool alpha = true;       // RGBA: compare the alpha samples
  bool skipHidden = false; // RGBA: a pixel both sides make fully transparent matches whatever
                           // its colour (what lies under it is never seen)
};

struct PixelDiff {
  int64_t count = 0; // pixels that differ (all of them when the sizes differ)
  std::string first; // the first few differences as text, empty when none
  bool Same() const { return count == 0; }
};

// Compares our pixels with a peer's; Width is the image width in pixels.
PixelDiff ComparePixels(const Bytes& ours, const Bytes& theirs, int width,
                        const PixelCompare& how = {});

} // namespace qbtest

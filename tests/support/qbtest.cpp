/*
 * Lets the tests check images against other decoders: it finds sample files, runs outside programs
 * through the shell, and turns both sides into plain byte buffers for comparison. Decoding with
 * Pillow goes through a scratch folder, where a list of files goes in and a tab-separated listing
 * plus one pixel file per frame come out. Our own bitmaps become bytes in RgbaBytes, with the top
 * row first and no row padding, so ComparePixels can walk the two buffers in step. Most failures
 * come back as empty values or an error text, which callers have to check.
 */
#include "qbtest.h"

#include <fstream>

#include "model/pxbitmaps.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace qbtest {

fs::path CorpusDir() {
  fs::path dir = QB_CORPUS_DIR;
  std::error_code ec;
  // The error_code overload makes a missing folder an empty result instead of an exception.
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
  // Directory iteration has no defined order, so sorting keeps runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() /
                 ("qbtest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // True only when this call made the folder. An existing one gives false and leads to another
    // random name, so the destructor never deletes a folder that somebody else created.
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
  // popen's read pipe carries standard output alone, so error messages are joined to it here.
  std::string cmd = commandLine + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  int status = pclose(pipe);
  // A command ended by a signal has no exit code and gives -1, the same value as when popen fails.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string PillowPython() {
  // The static makes the search run once per process; an empty answer is remembered too, so later
  // calls start no more interpreters.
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
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
    // and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool HaveTool(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

Bytes ReadFileBytes(const fs::path& path) {
  // Opening at the end makes tellg give the file size, hence the seek back to 0 before reading.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  Bytes data(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size));
  // Trims the buffer if fewer bytes arrived than the size promised.
  data.resize(size_t(in.gcount()));
  return data;
}

Bytes PillowPixels(const fs::path& file, const std::string& mode) {
  PillowOptions options;
  options.mode = mode;
  PeerImage image = PillowDecode(file, options);
  return image.ok && !image.frames.empty() ? std::move(image.frames.front().pixels) : Bytes{};
}

Bytes MagickPixels(const fs::path& file, const std::string& map, const std::string& options) {
  ScratchDir dir;
  const fs::path out = dir / "pixels";
  // The map name before the colon selects raw samples as the output format, so the file holds
  // pixels without a header.
  const auto r = RunCommand("/usr/bin/convert " + ShellQuote(file.string()) + " " + options +
                            " -depth 8 " + ShellQuote(map + ":" + out.string()));
  return r.exitCode == 0 ? ReadFileBytes(out) : Bytes{};
}

std::string PeerFrame::Info(const std::string& key) const {
  const auto it = info.find(key);
  return it == info.end() ? std::string() : it->second;
}

const PeerFrame* PeerImage::Frame(int index) const {
  // Searches by the stored index, because a frame that was left out makes positions in the vector
  // differ from frame numbers.
  for (const PeerFrame& f : frames)
    if (f.index == index) return &f;
  return nullptr;
}

namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

} // namespace

std::vector<PeerImage> PillowDecodeAll(const std::vector<fs::path>& files,
                                       const PillowOptions& options) {
  std::vector<PeerImage> results(files.size());
  if (files.empty()) return results;
  if (PillowPython().empty()) {
    for (PeerImage& r : results) r.error = "Pillow is not installed";
    return results;
  }
  ScratchDir dir;
  {
    std::ofstream listing(dir / "files.txt");
    for (const fs::path& f : files) listing << f.string() << "\n";
  }
  std::string command = PillowPython() + " " +
                        ShellQuote(std::string(QB_SOURCE_DIR) + "/tests/support/peer_decode.py") +
                        " " + ShellQuote((dir / "files.txt").string()) + " " +
                        ShellQuote(dir.path().string()) + " --mode " + ShellQuote(options.mode) +
                        " --frames " + std::to_string(options.maxFrames);
  if (options.exifTranspose) command += " --exif-transpose";
  if (options.grey16) command += " --grey16";
  if (options.pngSamples) command += " --png-samples";
  if (options.tiff2rgba) command += " --tiff2rgba";
  const CommandResult run = RunCommand(command);
  std::ifstream listing(dir / "listing.tsv");
  // A failed run marks the whole batch as failed, with the script's output as the reason for each
  // file.
  if (run.exitCode != 0 || !listing) {
    for (PeerImage& r : results) r.error = "peer_decode.py failed: " + run.output;
    return results;
  }
  std::string line;
  while (std::getline(listing, line)) {
    // Each record starts with its kind and the file's position in the list; short records and
    // positions out of range are ignored.
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() < 3) continue;
    const size_t i = std::stoul(f[1]);
    if (i >= results.size()) continue;
    PeerImage& r = results[i];
    if (f[0] == "error") {
      r.error = f[2];
    } else if (f[0] == "file" && f.size() >= 6) {
      r.ok = true;
      r.mode = f[2];
      r.frameCount = std::stoi(f[3]);
      r.hasAlpha = f[4] == "1";
      r.alphaKnown = f[5] == "1";
    } else if (f[0] == "frame" && f.size() >= 5) {
      PeerFrame frame;
      frame.index = std::stoi(f[2]);
      frame.width = std::stoi(f[3]);
      frame.height = std::stoi(f[4]);
      for (size_t k = 5; k < f.size(); ++k) {
        // Splits at the first equals sign, so a value may contain more of them: "a=b=c" gives key
        // "a" and value "b=c".
        const size_t eq = f[k].find('=');
        if (eq != std::string::npos) frame.info[f[k].substr(0, eq)] = f[k].substr(eq + 1);
      }
      // Pixel files are named by file position and frame number: frame 0 of the third file is
      // "2-0.px".
      frame.pixels = ReadFileBytes(dir / (f[1] + "-" + f[2] + ".px"));
      r.frames.push_back(std::move(frame));
    }
  }
  return results;
}

PeerImage PillowDecode(const fs::path& file, const PillowOptions& options) {
  return PillowDecodeAll({file}, options).front();
}

Bytes RgbBytes(const pixkit::TPxBitmap& image) {
  // Reuses the RGBA conversion and drops each fourth byte, so 8 bytes in become 6 out.
  Bytes rgba = RgbaBytes(image);
  Bytes out(rgba.size() / 4 * 3);
  for (size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
    out[o] = rgba[i];
    out[o + 1] = rgba[i + 1];
    out[o + 2] = rgba[i + 2];
  }
  return out;
}

} // namespace qbtest

namespace qbtest {

// Row by row on the raw rows where the layout is plain (the suites run under the sanitizers
// too, where a call per pixel costs microseconds); GetPixels for every other format.
Bytes RgbaBytes(const pixkit::TPxBitmap& image, const pixkit::TPxMask* mask) {
  using namespace pixkit;
  const int w = image.Width(), h = image.Height();
  Bytes out(size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 4);
  const TPxPixelFormat format = image.PixelFormat();
  // Alpha sits either in the fourth byte of each 32-bit pixel or in a separate bitmap, which is
  // asked for only when it is not packed.
  const bool packedAlpha = format == px32RGB && image.AlphaLocation() == iaRGBA;
  const TPxBitmap* alpha = packedAlpha ? nullptr : image.AlphaChannelOpt();
  TRGB palette[256];
  if (format == px8p)
    for (int i = 0; i < 256; ++i) palette[i] = image.GetPalette(i);
  for (int y = 0; y < h; ++y) {
    uint8_t* o = &out[size_t(y) * size_t(w) * 4];
    const uint8_t* row = image.Scanline(y);
    if (format == px24RGB || format == px32RGB) {
      const int step = format == px24RGB ? 3 : 4;
      // The bound counts pixel bytes only, so padding at the end of a row is never copied.
      for (const uint8_t* p = row; p < row + size_t(w) * size_t(step); p += step, o += 4) {
        // These rows store blue first, so the outer two samples swap places.
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
      }
    } else {
      for (int x = 0; x < w; ++x, o += 4) {
        const TRGB c = format == px8p ? palette[row[x]] : image.GetPixels(x, y);
        o[0] = c.r;
        o[1] = c.g;
        o[2] = c.b;
      }
    }
    // Second pass over the same output row, starting at its first alpha byte. The order of the
    // branches is the precedence: mask, packed alpha, alpha bitmap, then opaque.
    o = &out[size_t(y) * size_t(w) * 4 + 3];
    if (mask) {
      for (int x = 0; x < w; ++x, o += 4) *o = uint8_t(mask->GetPixel(x, y));
    } else if (packedAlpha) {
      for (int x = 0; x < w; ++x, o += 4) *o = row[4 * x + 3];
    } else if (alpha) {
      const uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x, o += 4) *o = a[x];
    } else {
      for (int x = 0; x < w; ++x, o += 4) *o = 255;
    }
  }
  return out;
}

PixelDiff ComparePixels(const Bytes& ours, const Bytes& theirs, int width,
                        const PixelCompare& how) {
  PixelDiff diff;
  const size_t n = size_t(how.channels);
  if (ours.size() != theirs.size() || width <= 0 || ours.size() % (n * size_t(width)) != 0) {
    // The extra 1 keeps the count above zero even for two empty buffers, so Same() cannot report a
    // match here. With 4 channels, 12 bytes against 8 give 3 + 1 = 4.
    diff.count = int64_t(std::max(ours.size(), theirs.size()) / n) + 1;
    diff.first = "sizes differ: " + std::to_string(ours.size()) + " bytes here, " +
                 std::to_string(theirs.size()) + " there";
    return diff;
  }
  if (ours == theirs) return diff; // the usual case, in one pass
  const bool rgba = how.channels == 4;
  const size_t colour = rgba ? 3 : n;
  int shown = 0;
  for (size_t i = 0; i < ours.size(); i += n) {
    const uint8_t* a = &ours[i];
    const uint8_t* b = &theirs[i];
    // With a tolerance of 2, samples 10 and 12 match while 10 and 13 do not.
    auto near = [&](size_t k) { return std::abs(int(a[k]) - int(b[k])) <= how.tolerance; };
    bool same = !rgba || !how.alpha || near(3);
    // The colour check is skipped only when both alpha samples are 0. This looks at alpha even
    // when how.alpha is false.
    if (same && !(rgba && how.skipHidden && a[3] == 0 && b[3] == 0))
      for (size_t k = 0; k < colour; ++k) same = same && near(k);
    if (same) continue;
    // Every differing pixel is counted, but only the first three are described.
    if (++diff.count > 3) continue;
    auto samples = [&](const uint8_t* p) {
      std::string s;
      for (size_t k = 0; k < n; ++k) s += (k ? "," : "") + std::to_string(p[k]);
      return s;
    };
    const size_t pixel = i / n;
    // The pixel number becomes column and row: pixel 13 in an image 5 wide prints as 3,2.
    diff.first += (shown++ ? "; " : "") + std::string("pixel ") +
                  std::to_string(pixel % size_t(width)) + "," +
                  std::to_string(pixel / size_t(width)) + ": ours " + samples(a) + " theirs " +
                  samples(b);
  }
  return diff;
}

} // namespace qbtest

// quiverbook-cli convert: one file to another format, or a batch into a folder.
//
//   convert IN OUT [options]                 IN or OUT may be "-" (standard input or output;
//                                            writing to standard output needs --to)
//   convert --to EXT --out-dir DIR [-j N] [options] FILE...
//                                            each FILE to DIR/NAME.EXT, N at a time (default:
//                                            every core); a failed file does not stop the others
//
// Options: --frame N, --resize WxH[:FILTER], --depth 1|8|24|32, --colors N, --compress C,
// --quality N (see "help convert").
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/pxparallel.h"
#include "cli.h"
#include "io/pixio.h"
#include "io/pixio_formats.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"
#include "ops/quantizer.h"
#include "pack.h"
#include "progress.h"

namespace qbcli {

using namespace pixkit;

namespace {

// A size and filter of --resize: "WxH" or "WxH:FILTER".
struct ResizeRequest {
  int width = 0, height = 0;
  TResampleFilter filter = rfNone;
};

std::optional<int> ParseSide(const std::string& text) {
  long long n = 0;
  if (text.find_first_not_of("0123456789") != std::string::npos ||
      !ParseNumber(text, 0, PxMaxImageSide(), n))
    return std::nullopt;
  return int(n);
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

struct ConvertRequest {
  std::vector<std::string> files;
  int frame = 0;
  std::optional<ResizeRequest> resize;
  int depth = 0;  // 0: as loaded
  int colors = 0; // 0: as loaded
  TTiffOptions tiff;
  std::string to;     // extension of --to, without the dot
  std::string outDir; // batch mode when set
  int jobs = 0;       // 0: every core
  bool verbose = false; // batch: a closing line with the count, the time and the threads used
};

// Reduces the image to a palette of Colors entries (the alpha channel stays).
void ReduceColors(TPxBitmap& image, int colors) {
  TPxBitmap rgb(image);
  rgb.RemoveAlphaChannel();
  if (rgb.PixelFormat() != px24RGB) rgb.SetPixelFormat(px24RGB);
  TPxBitmap indexed(image.Width(), image.Height(), px8p);
  indexed.SetPaletteUsed(colors);
  TPxQuantizer quantizer(rgb, indexed.Palette(), colors);
  PxParallelRows(rgb.Height(), int64_t(rgb.Width()) * 16, [&](int first, int last) {
    for (int y = first; y < last; ++y)
      quantizer.MapRow(reinterpret_cast<const TRGB*>(rgb.Scanline(y)), indexed.Scanline(y),
                       rgb.Width());
  });
  if (image.HasAlphaChannel()) indexed.ReplaceAlphaChannel(image.DetachAlphaChannel());
  image = std::move(indexed);
}

// Changes the image and the parameters the writers follow to Depth bits per pixel.
void SetDepth(TPxBitmap& image, TIOParams& params, int depth) {
  switch (depth) {
  case 1:
    image.RemoveAlphaChannel(true, 0xFFFFFF);
    image.SetPixelFormat(px1g);
    params.BitsPerSample = 1, params.SamplesPerPixel = 1;
    break;
  case 8:
    if (image.PixelFormat() != px8p) ReduceColors(image, 256);
    params.BitsPerSample = 8, params.SamplesPerPixel = 1;
    break;
  case 24:
    image.RemoveAlphaChannel(true, 0xFFFFFF);
    if (image.PixelFormat() != px24RGB) image.SetPixelFormat(px24RGB);
    params.BitsPerSample = 8, params.SamplesPerPixel = 3;
    break;
  case 32:
    if (image.PixelFormat() != px24RGB) image.SetPixelFormat(px24RGB);
    image.AlphaChannel(); // opaque when the image had none
    params.BitsPerSample = 8, params.SamplesPerPixel = 4;
    break;
  }
}

// PNG as the tool writes it: adaptive row filters and deflate level 7, which give files as small
// as other converters' defaults (level 6 is about 2.5 % larger on photographs) in no more time.
// The library's own defaults, no filter at level 5, stay as they are for its other callers.
void SetPngDefaults(TIOParams& params) {
  params.PNG_Filter = ioPNG_FILTER_ALL;
  params.PNG_Compression = 7;
}

void ApplyOptions(const ConvertRequest& request, TPixIO& io) {
  SetPngDefaults(io.Params());
  TPxBitmap& image = *io.PxBitmap();
  if (request.resize)
    image.Resample(request.resize->width, request.resize->height, request.resize->filter);
  if (request.depth) SetDepth(image, io.Params(), request.depth);
  if (request.colors) {
    ReduceColors(image, request.colors);
    io.Params().BitsPerSample = 8, io.Params().SamplesPerPixel = 1;
  }
  ApplyTiffOptions(request.tiff, io.Params());
}

std::vector<uint8_t> ReadStandardInput() {
  std::cin >> std::noskipws;
  std::vector<uint8_t> data;
  char buffer[65536];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0)
    data.insert(data.end(), buffer, buffer + std::cin.gcount());
  return data;
}

// One conversion; "" when it worked, else why not.
std::string ConvertFile(const ConvertRequest& request, const std::string& in,
                        const std::string& out) {
  TPixIO io;
  io.Params().SetImageIndex(request.frame);
  if (in == "-") {
    TPxMemoryStream stream(ReadStandardInput());
    if (!io.LoadFromStream(stream) || io.Aborting())
      return "cannot load standard input: " + ReasonOf(io, "unsupported format or damaged data");
  } else if (std::string why = LoadWithReason(io, in); !why.empty()) {
    return why;
  }
  ApplyOptions(request, io);
  if (out != "-") return SaveWithReason(io, out);

  const TIOFileType type = SaveFileTypeOf("out." + request.to);
  TPxMemoryStream stream;
  io.SaveToStream(stream, type);
  if (io.Aborting())
    return "cannot write " + request.to + " to standard output: " +
           ReasonOf(io, "the format cannot be written or the image does not fit it");
  PrintWarnings(io, "standard output");
  const std::vector<uint8_t>& bytes = stream.Bytes();
  std::cout.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::cout.flush();
  if (!std::cout) return "cannot write to standard output";
  return {};
}

int RunBatch(const ConvertRequest& request) {
  const std::filesystem::path dir = request.outDir;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return Fail("not a folder: " + dir.string());
  // Two inputs with the same name (a.png, a.jpg) would write the same output: the later ones
  // fail instead of replacing the earlier one's result.
  std::vector<std::string> outputs, failures(request.files.size());
  std::map<std::string, size_t> firstUse;
  for (size_t i = 0; i < request.files.size(); ++i) {
    std::filesystem::path name = std::filesystem::path(request.files[i]).filename();
    outputs.push_back((dir / name.replace_extension(request.to)).string());
    if (auto [at, added] = firstUse.emplace(outputs[i], i); !added)
      failures[i] = "cannot convert " + request.files[i] + ": " + outputs[i] +
                    " is already the output of " + request.files[at->second];
  }

  Progress progress(int(request.files.size()), "files");
  std::atomic<bool> anyFailed{false};
  std::atomic<int> failed{0};
  std::mutex threadsLock;
  std::set<std::thread::id> threadsUsed;
  const auto start = std::chrono::steady_clock::now();
  // Files go to the library's worker pool one at a time, so a job never waits for a slow
  // neighbour. Inside a job the row loops of the library run on the job's own thread: the
  // files already keep the cores busy. With one job those loops use every core instead.
  const int jobs = request.jobs ? request.jobs : PxHardwareThreads();
  PxParallelForEach(int64_t(request.files.size()), jobs, [&](int64_t k) {
    const size_t i = size_t(k);
    {
      std::lock_guard<std::mutex> hold(threadsLock);
      threadsUsed.insert(std::this_thread::get_id());
    }
    if (failures[i].empty()) {
      try {
        failures[i] = ConvertFile(request, request.files[i], outputs[i]);
      } catch (const std::exception& e) { // one file's trouble must not end the batch
        failures[i] = "cannot convert " + request.files[i] + ": " + e.what();
      }
    }
    if (!failures[i].empty()) {
      anyFailed = true;
      ++failed;
      progress.Message("quiverbook-cli: " + failures[i]);
    }
    progress.Step();
  });
  if (request.verbose) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[160];
    std::snprintf(line, sizeof line, "%zu files, %d failed, in %.2f s: %d jobs on %zu threads",
                  request.files.size(), failed.load(), seconds, jobs, threadsUsed.size());
    std::cerr << "quiverbook-cli: " << line << "\n";
  }
  return anyFailed ? kExitFailed : kExitOk;
}

// Fills Request from the arguments; "" or the usage problem.
std::string ParseConvertArgs(const std::vector<std::string>& args, ConvertRequest& r) {
  auto value = [&](size_t& i, const char* what) -> const std::string* {
    if (i + 1 >= args.size()) return nullptr;
    (void)what;
    return &args[++i];
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    long long n = 0;
    if (IsTiffOption(a)) {
      std::string error;
      if (!ParseTiffOption(args, i, r.tiff, error)) return error;
    } else if (a == "--frame") {
      const std::string* v = value(i, "N");
      if (!v) return "--frame needs a number";
      if (v->find_first_not_of("0123456789") != std::string::npos ||
          !ParseNumber(*v, 0, 999999999, n))
        return "bad frame number: " + *v;
      r.frame = int(n);
    } else if (a == "--resize") {
      const std::string* v = value(i, "WxH");
      if (!v) return "--resize needs WxH[:FILTER]";
      r.resize = ParseResize(*v);
      if (!r.resize) return "bad size or filter: " + *v;
    } else if (a == "--depth") {
      const std::string* v = value(i, "D");
      if (!v) return "--depth needs 1, 8, 24 or 32";
      if (!ParseNumber(*v, 1, 32, n) || (n != 1 && n != 8 && n != 24 && n != 32))
        return "bad depth: " + *v + " (1, 8, 24 or 32)";
      r.depth = int(n);
    } else if (a == "--colors") {
      const std::string* v = value(i, "N");
      if (!v) return "--colors needs a number from 2 to 256";
      if (!ParseNumber(*v, 2, 256, n)) return "bad number of colours: " + *v + " (2 to 256)";
      r.colors = int(n);
    } else if (a == "--to") {
      const std::string* v = value(i, "EXT");
      if (!v) return "--to needs a format extension (png, jpg, ...)";
      r.to = *v;
      if (!r.to.empty() && r.to[0] == '.') r.to.erase(0, 1);
      if (SaveFileTypeOf("out." + r.to) == ioUnknown) return "cannot write the format " + *v;
    } else if (a == "--out-dir") {
      const std::string* v = value(i, "DIR");
      if (!v) return "--out-dir needs a folder";
      r.outDir = *v;
    } else if (a == "--threads") {
      const std::string* v = value(i, "N");
      if (!v || !ParseNumber(*v, 1, 1024, n)) return "--threads needs a number from 1 to 1024";
      PxGlobals().MaxThreads = int(n); // the library's row loops inside one job
    } else if (a == "-v" || a == "--verbose") {
      r.verbose = true;
    } else if (a == "-j" || a == "--jobs") {
      const std::string* v = value(i, "N");
      if (!v || !ParseNumber(*v, 1, 1024, n)) return "-j needs a number of jobs from 1 to 1024";
      r.jobs = int(n);
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option: " + a;
    } else {
      r.files.push_back(a);
    }
  }
  if (r.tiff.PngLevel) {
    const std::string out = !r.to.empty() ? "out." + r.to : r.files.size() == 2 ? r.files[1] : "";
    if (SaveFileTypeOf(out) != ioPNG) return "a level of --compress (0 to 9) is for .png output";
  }
  if (!r.outDir.empty()) {
    if (r.to.empty()) return "--out-dir needs --to EXT";
    if (r.files.empty()) return "convert --out-dir takes at least one input file";
    if (std::find(r.files.begin(), r.files.end(), "-") != r.files.end())
      return "a batch cannot read standard input";
    return {};
  }
  if (r.jobs) return "-j works with --out-dir";
  if (r.files.size() != 2) return "convert takes an input and an output file";
  if (r.files[1] == "-" && r.to.empty()) return "writing to standard output needs --to EXT";
  return {};
}

} // namespace

int RunConvert(const std::vector<std::string>& args) {
  ConvertRequest request;
  if (std::string problem = ParseConvertArgs(args, request); !problem.empty())
    return UsageError("convert", problem);
  if (!request.outDir.empty()) return RunBatch(request);
  std::string why;
  {
    SlowJobNotice notice("converting " + request.files[0]);
    why = ConvertFile(request, request.files[0], request.files[1]);
  }
  return why.empty() ? kExitOk : Fail(why);
}

} // namespace qbcli

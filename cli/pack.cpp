// quiverbook-cli: TIFF save options of convert, and pack: every frame of the inputs, in order,
// as the pages of one TIFF (the TIFF page handler), the frames of an animated GIF (the
// multi-frame GIF writer the window's "save all" uses), the frames of an animated PNG or WebP,
// or the entries of an icon.
#include "pack.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

#include "cli.h"
#include "formats/gif/gifcodec.h"
#include "formats/gif/multigif.h"
#include "formats/png/apng.h"
#include "formats/tiff/tiffhandler.h"
#include "formats/webp/webpcodec.h"
#include "io/pixio.h"
#include "io/pixio_formats.h"
#include "io/pixio_multi.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "progress.h"

namespace qbcli {

using namespace pixkit;

// Has to accept exactly the names ParseTiffOption handles: that function takes whatever is neither
// --lossless nor --compress for --quality.
bool IsTiffOption(const std::string& Arg) {
  return Arg == "--compress" || Arg == "--quality" || Arg == "--lossless";
}

bool ParseTiffOption(const std::vector<std::string>& Args, size_t& I, TTiffOptions& Options,
                     std::string& Error) {
  const std::string& name = Args[I];
  if (name == "--lossless") {
    Options.Lossless = true;
    return true;
  }
  if (I + 1 >= Args.size()) {
    Error = name == "--compress"
                ? "--compress needs none, lzw, packbits, deflate, jpeg, g3, g4 or a PNG level 0-9"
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
    // A single digit is a PNG level and is kept apart from the TIFF scheme, so "6" sets PngLevel
    // and leaves Compression unset. "10" has two characters and is refused as unknown.
    if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
      Options.PngLevel = value[0] - '0';
      return true;
    }
    Error = "unknown compression: " + value;
    return false;
  }
  // The order of the tests matters: std::stoi runs only once the text is known to be one to three
  // digits, so it can neither throw nor overflow. "100" passes, "0" and "101" fail on the range.
  if (value.empty() || value.size() > 3 ||
      value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 1 ||
      std::stoi(value) > 100) {
    Error = "bad quality: " + value;
    return false;
  }
  Options.Quality = std::stoi(value);
  return true;
}

// Changes only the parameters whose option was given; the others keep what the block already
// holds, such as values left by a load.
void ApplyTiffOptions(const TTiffOptions& Options, TIOParams& Params) {
  if (Options.Compression) {
    Params.TIFF_Compression = *Options.Compression;
    // Fax coding stores black and white.
    if (*Options.Compression == ioTIFF_G3FAX1D || *Options.Compression == ioTIFF_G4FAX)
      Params.BitsPerSample = 1, Params.SamplesPerPixel = 1;
  }
  // One quality serves each lossy format, so this function need not know which one will be
  // written.
  if (Options.Quality)
    Params.TIFF_JPEGQuality = Params.JPEG_Quality = Params.WEBP_Quality = *Options.Quality;
  if (Options.Lossless) Params.WEBP_Lossless = true;
  if (Options.PngLevel) Params.PNG_Compression = *Options.PngLevel;
}

namespace {

// The options of pack, and every frame of its inputs, each loaded into its own TPixIO.
struct PackRequest {
  std::filesystem::path out;
  std::vector<std::string> inputs;
  std::vector<int> delaysMs;   // per frame; the last one holds for the frames after it
  std::vector<int> sizes;      // icon entry sides; empty: each frame as it is
  std::optional<int> loop;     // the stored GIF loop count: 0 endless, N repeats, -1 none
  std::optional<int> showings; // --loop as given: 0 endless, N showings in all
  TTiffOptions tiff;
};

// Presents the loaded frames to the multi-frame GIF writer through the collection interface. It
// owns the TPixIO objects, and the references it hands out point into them, so it has to outlive
// the writer. Index is not checked and must be below ImageCount().
class LoadedFrames : public TPxImageCollection {
public:
  int ImageCount() override { return int(frames.size()); }
  const TPxBitmap& Image(int Index) override { return *frames[size_t(Index)]->PxBitmap(); }
  TIOParams& Params(int Index) override { return frames[size_t(Index)]->Params(); }

  std::vector<std::unique_ptr<TPixIO>> frames;
};

// A comma-separated list of whole numbers in [Low, High].
bool ParseList(const std::string& text, long long low, long long high, std::vector<int>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    long long n = 0;
    // At the last item comma is npos, and the huge count makes substr run to the end of the text.
    // Empty items fail in ParseNumber, so "100,,200" and "100," are both refused; out may then
    // already hold the earlier numbers.
    if (!ParseNumber(text.substr(start, comma - start), low, high, n)) return false;
    out.push_back(int(n));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Works in two passes: the loop only collects options and file names, and the checks against the
// output type follow. Options may stand before the output name, so its type is not known until the
// loop is done. Returns "" when the request is complete, otherwise the usage problem.
std::string ParsePackArgs(const std::vector<std::string>& args, PackRequest& r) {
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (IsTiffOption(a)) {
      std::string error;
      if (!ParseTiffOption(args, i, r.tiff, error)) return error;
    } else if (a == "--delay" || a == "--delays") {
      // hasValue is tested first, so args[++i] never reads past the end. Both options share the
      // list parser, but --delay takes exactly one number: "--delay 100,200" is refused.
      if (!hasValue || !ParseList(args[++i], 0, 655350, r.delaysMs) ||
          (a == "--delay" && r.delaysMs.size() != 1))
        return a + " needs milliseconds from 0 to 655350" +
               (a == "--delays" ? ", separated by commas" : "");
    } else if (a == "--loop") {
      // --loop counts showings, as ImageMagick's -loop does: N showings store N - 1 repeats,
      // and one showing needs no looping extension.
      long long n = 0;
      // Both counts are set together, since GIF uses the repeats and WebP and PNG use the
      // showings. "--loop 3" gives loop 2 and showings 3, "--loop 1" gives -1 and 1 just as "none"
      // does, and 0 stays 0 in both. The limit of 65536 showings leaves 65535 repeats, the most a
      // 16-bit GIF count can hold.
      if (hasValue && args[i + 1] == "none")
        r.loop = -1, r.showings = 1, ++i;
      else if (hasValue && ParseNumber(args[i + 1], 0, 65536, n))
        r.loop = n == 0 ? 0 : n == 1 ? -1 : int(n - 1), r.showings = int(n), ++i;
      else
        return "--loop needs 0 (without end), a number of showings up to 65536, or none";
    } else if (a == "--sizes") {
      if (!hasValue || !ParseList(args[++i], 1, 256, r.sizes))
        return "--sizes needs icon sides from 1 to 256, separated by commas";
    } else if (a.size() > 1 && a[0] == '-') {
      // The length test lets a lone "-" through as a file name.
      return "unknown option: " + a;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() < 2) return "pack takes an output file and at least one input";
  r.out = files[0];
  r.inputs.assign(files.begin() + 1, files.end());
  const TIOFileType type = SaveFileTypeOf(r.out);
  if (type != ioTIFF && type != ioGIF && type != ioICO && type != ioWEBP && type != ioPNG)
    return "pack writes .tif, .gif, .png, .webp or .ico files";
  const bool animation = type == ioGIF || type == ioWEBP || type == ioPNG;
  if (!r.delaysMs.empty() && !animation)
    return "--delay and --delays are for .gif, .png and .webp files";
  if (r.loop && !animation) return "--loop is for .gif, .png and .webp files";
  if (!r.sizes.empty() && type != ioICO) return "--sizes is for .ico files";
  if (r.tiff.Compression && type != ioTIFF) return "--compress is for .tif files";
  // Refused for every output type, PNG included: PackApng sets its own compression level.
  if (r.tiff.PngLevel) return "a PNG level of --compress is for convert to .png";
  if (r.tiff.Quality && type != ioTIFF && type != ioWEBP)
    return "--quality is for .tif and .webp files";
  if (r.tiff.Lossless && type != ioWEBP) return "--lossless is for .webp files";
  return {};
}

// Every frame of every input, in order; "" or why one could not be loaded. For a GIF, a
// single-frame input keeps its own pixel format (a palette image stays one, so the writer keeps
// its colours and indices instead of finding them again); the frames of an animation are
// loaded as they show, in one pass through a frame cache.
std::string LoadAll(const PackRequest& r, LoadedFrames& loaded) {
  Progress progress(int(r.inputs.size()), "inputs");
  const bool toGif = SaveFileTypeOf(r.out) == ioGIF;
  for (const std::string& input : r.inputs) {
    auto first = std::make_unique<TPixIO>();
    int frames = 1;
    // A path that is not a regular file skips the counting and goes on as one frame, so that
    // LoadWithReason reports it in its usual words.
    if (std::filesystem::is_regular_file(input)) {
      try {
        frames = std::max(CountFileFrames(input), 1);
      } catch (const std::system_error& e) {
        return "cannot open " + input + ": " + e.what();
      }
    }
    // Each frame goes on from the one before instead of composing the animation again.
    TPxGifFrameCache gifFrames;
    // The three caches are made anew for each input, so no frame continues from another file. All
    // three are attached because the format is known only once the file is read.
    TPxWebpFrameCache webpFrames;
    TPxPngFrameCache pngFrames;
    first->GifFrameCache = &gifFrames;
    first->WebpFrameCache = &webpFrames;
    first->PngFrameCache = &pngFrames;
    // Has to be set before the load, which is what reads it. With a GIF output, a one-frame input
    // gets true, while an animation of 12 frames gets false.
    first->Params().NativePixelFormat = toGif && frames == 1;
    if (std::string why = LoadWithReason(*first, input); !why.empty()) return why;
    // The caches end with this pass of the loop, but the TPixIO lives on in loaded, so its
    // pointers are cleared before it is handed over.
    first->GifFrameCache = nullptr;
    first->WebpFrameCache = nullptr;
    first->PngFrameCache = nullptr;
    loaded.frames.push_back(std::move(first));
    for (int k = 1; k < frames; ++k) {
      auto io = std::make_unique<TPixIO>();
      io->GifFrameCache = &gifFrames;
      io->WebpFrameCache = &webpFrames;
      io->PngFrameCache = &pngFrames;
      // Frames count from 0 and first has already loaded frame 0, so this loop starts at 1.
      io->Params().SetImageIndex(k);
      if (std::string why = LoadWithReason(*io, input); !why.empty())
        return why + " (frame " + std::to_string(k) + ")";
      io->GifFrameCache = nullptr;
      io->WebpFrameCache = nullptr;
      io->PngFrameCache = nullptr;
      loaded.frames.push_back(std::move(io));
    }
    progress.Step();
  }
  return {};
}

std::string PackTiff(const PackRequest& r, LoadedFrames& loaded) {
  TPxTIFFHandler handler;
  for (size_t k = 0; k < loaded.frames.size(); ++k) {
    // The options are applied to the parameters of every frame, since each is stored as a page of
    // its own.
    ApplyTiffOptions(r.tiff, loaded.frames[k]->Params());
    // Inserting at the current page count appends, which keeps the pages in input order.
    if (!handler.InsertPageAsImage(*loaded.frames[k], handler.PageCount()))
      return "cannot store frame " + std::to_string(k) + " as a TIFF page";
  }
  try {
    if (!handler.WriteFile(r.out, -1))
      return "cannot save " + r.out.string() + ": the pages do not fit one TIFF";
  } catch (const std::system_error& e) {
    return "cannot save " + r.out.string() + ": " + e.what();
  }
  return {};
}

std::string PackGif(const PackRequest& r, LoadedFrames& loaded) {
  // With no --delay or --delays the loop does nothing and the frames keep their own delay. GIF
  // counts in hundredths of a second, so milliseconds are divided by 10 and the rest is dropped:
  // 255 becomes 25. The index stops at the last delay, so "100,250" over four frames gives 10, 25,
  // 25, 25.
  for (size_t k = 0; k < loaded.frames.size() && !r.delaysMs.empty(); ++k)
    loaded.frames[k]->Params().GIF_DelayTime = r.delaysMs[std::min(k, r.delaysMs.size() - 1)] / 10;
  TPixMIO writer(&loaded);
  // The GIF writer takes the stored repeat count, not the showings; without --loop it is 0,
  // endless.
  writer.LoopCount = r.loop.value_or(0);
  try {
    writer.SaveToFileGIF(r.out);
  } catch (const std::system_error& e) {
    return "cannot save " + r.out.string() + ": " + e.what();
  }
  // The writer reports some failures through this flag instead of an exception, so both ways are
  // checked.
  if (writer.Aborting)
    return "cannot save " + r.out.string() + ": " +
           (writer.LastFailure.Failed() ? writer.LastFailure.Describe()
                                        : "the GIF could not be written");
  return {};
}

// Quality and --lossless go into one separate parameter block for the whole animation instead of
// into each frame as in PackTiff.
std::string PackWebp(const PackRequest& r, LoadedFrames& loaded) {
  TIOParams options;
  ApplyTiffOptions(r.tiff, options);
  // Takes the number of showings as given, so "--loop 3" passes 3 here where PackGif passes 2.
  options.WEBP_LoopCount = r.showings.value_or(0);
  std::vector<TPixIO*> views;
  // The pointers are borrowed: loaded keeps ownership and has to stay alive until the file is
  // written.
  for (auto& frame : loaded.frames) views.push_back(frame.get());
  TPxFailure failure;
  try {
    if (!WriteWebpFile(r.out, views, options, 100, failure, r.delaysMs))
      return "cannot save " + r.out.string() + ": " + failure.Describe();
  } catch (const std::system_error& e) {
    return "cannot save " + r.out.string() + ": " + e.what();
  }
  return {};
}

std::string PackApng(const PackRequest& r, LoadedFrames& loaded) {
  TIOParams options;
  // As for WebP this is the count of showings, 0 meaning without end. The settings below are fixed
  // because ParsePackArgs lets no TIFF, quality or lossless option through for a PNG.
  options.PNG_LoopCount = r.showings.value_or(0);
  options.PNG_Compression = 6;
  options.PNG_Filter = ioPNG_FILTER_ALL;
  std::vector<TPixIO*> views;
  for (auto& frame : loaded.frames) views.push_back(frame.get());
  TPxFailure failure;
  try {
    if (!WriteApngFile(r.out, views, options, 100, failure, r.delaysMs))
      return "cannot save " + r.out.string() + ": " + failure.Describe();
  } catch (const std::system_error& e) {
    return "cannot save " + r.out.string() + ": " + e.what();
  }
  return {};
}

std::string PackIcon(const PackRequest& r, LoadedFrames& loaded) {
  // With --sizes every frame gives one entry per side, resampled from it.
  std::vector<std::unique_ptr<TPxBitmap>> resized;
  // Together with resized this keeps the resampled images alive until WriteIconFile is done, as
  // views holds plain pointers. Both vectors store unique_ptrs, so when they grow the objects stay
  // where they are and the pointers remain valid.
  std::vector<std::unique_ptr<TPixIO>> resizedViews;
  std::vector<TPixIO*> views;
  for (auto& frame : loaded.frames) {
    if (r.sizes.empty()) {
      views.push_back(frame.get());
      continue;
    }
    // Entries are grouped by frame: two frames with "--sizes 16,32" give four entries, 16 and 32
    // of the first, then 16 and 32 of the second.
    for (int side : r.sizes) {
      // Each side starts from a fresh copy of the loaded frame, so a 256 entry listed after a 16
      // one is not enlarged from the small image.
      resized.push_back(std::make_unique<TPxBitmap>(*frame->PxBitmap()));
      resized.back()->Resample(side, side, rfLanczos3);
      resizedViews.push_back(std::make_unique<TPixIO>(*resized.back()));
      views.push_back(resizedViews.back().get());
    }
  }
  for (TPixIO* view : views) {
    const TPxBitmap& image = *view->PxBitmap();
    // All entries are checked before WriteIconFile is called, so an oversized one is refused
    // before the output is touched.
    if (image.Width() > 256 || image.Height() > 256)
      return "cannot save " + r.out.string() + ": icon entries are at most 256 x 256 (use --sizes)";
  }
  try {
    WriteIconFile(r.out, views);
  } catch (const std::system_error& e) {
    return "cannot save " + r.out.string() + ": " + e.what();
  }
  return {};
}

} // namespace

// Arguments are checked completely before any input is loaded, and all inputs are loaded before
// anything is written, so a bad option or an unreadable input leaves the output alone.
int RunPack(const std::vector<std::string>& Args) {
  PackRequest request;
  if (std::string problem = ParsePackArgs(Args, request); !problem.empty())
    return UsageError("pack", problem);
  LoadedFrames loaded;
  if (std::string why = LoadAll(request, loaded); !why.empty()) return Fail(why);
  // ParsePackArgs has let through only five types, so the last branch below is reached for TIFF
  // alone.
  const TIOFileType type = SaveFileTypeOf(request.out);
  const std::string why = type == ioGIF    ? PackGif(request, loaded)
                          : type == ioWEBP ? PackWebp(request, loaded)
                          : type == ioPNG  ? PackApng(request, loaded)
                          : type == ioICO  ? PackIcon(request, loaded)
                                           : PackTiff(request, loaded);
  return why.empty() ? kExitOk : Fail(why);
}

} // namespace qbcli

// GIF reading: one frame as stored, or a frame of an animation composed on the logical screen.
//
// The file is walked once, block by block. A frame is only allocated once its data are in memory
// and the data can plausibly fill it, so a few bytes claiming a huge screen or frame stay cheap.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/pxbuffered.h"
#include "base/pxbytes.h"
#include "formats/gif/gifcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr size_t kReadBufferSize = 65536;

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};

using Palette = std::array<TRGB, 256>;

struct GifFrame {
  int index = 0;
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int tableBits = 1;   // size bits of the table in use, plus one
  Palette colors{};    // black past the table's end
  uint8_t gce[4] = {}; // packed, delay (2), transparent index; zero without the extension

  bool Transparent() const { return gce[0] & 1; }
  int TransparentIndex() const { return gce[3]; }
  int Disposal() const { return (gce[0] >> 2) & 7; }
  int Delay() const { return gce[1] | gce[2] << 8; }
  bool BlackAndWhite() const {
    return tableBits == 1 && colors[0] == kBlack && colors[1] == kWhite;
  }
};

TPxPixelFormat FrameFormat(const GifFrame& f, bool native) {
  if (f.BlackAndWhite()) return px1g;
  return native ? px8p : px24RGB;
}

class GifReader : public TPxReaderBase {
public:
  GifReader(TPxBufferedReadStream& in, TIOParams& params, TProgressRec& progress)
      : TPxReaderBase("GIF", progress), fIn(in), fParams(params), fProgress(progress) {}

  bool ReadHeader();
  // Moves to the next image descriptor (and its local table); false at the trailer or the end.
  bool NextFrame(GifFrame& f);
  void SkipFrameData();
  // Gathers and decodes the image data of f into one index per pixel, rows top-down.
  bool DecodeIndices(const GifFrame& f, std::vector<uint8_t>& indices);
  // The parameters that describe the requested frame.
  void StoreFrameInfo(const GifFrame& f);
  int Count() const { return fCount; }
  int64_t StreamSize() { return fIn.Size(); }
  // Where the next block starts, and the state a later read needs to go on from there.
  struct State {
    int64_t position = 0;
    Palette global{};
    bool hasGlobal = false;
    int globalBits = 1;
    int count = 0;
  };
  State Save() { return State{fIn.Position(), fGlobal, fHasGlobal, fGlobalBits, fCount}; }
  void Resume(const State& s) {
    fIn.Seek(s.position);
    fGlobal = s.global, fHasGlobal = s.hasGlobal, fGlobalBits = s.globalBits, fCount = s.count;
  }
  // The reason for a frame that was asked for and not found.
  bool MissingFrame(int wanted) {
    if (fCutShort) return Truncated("an image descriptor or local colour table is cut short");
    if (fCount == 0) return Malformed("the file holds no image");
    return Malformed("frame " + std::to_string(wanted) + " is not in the file (" +
                     std::to_string(fCount) + " frames)");
  }

private:
  int64_t Left() { return std::max<int64_t>(0, fIn.Size() - fIn.Position()); }
  bool ReadTable(int bits, Palette& colors);
  void ReadExtension();
  void ReadApplication();
  // Calls take(data, length) for every sub-block up to the terminator or the end of the data.
  template <class F> void ForEachSubBlock(F take);

  TPxBufferedReadStream& fIn;
  TIOParams& fParams;
  TProgressRec& fProgress;
  Palette fGlobal{};
  bool fHasGlobal = false;
  int fGlobalBits = 1;
  uint8_t fPendingGce[4] = {};
  int fCount = 0;
  bool fCutShort = false;     // the last frame's descriptor or table ran past the end
  std::vector<uint8_t> fData; // image data of the frame being decoded
};

template <class F> void GifReader::ForEachSubBlock(F take) {
  uint8_t block[255];
  for (;;) {
    const int len = fIn.ReadByte();
    if (len <= 0) return;
    const size_t got = fIn.Read(block, size_t(len));
    take(block, got);
    if (got < size_t(len)) return;
  }
}

bool GifReader::ReadTable(int bits, Palette& colors) {
  const size_t count = size_t(1) << bits;
  uint8_t raw[256 * 3];
  if (!fIn.ReadExact(raw, count * 3)) return false;
  colors.fill(kBlack);
  for (size_t i = 0; i < count; ++i)
    colors[i] = CreateRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
  return true;
}

bool GifReader::ReadHeader() {
  uint8_t h[13];
  if (!fIn.ReadExact(h, sizeof h)) return Truncated("the header is cut short");
  if (std::memcmp(h, "GIF", 3) != 0) return Malformed("the signature is not GIF");
  fParams.GIF_Version.assign(reinterpret_cast<const char*>(h), 6);
  fParams.GIF_WinWidth = GetLE16(h + 6);
  fParams.GIF_WinHeight = GetLE16(h + 8);
  fParams.GIF_Ratio = h[12];
  fParams.UpdateDpi(0, 0);
  fParams.SamplesPerPixel = 1;
  fParams.GIF_Background = kBlack;
  fParams.GIF_LoopCount = -1;
  fHasGlobal = h[10] & 0x80;
  fGlobalBits = (h[10] & 7) + 1;
  if (fHasGlobal) {
    if (!ReadTable(fGlobalBits, fGlobal))
      return Truncated("the global colour table runs past the end of the file");
    fParams.GIF_Background = fGlobal[h[11]];
  }
  return true;
}

void GifReader::ReadExtension() {
  const int label = fIn.ReadByte();
  if (label == 0xF9) {
    bool first = true;
    ForEachSubBlock([&](const uint8_t* d, size_t n) {
      if (first && n >= 4) std::memcpy(fPendingGce, d, 4);
      first = false;
    });
  } else if (label == 0xFE) {
    ForEachSubBlock([&](const uint8_t* d, size_t n) {
      if (n == 0) return;
      const auto* text = reinterpret_cast<const char*>(d);
      fParams.GIF_Comments.emplace_back(text, strnlen(text, n));
    });
  } else if (label == 0xFF) {
    ReadApplication();
  } else if (label >= 0) {
    ForEachSubBlock([](const uint8_t*, size_t) {});
  }
}

// The looping extension: an 11-byte "NETSCAPE2.0" (or its older alias "ANIMEXTS1.0") name
// block, then a data block 0x01 with the 16-bit loop count. Other applications are skipped.
void GifReader::ReadApplication() {
  int block = 0;
  bool looping = false;
  ForEachSubBlock([&](const uint8_t* d, size_t n) {
    if (block++ == 0)
      looping = n == 11 &&
                (std::memcmp(d, "NETSCAPE2.0", 11) == 0 || std::memcmp(d, "ANIMEXTS1.0", 11) == 0);
    else if (looping && n >= 3 && d[0] == 1)
      fParams.GIF_LoopCount = GetLE16(d + 1);
  });
}

bool GifReader::NextFrame(GifFrame& f) {
  for (;;) {
    const int b = fIn.ReadByte();
    if (b < 0 || b == 0x3B) return false;
    if (b == 0x21) {
      ReadExtension();
      continue;
    }
    if (b != 0x2C) continue;
    uint8_t d[9];
    if (!fIn.ReadExact(d, sizeof d)) return !(fCutShort = true);
    f = GifFrame{};
    f.index = fCount++;
    f.left = GetLE16(d);
    f.top = GetLE16(d + 2);
    f.width = GetLE16(d + 4);
    f.height = GetLE16(d + 6);
    f.interlaced = d[8] & 0x40;
    std::memcpy(f.gce, fPendingGce, 4);
    std::memset(fPendingGce, 0, 4);
    if (d[8] & 0x80) {
      f.tableBits = (d[8] & 7) + 1;
      if (!ReadTable(f.tableBits, f.colors)) return !(fCutShort = true);
    } else if (fHasGlobal) {
      f.tableBits = fGlobalBits;
      f.colors = fGlobal;
    } else {
      // No table at all: the indices are taken as grey levels.
      f.tableBits = 8;
      for (int i = 0; i < 256; ++i)
        f.colors[size_t(i)] = CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    }
    return true;
  }
}

void GifReader::SkipFrameData() {
  if (fIn.ReadByte() < 0) return;
  for (;;) {
    const int len = fIn.ReadByte();
    if (len <= 0) return;
    fIn.Skip(size_t(len));
  }
}

bool GifReader::DecodeIndices(const GifFrame& f, std::vector<uint8_t>& indices) {
  const int64_t left = Left();
  const int minCodeSize = fIn.ReadByte();
  auto frame = [&f] { return "frame " + std::to_string(f.index); }; // only for a failure
  if (minCodeSize < 0) return Truncated(frame() + " has no image data");
  if (minCodeSize < 2 || minCodeSize > 9)
    return Malformed("LZW code size " + std::to_string(minCodeSize) + " is out of range");
  if (f.width == 0 || f.height == 0) return Malformed(frame() + " has no pixels");
  // Very large frames need some data behind them before anything is allocated.
  if ((f.width > 65000 || f.height > 65000) && !f.BlackAndWhite() && left < 2000)
    return Truncated(frame() + " has too little data for its size");
  fData.clear();
  ForEachSubBlock([&](const uint8_t* d, size_t n) { fData.insert(fData.end(), d, d + n); });
  const int64_t pixels = int64_t(f.width) * f.height;
  if (pixels > GifLzwMaxPixels(int64_t(fData.size())))
    return Truncated(frame() + " has too little data for its size");
  if (!PxImageSizeAcceptable(f.width, f.height, px24RGB)) return TooLarge();
  indices.assign(size_t(pixels), 0);
  const int64_t produced =
      DecodeGifLzwData(fData.data(), fData.size(), minCodeSize, indices.data(), pixels);
  if (produced < 0) return Malformed(frame() + ": the LZW data breaks the code rules");
  if (produced == 0) return Truncated(frame() + " has no image data");
  if (f.interlaced) {
    std::vector<uint8_t> rows(indices.size());
    const size_t w = size_t(f.width);
    for (int n = 0; n < f.height; ++n)
      std::memcpy(&rows[size_t(GifInterlacedRow(n, f.height)) * w], &indices[size_t(n) * w], w);
    indices.swap(rows);
  }
  return true;
}

void GifReader::StoreFrameInfo(const GifFrame& f) {
  TIOParams& p = fParams;
  p.GIF_TranspColor = f.colors[size_t(f.TransparentIndex())];
  p.GIF_XPos = f.left;
  p.GIF_YPos = f.top;
  p.SetWidth(f.width);
  p.SetHeight(f.height);
  p.OriginalWidth = f.width;
  p.OriginalHeight = f.height;
  p.GIF_DelayTime = f.Delay();
  p.GIF_FlagTranspColor = f.Transparent();
  p.GIF_Interlaced = f.interlaced;
  p.GIF_Action = TPxGIFAction(f.Disposal());
  p.BitsPerSample = f.tableBits;
  p.ColorMap.assign(f.colors.begin(), f.colors.begin() + (1 << f.tableBits));
  p.ColorMapCount = 1 << f.tableBits;
}

// The frame's pixels in its own format (px1g, px8p or px24RGB), and its transparency.
bool BuildFrame(const GifFrame& f, const std::vector<uint8_t>& indices, bool native,
                bool ignoreTransparency, TPxBitmap& out, std::unique_ptr<TPxMask>& alpha) {
  const TPxPixelFormat format = FrameFormat(f, native);
  if (!out.Allocate(f.width, f.height, format)) return false;
  const size_t w = size_t(f.width);
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* src = &indices[size_t(y) * w];
    uint8_t* dst = out.Scanline(y);
    if (format == px1g) {
      std::memset(dst, 0, (w + 7) / 8);
      for (size_t x = 0; x < w; ++x)
        if (src[x] == 1) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else if (format == px8p) {
      std::memcpy(dst, src, w);
    } else {
      auto* rgb = reinterpret_cast<TRGB*>(dst);
      for (size_t x = 0; x < w; ++x) rgb[x] = f.colors[src[x]];
    }
  }
  if (format == px8p) {
    for (int i = 0; i < 256; ++i) out.SetPalette(i, f.colors[size_t(i)]);
    out.SetPaletteUsed(1 << f.tableBits);
  }
  alpha.reset();
  if (ignoreTransparency || !f.Transparent()) return true;
  const uint8_t ti = uint8_t(f.TransparentIndex());
  if (std::find(indices.begin(), indices.end(), ti) == indices.end()) return true;
  alpha = std::make_unique<TPxMask>();
  if (!alpha->Allocate(f.width, f.height, 8)) return false;
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* src = &indices[size_t(y) * w];
    uint8_t* a = alpha->Scanline(y);
    for (size_t x = 0; x < w; ++x) a[x] = src[x] == ti ? 0 : 255;
  }
  alpha->SyncRect();
  return true;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The logical screen of an animation with its alpha and the disposal state of the last frame.
class Composer {
public:
  explicit Composer(TRGB background) : fBackground(background) {}

  // Makes the canvas at least width x height (new parts: background, transparent).
  bool Ensure(int width, int height);
  // Applies the previous frame's disposal, then draws f.
  void Draw(const GifFrame& f, const uint8_t* indices);
  // Moves the result into out (in format) and its alpha into alpha (when not all opaque); with
  // Keep, copies them and the canvas stays for the next frame.
  bool Finish(TPxPixelFormat format, TPxBitmap& out, std::unique_ptr<TPxMask>& alpha,
              bool keep = false);
  int Width() const { return fCanvas.Width(); }
  int Height() const { return fCanvas.Height(); }

private:
  Rect Clip(const GifFrame& f) const;
  void FillBackground(const Rect& r);
  void Save(const Rect& r);
  void Restore();

  TRGB fBackground;
  TPxBitmap fCanvas;
  TPxMask fAlpha;
  Rect fPrevRect;
  int fPrevDisposal = ioGIF_None;
  Rect fSavedRect; // the rectangle a restore-previous frame covered, as it was before
  std::vector<TRGB> fSavedPixels;
  std::vector<uint8_t> fSavedAlpha;
};

bool Composer::Ensure(int width, int height) {
  const int w = std::max(width, fCanvas.Width()), h = std::max(height, fCanvas.Height());
  if (w == fCanvas.Width() && h == fCanvas.Height()) return true;
  TPxBitmap canvas;
  TPxMask alpha;
  if (!PxImageSizeAcceptable(w, h, px24RGB) || !canvas.Allocate(w, h, px24RGB) ||
      !alpha.Allocate(w, h, 8))
    return false;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(canvas.Scanline(y));
    if (y < fCanvas.Height()) {
      std::memcpy(row, fCanvas.Scanline(y), size_t(fCanvas.Width()) * 3);
      std::memcpy(alpha.Scanline(y), fAlpha.Scanline(y), size_t(fCanvas.Width()));
      std::fill(row + fCanvas.Width(), row + w, fBackground);
    } else {
      std::fill(row, row + w, fBackground);
    }
  }
  fCanvas.FreeImage();
  canvas.SwitchTo(fCanvas);
  fAlpha = std::move(alpha);
  return true;
}

Rect Composer::Clip(const GifFrame& f) const {
  Rect r;
  r.x = std::min(f.left, Width());
  r.y = std::min(f.top, Height());
  r.w = std::min(f.width, Width() - r.x);
  r.h = std::min(f.height, Height() - r.y);
  return r;
}

void Composer::FillBackground(const Rect& r) {
  for (int y = r.y; y < r.y + r.h; ++y) {
    auto* row = reinterpret_cast<TRGB*>(fCanvas.Scanline(y)) + r.x;
    std::fill(row, row + r.w, fBackground);
    std::memset(fAlpha.Scanline(y) + r.x, 0, size_t(r.w));
  }
}

void Composer::Save(const Rect& r) {
  fSavedRect = r;
  // A frame wholly off the canvas covers nothing: there is nothing to keep.
  if (r.w <= 0 || r.h <= 0) {
    fSavedRect = Rect{};
    return;
  }
  fSavedPixels.resize(size_t(r.w) * size_t(r.h));
  fSavedAlpha.resize(fSavedPixels.size());
  for (int y = 0; y < r.h; ++y) {
    const size_t at = size_t(y) * size_t(r.w);
    std::memcpy(&fSavedPixels[at], fCanvas.Scanline(r.y + y) + size_t(r.x) * 3, size_t(r.w) * 3);
    std::memcpy(&fSavedAlpha[at], fAlpha.Scanline(r.y + y) + r.x, size_t(r.w));
  }
}

void Composer::Restore() {
  const Rect& r = fSavedRect;
  if (r.w <= 0) return;
  for (int y = 0; y < r.h; ++y) {
    const size_t at = size_t(y) * size_t(r.w);
    std::memcpy(fCanvas.Scanline(r.y + y) + size_t(r.x) * 3, &fSavedPixels[at], size_t(r.w) * 3);
    std::memcpy(fAlpha.Scanline(r.y + y) + r.x, &fSavedAlpha[at], size_t(r.w));
  }
}

void Composer::Draw(const GifFrame& f, const uint8_t* indices) {
  if (fPrevDisposal == ioGIF_DrawBackground) FillBackground(fPrevRect);
  if (fPrevDisposal == ioGIF_RestorePrev) Restore();
  const Rect r = Clip(f);
  // The copy is taken after the previous disposal: restoring gives back what this frame covered.
  if (f.Disposal() == ioGIF_RestorePrev) Save(r);
  const bool transparent = f.Transparent();
  const uint8_t ti = uint8_t(f.TransparentIndex());
  for (int y = 0; y < r.h; ++y) {
    const uint8_t* src = indices + size_t(y) * size_t(f.width);
    auto* dst = reinterpret_cast<TRGB*>(fCanvas.Scanline(r.y + y)) + r.x;
    uint8_t* a = fAlpha.Scanline(r.y + y) + r.x;
    if (!transparent) {
      for (int x = 0; x < r.w; ++x) dst[x] = f.colors[src[x]];
      std::memset(a, 255, size_t(r.w));
      continue;
    }
    for (int x = 0; x < r.w; ++x)
      if (src[x] != ti) dst[x] = f.colors[src[x]], a[x] = 255;
  }
  fPrevRect = r;
  fPrevDisposal = f.Disposal();
}

bool Composer::Finish(TPxPixelFormat format, TPxBitmap& out, std::unique_ptr<TPxMask>& alpha,
                      bool keep) {
  alpha.reset();
  if (fCanvas.IsEmpty()) return false;
  bool opaque = true;
  for (int y = 0; y < Height() && opaque; ++y) {
    const uint8_t* a = fAlpha.Scanline(y);
    opaque = std::all_of(a, a + Width(), [](uint8_t v) { return v == 255; });
  }
  if (!opaque) {
    alpha = keep ? std::make_unique<TPxMask>(fAlpha) : std::make_unique<TPxMask>(std::move(fAlpha));
    alpha->SyncRect();
  }
  TPxBitmap copy;
  TPxBitmap& result = keep ? copy : fCanvas;
  if (keep && !copy.Assign(fCanvas)) return false;
  if (format != px24RGB) result.SetPixelFormat(format);
  if (result.IsEmpty()) return false;
  result.SwitchTo(out);
  return true;
}

// Reads the header and walks the frames, handing each frame up to Wanted to Use and skipping
// the rest. Returns the frame count; Found tells whether frame Wanted was there.
template <class F>
int WalkFrames(GifReader& reader, int wanted, TProgressRec& progress, bool& found, F use) {
  found = false;
  GifFrame f;
  while (!progress.Aborting && reader.NextFrame(f)) {
    if (f.index > wanted || wanted < 0) {
      reader.SkipFrameData();
      continue;
    }
    if (!use(f)) break;
    found = f.index == wanted;
  }
  return reader.Count();
}

} // namespace

void ReadGifFrame(TPxStream& Stream, TPxBitmap* Bitmap, int& FrameCount, bool IgnoreTransparency,
                  std::unique_ptr<TPxMask>& AlphaMask, bool InfoOnly, TProgressRec& Progress,
                  TIOParams& IOParams) {
  FrameCount = 0;
  AlphaMask.reset();
  TPxBufferedInput input(Stream, kReadBufferSize);
  GifReader reader(*input, IOParams, Progress);
  if (!Progress.Report(0) || !reader.ReadHeader()) return;
  const int wanted = IOParams.GIF_ImageIndex;
  std::vector<uint8_t> indices;
  bool found = false;
  FrameCount = WalkFrames(reader, wanted, Progress, found, [&](const GifFrame& f) {
    if (f.index < wanted) {
      reader.SkipFrameData();
      return true;
    }
    reader.StoreFrameInfo(f);
    if (!Progress.Report(30)) return false;
    if (InfoOnly || !Bitmap) {
      reader.SkipFrameData();
      return true;
    }
    if (!reader.DecodeIndices(f, indices) || !Progress.Report(70)) return false;
    TPxBitmap frame;
    if (!BuildFrame(f, indices, IOParams.NativePixelFormat, IgnoreTransparency, frame, AlphaMask))
      return reader.TooLarge("there is not enough memory for the frame");
    frame.SwitchTo(*Bitmap);
    return true;
  });
  IOParams.SetImageCount(FrameCount);
  // A frame index past the last frame loads nothing: that is a failure, not an empty success.
  if (!found) reader.MissingFrame(wanted);
  if (!Progress.Aborting) Progress.Report(100);
}

// What a composing load leaves for the next one: the canvas after frame Frame, the reader's
// state after that frame's data, and what the rest of the file said (frame count, comments).
struct TPxGifFrameCache::TState {
  int64_t start = 0, size = 0; // where the GIF starts in its stream, and the stream's size
  int frame = -1;
  GifFrame frameInfo; // that frame's descriptor and table
  GifReader::State reader;
  std::unique_ptr<Composer> composer;
  TPxPixelFormat format = pxNull;
  int count = 0;
  std::vector<std::string> comments;
  std::string version;
  int winWidth = 0, winHeight = 0, ratio = 0, loopCount = -1;
  TRGB background{};
};

TPxGifFrameCache::TPxGifFrameCache() = default;
TPxGifFrameCache::~TPxGifFrameCache() = default;
void TPxGifFrameCache::Clear() {
  fState.reset();
}
int TPxGifFrameCache::Frame() const {
  return fState ? fState->frame : -1;
}

namespace {

// Composes frames First..Wanted of an animation onto the composer, reading from where the reader
// stands. Frame 0 is drawn only once a second frame shows that the file is an animation (a
// one-frame file gives the frame itself and needs no canvas): it is handed back in First.
class GifComposer {
public:
  // FirstDrawn: the composer already holds frame 0 (going on from a cached canvas).
  GifComposer(GifReader& reader, Composer& composer, TIOParams& params, TProgressRec& progress,
              bool firstDrawn = false)
      : fReader(reader), fComposer(composer), fParams(params), fProgress(progress),
        fFirstDrawn(firstDrawn) {}

  // Draws every frame up to Wanted; frames after it are only counted (unless Stop). Returns the
  // frames counted; Found tells whether Wanted was there, After is the reader's state just
  // after its data.
  int Run(int wanted, bool stop, TPxPixelFormat& format, bool& found, GifReader::State& after,
          GifFrame& info) {
    const bool native = fParams.NativePixelFormat;
    found = false;
    GifFrame f;
    std::vector<uint8_t> indices;
    while (!fProgress.Aborting && fReader.NextFrame(f)) {
      if (f.index > wanted) {
        if (stop) break;
        fReader.SkipFrameData();
        continue;
      }
      if (f.index == wanted) fReader.StoreFrameInfo(f);
      if (!fReader.DecodeIndices(f, f.index == 0 ? fFirstIndices : indices)) break;
      format = std::max(format, FrameFormat(f, native));
      if (f.index == 0)
        fFirst = f;
      else if ((f.index == 1 && !fFirstDrawn && !Compose(fFirst, fFirstIndices)) ||
               !Compose(f, indices))
        break;
      if (f.index == wanted) {
        found = true;
        after = fReader.Save();
        info = f;
      }
      if (!fProgress.Report((f.index + 1) * 100 / (wanted + 1))) break;
    }
    return fReader.Count();
  }
  bool Compose(const GifFrame& f, const std::vector<uint8_t>& indices) {
    if (f.index == 0) fFirstDrawn = true;
    const int w = std::max(fParams.GIF_WinWidth, f.width);
    const int h = std::max(fParams.GIF_WinHeight, f.height);
    // The canvas, like every frame, must be something the file's data could describe.
    if (int64_t(w) * h > GifLzwMaxPixels(fReader.StreamSize()))
      return fReader.TooLarge("the logical screen is larger than the data could fill");
    if (!fComposer.Ensure(w, h)) return fReader.TooLarge();
    fComposer.Draw(f, indices.data());
    return true;
  }
  const GifFrame& First() const { return fFirst; }
  const std::vector<uint8_t>& FirstIndices() const { return fFirstIndices; }

private:
  GifReader& fReader;
  Composer& fComposer;
  TIOParams& fParams;
  TProgressRec& fProgress;
  GifFrame fFirst;
  std::vector<uint8_t> fFirstIndices;
  bool fFirstDrawn;
};

// The params of the composed result: one canvas drawn at the origin.
void StoreCanvasInfo(TIOParams& params, const TPxBitmap& canvas) {
  params.GIF_Action = ioGIF_DrawBackground;
  params.GIF_XPos = 0;
  params.GIF_YPos = 0;
  params.SetWidth(canvas.Width());
  params.SetHeight(canvas.Height());
}

} // namespace

int LoadGifFrame(TPxStream& Stream, TPxBitmap& Bitmap, std::unique_ptr<TPxMask>& AlphaMask,
                 TIOParams& IOParams, TProgressRec& Progress, TPxGifFrameCache* Cache) {
  AlphaMask.reset();
  int count = 0;
  if (IOParams.GIF_RAWLoad) {
    ReadGifFrame(Stream, &Bitmap, count, false, AlphaMask, false, Progress, IOParams);
    return count;
  }
  const int64_t start = Stream.Position(), size = Stream.Size();
  const int wanted = IOParams.GIF_ImageIndex;
  TPxBufferedInput input(Stream, kReadBufferSize);
  GifReader reader(*input, IOParams, Progress);
  if (!Progress.Report(0)) return 0;

  // Going on from a cached canvas: only the frames after it are read.
  using TState = TPxGifFrameCache::TState;
  TState* cached = Cache ? Cache->fState.get() : nullptr;
  if (cached && (cached->start != start || cached->size != size || cached->frame > wanted ||
                 wanted >= cached->count))
    cached = nullptr;
  if (cached) {
    TState& c = *cached;
    IOParams.GIF_Version = c.version;
    IOParams.GIF_WinWidth = c.winWidth;
    IOParams.GIF_WinHeight = c.winHeight;
    IOParams.GIF_Ratio = c.ratio;
    IOParams.GIF_LoopCount = c.loopCount;
    IOParams.GIF_Background = c.background;
    IOParams.GIF_Comments = c.comments;
    IOParams.UpdateDpi(0, 0);
    IOParams.SamplesPerPixel = 1;
    bool found = c.frame == wanted;
    if (!found) {
      reader.Resume(c.reader);
      GifComposer composer(reader, *c.composer, IOParams, Progress, true);
      composer.Run(wanted, true, c.format, found, c.reader, c.frameInfo);
    } else {
      reader.StoreFrameInfo(c.frameInfo); // the same frame again
    }
    IOParams.SetImageCount(c.count);
    IOParams.GIF_ImageIndex = wanted;
    if (!found && !Progress.Aborting) reader.MissingFrame(wanted);
    const int total = c.count;
    if (Progress.Aborting) {
      Cache->Clear();
      return total;
    }
    c.frame = wanted;
    if (!c.composer->Finish(c.format, Bitmap, AlphaMask, true)) {
      reader.TooLarge("there is not enough memory for the frame");
      Cache->Clear();
      return total;
    }
    StoreCanvasInfo(IOParams, Bitmap);
    return total;
  }

  if (Cache) Cache->Clear();
  if (!reader.ReadHeader()) {
    IOParams.SetImageCount(0);
    return 0;
  }
  const bool native = IOParams.NativePixelFormat;
  auto canvas = std::make_unique<Composer>(IOParams.GIF_Background);
  TPxPixelFormat format = pxNull;
  GifComposer composer(reader, *canvas, IOParams, Progress);
  bool found = false;
  GifReader::State after;
  GifFrame info;
  count = composer.Run(wanted, false, format, found, after, info);
  IOParams.SetImageCount(count);
  IOParams.GIF_ImageIndex = wanted;
  if (!found && !Progress.Aborting) reader.MissingFrame(wanted);
  if (Progress.Aborting) return count;
  if (count == 1) {
    TPxBitmap frame;
    if (BuildFrame(composer.First(), composer.FirstIndices(), native, false, frame, AlphaMask))
      frame.SwitchTo(Bitmap);
    else
      reader.TooLarge("there is not enough memory for the frame");
    return count;
  }
  if (wanted == 0 && !composer.Compose(composer.First(), composer.FirstIndices())) return count;
  const bool keep = Cache != nullptr;
  if (!canvas->Finish(format, Bitmap, AlphaMask, keep)) {
    reader.TooLarge("there is not enough memory for the frame");
    return count;
  }
  StoreCanvasInfo(IOParams, Bitmap);
  if (keep) {
    auto state = std::make_unique<TState>();
    state->start = start;
    state->size = size;
    state->frame = wanted;
    state->frameInfo = info;
    state->reader = after;
    state->composer = std::move(canvas);
    state->format = format;
    state->count = count;
    state->comments = IOParams.GIF_Comments;
    state->version = IOParams.GIF_Version;
    state->winWidth = IOParams.GIF_WinWidth;
    state->winHeight = IOParams.GIF_WinHeight;
    state->ratio = IOParams.GIF_Ratio;
    state->loopCount = IOParams.GIF_LoopCount;
    state->background = IOParams.GIF_Background;
    Cache->fState = std::move(state);
  }
  return count;
}

int LoadGifFrames(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress,
                  const TPxGifFrameTaker& Take) {
  const int64_t start = Stream.Position();
  TPxGifFrameCache cache;
  int count = 0;
  for (int index = 0; index == 0 || index < count; ++index) {
    Stream.Seek(start);
    TPxBitmap frame;
    std::unique_ptr<TPxMask> alpha;
    TIOParams params(IOParams);
    params.GIF_ImageIndex = index;
    count = LoadGifFrame(Stream, frame, alpha, params, Progress, &cache);
    if (Progress.Aborting) return count;
    if (index == 0) IOParams = params;
    if (!Take(index, frame, alpha, params)) break;
  }
  IOParams.SetImageCount(count);
  return count;
}

} // namespace pixkit

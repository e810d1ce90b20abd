/*
 * Turns an animated PNG into composed canvases and a list of bitmaps into an animated PNG, leaving
 * pixel coding to ReadPng and WritePng. For reading, ParseAnimation indexes the file's bytes once,
 * and DrawNext then disposes of the old frame, rebuilds the next one as a small PNG, decodes it
 * and blends it in. Frames can only be drawn in ascending order, so TState keeps the canvas, the
 * file bytes and the index of the last frame drawn, and a cache can carry it to the next call. For
 * writing, each canvas is compared with the one before, the changed rectangle is encoded, and its
 * image data is wrapped again under one running sequence number.
 */
#include "formats/png/apng.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/pxbytes.h"
#include "base/pxchannels.h"
#include "formats/animcanvas.h"
#include "formats/png/pngcodec.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Length of the PNG signature; the first chunk starts right after it.
constexpr size_t kSignature = 8;

// The values are those stored in bytes 24 and 25 of an fcTL chunk, so they must not be renumbered;
// the parser also uses the highest one of each set as its upper limit.
enum : uint8_t { kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2 };
enum : uint8_t { kBlendSource = 0, kBlendOver = 1 };

// A run of image data inside the file: the data of an IDAT, or of an fdAT after its sequence
// number.
struct Span {
  // Offsets count from the start of the file buffer, not from the stream, so a span is meaningful
  // only together with the buffer that was parsed.
  size_t offset = 0, size = 0;
};

// One fcTL chunk with the image data that follows it. ParseAnimation has checked that the
// rectangle is not empty and lies inside the canvas, and the drawing code relies on that without
// checking again.
struct Frame {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  int delayMs = 0;
  uint8_t dispose = kDisposeNone, blend = kBlendSource;
  // In file order; the spans together form one compressed stream, so their order must be kept.
  std::vector<Span> data;
  // The data spans are whole IDAT chunks (the default image as a frame): copied as they are,
  // CRC included.
  bool wholeChunks = false;
};

// What the chunk walk found. Frames lists the animation's frames in order.
struct Animation {
  uint32_t width = 0, height = 0;
  uint32_t plays = 0;
  // Decides the numbering: when false, outside index 0 is the default image and outside index k is
  // frames[k - 1].
  bool defaultInAnimation = false; // the first fcTL comes before the IDAT
  Span ihdr;                       // the IHDR data (13 bytes)
  std::vector<Span> shared;        // whole chunks between IHDR and the image data, kept as they are
  std::vector<Frame> frames;
  // Frames as counted from outside: the default image first when it is not animated.
  int Count() const { return int(frames.size()) + (defaultInAnimation ? 0 : 1); }
};

// Compares four bytes without a terminator, so p needs four readable bytes.
bool IsType(const uint8_t* p, const char* type) {
  return std::memcmp(p, type, 4) == 0;
}

// Walks the chunks; false (with the reason) when the file is no APNG or its animation chunks
// contradict each other or the canvas. A file cut short keeps the frames that are complete.
bool ParseAnimation(const uint8_t* data, size_t size, Animation& a, std::string& why) {
  if (size < kSignature || !IsPngSignature(data, size)) return why = "not a PNG file", false;
  // From here on at never exceeds size, which keeps the unsigned subtraction size - at from
  // wrapping. 12 bytes is the smallest chunk: length, type and CRC with no data.
  size_t at = kSignature;
  // The fcTL and fdAT chunks share one sequence that starts at 0 and rises by one per chunk,
  // whichever of the two types it is.
  uint32_t declared = 0, sequence = 0;
  bool haveActl = false, inIdat = false, idatSeen = false, ended = false;
  // Points into a.frames, which may move its elements when it grows, so it is set again right
  // after each push_back.
  Frame* current = nullptr;
  while (!ended && size - at >= 12) {
    const uint64_t length = GetBE32(data + at);
    const uint8_t* type = data + at + 4;
    const size_t body = at + 8;
    // The loop condition guarantees size - body - 4 is not negative. Comparing the length with the
    // bytes left, instead of adding it to the offset, also rules out overflow from a huge length.
    if (length > size - body - 4) break; // cut short: what is complete counts
    const uint8_t* p = data + body;
    const size_t next = body + size_t(length) + 4;
    const bool isIdat = IsType(type, "IDAT");
    // Any other chunk ends the run of IDAT chunks; a later IDAT is then refused, as one image's
    // data must be consecutive.
    if (inIdat && !isIdat) inIdat = false;
    if (at == kSignature) {
      if (!IsType(type, "IHDR") || length != 13)
        return why = "the file does not start with IHDR", false;
      a.ihdr = {body, 13};
      a.width = GetBE32(p);
      a.height = GetBE32(p + 4);
    } else if (IsType(type, "acTL")) {
      if (length != 8 || idatSeen || haveActl)
        return why = "misplaced or damaged acTL chunk", false;
      haveActl = true;
      declared = GetBE32(p);
      a.plays = GetBE32(p + 4);
      if (declared > 0x7FFFFFFF) return why = "acTL announces an impossible frame count", false;
    } else if (IsType(type, "fcTL")) {
      // Frames past the announced count are not part of the animation (as Pillow reads them).
      if (haveActl && a.frames.size() >= declared) break;
      if (length != 26) return why = "damaged fcTL chunk", false;
      if (GetBE32(p) != sequence++) return why = "the animation chunks are out of sequence", false;
      // A new fcTL closes the frame before it. With this check only the last frame can lack data
      // when the loop ends, and that one is dropped below.
      if (current && current->data.empty()) return why = "a frame has no image data", false;
      Frame f;
      f.width = GetBE32(p + 4);
      f.height = GetBE32(p + 8);
      f.x = GetBE32(p + 12);
      f.y = GetBE32(p + 16);
      const uint32_t num = GetBE16(p + 20), den = GetBE16(p + 22);
      // Rounds to the nearest millisecond, and a denominator of 0 counts as 100. For example 1/30
      // gives (1000 + 15) / 30 = 33 ms, and 5/0 gives (5000 + 50) / 100 = 50 ms.
      f.delayMs = int((uint64_t(num) * 1000 + (den ? den : 100) / 2) / (den ? den : 100));
      f.dispose = p[24];
      f.blend = p[25];
      // The sums are made in 64 bits; in 32 bits a large offset could wrap round and pass as
      // inside the canvas.
      if (f.width == 0 || f.height == 0 || uint64_t(f.x) + f.width > a.width ||
          uint64_t(f.y) + f.height > a.height)
        return why = "a frame lies outside the canvas", false;
      if (f.dispose > kDisposePrevious || f.blend > kBlendOver)
        return why = "a frame has an unknown disposal or blending", false;
      // An fcTL ahead of the IDAT describes the default image itself, so it must be the first
      // frame and match the IHDR size at offset 0,0.
      if (!idatSeen) {
        if (!a.frames.empty() || f.x || f.y || f.width != a.width || f.height != a.height)
          return why = "the default image's frame does not cover the canvas", false;
        a.defaultInAnimation = true;
      }
      a.frames.push_back(f);
      current = &a.frames.back();
    } else if (isIdat) {
      if (idatSeen && !inIdat) return why = "the IDAT chunks are not together", false;
      idatSeen = inIdat = true;
      // IDAT data belongs to a frame only if an fcTL came before it; otherwise it is just noted as
      // seen, and the still reader decodes it later.
      if (a.defaultInAnimation && current == &a.frames.front()) {
        current->data.push_back({at, next - at});
        current->wholeChunks = true;
      }
    } else if (IsType(type, "fdAT")) {
      if (!current || !idatSeen || length < 4)
        return why = "misplaced or damaged fdAT chunk", false;
      if (GetBE32(p) != sequence++) return why = "the animation chunks are out of sequence", false;
      // Skips the 4-byte sequence number, which is not part of the compressed data.
      current->data.push_back({body + 4, size_t(length) - 4});
    } else if (IsType(type, "IEND")) {
      ended = true;
    } else if (!idatSeen && !IsType(type, "IHDR")) {
      // Kept with header and CRC, because settings such as the palette apply to every frame.
      // Chunks after the image data are not collected.
      a.shared.push_back({at, next - at});
    }
    at = next;
  }
  if (a.ihdr.size == 0) return why = "the file does not start with IHDR", false;
  // Fewer frames than announced are accepted: Count() goes by the frames found, not by the
  // announced number.
  if (!haveActl || declared == 0) return why = "the PNG is not animated", false;
  if (!idatSeen) return why = "the file has no image data", false;
  if (a.frames.size() > declared) a.frames.resize(declared); // an fcTL came before acTL
  if (!a.frames.empty() && a.frames.back().data.empty()) a.frames.pop_back(); // cut short
  if (a.frames.empty()) return why = "the animation has no complete frame", false;
  return true;
}

// The whole PNG at the stream's position, as far as the stream holds it.
bool ReadWhole(TPxStream& Stream, std::vector<uint8_t>& Data, TPxReaderBase& Fail) {
  const int64_t left = Stream.Size() - Stream.Position();
  if (left < int64_t(kSignature)) return Fail.Truncated();
  // Checked before the buffer is allocated, since the whole file is held in memory.
  if (left > PxGlobals().Limits.ImageBytes())
    return Fail.TooLarge("the file is larger than the limits allow");
  Data.resize(size_t(left));
  return Stream.ReadExact(Data.data(), Data.size()) || Fail.Truncated();
}

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers the
// type and the data, hence start is taken after the length and size + 4 bytes are summed.
void AppendChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  Append32(out, uint32_t(size), true);
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  Append32(out, uint32_t(crc32(0, out.data() + start, uInt(size + 4))), true);
}

// Frame F as a still PNG: IHDR with the frame's size, the shared chunks, its data as IDAT.
std::vector<uint8_t> FramePng(const std::vector<uint8_t>& file, const Animation& a,
                              const Frame& f) {
  // The result is a complete PNG, so the ordinary reader can decode a frame without knowing about
  // animation.
  std::vector<uint8_t> png(file.begin(), file.begin() + kSignature);
  uint8_t ihdr[13];
  std::memcpy(ihdr, file.data() + a.ihdr.offset, 13);
  // Only width and height are replaced. The other five bytes of the IHDR, such as bit depth and
  // colour type, hold for all frames; the CRC is computed anew by AppendChunk.
  PutBE32(ihdr, f.width);
  PutBE32(ihdr + 4, f.height);
  AppendChunk(png, "IHDR", ihdr, 13);
  for (const Span& s : a.shared)
    png.insert(png.end(), file.begin() + s.offset, file.begin() + s.offset + s.size);
  for (const Span& s : f.data) {
    if (f.wholeChunks)
      png.insert(png.end(), file.begin() + s.offset, file.begin() + s.offset + s.size);
    else
      AppendChunk(png, "IDAT", file.data() + s.offset, s.size);
  }
  AppendChunk(png, "IEND", nullptr, 0);
  return png;
}

// Decodes a frame's PNG as px24RGB, with its alpha channel when it has one.
bool DecodeFrame(const std::vector<uint8_t>& png, const Frame& f, TPxBitmap& image,
                 TPxReaderBase& Fail) {
  TPxMemoryStream stream(png.data(), png.size());
  // The frame gets its own parameters and progress, so the caller's are not overwritten and a
  // decoding error can be passed on with the words "a frame" in front.
  TIOParams params;
  params.NativePixelFormat = false;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxFailure failure;
  progress.Failure = &failure;
  try {
    ReadPng(stream, &image, params, false, progress);
  } catch (const std::exception&) {
    aborting = true;
  }
  // The size must match exactly: DrawNext copies f.width by f.height pixels out of this image by
  // the fcTL's numbers.
  if (aborting || image.Width() != int(f.width) || image.Height() != int(f.height))
    return Fail.Malformed(failure.Failed() ? "a frame: " + failure.Describe()
                                           : "a frame cannot be decoded");
  if (image.PixelFormat() != px24RGB) image.SetPixelFormat(px24RGB);
  return true;
}

// Straight-alpha "over" of one pixel, rounded as Pillow's alpha_composite rounds it.
inline void Over(const uint8_t* srcColour, uint32_t srcAlpha, uint8_t* dstColour,
                 uint8_t& dstAlpha) {
  // An opaque source pixel replaces the canvas pixel, which spares the arithmetic for a common
  // case.
  if (srcAlpha == 255) {
    std::memcpy(dstColour, srcColour, 3);
    dstAlpha = 255;
    return;
  }
  // A transparent source leaves the canvas as it is. This also keeps outa255 from being 0 below,
  // which it would be if both alphas were 0.
  if (srcAlpha == 0) return;
  // outa255 is the resulting alpha times 255; coef1 and coef2 are the weights of source and canvas
  // and add up to 255 * 128. The largest product, 254 * 255 * 255 * 128, still fits 32 bits. Over
  // a fully transparent canvas coef2 is 0 and the source colour is taken unchanged.
  const uint32_t blend = dstAlpha * (255 - srcAlpha);
  const uint32_t outa255 = srcAlpha * 255 + blend;
  const uint32_t coef1 = srcAlpha * 255 * 255 * 128 / outa255;
  const uint32_t coef2 = 255 * 128 - coef1;
  // Divides by 255 with shifts; the callers add the rounding term first. Source 200 with alpha 128
  // over an opaque 100 has weights 16384 and 16256, so 4902400 + 16384 is reduced to 19289, and >>
  // 7 gives 150.
  auto div255 = [](uint32_t v) { return ((v >> 8) + v) >> 8; };
  for (int c = 0; c < 3; ++c)
    dstColour[c] = uint8_t(div255(srcColour[c] * coef1 + dstColour[c] * coef2 + (0x80 << 7)) >> 7);
  dstAlpha = uint8_t(div255(outa255 + 0x80));
}

} // namespace

// Everything needed to go on from the last frame drawn. The spans in animation refer to file, so
// the two must be replaced together.
struct TPxPngFrameCache::TState {
  // The stream position and size the file was read at; ReadApngFrame compares them to decide
  // whether this state still applies.
  int64_t start = 0, size = 0;
  std::vector<uint8_t> file;
  Animation animation;
  // The canvas after frame `frame` was drawn (before its disposal): BGR and alpha planes.
  std::vector<uint8_t> colour, alpha;
  // The rectangle of `frame` as it was before it was drawn, for disposal to "previous".
  std::vector<uint8_t> previousColour, previousAlpha;
  // -1 until a frame has been drawn, and again when the canvas is cleared to start over.
  int frame = -1; // animation frame index
};

// Defined here and not in the header because the unique_ptr member needs the complete TState to
// destroy it.
TPxPngFrameCache::TPxPngFrameCache() = default;
TPxPngFrameCache::~TPxPngFrameCache() = default;
void TPxPngFrameCache::Clear() {
  fState.reset();
}
int TPxPngFrameCache::Frame() const {
  if (!fState || fState->frame < 0) return -1;
  // Converts to the numbering used outside: with a default image that is not animated, animation
  // frame 2 is reported as 3.
  return fState->frame + (fState->animation.defaultInAnimation ? 0 : 1);
}

namespace {

using TState = TPxPngFrameCache::TState;

// Copies a W x H block between planes of Bytes bytes per pixel.
void CopyBlock(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride, size_t w,
               size_t h, size_t bytes) {
  // Goes row by row because the strides differ: the canvas rows are as wide as the canvas, the
  // saved rectangle's rows only as wide as the frame.
  for (size_t y = 0; y < h; ++y) std::memcpy(to + y * toStride, from + y * fromStride, w * bytes);
}

// Where frame F starts in a canvas plane of Bytes bytes per pixel.
uint8_t* At(std::vector<uint8_t>& plane, const Animation& a, const Frame& f, size_t bytes) {
  // On a canvas 100 pixels wide, a frame at x 10, y 2 starts at byte (2 * 100 + 10) * 3 = 630 of
  // the colour plane. Further rows are a.width * bytes apart.
  return plane.data() + (size_t(f.y) * a.width + f.x) * bytes;
}

// Undoes frame `frame` as its disposal says, ready for the next one.
void Dispose(TState& s) {
  const Animation& a = s.animation;
  const Frame& f = a.frames[size_t(s.frame)];
  uint8_t dispose = f.dispose;
  // Before frame 0 the canvas is entirely zero, so clearing its rectangle gives the same result as
  // restoring it.
  if (dispose == kDisposePrevious && s.frame == 0) dispose = kDisposeBackground;
  if (dispose == kDisposeBackground) {
    for (uint32_t y = 0; y < f.height; ++y) {
      std::memset(At(s.colour, a, f, 3) + size_t(y) * a.width * 3, 0, size_t(f.width) * 3);
      std::memset(At(s.alpha, a, f, 1) + size_t(y) * a.width, 0, f.width);
    }
  } else if (dispose == kDisposePrevious) {
    // Puts back what DrawNext saved for this same frame. With kDisposeNone neither branch runs and
    // the frame stays on the canvas.
    CopyBlock(s.previousColour.data(), size_t(f.width) * 3, At(s.colour, a, f, 3),
              size_t(a.width) * 3, f.width, f.height, 3);
    CopyBlock(s.previousAlpha.data(), f.width, At(s.alpha, a, f, 1), a.width, f.width, f.height, 1);
  }
}

// Draws animation frame `frame + 1` onto the canvas.
bool DrawNext(TState& s, TPxReaderBase& Fail) {
  const Animation& a = s.animation;
  // Disposal is delayed until the next frame is due, so that between calls the canvas shows the
  // last frame as it plays.
  if (s.frame >= 0) Dispose(s);
  const int index = s.frame + 1;
  const Frame& f = a.frames[size_t(index)];
  TPxBitmap image;
  // A failure here leaves the canvas already disposed while s.frame still names the old frame, so
  // the state cannot be used further; ReadApngFrame drops the cache for that reason.
  if (!DecodeFrame(FramePng(s.file, a, f), f, image, Fail)) return false;
  const TPxBitmap* frameAlpha = image.AlphaChannelOpt();
  uint8_t* colour = At(s.colour, a, f, 3);
  uint8_t* alpha = At(s.alpha, a, f, 1);
  const size_t colourStride = size_t(a.width) * 3;
  // Must come after the previous frame's disposal and before any drawing, as this is the state to
  // be restored.
  if (f.dispose == kDisposePrevious) {
    s.previousColour.resize(size_t(f.width) * 3 * f.height);
    s.previousAlpha.resize(size_t(f.width) * f.height);
    CopyBlock(colour, colourStride, s.previousColour.data(), size_t(f.width) * 3, f.width, f.height,
              3);
    CopyBlock(alpha, a.width, s.previousAlpha.data(), f.width, f.width, f.height, 1);
  }
  for (uint32_t y = 0; y < f.height; ++y) {
    const uint8_t* src = image.Scanline(int(y));
    const uint8_t* srcAlpha = frameAlpha ? frameAlpha->Scanline(int(y)) : nullptr;
    uint8_t* dst = colour + size_t(y) * colourStride;
    uint8_t* dstAlpha = alpha + size_t(y) * a.width;
    // Without an alpha channel the frame is opaque, and blending over equals copying. Source
    // blending copies the alpha too, so it can make canvas pixels transparent again.
    if (f.blend == kBlendSource || !srcAlpha) {
      std::memcpy(dst, src, size_t(f.width) * 3);
      if (srcAlpha)
        std::memcpy(dstAlpha, srcAlpha, f.width);
      else
        std::memset(dstAlpha, 255, f.width);
    } else {
      for (uint32_t x = 0; x < f.width; ++x)
        Over(src + 3 * x, srcAlpha[x], dst + 3 * x, dstAlpha[x]);
    }
  }
  // Advanced only once the frame is completely drawn, which keeps index and canvas in step.
  s.frame = index;
  return true;
}

// True when every byte is 255; reduces whole blocks without branching so that it vectorizes.
bool AllOpaque(const std::vector<uint8_t>& alpha) {
  uint8_t all = 255;
  for (uint8_t v : alpha) all &= v;
  return all == 255;
}

bool StoreCanvas(const TState& s, TPxBitmap& Bitmap, TPxReaderBase& Fail) {
  const int w = int(s.animation.width), h = int(s.animation.height);
  if (!Bitmap.AllocateForOverwrite(w, h, px24RGB))
    return Fail.TooLarge("not enough memory for the image");
  const bool opaque = AllOpaque(s.alpha);
  TPxBitmap* alpha = nullptr;
  // The caller's bitmap may still have an alpha channel from earlier use, so an opaque canvas
  // removes it instead of leaving it alone.
  if (opaque) {
    Bitmap.RemoveAlphaChannel();
  } else {
    alpha = Bitmap.AlphaChannel();
    alpha->SetFull(false);
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(Bitmap.Scanline(y), s.colour.data() + size_t(y) * w * 3, size_t(w) * 3);
    if (alpha) std::memcpy(alpha->Scanline(y), s.alpha.data() + size_t(y) * w, size_t(w));
  }
  return true;
}

// Takes the index as counted outside. A default image that is not animated gets a delay of 0.
void FillParams(const Animation& a, int index, TIOParams& params) {
  params.SetImageCount(a.Count());
  const int frame = index - (a.defaultInAnimation ? 0 : 1);
  params.PNG_DelayTime = frame >= 0 ? a.frames[size_t(frame)].delayMs : 0;
  // Hundredths of a second, rounded down: 33 ms becomes 3.
  params.GIF_DelayTime = params.PNG_DelayTime / 10;
  // The file's count is an unsigned 32-bit number; larger values are capped so that the int cannot
  // turn negative.
  params.PNG_LoopCount = int(std::min<uint32_t>(a.plays, 0x7FFFFFFF));
}

} // namespace

bool IsApngStream(TPxStream& Stream) {
  // The chunk headers up to the image data are enough: acTL must come before the first IDAT.
  const int64_t start = Stream.Position(), size = Stream.Size();
  uint8_t head[8];
  bool animated = false;
  if (Stream.ReadExact(head, sizeof head) && IsPngSignature(head, sizeof head)) {
    int64_t at = start + int64_t(kSignature);
    // Reads 8 bytes of each chunk and seeks past the rest, so large chunks cost nothing. The limit
    // on the number of chunks bounds the work on a file made of very many tiny ones.
    for (int chunks = 0; chunks < 100000 && size - at >= 12; ++chunks) {
      Stream.Seek(at);
      if (!Stream.ReadExact(head, sizeof head)) break;
      if (IsType(head + 4, "acTL")) animated = true;
      if (animated || IsType(head + 4, "IDAT") || IsType(head + 4, "IEND")) break;
      // Length, type and CRC take 12 bytes on top of the data. The sum is 64-bit, and the loop
      // condition tests it against the stream size before the next seek.
      at += 12 + int64_t(GetBE32(head));
    }
  }
  Stream.Seek(start);
  return animated;
}

int CountPngFrames(TPxStream& Stream) {
  const int64_t start = Stream.Position();
  uint8_t head[8];
  const bool png = Stream.ReadExact(head, sizeof head) && IsPngSignature(head, sizeof head);
  // IsApngStream reads the signature itself, so the position has to be restored before it is
  // called.
  Stream.Seek(start);
  if (!png) return 0;
  if (!IsApngStream(Stream)) return 1;
  // Errors go to a local progress record. A file that cannot be read whole or has damaged
  // animation chunks counts as 1, which matches ReadApngFrame showing its default image as frame
  // 0.
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxReaderBase fail("PNG", progress);
  std::vector<uint8_t> file;
  Animation a;
  std::string why;
  const int count =
      ReadWhole(Stream, file, fail) && ParseAnimation(file.data(), file.size(), a, why) ? a.Count()
                                                                                        : 1;
  Stream.Seek(start);
  return count;
}

void ReadApngFrame(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
                   TProgressRec& Progress, TPxPngFrameCache* Cache) {
  TPxReaderBase fail("PNG", Progress);
  const int64_t start = Stream.Position(), size = Stream.Size();
  TState* cached = Cache ? Cache->fState.get() : nullptr;
  // A different position or size means other data. On a match neither the stream is read nor the
  // chunks parsed again.
  if (cached && (cached->start != start || cached->size != size)) cached = nullptr;
  std::unique_ptr<TState> fresh;
  if (!cached) {
    fresh = std::make_unique<TState>();
    fresh->start = start;
    fresh->size = size;
    std::string why;
    if (!ReadWhole(Stream, fresh->file, fail)) return;
    if (!ParseAnimation(fresh->file.data(), fresh->file.size(), fresh->animation, why)) {
      // A damaged animation still has its default image, which is all a viewer without
      // animation support shows.
      if (IOParams.ImageIndex() != 0) return void(fail.Malformed(why));
      // The stream has been read to its end by now, so the still reader works on the copy in
      // memory.
      TPxMemoryStream whole(fresh->file.data(), fresh->file.size());
      ReadPng(whole, InfoOnly ? nullptr : Bitmap, IOParams, InfoOnly, Progress);
      return;
    }
  }
  TState& s = cached ? *cached : *fresh;
  const Animation& a = s.animation;
  const int index = IOParams.ImageIndex();
  // Keeps the index inside a.frames for FillParams and DrawNext, which do not check it.
  if (index < 0 || index >= a.Count()) {
    fail.Fail(pxfUnsupported, "no such frame in the file");
    return;
  }
  // The default image outside the animation, and the parameters, come from the still reader.
  TPxMemoryStream whole(s.file.data(), s.file.size());
  const bool stillFrame = !a.defaultInAnimation && index == 0;
  ReadPng(whole, stillFrame ? Bitmap : nullptr, IOParams, InfoOnly || !stillFrame, Progress);
  if (Progress.Aborting) return;
  // Comes after the still reader so that the animation's frame count, delay and loop count are the
  // values that remain.
  FillParams(a, index, IOParams);
  if (InfoOnly || stillFrame) return;
  if (!Bitmap) {
    fail.Fail(pxfUnsupported, "no bitmap to decode into");
    return;
  }
  // Tested before the canvas is allocated; the 32-bit format stands for its three colour bytes and
  // one alpha byte per pixel.
  if (!PxImageSizeAcceptable(int(a.width), int(a.height), px32RGB)) {
    fail.TooLarge();
    return;
  }
  const int wanted = index - (a.defaultInAnimation ? 0 : 1);
  // Drawing only goes forward. With frame 5 held, a request for 7 draws 6 and 7, one for 5 draws
  // nothing, and one for 3 clears the canvas and draws 0 to 3.
  if (s.frame > wanted || s.colour.empty()) {
    s.colour.assign(size_t(a.width) * a.height * 3, 0);
    s.alpha.assign(size_t(a.width) * a.height, 0);
    s.frame = -1;
  }
  while (s.frame < wanted) {
    if (!DrawNext(s, fail)) {
      // The canvas may be half updated after a failure, so it must not serve a later call. When
      // the state came from the cache, s is gone after this line.
      if (Cache) Cache->Clear();
      return;
    }
    // Frame 1 of a wanted 4 reports 25; a wanted 0 would divide by zero and reports 100 directly.
    // Stopping here leaves a cached state valid, since the frame just drawn is complete.
    if (!Progress.Report(wanted ? s.frame * 100 / wanted : 100)) return;
  }
  if (!StoreCanvas(s, *Bitmap, fail)) return;
  IOParams.SetWidth(int(a.width));
  IOParams.SetHeight(int(a.height));
  // A newly built state enters the cache only after the frame was delivered; a cached one was
  // updated in place.
  if (Cache && fresh) Cache->fState = std::move(fresh);
}

// ---- Writing

namespace {

// The rectangle of the canvas as a PNG from WritePng: RGBA when the animation has alpha, else RGB,
// so that every frame shares the first frame's IHDR.
bool EncodeRect(const std::vector<uint8_t>& canvas, int width, const TPxRect& r, bool withAlpha,
                const TIOParams& options, std::vector<uint8_t>& png, TPxWriterBase& Fail) {
  TPxBitmap image(r.w, r.h, px24RGB, 0);
  TPxBitmap* alpha = nullptr;
  if (withAlpha) {
    alpha = image.AlphaChannel();
    alpha->SetFull(false);
  }
  // SplitBGRA is given a place for the alpha bytes in either case; without an alpha channel they
  // land in this scratch row.
  std::vector<uint8_t> discard(size_t(r.w));
  for (int y = 0; y < r.h; ++y)
    SplitBGRA(canvas.data() + (size_t(r.y + y) * width + r.x) * 4, image.Scanline(y),
              alpha ? alpha->Scanline(y) : discard.data(), size_t(r.w));
  // Only compression and filter are taken from the caller. The sample layout is fixed here,
  // because a layout that varied from frame to frame could not share one IHDR.
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = withAlpha ? 4 : 3;
  params.PNG_Compression = options.PNG_Compression;
  params.PNG_Filter = options.PNG_Filter;
  TPxMemoryStream out;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxFailure failure;
  progress.Failure = &failure;
  try {
    WritePng(out, image, params, progress);
  } catch (const std::exception& e) {
    return Fail.Fail(pxfUnsupported, e.what());
  }
  if (aborting) return Fail.Fail(failure.Code, failure.Describe());
  png.assign(out.Data(), out.Data() + out.Size());
  return true;
}

// The IHDR data and the concatenated IDAT data of a PNG made by WritePng.
bool SplitPng(const std::vector<uint8_t>& png, std::vector<uint8_t>& ihdr,
              std::vector<std::vector<uint8_t>>& idat) {
  size_t at = kSignature;
  idat.clear();
  // The length check below keeps at within the buffer, so the subtraction cannot wrap.
  while (png.size() - at >= 12) {
    const uint32_t length = GetBE32(png.data() + at);
    if (length > png.size() - at - 12) return false;
    const uint8_t* type = png.data() + at + 4;
    const uint8_t* data = png.data() + at + 8;
    if (IsType(type, "IHDR")) ihdr.assign(data, data + length);
    // The chunk boundaries are kept, and each piece later becomes one IDAT or fdAT. The CRCs are
    // left behind, as AppendChunk computes new ones.
    if (IsType(type, "IDAT")) idat.emplace_back(data, data + length);
    at += 12 + size_t(length);
  }
  return ihdr.size() == 13 && !idat.empty();
}

void AppendFcTL(std::vector<uint8_t>& out, uint32_t& sequence, const TPxRect& r, int delayMs) {
  uint8_t fctl[26] = {};
  PutBE32(fctl, sequence++);
  PutBE32(fctl + 4, uint32_t(r.w));
  PutBE32(fctl + 8, uint32_t(r.h));
  PutBE32(fctl + 12, uint32_t(r.x));
  PutBE32(fctl + 16, uint32_t(r.y));
  // Milliseconds as a fraction of 1000 when they fit 16 bits, else in hundredths.
  const uint32_t ms = uint32_t(std::clamp(delayMs, 0, 655350));
  // 65535 ms is written as 65535/1000, while 70000 ms becomes 7000/100. The upper clamp of 655350
  // ms gives 65535 hundredths, the most that 16 bits hold.
  const bool fine = ms <= 0xFFFF;
  PutBE16(fctl + 20, uint16_t(fine ? ms : ms / 10));
  PutBE16(fctl + 22, uint16_t(fine ? 1000 : 100));
  // The rectangle was computed against the canvas of the frame before, so that canvas must stay in
  // place, and source blending lets changed pixels become transparent as well.
  fctl[24] = kDisposeNone;
  fctl[25] = kBlendSource;
  AppendChunk(out, "fcTL", fctl, sizeof fctl);
}

} // namespace

void WriteApng(TPxStream& Stream, const std::vector<TPxApngFrame>& Frames, const TIOParams& Options,
               TProgressRec& Progress) {
  TPxWriterBase fail("PNG", Progress);
  if (Frames.empty()) return void(fail.Fail(pxfUnsupported, "no frames to write"));
  int width = 0, height = 0;
  for (const TPxApngFrame& f : Frames) {
    if (!f.Bitmap || f.Bitmap->IsEmpty())
      return void(fail.Fail(pxfUnsupported, "a frame is empty"));
    width = std::max(width, f.Bitmap->Width());
    height = std::max(height, f.Bitmap->Height());
  }
  if (!PxImageSizeAcceptable(width, height, px32RGB))
    return void(fail.Fail(pxfTooLarge, "the canvas is larger than the limits allow"));
  // Decided over all frames before the first is encoded, since the IHDR is written once. A frame
  // smaller than the canvas leaves a transparent margin and therefore needs alpha too.
  bool withAlpha = false;
  for (const TPxApngFrame& f : Frames)
    withAlpha = withAlpha || f.Bitmap->HasAlphaChannel() || f.Bitmap->Width() != width ||
                f.Bitmap->Height() != height;

  std::vector<uint8_t> out(kPngSignature, kPngSignature + sizeof kPngSignature);
  std::vector<uint8_t> previous, current, png, ihdr, firstIhdr;
  std::vector<std::vector<uint8_t>> idat;
  uint32_t sequence = 0;
  for (size_t i = 0; i < Frames.size(); ++i) {
    PxCanvasBGRA(*Frames[i].Bitmap, width, height, current);
    const TPxRect r =
        i == 0 ? TPxRect{0, 0, width, height} : PxChangedRect(previous, current, width, height);
    if (!EncodeRect(current, width, r, withAlpha, Options, png, fail)) return;
    if (!SplitPng(png, ihdr, idat))
      return void(fail.Fail(pxfUnsupported, "the frame's PNG cannot be split"));
    if (i == 0) {
      // Bytes 8 to 12 hold bit depth, colour type, compression, filter and interlace; later frames
      // must agree in them. Width and height may differ, as the fcTL carries those.
      firstIhdr = ihdr;
      AppendChunk(out, "IHDR", ihdr.data(), ihdr.size());
      uint8_t actl[8];
      PutBE32(actl, uint32_t(Frames.size()));
      // 0 means endless, so a negative loop count is written as endless too.
      PutBE32(actl + 4, uint32_t(std::max(Options.PNG_LoopCount, 0)));
      AppendChunk(out, "acTL", actl, sizeof actl);
    } else if (std::memcmp(ihdr.data() + 8, firstIhdr.data() + 8, 5) != 0) {
      return void(fail.Fail(pxfUnsupported, "the frames do not share one pixel layout"));
    }
    // Standing before the IDAT, the first fcTL makes the default image the animation's first
    // frame.
    AppendFcTL(out, sequence, r, Frames[i].DelayMs);
    for (const std::vector<uint8_t>& chunk : idat) {
      if (i == 0) {
        AppendChunk(out, "IDAT", chunk.data(), chunk.size());
        continue;
      }
      std::vector<uint8_t> fdat;
      // IDAT takes no number. If frame 1 has two pieces, the numbers run: fcTL 0 for frame 0, fcTL
      // 1, fdAT 2 and 3, then fcTL 4 for frame 2.
      Append32(fdat, sequence++, true);
      fdat.insert(fdat.end(), chunk.begin(), chunk.end());
      AppendChunk(out, "fdAT", fdat.data(), fdat.size());
    }
    // Makes this canvas the reference for the next frame's rectangle without copying it.
    std::swap(previous, current);
    if (!Progress.Report(int(95 * (i + 1) / Frames.size()))) return;
  }
  AppendChunk(out, "IEND", nullptr, 0);
  // The file is built in memory and written in one go, so a frame that fails or a cancelled run
  // returns before anything reaches the stream.
  if (!Stream.WriteExact(out.data(), out.size())) fail.WriteFailed();
}

} // namespace pixkit

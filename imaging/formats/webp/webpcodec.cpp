/*
 * Reads and writes still and animated WebP through libwebp. ReadWebp loads the RIFF form into
 * memory, fills the parameters from the demuxer and then decodes with the one-shot decoder or, for
 * animations, the animation decoder, whose state can stay in a TPxWebpFrameCache so that a later
 * frame goes on from an earlier one. WriteWebp encodes one bitmap and uses the muxer only when
 * there is metadata; WriteWebpAnimation encodes the changed rectangle of each frame and assembles
 * them in a mux. Both writers build the file in memory before they touch the stream.
 */
#include "formats/webp/webpcodec.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/pxbytes.h"
#include "base/pxchannels.h"
#include "formats/animcanvas.h"
#include "meta/exif.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr size_t kRiffHeader = 12; // "RIFF", size, "WEBP"

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDeleter>;
using AnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter>;

// The RIFF form at the stream's position, as many bytes as its header announces and the stream
// holds (a truncated file keeps what is there; libwebp reports what is missing).
bool ReadRiff(TPxStream& Stream, std::vector<uint8_t>& Data, TPxReaderBase& Fail) {
  uint8_t head[kRiffHeader];
  const int64_t start = Stream.Position();
  if (Stream.Read(head, sizeof head) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WEBP", 4) != 0)
    return Fail.Malformed("not a RIFF WEBP file");
  // The RIFF size field does not count the tag and itself, hence the 8: a field of 100 means 108
  // bytes. The sum is made in 64 bits so that a field near 4 GiB cannot wrap.
  const uint64_t announced = uint64_t(GetLE32(head + 4)) + 8;
  const uint64_t available = uint64_t(std::max<int64_t>(Stream.Size() - start, 0));
  const uint64_t size = std::min(announced, available);
  // Twenty bytes hold the RIFF header and one chunk header. The check also guarantees that the
  // copy of head fits into Data and that rest cannot go below zero.
  if (size < kRiffHeader + 8) return Fail.Malformed("the RIFF form is too short for a chunk");
  // The announced size comes from the file, so the limit is applied before the buffer is
  // allocated.
  if (size > uint64_t(PxGlobals().Limits.ImageBytes()))
    return Fail.TooLarge("the file is larger than the limits allow");
  Data.resize(size_t(size));
  std::memcpy(Data.data(), head, sizeof head);
  const size_t rest = Data.size() - sizeof head;
  if (Stream.Read(Data.data() + sizeof head, rest) != rest) return Fail.Truncated();
  return true;
}

// Keeps one metadata chunk of the demuxer (the first of its kind) if it fits the limits.
bool ChunkBytes(WebPDemuxer* Demux, const char* FourCC, std::vector<uint8_t>& Out) {
  WebPChunkIterator it;
  if (!WebPDemuxGetChunk(Demux, FourCC, 1, &it)) return false;
  // An oversized chunk is passed over like a missing one and does not fail the read. The iterator
  // has to be released on both paths, and the bytes are copied first because they belong to the
  // demuxer.
  const bool keep = it.chunk.size <= uint64_t(PxGlobals().Limits.MaxMetadataBytes);
  if (keep) Out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
  return keep;
}

void ReadMetadata(WebPDemuxer* Demux, TIOParams& Params) {
  std::vector<uint8_t> bytes;
  if (ChunkBytes(Demux, "ICCP", bytes)) Params.InputICCProfile = std::move(bytes);
  // The vector may have been moved from, so it is brought back to a known empty state before the
  // next chunk.
  bytes.clear();
  if (ChunkBytes(Demux, "XMP ", bytes)) Params.XMP_Info.assign(bytes.begin(), bytes.end());
  bytes.clear();
  if (ChunkBytes(Demux, "EXIF", bytes)) {
    // Some writers keep the "Exif\0\0" prefix of the JPEG segment in the chunk.
    static const uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), kPrefix, 6) == 0)
      bytes.erase(bytes.begin(), bytes.begin() + 6);
    // Fewer than 8 bytes cannot hold a TIFF header, so such a block is dropped. A block that
    // ReadExifBlock refuses is kept here as raw bytes.
    if (bytes.size() >= 8 && !ReadExifBlock(bytes.data(), bytes.size(), Params))
      Params.EXIF_Raw = std::move(bytes);
  }
}

// Size, frame count, timing and the lossless flag of the file, from its container alone.
bool FillParams(WebPDemuxer* Demux, TIOParams& Params, TPxReaderBase& Fail) {
  const int width = int(WebPDemuxGetI(Demux, WEBP_FF_CANVAS_WIDTH));
  const int height = int(WebPDemuxGetI(Demux, WEBP_FF_CANVAS_HEIGHT));
  const int frames = int(WebPDemuxGetI(Demux, WEBP_FF_FRAME_COUNT));
  const uint32_t flags = WebPDemuxGetI(Demux, WEBP_FF_FORMAT_FLAGS);
  if (width <= 0 || height <= 0 || frames <= 0) return Fail.Malformed("no image in the file");
  const int index = Params.ImageIndex();
  // The index is checked for info-only reads too, because the delay reported below belongs to the
  // chosen frame.
  if (index < 0 || index >= frames) return Fail.Fail(pxfUnsupported, "no such frame in the file");

  WebPIterator frame;
  // The demuxer counts frames from 1 and takes 0 as the last frame, so the zero-based index is
  // moved up by one.
  if (!WebPDemuxGetFrame(Demux, index + 1, &frame)) return Fail.Malformed("the frame is damaged");
  const bool animated = (flags & ANIMATION_FLAG) != 0;
  // The two flags gather over all frames in opposite ways: one lossy frame makes the file lossy,
  // one frame with alpha gives the file alpha. Lossless, lossy, lossless therefore ends as lossy.
  // A frame whose features cannot be read changes neither.
  bool lossless = true, alpha = (flags & ALPHA_FLAG) != 0;
  WebPIterator each;
  if (WebPDemuxGetFrame(Demux, 1, &each)) {
    do {
      WebPBitstreamFeatures features;
      if (WebPGetFeatures(each.fragment.bytes, each.fragment.size, &features) == VP8_STATUS_OK) {
        // Format 2 is libwebp's code for a lossless bitstream; 1 is lossy and 0 is undefined or
        // mixed.
        lossless = lossless && features.format == 2;
        alpha = alpha || features.has_alpha;
      }
    } while (WebPDemuxNextFrame(&each));
    WebPDemuxReleaseIterator(&each);
  }
  Params.SetImageCount(frames);
  Params.SetWidth(width);
  Params.SetHeight(height);
  Params.OriginalWidth = width;
  Params.OriginalHeight = height;
  Params.BitsPerSample = 8;
  // ReadWebp takes its alpha decision from this value, so 4 must keep meaning that alpha is
  // present.
  Params.SamplesPerPixel = alpha ? 4 : 3;
  Params.WEBP_Lossless = lossless;
  Params.WEBP_DelayTime = animated ? frame.duration : 0;
  // WebP delays are in milliseconds and GIF delays in hundredths of a second; the division rounds
  // down, so 125 ms gives 12.
  Params.GIF_DelayTime = Params.WEBP_DelayTime / 10;
  Params.WEBP_LoopCount = animated ? int(WebPDemuxGetI(Demux, WEBP_FF_LOOP_COUNT)) : 0;
  Params.UpdateDpi(0, 0);
  // The iterator is held until here because the duration is read from it above.
  WebPDemuxReleaseIterator(&frame);
  ReadMetadata(Demux, Params);
  return true;
}

// Interleaved BGRA rows into the bitmap: colour rows, and the alpha channel when HasAlpha.
bool StoreBGRA(const uint8_t* Pixels, int Width, int Height, size_t Stride, bool HasAlpha,
               TPxBitmap& Bitmap, TPxReaderBase& Fail) {
  if (!Bitmap.AllocateForOverwrite(Width, Height, px24RGB))
    return Fail.TooLarge("not enough memory for the image");
  TPxBitmap* alpha = nullptr;
  if (HasAlpha) {
    alpha = Bitmap.AlphaChannel();
    alpha->SetFull(false);
  } else {
    Bitmap.RemoveAlphaChannel();
  }
  // SplitBGRA is given a destination for alpha in every call; for opaque images one scratch row
  // takes the values and is overwritten by each following row.
  std::vector<uint8_t> discard(HasAlpha ? 0 : size_t(Width));
  for (int y = 0; y < Height; ++y) {
    uint8_t* a = alpha ? alpha->Scanline(y) : discard.data();
    SplitBGRA(Pixels + size_t(y) * Stride, Bitmap.Scanline(y), a, size_t(Width));
  }
  return true;
}

// Images with alpha go through a temporary BGRA buffer, because the bitmap keeps colour and alpha
// apart. Opaque ones are decoded as BGR, directly into the bitmap where its layout allows. Width
// and Height must be the canvas size found by FillParams, as the buffers are sized from them.
bool DecodeStill(const std::vector<uint8_t>& Data, bool HasAlpha, int Width, int Height,
                 TPxBitmap& Bitmap, TPxReaderBase& Fail) {
  if (HasAlpha) {
    std::vector<uint8_t> bgra;
    bgra.resize(size_t(Width) * size_t(Height) * 4);
    if (!WebPDecodeBGRAInto(Data.data(), Data.size(), bgra.data(), bgra.size(), Width * 4))
      return Fail.Malformed("the image data is damaged or incomplete");
    return StoreBGRA(bgra.data(), Width, Height, size_t(Width) * 4, true, Bitmap, Fail);
  }
  if (!Bitmap.AllocateForOverwrite(Width, Height, px24RGB))
    return Fail.TooLarge("not enough memory for the image");
  Bitmap.RemoveAlphaChannel();
  // libwebp writes rows of one stride: straight into the bitmap when its rows are one block.
  const size_t row = size_t(Width) * 3;
  // The first step and the distance to the last row must both match RowLen: with three rows of
  // length 12, row 1 must lie at +12 and row 2 at +24. The test for one row comes first because
  // such a bitmap has no Scanline(1).
  const bool contiguous =
      Height == 1 ||
      (Bitmap.Scanline(1) - Bitmap.Scanline(0) == Bitmap.RowLen() &&
       Bitmap.Scanline(Height - 1) - Bitmap.Scanline(0) == Bitmap.RowLen() * (Height - 1));
  if (contiguous) {
    // The stride passed is RowLen and not width * 3, so that any padding at the end of the
    // bitmap's rows is stepped over.
    if (!WebPDecodeBGRInto(Data.data(), Data.size(), Bitmap.Scanline(0),
                           size_t(Bitmap.RowLen()) * size_t(Height), int(Bitmap.RowLen())))
      return Fail.Malformed("the image data is damaged or incomplete");
    return true;
  }
  // For any other layout the image is decoded into tightly packed rows, which are then copied one
  // by one to wherever the bitmap keeps them.
  std::vector<uint8_t> bgr(row * size_t(Height));
  if (!WebPDecodeBGRInto(Data.data(), Data.size(), bgr.data(), bgr.size(), int(row)))
    return Fail.Malformed("the image data is damaged or incomplete");
  for (int y = 0; y < Height; ++y)
    std::memcpy(Bitmap.Scanline(y), bgr.data() + row * size_t(y), row);
  return true;
}

} // namespace

// All that is needed to go on with an animation. ReadWebp compares start and size with the stream
// to decide whether the state belongs to it; frame is the zero-based index of the last frame
// decoded, -1 before the first.
struct TPxWebpFrameCache::TState {
  int64_t start = 0, size = 0;
  int frame = -1;
  std::vector<uint8_t> data; // the decoder reads from this buffer
  // Declared after data so that it is destroyed before the buffer it reads from. For the same
  // reason data must not be resized or replaced while a decoder exists.
  AnimDecoderPtr decoder;
  const uint8_t* canvas = nullptr; // BGRA of the last frame decoded, owned by the decoder
};

// These stand below the definition of TState because deleting a state needs the complete type.
TPxWebpFrameCache::TPxWebpFrameCache() = default;
TPxWebpFrameCache::~TPxWebpFrameCache() = default;
void TPxWebpFrameCache::Clear() {
  fState.reset();
}
int TPxWebpFrameCache::Frame() const {
  return fState ? fState->frame : -1;
}

namespace {

// Frame Wanted of the animation, composed by libwebp's animation decoder, going on from the
// cached state when it holds an earlier (or the same) frame.
bool DecodeAnimationFrame(TPxWebpFrameCache::TState& State, int Wanted, int Width, int Height,
                          bool HasAlpha, TPxBitmap& Bitmap, TProgressRec& Progress,
                          TPxReaderBase& Fail) {
  // The decoder only moves forward. With frame 5 cached, a request for 7 decodes two more frames,
  // a request for 5 decodes none and stores the canvas again, and a request for 3 builds a new
  // decoder and decodes frames 0 to 3.
  if (!State.decoder || State.frame > Wanted) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return Fail.Unsupported("libwebp version mismatch");
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const WebPData webp{State.data.data(), State.data.size()};
    State.decoder.reset(WebPAnimDecoderNew(&webp, &options));
    State.frame = -1;
    State.canvas = nullptr;
    if (!State.decoder) return Fail.Malformed("the animation is damaged");
  }
  // Frames in between cannot be skipped, since each one is composed onto the canvas left by those
  // before it.
  while (State.frame < Wanted) {
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderHasMoreFrames(State.decoder.get()) ||
        !WebPAnimDecoderGetNext(State.decoder.get(), &canvas, &timestamp)) {
      // Without a decoder the state cannot be continued by mistake: the next call would take the
      // branch above and start over.
      State.decoder.reset();
      return Fail.Malformed("a frame of the animation is damaged or missing");
    }
    State.canvas = canvas;
    ++State.frame;
    // Wanted 0 is handled apart to avoid a division by zero; otherwise frame 1 of a wanted 4
    // reports 25. When Report returns false the result is false as well, and ReadWebp then drops
    // the state.
    if (!Progress.Report(Wanted ? State.frame * 100 / Wanted : 100)) return false;
  }
  return StoreBGRA(State.canvas, Width, Height, size_t(Width) * 4, HasAlpha, Bitmap, Fail);
}

} // namespace

void ReadWebp(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
              TProgressRec& Progress, TPxWebpFrameCache* Cache) {
  TPxReaderBase fail("WebP", Progress);
  const int64_t start = Stream.Position(), streamSize = Stream.Size();
  using TState = TPxWebpFrameCache::TState;
  TState* cached = Cache ? Cache->fState.get() : nullptr;
  // A state made for another start position or stream size is ignored here, and is replaced only
  // if the new read succeeds on an animation.
  if (cached && (cached->start != start || cached->size != streamSize)) cached = nullptr;

  std::unique_ptr<TState> fresh;
  // On a cache hit the file's bytes come from the state, so nothing is read and the stream
  // position stays where it is.
  if (!cached) {
    fresh = std::make_unique<TState>();
    fresh->start = start;
    fresh->size = streamSize;
    if (!ReadRiff(Stream, fresh->data, fail)) return;
  }
  TState& state = cached ? *cached : *fresh;
  const WebPData webp{state.data.data(), state.data.size()};
  WebPDemuxState demuxState;
  // The partial demuxer also accepts a file whose end is missing, provided that its header could
  // be parsed. What is lacking in the image data is then found by the decoders.
  DemuxPtr demux(WebPDemuxPartial(&webp, &demuxState));
  if (!demux || demuxState < WEBP_DEMUX_PARSED_HEADER) {
    fail.Malformed("the file's chunks are damaged");
    return;
  }
  if (!FillParams(demux.get(), IOParams, fail) || InfoOnly) return;
  if (!Bitmap) {
    fail.Fail(pxfUnsupported, "no bitmap to decode into");
    return;
  }
  const int width = IOParams.Width(), height = IOParams.Height();
  // The bitmap needs three bytes per pixel and the BGRA buffer or canvas four, so the size has to
  // be acceptable for both.
  if (!PxImageSizeAcceptable(width, height, px24RGB) ||
      !PxImageSizeAcceptable(width, height, px32RGB)) {
    fail.TooLarge();
    return;
  }
  const bool hasAlpha = IOParams.SamplesPerPixel == 4;
  const bool animated = (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
  // The demuxer is no longer needed and is freed before the decoding allocates its buffers; the
  // file bytes stay, as they belong to the state.
  demux.reset();
  if (!Progress.Report(0)) return;
  bool ok;
  if (animated) {
    ok = DecodeAnimationFrame(state, IOParams.ImageIndex(), width, height, hasAlpha, *Bitmap,
                              Progress, fail);
  } else {
    ok = DecodeStill(state.data, hasAlpha, width, height, *Bitmap, fail);
  }
  // Only animations are kept, as a still image has nothing to go on with. Moving the pointer
  // leaves the state at its address, so the decoder's references into data stay valid.
  if (ok && Cache && fresh && animated) Cache->fState = std::move(fresh);
  // A cached state that failed or was interrupted is thrown away; state refers into it, so it must
  // not be used after this. A fresh one that failed goes away with its pointer.
  if (!ok && Cache && !fresh) Cache->Clear();
  if (ok) Progress.Report(100);
}

// Returns 0 for anything that cannot be parsed. The errors go to a local progress record, so the
// caller sees no message, and for a cut file the count covers the frames the demuxer has found.
int CountWebpFrames(TPxStream& Stream) {
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxReaderBase fail("WebP", progress);
  std::vector<uint8_t> data;
  if (!ReadRiff(Stream, data, fail)) return 0;
  const WebPData webp{data.data(), data.size()};
  WebPDemuxState demuxState;
  DemuxPtr demux(WebPDemuxPartial(&webp, &demuxState));
  if (!demux || demuxState < WEBP_DEMUX_PARSED_HEADER) return 0;
  return int(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
}

namespace {

// Frees the picture on every way out of the encoding functions. Copying is disabled because two
// holders would free the same pixel memory.
struct PictureHolder {
  WebPPicture pic;
  PictureHolder() { WebPPictureInit(&pic); }
  ~PictureHolder() { WebPPictureFree(&pic); }
  PictureHolder(const PictureHolder&) = delete;
  PictureHolder& operator=(const PictureHolder&) = delete;
};

// Owns the encoder's output buffer, which is released at the end of the scope: whoever needs the
// bytes longer has to copy them.
struct MemoryWriter {
  WebPMemoryWriter writer;
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
};

struct MuxDeleter {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

const char* EncodeErrorText(WebPEncodingError error) {
  switch (error) {
  case VP8_ENC_ERROR_OUT_OF_MEMORY:
  case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
    return "not enough memory to encode the image";
  case VP8_ENC_ERROR_BAD_DIMENSION:
    return "sides above 16383 pixels cannot be stored";
  case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
  case VP8_ENC_ERROR_PARTITION_OVERFLOW:
  case VP8_ENC_ERROR_FILE_TOO_BIG:
    return "the encoded image is too large for the format";
  default:
    return "libwebp cannot encode the image";
  }
}

bool MakeConfig(const TIOParams& Params, WebPConfig& Config, TPxWriterBase& Fail) {
  const float quality = float(std::clamp(Params.WEBP_Quality, 0, 100));
  // The preset fills the whole configuration, so the single settings must follow it or they would
  // be overwritten.
  if (!WebPConfigPreset(&Config, WEBP_PRESET_DEFAULT, quality))
    return Fail.Unsupported("libwebp version mismatch");
  Config.lossless = Params.WEBP_Lossless ? 1 : 0;
  // Colour under fully transparent pixels is kept, so a lossless file gives back every pixel.
  Config.exact = Params.WEBP_Lossless ? 1 : 0;
  Config.method = 4;
  return WebPValidateConfig(&Config) != 0 || Fail.Unsupported("bad encoder settings");
}

// Fills the picture from the bitmap's rows (converted to px24RGB first when needed): opaque
// images as BGR, the others as BGRA.
bool ImportBitmap(const TPxBitmap& Source, bool Lossless, WebPPicture& Pic, TPxWriterBase& Fail) {
  const int width = Source.Width(), height = Source.Height();
  Pic.width = width;
  Pic.height = height;
  Pic.use_argb = 1;
  if (Source.PixelFormat() == px24RGB && !Source.HasAlphaChannel()) {
    // The flag must be set before the import, which converts the pixels accordingly: ARGB for
    // lossless coding, YUV for lossy. Images with alpha keep the value 1 set above.
    Pic.use_argb = Lossless ? 1 : 0;
    const size_t row = size_t(width) * 3;
    std::vector<uint8_t> bgr(row * size_t(height));
    for (int y = 0; y < height; ++y)
      std::memcpy(bgr.data() + size_t(y) * row, Source.Scanline(y), row);
    return WebPPictureImportBGR(&Pic, bgr.data(), int(row)) ||
           Fail.Fail(pxfTooLarge, "not enough memory to encode the image");
  }
  std::vector<uint8_t> bgra;
  PxCanvasBGRA(Source, width, height, bgra);
  return WebPPictureImportBGRA(&Pic, bgra.data(), width * 4) ||
         Fail.Fail(pxfTooLarge, "not enough memory to encode the image");
}

// Adds the parameters' ICC profile, EXIF block and XMP packet to an assembled WebP and writes the
// result; without metadata the bytes go out as they are.
// Adds the parameters' ICC profile, EXIF block and XMP packet to the mux.
bool AddMetadata(WebPMux* Mux, const TIOParams& Params) {
  // An empty block counts as success and adds no chunk. The last argument of 1 makes the mux keep
  // its own copy of the data.
  auto set = [&](const char* fourcc, const uint8_t* data, size_t size) {
    const WebPData chunk{data, size};
    return size == 0 || WebPMuxSetChunk(Mux, fourcc, &chunk, 1) == WEBP_MUX_OK;
  };
  const std::vector<uint8_t>& icc = Params.InputICCProfile;
  const std::vector<uint8_t>& exif = Params.EXIF_Raw;
  const std::string& xmp = Params.XMP_Info;
  return set("ICCP", icc.data(), icc.size()) && set("EXIF", exif.data(), exif.size()) &&
         set("XMP ", reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
}

// Must name the same fields as AddMetadata: a kind missing here would be lost from files that
// carry no other metadata.
bool HasMetadata(const TIOParams& Params) {
  return !Params.InputICCProfile.empty() || !Params.EXIF_Raw.empty() || !Params.XMP_Info.empty();
}

// Writes an assembled still WebP, with the parameters' metadata added when there is any.
bool WriteWithMetadata(TPxStream& Stream, const uint8_t* Bytes, size_t Size,
                       const TIOParams& Params, TPxWriterBase& Fail) {
  if (!HasMetadata(Params)) return Stream.WriteExact(Bytes, Size) || Fail.WriteFailed();
  const WebPData image{Bytes, Size};
  // With 0 the mux refers to Bytes without copying, so the caller's buffer has to live until the
  // assembly below is done.
  std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
  if (!mux || !AddMetadata(mux.get(), Params))
    return Fail.Unsupported("libwebp cannot add the metadata");
  WebPData out;
  WebPDataInit(&out);
  if (WebPMuxAssemble(mux.get(), &out) != WEBP_MUX_OK)
    return Fail.Unsupported("libwebp cannot add the metadata");
  // The result is kept in a variable because the assembled buffer must be freed whether or not the
  // write succeeded.
  const bool ok = Stream.WriteExact(out.bytes, out.size);
  WebPDataClear(&out);
  return ok || Fail.WriteFailed();
}

} // namespace

void WriteWebp(TPxStream& Stream, const TPxBitmap& Bitmap, const TIOParams& IOParams,
               TProgressRec& Progress) {
  TPxWriterBase fail("WebP", Progress);
  if (Bitmap.IsEmpty()) {
    fail.Fail(pxfUnsupported, "the image is empty");
    return;
  }
  if (Bitmap.Width() > WEBP_MAX_DIMENSION || Bitmap.Height() > WEBP_MAX_DIMENSION) {
    fail.Unsupported("sides above 16383 pixels cannot be stored");
    return;
  }
  WebPConfig config;
  if (!MakeConfig(IOParams, config, fail)) return;
  PictureHolder picture;
  if (!ImportBitmap(Bitmap, config.lossless, picture.pic, fail)) return;
  MemoryWriter memory;
  // The encoder hands its output to this callback, which appends it to the writer in custom_ptr;
  // both must be set before WebPEncode runs.
  picture.pic.writer = WebPMemoryWrite;
  picture.pic.custom_ptr = &memory.writer;
  if (!WebPEncode(&config, &picture.pic)) {
    fail.Fail(pxfUnsupported, EncodeErrorText(picture.pic.error_code));
    return;
  }
  // Stopping here leaves the stream untouched, since the encoded image is still only in memory.
  if (!Progress.Report(90)) return;
  WriteWithMetadata(Stream, memory.writer.mem, memory.writer.size, IOParams, fail);
}

namespace {

// The rectangle that changed, its left and top edges moved to even positions: frame offsets are
// stored halved.
TPxRect ChangedRectEven(const std::vector<uint8_t>& Before, const std::vector<uint8_t>& After,
                        int Width, int Height) {
  TPxRect r = PxChangedRect(Before, After, Width, Height);
  // The size must grow before the edge is moved, because the odd bit of x is lost afterwards. With
  // x = 5 and w = 4 the result is x = 4 and w = 5: the right edge stays at 9.
  r.w += r.x & 1;
  r.x &= ~1;
  r.h += r.y & 1;
  r.y &= ~1;
  return r;
}

// One rectangle of BGRA rows as a still WebP bitstream.
bool EncodeRegion(const std::vector<uint8_t>& Canvas, int Width, const TPxRect& R,
                  const WebPConfig& Config, MemoryWriter& Memory, TPxWriterBase& Fail) {
  PictureHolder picture;
  picture.pic.width = R.w;
  picture.pic.height = R.h;
  picture.pic.use_argb = 1;
  const size_t stride = size_t(Width) * 4;
  // The region is read in place: first points at its top left pixel and the stride is that of the
  // whole canvas. With Width 100, x 4 and y 2 the offset is 2 * 400 + 16 = 816 bytes.
  const uint8_t* first = Canvas.data() + size_t(R.y) * stride + size_t(R.x) * 4;
  if (!WebPPictureImportBGRA(&picture.pic, first, int(stride)))
    return Fail.Fail(pxfTooLarge, "not enough memory to encode the image");
  picture.pic.writer = WebPMemoryWrite;
  picture.pic.custom_ptr = &Memory.writer;
  return WebPEncode(&Config, &picture.pic) ||
         Fail.Fail(pxfUnsupported, EncodeErrorText(picture.pic.error_code));
}

} // namespace

// Every frame is kept as a frame of its own with its own duration (libwebp's animation encoder
// would merge equal frames into one), drawn without blending and without disposal: each frame
// replaces the rectangle in which it differs from the frame before, so unchanged parts cost
// nothing.
void WriteWebpAnimation(TPxStream& Stream, const std::vector<TPxWebpFrame>& Frames,
                        const TIOParams& IOParams, TProgressRec& Progress) {
  TPxWriterBase fail("WebP", Progress);
  if (Frames.empty()) {
    fail.Fail(pxfUnsupported, "no frames to write");
    return;
  }
  // The canvas takes the largest width and the largest height separately, so frames of 100 x 50
  // and 80 x 60 give 100 x 60. All frames are checked here before the first is encoded.
  int width = 0, height = 0;
  for (const TPxWebpFrame& f : Frames) {
    if (!f.Bitmap || f.Bitmap->IsEmpty()) {
      fail.Fail(pxfUnsupported, "a frame is empty");
      return;
    }
    width = std::max(width, f.Bitmap->Width());
    height = std::max(height, f.Bitmap->Height());
  }
  if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
    fail.Unsupported("sides above 16383 pixels cannot be stored");
    return;
  }
  WebPConfig config;
  if (!MakeConfig(IOParams, config, fail)) return;
  std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
  if (!mux) {
    fail.Fail(pxfTooLarge, "not enough memory to encode the animation");
    return;
  }
  std::vector<uint8_t> previous, current;
  for (size_t i = 0; i < Frames.size(); ++i) {
    // Every frame is brought to the canvas size, so that it can be compared with the one before it
    // byte for byte.
    PxCanvasBGRA(*Frames[i].Bitmap, width, height, current);
    const TPxRect r =
        i == 0 ? TPxRect{0, 0, width, height} : ChangedRectEven(previous, current, width, height);
    MemoryWriter memory;
    if (!EncodeRegion(current, width, r, config, memory, fail)) return;
    WebPMuxFrameInfo frame;
    std::memset(&frame, 0, sizeof frame);
    frame.bitstream = {memory.writer.mem, memory.writer.size};
    frame.x_offset = r.x;
    frame.y_offset = r.y;
    // The format stores the duration in 24 bits, so longer delays are cut to 16777215 ms and
    // negative ones become 0.
    frame.duration = std::clamp(Frames[i].DelayMs, 0, (1 << 24) - 1);
    frame.id = WEBP_CHUNK_ANMF;
    // These two settings are what makes the changed rectangle enough: the earlier picture stays
    // around it, and inside it transparent pixels replace the old ones instead of letting them
    // show through.
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    frame.blend_method = WEBP_MUX_NO_BLEND;
    // The 1 asks for a copy of the bitstream, which is needed because memory is freed at the end
    // of each pass.
    if (WebPMuxPushFrame(mux.get(), &frame, 1) != WEBP_MUX_OK) {
      fail.Fail(pxfUnsupported, "libwebp cannot add a frame");
      return;
    }
    // The frame just stored becomes the one to compare with, and the older buffer is reused for
    // the next canvas.
    std::swap(previous, current);
    if (!Progress.Report(int(90 * (i + 1) / Frames.size()))) return;
  }
  WebPMuxAnimParams animation;
  animation.bgcolor = 0; // transparent
  // The loop count is a 16-bit field in which 0 means endless repetition.
  animation.loop_count = std::clamp(IOParams.WEBP_LoopCount, 0, 65535);
  if (WebPMuxSetCanvasSize(mux.get(), width, height) != WEBP_MUX_OK ||
      WebPMuxSetAnimationParams(mux.get(), &animation) != WEBP_MUX_OK ||
      !AddMetadata(mux.get(), IOParams)) {
    fail.Fail(pxfUnsupported, "libwebp cannot assemble the animation");
    return;
  }
  WebPData out;
  WebPDataInit(&out);
  if (WebPMuxAssemble(mux.get(), &out) != WEBP_MUX_OK) {
    fail.Fail(pxfUnsupported, "libwebp cannot assemble the animation");
    return;
  }
  // This is the first write to the stream, so a failure in any earlier step leaves it unchanged.
  const bool written = Stream.WriteExact(out.bytes, out.size);
  WebPDataClear(&out);
  if (!written) fail.WriteFailed();
}

} // namespace pixkit

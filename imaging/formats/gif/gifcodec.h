// GIF (87a and 89a) reader and one-frame writer, with the LZW coder they share.
//
// The reader walks the file once: it counts every frame, collects the comments, and decodes the
// frames the caller asks for. Nothing read from the file is used before it is checked against
// the data that is left; bad data ends the read with Progress.Aborting set and never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"

namespace pixkit {

class TPxBitmap;
class TPxMask;
class TIOParams;

// Reads frame GIF_ImageIndex at its own size and position (GIF_XPos, GIF_YPos), counting every
// frame of the file into FrameCount. AlphaMask receives the transparency of the frame (only when
// some pixel is transparent and IgnoreTransparency is off). Bitmap may be null with InfoOnly.
void ReadGifFrame(TPxStream& Stream, TPxBitmap* Bitmap, int& FrameCount, bool IgnoreTransparency,
                  std::unique_ptr<TPxMask>& AlphaMask, bool InfoOnly, TProgressRec& Progress,
                  TIOParams& IOParams);

// The composed canvas of the last frame a composing load gave, with what it takes to go on from
// there: a load of that frame or a later one of the same GIF reads only the frames after it, so
// opening every frame in turn costs one decode per frame. The caller keeps one cache per file
// and clears it when the file changes; a cache is also dropped when the GIF starts at another
// position or the stream has another size.
class TPxGifFrameCache {
public:
  TPxGifFrameCache();
  ~TPxGifFrameCache();
  TPxGifFrameCache(const TPxGifFrameCache&) = delete;
  TPxGifFrameCache& operator=(const TPxGifFrameCache&) = delete;

  void Clear();
  // The frame whose canvas is held, -1 when empty.
  int Frame() const;

  struct TState;

private:
  friend int LoadGifFrame(TPxStream&, TPxBitmap&, std::unique_ptr<TPxMask>&, TIOParams&,
                          TProgressRec&, TPxGifFrameCache*);
  std::unique_ptr<TState> fState;
};

// Frame GIF_ImageIndex as it shows in the animation: the frames before it drawn on the logical
// screen with their disposal methods (a one-frame file gives the frame itself). With GIF_RAWLoad
// the frame is read as it is stored. With a cache, a load that follows one of an earlier (or
// the same) frame of the same GIF starts from its canvas, and the canvas is kept for the next.
// Returns the file's frame count.
int LoadGifFrame(TPxStream& Stream, TPxBitmap& Bitmap, std::unique_ptr<TPxMask>& AlphaMask,
                 TIOParams& IOParams, TProgressRec& Progress, TPxGifFrameCache* Cache = nullptr);

// Receives frame Index of an animation read in one pass, with its alpha (null when opaque) and
// its params (GIF_ImageIndex = Index). The frame and alpha may be taken over (SwitchTo, move).
// Returns false to stop.
using TPxGifFrameTaker = std::function<bool(int Index, TPxBitmap& Frame,
                                            std::unique_ptr<TPxMask>& Alpha, TIOParams& Params)>;

// Every frame of the GIF at the stream's position in one pass, each as LoadGifFrame composes
// it (GIF_RAWLoad: as stored), handed to Take in order. IOParams gets frame 0's params and the
// frame count. Returns the frame count; Progress.Aborting when a frame fails.
int LoadGifFrames(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress,
                  const TPxGifFrameTaker& Take);

// Writes a complete one-frame GIF of Bitmap (which is left as it is) at the stream's position.
// Palette images keep their palette, true-colour images are quantized, and pixels whose alpha is
// below 255 get a transparent entry of their own.
void WriteGif(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress);

// An animated GIF built in memory in one pass, frame after frame. The first frame is written as
// WriteGif writes it (logical screen of its size, global colour table, its comments at the end);
// every further one as InsertGifFrame puts it after the frames before (graphic control
// extension, local colour table; the version becomes 89a). The bytes are those that WriteGif
// and repeated InsertGifFrame calls give, without reading back what was written.
class TPxGifBuilder {
public:
  // Adds Bitmap (left as it is) as the next frame. False when it cannot be written
  // (Progress.Aborting set, with the reason) or Progress was aborted; the frames before stay.
  bool Add(const TPxBitmap& Bitmap, TIOParams& IOParams, TProgressRec& Progress);
  int Count() const { return fCount; }
  // The complete GIF of the frames added (empty without any); the builder starts over.
  std::vector<uint8_t> Take();

private:
  std::vector<uint8_t> fBody; // header, screen, global table and the frames
  std::vector<uint8_t> fTail; // the first frame's comments and the trailer
  int fCount = 0;
};

// Inserts Bitmap (left as it is) as frame GIF_ImageIndex of the GIF that starts at the stream's
// position; an index past the last frame puts it before the trailer. The frame gets a graphic
// control extension and a local colour table, and the version becomes 89a. The GIF is rewritten
// from that position and the stream truncated after it. Returns the frame count including the
// new frame; 0, with Progress.Aborting set, when the data are no GIF, a block is cut short or the
// write fails (the stream is then left as it was, except after a failed write).
int InsertGifFrame(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                   TProgressRec& Progress);

// Makes the GIF in Data an endless (LoopCount 0) or counted animation (LoopCount N: N repeats
// after the first showing, at most 65535): version 89a, a logical screen at least MinWidth x
// MinHeight, and exactly one looping extension, right after the global colour table. A negative
// LoopCount removes every looping extension (the animation shows once). False, with Data
// unchanged, when Data are no GIF.
bool FinishGifData(std::vector<uint8_t>& Data, int LoopCount, int MinWidth, int MinHeight);
// The loop count of the first looping extension in the GIF held in Data; -1 without one.
int GifDataLoopCount(const std::vector<uint8_t>& Data);
// The same for a file, replaced safely. False when it is no GIF or cannot be written; raises
// std::system_error when it cannot be opened or replaced.
bool FinishGifFile(const std::filesystem::path& FileName, int LoopCount, int MinWidth,
                   int MinHeight);

// LZW-codes Width x Height indices (one byte each, rows top-down) of BitsPerPixel bits: the
// minimum code size byte, the data sub-blocks and the zero-length block that ends them.
// Interlaced images are coded in the four-pass row order.
bool EncodeGifLzw(TPxStream& Stream, int Height, int Width, int BitsPerPixel,
                  const uint8_t* Indices, bool Interlaced);
// Appends the same bytes to Out.
void EncodeGifLzw(std::vector<uint8_t>& Out, int Height, int Width, int BitsPerPixel,
                  const uint8_t* Indices, bool Interlaced);

// Decodes the image data at the stream's position into Width x Height indices (rows top-down,
// interlaced rows put in place). Pixels the data does not reach stay 0. Raw: no code size byte
// and no sub-blocks, minimum code size 8 (the LSB-first LZW variant of old TIFF files). Returns
// false when nothing could be decoded; the stream is then back where it was.
bool DecodeGifLzw(TPxStream& Stream, int Height, int Width, bool Raw, std::vector<uint8_t>& Indices,
                  bool Interlaced);

// The LZW decoder over data already in memory (sub-blocks removed) into Out, which holds
// PixelCount zeros; the pixels the data do not reach stay 0. MinCodeSize 2..9. Returns the
// number of pixels produced, or -1 for data that breaks the code rules (a code beyond the
// table, an image that ends at once while data remain).
int64_t DecodeGifLzwData(const uint8_t* Data, size_t Size, int MinCodeSize, uint8_t* Out,
                         int64_t PixelCount);

// The most pixels that Bytes bytes of LZW data can describe; larger claims are refused before
// anything is allocated.
int64_t GifLzwMaxPixels(int64_t Bytes);

// Row of the image that the n-th coded row fills (interlaced: rows 0, 8, ..., 4, 12, ..., 2, 6,
// ..., 1, 3, ...).
int GifInterlacedRow(int n, int Height);

} // namespace pixkit

// The shape every format module fills in.
//
// A format module (one folder under formats/) knows its own files: how to recognise them from
// their first bytes, how many frames or pages they hold, how to read their parameters without
// decoding pixels, and how to edit the pages of a multi-page file. It says so in one
// TPxFormatModule, defined in its probe file (formats/png/pngprobe.cpp, ...):
//
//   extern const TPxFormatModule kPngModule = {ioPNG, "PNG", ProbePng, nullptr, ReadPngInfo, {}};
//
// io/pixio_table.cpp puts each module in one row of the format table, next to the TPixIO entry
// points that load and save through the module's codec; io/ itself only keeps the order in which
// the content tests are tried. An empty slot means the module cannot do that: no content test,
// one frame, parameters only through a full read, no page editing. Adding a format is one new
// module and one new row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/pxprogress.h"
#include "base/pxstreams.h"
#include "model/pxtypes.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// The start of a stream as the content tests see it: the first 512 bytes, read once and shared
// by every test, and bounds-checked reads further on. Offsets count from the stream's position
// when the probe was made; the tests may move the stream (AtBase() puts it back), and the caller
// restores the position afterwards.
class TPxProbe {
public:
  explicit TPxProbe(TPxStream& Stream);

  // Bytes from the base position to the end of the stream.
  int64_t Size() const { return fSize; }
  const uint8_t* Head() const { return fHead.data(); }
  size_t HeadLen() const { return fHeadLen; }
  bool HeadHas(size_t Offset, std::string_view Text) const;
  // The byte at Offset of the head, -1 past it.
  int HeadByte(size_t Offset) const { return Offset < fHeadLen ? fHead[Offset] : -1; }
  uint16_t HeadLE16(size_t Offset) const;
  uint32_t HeadLE32(size_t Offset) const;
  uint16_t HeadBE16(size_t Offset) const;
  uint32_t HeadBE32(size_t Offset) const;
  // The first five bytes read as text up to the first zero byte (the 12-byte stream headers).
  std::string HeadText5() const;
  // Reads Count bytes at Offset from the base; false when they are not all there.
  bool ReadAt(int64_t Offset, void* Buffer, size_t Count);
  // The stream, placed back at the base position.
  TPxStream& AtBase();

private:
  TPxStream& fStream;
  int64_t fBase = 0;
  int64_t fSize = 0;
  std::array<uint8_t, 512> fHead{};
  size_t fHeadLen = 0;
};

// Content test: true when the bytes are this format's.
using TPxProbeTest = bool (*)(TPxProbe& Probe);
// Frames or pages of the file that starts at the stream's position. Never raises for bad data.
using TPxFrameCounter = int (*)(TPxStream& Stream);
// Fills the parameter block from the file at the stream's position without allocating or
// decoding pixels; failure sets Progress.Aborting (with a reason, like the full reader).
using TPxInfoReader = void (*)(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress);

// Page editing of a multi-page file that starts at the stream's position: insert Bitmap as page
// ImageIndex of IOParams (past the last page: append), replace that page, or delete it. Each
// returns the page count afterwards, 0 with Progress.Aborting set on failure.
struct TPxPageEditor {
  int (*Insert)(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                TProgressRec& Progress) = nullptr;
  int (*Replace)(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                 TProgressRec& Progress) = nullptr;
  int (*Delete)(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) = nullptr;
};

struct TPxFormatModule {
  TIOFileType FileType = ioUnknown;
  // Short name that starts the format's failure reasons ("PNG: ...").
  const char* Name = "";
  TPxProbeTest Probe = nullptr;
  TPxFrameCounter CountFrames = nullptr;
  TPxInfoReader ReadInfo = nullptr;
  TPxPageEditor Pages;
};

} // namespace pixkit

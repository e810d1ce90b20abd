// PNG reader and writer over libpng, and a small scanner of its own for the metadata chunks.
//
// Reading (ReadPng) asks libpng for these transforms, so that every PNG lands in one of a few
// pixel formats:
//   - 1-bit grey without tRNS                       -> px1g
//   - NativePixelFormat, 8-bit palette              -> px8p (tRNS becomes the alpha channel)
//   - NativePixelFormat, 8- or 16-bit grey          -> px8g / px16g (tRNS becomes alpha)
//   - everything else                               -> px24RGB, 16-bit samples cut to their
//     high byte, palette and grey expanded, tRNS and the alpha samples into the alpha channel.
// Libpng errors unwind with longjmp out of small functions that own no C++ objects; a bad file
// never raises, it sets Progress.Aborting. A truncated file keeps the rows decoded so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"
#include "formats/png/pngprobe.h" // IsPngStream, kPngSignature
#include "model/pxtypes.h"

namespace pixkit {

class TPxBitmap;
class TIOParams;

// Raised by WritePng: "Invalid bitmap" for an empty bitmap, "Error on creating PNG" when libpng
// cannot be set up or reports an error while encoding.
class EInvalidGraphic : public EPxException {
public:
  using EPxException::EPxException;
};

// Decodes the PNG at the stream's position; InfoOnly stops after the header information.
// Bitmap may be null with InfoOnly. Failure sets Progress.Aborting and records the reason.
void ReadPng(TPxStream& Stream, TPxBitmap* Bitmap, TIOParams& IOParams, bool InfoOnly,
             TProgressRec& Progress);

// Encodes the bitmap (which is never changed). Raises EInvalidGraphic (see above); a short write
// sets Progress.Aborting. Every failure records its reason (libpng's message for its errors).
void WritePng(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
              TProgressRec& Progress);

// Collects EXIF (raw block into EXIF_Raw), XMP (XMP_Info), the ICC profile (InputICCProfile)
// and "keyword=text" entries of the other text chunks (PNG_Chunks) from the chunks of the PNG
// starting at the stream's position. Never fails and never trusts a chunk length; the stream
// position is restored.
void ReadPngMetadataChunks(TPxStream& Stream, TIOParams& IOParams);

// Absolute stream position from which the chunk data of the PNG at the stream's position can no
// longer be trusted: the header of the first chunk other than IDAT whose length runs past the end
// of the stream (libpng would allocate such a length before reading it), else the stream's size.
// The position is restored.
int64_t PngTrustedEnd(TPxStream& Stream);

// Text conversions of PNG text chunks: tEXt and zTXt hold Latin-1, our strings are UTF-8.
std::string PngLatin1ToUtf8(const std::string& Text);
// False when Text holds a character outside Latin-1 (or is not valid UTF-8).
bool PngUtf8ToLatin1(const std::string& Text, std::string& Latin1);

} // namespace pixkit

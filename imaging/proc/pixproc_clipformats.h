// The byte layouts that the processor exchanges through the clipboard: the raw image layout,
// the DIB and BMP file forms, and PNG. Decoders never trust a size: every count and length is
// checked against the block before use, and a block that does not fit is rejected whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixkit {

class TPxBitmap;

// "TPxBITMAPRAW", layout version 13610: header, palette, rows top first, optional alpha.
std::vector<uint8_t> PxEncodeRaw(const TPxBitmap& Image);
// False (Image untouched) for a block that is not a complete raw image.
bool PxDecodeRaw(const uint8_t* Data, size_t Size, TPxBitmap& Image);

// The DIB (40-byte header, colour table, rows bottom-up, 4 spare zero bytes): 1-bit, 8-bit
// palette or grey, and 24-bit; other formats are written as 24-bit. No alpha.
std::vector<uint8_t> PxEncodeDib(const TPxBitmap& Image, int DpiX, int DpiY);
// The DIB behind a 14-byte BMP file header.
std::vector<uint8_t> PxEncodeBmpFile(const TPxBitmap& Image, int DpiX, int DpiY);
// A BMP file or a bare DIB: black-and-white stays 1-bit, the rest becomes 24-bit RGB, alpha is
// dropped. DpiX and DpiY receive the header's resolution (0 when it names none).
bool PxDecodeBmp(const uint8_t* Data, size_t Size, TPxBitmap& Image, int& DpiX, int& DpiY);

// PNG in memory; false when it cannot be written.
bool PxEncodePng(const TPxBitmap& Image, int DpiX, int DpiY, std::vector<uint8_t>& Out);
// Any image Pixkit reads (Format 0: detected from the content), alpha included.
bool PxDecodeImage(const uint8_t* Data, size_t Size, int Format, TPxBitmap& Image);

} // namespace pixkit

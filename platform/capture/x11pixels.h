// Turning rows of an X image (a TrueColor visual of any depth and channel masks) into rows of
// 24-bit pixels stored blue, green, red. No X headers: the layout is described by plain values.
#pragma once

#include <cstdint>

struct TX11PixelLayout {
  int BitsPerPixel = 32; // 8, 16, 24 or 32
  bool MsbFirst = false; // byte order of a pixel in memory
  uint32_t RedMask = 0xFF0000;
  uint32_t GreenMask = 0x00FF00;
  uint32_t BlueMask = 0x0000FF;
};

// False for layouts that ConvertX11Row cannot read (other pixel sizes, empty masks).
bool X11LayoutSupported(const TX11PixelLayout& Layout);

// Converts Width pixels of Source into Target (3 bytes each: blue, green, red). Channels narrower
// than 8 bits are scaled to the full 0..255 range, wider ones keep their top 8 bits.
void ConvertX11Row(const uint8_t* Source, int Width, const TX11PixelLayout& Layout,
                   uint8_t* Target);

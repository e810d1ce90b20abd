// Basic types shared by every part of Pixkit: colours, pixel formats, errors, format codes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/pxerror.h"

namespace pixkit {

enum TPxPixelFormat : int {
  pxNull = 0,
  px1g = 1,
  px8p = 2,
  px8g = 3,
  px16g = 4,
  px24RGB = 5,
  px32f = 6,
  pxCMYK = 7,
  px48RGB = 8,
  pxCIELab = 9,
  px32RGB = 10,
};

#pragma pack(push, 1)
// 3-byte colour in memory order blue, green, red (as in a 24-bit DIB row).
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
struct TRGBA {
  uint8_t b = 0, g = 0, r = 0, a = 0;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
// 16-bit channels, stored red, green, blue (the opposite order to TRGB).
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
// Each ink stored as its complement: 255 means no ink.
struct TCMYK {
  uint8_t c = 0, m = 0, y = 0, k = 0;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
struct TCIELab {
  uint8_t l = 0;
  int8_t a = 0, b = 0;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6);

// Platform colour: 0x00BBGGRR.
using TColor = uint32_t;

inline TRGB TColor2TRGB(TColor c) {
  return TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}
inline TColor TRGB2TColor(TRGB c) { return TColor(c.r) | TColor(c.g) << 8 | TColor(c.b) << 16; }
inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// Fill value that means "fully transparent white" (as a fill) or "fill nothing" (as a colour).
constexpr int32_t kPxTransparentFill = 0x1FFFFFFF;

// Integer format codes; 0 is unknown.
using TIOFileType = int32_t;
constexpr TIOFileType ioUnknown = 0;
constexpr TIOFileType ioTIFF = 1;
constexpr TIOFileType ioGIF = 2;
constexpr TIOFileType ioJPEG = 3;
constexpr TIOFileType ioPCX = 4;
constexpr TIOFileType ioBMP = 5;
constexpr TIOFileType ioICO = 6;
constexpr TIOFileType ioCUR = 7;
constexpr TIOFileType ioPNG = 8;
constexpr TIOFileType ioWMF = 9;
constexpr TIOFileType ioEMF = 10;
constexpr TIOFileType ioTGA = 11;
constexpr TIOFileType ioPXM = 12;
constexpr TIOFileType ioJP2 = 13;
constexpr TIOFileType ioJ2K = 14;
constexpr TIOFileType ioAVI = 15;
constexpr TIOFileType ioWBMP = 16;
constexpr TIOFileType ioPS = 17;
constexpr TIOFileType ioPDF = 18;
constexpr TIOFileType ioDCX = 19;
constexpr TIOFileType ioRAW = 20;
constexpr TIOFileType ioBMPRAW = 21;
constexpr TIOFileType ioWMV = 22;
constexpr TIOFileType ioMPEG = 23;
constexpr TIOFileType ioPSD = 24;
constexpr TIOFileType ioPXV = 25;
constexpr TIOFileType ioPXN = 26;
constexpr TIOFileType ioALL = 27;
constexpr TIOFileType ioDICOM = 28;
constexpr TIOFileType ioHDP = 29;
constexpr TIOFileType ioSVG = 31;
constexpr TIOFileType ioDDS = 32;
constexpr TIOFileType ioHEIF = 33;
constexpr TIOFileType ioWEBP = 34;
constexpr TIOFileType ioOTHERWIC = 99;

enum TPxDitherMethod : int { pxOrdered = 0, pxThreshold = 1, pxDithering = 2 };

enum TIOJPEGDctMethod : int { ioJPEG_ISLOW = 0, ioJPEG_IFAST = 1, ioJPEG_FLOAT = 2 };
enum TIOJPEGScale : int {
  ioJPEG_AUTOCALC = 0,
  ioJPEG_FULLSIZE = 1,
  ioJPEG_HALF = 2,
  ioJPEG_QUARTER = 3,
  ioJPEG_EIGHTH = 4,
};

// Resampling filters; the ordinals are part of the interface.
enum TResampleFilter : int {
  rfNone = 0,
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,
  rfBilinear = 10,
  rfBicubic = 11,
  rfProjectBW = 12,
  rfProjectWB = 13,
  rfWICNearestNeighbor = 14,
  rfWICLinear = 15,
  rfWICCubic = 16,
  rfWICFant = 17,
  rfWICCubicHQ = 18,
};

// Who codes a format (the PNG and JPEG engine settings). Only the libraries linked into the
// program exist here, so pxenAuto, pxenNative, pxenDLL and pxenLegacy all mean those; pxenWIC
// (the platform's imaging component) and pxenNone make loads and saves fail.
enum TPxImagingEngine : int {
  pxenAuto = 0,
  pxenNative = 1,
  pxenDLL = 2,
  pxenWIC = 3,
  pxenLegacy = 4,
  pxenNone = 5,
};

// True when the engine setting leaves the format to the linked library.
inline bool PxEngineAvailable(TPxImagingEngine Engine) {
  return Engine != pxenWIC && Engine != pxenNone;
}

} // namespace pixkit

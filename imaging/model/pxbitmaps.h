// The raster image of Pixkit (TPxBitmap), its disk store (TPxFileBuffer) and the selection mask
// (TPxMask).
//
// Rows are addressed by index, row 0 at the top. A contiguous in-memory image keeps its rows
// bottom-up (row 0 is the last row of the block), fragments keep them in a few large blocks, and a
// disk-stored image maps its whole temporary file, so every row pointer handed out by Scanline or
// GetRow stays valid until the buffer itself changes (Allocate, a size or format change, Clear...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/pxtypes.h"

namespace pixkit {

class TIOParams;
class TPxStream;
class TPxMask;

enum TPxLocation : int { pxMemory = 0, pxFile = 1, pxTBitmap = 2 };
enum TPxAlphaLocation : int { iaAlphaChannel = 0, iaRGBA = 1 };
enum TPxBitmapOrigin : int { pxboBOTTOMLEFT = 0, pxboTOPLEFT = 1 };
enum TPxMemoryAllocator : int { pxmaVCL = 0, pxmaSystem = 1, pxmaAuto = 2 };
enum TPxHAlign : int { pxhLeft = 0, pxhCenter = 1, pxhRight = 2 };
enum TPxVAlign : int { pxvTop = 0, pxvCenter = 1, pxvBottom = 2 };

// Access set of a bitmap (pxdRead | pxdWrite). The memory-mapped disk store needs no narrowing,
// so the set is kept for callers only.
enum TPxDataAccessItem : unsigned { pxdRead = 1u << 0, pxdWrite = 1u << 1 };
using TPxDataAccess = unsigned;

// Largest image accepted, from the limits of the settings object (PxGlobals().Limits): each
// side at most PxMaxImageSide() pixels and the pixel buffer (RowLen x Height) at most
// PxMaxImageBytes() bytes, and it must fit in size_t.
int PxMaxImageSide();
int64_t PxMaxImageBytes();

// Bits per pixel and channels per pixel of a format (0 for pxNull or an unknown value).
int PxBitCount(TPxPixelFormat Format);
int PxChannelCount(TPxPixelFormat Format);

// Row length in bytes for Width pixels of BitCount bits, rows aligned to Alignment bits (a
// multiple of 8; 32 is the default). -1 when the arguments are invalid or the value overflows.
int64_t PxRowLen(int64_t Width, int BitCount, int Alignment = 32);

// True when a Width x Height image of Format (32-bit row alignment) is within the limits above.
// Codecs call this before allocating from sizes read in a file.
bool PxImageSizeAcceptable(int Width, int Height, TPxPixelFormat Format);

// Largest single block the in-memory storage asks for before it splits the image into
// fragments. Default: no limit. Tests lower it to exercise the fragmented storage.
void PxSetMaxContiguousBlock(int64_t Bytes);
int64_t PxMaxContiguousBlock();

// Temporary disk store of one image: a file "IMG-XXXXXXXX.tmp" (8 uppercase hex digits) in the
// temp folder, created exclusively with mode 0600, unlinked as soon as it is open (nothing is
// left behind, even after a crash), and mapped whole into memory.
class TPxFileBuffer {
public:
  TPxFileBuffer() = default;
  ~TPxFileBuffer();
  TPxFileBuffer(const TPxFileBuffer&) = delete;
  TPxFileBuffer& operator=(const TPxFileBuffer&) = delete;

  // Creates a store of Size bytes (zero-filled) in Folder (empty: TempFolder()). Raises
  // EPxException "Unable to create " + file name when the file cannot be created, sized or
  // mapped. A store already open is closed first.
  void Create(int64_t Size, const std::filesystem::path& Folder = {});
  void Close();

  bool IsOpen() const { return fData != nullptr; }
  uint8_t* Data() const { return fData; }
  int64_t Size() const { return fSize; }
  // The name the file was created under (it no longer exists in the folder).
  const std::filesystem::path& FileName() const { return fFileName; }

  // PxGlobals().TempPath, or the system temporary folder when that is empty.
  static std::filesystem::path TempFolder();
  // A random descriptor "IMG-XXXXXXXX.tmp" (value below 2,147,483,647).
  static std::string RandomName();

private:
  int fFd = -1;
  uint8_t* fData = nullptr;
  int64_t fSize = 0;
  std::filesystem::path fFileName;
};

class TPxBitmap {
public:
  // Empty image: 0 x 0, pxNull, Location pxFile (the first Allocate picks memory or disk).
  TPxBitmap();
  TPxBitmap(int ImageWidth, int ImageHeight, TPxPixelFormat ImagePixelFormat, double FillValue = -1,
            int Alpha = 255);
  // Independent deep copy (pixels, palette, alpha, parameter block).
  TPxBitmap(const TPxBitmap& Source);
  // Copy of the inclusive rectangle Left..Right x Top..Bottom of Source, in its format; the part
  // outside Source is black (zero bytes).
  TPxBitmap(const TPxBitmap& Source, int Left, int Top, int Right, int Bottom);
  // Reads an image file (see Read).
  explicit TPxBitmap(const std::filesystem::path& FileName, TIOParams* IOParams = nullptr);
  // Reads an encoded image from memory.
  TPxBitmap(const void* Buffer, int64_t BufferSize, TIOFileType Format = ioUnknown);
  TPxBitmap& operator=(const TPxBitmap& Source);
  ~TPxBitmap();

  // An alpha bitmap: IsAlpha set, px8g, filled with 255 (Full). pxTBitmap becomes pxMemory.
  static std::unique_ptr<TPxBitmap> CreateAsAlphaChannel(int ImageWidth, int ImageHeight,
                                                         TPxLocation ImageLocation);

  // ---- Buffer management
  // Builds a buffer (see docs/image-model.md). FillValue -1 leaves the pixels as they come,
  // kPxTransparentFill gives white with an all-0 alpha channel, any other value is Fill(value).
  // Alpha < 255 creates the alpha channel filled with Alpha. On failure (size <= 0, pxNull, too
  // large, out of memory and disk) returns false and leaves an empty 0 x 0 image.
  bool Allocate(int ImageWidth, int ImageHeight, TPxPixelFormat ImagePixelFormat,
                double FillValue = -1, int Alpha = 255);
  // Allocate(w, h, format) for a reader that writes the pixels of every row itself (and clears
  // the rows it does not reach): a recycled buffer is not cleared first, only the bytes that pad
  // each row are. The pixels of a fresh buffer are zero as with Allocate.
  bool AllocateForOverwrite(int ImageWidth, int ImageHeight, TPxPixelFormat ImagePixelFormat);
  // 24-bit image filled with FillColor (0x00BBGGRR). Named apart from Allocate because an
  // overload would be ambiguous with the format form.
  bool AllocateColor(int ImageWidth, int ImageHeight, TColor FillColor, int Alpha = 255);
  // Frees the pixels (and the alpha bitmap when FreeAlpha); size becomes 0 x 0.
  void FreeImage(bool FreeAlpha = true);
  // Width and height to 0 (the alpha bitmap goes too).
  void Clear() { FreeImage(true); }
  bool IsEmpty() const { return fWidth <= 0 || fHeight <= 0 || fRowLen <= 0 || fBitCount <= 0; }
  // Moves buffer, palette, alpha bitmap and storage to Target, leaving this bitmap empty.
  void SwitchTo(TPxBitmap& Target);

  // ---- Geometry and format
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  // Keep the top-left content; new columns/rows are zero. Same value: nothing happens.
  void SetWidth(int Value);
  void SetHeight(int Value);
  TPxPixelFormat PixelFormat() const { return fPixelFormat; }
  // Converts the pixels (see the conversion table in docs/image-model.md).
  void SetPixelFormat(TPxPixelFormat Value);
  int BitCount() const { return fBitCount; }
  int ChannelCount() const { return fChannelCount; }
  int64_t RowLen() const { return fRowLen; }
  int BitAlignment() const { return fBitAlignment; }
  // Rebuilds the buffer with the new alignment (multiple of 8) and copies the rows.
  void SetBitAlignment(int Value);
  TPxBitmapOrigin Origin() const { return fOrigin; }
  // Changes which stored row is row 0; the stored bytes stay where they are.
  void SetOrigin(TPxBitmapOrigin Value);
  TPxLocation Location() const { return fLocation; }
  // Moves the pixels to memory or disk (pxTBitmap is kept in memory here).
  void SetLocation(TPxLocation Value);
  // Number of memory fragments (0 unless the image is stored fragmented).
  int FragmentsCount() const;

  // ---- Row access (no bounds checks: 0 <= Row < Height)
  uint8_t* Scanline(int Row) { return fRows[size_t(Row)]; }
  const uint8_t* Scanline(int Row) const { return fRows[size_t(Row)]; }
  // Same as Scanline; every row of every location stays valid until the buffer changes, so
  // FreeRow has nothing to release.
  uint8_t* GetRow(int Row) { return fRows[size_t(Row)]; }
  const uint8_t* GetRow(int Row) const { return fRows[size_t(Row)]; }
  void FreeRow(int Row) { (void)Row; }
  // Address of pixel Col of Row (for px1g the byte holding it).
  uint8_t* GetSegment(int Row, int Col, int SegWidth);
  const uint8_t* GetSegment(int Row, int Col, int SegWidth) const {
    (void)SegWidth;
    return Scanline(Row) + int64_t(Col) * fBitCount / 8;
  }

  // ---- Typed pixel access (no bounds checks)
  bool Pixels_px1g(int x, int y) const { return (Scanline(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }
  void SetPixels_px1g(int x, int y, bool Value) {
    uint8_t& b = Scanline(y)[x >> 3];
    b = Value ? uint8_t(b | (0x80 >> (x & 7))) : uint8_t(b & ~(0x80 >> (x & 7)));
  }
  uint8_t& Pixels_px8(int x, int y) { return Scanline(y)[x]; }
  uint16_t& Pixels_px16g(int x, int y) { return reinterpret_cast<uint16_t*>(Scanline(y))[x]; }
  TRGB& Pixels_px24RGB(int x, int y) { return reinterpret_cast<TRGB*>(Scanline(y))[x]; }
  TRGBA& Pixels_px32RGB(int x, int y) { return reinterpret_cast<TRGBA*>(Scanline(y))[x]; }
  float& Pixels_px32f(int x, int y) { return reinterpret_cast<float*>(Scanline(y))[x]; }
  TCMYK& Pixels_pxCMYK(int x, int y) { return reinterpret_cast<TCMYK*>(Scanline(y))[x]; }
  TCIELab& Pixels_pxCIELab(int x, int y) { return reinterpret_cast<TCIELab*>(Scanline(y))[x]; }
  TRGB48& Pixels_px48RGB(int x, int y) { return reinterpret_cast<TRGB48*>(Scanline(y))[x]; }
  uint8_t Pixels_px8(int x, int y) const { return Scanline(y)[x]; }
  uint16_t Pixels_px16g(int x, int y) const { return Row<uint16_t>(y)[x]; }
  const TRGB& Pixels_px24RGB(int x, int y) const { return Row<TRGB>(y)[x]; }
  const TRGBA& Pixels_px32RGB(int x, int y) const { return Row<TRGBA>(y)[x]; }
  float Pixels_px32f(int x, int y) const { return Row<float>(y)[x]; }
  const TCMYK& Pixels_pxCMYK(int x, int y) const { return Row<TCMYK>(y)[x]; }
  const TCIELab& Pixels_pxCIELab(int x, int y) const { return Row<TCIELab>(y)[x]; }
  const TRGB48& Pixels_px48RGB(int x, int y) const { return Row<TRGB48>(y)[x]; }
  TRGB* PPixels_px24RGB(int x, int y) { return &Pixels_px24RGB(x, y); }
  TRGBA* PPixels_px32RGB(int x, int y) { return &Pixels_px32RGB(x, y); }
  TRGB48* PPixels_px48RGB(int x, int y) { return &Pixels_px48RGB(x, y); }
  const TRGB* PPixels_px24RGB(int x, int y) const { return &Pixels_px24RGB(x, y); }
  const TRGBA* PPixels_px32RGB(int x, int y) const { return &Pixels_px32RGB(x, y); }
  const TRGB48* PPixels_px48RGB(int x, int y) const { return &Pixels_px48RGB(x, y); }

  // Format-independent access through TRGB. SetPixels on px8p writes nothing.
  TRGB GetPixels(int x, int y) const;
  void SetPixels(int x, int y, TRGB Value);
  // Alpha of a pixel: the 4th byte with iaRGBA, else the alpha bitmap (created on demand by
  // SetAlpha; GetAlpha without one reads 255).
  uint8_t GetAlpha(int x, int y) const;
  void SetAlpha(int x, int y, uint8_t Value);

  // ---- Palette (px8p: 256 entries)
  TRGB* Palette() { return fPalette.empty() ? nullptr : fPalette.data(); }
  const TRGB* Palette() const { return fPalette.empty() ? nullptr : fPalette.data(); }
  int PaletteLength() const { return int(fPalette.size()); }
  // Outside the palette: GetPalette returns black, SetPalette is ignored.
  TRGB GetPalette(int Index) const;
  void SetPalette(int Index, TRGB Value);
  int PaletteUsed() const { return fPaletteUsed; }
  // Clamped to 1..256.
  void SetPaletteUsed(int Value);
  void CopyPaletteTo(TPxBitmap& Dest) const;

  // ---- Alpha model
  // Sets AlphaLocation to iaAlphaChannel and returns the alpha bitmap, creating it (all 255).
  TPxBitmap* AlphaChannel();
  TPxBitmap* AlphaChannelOpt() const { return fAlphaChannel.get(); }
  // True when an alpha bitmap exists; with Validate a fully opaque one is freed first.
  bool HasAlphaChannel(bool Validate = false);
  bool HasAlphaChannel() const { return fAlphaChannel != nullptr; }
  // Frees the alpha bitmap; with Merge a 24-bit image is blended toward BackgroundColor first.
  void RemoveAlphaChannel(bool Merge = false, TColor BackgroundColor = 0);
  // Adopts Value as the alpha bitmap (converted to px8g and sized to the image).
  void ReplaceAlphaChannel(std::unique_ptr<TPxBitmap> Value);
  // Hands the alpha bitmap to the caller (null when there is none and !CreateIfNotExists).
  std::unique_ptr<TPxBitmap> DetachAlphaChannel(bool CreateIfNotExists = false);
  // Reads iaRGBA back as iaAlphaChannel when the format is not px32RGB.
  TPxAlphaLocation AlphaLocation() const;
  void SetAlphaLocation(TPxAlphaLocation Value);
  // RGBAtoAlpha: 4th bytes -> alpha bitmap (image to px24RGB with UpdatePixelFormat); else the
  // alpha bitmap -> 4th bytes (image to px32RGB with UpdatePixelFormat).
  void SynchronizeRGBA(bool RGBAtoAlpha = true, bool UpdatePixelFormat = true);
  // Makes the alpha bitmap px8g of the image's size (nearest, or bilinear with AntiAlias);
  // creates it when missing. ClearHiddenContent blackens 24-bit pixels whose alpha is 0.
  void SyncAlphaChannel(bool AntiAlias = false, bool ClearHiddenContent = false);
  // Sets and returns Full = every data byte is 255.
  bool SyncFull();
  bool Full() const { return fFull; }
  void SetFull(bool Value) { fFull = Value; }
  bool IsAlpha() const { return fIsAlpha; }
  // Scaled false: every alpha byte becomes Value (0..255). Scaled true: every alpha byte is
  // multiplied by Value (0..1). Creates the alpha channel.
  void AlphaFill(double Value, bool Scaled = false);

  // ---- Whole-image operations
  // Value by format: px1g nonzero = white; px8p/px8g byte; px16g word; px32f float; colour
  // formats a TColor (px32RGB: top byte is alpha).
  void Fill(double Value);
  // Inclusive rectangle, clipped to the image.
  void FillRect(int x1, int y1, int x2, int y2, double Value);
  bool Assign(const TPxBitmap& Source) { return AssignEx(Source, true); }
  bool AssignEx(const TPxBitmap& Source, bool AssignParams);
  // Pixels and palette only; this bitmap keeps its alpha bitmap.
  bool AssignImage(const TPxBitmap& Source);
  void CopyRectTo(TPxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int RectWidth,
                  int RectHeight, bool CopyAlpha = false) const;
  // Inclusive corners; the part outside the image is filled with FillColor (unless it is
  // kPxTransparentFill).
  void Crop(int x1, int y1, int x2, int y2, TColor FillColor = 0);
  // Canvas change without scaling. Raises EPxException "Invalid size" for negative sizes.
  void Resize(int NewWidth, int NewHeight, double BackgroundValue = 0, int FillAlpha = 255,
              TPxHAlign HorizAlign = pxhLeft, TPxVAlign VertAlign = pxvTop);
  bool IsGrayScale(int Tolerance = 0) const;
  bool IsBlank() const;
  bool IsAllBlack() const;
  // 1-bit mask -> px1g, 8-bit -> px8g, Full from the mask; null fills with 255.
  void CopyFromTPxMask(const TPxMask* Source);

  // ---- Change notification
  void Changed();
  bool Modified() const { return fModified; }
  void SetModified(bool Value) { fModified = Value; }
  std::function<void(TPxBitmap* Sender)> OnChanged;
  std::function<void(void* Sender, int Percent)> OnProgress;

  // ---- Parameter block
  // Created on first use.
  TIOParams& Params();
  bool HasParams() const { return fIOParams != nullptr; }
  bool ParamsEnabled = false;

  // ---- File operations (through a temporary TPixIO); true unless the I/O ended Aborting.
  bool Read(const std::filesystem::path& FileName, TIOParams* IOParams = nullptr,
            bool bCheckUnknown = false);
  bool Read(TPxStream& Stream, TIOFileType FileType = ioUnknown, TIOParams* IOParams = nullptr);
  bool Read(const void* Buffer, int64_t BufferSize, TIOFileType FileType = ioUnknown,
            TIOParams* IOParams = nullptr);
  bool LoadFromFile(const std::filesystem::path& FileName, bool bCheckUnknown = false);
  bool LoadFromStream(TPxStream& Stream, TIOFileType ImageFormat = ioUnknown);
  bool LoadFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType ImageFormat = ioUnknown);
  bool Write(const std::filesystem::path& FileName, TIOParams* IOParams = nullptr);
  bool Write(const std::filesystem::path& FileName, TIOFileType FileType, TIOParams* IOParams);
  bool Write(TPxStream& Stream, TIOFileType FileType, TIOParams* IOParams = nullptr);
  bool SaveToFile(const std::filesystem::path& FileName, TIOFileType ImageFormat = ioUnknown);
  bool SaveToStream(TPxStream& Stream, TIOFileType ImageFormat);

  // ---- Plain stored properties
  TPxDataAccess Access = pxdRead | pxdWrite;
  int64_t MinFileSize = 0; // images larger than this many bytes go to disk (set at construction)
  TPxMemoryAllocator MemoryAllocator = pxmaAuto;
  TPxDitherMethod DefaultDitherMethod = pxThreshold;
  double BlackValue = 0; // grey window for px8g/px16g -> RGB; equal values: no window
  double WhiteValue = 0;
  std::string Filename; // file the image was last read from
  TIOFileType FileType = ioUnknown;

  // Scales the image (and its alpha) to the size that ops/pxresample.h's target rule gives;
  // with ShrinkOnly a larger target leaves it unchanged. True when the image was resized.
  bool Resample(int NewWidth, int NewHeight, TResampleFilter FilterType = rfNone,
                bool MaintainAspectRatio = false, bool ShrinkOnly = false);

private:
  template <class T> const T* Row(int y) const { return reinterpret_cast<const T*>(Scanline(y)); }

  struct TStorage; // one pixel buffer: a contiguous block, fragments or a disk store
  friend struct TPxBitmapAccess;

  // Cleared false: the caller overwrites every byte of every row, so a recycled block is not
  // cleared first (fresh memory is zero all the same).
  bool AllocateBuffer(int ImageWidth, int ImageHeight, TPxPixelFormat Format, bool Cleared = true);
  bool BuildStorage(int64_t Bytes, TPxLocation Wanted, bool ChooseBySize, bool Cleared = true);
  void BuildRowTable();
  void ReleaseBuffer();
  void SetFormatFields(TPxPixelFormat Format);
  void ChangeGeometry(int NewWidth, int NewHeight, TPxLocation NewLocation, int NewAlignment);
  void MergeAlpha(TColor BackgroundColor);
  bool CopyPixelsFrom(const TPxBitmap& Source);
  void AdoptCanvas(TPxBitmap& Canvas, std::unique_ptr<TPxBitmap> Alpha);

  std::vector<TRGB> fPalette;
  int fPaletteUsed = 256;
  std::unique_ptr<TPxBitmap> fAlphaChannel;
  std::unique_ptr<TIOParams> fIOParams;
  std::unique_ptr<TStorage> fStorage;
  std::vector<uint8_t*> fRows; // row r (0 = top) -> its first byte
  TPxBitmapOrigin fOrigin = pxboBOTTOMLEFT;
  int fWidth = 0;
  int fHeight = 0;
  int fBitCount = 0;
  int fChannelCount = 0;
  int64_t fRowLen = 0;
  TPxPixelFormat fPixelFormat = pxNull;
  bool fIsAlpha = false;
  TPxLocation fLocation = pxFile;
  bool fFull = false;
  int fBitAlignment = 32;
  bool fFullReallocate = true;
  bool fModified = false;
  TPxAlphaLocation fAlphaLocation = iaAlphaChannel;
};

// Selection or transparency mask of 1 or 8 bits per pixel, rows top-down and 32-bit aligned,
// with the bounding box (X1, Y1)-(X2, Y2) (inclusive) of the pixels that were set. An empty box
// has X2 < X1.
class TPxMask {
public:
  TPxMask() = default;
  TPxMask(int MaskWidth, int MaskHeight, int BitsPerPixel);

  // BitsPerPixel 1 or 8; all pixels 0, box empty. False (and an empty mask) for bad sizes.
  bool Allocate(int MaskWidth, int MaskHeight, int BitsPerPixel);
  void Clear();
  bool IsEmpty() const { return fWidth <= 0 || fHeight <= 0; }

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitsPerPixel() const { return fBitsPerPixel; }
  int64_t RowLen() const { return fRowLen; }
  uint8_t* Scanline(int Row) { return fData.data() + size_t(Row) * size_t(fRowLen); }
  const uint8_t* Scanline(int Row) const { return fData.data() + size_t(Row) * size_t(fRowLen); }

  // Every pixel to Value (1-bit: nonzero sets); the box becomes the whole mask or empty.
  void Fill(int Value);
  // Value 0..255 (1-bit: nonzero sets). A nonzero value widens the box; coordinates outside
  // the mask are ignored.
  void SetPixel(int x, int y, int Value);
  // 0 or 255 for 1-bit masks, the byte for 8-bit; 0 outside the mask.
  int GetPixel(int x, int y) const;
  // Recomputes the box from the pixels.
  void SyncRect();
  // Sets and returns Full = every pixel at its maximum.
  bool SyncFull();
  bool IsPointInside(int x, int y) const { return x >= 0 && y >= 0 && x < fWidth && y < fHeight; }
  bool IsBoxEmpty() const { return X2 < X1 || Y2 < Y1; }

  int X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
  bool Full = false; // every pixel is at its maximum (opaque / selected)

private:
  int fWidth = 0;
  int fHeight = 0;
  int fBitsPerPixel = 8;
  int64_t fRowLen = 0;
  std::vector<uint8_t> fData;
};

} // namespace pixkit

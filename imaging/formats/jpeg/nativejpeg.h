// The JPEG engine adapter: thin wrappers of libjpeg behind one abstract interface, so that the
// JPEG reader and writer never touch libjpeg directly.
//
// Error handling: libjpeg reports a fatal error through a callback that must not return. The
// native engine unwinds it with longjmp back into the wrapper that made the libjpeg call (that
// wrapper holds no object with a destructor), and the wrapper then raises EPxJpegException as an
// ordinary C++ exception. The only fatal error that raises nothing is libjpeg's "too few
// scanlines" (code 67), which the wrappers report through their result. After any fatal error
// the only valid calls on that object are the Destroy and Free ones.
#pragma once

#include <cstdint>
#include <string>

#include "base/pxstreams.h"
#include "model/pxtypes.h"

namespace pixkit {

// The global ActiveJPEGEngine setting (PxGlobals().ActiveJPEGEngine, default pxenAuto).
TPxImagingEngine& ActiveJPEGEngine();

// Fatal libjpeg error with libjpeg's message code. Message: "JPEG Corrupted (#61)" for an
// unsupported SOF type (code 60), otherwise "Unsupported JPEG process (#<code + 1>)". Detail is
// libjpeg's own text for the error ("Bogus marker length"), empty when there was none.
class EPxJpegException : public EPxException {
public:
  explicit EPxJpegException(int Code, std::string Detail = {});
  int Code() const { return fCode; }
  const std::string& Detail() const { return fDetail; }

private:
  int fCode;
  std::string fDetail;
};

// libjpeg message codes the codec looks at (numbering of libjpeg 6b).
constexpr int kJpegErrSofUnsupported = 60;
constexpr int kJpegErrTooLittleData = 67;
constexpr int kJpegErrOutOfMemory = 54;

// Colour spaces, numbered as libjpeg's J_COLOR_SPACE. pxjcsBGR is libjpeg-turbo's 3-byte
// blue-green-red layout, the memory order of px24RGB rows.
enum TPxJpegColorSpace : int {
  pxjcsUnknown = 0,
  pxjcsGrayscale = 1,
  pxjcsRGB = 2,
  pxjcsYCbCr = 3,
  pxjcsCMYK = 4,
  pxjcsYCCK = 5,
  pxjcsBGR = 8,
};

// Results of Decomp_ReadHeader, as libjpeg's jpeg_read_header.
constexpr int kJpegHeaderOk = 1;
constexpr int kJpegHeaderTablesOnly = 2;

// Opaque engine objects.
struct TPxJpegErrorManager;
struct TPxJpegDecompressor;
struct TPxJpegCompressor;
using TPxJpegMarkerHandle = const void*;

class TPxGenericJPEG {
public:
  virtual ~TPxGenericJPEG() = default;

  // ---- Decompression
  virtual TPxJpegDecompressor* Decomp_AllocDecompStruct() = 0;
  virtual void Decomp_FreeDecompStruct(TPxJpegDecompressor* D) = 0;
  // The error manager sets *Aborting on a fatal error while abortings are enabled.
  virtual TPxJpegErrorManager* CreateErrorManager(bool* Aborting) = 0;
  virtual void FreeErrorManager(TPxJpegErrorManager* E) = 0;
  virtual void Decomp_SetErrorManager(TPxJpegDecompressor* D, TPxJpegErrorManager* E) = 0;
  // From now on fatal errors no longer set the Aborting flag (they still raise).
  virtual void DisableAbortings(TPxJpegErrorManager* E) = 0;
  virtual int GetNumWarnings(TPxJpegErrorManager* E) = 0;
  // Code of the last warning or error, 0 when there was none.
  virtual int GetErrMsgCode(TPxJpegErrorManager* E) = 0;
  virtual void Decomp_CreateDecompress(TPxJpegDecompressor* D) = 0;
  virtual void Decomp_DestroyDecompress(TPxJpegDecompressor* D) = 0;
  // Reads from Stream through a 64 KB buffer. When the stream runs dry an end-of-image marker is
  // supplied; if that happens at the first fill, *Aborting is set.
  virtual void Decomp_SetupReadStream(TPxJpegDecompressor* D, TPxStream& Stream,
                                      bool* Aborting) = 0;
  // Leaves the stream just behind the bytes libjpeg consumed.
  virtual void Decomp_CleanupReadStream(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_ReadHeader(TPxJpegDecompressor* D, bool RequireImage) = 0;
  virtual void Decomp_SaveMarkers(TPxJpegDecompressor* D, int MarkerCode, unsigned LengthLimit) = 0;
  virtual bool Decomp_StartDecompress(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_GetOutputWidth(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_GetOutputHeight(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_GetOutputComponents(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_GetOutputScanline(TPxJpegDecompressor* D) = 0;
  // Decodes up to MaxLines rows into Rows; returns how many were decoded.
  virtual int Decomp_ReadScanlines(TPxJpegDecompressor* D, uint8_t** Rows, int MaxLines) = 0;
  // False when libjpeg reported too few scanlines read.
  virtual bool Decomp_FinishDecompress(TPxJpegDecompressor* D) = 0;
  virtual void Decomp_SetOutColorSpace(TPxJpegDecompressor* D, TPxJpegColorSpace Value) = 0;
  virtual TPxJpegColorSpace Decomp_GetOutColorSpace(TPxJpegDecompressor* D) = 0;
  virtual TPxJpegColorSpace Decomp_GetJpegColorSpace(TPxJpegDecompressor* D) = 0;
  virtual void Decomp_SetDCTMethod(TPxJpegDecompressor* D, TIOJPEGDctMethod Value) = 0;
  virtual int Decomp_GetDensityUnit(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_GetXDensity(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_GetYDensity(TPxJpegDecompressor* D) = 0;
  virtual bool Decomp_GetProgressiveMode(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_GetImageWidth(TPxJpegDecompressor* D) = 0;
  virtual int Decomp_GetImageHeight(TPxJpegDecompressor* D) = 0;
  // DCT blocks of a Huffman-coded frame, all components together, as libjpeg lays them out (a
  // file with several scans buffers 128 bytes of coefficients per block before its first row
  // comes out); 0 for arithmetic coding, where a block can cost next to no data. Valid after
  // Decomp_ReadHeader.
  virtual int64_t Decomp_GetHuffmanBlockCount(TPxJpegDecompressor* D) = 0;
  virtual void Decomp_SetScale(TPxJpegDecompressor* D, unsigned Numerator,
                               unsigned Denominator) = 0;
  // The saved markers, in file order: walk with GetMarkerNext while HasMarkers.
  virtual TPxJpegMarkerHandle Decomp_GetMarkerList(TPxJpegDecompressor* D) = 0;
  virtual int GetMarkerID(TPxJpegMarkerHandle M) = 0;
  virtual const uint8_t* GetMarkerData(TPxJpegMarkerHandle M) = 0;
  virtual unsigned GetMarkerLength(TPxJpegMarkerHandle M) = 0;
  virtual TPxJpegMarkerHandle GetMarkerNext(TPxJpegMarkerHandle M) = 0;
  virtual bool HasMarkers(TPxJpegMarkerHandle M) = 0;

  // ---- Compression
  virtual TPxJpegCompressor* Comp_AllocCompStruct() = 0;
  virtual void Comp_FreeCompStruct(TPxJpegCompressor* C) = 0;
  virtual void Comp_SetErrorManager(TPxJpegCompressor* C, TPxJpegErrorManager* E) = 0;
  virtual void Comp_CreateCompress(TPxJpegCompressor* C) = 0;
  virtual void Comp_DestroyCompress(TPxJpegCompressor* C) = 0;
  // Writes to Stream through a 64 KB buffer; a short write sets *Aborting.
  virtual void Comp_SetupWriteStream(TPxJpegCompressor* C, TPxStream& Stream, bool* Aborting) = 0;
  virtual void Comp_CleanupWriteStream(TPxJpegCompressor* C) = 0;
  virtual void Comp_SetImageWidth(TPxJpegCompressor* C, int Value) = 0;
  virtual void Comp_SetImageHeight(TPxJpegCompressor* C, int Value) = 0;
  virtual void Comp_SetInputComponents(TPxJpegCompressor* C, int Value) = 0;
  virtual void Comp_SetInColorSpace(TPxJpegCompressor* C, TPxJpegColorSpace Value) = 0;
  virtual void Comp_SetColorSpace(TPxJpegCompressor* C, TPxJpegColorSpace Value) = 0;
  virtual void Comp_SetDefaults(TPxJpegCompressor* C) = 0;
  virtual void Comp_SetDensityUnit(TPxJpegCompressor* C, int Value) = 0;
  virtual void Comp_SetXDensity(TPxJpegCompressor* C, int Value) = 0;
  virtual void Comp_SetYDensity(TPxJpegCompressor* C, int Value) = 0;
  virtual void Comp_SetDCTMethod(TPxJpegCompressor* C, TIOJPEGDctMethod Value) = 0;
  virtual void Comp_SetOptimizeCoding(TPxJpegCompressor* C, bool Value) = 0;
  virtual void Comp_SetSmoothingFactor(TPxJpegCompressor* C, int Value) = 0;
  virtual void Comp_SetQuality(TPxJpegCompressor* C, int Quality, bool ForceBaseline) = 0;
  virtual void Comp_SetSampleFactor(TPxJpegCompressor* C, int Component, int Horizontal,
                                    int Vertical) = 0;
  virtual void Comp_SetWriteJFIFHeader(TPxJpegCompressor* C, bool Value) = 0;
  virtual void Comp_SimpleProgression(TPxJpegCompressor* C) = 0;
  virtual void Comp_StartCompress(TPxJpegCompressor* C, bool WriteAllTables) = 0;
  virtual void Comp_WriteMarker(TPxJpegCompressor* C, int Marker, const uint8_t* Data,
                                unsigned Length) = 0;
  virtual int Comp_GetNextScanlineIndex(TPxJpegCompressor* C) = 0;
  virtual int Comp_WriteScanlines(TPxJpegCompressor* C, uint8_t** Rows, int Lines) = 0;
  // False when libjpeg reported too few scanlines written.
  virtual bool Comp_FinishCompress(TPxJpegCompressor* C) = 0;

  // ---- Extras the reader needs
  // True when the source had to supply an end-of-image marker because the data ran out.
  virtual bool Decomp_InputExhausted(TPxJpegDecompressor* D) = 0;
  // True when the data ended before the image did: the source ran dry, or the entropy decoder
  // met the end-of-image marker while it still needed data. libjpeg makes up the rest.
  virtual bool Decomp_DataEnded(TPxJpegDecompressor* D) = 0;
};

// The libjpeg linked into the program.
class TPxNativeJPEG : public TPxGenericJPEG {
public:
  TPxJpegDecompressor* Decomp_AllocDecompStruct() override;
  void Decomp_FreeDecompStruct(TPxJpegDecompressor* D) override;
  TPxJpegErrorManager* CreateErrorManager(bool* Aborting) override;
  void FreeErrorManager(TPxJpegErrorManager* E) override;
  void Decomp_SetErrorManager(TPxJpegDecompressor* D, TPxJpegErrorManager* E) override;
  void DisableAbortings(TPxJpegErrorManager* E) override;
  int GetNumWarnings(TPxJpegErrorManager* E) override;
  int GetErrMsgCode(TPxJpegErrorManager* E) override;
  void Decomp_CreateDecompress(TPxJpegDecompressor* D) override;
  void Decomp_DestroyDecompress(TPxJpegDecompressor* D) override;
  void Decomp_SetupReadStream(TPxJpegDecompressor* D, TPxStream& Stream, bool* Aborting) override;
  void Decomp_CleanupReadStream(TPxJpegDecompressor* D) override;
  int Decomp_ReadHeader(TPxJpegDecompressor* D, bool RequireImage) override;
  void Decomp_SaveMarkers(TPxJpegDecompressor* D, int MarkerCode, unsigned LengthLimit) override;
  bool Decomp_StartDecompress(TPxJpegDecompressor* D) override;
  int Decomp_GetOutputWidth(TPxJpegDecompressor* D) override;
  int Decomp_GetOutputHeight(TPxJpegDecompressor* D) override;
  int Decomp_GetOutputComponents(TPxJpegDecompressor* D) override;
  int Decomp_GetOutputScanline(TPxJpegDecompressor* D) override;
  int Decomp_ReadScanlines(TPxJpegDecompressor* D, uint8_t** Rows, int MaxLines) override;
  bool Decomp_FinishDecompress(TPxJpegDecompressor* D) override;
  void Decomp_SetOutColorSpace(TPxJpegDecompressor* D, TPxJpegColorSpace Value) override;
  TPxJpegColorSpace Decomp_GetOutColorSpace(TPxJpegDecompressor* D) override;
  TPxJpegColorSpace Decomp_GetJpegColorSpace(TPxJpegDecompressor* D) override;
  void Decomp_SetDCTMethod(TPxJpegDecompressor* D, TIOJPEGDctMethod Value) override;
  int Decomp_GetDensityUnit(TPxJpegDecompressor* D) override;
  int Decomp_GetXDensity(TPxJpegDecompressor* D) override;
  int Decomp_GetYDensity(TPxJpegDecompressor* D) override;
  bool Decomp_GetProgressiveMode(TPxJpegDecompressor* D) override;
  int Decomp_GetImageWidth(TPxJpegDecompressor* D) override;
  int Decomp_GetImageHeight(TPxJpegDecompressor* D) override;
  int64_t Decomp_GetHuffmanBlockCount(TPxJpegDecompressor* D) override;
  void Decomp_SetScale(TPxJpegDecompressor* D, unsigned Numerator, unsigned Denominator) override;
  TPxJpegMarkerHandle Decomp_GetMarkerList(TPxJpegDecompressor* D) override;
  int GetMarkerID(TPxJpegMarkerHandle M) override;
  const uint8_t* GetMarkerData(TPxJpegMarkerHandle M) override;
  unsigned GetMarkerLength(TPxJpegMarkerHandle M) override;
  TPxJpegMarkerHandle GetMarkerNext(TPxJpegMarkerHandle M) override;
  bool HasMarkers(TPxJpegMarkerHandle M) override;

  TPxJpegCompressor* Comp_AllocCompStruct() override;
  void Comp_FreeCompStruct(TPxJpegCompressor* C) override;
  void Comp_SetErrorManager(TPxJpegCompressor* C, TPxJpegErrorManager* E) override;
  void Comp_CreateCompress(TPxJpegCompressor* C) override;
  void Comp_DestroyCompress(TPxJpegCompressor* C) override;
  void Comp_SetupWriteStream(TPxJpegCompressor* C, TPxStream& Stream, bool* Aborting) override;
  void Comp_CleanupWriteStream(TPxJpegCompressor* C) override;
  void Comp_SetImageWidth(TPxJpegCompressor* C, int Value) override;
  void Comp_SetImageHeight(TPxJpegCompressor* C, int Value) override;
  void Comp_SetInputComponents(TPxJpegCompressor* C, int Value) override;
  void Comp_SetInColorSpace(TPxJpegCompressor* C, TPxJpegColorSpace Value) override;
  void Comp_SetColorSpace(TPxJpegCompressor* C, TPxJpegColorSpace Value) override;
  void Comp_SetDefaults(TPxJpegCompressor* C) override;
  void Comp_SetDensityUnit(TPxJpegCompressor* C, int Value) override;
  void Comp_SetXDensity(TPxJpegCompressor* C, int Value) override;
  void Comp_SetYDensity(TPxJpegCompressor* C, int Value) override;
  void Comp_SetDCTMethod(TPxJpegCompressor* C, TIOJPEGDctMethod Value) override;
  void Comp_SetOptimizeCoding(TPxJpegCompressor* C, bool Value) override;
  void Comp_SetSmoothingFactor(TPxJpegCompressor* C, int Value) override;
  void Comp_SetQuality(TPxJpegCompressor* C, int Quality, bool ForceBaseline) override;
  void Comp_SetSampleFactor(TPxJpegCompressor* C, int Component, int Horizontal,
                            int Vertical) override;
  void Comp_SetWriteJFIFHeader(TPxJpegCompressor* C, bool Value) override;
  void Comp_SimpleProgression(TPxJpegCompressor* C) override;
  void Comp_StartCompress(TPxJpegCompressor* C, bool WriteAllTables) override;
  void Comp_WriteMarker(TPxJpegCompressor* C, int Marker, const uint8_t* Data,
                        unsigned Length) override;
  int Comp_GetNextScanlineIndex(TPxJpegCompressor* C) override;
  int Comp_WriteScanlines(TPxJpegCompressor* C, uint8_t** Rows, int Lines) override;
  bool Comp_FinishCompress(TPxJpegCompressor* C) override;

  bool Decomp_InputExhausted(TPxJpegDecompressor* D) override;
  bool Decomp_DataEnded(TPxJpegDecompressor* D) override;
};

// The engine for a setting: the native engine, or null for pxenWIC and pxenNone.
TPxGenericJPEG* PxJpegEngine(TPxImagingEngine Engine);

// The decoder's limits come from PxGlobals().Limits: MaxJpegMemory bounds what libjpeg may take
// for whole-image buffers (progressive and multi-scan coefficients), beyond which decoding
// fails instead of exhausting the machine; MaxJpegScans bounds the number of scans (files that
// repeat scans to burn time).

} // namespace pixkit

// TPxBitmap: reading and writing files, streams and buffers through a temporary TPixIO.
#include <system_error>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// A TPixIO attached to the bitmap, loaded with the caller's parameters.
struct TBitmapIO {
  // A null params leaves io with the parameters it was constructed with. The comparison avoids
  // assigning a block to itself when the caller passes io's own.
  TBitmapIO(TPxBitmap& bitmap, TIOParams* params) : io(bitmap), callerParams(params) {
    if (params && params != &io.Params()) io.Params().Assign(*params);
    io.AutoAdjustDPI = PxGlobals().AutoAdjustDPI;
    io.OnProgress = bitmap.OnProgress;
  }
  // Hands the resulting parameters back and tells whether the operation succeeded.
  bool Finish() {
    // The parameters go back even after an aborted operation. If the operation throws, Finish is
    // not reached and the caller's block gets nothing.
    if (callerParams && callerParams != &io.Params()) callerParams->Assign(io.Params());
    return !io.Aborting();
  }
  TPixIO io;
  TIOParams* callerParams;
};

// Turns std::system_error alone into false; other exceptions travel on to the caller. The
// TBitmapIO is created inside op, so it is destroyed on both paths.
template <class Op> bool Guarded(Op op) {
  try {
    return op();
  } catch (const std::system_error&) { // the file could not be opened or created
    return false;
  }
}

} // namespace

bool TPxBitmap::Read(const std::filesystem::path& FileName, TIOParams* IOParams,
                     bool bCheckUnknown) {
  // A bitmap that has no pixel format yet gets 24-bit RGB before a TPixIO is attached to it; an
  // existing format is left alone here.
  if (fPixelFormat == pxNull) SetFormatFields(px24RGB);
  return Guarded([&] {
    TBitmapIO b(*this, IOParams);
    b.io.LoadFromFile(FileName, bCheckUnknown);
    // An aborted load that does not throw still comes through here, so the name, the type and
    // Changed() are applied although false is returned.
    Filename = FileName.string();
    FileType = b.io.Params().FileType;
    bool ok = b.Finish();
    Changed();
    return ok;
  });
}

bool TPxBitmap::Read(TPxStream& Stream, TIOFileType Type, TIOParams* IOParams) {
  if (fPixelFormat == pxNull) SetFormatFields(px24RGB);
  return Guarded([&] {
    TBitmapIO b(*this, IOParams);
    b.io.LoadFromStream(Stream, Type);
    // A stream has no file name, so the one from an earlier file load is dropped.
    Filename.clear();
    FileType = b.io.Params().FileType;
    bool ok = b.Finish();
    Changed();
    return ok;
  });
}

bool TPxBitmap::Read(const void* Buffer, int64_t BufferSize, TIOFileType Type,
                     TIOParams* IOParams) {
  if (fPixelFormat == pxNull) SetFormatFields(px24RGB);
  return Guarded([&] {
    TBitmapIO b(*this, IOParams);
    b.io.LoadFromBuffer(Buffer, BufferSize, Type);
    Filename.clear();
    FileType = b.io.Params().FileType;
    bool ok = b.Finish();
    Changed();
    return ok;
  });
}

bool TPxBitmap::LoadFromFile(const std::filesystem::path& FileName, bool bCheckUnknown) {
  return Read(FileName, nullptr, bCheckUnknown);
}

bool TPxBitmap::LoadFromStream(TPxStream& Stream, TIOFileType ImageFormat) {
  return Read(Stream, ImageFormat, nullptr);
}

bool TPxBitmap::LoadFromBuffer(const void* Buffer, int64_t BufferSize, TIOFileType ImageFormat) {
  return Read(Buffer, BufferSize, ImageFormat, nullptr);
}

bool TPxBitmap::Write(const std::filesystem::path& FileName, TIOParams* IOParams) {
  return Write(FileName, ioUnknown, IOParams);
}

// Unlike Read, writing sets neither Filename nor FileType and does not call Changed(), because the
// image itself stays the same.
bool TPxBitmap::Write(const std::filesystem::path& FileName, TIOFileType Type,
                      TIOParams* IOParams) {
  return Guarded([&] {
    TBitmapIO b(*this, IOParams);
    b.io.SaveToFile(FileName, Type);
    return b.Finish();
  });
}

bool TPxBitmap::Write(TPxStream& Stream, TIOFileType Type, TIOParams* IOParams) {
  return Guarded([&] {
    TBitmapIO b(*this, IOParams);
    b.io.SaveToStream(Stream, Type);
    return b.Finish();
  });
}

bool TPxBitmap::SaveToFile(const std::filesystem::path& FileName, TIOFileType ImageFormat) {
  return Write(FileName, ImageFormat, nullptr);
}

bool TPxBitmap::SaveToStream(TPxStream& Stream, TIOFileType ImageFormat) {
  return Write(Stream, ImageFormat, nullptr);
}

} // namespace pixkit

// The per-format entry points of TPixIO that are lookups in the format table: the file forms of
// every format, and both forms of the formats that have no reader or writer here (they end with
// Aborting set, as every format without one in the table does).
#include "io/pixio.h"
#include "model/tioparams.h"

namespace pixkit {

// Name is pasted onto the method name and Type is the code handed to the shared loader:
// PX_FILE_LOADER(BMP, ioBMP) defines TPixIO::LoadFromFileBMP, which returns
// LoadFromFileByType(FileName, ioBMP). The class must declare a method of exactly that name, or
// the expansion does not compile.
#define PX_FILE_LOADER(Name, Type)                                                                 \
  bool TPixIO::LoadFromFile##Name(const std::filesystem::path& FileName) {                         \
    return LoadFromFileByType(FileName, Type);                                                     \
  }
// The save forms return void, so unlike the loaders they hand no success flag back to the caller.
#define PX_FILE_SAVER(Name, Type)                                                                  \
  void TPixIO::SaveToFile##Name(const std::filesystem::path& FileName) {                           \
    SaveToFileByType(FileName, Type);                                                              \
  }
// Defines the stream form and, through PX_FILE_LOADER, the file form too. A format listed with
// this macro must not also be listed with PX_FILE_LOADER, because LoadFromFile##Name would then be
// defined twice.
#define PX_NO_LOADER(Name, Type)                                                                   \
  bool TPixIO::LoadFromStream##Name(TPxStream& Stream) {                                           \
    return LoadFromStreamByType(Stream, Type);                                                     \
  }                                                                                                \
  PX_FILE_LOADER(Name, Type)
// The nested PX_FILE_SAVER is expanded where this macro is used, so the #undef lines have to stay
// below the last use of both.
#define PX_NO_SAVER(Name, Type)                                                                    \
  void TPixIO::SaveToStream##Name(TPxStream& Stream) {                                             \
    SaveToStreamByType(Stream, Type);                                                              \
  }                                                                                                \
  PX_FILE_SAVER(Name, Type)

// Formats in this list get just their file form here, and the stream form needs a definition of
// its own, as LoadFromStreamJpeg has. GIF is not in the list because its file loader returns a
// frame count instead of a bool.
PX_FILE_LOADER(Jpeg, ioJPEG)
PX_FILE_LOADER(BMP, ioBMP)
PX_FILE_LOADER(ICO, ioICO)
PX_FILE_LOADER(CUR, ioCUR)
PX_FILE_LOADER(PNG, ioPNG)
PX_FILE_LOADER(PCX, ioPCX)
PX_FILE_LOADER(TGA, ioTGA)
PX_FILE_LOADER(PXM, ioPXM)
PX_FILE_LOADER(WBMP, ioWBMP)
PX_FILE_LOADER(WebP, ioWEBP)

PX_FILE_SAVER(GIF, ioGIF)
PX_FILE_SAVER(Jpeg, ioJPEG)
PX_FILE_SAVER(BMP, ioBMP)
PX_FILE_SAVER(ICO, ioICO)
PX_FILE_SAVER(PNG, ioPNG)
PX_FILE_SAVER(PCX, ioPCX)
PX_FILE_SAVER(TGA, ioTGA)
PX_FILE_SAVER(PXM, ioPXM)
PX_FILE_SAVER(WBMP, ioWBMP)
PX_FILE_SAVER(WebP, ioWEBP)

PX_NO_LOADER(JP2, ioJP2)
PX_NO_LOADER(J2K, ioJ2K)
PX_NO_LOADER(DCX, ioDCX)
PX_NO_LOADER(RAW, ioRAW)
PX_NO_LOADER(PSD, ioPSD)
PX_NO_LOADER(DICOM, ioDICOM)
PX_NO_LOADER(PXN, ioPXN)
PX_NO_LOADER(PDF, ioPDF)

PX_NO_SAVER(JP2, ioJP2)
PX_NO_SAVER(J2K, ioJ2K)
PX_NO_SAVER(PS, ioPS)
PX_NO_SAVER(PDF, ioPDF)
PX_NO_SAVER(DCX, ioDCX)
PX_NO_SAVER(PSD, ioPSD)
PX_NO_SAVER(PXN, ioPXN)
PX_NO_SAVER(DICOM, ioDICOM)
PX_NO_SAVER(SVG, ioSVG)

#undef PX_NO_SAVER
#undef PX_NO_LOADER
#undef PX_FILE_SAVER
#undef PX_FILE_LOADER

// The frame count, also after a failure (the count read so far).
int TPixIO::LoadFromFileGIF(const std::filesystem::path& FileName) {
  // The bool result is dropped on purpose: the count comes from the parameter block, so a failure
  // does not turn into -1 as it does in LoadFromStreamGIF.
  LoadFromFileByType(FileName, ioGIF);
  return Params().ImageCount();
}

bool TPixIO::ImportFromStreamSVG(TPxStream& Stream) {
  return LoadFromStreamByType(Stream, ioSVG);
}

bool TPixIO::ImportFromFileSVG(const std::filesystem::path& FileName) {
  return LoadFromFileByType(FileName, ioSVG);
}

// A stream has no name to judge by, so the caller picks the metafile kind and the code is passed
// on unchecked.
bool TPixIO::ImportMetafile(TPxStream& Stream, TIOFileType FileType) {
  return LoadFromStreamByType(Stream, FileType);
}

bool TPixIO::ImportMetafile(const std::filesystem::path& FileName) {
  // UpperExtension drops the dot and folds the case, so "plan.Emf" gives ioEMF. Other names,
  // including those without an extension, are taken as ioWMF.
  return LoadFromFileByType(FileName, UpperExtension(FileName) == "EMF" ? ioEMF : ioWMF);
}

// The platform codecs: code 0 stands for any of their formats.
bool TPixIO::LoadFromStreamWIC(TPxStream& Stream, TIOFileType FileType) {
  // A code other than ioUnknown goes through unchanged; the three methods below use the same
  // mapping, so keep the four in step.
  return LoadFromStreamByType(Stream, FileType == ioUnknown ? ioOTHERWIC : FileType);
}

bool TPixIO::LoadFromFileWIC(const std::filesystem::path& FileName, TIOFileType FileType) {
  return LoadFromFileByType(FileName, FileType == ioUnknown ? ioOTHERWIC : FileType);
}

void TPixIO::SaveToStreamWIC(TPxStream& Stream, TIOFileType FileType) {
  SaveToStreamByType(Stream, FileType == ioUnknown ? ioOTHERWIC : FileType);
}

void TPixIO::SaveToFileWIC(const std::filesystem::path& FileName, TIOFileType FileType) {
  SaveToFileByType(FileName, FileType == ioUnknown ? ioOTHERWIC : FileType);
}

} // namespace pixkit

// TPixIO entry points of formats this system does not implement (JPEG 2000, camera raw,
// Photoshop, DICOM, layers, WebP, PDF, PostScript, SVG, metafiles, multipage PCX and the
// platform codecs). They keep their place in the dispatch so that stored format codes stay
// meaningful, and every call ends with Aborting set after the start and end notifications.
#include "io/pixio.h"

namespace pixkit {

// Answers each load, import and save defined here by passing the kind of work, pxwkLoad or
// pxwkSave, to Unsupported. The parameters are unnamed because they are not used: the methods
// neither read or move a stream nor open or create a file. Loads and imports hand back the result
// of Unsupported, while saves return nothing, so their callers have to look at Aborting.
bool TPixIO::LoadFromStreamJP2(TPxStream&) {
  return Unsupported(pxwkLoad);
}
// The path is not looked at, so a missing file and an existing one end the same way.
bool TPixIO::LoadFromFileJP2(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromStreamJ2K(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFileJ2K(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromStreamDCX(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFileDCX(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromStreamRAW(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFileRAW(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromStreamPSD(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFilePSD(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromStreamDICOM(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFileDICOM(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromStreamPXN(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFilePXN(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
// The ioWEBP row of the format table names this method as its reader, so it has to keep the
// signature that the Load template there expects. The rows for JP2, J2K and PSD hold null instead.
bool TPixIO::LoadFromStreamWebP(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFileWebP(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromStreamPDF(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFilePDF(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
// The format code is dropped too, so the outcome is the same whichever code is passed.
bool TPixIO::LoadFromStreamWIC(TPxStream&, TIOFileType) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::LoadFromFileWIC(const std::filesystem::path&, TIOFileType) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::ImportFromStreamSVG(TPxStream&) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::ImportFromFileSVG(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}
// The overloads differ in their arguments, a stream with a format code or a path alone, but
// neither passes them on.
bool TPixIO::ImportMetafile(TPxStream&, TIOFileType) {
  return Unsupported(pxwkLoad);
}
bool TPixIO::ImportMetafile(const std::filesystem::path&) {
  return Unsupported(pxwkLoad);
}

void TPixIO::SaveToStreamJP2(TPxStream&) {
  Unsupported(pxwkSave);
}
// Since the path is never opened, a file already there keeps its contents.
void TPixIO::SaveToFileJP2(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamJ2K(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFileJ2K(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamPS(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFilePS(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamPDF(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFilePDF(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamDCX(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFileDCX(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamPSD(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFilePSD(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamPXN(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFilePXN(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamDICOM(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFileDICOM(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamSVG(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFileSVG(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
// Named as the writer in the ioWEBP row; it puts no bytes into the stream and leaves its position
// alone.
void TPixIO::SaveToStreamWebP(TPxStream&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFileWebP(const std::filesystem::path&) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToStreamWIC(TPxStream&, TIOFileType) {
  Unsupported(pxwkSave);
}
void TPixIO::SaveToFileWIC(const std::filesystem::path&, TIOFileType) {
  Unsupported(pxwkSave);
}

} // namespace pixkit

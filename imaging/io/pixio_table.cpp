// The format table and the detection order.
#include "io/pixio_table.h"

#include <algorithm>

#include "formats/bmp/bmpprobe.h"
#include "formats/gif/gifprobe.h"
#include "formats/ico/icoprobe.h"
#include "formats/jpeg/jpegprobe.h"
#include "formats/other/otherprobe.h"
#include "formats/pcx/pcxprobe.h"
#include "formats/png/pngprobe.h"
#include "formats/pnm/pnmprobe.h"
#include "formats/tga/tgaprobe.h"
#include "formats/tiff/tiffprobe.h"
#include "formats/wbmp/wbmpprobe.h"
#include "formats/webp/webpprobe.h"
#include "io/pixio.h"
#include "io/pixio_formats.h"

namespace pixkit {

namespace {

template <bool (TPixIO::*Entry)(TPxStream&)> bool Load(TPixIO& IO, TPxStream& Stream) {
  return (IO.*Entry)(Stream);
}

template <void (TPixIO::*Entry)(TPxStream&)> void Save(TPixIO& IO, TPxStream& Stream) {
  (IO.*Entry)(Stream);
}

// TIFF succeeds with a result >= 0, GIF with a frame count > 0.
bool LoadTiff(TPixIO& IO, TPxStream& Stream) {
  return IO.LoadFromStreamTIFF(Stream) >= 0 && !IO.Aborting();
}

bool LoadGif(TPixIO& IO, TPxStream& Stream) {
  return IO.LoadFromStreamGIF(Stream) > 0 && !IO.Aborting();
}

// Every format, in the order of the registry. Formats that are registered but have no reader or
// writer here keep a row for their content test (or for nothing), so that a stored code still
// means something; their loads and saves end with Aborting set.
constexpr TPxFormatRow kRows[] = {
    {ioTIFF, &kTiffModule, LoadTiff, Save<&TPixIO::SaveToStreamTIFF>},
    {ioGIF, &kGifModule, LoadGif, Save<&TPixIO::SaveToStreamGIF>},
    {ioJPEG, &kJpegModule, Load<&TPixIO::LoadFromStreamJpeg>, Save<&TPixIO::SaveToStreamJpeg>},
    {ioPCX, &kPcxModule, Load<&TPixIO::LoadFromStreamPCX>, Save<&TPixIO::SaveToStreamPCX>},
    {ioBMP, &kBmpModule, Load<&TPixIO::LoadFromStreamBMP>, Save<&TPixIO::SaveToStreamBMP>},
    {ioBMPRAW, nullptr, nullptr, nullptr},
    {ioICO, &kIcoModule, Load<&TPixIO::LoadFromStreamICO>, Save<&TPixIO::SaveToStreamICO>},
    {ioCUR, &kCurModule, Load<&TPixIO::LoadFromStreamCUR>, nullptr},
    {ioPNG, &kPngModule, Load<&TPixIO::LoadFromStreamPNG>, Save<&TPixIO::SaveToStreamPNG>},
    {ioDICOM, &kDicomModule, nullptr, nullptr},
    {ioWMF, &kWmfModule, nullptr, nullptr},
    {ioEMF, &kEmfModule, nullptr, nullptr},
    {ioTGA, &kTgaModule, Load<&TPixIO::LoadFromStreamTGA>, Save<&TPixIO::SaveToStreamTGA>},
    {ioPXM, &kPxmModule, Load<&TPixIO::LoadFromStreamPXM>, Save<&TPixIO::SaveToStreamPXM>},
    {ioWBMP, &kWbmpModule, Load<&TPixIO::LoadFromStreamWBMP>, Save<&TPixIO::SaveToStreamWBMP>},
    {ioJP2, &kJp2Module, nullptr, nullptr},
    {ioJ2K, &kJ2kModule, nullptr, nullptr},
    {ioPS, nullptr, nullptr, nullptr},
    {ioPDF, nullptr, nullptr, nullptr},
    {ioDCX, &kDcxModule, nullptr, nullptr},
    {ioRAW, &kRawModule, nullptr, nullptr},
    {ioPSD, &kPsdModule, nullptr, nullptr},
    {ioPXV, &kPxvModule, nullptr, nullptr},
    {ioALL, nullptr, nullptr, nullptr},
    {ioPXN, &kPxnModule, nullptr, nullptr},
    {ioSVG, &kSvgModule, nullptr, nullptr},
    {ioHDP, &kHdPhotoModule, nullptr, nullptr},
    {ioWEBP, &kWebpModule, Load<&TPixIO::LoadFromStreamWebP>, Save<&TPixIO::SaveToStreamWebP>},
    {ioAVI, &kAviModule, nullptr, nullptr},
};

bool ProbeOf(TIOFileType type, TPxProbe& probe) {
  const TPxFormatRow* row = FindFormatRow(type);
  return row && row->Module && row->Module->Probe && row->Module->Probe(probe);
}

template <TIOFileType Type> bool RowProbe(TPxProbe& Probe) {
  return ProbeOf(Type, Probe);
}

// The JPEG start search is not made over camera raw files, whose previews are JPEG.
bool JpegUnlessCameraRaw(TPxProbe& Probe) {
  return !ProbeOf(ioRAW, Probe) && ProbeOf(ioJPEG, Probe);
}

// Stream headers first, then the formats with a signature at the start, then the weaker tests.
constexpr TPxDetectStep kDetectionOrder[] = {
    {ioJPEG, ProbeJpegStreamHeader},
    {ioGIF, RowProbe<ioGIF>},
    {ioPCX, RowProbe<ioPCX>},
    {ioTIFF, ProbeTiffStreamHeader},
    {ioHDP, RowProbe<ioHDP>},
    {ioTIFF, RowProbe<ioTIFF>},
    {ioPNG, RowProbe<ioPNG>},
    {ioDICOM, RowProbe<ioDICOM>},
    {ioICO, RowProbe<ioICO>},
    {ioCUR, RowProbe<ioCUR>},
    {ioTGA, RowProbe<ioTGA>},
    {ioPXM, RowProbe<ioPXM>},
    {ioJP2, RowProbe<ioJP2>},
    {ioJ2K, RowProbe<ioJ2K>},
    {ioAVI, RowProbe<ioAVI>},
    {ioDCX, RowProbe<ioDCX>},
    {ioWMF, RowProbe<ioWMF>},
    {ioEMF, RowProbe<ioEMF>},
    {ioPSD, RowProbe<ioPSD>},
    {ioPXV, RowProbe<ioPXV>},
    {ioPXN, RowProbe<ioPXN>},
    {ioJPEG, JpegUnlessCameraRaw},
    {ioBMP, RowProbe<ioBMP>},
    {ioUnknown, nullptr}, // the plug-in formats' own tests, in registry order
    {ioRAW, RowProbe<ioRAW>},
    {ioSVG, RowProbe<ioSVG>},
    {ioWEBP, RowProbe<ioWEBP>},
};

} // namespace

const TPxFormatRow* FindFormatRow(TIOFileType FileType) {
  for (const TPxFormatRow& row : kRows)
    if (row.FileType == FileType) return &row;
  return nullptr;
}

std::span<const TPxFormatRow> FormatRows() {
  return kRows;
}

std::span<const TPxDetectStep> DetectionOrder() {
  return kDetectionOrder;
}

std::string FormatReasonName(TIOFileType FileType) {
  if (const TPxFormatRow* row = FindFormatRow(FileType); row && row->Module)
    return row->Module->Name;
  if (const TPxFileFormatInfo* info = FileFormatInfo(FileType)) return info->FullName;
  return "format " + std::to_string(FileType);
}

} // namespace pixkit

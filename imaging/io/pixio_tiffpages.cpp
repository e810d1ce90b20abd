// TPxTIFFHandler operations that load or decode images of any format: they go through TPixIO.
#include "formats/tiff/tiffhandler.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

// Turns images into TIFF pages and pages back into bitmaps, with TIFF streams in memory as the
// common form. A file is opened and passed on as a stream; the stream is loaded, encoded again as
// TIFF and given to InsertTIFFStream.
bool TPxTIFFHandler::InsertPageAsImage(TPixIO& IO, int PageIndex) {
  if (!IO.PxBitmap()) throw EPxException("Unknown image type");
  return InsertPageAsImage(*IO.PxBitmap(), PageIndex);
}

bool TPxTIFFHandler::InsertPageAsStream(TPxStream& Stream, int PageIndex) {
  TPixIO io;
  if (!io.LoadFromStream(Stream, ioUnknown) || io.Aborting()) return false;
  TIOParams& params = io.Params();
  if (params.FileType == ioJPEG) params.TIFF_Compression = ioTIFF_JPEG;
  TPxMemoryStream encoded;
  io.SaveToStreamTIFF(encoded);
  if (io.Aborting()) return false;
  encoded.Seek(0);
  return InsertTIFFStream(encoded, PageIndex);
}

bool TPxTIFFHandler::InsertPageAsFile(const std::filesystem::path& FileName, int PageIndex) {
  std::error_code ec;
  // With the error code overload, a missing path or a directory gives false instead of an
  // exception.
  if (!std::filesystem::is_regular_file(FileName, ec)) return false;
  TPxFileStream file(FileName, fmOpenRead);
  TPxBufferedReadStream stream(file, 65536);
  return InsertPageAsStream(stream, PageIndex);
}

bool TPxTIFFHandler::GetPageBitmap(TPxBitmap& Dest, int Page) {
  // Pages count from 0: with 3 pages, 0 to 2 pass and 3 is refused.
  if (Page < 0 || Page >= PageCount()) return false;
  TPxMemoryStream one;
  if (!WriteStream(one, Page)) return false;
  one.Seek(0);
  return Dest.LoadFromStream(one, ioTIFF);
}

} // namespace pixkit

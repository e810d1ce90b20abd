// The TIFF page editor: insert, replace and delete one page of the TIFF at a stream's position.
#include <string>

#include "base/pxerror.h"
#include "formats/tiff/tiffhandler.h"
#include "formats/tiff/tiffwrite.h"
#include "model/pxbitmaps.h"

namespace pixkit {

namespace {

int Refuse(TProgressRec& Progress, TPxFailureCode Code, const std::string& Why) {
  Progress.Fail(Code, "TIFF: " + Why);
  return 0;
}

// Reads the TIFF at the stream's position into Handler after checking its chain.
bool ReadChecked(TPxStream& Stream, bool LittleEndianOnly, TPxTIFFHandler& Handler,
                 TProgressRec& Progress) {
  const char* why = nullptr;
  if (CheckTiffChain(Stream, LittleEndianOnly, why) < 0) return Refuse(Progress, pxfMalformed, why);
  const int64_t start = Stream.Position();
  try {
    if (!Handler.ReadStream(Stream)) return Refuse(Progress, pxfMalformed, "the file is no TIFF");
  } catch (const EPxException& e) {
    return Refuse(Progress, pxfUnsupported, e.what());
  }
  Stream.Seek(start);
  return true;
}

// Replaces the TIFF at the stream's position with the handler's pages.
int WriteBack(TPxStream& Stream, TPxTIFFHandler& Handler, TProgressRec& Progress) {
  TPxMemoryStream result;
  if (!Handler.WriteStream(result)) return Refuse(Progress, pxfTooLarge, "the result does not fit a TIFF");
  const int64_t start = Stream.Position();
  if (!Stream.WriteExact(result.Data(), size_t(result.Size())))
    return Refuse(Progress, pxfIOError, "the output could not be written");
  Stream.Truncate(start + result.Size());
  Stream.Seek(start);
  return Handler.PageCount();
}

} // namespace

int InsertTIFFPage(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                   TProgressRec& Progress) {
  return WriteTIFFPage(Stream, true, const_cast<TPxBitmap*>(&Bitmap), Progress, IOParams);
}

int ReplaceTIFFPage(TPxStream& Stream, const TPxBitmap& Bitmap, TIOParams& IOParams,
                    TProgressRec& Progress) {
  TPxTIFFHandler handler;
  if (!ReadChecked(Stream, true, handler, Progress)) return 0;
  // The new page is encoded before anything is removed, so a refused page loses nothing.
  TPxMemoryStream page;
  if (WriteTIFFPage(page, false, const_cast<TPxBitmap*>(&Bitmap), Progress, IOParams) == 0 ||
      Progress.Aborting)
    return Refuse(Progress, pxfIOError, "the page could not be encoded");
  const int index = IOParams.TIFF_ImageIndex;
  if (index >= 0 && index < handler.PageCount()) handler.DeletePage(index);
  page.Seek(0);
  if (!handler.InsertTIFFStream(page, index)) return Refuse(Progress, pxfIOError, "the page could not be added");
  return WriteBack(Stream, handler, Progress);
}

int DeleteTIFFPage(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  TPxTIFFHandler handler;
  if (!ReadChecked(Stream, false, handler, Progress)) return 0;
  const int index = IOParams.TIFF_ImageIndex;
  if (index < 0 || index >= handler.PageCount()) return Refuse(Progress, pxfMalformed, "the page does not exist");
  if (handler.PageCount() == 1) return Refuse(Progress, pxfUnsupported, "a TIFF keeps at least one page");
  handler.DeletePage(index);
  return WriteBack(Stream, handler, Progress);
}

} // namespace pixkit

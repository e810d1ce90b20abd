// libFuzzer target: the TIFF page handler on any bytes: read, edit pages and tags, write, read
// the result again (it must hold the same pages), and the page editor (insert, replace, delete)
// on the same bytes, which must either succeed or leave them as they were. The last input byte
// picks the edits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/pxerror.h"
#include "formats/tiff/tiffhandler.h"
#include "formats/tiff/tiffwrite.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

using namespace pixkit;

// Larger inputs only copy more bytes around; the structure fits well below this.
constexpr size_t kMaxInput = 16384;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2 || Size > kMaxInput) return 0;
  const uint8_t pick = Data[Size - 1];
  const std::vector<uint8_t> input(Data, Data + Size - 1);

  TPxTIFFHandler h;
  try {
    TPxMemoryStream in(input.data(), input.size());
    if (!h.ReadStream(in)) return 0;
  } catch (const EPxException&) {
    return 0; // BigTIFF
  }
  const int pages = h.PageCount();
  if (pages > 0) {
    const int page = pick % pages;
    for (int t = 0; t < h.GetTagsCount(page); ++t) {
      (void)h.GetValue(page, t, pick & 3);
      (void)h.GetString(page, t);
      (void)h.GetValueRAW(page, t, pick);
    }
    if (pick & 1) h.SetValue(page, 305, ttAscii, std::string("fuzz"));
    if (pick & 2) h.DeleteTag(page, pick % 7);
    if (pick & 4) h.InsertPage(0, h, page);
    if (pick & 8) h.MovePage(0, h.PageCount() - 1);
  }
  TPxMemoryStream out;
  if (h.PageCount() > 0 && h.WriteStream(out)) {
    out.Seek(0);
    TPxTIFFHandler again(out);
    // Empty pages are not read back.
    int nonEmpty = 0;
    for (int p = 0; p < h.PageCount(); ++p) nonEmpty += h.GetTagsCount(p) > 0;
    if (again.PageCount() != nonEmpty) std::abort();
  }

  TPxBitmap b;
  b.Allocate(3, 2, px24RGB);
  TIOParams params;
  params.SetImageIndex(pick % 4);
  bool aborting = false;
  TProgressRec progress(aborting);
  std::vector<uint8_t> copy = input;
  TPxMemoryStream edit{std::vector<uint8_t>(copy)};
  int result = 0;
  switch (pick >> 6) {
  case 0: result = InsertTIFFPage(edit, b, params, progress); break;
  case 1: result = ReplaceTIFFPage(edit, b, params, progress); break;
  default: result = DeleteTIFFPage(edit, params, progress); break;
  }
  if (result == 0 && std::vector<uint8_t>(edit.Data(), edit.Data() + edit.Size()) != input) std::abort();
  return 0;
}

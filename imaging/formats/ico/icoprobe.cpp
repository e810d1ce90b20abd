#include "formats/ico/icoprobe.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/pxbytes.h"
#include "formats/ico/icocodec.h"
#include "model/pxbitmaps.h"

namespace pixkit {

namespace {

constexpr int kHeaderSize = 6;
constexpr int kEntrySize = 16;
constexpr int kBitmapHeaderSize = 40;

// The header's count and the entries behind it; the reserved and type words are not looked at.
TPxIconDirectory CheckEntries(TPxProbe& Probe) {
  TPxIconDirectory dir;
  if (Probe.Size() < kHeaderSize) return dir;
  dir.Count = Probe.HeadLE16(4);
  const int64_t size = Probe.Size();
  // Only the entries the stream holds are read, whatever the count claims.
  const int64_t present = std::min<int64_t>(dir.Count, (size - kHeaderSize) / kEntrySize);
  dir.Header = dir.Count > 0 && present == dir.Count;
  std::vector<uint8_t> entries(size_t(present) * kEntrySize);
  if (!Probe.ReadAt(kHeaderSize, entries.data(), entries.size())) return dir;
  bool usable = true;
  for (int64_t i = 0; i < present; ++i) {
    const uint8_t* e = entries.data() + i * kEntrySize;
    const uint32_t bytes = Get32(e + 8, false);
    const uint32_t offset = Get32(e + 12, false);
    const int64_t entryEnd = kHeaderSize + (i + 1) * kEntrySize;
    if (e[3] != 0 || bytes == 0 || offset < entryEnd) break;
    ++dir.Sound;
    usable = usable && int64_t(offset) + kBitmapHeaderSize < size;
    if (usable) ++dir.Usable;
  }
  return dir;
}

bool ProbeIco(TPxProbe& Probe) {
  return CheckIconDirectory(Probe, 1).Valid();
}

bool ProbeCur(TPxProbe& Probe) {
  return CheckIconDirectory(Probe, 2).Valid();
}

// The entries that can be read. The header words are not checked: the extension may have chosen
// the format.
int CountIconFrames(TPxStream& Stream) {
  TPxProbe probe(Stream);
  return CheckEntries(probe).Usable;
}

// A cursor counts only when its directory passes the cursor test; -1 otherwise.
int CountCursorFrames(TPxStream& Stream) {
  TPxProbe probe(Stream);
  const TPxIconDirectory dir = CheckIconDirectory(probe, 2);
  return dir.Valid() && dir.Usable > 0 ? dir.Usable : -1;
}

void ReadIcoInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  std::unique_ptr<TPxMask> alpha;
  ReadIco(Stream, nullptr, IOParams, alpha, Progress, true);
}

void ReadCurInfo(TPxStream& Stream, TIOParams& IOParams, TProgressRec& Progress) {
  std::unique_ptr<TPxMask> alpha;
  ReadCur(Stream, nullptr, IOParams, alpha, Progress, true);
}

} // namespace

TPxIconDirectory CheckIconDirectory(TPxProbe& Probe, int Type) {
  if (Probe.Size() < 23 || Probe.HeadLE16(0) != 0 || Probe.HeadLE16(2) != Type) return {};
  return CheckEntries(Probe);
}

TPxIconDirectory CheckIconDirectory(TPxStream& Stream, int Type) {
  const int64_t start = Stream.Position();
  TPxIconDirectory dir;
  try {
    TPxProbe probe(Stream);
    dir = CheckIconDirectory(probe, Type);
  } catch (...) {
  }
  Stream.Seek(start);
  return dir;
}

extern const TPxFormatModule kIcoModule = {ioICO,           "ICO",       ProbeIco,
                                           CountIconFrames, ReadIcoInfo, {}};
extern const TPxFormatModule kCurModule = {ioCUR,       "CUR", ProbeCur, CountCursorFrames,
                                           ReadCurInfo, {}};

} // namespace pixkit

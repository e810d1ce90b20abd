// TPxTIFFHandler: reading TIFF streams into the page model, page and tag editing.
#include "formats/tiff/tiffhandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "base/pxbytes.h"
#include "base/pxerror.h"
#include "formats/tiff/tiffwrite.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// ParseDirectory calls itself with Depth + 1, a page being depth 0. With 4 here the deepest
// directory read is four levels below a page, and deeper pointers are dropped. The limit also
// bounds the recursion.
constexpr int kMaxSubDirDepth = 4;
// Tags that hold offsets the model cannot follow: SubIFDs, free-space lists, the old-style
// JPEG table offsets and the global parameters IFD.
constexpr uint16_t kUnfollowedPointers[] = {330, 288, 289, 519, 520, 521, 400};

// Reading uses this to drop entries, and SetValueRAW and ChangeTagCode use it to refuse them, so
// the model cannot gain through editing what reading keeps out. Either the type or the tag code
// alone is enough.
bool IsUnfollowedPointer(uint16_t Tag, uint16_t Type) {
  if (Type == ttLongOffset || Type == ttIFD8) return true;
  return std::find(std::begin(kUnfollowedPointers), std::end(kUnfollowedPointers), Tag) !=
         std::end(kUnfollowedPointers);
}

} // namespace

// Lives for one ReadInto call and is handed down to ParseDirectory and PairBlocks, so Visited and
// both budgets cover the whole stream and not a single page. Data starts at the TIFF header, which
// lets offsets from the file index it directly.
struct TPxTIFFHandler::TReadState {
  std::vector<uint8_t> Data;
  bool BigEndian = false;
  int Version = 42;
  // Offsets of page directories and sub-directories share this set, so a loop through either kind
  // ends at the first repeated offset.
  std::unordered_set<uint32_t> Visited;
  // Bytes of blocks copied so far: strips may share data, but a damaged file whose many strips
  // all cover the whole stream must not make the copy explode.
  uint64_t BlockBytes = 0;
  // Twice the stream plus 1 MiB: a stream of 1,000,000 bytes may yield 3,048,576 block bytes.
  // Blocks beyond that are kept as empty ones.
  uint64_t BlockBudget() const { return 2 * uint64_t(Data.size()) + (uint64_t(1) << 20); }
  // Blocks made so far: each takes 8 bytes of offsets and counts in a sound file, so more than
  // that means the lists are shared between pages.
  uint64_t BlockCount = 0;
  // A stream of 8000 bytes allows 1000 + 1024 = 2024 blocks; the constant leaves room for small
  // streams.
  uint64_t BlockCountBudget() const { return uint64_t(Data.size()) / 8 + 1024; }
  // Neither getter checks bounds, so the range has to be known to lie inside Data before the call,
  // normally through Holds.
  uint32_t Get32(uint64_t At) const { return pixkit::Get32(Data.data() + At, BigEndian); }
  uint16_t Get16(uint64_t At) const { return pixkit::Get16(Data.data() + At, BigEndian); }
  // The second test subtracts instead of adding At and Count, so it cannot wrap; the first test
  // has to come before it to keep the subtraction from going below zero.
  bool Holds(uint64_t At, uint64_t Count) const {
    return At <= Data.size() && Count <= Data.size() - At;
  }
};

TPxTIFFHandler::TPxTIFFHandler() = default;
// The result of the read is not reported here: after a false return the new handler simply has no
// pages. Exceptions from the read leave the constructor.
TPxTIFFHandler::TPxTIFFHandler(const std::filesystem::path& FileName) { ReadFile(FileName); }
TPxTIFFHandler::TPxTIFFHandler(TPxStream& Stream) { ReadStream(Stream); }
TPxTIFFHandler::~TPxTIFFHandler() = default;

// Drops the three lists together, because pages refer to buffers and sub-directories by index.
// This is also the one place where the slots emptied by FreeEntry disappear. The event handlers
// stay set.
void TPxTIFFHandler::Clear() {
  fPages.clear();
  fBuffers.clear();
  fSubDirs.clear();
  fBigEndian = false;
  fVersion = 42;
}

// Depends on fVersion, so the same code can be an ordinary value in one handler and a block tag in
// another. ReadInto therefore sets fVersion before any directory is paired.
bool TPxTIFFHandler::IsDataPointerTag(int Tag) const {
  switch (Tag) {
  case 273: case 279: case 324: case 325: case 513: case 514:
    return true;
  case 48320: case 48321: case 48322: case 48323:
    return fVersion == 444;
  default:
    return false;
  }
}

bool TPxTIFFHandler::IsSubDirectoryTag(int Tag) {
  return Tag == 34665 || Tag == 34853 || Tag == 40965;
}

// Returns the partner tag holding the byte counts, or 0 when the tag has none under the current
// fVersion; PairBlocks skips the tag on 0.
int TPxTIFFHandler::SizeTagOf(int OffsetsTag) const {
  switch (OffsetsTag) {
  case 273: return 279;
  case 324: return 325;
  case 513: return 514;
  case 48320: return fVersion == 444 ? 48321 : 0;
  case 48322: return fVersion == 444 ? 48323 : 0;
  default: return 0;
  }
}

// ---- Reading

bool TPxTIFFHandler::ReadFile(const std::filesystem::path& FileName) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  // It returns before ReadStream, so pages already loaded stay in place.
  if (!std::filesystem::is_regular_file(FileName, ec)) return false;
  TPxFileStream file(FileName, fmOpenRead);
  return ReadStream(file);
}

bool TPxTIFFHandler::ReadStream(TPxStream& Stream) {
  Clear();
  const bool ok = ReadInto(Stream, 0, true);
  // Fires after a failed read too, but not when ReadInto throws.
  if (OnFinishWork) OnFinishWork(this);
  return ok;
}

bool TPxTIFFHandler::InsertTIFFStream(TPxStream& Stream, int PageIndex) {
  return ReadInto(Stream, PageIndex, false);
}

bool TPxTIFFHandler::InsertTIFFFile(const std::filesystem::path& FileName, int PageIndex) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FileName, ec)) return false;
  TPxFileStream file(FileName, fmOpenRead);
  return InsertTIFFStream(file, PageIndex);
}

// Reads the whole stream into memory, follows the chain of page directories from the offset at
// byte 4, and collects the pages in a local list that joins fPages only at the end. The checks
// that return false or throw come before any member changes. Damage further down the chain ends
// the loop but keeps the pages read so far.
bool TPxTIFFHandler::ReadInto(TPxStream& Stream, int PageIndex, bool Progress) {
  // The header is at the stream's position; offsets count from there.
  const int64_t base = std::max<int64_t>(0, Stream.Position());
  const int64_t size = Stream.Size() - base;
  if (size < 8) return false;
  if (size > int64_t(0xFFFFFFFF) + 1) return false; // classic offsets cannot reach further
  TReadState s;
  uint8_t h[8];
  if (!Stream.ReadExactAt(base, h, 8)) return false;
  if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
  s.BigEndian = h[0] == 'M';
  s.Version = pixkit::Get16(h + 2, s.BigEndian);
  if (s.Version == kBigTiffVersion) throw EPxException("BigTIFF unsupported by TPxTIFFHandler");
  // One fBigEndian describes every buffer in the handler, and values are kept in file order and
  // not converted, so pages of mixed byte order could not be decoded by the getters.
  if (!fPages.empty() && s.BigEndian != fBigEndian)
    throw EPxException("BigEndian files cannot be merged with LittleEndian content");
  s.Data.resize(size_t(size));
  if (Stream.ReadAt(base, s.Data.data(), s.Data.size()) != s.Data.size()) return false;

  // The pairs of data-pointer tags depend on the version: take the stream's when the
  // handler is empty, and give it back if nothing could be read.
  const bool wasEmpty = fPages.empty();
  const bool oldBigEndian = fBigEndian;
  const int oldVersion = fVersion;
  if (wasEmpty) fBigEndian = s.BigEndian, fVersion = s.Version;

  std::vector<TEntries> pages;
  uint32_t offset = s.Get32(4);
  int lastPercent = -1;
  while (offset != 0 && offset < s.Data.size()) {
    // Ends a chain that loops back, for example page 3 pointing to page 1 again; without it the
    // loop would not stop.
    if (!s.Visited.insert(offset).second) break;
    if (Progress && OnProgress) {
      // The position of the directory stands in for progress: offset 500 in a stream of 2000 bytes
      // reports 25. Directories need not lie in file order, so the figure can go down as well as
      // up.
      const int percent = int(std::lround(double(offset) / double(size) * 100.0));
      if (percent != lastPercent) OnProgress(this, lastPercent = percent);
    }
    TEntries entries;
    if (!ParseDirectory(s, offset, 0, entries)) break;
    // A directory whose entries were all dropped adds no page, yet the chain continues from it.
    if (!entries.empty()) pages.push_back(std::move(entries));
    const uint64_t countAt = offset;
    // The next offset follows the 2-byte count and the 12-byte entries: a directory at 8 with 10
    // entries has it at 8 + 2 + 120 = 130. The count is read again from the stream because Out may
    // hold fewer entries than the file lists.
    const uint64_t nextAt = countAt + 2 + 12 * uint64_t(s.Get16(countAt));
    if (!s.Holds(nextAt, 4)) break;
    const uint32_t next = s.Get32(nextAt);
    if (next == offset || next >= s.Data.size()) break;
    offset = next;
  }
  if (wasEmpty && pages.empty()) fBigEndian = oldBigEndian, fVersion = oldVersion;
  // The page count itself is a valid position and appends; a negative or larger index is brought
  // to the same place.
  if (PageIndex < 0 || PageIndex > int(fPages.size())) PageIndex = int(fPages.size());
  fPages.insert(fPages.begin() + PageIndex, std::make_move_iterator(pages.begin()),
                std::make_move_iterator(pages.end()));
  return true;
}

// Reads the directory at Offset into Out. False when its entry count cannot be read.
bool TPxTIFFHandler::ParseDirectory(TReadState& S, uint32_t Offset, int Depth, TEntries& Out) {
  if (!S.Holds(Offset, 2)) return false;
  const uint32_t count = S.Get16(Offset);
  uint64_t at = uint64_t(Offset) + 2;
  std::vector<bool> seen(65536, false);
  for (uint32_t i = 0; i < count; ++i, at += 12) {
    if (!S.Holds(at, 12)) break; // a cut directory keeps the entries that are there
    TEntry e;
    e.Tag = S.Get16(at);
    e.Type = S.Get16(at + 2);
    e.Count = S.Get32(at + 4);
    // The four bytes are copied unswapped, since an inline value stays in file order; value below
    // reads the same bytes as an offset.
    std::memcpy(e.Inline, S.Data.data() + at + 8, 4);
    const uint32_t value = S.Get32(at + 8);
    if (seen[e.Tag]) continue; // a tag given twice: the first one counts
    // Marked before the entry is checked, so a first entry that is then dropped still shuts out
    // later ones with the same tag.
    seen[e.Tag] = true;
    if (IsSubDirectoryTag(e.Tag)) {
      if (e.Count < 1 || (e.Type != ttLong && e.Type != ttLongOffset)) continue;
      // Offsets below 8 would fall inside the TIFF header.
      if (Depth >= kMaxSubDirDepth || value < 8 || !S.Holds(value, 2)) continue;
      if (!S.Visited.insert(value).second) continue; // a directory that points back
      TEntries sub;
      if (!ParseDirectory(S, value, Depth + 1, sub)) continue;
      e.Type = ttLong;
      e.Count = 1;
      std::memset(e.Inline, 0, 4);
      // Pushed after the recursive call, which may itself add nested directories; taking the index
      // earlier would point to the wrong list.
      fSubDirs.push_back(std::move(sub));
      e.SubDir = int(fSubDirs.size()) - 1;
      Out.push_back(std::move(e));
      continue;
    }
    if (IsUnfollowedPointer(e.Tag, e.Type)) continue;
    // Up to 4 bytes fit in the entry: two ttShort values take 4 and stay inline, three take 6 and
    // are fetched from the offset. The product is 64-bit because Count can be any 32-bit number.
    const uint64_t bytes = uint64_t(e.Count) * uint64_t(PxTagTypeSize(e.Type));
    if (bytes > 4) {
      if (!S.Holds(value, bytes)) continue; // values outside the stream
      e.Buffer = NewBuffer(std::vector<uint8_t>(S.Data.begin() + value,
                                                S.Data.begin() + int64_t(value + bytes)));
      e.SourceOffset = value;
      std::memset(e.Inline, 0, 4);
    }
    Out.push_back(std::move(e));
  }
  // Runs for pages only, not sub-directories, and before the sort, as it looks tags up by code and
  // may remove some.
  if (Depth == 0) PairBlocks(S, Out);
  std::stable_sort(Out.begin(), Out.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
  return true;
}

// Turns the offsets of strips, tiles and JPEG blocks into buffers holding the blocks.
void TPxTIFFHandler::PairBlocks(TReadState& S, TEntries& Entries) {
  auto find = [&](int tag) -> TEntry* {
    for (TEntry& e : Entries)
      if (e.Tag == tag) return &e;
    return nullptr;
  };
  // Does not check i, so callers keep it below the entry's Count. The data pointer is fetched anew
  // on each call because NewBuffer can make fBuffers move between calls.
  auto valueAt = [&](const TEntry& e, uint32_t i) -> uint64_t {
    const uint8_t* p = e.Buffer >= 0 ? fBuffers[size_t(e.Buffer)].data() : e.Inline;
    switch (e.Type) {
    case ttShort: case ttSShort: return pixkit::Get16(p + 2 * i, S.BigEndian);
    case ttLong: case ttSLong: return pixkit::Get32(p + 4 * i, S.BigEndian);
    case ttByte: case ttUndefined: return p[i];
    default: return 0;
    }
  };
  // Erasing shifts the later entries, so pointers obtained from find must not be used after a
  // drop.
  auto drop = [&](int tag) {
    for (size_t i = 0; i < Entries.size(); ++i)
      if (Entries[i].Tag == tag) {
        FreeEntry(Entries[i]);
        Entries.erase(Entries.begin() + int64_t(i));
        return;
      }
  };
  // An old-style JPEG page is carried by its interchange stream alone, when the stream's length
  // is known; otherwise its strips carry it and the unpaired stream offset goes.
  if (TEntry* comp = find(259);
      comp && valueAt(*comp, 0) == 6 && find(273) && find(513) && find(514)) {
    drop(273);
    drop(279);
  }
  const int offsetTags[] = {273, 324, 513, 48320, 48322};
  for (int tag : offsetTags) {
    const int sizeTag = SizeTagOf(tag);
    if (!sizeTag) continue;
    TEntry* offs = find(tag);
    TEntry* sizes = find(sizeTag);
    if (!offs && !sizes) continue;
    if (!offs || !sizes || PxTagTypeSize(offs->Type) == 0 || offs->Type > ttLong ||
        sizes->Type > ttLong) {
      drop(tag);
      drop(sizeTag);
      continue;
    }
    uint32_t n = std::min(offs->Count, sizes->Count);
    // The inner min keeps the subtraction from wrapping once the budget is used up. With a budget
    // of 2024 and 2000 blocks made, at most 24 more are taken.
    n = uint32_t(std::min<uint64_t>(n, S.BlockCountBudget() - std::min(S.BlockCount, S.BlockCountBudget())));
    S.BlockCount += n;
    std::vector<int> blocks;
    std::vector<uint32_t> lengths;
    blocks.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t off = valueAt(*offs, i);
      uint64_t len = valueAt(*sizes, i);
      // A block starting past the end becomes empty but keeps its place, so later strips do not
      // move up. One that runs over is cut: offset 900 and length 300 in a stream of 1000 bytes
      // leave 100.
      if (off >= S.Data.size()) len = 0;
      else len = std::min<uint64_t>(len, S.Data.size() - off);
      if (S.BlockBytes + len > S.BlockBudget()) len = 0;
      S.BlockBytes += len;
      std::vector<uint8_t> block;
      if (len) block.assign(S.Data.begin() + int64_t(off), S.Data.begin() + int64_t(off + len));
      blocks.push_back(NewBuffer(std::move(block)));
      lengths.push_back(uint32_t(len));
    }
    // The offsets tag holds the buffer indices; the sizes tag the block sizes.
    FreeEntry(*offs);
    offs->Type = ttLong;
    offs->Count = n;
    offs->Blocks = std::move(blocks);
    std::memset(offs->Inline, 0, 4);
    FreeEntry(*sizes);
    sizes->Type = ttLong;
    sizes->Count = n;
    std::vector<uint8_t> raw(size_t(n) * 4);
    // The lengths go back in the stream's byte order, like any other value in the model, so the
    // getters need no special case for them.
    for (uint32_t i = 0; i < n; ++i) Put32(raw.data() + 4 * i, lengths[i], S.BigEndian);
    if (n == 1) std::memcpy(sizes->Inline, raw.data(), 4);
    else if (n > 1) sizes->Buffer = NewBuffer(std::move(raw));
    if (n == 0) {
      drop(tag);
      drop(sizeTag);
    }
  }
}

// Buffers are named by index and not by pointer, which stays valid when the list grows. Each index
// belongs to one entry; copying an entry means copying its buffers.
int TPxTIFFHandler::NewBuffer(std::vector<uint8_t> Data) {
  fBuffers.push_back(std::move(Data));
  return int(fBuffers.size()) - 1;
}

// Empties the slots but does not remove them, because erasing one would shift the indices held by
// other entries. The swap with a temporary gives the memory back, which clear() would not be sure
// to do. Sub-directories are freed recursively.
void TPxTIFFHandler::FreeEntry(TEntry& E) {
  if (E.Buffer >= 0) {
    std::vector<uint8_t>().swap(fBuffers[size_t(E.Buffer)]);
    E.Buffer = -1;
  }
  for (int b : E.Blocks) std::vector<uint8_t>().swap(fBuffers[size_t(b)]);
  E.Blocks.clear();
  if (E.SubDir >= 0) {
    // Moved out first so that the recursion works on a list of its own and the slot is left empty.
    TEntries sub = std::move(fSubDirs[size_t(E.SubDir)]);
    fSubDirs[size_t(E.SubDir)].clear();
    for (TEntry& s : sub) FreeEntry(s);
    E.SubDir = -1;
  }
}

// ---- Pages

void TPxTIFFHandler::DeletePage(int PageIndex) {
  if (!ValidPage(PageIndex)) return;
  // Pages hold only indices, so erasing the page without this would leave its buffers allocated
  // until Clear.
  for (TEntry& e : fPages[size_t(PageIndex)]) FreeEntry(e);
  fPages.erase(fPages.begin() + PageIndex);
}

void TPxTIFFHandler::ExchangePage(int Index1, int Index2) {
  if (!ValidPage(Index1) || !ValidPage(Index2)) return;
  std::swap(fPages[size_t(Index1)], fPages[size_t(Index2)]);
}

// NewIndex is the final position, counted after the page has been taken out: moving page 0 to 2 in
// A B C D gives B C A D.
void TPxTIFFHandler::MovePage(int CurIndex, int NewIndex) {
  if (!ValidPage(CurIndex) || !ValidPage(NewIndex) || CurIndex == NewIndex) return;
  TEntries page = std::move(fPages[size_t(CurIndex)]);
  fPages.erase(fPages.begin() + CurIndex);
  fPages.insert(fPages.begin() + NewIndex, std::move(page));
}

int TPxTIFFHandler::InsertPage(int PageIndex) {
  // An index equal to the page count also appends, and the returned index is the one really used.
  if (PageIndex < 0 || PageIndex >= int(fPages.size())) PageIndex = int(fPages.size());
  fPages.insert(fPages.begin() + PageIndex, TEntries{});
  return PageIndex;
}

int TPxTIFFHandler::InsertPage(int PageIndex, TPxTIFFHandler& Source, int SourcePage) {
  const int page = InsertPage(PageIndex);
  if (Source.ValidPage(SourcePage) && &Source != this) {
    for (int t = 0; t < Source.GetTagsCount(SourcePage); ++t) CopyTag(SourcePage, t, Source, page);
  } else if (&Source == this && ValidPage(SourcePage)) {
    const int src = SourcePage >= page ? SourcePage + 1 : SourcePage;
    // Filled apart from the target page and moved in when complete. CopyEntryFrom grows fBuffers
    // and fSubDirs but not fPages, so the loop's reference to the source page stays valid.
    TEntries copy;
    for (const TEntry& e : fPages[size_t(src)]) copy.push_back(CopyEntryFrom(e, *this));
    fPages[size_t(page)] = std::move(copy);
  }
  return page;
}

// Encodes the bitmap as a TIFF in memory and reads it back through InsertTIFFStream, so the new
// page passes the same parsing and pairing as one from a file. It can therefore also throw when
// the byte order differs from that of the pages already held.
bool TPxTIFFHandler::InsertPageAsImage(const TPxBitmap& Bitmap, int PageIndex) {
  TIOParams params;
  switch (Bitmap.PixelFormat()) {
  case px1g:
    params.BitsPerSample = 1, params.SamplesPerPixel = 1;
    break;
  case px8p:
    params.BitsPerSample = 8, params.SamplesPerPixel = 1;
    break;
  case px8g:
    params.BitsPerSample = 8, params.SamplesPerPixel = 1;
    params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
    break;
  case px16g:
    params.BitsPerSample = 16, params.SamplesPerPixel = 1;
    break;
  case px32f:
    params.BitsPerSample = 32, params.SamplesPerPixel = 1;
    break;
  case px32RGB:
    params.BitsPerSample = 8, params.SamplesPerPixel = 4;
    break;
  default:
    params.BitsPerSample = 8, params.SamplesPerPixel = 3;
    break;
  }
  TPxMemoryStream encoded;
  bool aborting = false;
  TProgressRec progress(aborting);
  if (WriteTIFFPage(encoded, false, const_cast<TPxBitmap*>(&Bitmap), progress, params) == 0 ||
      aborting)
    return false;
  // ReadInto takes the stream's current position as the start of the header, so the position has
  // to go back from the end of the written data.
  encoded.Seek(0);
  return InsertTIFFStream(encoded, PageIndex);
}

// ---- Tags

const TPxTIFFHandler::TEntry* TPxTIFFHandler::Entry(int PageIndex, int TagIndex) const {
  if (!ValidPage(PageIndex)) return nullptr;
  const TEntries& page = fPages[size_t(PageIndex)];
  if (TagIndex < 0 || TagIndex >= int(page.size())) return nullptr;
  return &page[size_t(TagIndex)];
}

TPxTIFFHandler::TEntry* TPxTIFFHandler::Entry(int PageIndex, int TagIndex) {
  return const_cast<TEntry*>(std::as_const(*this).Entry(PageIndex, TagIndex));
}

// The order matters: for an offsets tag the bytes are the host's int indices from Blocks, not file
// data. Otherwise a buffer comes before the inline bytes, which are zero when a buffer is in use.
const uint8_t* TPxTIFFHandler::ValueBytes(const TEntry& E) const {
  if (!E.Blocks.empty()) return reinterpret_cast<const uint8_t*>(E.Blocks.data());
  if (E.Buffer >= 0) return fBuffers[size_t(E.Buffer)].data();
  return E.Inline;
}

int TPxTIFFHandler::FindTag(int PageIndex, int TagCode) const {
  if (!ValidPage(PageIndex)) return -1;
  const TEntries& page = fPages[size_t(PageIndex)];
  for (size_t i = 0; i < page.size(); ++i)
    if (page[i].Tag == TagCode) return int(i);
  return -1;
}

int TPxTIFFHandler::GetTagsCount(int PageIndex) const {
  return ValidPage(PageIndex) ? int(fPages[size_t(PageIndex)].size()) : 0;
}

int TPxTIFFHandler::GetTagCode(int PageIndex, int TagIndex) const {
  const TEntry* e = Entry(PageIndex, TagIndex);
  return e ? e->Tag : -1;
}

TPxTagType TPxTIFFHandler::GetTagType(int PageIndex, int TagIndex) const {
  const TEntry* e = Entry(PageIndex, TagIndex);
  // Type numbers come from the file unchecked, so any above ttLongOffset are reported as
  // ttUnknown.
  return e && e->Type <= ttLongOffset ? TPxTagType(e->Type) : ttUnknown;
}

int TPxTIFFHandler::GetTagLength(int PageIndex, int TagIndex) const {
  const TEntry* e = Entry(PageIndex, TagIndex);
  // The file's count is unsigned 32-bit; capping it keeps the int result from turning negative.
  return e ? int(std::min<uint32_t>(e->Count, 0x7FFFFFFF)) : 0;
}

int64_t TPxTIFFHandler::GetTagLengthInBytes(int PageIndex, int TagIndex) const {
  const TEntry* e = Entry(PageIndex, TagIndex);
  return e ? int64_t(e->Count) * PxTagTypeSize(e->Type) : 0;
}

// The caller gets a pointer into the model, not a copy, and must not keep it across edits. For an
// offsets tag it points to a buffer index, an int in host order.
const void* TPxTIFFHandler::GetValueRAW(int PageIndex, int TagIndex, int ArrayIndex) const {
  const TEntry* e = Entry(PageIndex, TagIndex);
  if (!e || ArrayIndex < 0 || uint32_t(ArrayIndex) >= e->Count) return nullptr;
  if (!e->Blocks.empty()) return &e->Blocks[size_t(ArrayIndex)];
  if (e->SubDir >= 0) return nullptr;
  const int size = PxTagTypeSize(e->Type);
  if (size == 0) return nullptr;
  const uint8_t* base = ValueBytes(*e);
  const uint64_t at = uint64_t(ArrayIndex) * uint64_t(size);
  // The range is checked against the bytes really stored as well as against Count; inline storage
  // has exactly 4.
  const uint64_t have = e->Buffer >= 0 ? fBuffers[size_t(e->Buffer)].size() : 4;
  if (at + uint64_t(size) > have) return nullptr;
  return base + at;
}

int64_t TPxTIFFHandler::GetInteger(int PageIndex, int TagIndex, int ArrayIndex) const {
  const TEntry* e = Entry(PageIndex, TagIndex);
  // Handled before the raw path because the indices are host ints, and decoding them with
  // fBigEndian could swap their bytes.
  if (e && !e->Blocks.empty())
    return ArrayIndex >= 0 && size_t(ArrayIndex) < e->Blocks.size() ? e->Blocks[size_t(ArrayIndex)] : 0;
  const auto* p = static_cast<const uint8_t*>(GetValueRAW(PageIndex, TagIndex, ArrayIndex));
  if (!p) return 0;
  switch (e->Type) {
  case ttByte: case ttAscii: case ttUndefined: return p[0];
  case ttSByte: return int8_t(p[0]);
  case ttShort: case ttSShort: return pixkit::Get16(p, fBigEndian);
  case ttLong: case ttLongOffset: return pixkit::Get32(p, fBigEndian);
  case ttSLong: return int32_t(pixkit::Get32(p, fBigEndian));
  default: return 0;
  }
}

// Decodes only the rational and floating types and gives 0 for integer ones; GetValue picks
// between this and GetInteger by type.
double TPxTIFFHandler::GetFloat(int PageIndex, int TagIndex, int ArrayIndex) const {
  const auto* p = static_cast<const uint8_t*>(GetValueRAW(PageIndex, TagIndex, ArrayIndex));
  if (!p) return 0;
  const TEntry* e = Entry(PageIndex, TagIndex);
  switch (e->Type) {
  case ttRational: {
    const uint32_t n = pixkit::Get32(p, fBigEndian), d = pixkit::Get32(p + 4, fBigEndian);
    // A zero denominator counts as 1, so 5/0 reads as 5 and not as infinity.
    return double(n) / double(d ? d : 1);
  }
  case ttSRational: {
    const int32_t n = int32_t(pixkit::Get32(p, fBigEndian));
    const int32_t d = int32_t(pixkit::Get32(p + 4, fBigEndian));
    return double(n) / double(d ? d : 1);
  }
  case ttFloat: {
    const uint32_t bits = pixkit::Get32(p, fBigEndian);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  case ttDouble: {
    const uint64_t bits = pixkit::Get64(p, fBigEndian);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  default:
    return 0;
  }
}

// Takes the stored bytes as they are, whatever the type, and strips only the trailing zeros; zeros
// between the parts of a multi-string value remain.
std::string TPxTIFFHandler::GetString(int PageIndex, int TagIndex) const {
  const TEntry* e = Entry(PageIndex, TagIndex);
  if (!e || !e->Blocks.empty() || e->SubDir >= 0) return {};
  const uint64_t bytes = uint64_t(e->Count) * uint64_t(PxTagTypeSize(e->Type));
  const uint8_t* p = ValueBytes(*e);
  const uint64_t have = e->Buffer >= 0 ? fBuffers[size_t(e->Buffer)].size() : 4;
  std::string s(reinterpret_cast<const char*>(p), size_t(std::min(bytes, have)));
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

// Text comes back whole and ArrayIndex is ignored for it. A sub-directory entry is stored as
// ttLong without a raw value, so it yields the integer 0.
TPxTagValue TPxTIFFHandler::GetValue(int PageIndex, int TagIndex, int ArrayIndex) const {
  const TEntry* e = Entry(PageIndex, TagIndex);
  if (!e) return {};
  switch (e->Type) {
  case ttAscii:
    return GetString(PageIndex, TagIndex);
  case ttRational: case ttSRational: case ttFloat: case ttDouble:
    return GetFloat(PageIndex, TagIndex, ArrayIndex);
  case ttByte: case ttShort: case ttLong: case ttSByte: case ttUndefined: case ttSShort:
  case ttSLong:
    return GetInteger(PageIndex, TagIndex, ArrayIndex);
  default:
    return {};
  }
}

// Expects a valid page and takes over the buffers E refers to. The new entry goes to the end, so
// indices of tags after the replaced one move down and the page may no longer be in tag order.
void TPxTIFFHandler::ReplaceTag(int PageIndex, TEntry E) {
  TEntries& page = fPages[size_t(PageIndex)];
  for (size_t i = 0; i < page.size(); ++i)
    if (page[i].Tag == E.Tag) {
      FreeEntry(page[i]);
      page.erase(page.begin() + int64_t(i));
      break;
    }
  page.push_back(std::move(E));
}

// All refusals come before NewBuffer, so a rejected call leaves neither a stray buffer nor a
// changed page. The values must already be in the handler's byte order, as they are stored
// unconverted.
bool TPxTIFFHandler::SetValueRAW(int PageIndex, int TagCode, TPxTagType TagType, int DataNum,
                                 const void* Buffer) {
  if (!ValidPage(PageIndex) || TagCode < 0 || TagCode > 0xFFFF || DataNum < 1) return false;
  if (IsDataPointerTag(TagCode) || IsSubDirectoryTag(TagCode) ||
      IsUnfollowedPointer(uint16_t(TagCode), uint16_t(TagType)))
    return false;
  const int size = PxTagTypeSize(TagType);
  if (size == 0 || TagType > ttDouble) return false;
  const uint64_t bytes = uint64_t(DataNum) * uint64_t(size);
  // The limit is reachable: 600,000,000 ttDouble values would need 4.8 billion bytes.
  if (bytes > 0xFFFFFFFFull) return false;
  std::vector<uint8_t> data(size_t(bytes), 0);
  // Copied before the old tag is freed, so Buffer may point to the very value being replaced.
  if (Buffer) std::memcpy(data.data(), Buffer, data.size());
  TEntry e;
  e.Tag = uint16_t(TagCode);
  e.Type = uint16_t(TagType);
  e.Count = uint32_t(DataNum);
  if (bytes <= 4) std::memcpy(e.Inline, data.data(), data.size());
  else e.Buffer = NewBuffer(std::move(data));
  ReplaceTag(PageIndex, std::move(e));
  return true;
}

// Converts the variant to the tag's type, lays it out in the handler's byte order and leaves the
// checks on page and tag to SetValueRAW. Text that is no number and an empty variant count as 0.
bool TPxTIFFHandler::SetValue(int PageIndex, int TagCode, TPxTagType TagType,
                              const TPxTagValue& Value) {
  if (TagType == ttLongOffset) TagType = ttLong; // a plain number here, never followed
  auto asDouble = [&]() -> double {
    if (auto* i = std::get_if<int64_t>(&Value)) return double(*i);
    if (auto* d = std::get_if<double>(&Value)) return *d;
    if (auto* s = std::get_if<std::string>(&Value)) return std::strtod(s->c_str(), nullptr);
    return 0;
  };
  auto asInt = [&]() -> int64_t {
    if (auto* i = std::get_if<int64_t>(&Value)) return *i;
    const double d = asDouble();
    if (!std::isfinite(d)) return 0;
    // Rounds halves away from zero, so 2.5 becomes 3. The clamp stays just inside the int64_t
    // range, as converting a larger double would be undefined.
    return int64_t(std::clamp(std::round(d), -9.2e18, 9.2e18));
  };
  uint8_t raw[8] = {};
  switch (TagType) {
  case ttAscii: {
    std::string text;
    if (auto* s = std::get_if<std::string>(&Value)) text = *s;
    else if (auto* i = std::get_if<int64_t>(&Value)) text = std::to_string(*i);
    else if (auto* d = std::get_if<double>(&Value)) text = std::to_string(*d);
    if (text.size() >= 0xFFFFFFFFull) return false;
    std::vector<uint8_t> data(text.begin(), text.end());
    // The terminating zero is part of an ASCII value and counts in its length: "abc" is stored
    // with Count 4, which still fits inline.
    data.push_back(0);
    return SetValueRAW(PageIndex, TagCode, ttAscii, int(data.size()), data.data());
  }
  case ttByte: case ttSByte: case ttUndefined:
    raw[0] = uint8_t(asInt());
    break;
  case ttShort: case ttSShort:
    Put16(raw, uint32_t(asInt()), fBigEndian);
    break;
  case ttLong: case ttSLong:
    Put32(raw, uint32_t(asInt()), fBigEndian);
    break;
  case ttRational: case ttSRational: {
    const double v = asDouble();
    // Stored as a fraction over 10000, so 1.5 becomes 15000/10000 and digits past the fourth
    // decimal are cut. The unsigned type ends at 429496.7295, and negative values become 0 there.
    double n = std::isfinite(v) ? std::trunc(v * 10000) : 0;
    n = TagType == ttRational ? std::clamp(n, 0.0, 4294967295.0)
                              : std::clamp(n, -2147483648.0, 2147483647.0);
    Put32(raw, TagType == ttRational ? uint32_t(n) : uint32_t(int32_t(n)), fBigEndian);
    Put32(raw + 4, 10000, fBigEndian);
    break;
  }
  case ttFloat: {
    const float f = float(asDouble());
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Put32(raw, bits, fBigEndian);
    break;
  }
  case ttDouble: {
    const double d = asDouble();
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Put64(raw, bits, fBigEndian);
    break;
  }
  default:
    return false;
  }
  return SetValueRAW(PageIndex, TagCode, TagType, 1, raw);
}

bool TPxTIFFHandler::DeleteTag(int PageIndex, int TagIndex) {
  TEntry* e = Entry(PageIndex, TagIndex);
  // Block tags cannot be removed one by one, since offsets and sizes only make sense as a pair.
  // Sub-directories can, and FreeEntry releases their contents.
  if (!e || IsDataPointerTag(e->Tag)) return false;
  FreeEntry(*e);
  TEntries& page = fPages[size_t(PageIndex)];
  page.erase(page.begin() + TagIndex);
  return true;
}

bool TPxTIFFHandler::ChangeTagCode(int PageIndex, int TagIndex, int NewCode) {
  TEntry* e = Entry(PageIndex, TagIndex);
  if (!e || NewCode < 0 || NewCode > 0xFFFF) return false;
  if (IsDataPointerTag(e->Tag) || IsSubDirectoryTag(e->Tag) || IsDataPointerTag(NewCode) ||
      IsSubDirectoryTag(NewCode) || IsUnfollowedPointer(uint16_t(NewCode), e->Type))
    return false;
  // Keeps tag codes unique within a page, as FindTag and ReplaceTag stop at the first match.
  // Setting a tag to its own code is allowed.
  if (FindTag(PageIndex, NewCode) >= 0 && NewCode != e->Tag) return false;
  e->Tag = uint16_t(NewCode);
  return true;
}

// Makes a deep copy: every buffer, block and nested directory gets a new index in this handler,
// because Source's indices mean nothing here and sharing them would let FreeEntry on one copy
// empty the other. Byte order is not converted; CopyTag checks it beforehand.
TPxTIFFHandler::TEntry TPxTIFFHandler::CopyEntryFrom(const TEntry& E, const TPxTIFFHandler& Source) {
  TEntry out = E;
  out.Buffer = E.Buffer >= 0 ? NewBuffer(Source.fBuffers[size_t(E.Buffer)]) : -1;
  out.Blocks.clear();
  for (int b : E.Blocks) out.Blocks.push_back(NewBuffer(Source.fBuffers[size_t(b)]));
  if (E.SubDir >= 0) {
    TEntries sub;
    // A copy and not a reference: when Source is this handler, the recursion may grow fSubDirs and
    // move the list being read.
    const TEntries src = Source.fSubDirs[size_t(E.SubDir)];
    for (const TEntry& s : src) sub.push_back(CopyEntryFrom(s, Source));
    fSubDirs.push_back(std::move(sub));
    out.SubDir = int(fSubDirs.size()) - 1;
  }
  return out;
}

bool TPxTIFFHandler::CopyTag(int SrcPageIndex, int SrcTagIndex, TPxTIFFHandler& Source,
                             int DstPageIndex) {
  const TEntry* e = Source.Entry(SrcPageIndex, SrcTagIndex);
  if (!e || !ValidPage(DstPageIndex) || Source.fBigEndian != fBigEndian) return false;
  const TEntry src = *e; // the source may be this handler: copy before the lists grow
  TEntry copy = CopyEntryFrom(src, Source);
  // The copy is complete before the old tag is freed, so copying a tag onto itself works too.
  ReplaceTag(DstPageIndex, std::move(copy));
  return true;
}

std::string TPxTIFFHandler::GetTagDescription(int PageIndex, int TagIndex) const {
  return TagDescription(GetTagCode(PageIndex, TagIndex));
}

} // namespace pixkit

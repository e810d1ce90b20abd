// TPxBitmap: sizes, storage (memory, fragments, disk), construction, geometry and palette.
#include "model/pxbitmaps.h"

#include <sys/mman.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "model/pxbitmaps_internal.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

// Every contiguous block carries kSlack + kAlign = 192 bytes past the pixel data, and each
// fragment carries kSlack bytes.
constexpr size_t kSlack = 128;         // bytes past the last row, for wide loads and stores
constexpr size_t kAlign = 64;          // first pixel byte alignment
// The limit applies to the request with its 192 extra bytes, so under pxmaAuto pixel data of up to
// 1,048,383 bytes is tried on the heap first.
constexpr size_t kHeapLimit = 0xFFFFF; // larger requests are mapped from the system (pxmaAuto)
constexpr int64_t kMinFragment = 0xA00000;
int64_t gMaxContiguousBlock = std::numeric_limits<int64_t>::max();

// Byte size above which a new image goes to disk. A setting of 0 or more wins. Otherwise physical
// memory is divided by 1.1 (11,000,000,000 bytes give 10,000,000,000), with 32 MiB as the fallback
// when the memory size is unknown.
int64_t DefaultMinFileSize() {
  int64_t def = PxGlobals().DefMinFileSize;
  if (def >= 0) return def;
  uint64_t total = PxTotalPhysicalMemory();
  if (total == 0) return 33554432;
  return int64_t(double(total) / 1.1);
}

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPage = 4096;

// Anonymous mapping: zero-filled by the kernel, returned to it on release. From 4 MiB the block
// starts on a huge-page boundary (one page more is mapped, then trimmed) and asks for transparent
// huge pages; aligned, it keeps them when mremap moves it.
uint8_t* MapBlock(size_t bytes) {
  // Example with 5 MiB: 7 MiB are mapped. If the kernel returns address 3 MiB, start becomes 4 MiB
  // and end 9 MiB, so 1 MiB is unmapped in front and 1 MiB behind.
  const bool huge = bytes >= 2 * kHugePage;
  const size_t span = huge ? bytes + kHugePage : bytes;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  auto* p = static_cast<uint8_t*>(m);
  if (!huge) return p;
  auto* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + kHugePage - 1) &
                                           ~uintptr_t(kHugePage - 1));
  // end is rounded up to a whole page because munmap needs a page-aligned address. The block
  // therefore owns complete pages, and a later munmap with the unrounded byte count still releases
  // all of them.
  uint8_t* end = start + (bytes + kPage - 1) / kPage * kPage;
  if (start > p) munmap(p, size_t(start - p));
  if (p + span > end) munmap(end, size_t(p + span - end));
#ifdef MADV_HUGEPAGE
  madvise(start, bytes, MADV_HUGEPAGE);
#endif
  return start;
}

// Freed mapped blocks kept for the next image of the same size (the next file of a folder, the
// same operation repeated): its pages are present already, so clearing them costs a fraction of
// faulting every page in again. Bounded in blocks and bytes; larger blocks go back at once.
class TBlockCache {
public:
  // A block of this many bytes (the same number of pages), or null. Zero-filled unless Clear is
  // false: then only its last Slack bytes are (the caller writes every byte before them).
  uint8_t* Take(size_t bytes, bool clear, size_t slack) {
    uint8_t* p = nullptr;
    {
      std::lock_guard<std::mutex> lock(fLock);
      for (size_t i = 0; i < fCount; ++i)
        if (Pages(fBlocks[i].bytes) == Pages(bytes)) {
          p = fBlocks[i].p;
          fTotal -= fBlocks[i].bytes;
          // Closing the gap keeps the array ordered from oldest to newest, which Keep relies on
          // when it evicts from index 0.
          std::move(fBlocks.begin() + long(i) + 1, fBlocks.begin() + long(fCount),
                    fBlocks.begin() + long(i));
          --fCount;
          break;
        }
    }
    // Clearing runs outside the lock, since the block already belongs to this caller alone. With
    // clear false everything before the slack still holds the previous image's bytes. slack must
    // not exceed bytes.
    if (p) std::memset(clear ? p : p + bytes - slack, 0, clear ? bytes : slack);
    return p;
  }
  // Keeps a block that would be unmapped, evicting the oldest ones to stay within the bounds;
  // false when it is not kept.
  bool Keep(uint8_t* p, size_t bytes) {
    // A block is at most half of kMaxTotal, so the loop below can always make room: at worst it
    // empties the cache. On false the caller still owns the block and has to unmap it.
    if (bytes > kMaxBlock) return false;
    // Evicted blocks are collected here so that the munmap calls happen after the lock is
    // released. kSlots entries are enough, because the cache holds no more than that.
    std::array<TBlock, kSlots> evicted{};
    size_t evictedCount = 0;
    {
      std::lock_guard<std::mutex> lock(fLock);
      while (fCount > 0 && (fCount == kSlots || fTotal + bytes > kMaxTotal)) {
        evicted[evictedCount++] = fBlocks[0];
        fTotal -= fBlocks[0].bytes;
        std::move(fBlocks.begin() + 1, fBlocks.begin() + long(fCount), fBlocks.begin());
        --fCount;
      }
      fBlocks[fCount++] = {p, bytes};
      fTotal += bytes;
    }
    for (size_t i = 0; i < evictedCount; ++i) munmap(evicted[i].p, evicted[i].bytes);
    return true;
  }

private:
  struct TBlock {
    uint8_t* p;
    size_t bytes;
  };
  static constexpr size_t kSlots = 4;
  static constexpr size_t kMaxBlock = size_t(32) << 20;
  static constexpr size_t kMaxTotal = size_t(64) << 20;
  static size_t Pages(size_t bytes) { return (bytes + kPage - 1) / kPage; }
  std::mutex fLock;
  std::array<TBlock, kSlots> fBlocks{};
  size_t fCount = 0;
  size_t fTotal = 0;
};

TBlockCache& BlockCache() {
  static TBlockCache* cache = new TBlockCache; // never destroyed: blocks may be freed at exit
  return *cache;
}

// Returns zeroed memory aligned to 64 bytes, or null instead of an exception when the heap is
// exhausted. Release it with FreeHeapBlock, which passes the same alignment that the allocation
// used.
uint8_t* HeapBlock(size_t bytes) {
  auto* p = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(kAlign), std::nothrow));
  if (p) std::memset(p, 0, bytes);
  return p;
}

void FreeHeapBlock(uint8_t* p) {
  ::operator delete(p, std::align_val_t(kAlign));
}

} // namespace

// A mapped block is offered to the cache first and unmapped when refused, while a heap block goes
// back to the heap. BlockMapped must therefore match how Block was obtained. Fragments bypass the
// cache.
TPxBitmap::TStorage::~TStorage() {
  if (Block && BlockMapped) {
    if (!BlockCache().Keep(Block, BlockBytes)) munmap(Block, BlockBytes);
  } else if (Block) {
    FreeHeapBlock(Block);
  }
  for (uint8_t* f : Fragments) munmap(f, FragmentBytes);
}

// ---- Sizes

int PxBitCount(TPxPixelFormat Format) {
  switch (Format) {
  case px1g:
    return 1;
  case px8p:
  case px8g:
    return 8;
  case px16g:
    return 16;
  case px24RGB:
  case pxCIELab:
    return 24;
  case px32f:
  case pxCMYK:
  case px32RGB:
    return 32;
  case px48RGB:
    return 48;
  default:
    return 0;
  }
}

int PxChannelCount(TPxPixelFormat Format) {
  switch (Format) {
  case px1g:
  case px8p:
  case px8g:
  case px16g:
  case px32f:
    return 1;
  case px24RGB:
  case px48RGB:
  case pxCIELab:
    return 3;
  case pxCMYK:
  case px32RGB:
    return 4;
  default:
    return 0;
  }
}

int64_t PxRowLen(int64_t Width, int BitCount, int Alignment) {
  if (Width < 0 || BitCount <= 0 || Alignment <= 0 || Alignment % 8 != 0) return -1;
  if (Width > (int64_t(1) << 40)) return -1; // keeps Width x BitCount far from overflow
  // Rounds up to whole alignment units. Ten 24-bit pixels are 240 bits: (240 + 31) / 32 = 8 units
  // of 4 bytes, giving a 32-byte row of which 30 bytes hold pixels.
  int64_t bits = Width * BitCount;
  return (bits + Alignment - 1) / Alignment * (Alignment / 8);
}

namespace {
// Byte size of a Width x Height buffer, or -1 when outside the accepted limits.
int64_t ImageBytes(int width, int height, TPxPixelFormat format, int alignment) {
  const TPxLimits& limits = PxGlobals().Limits;
  if (width <= 0 || height <= 0 || width > limits.MaxImageSide || height > limits.MaxImageSide)
    return -1;
  int64_t rowLen = PxRowLen(width, PxBitCount(format), alignment);
  if (rowLen <= 0) return -1;
  // Dividing the limit by the height, already known to be positive, tests the product without
  // computing it, so rowLen * height cannot overflow on the next line.
  if (rowLen > limits.ImageBytes() / height) return -1;
  int64_t bytes = rowLen * height;
  // Leaves headroom for the slack and alignment bytes that BuildStorage adds, so its size_t total
  // cannot wrap.
  if (uint64_t(bytes) > uint64_t(std::numeric_limits<size_t>::max() - kSlack - kAlign)) return -1;
  return bytes;
}
} // namespace

int PxMaxImageSide() {
  return PxGlobals().Limits.MaxImageSide;
}

int64_t PxMaxImageBytes() {
  return PxGlobals().Limits.ImageBytes();
}

bool PxImageSizeAcceptable(int Width, int Height, TPxPixelFormat Format) {
  return ImageBytes(Width, Height, Format, 32) > 0;
}

void PxSetMaxContiguousBlock(int64_t Bytes) {
  // Zero or a negative value removes the limit again.
  gMaxContiguousBlock = Bytes > 0 ? Bytes : std::numeric_limits<int64_t>::max();
}
int64_t PxMaxContiguousBlock() {
  return gMaxContiguousBlock;
}

// ---- Construction

TPxBitmap::TPxBitmap() {
  MinFileSize = DefaultMinFileSize();
  DefaultDitherMethod = PxGlobals().DefaultDitherMethod;
}

TPxBitmap::TPxBitmap(int ImageWidth, int ImageHeight, TPxPixelFormat ImagePixelFormat,
                     double FillValue, int Alpha)
    : TPxBitmap() {
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat, FillValue, Alpha);
  // Allocate ends in Changed, which sets the modified flag. It is cleared here, as in the other
  // constructors, so that a newly built image counts as unmodified.
  fModified = false;
}

TPxBitmap::TPxBitmap(const TPxBitmap& Source) : TPxBitmap() {
  Assign(Source);
  fModified = false;
}

TPxBitmap::TPxBitmap(const TPxBitmap& Source, int Left, int Top, int Right, int Bottom)
    : TPxBitmap() {
  // The corners are inclusive: columns 2..5 give a width of 4. Reversed corners give a size of 0
  // or less, Allocate refuses it and the new image stays empty.
  int w = Right - Left + 1, h = Bottom - Top + 1;
  if (Allocate(w, h, Source.PixelFormat())) {
    Source.CopyPaletteTo(*this);
    Source.CopyRectTo(*this, Left, Top, 0, 0, w, h, true);
  }
  fModified = false;
}

TPxBitmap::TPxBitmap(const std::filesystem::path& FileName, TIOParams* IOParams) : TPxBitmap() {
  Read(FileName, IOParams);
  fModified = false;
}

TPxBitmap::TPxBitmap(const void* Buffer, int64_t BufferSize, TIOFileType Format) : TPxBitmap() {
  LoadFromBuffer(Buffer, BufferSize, Format);
  fModified = false;
}

TPxBitmap& TPxBitmap::operator=(const TPxBitmap& Source) {
  Assign(Source);
  return *this;
}

// Defined here rather than in the header because the unique_ptr members need the complete
// TIOParams and TStorage types, which the header only declares.
TPxBitmap::~TPxBitmap() = default;

std::unique_ptr<TPxBitmap> TPxBitmap::CreateAsAlphaChannel(int ImageWidth, int ImageHeight,
                                                           TPxLocation ImageLocation) {
  auto alpha = std::make_unique<TPxBitmap>();
  alpha->fIsAlpha = true;
  alpha->fLocation = ImageLocation == pxTBitmap ? pxMemory : ImageLocation;
  alpha->Allocate(ImageWidth, ImageHeight, px8g, 255);
  alpha->fModified = false;
  return alpha;
}

// ---- Storage

void TPxBitmap::SetFormatFields(TPxPixelFormat Format) {
  fPixelFormat = Format;
  fBitCount = PxBitCount(Format);
  fChannelCount = PxChannelCount(Format);
}

// Tries the possible stores in turn and installs the first that works. The result is built in a
// local object, so on failure fStorage and fLocation keep their values. fHeight and fRowLen must
// be set beforehand, because the fragment layout is computed from them. ChooseBySize replaces the
// wanted location with the one MinFileSize dictates.
bool TPxBitmap::BuildStorage(int64_t Bytes, TPxLocation Wanted, bool ChooseBySize, bool Cleared) {
  auto st = std::make_unique<TStorage>();
  st->Bytes = Bytes;
  TPxLocation loc = Wanted == pxTBitmap ? pxMemory : Wanted;
  if (ChooseBySize) loc = Bytes > MinFileSize ? pxFile : pxMemory;
  const TPxGlobalSettings& g = PxGlobals();

  // Turns the exception that Create raises into a plain false, so that a full or unwritable
  // temporary folder leads to the next kind of store.
  auto tryFile = [&] {
    try {
      st->File.Create(Bytes);
      return true;
    } catch (const EPxException&) {
      return false;
    }
  };
  auto tryContiguous = [&] {
    size_t total = size_t(Bytes) + kSlack + kAlign;
    if (int64_t(total) > gMaxContiguousBlock) return false;
    bool mapped =
        MemoryAllocator == pxmaSystem || (MemoryAllocator == pxmaAuto && total > kHeapLimit);
    // Cleared matters only for a recycled block, since HeapBlock and MapBlock both deliver zeroed
    // memory. The slack passed to Take covers all bytes after the pixel data, so these are zero in
    // either case.
    uint8_t* p = !mapped ? HeapBlock(total) : BlockCache().Take(total, Cleared, kSlack + kAlign);
    if (mapped && !p) p = MapBlock(total);
    // In automatic mode a small request that the heap cannot serve gets a second chance as a
    // mapping. mapped has to follow, or the destructor would release the block the wrong way.
    if (!p && MemoryAllocator == pxmaAuto && !mapped) {
      p = MapBlock(total);
      mapped = true;
    }
    if (!p) return false;
    st->Block = p;
    st->BlockBytes = total;
    st->BlockMapped = mapped;
    st->Memory = p; // both allocators return at least 64-byte aligned blocks
    return true;
  };
  auto tryFragments = [&] {
    // Splits into about 4, 8, 16... parts until every part can be mapped. With 1000 rows the first
    // attempt uses 4 fragments of 250 rows, the next 8 of 125. Images of 4 rows or fewer are not
    // split.
    for (int64_t n = 4; n < fHeight; n *= 2) {
      int rows = int((fHeight + n - 1) / n);
      int64_t bytes = fRowLen * rows;
      // Stops halving once a fragment would drop below 10 MiB. The first split into four is exempt
      // from this minimum.
      if (bytes < kMinFragment && n > 4) return false;
      if (bytes + int64_t(kSlack) <= gMaxContiguousBlock) {
        size_t fragBytes = size_t(bytes) + kSlack;
        // Rounding rows up can leave the last fragment partly used: 10 rows at n = 4 give 3 rows
        // per fragment and 4 fragments, the last holding a single row. All fragments are still
        // mapped at the same size.
        int count = int((fHeight + rows - 1) / rows);
        std::vector<uint8_t*> frags;
        for (int i = 0; i < count; ++i) {
          uint8_t* p = MapBlock(fragBytes);
          if (!p) break;
          frags.push_back(p);
        }
        if (int(frags.size()) == count) {
          st->Fragments = std::move(frags);
          st->FragmentBytes = fragBytes;
          st->RowsPerFragment = rows;
          return true;
        }
        // A partly mapped set is released before the next, finer split is tried. Otherwise its
        // memory would count against that attempt and then leak.
        for (uint8_t* p : frags) munmap(p, fragBytes);
      }
    }
    return false;
  };

  bool ok = false;
  if (loc == pxFile) {
    // A failed disk store falls back to memory, so fLocation can end up different from what was
    // asked for. Callers should read it back.
    ok = tryFile();
    if (!ok) loc = pxMemory;
  }
  if (!ok && loc == pxMemory) {
    ok = tryContiguous();
    if (!ok && g.AutoFragmentBitmap) ok = tryFragments();
    if (!ok && g.AutoLocateOnDisk && Wanted != pxFile) {
      ok = tryFile();
      if (ok) loc = pxFile;
    }
  }
  if (!ok) return false;
  fStorage = std::move(st);
  fLocation = loc;
  return true;
}

// Must run after every change of storage, row length, height or origin, because Scanline just
// reads this table.
void TPxBitmap::BuildRowTable() {
  fRows.assign(size_t(fHeight), nullptr);
  const TStorage& st = *fStorage;
  for (int r = 0; r < fHeight; ++r) {
    // stored counts rows in bottom-left order. A contiguous block holds them reversed, so with
    // pxboBOTTOMLEFT row 0 is the block's last row, and with pxboTOPLEFT its first. Fragments and
    // the disk store hold them in ascending order: with 250 rows per fragment, stored row 260 is
    // row 10 of fragment 1.
    int64_t stored = fOrigin == pxboBOTTOMLEFT ? r : fHeight - 1 - r;
    uint8_t* p;
    if (st.Memory)
      p = st.Memory + (fHeight - 1 - stored) * fRowLen;
    else if (!st.Fragments.empty())
      p = st.Fragments[size_t(stored / st.RowsPerFragment)] +
          (stored % st.RowsPerFragment) * fRowLen;
    else
      p = st.File.Data() + stored * fRowLen;
    fRows[size_t(r)] = p;
  }
}

void TPxBitmap::ReleaseBuffer() {
  fRows.clear();
  fStorage.reset();
  fWidth = fHeight = 0;
  fRowLen = 0;
  // Forces the next Allocate to build a new buffer instead of taking its shortcut for an unchanged
  // size and format.
  fFullReallocate = true;
}

bool TPxBitmap::AllocateBuffer(int ImageWidth, int ImageHeight, TPxPixelFormat Format,
                               bool Cleared) {
  // The old buffer goes first, so old and new pixels are not held at the same time and a cached
  // block of the same size can be reused at once. The previous image is therefore lost even when
  // the new size is refused.
  ReleaseBuffer();
  int64_t bytes = ImageBytes(ImageWidth, ImageHeight, Format, fBitAlignment);
  if (bytes <= 0) {
    SetFormatFields(pxNull);
    return false;
  }
  SetFormatFields(Format);
  fWidth = ImageWidth;
  fHeight = ImageHeight;
  // The dimensions have to be in place before BuildStorage, whose fragment layout reads fHeight
  // and fRowLen. The failure branch below resets them, so IsEmpty holds afterwards.
  fRowLen = PxRowLen(ImageWidth, fBitCount, fBitAlignment);
  if (!BuildStorage(bytes, fLocation, fLocation != pxTBitmap, Cleared)) {
    fWidth = fHeight = 0;
    fRowLen = 0;
    SetFormatFields(pxNull);
    return false;
  }
  if (Format == px8p) fPalette.resize(256);
  BuildRowTable();
  fFull = false;
  fFullReallocate = false;
  return true;
}

bool TPxBitmap::Allocate(int ImageWidth, int ImageHeight, TPxPixelFormat ImagePixelFormat,
                         double FillValue, int Alpha) {
  // Same size and format with no fill requested: the buffer and its current pixels are kept, and
  // row pointers obtained earlier stay valid. An explicit fill value or an Alpha below 255 takes
  // the full path.
  if (!fFullReallocate && fStorage && ImageWidth == fWidth && ImageHeight == fHeight &&
      ImagePixelFormat == fPixelFormat && FillValue == -1 && Alpha >= 255) {
    Changed();
    return true;
  }
  fAlphaChannel.reset();
  if (!AllocateBuffer(ImageWidth, ImageHeight, ImagePixelFormat)) return false;
  // Fill handles kPxTransparentFill too: white with an alpha channel of 0.
  if (FillValue != -1) Fill(FillValue);
  // An alpha bitmap does not get an alpha bitmap of its own, hence the fIsAlpha test. Negative
  // values count as 0.
  if (Alpha < 255 && !fIsAlpha) AlphaChannel()->Fill(std::max(Alpha, 0));
  Changed();
  return true;
}

bool TPxBitmap::AllocateForOverwrite(int ImageWidth, int ImageHeight,
                                     TPxPixelFormat ImagePixelFormat) {
  if (!fFullReallocate && fStorage && ImageWidth == fWidth && ImageHeight == fHeight &&
      ImagePixelFormat == fPixelFormat) {
    Changed();
    return true;
  }
  fAlphaChannel.reset();
  if (!AllocateBuffer(ImageWidth, ImageHeight, ImagePixelFormat, false)) return false;
  // The caller writes the pixels; the bytes that pad each row are cleared here.
  const size_t used = size_t((int64_t(fWidth) * fBitCount + 7) / 8);
  if (size_t(fRowLen) > used)
    for (int y = 0; y < fHeight; ++y) std::memset(Scanline(y) + used, 0, size_t(fRowLen) - used);
  Changed();
  return true;
}

bool TPxBitmap::AllocateColor(int ImageWidth, int ImageHeight, TColor FillColor, int Alpha) {
  // The mask limits the fill value to 0..16777215, so no colour can turn into -1, which Allocate
  // reads as "do not fill".
  return Allocate(ImageWidth, ImageHeight, px24RGB, double(FillColor & 0xFFFFFF), Alpha);
}

void TPxBitmap::FreeImage(bool FreeAlpha) {
  ReleaseBuffer();
  SetFormatFields(pxNull);
  fFull = false;
  if (FreeAlpha) fAlphaChannel.reset();
}

void TPxBitmap::SwitchTo(TPxBitmap& Target) {
  // Without this test, switching an image to itself would free its own pixels in the next
  // statement.
  if (&Target == this) return;
  Target.FreeImage(true);
  // Only ownership of the storage moves, the pixels stay at their addresses. That is why the row
  // table can be moved along without being rebuilt.
  Target.fStorage = std::move(fStorage);
  Target.fRows = std::move(fRows);
  Target.fPalette = std::move(fPalette);
  Target.fPaletteUsed = fPaletteUsed;
  Target.fAlphaChannel = std::move(fAlphaChannel);
  Target.fWidth = fWidth;
  Target.fHeight = fHeight;
  Target.fRowLen = fRowLen;
  Target.SetFormatFields(fPixelFormat);
  Target.fLocation = fLocation;
  Target.fOrigin = fOrigin;
  Target.fBitAlignment = fBitAlignment;
  Target.fFull = fFull;
  Target.fAlphaLocation = fAlphaLocation;
  Target.fFullReallocate = false;
  Target.Changed();
  fRows.clear();
  fPalette.clear();
  FreeImage(true);
}

int TPxBitmap::FragmentsCount() const {
  return fStorage ? int(fStorage->Fragments.size()) : 0;
}

// Resizes a mapped contiguous block to hold Bytes of pixel data by remapping pages instead of
// copying them. Heap blocks, fragments and disk stores return false, and so does a failed remap.
// Only the storage record is updated: the caller must set the dimensions and row length and
// rebuild the row table, whose pointers may refer to the old address.
bool TPxBitmapAccess::ResizeMappedBlock(TPxBitmap& b, int64_t Bytes) {
  TPxBitmap::TStorage* st = b.fStorage.get();
  if (!st || !st->Block || !st->BlockMapped) return false;
  const size_t total = size_t(Bytes) + kSlack + kAlign;
  if (int64_t(total) > gMaxContiguousBlock) return false;
  void* p;
  if (total <= st->BlockBytes) {
    // Shrinking passes no flags, so the block keeps its address and the surplus pages at its end
    // are released.
    p = mremap(st->Block, st->BlockBytes, total, 0);
  } else {
    // Moved onto a fresh aligned block, the pages keep their huge-page mappings.
    uint8_t* target = MapBlock(total);
    if (!target) return false;
    // MREMAP_FIXED replaces the mapping at target with the pages of the old block, so a single
    // block remains and the old address is no longer valid.
    p = mremap(st->Block, st->BlockBytes, total, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (p == MAP_FAILED) munmap(target, total);
  }
  if (p == MAP_FAILED) return false;
  st->Block = st->Memory = static_cast<uint8_t*>(p);
  st->BlockBytes = total;
  st->Bytes = Bytes;
  // The new tail may lie where pixels were before, so it is cleared again as for a fresh block.
  std::memset(st->Memory + Bytes, 0, total - size_t(Bytes));
  return true;
}

// ---- Geometry changes that keep the content

// Rebuilds the buffer with a new size, location or alignment and copies the top-left part.
void TPxBitmap::ChangeGeometry(int NewWidth, int NewHeight, TPxLocation NewLocation,
                               int NewAlignment) {
  TPxBitmap old;
  old.fLocation = fLocation;
  // The alpha bitmap is taken out first, because SwitchTo would move it into old. It is resized
  // separately at the end, or put back unchanged on failure.
  std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
  SwitchTo(old);
  fBitAlignment = NewAlignment;
  fOrigin = old.fOrigin;
  fPaletteUsed = old.fPaletteUsed;
  int64_t bytes = ImageBytes(NewWidth, NewHeight, old.fPixelFormat, NewAlignment);
  bool ok = false;
  // A width or height of 0 or less, or one beyond the limits, gives -1 here. No storage is built
  // and the old image is restored.
  if (bytes > 0) {
    SetFormatFields(old.fPixelFormat);
    fWidth = NewWidth;
    fHeight = NewHeight;
    fRowLen = PxRowLen(NewWidth, fBitCount, NewAlignment);
    // ChooseBySize is false so that the requested location is tried first whatever the image size.
    // SetLocation depends on this.
    ok = BuildStorage(bytes, NewLocation, false);
  }
  if (!ok) { // keep the old image rather than lose it
    fWidth = fHeight = 0;
    old.SwitchTo(*this);
    fAlphaChannel = std::move(alpha);
    return;
  }
  BuildRowTable();
  fFullReallocate = false;
  fPalette = old.fPalette;
  int rows = std::min(fHeight, old.fHeight);
  size_t len = size_t(std::min(fRowLen, old.fRowLen));
  for (int r = 0; r < rows; ++r) std::memcpy(Scanline(r), old.Scanline(r), len);
  if (alpha &&
      (alpha->fWidth != NewWidth || alpha->fHeight != NewHeight || alpha->fLocation != fLocation))
    alpha->ChangeGeometry(NewWidth, NewHeight, fLocation, 32);
  fAlphaChannel = std::move(alpha);
  fFull = false;
  Changed();
}

void TPxBitmap::SetWidth(int Value) {
  if (Value == fWidth) return;
  if (IsEmpty()) {
    if (Value > 0 && fHeight > 0)
      Allocate(Value, fHeight, fPixelFormat);
    else
      fWidth = 0;
    return;
  }
  ChangeGeometry(Value, fHeight, fLocation, fBitAlignment);
}

void TPxBitmap::SetHeight(int Value) {
  if (Value == fHeight) return;
  if (IsEmpty()) {
    if (Value > 0 && fWidth > 0)
      Allocate(fWidth, Value, fPixelFormat);
    else
      fHeight = 0;
    return;
  }
  ChangeGeometry(fWidth, Value, fLocation, fBitAlignment);
}

void TPxBitmap::SetBitAlignment(int Value) {
  // Values that are not positive multiples of 8 are ignored without an error. An empty image just
  // remembers the alignment for its next allocation.
  if (Value <= 0 || Value % 8 != 0 || Value == fBitAlignment) return;
  if (IsEmpty()) {
    fBitAlignment = Value;
    return;
  }
  ChangeGeometry(fWidth, fHeight, fLocation, Value);
}

void TPxBitmap::SetOrigin(TPxBitmapOrigin Value) {
  if (Value == fOrigin) return;
  fOrigin = Value;
  // Only the row table is rebuilt, so the picture appears flipped vertically, and a row pointer
  // fetched earlier now belongs to the mirrored row.
  if (fStorage) BuildRowTable();
}

void TPxBitmap::SetLocation(TPxLocation Value) {
  if (Value == pxTBitmap) Value = pxMemory;
  if (IsEmpty()) {
    fLocation = Value;
    fFullReallocate = true;
    return;
  }
  if (Value == fLocation) return;
  ChangeGeometry(fWidth, fHeight, Value, fBitAlignment);
}

uint8_t* TPxBitmap::GetSegment(int Row, int Col, int SegWidth) {
  (void)SegWidth;
  // The product is formed in 64 bits before the division: column 5 of a 24-bit row gives 120 / 8 =
  // byte 15, column 13 of a 1-bit row gives byte 1.
  return Scanline(Row) + int64_t(Col) * fBitCount / 8;
}

// ---- Palette

TRGB TPxBitmap::GetPalette(int Index) const {
  // Also covers images without a palette, where the length is 0 and every index is out of range.
  if (Index < 0 || Index >= int(fPalette.size())) return TRGB{};
  return fPalette[size_t(Index)];
}

void TPxBitmap::SetPalette(int Index, TRGB Value) {
  if (Index < 0 || Index >= int(fPalette.size())) return;
  fPalette[size_t(Index)] = Value;
}

void TPxBitmap::SetPaletteUsed(int Value) {
  fPaletteUsed = std::clamp(Value, 1, 256);
}

void TPxBitmap::CopyPaletteTo(TPxBitmap& Dest) const {
  if (&Dest == this) return;
  Dest.fPalette = fPalette;
  Dest.fPaletteUsed = fPaletteUsed;
}

// ---- Notification and parameters

void TPxBitmap::Changed() {
  // The flag is set before the callback runs, so a handler already sees Modified() as true and may
  // reset it.
  fModified = true;
  if (OnChanged) OnChanged(this);
}

TIOParams& TPxBitmap::Params() {
  if (!fIOParams) fIOParams = std::make_unique<TIOParams>(this);
  return *fIOParams;
}

} // namespace pixkit

// TPxTIFFHandler: edits TIFF files at the level of pages and tags, without decoding images.
//
// Reading copies every page of a stream into memory: each page is a list of directory entries;
// values longer than 4 bytes, every strip, tile and JPEG block, and the EXIF, GPS and
// interoperability sub-directories are copied into buffers the handler owns. Writing puts the
// whole model (or one page) back as one TIFF with every offset rebuilt.
//
// Pointers the writer cannot follow (SubIFDs, free-space lists, old-style JPEG table offsets,
// other IFD-typed entries) are dropped when a file is read, so a written file never holds an
// offset into data that is not there. Offsets and byte counts of strips and tiles are paired
// (the shorter list wins) and every block is checked against the stream; the byte counts are
// rebuilt from the blocks on writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/pxprogress.h"
#include "base/pxstreams.h"
#include "meta/tifftypes.h"

namespace pixkit {

class TPxBitmap;
class TPixIO;

// A tag value as GetValue gives it and SetValue takes it.
using TPxTagValue = std::variant<std::monostate, int64_t, double, std::string>;

class TPxTIFFHandler {
public:
  TPxTIFFHandler();
  explicit TPxTIFFHandler(const std::filesystem::path& FileName);
  explicit TPxTIFFHandler(TPxStream& Stream);
  ~TPxTIFFHandler();
  TPxTIFFHandler(const TPxTIFFHandler&) = delete;
  TPxTIFFHandler& operator=(const TPxTIFFHandler&) = delete;

  // ---- Files and streams
  // False when the file does not exist; otherwise ReadStream on it.
  bool ReadFile(const std::filesystem::path& FileName);
  // Clear, then every page of the TIFF at the stream's position (offsets count from there),
  // with progress events. False when the stream is no TIFF. Raises EPxException for BigTIFF.
  bool ReadStream(TPxStream& Stream);
  // Reads every page of another TIFF and inserts them at PageIndex (appended when it is the page
  // count or out of range), in file order. Raises EPxException "BigTIFF unsupported by
  // TPxTIFFHandler", or "BigEndian files cannot be merged with LittleEndian content" when the
  // handler holds pages of the other byte order; nothing is added then.
  bool InsertTIFFStream(TPxStream& Stream, int PageIndex);
  bool InsertTIFFFile(const std::filesystem::path& FileName, int PageIndex);
  // Encodes the bitmap as an uncompressed page (parameters from its pixel format) and inserts it.
  bool InsertPageAsImage(const TPxBitmap& Bitmap, int PageIndex);
  bool InsertPageAsImage(TPixIO& IO, int PageIndex);
  // Loads an image of any format and inserts it as a TIFF page (JPEG stays JPEG-compressed).
  bool InsertPageAsStream(TPxStream& Stream, int PageIndex);
  bool InsertPageAsFile(const std::filesystem::path& FileName, int PageIndex);
  // All pages (Page -1 or out of range) or one page. WriteFile replaces the file only when the
  // whole TIFF was built; false (old file untouched) otherwise. Raises std::system_error when
  // the file cannot be created or replaced.
  bool WriteFile(const std::filesystem::path& FileName, int Page = -1);
  bool WriteStream(TPxStream& Stream, int Page = -1);
  // The page decoded into Dest (through a one-page TIFF in memory). False when it cannot be.
  bool GetPageBitmap(TPxBitmap& Dest, int Page);
  void Clear();

  // ---- Pages
  int GetPagesCount() const { return int(fPages.size()); }
  int PageCount() const { return GetPagesCount(); }
  void DeletePage(int PageIndex);
  void ExchangePage(int Index1, int Index2);
  void MovePage(int CurIndex, int NewIndex);
  // An empty page (appended when PageIndex is negative or past the end); returns its index.
  int InsertPage(int PageIndex = -1);
  // An empty page holding a copy of every tag of Source's page SourcePage.
  int InsertPage(int PageIndex, TPxTIFFHandler& Source, int SourcePage);

  // ---- Tags (page index, tag index within the page)
  int FindTag(int PageIndex, int TagCode) const;
  int GetTagsCount(int PageIndex) const;
  int GetTagCode(int PageIndex, int TagIndex) const;
  TPxTagType GetTagType(int PageIndex, int TagIndex) const;
  int GetTagLength(int PageIndex, int TagIndex) const;
  int64_t GetTagLengthInBytes(int PageIndex, int TagIndex) const;
  int64_t GetInteger(int PageIndex, int TagIndex, int ArrayIndex = 0) const;
  double GetFloat(int PageIndex, int TagIndex, int ArrayIndex = 0) const;
  std::string GetString(int PageIndex, int TagIndex) const;
  TPxTagValue GetValue(int PageIndex, int TagIndex, int ArrayIndex = 0) const;
  // Address of value ArrayIndex (raw, in the handler's byte order); null when out of range.
  const void* GetValueRAW(int PageIndex, int TagIndex, int ArrayIndex = 0) const;
  // Replaces the tag with one value. Refused (false) for strip, tile and JPEG block tags, for
  // sub-directory tags, for unknown types and for a page that does not exist.
  bool SetValue(int PageIndex, int TagCode, TPxTagType TagType, const TPxTagValue& Value);
  // As SetValue with DataNum values copied from Buffer (zeros when Buffer is null).
  bool SetValueRAW(int PageIndex, int TagCode, TPxTagType TagType, int DataNum,
                   const void* Buffer);
  bool DeleteTag(int PageIndex, int TagIndex);
  bool ChangeTagCode(int PageIndex, int TagIndex, int NewCode);
  bool CopyTag(int SrcPageIndex, int SrcTagIndex, TPxTIFFHandler& Source, int DstPageIndex);
  std::string GetTagDescription(int PageIndex, int TagIndex) const;
  static const char* TagDescription(int TagCode);
  // The tag's data as a file: blocks one after another, a sub-directory as an IFD, otherwise
  // the value bytes. False when the tag does not exist.
  bool SaveTagToFile(int PageIndex, int TagIndex, const std::filesystem::path& FileName);

  bool LittleEndian() const { return !fBigEndian; }
  int Version() const { return fVersion; }

  TPxProgressEvent OnProgress;
  std::function<void(void* Sender)> OnFinishWork;

  // Tags whose values are the offsets of data blocks and the tags with their sizes.
  bool IsDataPointerTag(int TagCode) const;
  static bool IsSubDirectoryTag(int TagCode);

private:
  struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Inline[4] = {};
    int Buffer = -1;         // value bytes longer than 4, in the handler's byte order
    int64_t SourceOffset = -1; // where the buffer stood in the file it was read from
    int SubDir = -1;         // a sub-directory (fSubDirs)
    std::vector<int> Blocks; // an offsets tag: the buffers of its blocks
  };
  using TEntries = std::vector<TEntry>;
  struct TReadState;
  struct TWriteState;

  bool ReadInto(TPxStream& Stream, int PageIndex, bool Progress);
  bool ParseDirectory(TReadState& S, uint32_t Offset, int Depth, TEntries& Out);
  void PairBlocks(TReadState& S, TEntries& Entries);
  uint32_t WriteDirectory(TWriteState& W, const TEntries& Entries);
  int SizeTagOf(int OffsetsTag) const;

  const TEntry* Entry(int PageIndex, int TagIndex) const;
  TEntry* Entry(int PageIndex, int TagIndex);
  const uint8_t* ValueBytes(const TEntry& E) const;
  int NewBuffer(std::vector<uint8_t> Data);
  void FreeEntry(TEntry& E);
  TEntry CopyEntryFrom(const TEntry& E, const TPxTIFFHandler& Source);
  bool ValidPage(int PageIndex) const { return PageIndex >= 0 && PageIndex < int(fPages.size()); }
  void ReplaceTag(int PageIndex, TEntry E);

  bool fBigEndian = false;
  int fVersion = 42;
  std::vector<TEntries> fPages;
  std::vector<std::vector<uint8_t>> fBuffers;
  std::vector<TEntries> fSubDirs;
};

} // namespace pixkit

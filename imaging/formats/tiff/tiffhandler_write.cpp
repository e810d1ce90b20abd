// TPxTIFFHandler: writing the model back as TIFF, and the tag names.
#include <algorithm>
#include <cstring>

#include "base/pxbytes.h"
#include "base/pxsafesave.h"
#include "formats/tiff/tiffhandler.h"
#include "meta/exif.h"
#include "meta/tagshandler.h"

namespace pixkit {

namespace {
// Shared by Put and WriteDirectory: an end position of exactly this value still fits, as the last
// byte then sits at offset 0xFFFFFFFF.
constexpr uint64_t kLimit = 0x100000000ull; // classic TIFF offsets are 32-bit
}

// The output is built in memory; positions are counted from the stream's start (Base).
struct TPxTIFFHandler::TWriteState {
  std::vector<uint8_t> Out;
  uint64_t Base = 0;
  bool BigEndian = false;
  bool TooLarge = false;

  uint64_t Here() const { return Base + Out.size(); }
  void Align() {
    if (Here() & 1) Out.push_back(0);
  }
  // Appends Data and returns its position.
  uint32_t Put(const void* Data, size_t Size) {
    const uint64_t at = Here();
    // Only a flag is set here and writing goes on; the returned position loses its high bits, so
    // WriteStream and SaveTagToFile test TooLarge before they use the output.
    if (at + Size > kLimit) TooLarge = true;
    AppendBytes(Out, Data, Size);
    return uint32_t(at);
  }
};

// Writes the directory at the next even position with its data after it; returns where it
// starts. The next-IFD field is left 0 (the caller links it).
uint32_t TPxTIFFHandler::WriteDirectory(TWriteState& W, const TEntries& Entries) {
  // Sorted on a copy, so the model keeps its own order. A TIFF directory lists its tags in
  // ascending order; the stable sort leaves entries with equal tags as they stood.
  TEntries sorted = Entries;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
  auto has = [&](int tag) {
    return std::any_of(sorted.begin(), sorted.end(), [&](const TEntry& e) { return e.Tag == tag; });
  };
  // An old-style JPEG page carried by its stream gets a strip at the stream's scan (and that
  // strip's byte count), as readers that know only strips expect.
  const bool addStrip = has(513) && !has(273);
  const bool addCount = addStrip && !has(279);
  // An upper bound: size entries without blocks are skipped further down, so fewer than n entries
  // may be written.
  const size_t n = sorted.size() + (addStrip ? 1 : 0) + (addCount ? 1 : 0);
  W.Align();
  const uint64_t ifdAt = W.Here();
  // Kept as an index because Put and the recursive call below can grow Out and move its storage,
  // which would leave a pointer dangling.
  const size_t ifdIndex = W.Out.size();
  // Reserving the slots before any value is written puts the data after the directory. Ten entries
  // take 2 + 120 + 4 = 126 bytes.
  W.Out.resize(W.Out.size() + 2 + 12 * n + 4, 0);

  struct TOut {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  std::vector<TOut> out;
  // Packs four bytes that are already in the file's order, low byte first, so that PutLE32 later
  // writes them back unchanged. Big-endian 258 is 00 00 01 02, becomes 0x02010000 here and goes
  // out as 00 00 01 02 again.
  auto inlineValue = [&](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
  // Gives the value field for a list of LONGs: a single one sits in the entry itself, several are
  // written as an array at an even position and the field holds its offset. Both callers pass at
  // least one value.
  auto offsetsValue = [&](const std::vector<uint32_t>& values) -> uint32_t {
    if (values.size() == 1) {
      uint8_t b[4];
      Put32(b, values[0], W.BigEndian);
      return inlineValue(b);
    }
    std::vector<uint8_t> raw(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) Put32(raw.data() + 4 * i, values[i], W.BigEndian);
    W.Align();
    const uint32_t at = W.Put(raw.data(), raw.size());
    uint8_t b[4];
    Put32(b, at, W.BigEndian);
    return inlineValue(b);
  };
  // Measured on the buffers being written, so the byte counts agree with the blocks whatever the
  // model's own size entry says.
  auto blockSizes = [&](int offsetsTag) {
    std::vector<uint32_t> sizes;
    for (const TEntry& e : sorted)
      if (e.Tag == offsetsTag)
        for (int b : e.Blocks) sizes.push_back(uint32_t(fBuffers[size_t(b)].size()));
    return sizes;
  };
  // SizeTagOf looked up backwards: the tag whose blocks a size tag measures, or 0 when none of
  // these matches.
  auto sizesTagOf = [&](int sizeTag) {
    for (int t : {273, 324, 513, 48320, 48322})
      if (SizeTagOf(t) == sizeTag) return t;
    return 0;
  };

  uint32_t jpegAt = 0;
  int jpegBlock = -1;
  for (const TEntry& e : sorted) {
    TOut o{e.Tag, e.Type, e.Count, 0};
    if (!e.Blocks.empty()) {
      std::vector<uint32_t> positions;
      for (int b : e.Blocks) {
        const std::vector<uint8_t>& block = fBuffers[size_t(b)];
        positions.push_back(W.Put(block.data(), block.size()));
      }
      if (e.Tag == 513) jpegAt = positions[0], jpegBlock = e.Blocks[0];
      o.Type = ttLong;
      o.Count = uint32_t(positions.size());
      o.Value = offsetsValue(positions);
    } else if (const int owner = sizesTagOf(e.Tag); owner && IsDataPointerTag(e.Tag)) {
      const std::vector<uint32_t> sizes = blockSizes(owner);
      if (sizes.empty()) continue; // sizes without blocks
      o.Type = ttLong;
      o.Count = uint32_t(sizes.size());
      o.Value = offsetsValue(sizes);
    } else if (e.SubDir >= 0) {
      // The sub-directory is written complete with its data, and any directories below it, before
      // this entry gets its offset.
      const uint32_t at = WriteDirectory(W, fSubDirs[size_t(e.SubDir)]);
      uint8_t b[4];
      Put32(b, at, W.BigEndian);
      o.Value = inlineValue(b);
    } else if (e.Buffer >= 0) {
      const std::vector<uint8_t>& data = fBuffers[size_t(e.Buffer)];
      W.Align();
      // A maker note is patched in this copy and not in fBuffers, so the model can be written
      // again. The TooLarge test matters because a position cut to 32 bits would point the patch
      // at the wrong bytes.
      const uint32_t at = W.Put(data.data(), data.size());
      // A maker note whose offsets count from the file's header moves them with it.
      if (e.Tag == kTagMakerNote && e.SourceOffset >= 0 && !W.TooLarge)
        PxMoveMakerNote(W.Out.data() + (at - W.Base), data.size(), !W.BigEndian, e.SourceOffset, at);
      uint8_t b[4];
      Put32(b, at, W.BigEndian);
      o.Value = inlineValue(b);
    } else {
      o.Value = inlineValue(e.Inline);
    }
    out.push_back(o);
  }
  if (addStrip && jpegBlock >= 0) {
    // The scan of an old-style JPEG stream stands as its strip.
    const std::vector<uint8_t>& jpeg = fBuffers[size_t(jpegBlock)];
    // Stays 0 when no SOS marker is found, and the strip then covers the whole stream. With a
    // 1000-byte stream at 200 and SOS at index 600, the strip starts at 800 and is 400 bytes long.
    uint32_t sos = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
        sos = uint32_t(i);
        break;
      }
    uint8_t b[4];
    Put32(b, jpegAt + sos, W.BigEndian);
    out.push_back(TOut{273, ttLong, 1, inlineValue(b)});
    if (addCount) {
      Put32(b, uint32_t(jpeg.size() - sos), W.BigEndian);
      out.push_back(TOut{279, ttLong, 1, inlineValue(b)});
    }
    std::stable_sort(out.begin(), out.end(), [](const TOut& a, const TOut& b) { return a.Tag < b.Tag; });
  }
  // The directory itself, now that every value has its place.
  uint8_t* p = W.Out.data() + ifdIndex;
  // With 10 slots reserved and 9 entries written, the next-IFD field moves from byte 122 of the
  // directory to byte 110.
  const size_t written = out.size();
  Put16(p, uint32_t(written), W.BigEndian);
  for (size_t i = 0; i < written; ++i) {
    uint8_t* q = p + 2 + 12 * i;
    Put16(q, out[i].Tag, W.BigEndian);
    Put16(q + 2, out[i].Type, W.BigEndian);
    Put32(q + 4, out[i].Count, W.BigEndian);
    PutLE32(q + 8, out[i].Value); // raw bytes, already in the file's order
  }
  // Entries that were left out leave their slots unused: the next-IFD field (0 here) follows the
  // last entry written, and the rest stays as padding.
  std::memset(p + 2 + 12 * written, 0, 4);
  // The slots were reserved with resize and not with Put, so their end is checked here.
  if (ifdAt + 2 + 12 * n + 4 > kLimit) W.TooLarge = true;
  return uint32_t(ifdAt);
}

// Builds the whole file in memory and chains the directories by patching each one's offset into
// the link field before it. Stream is touched once, at the end, and only when there is a page to
// write and the result fits 32-bit offsets. OnFinishWork also runs after a failure.
bool TPxTIFFHandler::WriteStream(TPxStream& Stream, int Page) {
  TWriteState w;
  w.BigEndian = fBigEndian;
  w.Base = 0; // offsets count from the header, wherever the stream puts it
  // A page number past the end selects all pages, just as a negative one does.
  const bool all = Page < 0 || Page >= int(fPages.size());
  std::vector<int> pages;
  if (all) {
    for (int i = 0; i < int(fPages.size()); ++i) pages.push_back(i);
  } else {
    pages.push_back(Page);
  }
  uint8_t header[8];
  header[0] = header[1] = fBigEndian ? 'M' : 'I';
  Put16(header + 2, uint32_t(fVersion), fBigEndian);
  Put32(header + 4, 0, fBigEndian);
  w.Put(header, 8);
  // Starts at the header's first-IFD field. A directory at 8 with 10 entries moves it to 8 + 2 +
  // 120 = 130.
  size_t linkIndex = 4; // where the offset of the next directory goes
  for (size_t k = 0; k < pages.size(); ++k) {
    const uint32_t at = WriteDirectory(w, fPages[size_t(pages[k])]);
    Put32(w.Out.data() + linkIndex, at, fBigEndian);
    const size_t ifdIndex = size_t(at - w.Base);
    // Read back from the output, since WriteDirectory may have added or dropped entries.
    const uint32_t count = Get16(w.Out.data() + ifdIndex, fBigEndian);
    linkIndex = ifdIndex + 2 + 12 * size_t(count);
    if (all && OnProgress) OnProgress(this, int(k * 100 / pages.size()));
  }
  bool ok = !w.TooLarge && !pages.empty();
  if (ok) ok = Stream.WriteExact(w.Out.data(), w.Out.size());
  if (all && OnFinishWork) OnFinishWork(this);
  return ok;
}

bool TPxTIFFHandler::WriteFile(const std::filesystem::path& FileName, int Page) {
  TPxSafeFileWriter out(FileName);
  if (!WriteStream(out.Stream(), Page)) return false;
  out.Commit();
  return true;
}

// Saves what a tag refers to: its data blocks joined in order, its sub-directory as a bare
// directory without a TIFF header, or its value bytes in the file's byte order. False when there
// is no such tag or the output fails.
bool TPxTIFFHandler::SaveTagToFile(int PageIndex, int TagIndex,
                                   const std::filesystem::path& FileName) {
  const TEntry* e = Entry(PageIndex, TagIndex);
  if (!e) return false;
  std::vector<uint8_t> bytes;
  if (!e->Blocks.empty()) {
    for (int b : e->Blocks) AppendBytes(bytes, fBuffers[size_t(b)].data(), fBuffers[size_t(b)].size());
  } else if (e->SubDir >= 0) {
    // Base stays 0, so the offsets in the saved directory count from the start of the saved file.
    TWriteState w;
    w.BigEndian = fBigEndian;
    WriteDirectory(w, fSubDirs[size_t(e->SubDir)]);
    if (w.TooLarge) return false;
    bytes = std::move(w.Out);
    Append32(bytes, 0);
  } else {
    // Clipped to the bytes really held: one SHORT kept in the entry saves 2 of its 4 bytes, and a
    // count larger than the buffer saves just the buffer.
    const uint64_t size = uint64_t(e->Count) * uint64_t(PxTagTypeSize(e->Type));
    const uint8_t* p = e->Buffer >= 0 ? fBuffers[size_t(e->Buffer)].data() : e->Inline;
    const uint64_t have = e->Buffer >= 0 ? fBuffers[size_t(e->Buffer)].size() : 4;
    AppendBytes(bytes, p, size_t(std::min(size, have)));
  }
  TPxSafeFileWriter out(FileName);
  if (!out.Stream().WriteExact(bytes.data(), bytes.size())) return false;
  out.Commit();
  return true;
}

// Searches the table in order and returns a string literal, so the result is not null and needs no
// freeing.
const char* TPxTIFFHandler::TagDescription(int TagCode) {
  struct TName {
    int Code;
    const char* Name;
  };
  static const TName kNames[] = {
      {254, "NewSubfileType"}, {255, "SubfileType"}, {256, "ImageWidth"}, {257, "ImageHeight"},
      {258, "BitsPerSample"}, {259, "Compression"}, {262, "PhotometricInterpretation"},
      {263, "Thresholding"}, {264, "CellWidth"}, {265, "CellHeight"}, {266, "FillOrder"},
      {269, "DocumentName"}, {270, "ImageDescription"}, {271, "Manufacturer"}, {272, "Model"},
      {273, "StripOffsets"}, {274, "Orientation"}, {277, "SamplesPerPixel"},
      {278, "RowsPerStrip"}, {279, "StripByteCounts"}, {280, "MinSampleValue"},
      {281, "MaxSampleValue"}, {282, "XResolution"}, {283, "YResolution"},
      {284, "PlanarConfiguration"}, {285, "PageName"}, {286, "XPosition"}, {287, "YPosition"},
      {288, "FreeOffsets"}, {289, "FreeByteCounts"}, {290, "GrayResponseUnit"},
      {291, "GrayResponseCurve"}, {292, "T4Options"}, {293, "T6Options"},
      {296, "ResolutionUnit"}, {297, "PageNumber"}, {301, "TransferFunc"}, {305, "Software"},
      {306, "DateTime"}, {315, "Artist"}, {316, "HostComputer"}, {317, "Predictor"},
      {318, "WhitePoint"}, {319, "PrimaryChromaticities"}, {320, "ColorMap"},
      {321, "HalftoneHints"}, {322, "TileWidth"}, {323, "TileLength"}, {324, "TileOffsets"},
      {325, "TileByteCounts"}, {326, "BadFaxLines"}, {327, "CleanFaxData"},
      {328, "ConsecutiveBadFaxLines"}, {330, "SubIFDs"}, {332, "InkSet"}, {333, "InkNames"},
      {334, "NumberOfInks"}, {336, "DotRange"}, {337, "TargetPrinter"}, {338, "ExtraSamples"},
      {339, "SampleFormat"}, {340, "SMinSampleValue"}, {341, "SMaxSampleValue"},
      {342, "TransferRange"}, {347, "JPEGTables"}, {512, "JPEGProc"},
      {513, "JPEGInterchangeFormat"}, {514, "JPEGInterchangeFormatLength"},
      {515, "JPEGRestartInterval"}, {517, "JPEGLosslessPredictors"},
      {518, "JPEGPointTransforms"}, {519, "JPEGQTables"}, {520, "JPEGDCTables"},
      {521, "JPEGACTables"}, {529, "YCbCrCoefficients"}, {530, "YCbCrSubSampling"},
      {531, "YCbCrPositioning"}, {532, "ReferenceBlackWhite"}, {700, "XMP"},
      {32932, "Wang Imaging Annot."}, {33432, "Copyright"}, {33723, "IPTC Info"},
      {34377, "PhotoshopTags"}, {34665, "Sub EXIF"}, {34675, "ICC Color Profile"},
      {34853, "EXIF GPS IFD"}, {37398, "EP Standard"}, {40965, "Interoperability IFD"},
      {50706, "DNGVersion"},
  };
  for (const TName& n : kNames)
    if (n.Code == TagCode) return n.Name;
  return "Unknown";
}

} // namespace pixkit

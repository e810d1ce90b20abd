// The descriptive tags of a written TIFF page: the plain page tags, or the EXIF tags and
// directories of the metadata module when the parameters carry EXIF data.
#include <cmath>

#include "formats/tiff/tiffwrite.h"
#include "meta/exif.h"
#include "meta/exifwrite.h"
#include "meta/tiffdirwriter.h"
#include "model/pxsettings.h"

namespace pixkit {

namespace {

void PlainBeforeData(TPxTIFFIFDWriter& Ifd, TPxStream& Stream, TIOParams& P, bool& Aborting) {
  Ifd.WriteString(Stream, 270, P.TIFF_ImageDescription, Aborting);
  Ifd.WriteSingleRational(Stream, 282, P.DpiX, Aborting);
  Ifd.WriteSingleRational(Stream, 283, P.DpiY, Aborting);
  Ifd.WriteSingleShort(296, 2);
}

void PlainDocumentName(TPxTIFFIFDWriter& Ifd, TPxStream& Stream, TIOParams& P, bool& Aborting) {
  Ifd.WriteString(Stream, 269, P.TIFF_DocumentName, Aborting);
}

void PlainAfterData(TPxTIFFIFDWriter& Ifd, TPxStream& Stream, TIOParams& P, bool& Aborting) {
  Ifd.WriteString(Stream, 285, P.TIFF_PageName, Aborting);
  if (P.TIFF_XPos != 0) Ifd.WriteSingleRational(Stream, 286, P.TIFF_XPos, Aborting);
  if (P.TIFF_YPos != 0) Ifd.WriteSingleRational(Stream, 287, P.TIFF_YPos, Aborting);
  Ifd.WriteSingleLong(254, uint32_t(P.TIFF_NewSubfileType));
  if (P.TIFF_PageNumber >= 0 || P.TIFF_PageCount >= 0)
    Ifd.WriteMultiShort(Stream, 297,
                        {uint16_t(std::max(0, P.TIFF_PageNumber)),
                         uint16_t(std::max(0, P.TIFF_PageCount))},
                        Aborting);
  if (!P.IPTC_Info.empty()) {
    // IPTC is stored as 32-bit units: the block is padded to a multiple of 4 bytes.
    std::vector<uint8_t> iptc = P.IPTC_Info;
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    Ifd.WriteArrayOfByte(Stream, 33723, ttLong, iptc, Aborting);
    if (TTIFFTAG* t = const_cast<TTIFFTAG*>(Ifd.Find(33723))) t->DataNum = uint32_t(iptc.size() / 4);
  }
  if (!P.XMP_Info.empty())
    Ifd.WriteArrayOfByte(Stream, 700, ttByte,
                         std::vector<uint8_t>(P.XMP_Info.begin(), P.XMP_Info.end()), Aborting);
  Ifd.WriteArrayOfByte(Stream, 32932, ttByte, P.ImagingAnnot, Aborting);
  Ifd.WriteArrayOfByte(Stream, uint16_t(PxGlobals().ObjectsTIFFTag), ttByte, P.PixAnnot, Aborting);
  // Colour management is off, so a profile is never applied to the pixels: it travels along.
  Ifd.WriteArrayOfByte(Stream, 34675, ttUndefined, P.InputICCProfile, Aborting);
  Ifd.WriteArrayOfByte(Stream, 34377, ttByte, P.TIFF_PhotoshopImageResources, Aborting);
  Ifd.WriteArrayOfByte(Stream, 37724, ttUndefined, P.TIFF_PhotoshopImageSourceData, Aborting);
}

void ExifTags(TPxTIFFIFDWriter& Ifd, TPxStream& Stream, TIOParams& P, bool& Aborting) {
  WriteExifTags(Ifd, Stream, P, Aborting);
}

// The sub-directories of a page written without a bitmap sit in its tag data, which lands
// Distance bytes into the file: their offsets move with it (the page's own out-of-line entries
// have been moved by the page writer).
void RelocateSubDirectories(TPxTIFFIFDWriter& Ifd, TPxStream& Data, int64_t Distance) {
  for (TTIFFTAG& t : Ifd.Items) {
    if (t.IdTag != kTagExifIFD && t.IdTag != kTagGpsIFD) continue;
    std::vector<TTIFFTAG> one{t};
    if (RelocateEntries(one, Data, !Ifd.BigEndian, Distance)) t = one[0];
  }
}

} // namespace

TTiffMetadataWriters& TiffMetadataWriters() {
  static TTiffMetadataWriters writers{PlainBeforeData, ExifTags, PlainDocumentName, PlainAfterData,
                                      RelocateSubDirectories};
  return writers;
}

} // namespace pixkit

// The metadata marker segments a JPEG save writes from the parameters: the EXIF APP1, the
// Photoshop APP13 with the IPTC records, the XMP APP1 and the annotation APP1. The other kept
// markers (COM, other APPn segments) go out as they were read.
#include <algorithm>
#include <cstring>
#include <string>

#include "formats/jpeg/jpegcodec.h"
#include "meta/exifwrite.h"
#include "meta/photoshop.h"
#include "meta/photoshopwrite.h"
#include "model/tioparams.h"

namespace pixkit {

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp13 = 0xED;

std::string TooLargeText(const char* what, size_t size) {
  return std::string("the ") + what + " of " + std::to_string(size) +
         " bytes does not fit in a marker segment and is left out";
}

// Removes the APP1 segments that Is accepts and adds Signature + Payload as a new one at the
// end (nothing when Payload is empty, a warning when it is too large).
template <class IsMarker>
void ReplaceApp1(TPxJPEGMarkerList& list, IsMarker is, const char* signature, size_t signatureSize,
                 const uint8_t* payload, size_t payloadSize, const char* what, TPxWriterBase& out) {
  for (int i = list.Count() - 1; i >= 0; --i) {
    const TPxJpegMarker& m = list.Item(i);
    if (m.Type == kApp1 && is(m.Data.data(), m.Data.size())) list.Delete(i);
  }
  if (payloadSize == 0) return;
  if (payloadSize > kJpegMaxMarkerPayload - signatureSize) {
    out.Warn(TooLargeText(what, payloadSize));
    return;
  }
  std::vector<uint8_t> data(signature, signature + signatureSize);
  data.insert(data.end(), payload, payload + payloadSize);
  list.Add(kApp1, std::move(data));
}

// The first Photoshop APP13 segment, -1 when there is none (the one the reader takes IPTC from).
int PhotoshopMarker(const TPxJPEGMarkerList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const TPxJpegMarker& m = list.Item(i);
    if (m.Type == kApp13 && IsPhotoshopApp13(m.Data.data(), m.Data.size())) return i;
  }
  return -1;
}

// The IPTC records go into the Photoshop APP13 segment, whose other resources are kept. Nothing
// changes while IPTC_Info still holds what the segment holds; an empty IPTC_Info removes the
// records only when metadata was read (otherwise it was never filled in).
void UpdateIptc(TIOParams& params, TPxWriterBase& out) {
  TPxJPEGMarkerList& list = params.JPEG_MarkerList;
  const int index = PhotoshopMarker(list);
  std::vector<uint8_t> current;
  if (index >= 0) {
    const std::vector<uint8_t>& data = list.MarkerData(index);
    FindPhotoshopResource(data.data(), data.size(), kPhotoshopIptcResource, current);
  }
  const std::vector<uint8_t>& iptc = params.IPTC_Info;
  if (iptc == current || (iptc.empty() && !params.GetMetaData)) return;

  std::vector<TPxPhotoshopResource> resources;
  if (index >= 0) {
    // A damaged list keeps the resources before the damage.
    const std::vector<uint8_t>& data = list.MarkerData(index);
    ParsePhotoshopResources(data.data(), data.size(), resources);
  }
  SetPhotoshopResource(resources, kPhotoshopIptcResource, iptc);
  std::vector<uint8_t> segment = BuildPhotoshopApp13(resources);
  if (segment.size() > kJpegMaxMarkerPayload) {
    out.Warn(TooLargeText("IPTC block", iptc.size()));
    SetPhotoshopResource(resources, kPhotoshopIptcResource, {});
    segment = BuildPhotoshopApp13(resources);
    if (segment.size() > kJpegMaxMarkerPayload) return; // cannot be: the old one fitted
  }
  if (resources.empty()) {
    if (index >= 0) list.Delete(index);
  } else if (index >= 0) {
    list.Item(index).Data = std::move(segment);
  } else {
    list.Add(kApp13, std::move(segment));
  }
}

bool IsExifMarker(const TPxJpegMarker& m) {
  return m.Type == kApp1 && m.Data.size() >= 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0;
}

// The EXIF APP1 is built from the parameters (the page tags, the EXIF, GPS and interoperability
// directories, the maker note, a fresh thumbnail when the block read had one) and takes the
// place of the one read, as the first APP1. A block that cannot be built or does not fit a segment
// is left out with a warning.
void UpdateExif(TIOParams& params, const TPxBitmap* image, TPxWriterBase& out) {
  if (!params.EXIF_HasEXIFData) return;
  TPxJPEGMarkerList& list = params.JPEG_MarkerList;
  int at = -1;
  for (int i = list.Count() - 1; i >= 0; --i) {
    if (!IsExifMarker(list.Item(i))) continue;
    list.Delete(i);
    at = i;
  }
  std::vector<uint8_t> block;
  std::string warning;
  std::vector<uint8_t> thumbnail;
  if (image && ExifHadThumbnail(params)) MakeExifThumbnail(*image, thumbnail);
  const bool built = PxBuildExifBlock(params, block, warning, kExifMaxJpegBlock, thumbnail);
  if (!warning.empty()) out.Warn(warning);
  if (!built) return;
  std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), block.begin(), block.end());
  if (at < 0) {
    at = 0;
    while (at < list.Count() && list.MarkerType(at) != kApp1) ++at;
    if (at == list.Count()) at = 0;
  }
  list.Insert(at, kApp1, std::move(segment));
}

} // namespace

const char kJpegAnnotationSignature[19] = "Pixkit Annotations";

bool IsJpegAnnotationMarker(const uint8_t* Data, size_t Size) {
  return Size >= sizeof(kJpegAnnotationSignature) &&
         std::memcmp(Data, kJpegAnnotationSignature, sizeof(kJpegAnnotationSignature)) == 0;
}

void UpdateJpegMarkersForSave(TIOParams& IOParams, TProgressRec& Progress, const TPxBitmap* Image) {
  TPxWriterBase out("JPEG", Progress);
  TPxJPEGMarkerList& list = IOParams.JPEG_MarkerList;
  UpdateExif(IOParams, Image, out);
  UpdateIptc(IOParams, out);
  const std::string& xmp = IOParams.XMP_Info;
  // Larger packets would need the extended XMP form, which is not written.
  ReplaceApp1(list, IsJpegXmpMarker, kJpegXmpSignature, sizeof(kJpegXmpSignature),
              reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size(), "XMP packet", out);
  ReplaceApp1(list, IsJpegAnnotationMarker, kJpegAnnotationSignature,
              sizeof(kJpegAnnotationSignature), IOParams.PixAnnot.data(), IOParams.PixAnnot.size(),
              "annotation block", out);
}

} // namespace pixkit

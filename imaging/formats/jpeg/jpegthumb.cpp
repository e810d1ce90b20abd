// The EXIF thumbnail written with a JPEG or PNG save: made again from the image being saved, so
// that it shows what the file holds (also after edits, and turned like the image).
#include <algorithm>
#include <cmath>

#include "formats/jpeg/jpegcodec.h"
#include "meta/tiffdir.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "ops/pxresample.h"

namespace pixkit {

namespace {
// The size the EXIF standard recommends for thumbnails.
constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;
constexpr int kThumbQuality = 80;
constexpr int kJpegInterchangeFormat = 513;
constexpr int kJpegInterchangeFormatLength = 514;
} // namespace

bool ExifHadThumbnail(const TIOParams& Params) {
  if (Params.EXIF_Bitmap && !Params.EXIF_Bitmap->IsEmpty()) return true;
  const std::vector<uint8_t>& raw = Params.EXIF_Raw;
  if (raw.size() < 8) return false;
  TPxMemoryStream stream(raw.data(), raw.size());
  TPxTIFFFileHeader header;
  if (!ReadTIFFHeader(stream, 0, nullptr, header)) return false;
  TPxTIFFIFDReader ifd1;
  ifd1.Attach(stream, 0, header);
  int pages = 0;
  return ifd1.ReadIFD(1, header.FirstIFD, pages) && ifd1.HasTag(kJpegInterchangeFormat) &&
         ifd1.ReadInteger(kJpegInterchangeFormatLength, 0, 0) > 0;
}

bool MakeExifThumbnail(const TPxBitmap& Image, std::vector<uint8_t>& Jpeg) {
  Jpeg.clear();
  if (Image.IsEmpty()) return false;
  // Within 160 x 120, keeping the image's shape; never larger than the image.
  const double scale =
      std::min({1.0, double(kThumbWidth) / Image.Width(), double(kThumbHeight) / Image.Height()});
  const int w = std::max(1, int(std::lround(Image.Width() * scale)));
  const int h = std::max(1, int(std::lround(Image.Height() * scale)));
  // A 24-bit image is scaled straight from the one being saved; others (and alpha, merged onto
  // white as the JPEG writer does) are converted on a copy first.
  TPxBitmap thumb;
  const bool direct = Image.PixelFormat() == px24RGB && !Image.HasAlphaChannel();
  if (direct && (w != Image.Width() || h != Image.Height())) {
    if (!PxResample(Image, thumb, w, h, rfTriangle)) return false;
  } else {
    thumb.Assign(Image);
    if (thumb.PixelFormat() != px24RGB) thumb.SetPixelFormat(px24RGB);
    if (thumb.HasAlphaChannel()) thumb.RemoveAlphaChannel(true, 0xFFFFFF);
    if (thumb.PixelFormat() != px24RGB) return false;
    if ((w != thumb.Width() || h != thumb.Height()) && !thumb.Resample(w, h, rfTriangle))
      return false;
  }
  TIOParams params;
  params.JPEG_Quality = kThumbQuality;
  params.DpiX = params.DpiY = 72;
  bool aborting = false;
  TProgressRec progress(aborting);
  TPxMemoryStream out;
  WriteJpeg(out, thumb, params, progress);
  if (aborting) return false;
  Jpeg = std::move(out.Bytes());
  return true;
}

} // namespace pixkit

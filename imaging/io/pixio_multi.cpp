// Multi-image files: frame counting, readability, and the icon writer for several images.
#include "io/pixio_multi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/pxsafesave.h"
#include "formats/ico/icocodec.h"
#include "io/pixio.h"
#include "io/pixio_formats.h"
#include "io/pixio_table.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "ops/quantizer.h"

namespace pixkit {

namespace {

// ---- Icon writing

struct TIconImage {
  int bits = 24;      // 1, 4, 8, 24 or 32
  int64_t bytes = 0;  // size of the image data
  int64_t offset = 0; // file offset of the image data
  int width = 0, height = 0;
};

int PixelsPerMetre(int dpi) {
  return int(std::lround(dpi / 2.54 * 100));
}

// The depth of the entry, from the image and the caller's parameter block.
int ChooseBits(const TPxBitmap& image, TIOParams& params) {
  if (image.PixelFormat() == px1g) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  } else if (image.PixelFormat() == px24RGB && HasPartialAlpha(image.AlphaChannelOpt())) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 4;
  }
  int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
  if (spp == 3 && bps == 8) return 24;
  if (spp == 4 && bps == 8) return 32;
  if (spp == 1 && bps == 1) return 1;
  if (spp == 1 && bps == 4) return 4;
  return 8;
}

// Reduces a px24RGB image to `colours` palette entries and one index per pixel.
void QuantizeForIcon(const TPxBitmap& rgb, int colours, std::vector<TRGB>& palette,
                     std::vector<std::vector<uint8_t>>& rows) {
  palette.assign(size_t(colours), TRGB{});
  TPxQuantizer quantizer(rgb, palette, colours);
  for (int y = 0; y < rgb.Height(); ++y)
    quantizer.MapRow(reinterpret_cast<const TRGB*>(rgb.Scanline(y)), rows[size_t(y)].data(),
                     rgb.Width());
}

// Palette and index rows (top row first) for a 4- or 8-bit entry. A px8p image whose indices
// fit keeps its palette; anything else is quantized to at most `colours` colours.
void BuildIndexed(const TPxBitmap& image, int colours, TIOParams& params,
                  std::vector<TRGB>& palette, std::vector<std::vector<uint8_t>>& rows) {
  const int w = image.Width(), h = image.Height();
  rows.assign(size_t(h), std::vector<uint8_t>(size_t(w)));
  if (image.PixelFormat() == px8p) {
    bool fits = true;
    for (int y = 0; y < h && fits; ++y) {
      const uint8_t* src = image.Scanline(y);
      fits = std::all_of(src, src + w, [&](uint8_t v) { return v < colours; });
    }
    if (fits) {
      palette.assign(size_t(colours), TRGB{});
      for (int i = 0; i < colours; ++i) palette[size_t(i)] = image.GetPalette(i);
      for (int y = 0; y < h; ++y) std::copy_n(image.Scanline(y), w, rows[size_t(y)].begin());
      return;
    }
  }
  TPxBitmap rgb(image);
  if (rgb.PixelFormat() != px24RGB) rgb.SetPixelFormat(px24RGB);
  QuantizeForIcon(rgb, colours, palette, rows);
  params.ColorMap = palette;
  params.ColorMapCount = colours;
}

void WriteLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void WriteLE16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void Put(TPxStream& stream, const void* data, size_t count) {
  if (!stream.WriteExact(data, count))
    throw std::system_error(EIO, std::generic_category(), "Cannot write the icon file");
}

void WriteBitmapHeader(TPxStream& s, int width, int height, int bits, int64_t imageSize,
                       const TIOParams& params) {
  std::vector<uint8_t> h;
  WriteLE32(h, 40);
  WriteLE32(h, uint32_t(width));
  WriteLE32(h, uint32_t(height * 2));
  WriteLE16(h, 1);
  WriteLE16(h, uint16_t(bits));
  WriteLE32(h, 0);
  WriteLE32(h, uint32_t(imageSize));
  WriteLE32(h, uint32_t(PixelsPerMetre(params.DpiX)));
  WriteLE32(h, uint32_t(PixelsPerMetre(params.DpiY)));
  WriteLE32(h, 0);
  WriteLE32(h, 0);
  Put(s, h.data(), h.size());
}

void WritePalette(TPxStream& s, const std::vector<TRGB>& palette, size_t entries) {
  std::vector<uint8_t> table(entries * 4, 0);
  for (size_t i = 0; i < entries && i < palette.size(); ++i) {
    table[i * 4] = palette[i].b;
    table[i * 4 + 1] = palette[i].g;
    table[i * 4 + 2] = palette[i].r;
  }
  Put(s, table.data(), table.size());
}

// Colour rows and mask of one entry, bottom row first.
void WriteEntryData(TPxStream& s, const TPxBitmap& source, int bits, TIOParams& params) {
  const int w = source.Width(), h = source.Height();
  const TPxBitmap* alpha = source.AlphaChannelOpt();
  const int64_t colourRow = bits == 32 ? int64_t(w) * 4 : PxRowLen(w, bits);
  std::vector<uint8_t> row(static_cast<size_t>(colourRow));

  int64_t imageSize = 0;
  if (bits == 24) imageSize = h * colourRow;
  if (bits <= 8) imageSize = int64_t(w) * h / 8 + h * colourRow;
  WriteBitmapHeader(s, w, h, bits, imageSize, params);

  if (bits == 24 || bits == 32) {
    TPxBitmap rgb(source);
    if (rgb.PixelFormat() != px24RGB) rgb.SetPixelFormat(px24RGB);
    for (int y = h - 1; y >= 0; --y) {
      const uint8_t* src = rgb.Scanline(y);
      std::fill(row.begin(), row.end(), 0);
      if (bits == 24) {
        std::copy_n(src, size_t(w) * 3, row.begin());
      } else {
        const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
        for (int x = 0; x < w; ++x) {
          std::copy_n(src + size_t(x) * 3, 3, row.begin() + ptrdiff_t(x) * 4);
          row[size_t(x) * 4 + 3] = a ? a[x] : 255;
        }
      }
      Put(s, row.data(), row.size());
    }
  } else if (bits == 1) {
    TPxBitmap mono(source);
    if (mono.PixelFormat() != px1g) mono.SetPixelFormat(px1g);
    WritePalette(s, {TRGB{0, 0, 0}, TRGB{255, 255, 255}}, 2);
    const size_t used = size_t(w + 7) / 8;
    for (int y = h - 1; y >= 0; --y) {
      std::fill(row.begin(), row.end(), 0);
      std::copy_n(mono.Scanline(y), used, row.begin());
      if (w % 8) row[used - 1] &= uint8_t(0xFF << (8 - w % 8)); // clear the bits past the width
      Put(s, row.data(), row.size());
    }
  } else {
    const int colours = bits == 4 ? 16 : 256;
    std::vector<TRGB> palette;
    std::vector<std::vector<uint8_t>> indices;
    BuildIndexed(source, colours, params, palette, indices);
    WritePalette(s, palette, size_t(colours));
    for (int y = h - 1; y >= 0; --y) {
      std::fill(row.begin(), row.end(), 0);
      const std::vector<uint8_t>& src = indices[size_t(y)];
      if (bits == 8) {
        std::copy(src.begin(), src.end(), row.begin());
      } else {
        for (int x = 0; x < w; ++x)
          row[size_t(x) / 2] |= uint8_t((src[size_t(x)] & 15) << (x % 2 ? 0 : 4));
      }
      Put(s, row.data(), row.size());
    }
  }

  // Transparency mask: a set bit where the alpha is not 255.
  std::vector<uint8_t> mask(size_t(PxRowLen(w, 1)));
  for (int y = h - 1; y >= 0; --y) {
    std::fill(mask.begin(), mask.end(), 0);
    if (alpha) {
      const uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x)
        if (a[x] != 255) mask[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    Put(s, mask.data(), mask.size());
  }
}

void WriteDirectory(TPxStream& s, const std::vector<TIconImage>& images) {
  std::vector<uint8_t> d;
  for (const TIconImage& image : images) {
    bool small = image.width <= 255 && image.height <= 255;
    d.push_back(small ? uint8_t(image.width) : 0);
    d.push_back(small ? uint8_t(image.height) : 0);
    bool palette = image.bits <= 8;
    d.push_back(palette ? uint8_t(std::min(1 << image.bits, 255)) : 0);
    d.push_back(0);
    WriteLE16(d, palette ? 0 : 1);
    WriteLE16(d, palette ? 0 : uint16_t(image.bits));
    WriteLE32(d, uint32_t(image.bytes));
    WriteLE32(d, uint32_t(image.offset));
  }
  Put(s, d.data(), d.size());
}

} // namespace

int CountFileFrames(const std::filesystem::path& FileName) {
  const TIOFileType type = DetectFileFormat(FileName, 2);
  if (type == ioUnknown || type == ioAVI) return 0; // no media interface here
  const TPxFormatRow* row = FindFormatRow(type);
  if (row && row->Module && row->Module->CountFrames) {
    TPxFileStream file(FileName, fmOpenRead);
    return row->Module->CountFrames(file);
  }
  const TPxFileFormatInfo* info = FileFormatInfo(type);
  if (info && !info->InternalFormat && info->CountFunction) {
    TPxCountFunction count = info->CountFunction;
    TPxFileStream file(FileName, fmOpenRead);
    return count(file);
  }
  return 1;
}

bool IsReadableFile(const std::filesystem::path& FileName, bool Default) {
  std::string ext = UpperExtension(FileName);
  static const char* const kVideo[] = {"AVI", "MPEG", "MPG", "MP4", "MKV", "WMV"};
  if (std::find(std::begin(kVideo), std::end(kVideo), ext) != std::end(kVideo)) return Default;
  if (ext == "PDF" || ext == "PDFA" || ext == "EPDF") return false; // no PDF engine
  if (ext.empty()) return false;
  const TPxFileFormatInfo* info = FileFormatInfoOf(ext);
  return info && info->CanRead();
}

void WriteIconFile(const std::filesystem::path& FileName, const std::vector<TPixIO*>& Views) {
  for (TPixIO* view : Views)
    if (!view || !view->PxBitmap() || view->PxBitmap()->IsEmpty())
      throw EPxException("Bitmap is not valid");
  if (Views.size() > 0xFFFF) throw EPxException("Invalid size");

  TPxSafeFileWriter writer(FileName);
  {
    TPxBufferedWriteStream s(writer.Stream());
    std::vector<uint8_t> header;
    WriteLE16(header, 0);
    WriteLE16(header, 1);
    WriteLE16(header, uint16_t(Views.size()));
    Put(s, header.data(), header.size());
    std::vector<uint8_t> reserved(Views.size() * 16, 0);
    Put(s, reserved.data(), reserved.size());

    std::vector<TIconImage> images;
    for (TPixIO* view : Views) {
      const TPxBitmap& bitmap = *view->PxBitmap();
      TIOParams& params = view->Params();
      params.ColorMap.clear();
      params.ColorMapCount = 0;
      // Formats the icon rules do not cover are written from a 24-bit copy.
      std::unique_ptr<TPxBitmap> copy;
      const TPxBitmap* source = &bitmap;
      TPxPixelFormat format = bitmap.PixelFormat();
      if (format != px1g && format != px8p && format != px24RGB) {
        copy = std::make_unique<TPxBitmap>(bitmap);
        copy->SetPixelFormat(px24RGB);
        source = copy.get();
      }
      TIconImage image;
      image.width = source->Width();
      image.height = source->Height();
      image.bits = ChooseBits(*source, params);
      // The directory holds 32-bit sizes and offsets: refuse before writing what cannot fit.
      int64_t rows =
          image.bits == 32 ? int64_t(image.width) * 4 : PxRowLen(image.width, image.bits);
      int64_t estimate = 40 + 1024 + int64_t(image.height) * (rows + PxRowLen(image.width, 1));
      if (s.Position() + estimate > int64_t(std::numeric_limits<uint32_t>::max()))
        throw EPxException("Invalid size");
      image.offset = s.Position();
      WriteEntryData(s, *source, image.bits, params);
      image.bytes = s.Position() - image.offset;
      images.push_back(image);
    }
    int64_t end = s.Position();
    s.Seek(6);
    WriteDirectory(s, images);
    s.Seek(end);
    if (!s.Flush() || s.Failed())
      throw std::system_error(EIO, std::generic_category(), "Cannot write " + FileName.string());
  }
  writer.Commit();
}

} // namespace pixkit

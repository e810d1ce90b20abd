// Reading the metadata of a 24-Mpx camera JPEG without decoding its pixels, next to exiftool
// reading the same file as a whole process (start-up included); and writing it: the segments a
// JPEG save builds (EXIF with a new thumbnail of the 24-Mpx image, IPTC, XMP), next to exiftool
// changing one tag of the file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/jpeg/jpegcodec.h"
#include "imaging/meta/exifbuild.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "qbbench.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes CameraExif() {
  qbtest::ExifBuilder b(true);
  b.Ascii(0, 271, "Camera Maker");
  b.Ascii(0, 272, "Model 24");
  b.Short(0, 274, {1});
  b.Ascii(0, 306, "2024:05:06 07:08:09");
  const int exif = b.AddDir(0, 34665);
  b.Rational(exif, 33434, {{1, 250}});
  b.Rational(exif, 33437, {{28, 10}});
  b.Short(exif, 34855, {400});
  b.Ascii(exif, 36867, "2024:05:06 07:08:09");
  b.Rational(exif, 37386, {{50, 1}});
  b.Long(exif, 40962, {6000});
  b.Long(exif, 40963, {4000});
  b.Bytes(exif, 37500, 7, Bytes(30000, 0x5A)); // a maker note of typical size
  const int interop = b.AddDir(exif, 40965);
  b.Ascii(interop, 1, "R98");
  const int gps = b.AddDir(0, 34853);
  b.Ascii(gps, 1, "N");
  b.Rational(gps, 2, {{45, 1}, {30, 1}, {15, 1}});
  return b.Build();
}

// The file, made once: 6000 x 4000 pixels with an EXIF segment after SOI.
const std::filesystem::path& CameraJpeg() {
  static const std::filesystem::path path = [] {
    const auto file = std::filesystem::temp_directory_path() / "qb_bench_camera_24mpx.jpg";
    pixkit::TPxBitmap image(6000, 4000, pixkit::px24RGB, 0x6080A0);
    pixkit::TPixIO io(image);
    pixkit::TPxMemoryStream out;
    io.SaveToStreamJpeg(out);
    Bytes jpg = out.Bytes();
    Bytes seg = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes block = CameraExif();
    seg.insert(seg.end(), block.begin(), block.end());
    Bytes marker = {0xFF, 0xE1};
    pixkit::Append16(marker, uint32_t(seg.size() + 2), true);
    marker.insert(marker.end(), seg.begin(), seg.end());
    jpg.insert(jpg.begin() + 2, marker.begin(), marker.end());
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(jpg.data(), 1, jpg.size(), f);
    std::fclose(f);
    return file;
  }();
  return path;
}

void BM_PixkitMetadata(benchmark::State& state) {
  const auto& file = CameraJpeg();
  for (auto _ : state) {
    pixkit::TPixIO io;
    io.ParamsFromFile(file, pixkit::ioJPEG);
    if (io.Params().EXIF_Make.empty()) state.SkipWithError("no EXIF read");
    benchmark::DoNotOptimize(io.Params().EXIF_FNumber());
  }
}

void BM_ExiftoolProcess(benchmark::State& state) {
  const auto& file = CameraJpeg();
  const std::string cmd = "exiftool -n -j " + file.string() + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("exiftool failed");
  }
}

void BM_PixkitMetadataWrite(benchmark::State& state) {
  pixkit::TPixIO io;
  io.LoadFromFile(CameraJpeg(), pixkit::ioJPEG);
  pixkit::TIOParams read = io.Params();
  read.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  read.IPTC_Info = {0x1C, 2, 5, 0, 4, 'n', 'a', 'm', 'e'};
  // The thumbnail is made again only when the block read had one.
  if (!pixkit::ExifHadThumbnail(read))
    read.EXIF_Bitmap = std::make_unique<pixkit::TPxBitmap>(8, 8, pixkit::px24RGB, 0);
  for (auto _ : state) {
    pixkit::TIOParams params = read;
    bool aborting = false;
    pixkit::TProgressRec progress(aborting);
    pixkit::UpdateJpegMarkersForSave(params, progress, io.PxBitmap());
    if (params.JPEG_MarkerList.Count() < 3) state.SkipWithError("segments missing");
  }
}

void BM_ExiftoolWriteProcess(benchmark::State& state) {
  const auto copy = std::filesystem::temp_directory_path() / "qb_bench_camera_write.jpg";
  const std::string cmd =
      "exiftool -q -overwrite_original -Artist=Bench " + copy.string() + " > /dev/null 2>&1";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(CameraJpeg(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("exiftool failed");
  }
}

} // namespace

BENCHMARK(BM_PixkitMetadataWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExiftoolWriteProcess)->Unit(benchmark::kMillisecond)->Iterations(10);
QB_BENCH_PEER("BM_PixkitMetadataWrite", "BM_ExiftoolWriteProcess");
BENCHMARK(BM_PixkitMetadata)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExiftoolProcess)->Unit(benchmark::kMillisecond)->Iterations(10);
QB_BENCH_PEER("BM_PixkitMetadata", "BM_ExiftoolProcess");
QB_BENCH_MAIN();

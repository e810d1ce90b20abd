// Real EXIF data through the writer: for every corpus JPEG, PNG and TIFF with EXIF, the block we
// build from what was read (in the order it was read in) reads back to the same values, and a
// maker note of a known device parses to the same entries and value bytes after the rewrite.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>

#include "imaging/meta/exifparams.h"
#include "io/pixio.h"
#include "meta/exifwrite.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

using namespace qbtest;

// What the writer is meant to keep of the values read: an empty EXIF version is written as the
// standard's default, a GPS version read as the default is stored as 2, 2, 0, 0 (which reads
// "2.2"), coordinates without their reference and a comment without text are not written.
TIOParams AsWritten(const TIOParams& p) {
  TIOParams e = p;
  if (e.EXIF_ExifVersion.empty()) e.EXIF_ExifVersion = "0230";
  if (e.EXIF_GPSVersionID == "2.2.0.0") e.EXIF_GPSVersionID = "2.2";
  auto drop = [](const std::string& ref, std::initializer_list<double*> values) {
    if (ref.empty())
      for (double* v : values) *v = 0;
  };
  drop(e.EXIF_GPSLatitudeRef, {&e.EXIF_GPSLatitudeDegrees, &e.EXIF_GPSLatitudeMinutes, &e.EXIF_GPSLatitudeSeconds});
  drop(e.EXIF_GPSLongitudeRef, {&e.EXIF_GPSLongitudeDegrees, &e.EXIF_GPSLongitudeMinutes, &e.EXIF_GPSLongitudeSeconds});
  drop(e.EXIF_GPSDestLatitudeRef, {&e.EXIF_GPSDestLatitudeDegrees, &e.EXIF_GPSDestLatitudeMinutes,
                                   &e.EXIF_GPSDestLatitudeSeconds});
  drop(e.EXIF_GPSDestLongitudeRef, {&e.EXIF_GPSDestLongitudeDegrees, &e.EXIF_GPSDestLongitudeMinutes,
                                    &e.EXIF_GPSDestLongitudeSeconds});
  drop(e.EXIF_GPSSpeedRef, {&e.EXIF_GPSSpeed});
  drop(e.EXIF_GPSTrackRef, {&e.EXIF_GPSTrack});
  drop(e.EXIF_GPSImgDirectionRef, {&e.EXIF_GPSImgDirection});
  drop(e.EXIF_GPSDestBearingRef, {&e.EXIF_GPSDestBearing});
  drop(e.EXIF_GPSDestDistanceRef, {&e.EXIF_GPSDestDistance});
  if (e.EXIF_GPSAltitudeRef.empty()) e.EXIF_GPSAltitude = 0;
  if (e.EXIF_UserComment.empty()) e.EXIF_UserCommentCode.assign(kExifCodeUnicode, 8);
  return e;
}

// The note's entries: tag, type, count and value bytes.
std::vector<std::string> NoteEntries(const TPxTagsHandler& h) {
  std::vector<std::string> out;
  const std::vector<uint8_t>& d = h.ParsedData();
  for (int i = 0; i < h.Count(); ++i) {
    const uint16_t tag = GetLE16(d.data() + 2 + 12 * size_t(i));
    const std::vector<uint8_t> value = h.GetRawData(tag);
    out.push_back(std::to_string(tag) + ":" + std::to_string(h.GetDataType(tag)) + ":" +
                  std::string(value.begin(), value.end()));
  }
  return out;
}

TEST(ExifWriteCorpus, BlocksBuiltFromWhatWasReadReadBackTheSame) {
  const auto files = CorpusFiles({".jpg", ".jpeg", ".png", ".tif", ".tiff"});
  if (files.empty()) GTEST_SKIP() << "corpus not found";
  int blocks = 0, notes = 0;
  for (const auto& file : files) {
    TPixIO io;
    if (!io.ParamsFromFile(file, false)) continue;
    const TIOParams& p = io.Params();
    if (!p.EXIF_HasEXIFData) continue;
    SCOPED_TRACE(file.filename().string());
    std::vector<uint8_t> block;
    std::string warning;
    if (!PxBuildExifBlock(p, block, warning, size_t(1) << 24)) {
      ADD_FAILURE() << "no block: " << warning;
      continue;
    }
    ++blocks;
    TIOParams q;
    ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), q));
    ExpectSameExif(AsWritten(p), q);

    TPxTagsHandler before, after;
    if (!ReadNote(p, before)) continue;
    ++notes;
    ASSERT_TRUE(ReadNote(q, after)) << warning;
    EXPECT_EQ(NoteEntries(after), NoteEntries(before));
  }
  std::printf("%d blocks rebuilt, %d maker notes rewritten\n", blocks, notes);
  EXPECT_GT(blocks, 10);
}

} // namespace
} // namespace pixkit

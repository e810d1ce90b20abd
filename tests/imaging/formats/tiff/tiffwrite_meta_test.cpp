// Metadata of written TIFF pages: EXIF, GPS and interoperability directories, the blocks (IPTC,
// XMP, ICC, Photoshop, annotations) and maker notes survive a save and reload, a page written
// without a bitmap is an EXIF block, and the page handler keeps all of it when it rebuilds a
// file.
#include <gtest/gtest.h>

#include <memory>

#include "formats/jpeg/jpegcodec.h"
#include "formats/tiff/tiffcodec.h"
#include "formats/tiff/tiffhandler.h"
#include "formats/tiff/tiffwrite.h"
#include "imaging/meta/exifparams.h"
#include "meta/exif.h"
#include "meta/exifwrite.h"
#include "meta/tiffdir.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

using namespace qbtest;

// The products stay below 256 (x * 40 reaches 200, y * 60 reaches 180), so nothing wraps and all
// 24 pixels get different colours.
std::unique_ptr<TPxBitmap> Picture() {
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(6, 4, px24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) b->SetPixels(x, y, CreateRGB(uint8_t(x * 40), uint8_t(y * 60), 7));
  return b;
}

// Camera parameters with every block a TIFF page carries.
TIOParams PageParams() {
  TIOParams p = CameraParams();
  p.IPTC_Info = {0x1C, 2, 5, 0, 6, 't', 'i', 't', 'l', 'e', '!', 0x1C}; // whole 32-bit units
  p.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  p.InputICCProfile = std::vector<uint8_t>(132, 0x11);
  p.TIFF_PhotoshopImageResources = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0};
  p.ImagingAnnot = {1, 2, 3, 4, 5, 6};
  p.TIFF_PageName = "page one";
  p.TIFF_DocumentName = "doc";
  // The EXIF fields and the page's own DPI get the same number, because the reload is checked
  // through both. X and Y differ so that swapped axes would show.
  p.EXIF_XResolution = p.DpiX = 200;
  p.EXIF_YResolution = p.DpiY = 150;
  return p;
}

// Writes a new one-page file; a null bitmap is allowed and gives the tags alone. The checks are
// EXPECT and not ASSERT because a function that returns a value cannot use the fatal form. The
// bytes are copied out before the local stream goes away.
std::vector<uint8_t> SaveTiff(TIOParams& p, TPxBitmap* bitmap) {
  TPxMemoryStream s;
  bool aborting = false;
  TProgressRec progress(aborting);
  EXPECT_EQ(WriteTIFFPage(s, false, bitmap, progress, p), 1);
  EXPECT_FALSE(aborting);
  return {s.Data(), s.Data() + s.Size()};
}

// Reads parameters, not pixels. The image index of q is left at its default, which selects the
// first page; tests that need a later page set the index and call ReadTIFFInfo themselves.
TIOParams ReadTiff(const std::vector<uint8_t>& file) {
  TPxMemoryStream s(file.data(), file.size());
  TIOParams q;
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadTIFFInfo(s, q, progress);
  EXPECT_FALSE(aborting);
  return q;
}

// p is what was written and q what came back. EXIF fields, resolution and the maker note are not
// compared here; the callers check those separately.
void ExpectSameBlocks(const TIOParams& p, const TIOParams& q) {
  EXPECT_EQ(q.IPTC_Info, p.IPTC_Info);
  EXPECT_EQ(q.XMP_Info, p.XMP_Info);
  EXPECT_EQ(q.InputICCProfile, p.InputICCProfile);
  EXPECT_EQ(q.TIFF_PhotoshopImageResources, p.TIFF_PhotoshopImageResources);
  EXPECT_EQ(q.ImagingAnnot, p.ImagingAnnot);
  EXPECT_EQ(q.TIFF_PageName, p.TIFF_PageName);
  EXPECT_EQ(q.TIFF_DocumentName, p.TIFF_DocumentName);
}

TEST(TiffWriteMeta, EveryValueAndBlockSurvivesASaveAndReload) {
  TIOParams p = PageParams();
  p.EXIF_MakerNote = MakeNote(NoteKinds()[0], false, 900); // offsets from the file's header
  // The position must be the number given to MakeNote: offsets inside the note count from the
  // file's header, so they resolve only together with the place the note was built for.
  p.EXIF_MakerNotePosition = 900;
  auto bitmap = Picture();
  const std::vector<uint8_t> file = SaveTiff(p, bitmap.get());
  const TIOParams q = ReadTiff(file);
  EXPECT_TRUE(q.EXIF_HasEXIFData);
  ExpectSameExif(p, q);
  ExpectSameBlocks(p, q);
  EXPECT_EQ(q.DpiX, 200);
  EXPECT_EQ(q.DpiY, 150);
  // PageParams sets no orientation; the 6 comes from CameraParams.
  EXPECT_EQ(q.TIFF_Orientation(), 6);
  TPxTagsHandler note;
  ASSERT_TRUE(ReadNote(q, note));
  // The text has 11 characters and the length 12 takes in its terminating null, so the note's
  // string is expected back with that null. Finding it also shows that the note's offsets still
  // lead to their data in the new file.
  EXPECT_EQ(note.GetString(2), std::string("hello maker", 12));
}

// With a null bitmap the writer's output is handed to ReadExifBlock as it stands, so the same code
// serves as the EXIF block builder. This test uses another kind of maker note than the page tests,
// built for position 40.
TEST(TiffWriteMeta, PageWithoutBitmapIsAnExifBlock) {
  TIOParams p = CameraParams();
  p.EXIF_MakerNote = MakeNote(NoteKinds()[1], false, 40);
  p.EXIF_MakerNotePosition = 40;
  const std::vector<uint8_t> block = SaveTiff(p, nullptr);
  TIOParams q;
  ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), q));
  ExpectSameExif(p, q);
  TPxTagsHandler note;
  ASSERT_TRUE(ReadNote(q, note));
  EXPECT_EQ(note.GetInteger(1), 7);
  EXPECT_EQ(note.GetString(2), std::string("hello maker", 12));
}

TEST(TiffWriteMeta, InsertedPageCarriesItsOwnDirectories) {
  TIOParams plain;
  auto first = Picture();
  const std::vector<uint8_t> front = SaveTiff(plain, first.get());
  TPxMemoryStream file(front);
  TIOParams p = PageParams();
  p.EXIF_MakerNote = MakeNote(NoteKinds()[0], false, 900);
  p.EXIF_MakerNotePosition = 900;
  // Index 1 lies just behind the only page, so the new page is added at the end and the returned
  // count becomes 2.
  p.SetImageIndex(1);
  auto second = Picture();
  bool aborting = false;
  TProgressRec progress(aborting);
  ASSERT_EQ(WriteTIFFPage(file, true, second.get(), progress, p), 2);
  TIOParams q;
  q.SetImageIndex(1);
  file.Seek(0);
  ReadTIFFInfo(file, q, progress);
  ASSERT_FALSE(aborting);
  ExpectSameExif(p, q);
  ExpectSameBlocks(p, q);
  TPxTagsHandler note;
  ASSERT_TRUE(ReadNote(q, note));
  EXPECT_EQ(note.GetString(2), std::string("hello maker", 12));
  TIOParams firstPage;
  file.Seek(0);
  ReadTIFFInfo(file, firstPage, progress);
  // The front page was written from default parameters. Finding EXIF data here would mean that the
  // insertion attached the new page's directories to the wrong page.
  EXPECT_FALSE(firstPage.EXIF_HasEXIFData);
}

TEST(TiffWriteMeta, PageHandlerKeepsTheMetadataWhenItRebuildsTheFile) {
  TIOParams p = PageParams();
  p.EXIF_MakerNote = MakeNote(NoteKinds()[0], false, 900);
  p.EXIF_MakerNotePosition = 900;
  auto bitmap = Picture();
  const std::vector<uint8_t> one = SaveTiff(p, bitmap.get());
  // A first page without metadata in front moves every block of the second page.
  TIOParams plain;
  auto small = Picture();
  std::vector<uint8_t> front = SaveTiff(plain, small.get());
  TPxTIFFHandler handler;
  TPxMemoryStream frontStream(front.data(), front.size());
  ASSERT_TRUE(handler.ReadStream(frontStream));
  TPxMemoryStream oneStream(one.data(), one.size());
  // The handler now holds pages from two separate streams, and WriteStream has to lay them out
  // again as one file with new offsets for every block.
  ASSERT_TRUE(handler.InsertTIFFStream(oneStream, 1));
  TPxMemoryStream rebuilt;
  ASSERT_TRUE(handler.WriteStream(rebuilt));
  std::vector<uint8_t> file(rebuilt.Data(), rebuilt.Data() + rebuilt.Size());
  TPxMemoryStream s(file.data(), file.size());
  TIOParams q;
  q.SetImageIndex(1);
  bool aborting = false;
  TProgressRec progress(aborting);
  ReadTIFFInfo(s, q, progress);
  ASSERT_FALSE(aborting);
  ExpectSameExif(p, q);
  ExpectSameBlocks(p, q);
  // This protects the purpose of the test: had the note stayed at its old position, reading it
  // below would not show that its offsets survive a move.
  ASSERT_NE(q.EXIF_MakerNotePosition, p.EXIF_MakerNotePosition);
  TPxTagsHandler note;
  ASSERT_TRUE(ReadNote(q, note));
  EXPECT_EQ(note.GetString(2), std::string("hello maker", 12));
}

// A length of 10 bytes is rounded up to 12 and stored as three LONG values; 12 bytes fill three
// exactly. The count in the directory entry is therefore 3 for both, in units and not in bytes.
TEST(TiffWriteMeta, IptcIsStoredInWhole32BitUnits) {
  for (size_t length : {10u, 12u}) {
    TIOParams p;
    p.IPTC_Info.assign(length, 0x1C);
    auto bitmap = Picture();
    const std::vector<uint8_t> file = SaveTiff(p, bitmap.get());
    TPxMemoryStream s(file.data(), file.size());
    TPxTIFFFileHeader h;
    ASSERT_TRUE(ReadTIFFHeader(s, 0, nullptr, h));
    TPxTIFFIFDReader ifd;
    ifd.Attach(s, 0, h);
    ASSERT_TRUE(ifd.LoadIFD(h.FirstIFD));
    const int t = ifd.FindTAG(33723);
    // FindTAG gives a negative index for a missing tag, so the test must stop here before the
    // index is used.
    ASSERT_GE(t, 0);
    EXPECT_EQ(ifd.GetDataType(t), ttLong);
    EXPECT_EQ(ifd.GetDataNum(t), 3u) << length;
  }
}

TEST(TiffWriteMeta, OrientationOfAPageTurnedUprightIsOne) {
  struct Case {
    bool adjusted, fromExif;
    int orientation, written;
  };
  // Orientation 6 is kept while the pixels are still as the camera stored them. Once a read has
  // turned them the page must say 1, or a viewer would turn it a second time. The cases with 8
  // repeat this for an orientation held in the EXIF field.
  for (const Case& c : {Case{false, false, 6, 6}, Case{true, false, 6, 1}, Case{false, false, 1, 1},
                        Case{false, true, 8, 8}, Case{true, true, 8, 1}}) {
    TIOParams p;
    p.EXIF_HasEXIFData = true;
    // A JPEG's orientation stands in the EXIF field alone.
    if (c.fromExif) p.EXIF_Orientation = c.orientation;
    else p.SetTIFF_Orientation(c.orientation);
    p.EXIF_OrientationApplied = c.adjusted; // as after a read that turned the page
    auto bitmap = Picture();
    const TIOParams q = ReadTiff(SaveTiff(p, bitmap.get()));
    EXPECT_EQ(q.TIFF_Orientation(), c.written) << c.adjusted << " " << c.orientation;
  }
}

std::vector<uint8_t> JpegOf(const TPxBitmap& bitmap) {
  TPxMemoryStream s;
  TIOParams p;
  bool aborting = false;
  TProgressRec progress(aborting);
  WriteJpeg(s, bitmap, p, progress);
  EXPECT_FALSE(aborting);
  return {s.Data(), s.Data() + s.Size()};
}

TEST(ExifBlockThumbnail, ThumbnailInIfd1DecodesOrGoesFirstWhenTooLarge) {
  auto picture = Picture();
  const std::vector<uint8_t> jpeg = JpegOf(*picture);
  TIOParams p = CameraParams();
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    std::vector<uint8_t> block;
    std::string warning;
    // The limit is the largest block a JPEG segment takes. The small thumbnail fits, so it is
    // stored in the second directory, which is read back below as index 1.
    ASSERT_TRUE(PxBuildExifBlock(p, little, block, warning, kExifMaxJpegBlock, jpeg)) << warning;
    TIOParams q;
    ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), q));
    ExpectSameExif(p, q);
    TPxMemoryStream s(block.data(), block.size());
    TPxBitmap thumb;
    TIOParams tp;
    ASSERT_TRUE(ReadTIFFExifThumbnail(s, 1, thumb, tp));
    // Only the size is compared, because JPEG compression does not keep exact pixel values.
    EXPECT_EQ(thumb.Width(), picture->Width());
    EXPECT_EQ(thumb.Height(), picture->Height());
    // A thumbnail that does not fit the segment is dropped before the rest of the metadata.
    std::vector<uint8_t> big = jpeg;
    // The zeros go in front of the last two bytes, so the end marker stays last. The extra 70,000
    // bytes alone exceed the 65,535 that a segment's 16-bit length can express.
    big.insert(big.end() - 2, 70000, 0);
    // Leaving out the thumbnail is not a failure: the call still returns true and reports the loss
    // through the warning text.
    ASSERT_TRUE(PxBuildExifBlock(p, little, block, warning, kExifMaxJpegBlock, big));
    EXPECT_NE(warning.find("thumbnail was left out"), std::string::npos) << warning;
    TPxMemoryStream again(block.data(), block.size());
    EXPECT_FALSE(ReadTIFFExifThumbnail(again, 1, thumb, tp));
    TIOParams r;
    ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), r));
    ExpectSameExif(p, r);
  }
}

} // namespace
} // namespace pixkit

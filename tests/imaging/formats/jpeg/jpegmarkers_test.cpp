// The metadata segments of a JPEG save: the EXIF block built from the values, IPTC in the
// Photoshop APP13 (other resources kept),
// XMP and annotations as APP1, the ICC profile as APP2 chunks, blocks too large for a segment
// left out with a warning, and the built-in profile for the "R03" interoperability index.
#include <gtest/gtest.h>

#include "formats/jpeg/jpegcodec.h"
#include "imaging/formats/jpeg/jpegsegments.h"
#include "imaging/meta/exifbuild.h"
#include "meta/adobergb.h"
#include "meta/photoshop.h"
#include "model/pxsettings.h"

namespace pixkit {
namespace {

using Bytes = std::vector<uint8_t>;
using qbtest::EncodeJpeg;
using qbtest::ExifSegment;
using qbtest::IccSegments;
using qbtest::PhotoshopSegment;
using qbtest::WithSegments;

struct Loaded {
  bool ok = false;
  TPxBitmap bmp;
  TIOParams params;
};

// Decodes with default switches, so metadata is read. Tests that need GetMetaData off drive TPixIO
// themselves.
Loaded Load(const Bytes& jpg) {
  Loaded r;
  TPixIO io(r.bmp);
  r.ok = io.LoadFromBuffer(jpg.data(), int64_t(jpg.size()), ioJPEG);
  r.params = io.Params();
  return r;
}

struct Saved {
  bool ok = false;
  Bytes file;
  std::vector<std::string> warnings;
};

// Encodes bmp with a fresh TPixIO, so what reaches the file comes from the bitmap and params
// alone. Success is read from Aborting, and the bytes and warnings are copied out before the
// stream and io go away.
Saved Save(TPxBitmap& bmp, const TIOParams& params) {
  Saved s;
  TPixIO io(bmp);
  io.Params().Assign(params);
  TPxMemoryStream out;
  io.SaveToStreamJpeg(out);
  s.ok = !io.Aborting();
  s.file = out.Bytes();
  s.warnings = io.LastWarnings();
  return s;
}

// Loads, lets Edit change the parameters, saves and loads the result.
template <class Edit> Loaded RoundTrip(const Bytes& jpg, Edit edit, Saved* saved = nullptr) {
  Loaded first = Load(jpg);
  EXPECT_TRUE(first.ok);
  edit(first.params);
  Saved s = Save(first.bmp, first.params);
  EXPECT_TRUE(s.ok);
  if (saved) *saved = s;
  return Load(s.file);
}

// The resource ids of the first Photoshop APP13 of a marker list.
Bytes ResourceOf(const TIOParams& params, uint16_t id) {
  const TPxJPEGMarkerList& list = params.JPEG_MarkerList;
  for (int i = 0; i < list.Count(); ++i) {
    const Bytes& d = list.MarkerData(i);
    Bytes out;
    if (list.MarkerType(i) == 0xED && IsPhotoshopApp13(d.data(), d.size()) &&
        FindPhotoshopResource(d.data(), d.size(), id, out))
      return out;
  }
  return {};
}

int CountType(const TIOParams& params, uint8_t type) {
  int n = 0;
  for (const TPxJpegMarker& m : params.JPEG_MarkerList.Items()) n += m.Type == type;
  return n;
}

// The payload follows the whole signature array. sizeof is used rather than a string length, so
// zero bytes within or at the end of the array are copied too.
Bytes Annotation(const Bytes& payload) {
  Bytes s(kJpegAnnotationSignature, kJpegAnnotationSignature + sizeof(kJpegAnnotationSignature));
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

Bytes Xmp(const std::string& packet) {
  Bytes s(kJpegXmpSignature, kJpegXmpSignature + sizeof(kJpegXmpSignature));
  s.insert(s.end(), packet.begin(), packet.end());
  return s;
}

// A repeatable pattern that shows lost or swapped chunks. i * 7 alone would repeat after 256
// bytes; i / 251 shifts it, so byte 0 is 0 but byte 256 is 1792 + 1, which wraps to 1. Bytes 36 to
// 39 come out as 252, 3, 10, 17, not "acsp", so it does not pass for a profile with a header.
Bytes Profile(size_t size) {
  Bytes p(size);
  for (size_t i = 0; i < size; ++i) p[i] = uint8_t(i * 7 + i / 251);
  return p;
}

const Bytes kIptc = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
const Bytes kOther(15, 1); // resource 0x03ED of PhotoshopSegment

// One file with each block except EXIF. The 40000-byte profile is cut at 30000, giving chunks of
// 30000 and 10000, so reading it back needs both joined.
Bytes FullFile() {
  std::vector<std::pair<uint8_t, Bytes>> segments = {
      {0xED, PhotoshopSegment(0x0404, kIptc)},
      {0xE1, Xmp("<x:xmpmeta>old</x:xmpmeta>")},
      {0xE1, Annotation({1, 2, 3, 4, 5})},
  };
  for (auto& s : IccSegments(Profile(40000), 30000)) segments.push_back(s);
  return WithSegments(EncodeJpeg(24, 16), segments);
}

TEST(JpegMarkersSave, EveryBlockSurvivesLoadAndSave) {
  const Loaded r = RoundTrip(FullFile(), [](TIOParams&) {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.IPTC_Info, kIptc);
  EXPECT_EQ(ResourceOf(r.params, 0x03ED), kOther);
  EXPECT_EQ(r.params.XMP_Info, "<x:xmpmeta>old</x:xmpmeta>");
  EXPECT_EQ(r.params.PixAnnot, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(r.params.InputICCProfile, Profile(40000));
  // One segment of each, however often the file was saved.
  EXPECT_EQ(CountType(r.params, 0xED), 1);
  EXPECT_EQ(CountType(r.params, 0xE1), 2);
  EXPECT_EQ(CountType(r.params, 0xE2), 2); // 40000 bytes in chunks of at most 32000
}

TEST(JpegMarkersSave, EditedBlocksReplaceTheOldOnes) {
  const Bytes iptc2 = {0x1C, 2, 0x78, 0, 2, 'h', 'i'};
  struct Case {
    const char* name;
    Bytes file;
    // A plain function pointer accepts only lambdas without captures, which is why the edits spell
    // out the IPTC bytes instead of using iptc2.
    void (*edit)(TIOParams&);
    Bytes iptc, other;
    std::string xmp;
    Bytes annot;
    int app13;
  } cases[] = {
      {"changed",
       FullFile(),
       [](TIOParams& p) {
         p.IPTC_Info = {0x1C, 2, 0x78, 0, 2, 'h', 'i'};
         p.XMP_Info = "<new/>";
         p.PixAnnot = {9};
       },
       iptc2,
       kOther,
       "<new/>",
       {9},
       1},
      {"emptied",
       FullFile(),
       [](TIOParams& p) {
         // Clearing a value that was read means deleting it from the file. The APP13 still stays,
         // because resource 0x03ED lives in it.
         p.IPTC_Info.clear();
         p.XMP_Info.clear();
         p.PixAnnot.clear();
       },
       {},
       kOther,
       "",
       {},
       1},
      {"iptc alone emptied",
       WithSegments(EncodeJpeg(8, 8), {{0xED, PhotoshopSegment({{0x0404, kIptc}})}}),
       [](TIOParams& p) { p.IPTC_Info.clear(); },
       {},
       {},
       "",
       {},
       0},
      {"added to a plain file",
       EncodeJpeg(8, 8),
       [](TIOParams& p) {
         p.IPTC_Info = {0x1C, 2, 0x78, 0, 2, 'h', 'i'};
         p.XMP_Info = "<new/>";
         p.PixAnnot = {9};
       },
       iptc2,
       {},
       "<new/>",
       {9},
       1},
  };
  for (const Case& c : cases) {
    const Loaded r = RoundTrip(c.file, c.edit);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.params.IPTC_Info, c.iptc) << c.name;
    EXPECT_EQ(ResourceOf(r.params, 0x03ED), c.other) << c.name;
    EXPECT_EQ(r.params.XMP_Info, c.xmp) << c.name;
    EXPECT_EQ(r.params.PixAnnot, c.annot) << c.name;
    EXPECT_EQ(CountType(r.params, 0xED), c.app13) << c.name;
  }
}

TEST(JpegMarkersSave, IptcNotReadIsNotDeleted) {
  Loaded r;
  {
    TPixIO io(r.bmp);
    // With metadata off, IPTC_Info is empty because it was not read, not because someone cleared
    // it. The save has to tell the two apart and keep the segment from the marker list.
    io.Params().GetMetaData = false;
    const Bytes jpg = FullFile();
    ASSERT_TRUE(io.LoadFromBuffer(jpg.data(), int64_t(jpg.size()), ioJPEG));
    r.params = io.Params();
  }
  EXPECT_TRUE(r.params.IPTC_Info.empty());
  const Saved s = Save(r.bmp, r.params);
  EXPECT_EQ(Load(s.file).params.IPTC_Info, kIptc);
}

// A segment's 16-bit length counts its own two bytes, so at most 65535 - 2 = 65533 bytes of
// payload fit. Each edit goes past that in one block and expects exactly one warning naming the
// block and its size, with the picture still saved.
TEST(JpegMarkersSave, BlocksTooLargeForASegmentAreLeftOutWithAWarning) {
  struct Case {
    const char* name;
    void (*edit)(TIOParams&);
    const char* warning;
  } cases[] = {
      {"xmp", [](TIOParams& p) { p.XMP_Info.assign(70000, 'x'); }, "XMP packet of 70000 bytes"},
      {"iptc", [](TIOParams& p) { p.IPTC_Info.assign(66000, 0x1C); }, "IPTC block of 66000 bytes"},
      {"annotations", [](TIOParams& p) { p.PixAnnot.assign(65534 - 19 + 1, 7); },
       "annotation block of 65516 bytes"},
  };
  for (const Case& c : cases) {
    Saved s;
    const Loaded r = RoundTrip(FullFile(), c.edit, &s);
    ASSERT_TRUE(r.ok) << c.name;
    ASSERT_EQ(s.warnings.size(), 1u) << c.name;
    EXPECT_NE(s.warnings[0].find(c.warning), std::string::npos) << s.warnings[0];
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.warnings[0].rfind("JPEG: ", 0), 0u) << s.warnings[0];
    EXPECT_EQ(r.bmp.Width(), 24) << c.name;
  }
  // The largest that fits is written.
  Saved s;
  const Loaded r = RoundTrip(
      FullFile(), [](TIOParams& p) { p.PixAnnot.assign(65533 - 19, 7); }, &s);
  // 65533 - 19 = 65514 bytes of annotation plus the 19 bytes ahead of them fill the segment
  // exactly, so there must be no warning.
  EXPECT_TRUE(s.warnings.empty());
  EXPECT_EQ(r.params.PixAnnot.size(), 65533u - 19);
}

// The indices of the APP1 segments whose payload starts with Prefix.
std::vector<int> App1With(const TIOParams& params, const std::string& prefix) {
  std::vector<int> at;
  const TPxJPEGMarkerList& list = params.JPEG_MarkerList;
  for (int i = 0; i < list.Count(); ++i) {
    const Bytes& d = list.MarkerData(i);
    if (list.MarkerType(i) == 0xE1 && d.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), d.begin()))
      at.push_back(i);
  }
  return at;
}

// The XMP segment is placed ahead of the EXIF one on purpose: the save test expects the opposite
// order, so merely copying the segments through would fail it. The block is big-endian to check
// that the byte order is kept.
Bytes CameraFile() {
  qbtest::ExifBuilder b(true);
  b.Ascii(0, 271, "Maker");
  b.Ascii(0, 272, "Cam 1");
  const int exif = b.AddDir(0, 34665);
  b.Rational(exif, 33434, {{1, 125}});
  b.Raw(exif, 36864, 7, 4, {'0', '2', '3', '2'});
  return WithSegments(EncodeJpeg(24, 16), {{0xE1, Xmp("<x/>")}, {0xE1, ExifSegment(b.Build())}});
}

TEST(JpegExifSave, TheBlockIsBuiltFromTheValues) {
  Saved s;
  const Loaded r = RoundTrip(
      CameraFile(),
      [](TIOParams& p) {
        p.EXIF_Model = "Cam 2";
        p.SetEXIF_FNumber(4.0);
      },
      &s);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(s.warnings.empty());
  EXPECT_EQ(r.params.EXIF_Make, "Maker");
  EXPECT_EQ(r.params.EXIF_Model, "Cam 2");
  EXPECT_DOUBLE_EQ(r.params.EXIF_ExposureTime(), 0.008);
  EXPECT_DOUBLE_EQ(r.params.EXIF_FNumber(), 4.0);
  // One EXIF segment, in the byte order it was read in, ahead of the XMP segment.
  const std::vector<int> exif = App1With(r.params, std::string("Exif\0\0MM", 8));
  ASSERT_EQ(exif.size(), 1u);
  // The looser prefix also counts a block in the other byte order, so a second EXIF segment cannot
  // slip by.
  ASSERT_EQ(App1With(r.params, "Exif").size(), 1u);
  const std::vector<int> xmp = App1With(r.params, kJpegXmpSignature);
  ASSERT_EQ(xmp.size(), 1u);
  EXPECT_LT(exif[0], xmp[0]);

  // Values that make a block too large for a segment: the save goes on without it.
  const Loaded big = RoundTrip(
      CameraFile(), [](TIOParams& p) { p.EXIF_ImageDescription.assign(70000, 'd'); }, &s);
  ASSERT_TRUE(big.ok);
  // The old EXIF block must not return in place of the oversized one, since it would contradict
  // the edited values.
  EXPECT_FALSE(big.params.EXIF_HasEXIFData);
  EXPECT_TRUE(App1With(big.params, "Exif").empty());
  EXPECT_EQ(big.params.XMP_Info, "<x/>");
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0].rfind("JPEG: ", 0), 0u) << s.warnings[0];
  EXPECT_NE(s.warnings[0].find("EXIF block"), std::string::npos) << s.warnings[0];
  EXPECT_EQ(big.bmp.Width(), 24);

  // A file read without metadata keeps its EXIF segment as it was.
  Loaded plain;
  {
    TPixIO io(plain.bmp);
    io.Params().GetMetaData = false;
    const Bytes jpg = CameraFile();
    ASSERT_TRUE(io.LoadFromBuffer(jpg.data(), int64_t(jpg.size()), ioJPEG));
    plain.params = io.Params();
  }
  EXPECT_EQ(Load(Save(plain.bmp, plain.params).file).params.EXIF_Model, "Cam 1");
}

// A profile header naming the colour space Space (the rest of the profile does not matter here).
Bytes ProfileFor(const char (&space)[5]) {
  Bytes p(200, 0);
  PutBE32(p.data(), 200);
  std::copy(space, space + 4, p.begin() + 16);
  std::copy_n("acsp", 4, p.begin() + 36);
  return p;
}

TEST(JpegIccSave, AProfileForOtherSamplesIsLeftOut) {
  struct Case {
    const char* name;
    TIOJPEGColorspace space;
    Bytes profile;
    bool written;
  } cases[] = {
      {"rgb profile, colour file", ioJPEG_YCbCr, ProfileFor("RGB "), true},
      {"grey profile, grey file", ioJPEG_GRAYLEV, ProfileFor("GRAY"), true},
      {"cmyk profile, cmyk file", ioJPEG_CMYK, ProfileFor("CMYK"), true},
      {"grey profile, colour file", ioJPEG_YCbCr, ProfileFor("GRAY"), false},
      {"rgb profile, grey file", ioJPEG_GRAYLEV, ProfileFor("RGB "), false},
      {"rgb profile, cmyk file", ioJPEG_YCbCrK, ProfileFor("RGB "), false},
      {"no profile header: carried", ioJPEG_GRAYLEV, Profile(300), true},
  };
  for (const Case& c : cases) {
    Saved s;
    const Loaded r = RoundTrip(
        FullFile(),
        [&](TIOParams& p) {
          p.JPEG_ColorSpace = c.space;
          p.InputICCProfile = c.profile;
        },
        &s);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.params.InputICCProfile, c.written ? c.profile : Bytes{}) << c.name;
    // The source file brought two APP2 chunks. A written profile of 200 or 300 bytes needs one,
    // and a refused one leaves none.
    EXPECT_EQ(CountType(r.params, 0xE2), c.written ? 1 : 0) << c.name; // the old chunks go too
    EXPECT_EQ(s.warnings.size(), c.written ? 0u : 1u) << c.name;
    if (!c.written) EXPECT_NE(s.warnings[0].find("ICC profile describes"), std::string::npos);
  }
}

// APP2 segments that make no whole profile (one chunk of two) are no profile to the reader but
// are carried to the saved file as they were.
TEST(JpegIccSave, PartialProfileChunksAreCarried) {
  const auto chunks = IccSegments(Profile(3000), 2000);
  // The first chunk announces two but arrives alone, so no profile can be put together. The final
  // check compares the whole payload, chunk header included.
  const Loaded r = RoundTrip(WithSegments(EncodeJpeg(8, 8), {chunks[0]}), [](TIOParams&) {});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.params.InputICCProfile.empty());
  ASSERT_EQ(CountType(r.params, 0xE2), 1);
  EXPECT_EQ(r.params.JPEG_MarkerList.Item(r.params.JPEG_MarkerList.IndexOf(0xE2)).Data,
            chunks[0].second);
}

// The interoperability directory hangs below the Exif directory, not the main one, so the reader
// must follow two pointers to reach the index.
Bytes InteropExif(const std::string& index) {
  qbtest::ExifBuilder b(false);
  b.Ascii(0, 271, "Cam");
  const int exif = b.AddDir(0, 34665);
  b.Short(exif, 40961, {0xFFFF}); // colour space: uncalibrated
  const int interop = b.AddDir(exif, 40965);
  b.Ascii(interop, 1, index);
  b.Raw(interop, 2, 7, 4, {'0', '1', '0', '0'});
  return b.Build();
}

TEST(JpegInterop, R03GetsTheBuiltInAdobeRgbProfile) {
  // The usage setting is global, so the destructor puts it back even when a failed ASSERT leaves
  // the test early; other tests would otherwise run with the last case's value.
  struct UsageGuard {
    int saved = PxGlobals().EXIFInteroperabilityIndexUsage;
    ~UsageGuard() { PxGlobals().EXIFInteroperabilityIndexUsage = saved; }
  } guard;
  const Bytes own = Profile(300);
  struct Case {
    const char* name;
    std::string index;
    bool ownProfile;
    int usage;
    bool adobe;
  } cases[] = {
      {"R03", "R03", false, 1, true},
      {"R03, usage 2", "R03", false, 2, true},
      {"R03, usage 0", "R03", false, 0, false},
      {"R98", "R98", false, 1, false},
      {"R03 with a profile", "R03", true, 1, false},
  };
  for (const Case& c : cases) {
    PxGlobals().EXIFInteroperabilityIndexUsage = c.usage;
    std::vector<std::pair<uint8_t, Bytes>> segments = {{0xE1, ExifSegment(InteropExif(c.index))}};
    // 300 bytes fit one chunk of 1000, so element 0 is the complete profile.
    if (c.ownProfile) segments.push_back(IccSegments(own, 1000)[0]);
    const Loaded r = Load(WithSegments(EncodeJpeg(8, 8), segments));
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.params.EXIF_InteropIndex, c.index) << c.name;
    if (c.adobe)
      EXPECT_EQ(r.params.InputICCProfile, PxAdobeRgb1998Profile()) << c.name;
    else
      EXPECT_EQ(r.params.InputICCProfile, c.ownProfile ? own : Bytes{}) << c.name;
  }
  // The profile a file was given goes out with the next save.
  PxGlobals().EXIFInteroperabilityIndexUsage = 1;
  const Loaded r = RoundTrip(
      WithSegments(EncodeJpeg(8, 8), {{0xE1, ExifSegment(InteropExif("R03"))}}), [](TIOParams&) {});
  // The segment count shows that the save wrote the profile. The comparison below could not prove
  // it alone, since the reader may supply the same profile again from the R03 index.
  EXPECT_EQ(CountType(r.params, 0xE2), 1);
  EXPECT_EQ(r.params.InputICCProfile, PxAdobeRgb1998Profile());
}

} // namespace
} // namespace pixkit

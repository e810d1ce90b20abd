// Failure reasons of the GIF, Targa, PCX, PNM and WBMP writers: images the format cannot hold,
// and a target that refuses the bytes (a full disk).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "base/pxstreams.h"
#include "formats/gif/gifcodec.h"
#include "formats/pcx/pcxcodec.h"
#include "formats/pnm/pnmcodec.h"
#include "formats/tga/tgacodec.h"
#include "formats/wbmp/wbmpcodec.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"

namespace pixkit {
namespace {

// A stream on a full disk: every write fails with ENOSPC.
class FullDiskStream : public TPxMemoryStream {
public:
  // Reports zero bytes taken and leaves the cause in errno, from which the writers are expected to
  // build their message.
  size_t Write(const void*, size_t) override {
    errno = ENOSPC;
    return 0;
  }
};

using Writer = std::function<void(TPxStream&, const TPxBitmap&, TIOParams&, TProgressRec&)>;

// The name does double duty: it is the prefix expected in each failure text and the key by which
// the last test finds a writer.
struct Named {
  const char* name;
  Writer write;
};

// The lambdas bring the writers to one signature; WriteTga has an extra pointer parameter, which
// is passed as null.
const Named kWriters[] = {
    {"GIF", [](TPxStream& s, const TPxBitmap& b, TIOParams& p,
               TProgressRec& r) { WriteGif(s, b, p, r); }},
    {"Targa", [](TPxStream& s, const TPxBitmap& b, TIOParams& p,
                 TProgressRec& r) { WriteTga(s, b, p, nullptr, r); }},
    {"PCX", [](TPxStream& s, const TPxBitmap& b, TIOParams& p,
               TProgressRec& r) { WritePcx(s, b, p, r); }},
    {"PNM", [](TPxStream& s, const TPxBitmap& b, TIOParams& p,
               TProgressRec& r) { WritePxm(s, b, p, r); }},
    {"WBMP", [](TPxStream& s, const TPxBitmap& b, TIOParams& p,
                TProgressRec& r) { WriteWbmp(s, b, p, r); }},
};

// For writes that must fail: an unset abort flag is itself a test failure. Parameters are fresh
// for each call, so nothing one writer changes in them reaches the next.
TPxFailure Write(const Named& w, TPxStream& stream, const TPxBitmap& image) {
  TPxFailure failure;
  bool aborting = false;
  TProgressRec progress(aborting);
  progress.Failure = &failure;
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  w.write(stream, image, params, progress);
  EXPECT_TRUE(aborting) << w.name;
  return failure;
}

TEST(WriterFailure, FullDiskGivesTheSystemsReason) {
  const TPxBitmap image(8, 8, px24RGB, 0x102030);
  for (const Named& w : kWriters) {
    FullDiskStream stream;
    const TPxFailure failure = Write(w, stream, image);
    EXPECT_EQ(failure.Code, pxfIOError) << w.name;
    // After the prefix comes the system's own text for ENOSPC, so the wording depends on the
    // platform and its language.
    EXPECT_EQ(failure.Text, std::string(w.name) + ": No space left on device");
  }
}

TEST(WriterFailure, EmptyImagesAndSidesTheFileCannotHold) {
  const TPxBitmap empty;
  // 70000 is more than a 16-bit field can hold, the largest value being 65535.
  const TPxBitmap wide(70000, 1, px24RGB, 0);
  for (const Named& w : kWriters) {
    TPxMemoryStream stream;
    const TPxFailure failure = Write(w, stream, empty);
    EXPECT_EQ(failure.Code, pxfUnsupported) << w.name;
    EXPECT_EQ(failure.Text, std::string(w.name) + ": the image is empty");
  }
  // Only these formats store their sides in 16 bits; PNM writes them as decimal text and WBMP as
  // multi-byte integers.
  for (const char* name : {"GIF", "Targa", "PCX"}) {
    // The search result is dereferenced directly, so each name in this list must match an entry of
    // kWriters exactly.
    const Named& w = *std::find_if(std::begin(kWriters), std::end(kWriters),
                                   [&](const Named& n) { return std::string(n.name) == name; });
    TPxMemoryStream stream;
    const TPxFailure failure = Write(w, stream, wide);
    EXPECT_EQ(failure.Code, pxfTooLarge) << name;
    // The number is cut after four digits so that a limit of 65535 or 65536 matches.
    EXPECT_NE(failure.Text.find(std::string(name) + ": sides above 6553"), std::string::npos)
        << failure.Text;
  }
}

} // namespace
} // namespace pixkit

// Animated GIF writing: TPixMIO over a collection, the frame inserter and the looping pass.
#include <gtest/gtest.h>

#include <fstream>

#include "formats/gif/gifcodec.h"
#include "formats/gif/multigif.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

namespace pixkit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Packs red into the lowest byte: Rgb(200, 100, 50) is 0x3264C8. Images are filled with this form,
// while pixels read back are compared with Px of the same three numbers.
TColor Rgb(int r, int g, int b) {
  return TColor(r | g << 8 | b << 16);
}

TRGB Px(int r, int g, int b) {
  TRGB c;
  c.r = uint8_t(r), c.g = uint8_t(g), c.b = uint8_t(b);
  return c;
}

// A view over images held here; the selection is what SelectedImages returns.
class TFrames : public TPxImageView {
public:
  // Appends to both vectors together, so an image and its parameters share an index. The
  // parameters start at their defaults, and tests adjust them afterwards through Params().
  void Add(int W, int H, TColor Colour) {
    auto image = std::make_unique<TPxBitmap>();
    image->AllocateColor(W, H, Colour);
    images.push_back(std::move(image));
    params.push_back(std::make_unique<TIOParams>());
  }
  int ImageCount() override { return int(images.size()); }
  const TPxBitmap& Image(int Index) override { return *images.at(size_t(Index)); }
  TIOParams& Params(int Index) override { return *params.at(size_t(Index)); }
  std::vector<int> SelectedImages() override { return selection; }

  std::vector<std::unique_ptr<TPxBitmap>> images;
  std::vector<std::unique_ptr<TIOParams>> params;
  std::vector<int> selection;
};

// What a block walk sees in a GIF.
struct TGifLayout {
  std::string version;
  int width = 0, height = 0;
  bool globalTable = false;
  std::vector<bool> localTables; // one per frame
  int loopExtensions = 0;
  // Stays -1 when no looping extension is found, the same value that LoopCount and
  // GifDataLoopCount use for a file that does not loop.
  int loopCount = -1;
  bool trailer = false;
};

// Follows the block structure by the lengths stored in the bytes, independently of the codec under
// test, and never decodes pixels. Data shorter than the 13 bytes of signature and screen
// descriptor give the default layout.
TGifLayout Walk(const Bytes& b) {
  TGifLayout g;
  if (b.size() < 13) return g;
  g.version.assign(b.begin(), b.begin() + 6);
  // GIF stores 16-bit numbers low byte first.
  g.width = b[6] | b[7] << 8, g.height = b[8] | b[9] << 8;
  g.globalTable = b[10] & 0x80;
  // The low three bits n stand for 2^(n+1) entries of three bytes. With n = 7 that is 3 << 8 = 768
  // bytes, so the first block starts at offset 781.
  size_t p = 13 + (g.globalTable ? size_t(3) << ((b[10] & 7) + 1) : 0);
  // Steps over a chain of sub-blocks, each a length byte followed by that many data bytes. The
  // last increment passes the zero length that ends the chain.
  auto skipBlocks = [&] {
    while (p < b.size() && b[p] != 0) p += b[p] + 1;
    ++p;
  };
  while (p < b.size()) {
    // The walk ends at the trailer, so bytes behind it are not looked at.
    if (b[p] == 0x3B) {
      g.trailer = true;
      break;
    }
    if (b[p] == 0x21) {
      // The 11-byte identifier starts after the introducer, label and length byte. Behind it come
      // a length of 3 and a 1, which puts the count at p + 16 and p + 17. If several such
      // extensions occur, the last one's count is kept.
      if (b[p + 1] == 0xFF && std::string(b.begin() + p + 3, b.begin() + p + 14) == "NETSCAPE2.0") {
        ++g.loopExtensions;
        g.loopCount = b[p + 16] | b[p + 17] << 8;
      }
      // After introducer and label, the fixed part of an extension has the same length-then-data
      // form as a sub-block, so one skip handles all kinds of extension.
      p += 2;
      skipBlocks();
    } else if (b[p] == 0x2C) {
      const uint8_t packed = b[p + 9];
      g.localTables.push_back(packed & 0x80);
      // Ten bytes of image descriptor, the local colour table if there is one, then the single
      // byte with the minimum LZW code size. The compressed data that follow are ordinary
      // sub-blocks.
      p += 10 + ((packed & 0x80) ? size_t(3) << ((packed & 7) + 1) : 0) + 1;
      skipBlocks();
    } else {
      // Nothing here advances p, so without the break the loop would never end.
      ADD_FAILURE() << "stray byte at " << p;
      break;
    }
  }
  return g;
}

// Frame Index as stored: its size, first pixel and the frame's params.
struct TReadFrame {
  int width = 0, height = 0, frames = 0;
  TRGB first{};
  TIOParams params;
};

// Decodes a single frame through ReadGifFrame. The index goes in through the parameters, and the
// same object brings back what the file says about that frame, such as delay, position and
// transparency.
TReadFrame ReadFrame(const Bytes& gif, int Index) {
  TReadFrame f;
  TPxMemoryStream s(gif.data(), gif.size());
  TPxBitmap bitmap;
  std::unique_ptr<TPxMask> alpha;
  bool aborting = false;
  TProgressRec progress(aborting);
  f.params.GIF_ImageIndex = Index;
  ReadGifFrame(s, &bitmap, f.frames, false, alpha, false, progress, f.params);
  EXPECT_FALSE(aborting);
  f.width = bitmap.Width(), f.height = bitmap.Height();
  // A failed read can leave the bitmap empty, and then first keeps its zero colour.
  if (!bitmap.IsEmpty()) f.first = bitmap.GetPixels(0, 0);
  return f;
}

// Saves through TPixMIO into memory and returns a copy of the bytes. Unlike a file save, this
// result has no looping extension, which the FinishGifData tests use as their starting point. The
// save also writes back into the frames' parameters.
Bytes SaveToStream(TFrames& frames, bool SelectedOnly = false) {
  TPixMIO io(&frames);
  TPxMemoryStream s;
  io.SaveToStreamGIF(s, SelectedOnly);
  EXPECT_FALSE(io.Aborting);
  return Bytes(s.Data(), s.Data() + s.Size());
}

TEST(MultiGif, ThreeImagesGiveOneLoopingGifInImageOrder) {
  qbtest::ScratchDir dir;
  TFrames frames;
  frames.Add(8, 6, Rgb(255, 0, 0));
  frames.Add(5, 4, Rgb(0, 255, 0));
  frames.Add(3, 2, Rgb(0, 0, 255));
  // At x = 2 the 5-pixel-wide second frame ends at column 7, still inside the 8-pixel screen.
  frames.Params(1).GIF_XPos = 2;
  TPixMIO io(&frames);
  io.SaveToFileGIF(dir / "three.gif");
  ASSERT_FALSE(io.Aborting);
  // Saving to a file also records the path in the collection.
  EXPECT_EQ(frames.FileName, dir / "three.gif");

  const Bytes gif = qbtest::ReadFileBytes(dir / "three.gif");
  const TGifLayout g = Walk(gif);
  EXPECT_EQ(g.version, "GIF89a");
  EXPECT_EQ(g.width, 8);
  EXPECT_EQ(g.height, 6);
  EXPECT_TRUE(g.globalTable);
  // The first frame uses the global table, and the later ones bring their own.
  EXPECT_EQ(g.localTables, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(g.loopExtensions, 1);
  EXPECT_EQ(g.loopCount, 0);
  EXPECT_TRUE(g.trailer);

  const struct {
    int w, h;
    TRGB colour;
  } expected[] = {{8, 6, Px(255, 0, 0)}, {5, 4, Px(0, 255, 0)}, {3, 2, Px(0, 0, 255)}};
  for (int k = 0; k < 3; ++k) {
    const TReadFrame f = ReadFrame(gif, k);
    EXPECT_EQ(f.frames, 3);
    EXPECT_EQ(f.width, expected[k].w) << k;
    EXPECT_EQ(f.height, expected[k].h) << k;
    EXPECT_EQ(f.first, expected[k].colour) << k;
    // The save notes each frame's position in the GIF in its parameters.
    EXPECT_EQ(frames.Params(k).ImageIndex(), k);
  }
  EXPECT_EQ(ReadFrame(gif, 1).params.GIF_XPos, 2);
}

TEST(MultiGif, SelectedOnlyFollowsTheSelectionOrder) {
  TFrames frames;
  for (int i = 0; i < 5; ++i) frames.Add(2, 2, Rgb(i * 50, 0, 0));
  // Neither ascending nor complete, so both the choice and the order of frames show. Image 4 has
  // red 4 * 50 = 200 and must come first, then image 2 with red 100.
  frames.selection = {4, 2};
  const Bytes gif = SaveToStream(frames, true);
  EXPECT_EQ(Walk(gif).localTables.size(), 2u);
  EXPECT_EQ(ReadFrame(gif, 0).first, Px(200, 0, 0));
  EXPECT_EQ(ReadFrame(gif, 1).first, Px(100, 0, 0));
  // The index written back is the position in the file, not the one in the collection: image 4
  // became frame 0.
  EXPECT_EQ(frames.Params(4).ImageIndex(), 0);
  EXPECT_EQ(frames.Params(2).ImageIndex(), 1);
  EXPECT_EQ(frames.Params(2).GIF_ImageIndex, 1);
}

TEST(MultiGif, ASecondFrameLargerThanTheFirstKeepsTheFirstScreen) {
  TFrames frames;
  frames.Add(4, 3, Rgb(1, 2, 3));
  frames.Add(10, 9, Rgb(4, 5, 6));
  const Bytes gif = SaveToStream(frames);
  // The first frame alone sets the screen to 4 by 3. The second is still stored at its full 10 by
  // 9 and is not cropped.
  EXPECT_EQ(Walk(gif).width, 4);
  EXPECT_EQ(Walk(gif).height, 3);
  const TReadFrame second = ReadFrame(gif, 1);
  EXPECT_EQ(second.width, 10);
  EXPECT_EQ(second.height, 9);
}

TEST(MultiGif, TransparencyComesFromEachFramesParams) {
  struct Case {
    int alpha;        // -1: no alpha channel
    bool flag;        // GIF_FlagTranspColor asked for
    bool transparent; // what the written frame says
  } cases[] = {{-1, false, false}, {255, false, false}, {255, true, true}, {0, false, true}};
  // Only the second frame varies. A fully opaque alpha channel adds no transparency by itself and
  // does not cancel a colour asked for by flag, while alpha 0 makes the frame transparent even
  // without the flag.
  for (const Case& c : cases) {
    TFrames frames;
    frames.Add(3, 3, Rgb(9, 9, 9));
    frames.Add(3, 3, Rgb(200, 100, 50));
    if (c.alpha >= 0) frames.images[1]->AlphaChannel()->Fill(c.alpha);
    frames.Params(1).GIF_FlagTranspColor = c.flag;
    // Set in all cases, so a colour without its flag is shown to have no effect.
    frames.Params(1).GIF_TranspColor = Px(200, 100, 50);
    const Bytes gif = SaveToStream(frames);
    const TReadFrame f = ReadFrame(gif, 1);
    EXPECT_EQ(f.params.GIF_FlagTranspColor, c.transparent) << c.alpha << " " << c.flag;
    if (c.alpha == 255 && c.flag) EXPECT_EQ(f.params.GIF_TranspColor, Px(200, 100, 50));
    if (c.alpha >= 0) EXPECT_TRUE(frames.images[1]->AlphaChannelOpt()) << "the image stays";
  }
}

// The one-pass writer gives the bytes of a one-frame GIF with every further frame inserted at
// its end, for frames of every kind.
TEST(MultiGif, OnePassGivesTheBytesOfWriteAndInsert) {
  TFrames frames;
  frames.Add(9, 7, Rgb(200, 10, 10));   // 24-bit, one colour
  frames.Add(12, 5, Rgb(0, 0, 0));      // palette image with its own table
  frames.Add(6, 6, Rgb(10, 200, 10));   // with a transparent corner
  frames.Add(5, 9, Rgb(255, 255, 255)); // 1 bit, interlaced
  frames.Add(4, 4, Rgb(1, 2, 3));       // all-255 alpha channel, transparent colour in params
  TPxBitmap& palette = *frames.images[1];
  // The format has to change first, since the palette entries and the index bytes below belong to
  // an 8-bit palette image.
  palette.SetPixelFormat(px8p);
  for (int i = 0; i < 256; ++i) palette.SetPalette(i, Px(i, 255 - i, i / 3));
  // The largest index is 11 * 20 + 4 = 224, so no index wraps around.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 12; ++x) palette.Scanline(y)[x] = uint8_t(x * 20 + y);
  frames.images[2]->SetAlpha(0, 0, 0);
  frames.Params(3).BitsPerSample = 1;
  frames.Params(3).GIF_Interlaced = true;
  frames.images[4]->SetAlpha(1, 1, 255);
  frames.Params(4).GIF_FlagTranspColor = true;
  frames.Params(4).GIF_TranspColor = Px(1, 2, 3);
  frames.Params(0).GIF_Comments = {"first", "", "second line"};
  frames.Params(0).GIF_Version = "GIF87a";
  frames.Params(2).GIF_XPos = 3;
  frames.Params(3).GIF_DelayTime = 250;
  // Saving changes the parameters, so both ways of writing start from these untouched copies.
  std::vector<TIOParams> before;
  for (int k = 0; k < frames.ImageCount(); ++k) before.push_back(frames.Params(k));

  // Tries the first frame alone, then the first two, up to all five. A difference therefore shows
  // up at the frame that introduces it.
  for (int count = 1; count <= frames.ImageCount(); ++count) {
    SCOPED_TRACE(count);
    TFrames first;
    for (int k = 0; k < count; ++k) {
      first.images.push_back(std::make_unique<TPxBitmap>(*frames.images[size_t(k)]));
      first.params.push_back(std::make_unique<TIOParams>(before[size_t(k)]));
    }
    const Bytes onePass = SaveToStream(first);

    TPxMemoryStream s;
    bool aborting = false;
    TProgressRec progress(aborting);
    for (int k = 0; k < count; ++k) {
      TIOParams params(before[size_t(k)]);
      // Index k equals the number of frames already in the stream, so each insert appends.
      params.SetImageIndex(k);
      // The previous round left the stream position behind its output, and the GIF has to be read
      // from its start.
      s.Seek(0);
      if (k == 0)
        WriteGif(s, *frames.images[0], params, progress);
      else
        EXPECT_EQ(InsertGifFrame(s, *frames.images[size_t(k)], params, progress), k + 1);
      ASSERT_FALSE(aborting);
      // Beyond the bytes, both ways must report the same values back to the caller in the
      // parameters.
      EXPECT_EQ(params.GIF_FlagTranspColor, first.Params(k).GIF_FlagTranspColor) << k;
      EXPECT_EQ(params.ColorMapCount, first.Params(k).ColorMapCount) << k;
    }
    EXPECT_EQ(onePass, Bytes(s.Data(), s.Data() + s.Size()));
  }
}

TEST(MultiGif, ProgressReportsEachFrameThenTheEnd) {
  TFrames frames;
  for (int i = 0; i < 3; ++i) frames.Add(2, 2, Rgb(i, i, i));
  TPixMIO io(&frames);
  std::vector<int> seen;
  int finished = 0;
  io.OnProgress = [&](void*, int percent) { seen.push_back(percent); };
  io.OnFinishWork = [&](void*) { ++finished; };
  TPxMemoryStream s;
  io.SaveToStreamGIF(s);
  // Three frames give 0, 100 / 3 = 33 and 200 / 3 = 66 in whole numbers, and 100 follows once at
  // the end.
  EXPECT_EQ(seen, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(finished, 1);
  // The task is back to unknown when the save is over.
  EXPECT_EQ(io.ProgressTask, pxtUnknown);
}

TEST(MultiGif, AnAbortStopsBeforeTheNextFrame) {
  TFrames frames;
  for (int i = 0; i < 3; ++i) frames.Add(2, 2, Rgb(i, i, i));
  TPixMIO io(&frames);
  // The flag is raised at the second report, 33. The GIF still ends up with two frames, so a frame
  // under way is completed and only the third is left out.
  io.OnProgress = [&](void*, int percent) { io.Aborting = percent >= 33; };
  TPxMemoryStream s;
  io.SaveToStreamGIF(s);
  const Bytes gif(s.Data(), s.Data() + s.Size());
  EXPECT_EQ(Walk(gif).localTables.size(), 2u);
}

TEST(MultiGif, AnAbortedFileSaveKeepsTheOldFile) {
  qbtest::ScratchDir dir;
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the save starts.
  std::ofstream(dir / "old.gif") << "old";
  TFrames frames;
  frames.Add(2, 2, 0);
  frames.Add(2, 2, 0);
  TPixMIO io(&frames);
  // Aborts at the first report. The old three bytes must survive, so the target may not be
  // replaced before the save has succeeded.
  io.OnProgress = [&](void*, int) { io.Aborting = true; };
  io.SaveToFileGIF(dir / "old.gif");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(qbtest::ReadFileBytes(dir / "old.gif"), (Bytes{'o', 'l', 'd'}));
}

TEST(MultiGif, NoImagesGiveAnEmptyFileAndStillFinish) {
  qbtest::ScratchDir dir;
  TFrames frames;
  TPixMIO io(&frames);
  int finished = 0;
  io.OnFinishWork = [&](void*) { ++finished; };
  io.SaveToFileGIF(dir / "none.gif");
  EXPECT_EQ(finished, 1);
  ASSERT_TRUE(fs::exists(dir / "none.gif"));
  // With an empty collection the file is created but holds no bytes, not even a GIF header.
  EXPECT_EQ(fs::file_size(dir / "none.gif"), 0u);

  // Has no collection at all. The counter goes on from the save above, so 2 means one more finish
  // event.
  TPixMIO detached;
  detached.OnFinishWork = [&](void*) { ++finished; };
  TPxMemoryStream s;
  detached.SaveToStreamGIF(s);
  EXPECT_EQ(finished, 2);
}

TEST(MultiGif, SavingLeavesTheImagesAsTheyAre) {
  TFrames frames;
  frames.Add(4, 4, Rgb(10, 20, 30));
  frames.Add(4, 4, Rgb(40, 50, 60));
  frames.images[1]->AlphaChannel()->Fill(255);
  // A GIF frame holds palette indices, so the writer has to convert 32-bit pixels. The checks
  // below show that the conversion does not reach the caller's image, whose format, pixel and
  // alpha channel remain.
  frames.images[1]->SetPixelFormat(px32RGB);
  const TPxBitmap before(*frames.images[1]);
  SaveToStream(frames);
  EXPECT_EQ(frames.images[1]->PixelFormat(), px32RGB);
  EXPECT_EQ(frames.images[1]->GetPixels(3, 3), before.GetPixels(3, 3));
  EXPECT_TRUE(frames.images[1]->AlphaChannelOpt());
}

// ---- InsertGifFrame on its own

Bytes TwoFrameGif() {
  // The reds 10 and 20 identify the frames, so a test can tell from a first pixel where an
  // inserted frame landed.
  TFrames frames;
  frames.Add(2, 2, Rgb(10, 0, 0));
  frames.Add(2, 2, Rgb(20, 0, 0));
  return SaveToStream(frames);
}

TEST(GifInsert, PutsTheFrameAtItsIndex) {
  struct Case {
    // Index 0 puts the frame in front, 1 between the two, and 2 behind them. An index past the
    // end, such as 7, appends as well.
    int index;
    std::vector<int> reds; // first pixel's red of each frame after the insert
  } cases[] = {{0, {99, 10, 20}}, {1, {10, 99, 20}}, {2, {10, 20, 99}}, {7, {10, 20, 99}}};
  for (const Case& c : cases) {
    // Built anew for each case, because the insert changes the stream it is given.
    const Bytes gif = TwoFrameGif();
    TPxMemoryStream s;
    s.Write(gif.data(), gif.size());
    // Writing left the position at the end, and the insert reads from the current position.
    s.Seek(0);
    TPxBitmap frame;
    frame.AllocateColor(2, 2, Rgb(99, 0, 0));
    TIOParams params;
    params.GIF_ImageIndex = c.index;
    bool aborting = false;
    TProgressRec progress(aborting);
    EXPECT_EQ(InsertGifFrame(s, frame, params, progress), 3) << c.index;
    EXPECT_FALSE(aborting);
    const Bytes out(s.Data(), s.Data() + s.Size());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ReadFrame(out, k).first.r, c.reds[size_t(k)]) << c.index;
  }
}

TEST(GifInsert, RefusesDataItCannotFollow) {
  const Bytes gif = TwoFrameGif();
  // Long enough for a GIF header, so it is the signature that gets it refused, not its length.
  const Bytes notGif = {'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Takes away the trailer and the tail of the last frame's data.
  Bytes truncated(gif.begin(), gif.end() - 6);
  Bytes hugeTable = gif;
  hugeTable.resize(14); // claims a global table that is not there
  for (const Bytes& data : {notGif, truncated, hugeTable, Bytes{}}) {
    TPxMemoryStream s;
    s.Write(data.data(), data.size());
    s.Seek(0);
    TPxBitmap frame;
    frame.AllocateColor(2, 2, 0);
    TIOParams params;
    // Lies beyond both frames, so the insert has to follow the file to its end and cannot stop
    // before the cut.
    params.GIF_ImageIndex = 5;
    bool aborting = false;
    TProgressRec progress(aborting);
    // Failure is reported twice, by a count of 0 and by the abort flag.
    EXPECT_EQ(InsertGifFrame(s, frame, params, progress), 0);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(Bytes(s.Data(), s.Data() + s.Size()), data) << "the stream stays as it was";
  }
}

TEST(GifInsert, OneBitFramesThatWouldLoseColoursTakeEightBits) {
  const Bytes gif = TwoFrameGif();
  TPxMemoryStream s;
  s.Write(gif.data(), gif.size());
  s.Seek(0);
  TPxBitmap frame;
  // Red, green and blue make three colours, one more than a 1-bit table can hold.
  frame.AllocateColor(3, 1, Rgb(255, 0, 0));
  frame.SetPixels(1, 0, Px(0, 255, 0));
  frame.SetPixels(2, 0, Px(0, 0, 255));
  TIOParams params;
  params.BitsPerSample = 1;
  params.GIF_ImageIndex = 2;
  bool aborting = false;
  TProgressRec progress(aborting);
  ASSERT_EQ(InsertGifFrame(s, frame, params, progress), 3);
  const TReadFrame f = ReadFrame(Bytes(s.Data(), s.Data() + s.Size()), 2);
  // The depth asked for was 1. The frame was stored with 8 bits instead, and red comes back
  // exactly.
  EXPECT_EQ(f.params.BitsPerSample, 8);
  EXPECT_EQ(f.first, Px(255, 0, 0));
}

TEST(GifInsert, EveryCutOrDamagedFileIsHandledSafely) {
  const Bytes gif = TwoFrameGif();
  std::vector<Bytes> damaged;
  // Each proper prefix of the file, from no bytes at all to all but the last.
  for (size_t n = 0; n < gif.size(); ++n) damaged.emplace_back(gif.begin(), gif.begin() + n);
  // Starts behind the signature and the screen size, so those stay valid and the damage falls on
  // flags, tables and blocks. The XOR flips all eight bits of one byte per copy.
  for (size_t i = 10; i < gif.size(); ++i) {
    Bytes b = gif;
    b[i] ^= 0xFF;
    damaged.push_back(b);
  }
  for (const Bytes& data : damaged) {
    TPxMemoryStream s;
    s.Write(data.data(), data.size());
    s.Seek(0);
    TPxBitmap frame;
    frame.AllocateColor(2, 2, 0);
    TIOParams params;
    params.GIF_ImageIndex = 1;
    bool aborting = false;
    TProgressRec progress(aborting);
    const int count = InsertGifFrame(s, frame, params, progress);
    // Some damage, such as a changed colour, still leaves a file that can be followed, so success
    // is allowed. What must hold is that the count is 0 exactly when the abort flag is set.
    EXPECT_EQ(count == 0, aborting) << data.size();
    if (aborting) EXPECT_EQ(Bytes(s.Data(), s.Data() + s.Size()), data);
    // Works on a copy of the damaged data, independently of the insert. A refusal must leave the
    // bytes unchanged.
    Bytes finished = data;
    if (!FinishGifData(finished, 0, 0, 0)) EXPECT_EQ(finished, data);
  }
}

// ---- What a frame and the animation say about timing, read back

TEST(MultiGif, LoopCountDelaysAndDisposalsReadBack) {
  const struct {
    int loop;       // TPixMIO::LoopCount
    // 65535 is the largest count the 16-bit field can hold, and -1 writes no extension at all.
    int extensions; // looping extensions in the file
  } cases[] = {{0, 1}, {5, 1}, {65535, 1}, {-1, 0}};
  const TPxGIFAction actions[] = {ioGIF_DontRemove, ioGIF_RestorePrev, ioGIF_DrawBackground};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    qbtest::ScratchDir dir;
    TFrames frames;
    frames.Add(4, 4, Rgb(255, 0, 0));
    frames.Add(4, 4, Rgb(0, 255, 0));
    frames.Add(2, 2, Rgb(0, 0, 255));
    for (int k = 0; k < 3; ++k) {
      // Gives 7, 17 and 27, distinct values that would reveal delays swapped between frames.
      frames.Params(k).GIF_DelayTime = 7 + 10 * k;
      frames.Params(k).GIF_Action = actions[k];
    }
    TPixMIO io(&frames);
    io.LoopCount = c.loop;
    io.SaveToFileGIF(dir / "loop.gif");
    ASSERT_FALSE(io.Aborting);
    const Bytes gif = qbtest::ReadFileBytes(dir / "loop.gif");
    EXPECT_EQ(Walk(gif).loopExtensions, c.extensions);
    // Holds for -1 too, since Walk then leaves its default in place.
    EXPECT_EQ(Walk(gif).loopCount, c.loop);
    EXPECT_EQ(GifDataLoopCount(gif), c.loop);
    for (int k = 0; k < 3; ++k) {
      const TReadFrame f = ReadFrame(gif, k);
      // The loop count belongs to the whole file, yet it is reported with each frame read.
      EXPECT_EQ(f.params.GIF_LoopCount, c.loop) << k;
      EXPECT_EQ(f.params.GIF_DelayTime, 7 + 10 * k) << k;
      EXPECT_EQ(f.params.GIF_Action, actions[k]) << k;
    }
    // Composed frames, loaded in turn through one cache, keep the loop count and the delays.
    TPxGifFrameCache cache;
    // Stream, bitmap and parameters are new for each frame, and only the cache carries over.
    for (int k = 0; k < 3; ++k) {
      TPxMemoryStream s(gif.data(), gif.size());
      TPxBitmap bitmap;
      std::unique_ptr<TPxMask> alpha;
      TIOParams params;
      params.GIF_ImageIndex = k;
      bool aborting = false;
      TProgressRec progress(aborting);
      EXPECT_EQ(LoadGifFrame(s, bitmap, alpha, params, progress, &cache), 3);
      EXPECT_FALSE(aborting);
      EXPECT_EQ(params.GIF_LoopCount, c.loop) << k;
      EXPECT_EQ(params.GIF_DelayTime, 7 + 10 * k) << k;
    }
  }
}

TEST(GifInsert, TPixIOInsertKeepsHowTheFileLoops) {
  // A file without a looping extension gets the endless loop.
  for (const int loop : {4, 0, -1}) {
    qbtest::ScratchDir dir;
    TFrames frames;
    frames.Add(4, 4, Rgb(255, 0, 0));
    frames.Add(4, 4, Rgb(0, 255, 0));
    TPixMIO writer(&frames);
    writer.LoopCount = loop;
    writer.SaveToFileGIF(dir / "a.gif");
    TPxBitmap frame;
    frame.AllocateColor(3, 3, Rgb(0, 0, 255));
    TPixIO io(frame);
    // Two frames exist, so index 2 appends.
    io.Params().SetImageIndex(2);
    EXPECT_EQ(io.InsertToFileGIF(dir / "a.gif"), 3);
    const TGifLayout g = Walk(qbtest::ReadFileBytes(dir / "a.gif"));
    EXPECT_EQ(g.localTables.size(), 3u);
    EXPECT_EQ(g.loopExtensions, 1) << loop;
    // Counts 4 and 0 are kept, while -1 turns into 0 through max, matching the single extension
    // expected above.
    EXPECT_EQ(g.loopCount, std::max(loop, 0)) << loop;
  }
}

// ---- The looping pass

TEST(GifFinish, LeavesExactlyOneLoopExtension) {
  TFrames frames;
  frames.Add(3, 3, 0);
  frames.Add(3, 3, 0);
  Bytes gif = SaveToStream(frames);
  EXPECT_EQ(Walk(gif).loopExtensions, 0);
  // The second pass meets the extension written by the first and must replace it, not add another.
  for (int pass = 0; pass < 2; ++pass) {
    // The two zeros are the least screen width and height, so the screen is not enlarged.
    ASSERT_TRUE(FinishGifData(gif, 5, 0, 0));
    EXPECT_EQ(Walk(gif).loopExtensions, 1);
    EXPECT_EQ(Walk(gif).loopCount, 5);
    EXPECT_EQ(Walk(gif).localTables.size(), 2u);
  }
  // a looping extension elsewhere in the file is dropped too
  const Bytes loop = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                      'E',  '2',  '.', '0', 3,   1,   7,   0,   0};
  // Goes in just before the trailer, the last byte. Its count of 7 differs from the 5 already
  // stored.
  gif.insert(gif.end() - 1, loop.begin(), loop.end());
  EXPECT_EQ(Walk(gif).loopExtensions, 2);
  // Both the 5 near the start and the 7 at the end must give way to a single extension with count
  // 0.
  ASSERT_TRUE(FinishGifData(gif, 0, 0, 0));
  EXPECT_EQ(Walk(gif).loopExtensions, 1);
  EXPECT_EQ(Walk(gif).loopCount, 0);
  // a negative count removes every looping extension, the frames stay
  gif.insert(gif.end() - 1, loop.begin(), loop.end());
  ASSERT_TRUE(FinishGifData(gif, -1, 0, 0));
  EXPECT_EQ(Walk(gif).loopExtensions, 0);
  EXPECT_EQ(Walk(gif).localTables.size(), 2u);
  // The codec's own reader agrees with the walk that no loop is left.
  EXPECT_EQ(GifDataLoopCount(gif), -1);
}

TEST(GifFinish, RaisesTheScreenAndTheVersion) {
  TFrames frames;
  frames.Add(3, 4, 0);
  frames.Params(0).GIF_Version = "GIF87a";
  Bytes gif = SaveToStream(frames);
  EXPECT_EQ(Walk(gif).version, "GIF87a");
  // Asks for at least 10 by 2 on a 3 by 4 screen. The width grows to 10, and the height stays 4
  // because the pass only raises. The version goes up to GIF89a, the one that defines extension
  // blocks like the loop added here.
  ASSERT_TRUE(FinishGifData(gif, 0, 10, 2));
  EXPECT_EQ(Walk(gif).version, "GIF89a");
  EXPECT_EQ(Walk(gif).width, 10);
  EXPECT_EQ(Walk(gif).height, 4);
}

TEST(GifFinish, RefusesDataThatAreNoGif) {
  // No data, a signature cut short, and enough bytes with the wrong signature. Each is taken by
  // value because FinishGifData edits its argument in place.
  for (Bytes data : {Bytes{}, Bytes{'G', 'I', 'F'}, Bytes(20, 'x')}) {
    const Bytes before = data;
    EXPECT_FALSE(FinishGifData(data, 0, 0, 0));
    EXPECT_EQ(data, before);
  }
}

} // namespace
} // namespace pixkit

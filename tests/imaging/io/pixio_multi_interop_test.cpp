// Icon files from WriteIconFile, opened by Pillow: sizes and pixels must match.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "support/qbtest.h"

using namespace pixkit;
namespace fs = std::filesystem;

namespace {

struct TFrame {
  TPxBitmap image;
  std::unique_ptr<TPixIO> io;
  // The order of the members matters: image is built first, then io from that member. Using b for
  // io would be wrong, as its content has been moved out by then.
  explicit TFrame(TPxBitmap b) : image(std::move(b)), io(TPixIO::CreateFromBitmap(image)) {}
};

// "W H x y R G B A" for each probe (frame size, pixel), from the entry of that size as Pillow
// decodes it; Probes lists the four numbers of each probe.
std::string PillowPixels(const fs::path& ico, const std::string& probes) {
  qbtest::PillowOptions options;
  options.maxFrames = 1 << 16;
  const qbtest::PeerImage pillow = qbtest::PillowDecode(ico, options);
  // A non-fatal check, since the ASSERT macros need a function that returns void. If decoding
  // fails, the probes below report the absent entries too.
  EXPECT_TRUE(pillow.ok) << pillow.error;
  std::vector<int> n;
  for (size_t i = 0; i < probes.size();) {
    // Anything but a digit is a separator, so "[(16,16,5,3)" yields 16, 16, 5, 3. The cast is
    // needed because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(probes[i]))) {
      ++i;
      continue;
    }
    size_t used = 0;
    n.push_back(std::stoi(probes.substr(i), &used));
    i += used;
  }
  std::ostringstream out;
  // Numbers are taken four at a time, and an incomplete group at the end is ignored.
  for (size_t i = 0; i + 3 < n.size(); i += 4) {
    const int w = n[i], h = n[i + 1], x = n[i + 2], y = n[i + 3];
    const qbtest::PeerFrame* entry = nullptr;
    for (const qbtest::PeerFrame& f : pillow.frames)
      if (f.width == w && f.height == h) entry = &f;
    // Checks for four bytes per pixel before the buffer is indexed.
    if (!entry || entry->pixels.size() != size_t(w) * size_t(h) * 4) {
      ADD_FAILURE() << "Pillow has no " << w << " x " << h << " entry";
      continue;
    }
    // Rows are stored top to bottom without padding: pixel (7, 2) of the 24 x 24 entry is at (2 *
    // 24 + 7) * 4 = 220.
    const uint8_t* p = &entry->pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
    out << w << " " << h << " " << x << " " << y << " " << int(p[0]) << " " << int(p[1]) << " "
        << int(p[2]) << " " << int(p[3]) << "\n";
  }
  return out.str();
}

TEST(IconInterop, PillowReadsEveryDepth) {
  if (qbtest::PillowPython().empty()) GTEST_SKIP() << "Pillow not available";
  qbtest::ScratchDir dir;

  TPxBitmap rgb(16, 16, px24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      rgb.SetPixels(x, y, CreateRGB(uint8_t(x * 16), uint8_t(y * 16), 99));
  rgb.SetAlpha(0, 0, 0); // 24-bit with a mask

  // The low byte of the colour is red, so 0x336699 is expected from Pillow as 153 102 51.
  TPxBitmap rgba(32, 32, px24RGB, 0x336699);
  rgba.SetAlpha(3, 4, 128); // partial alpha: 32-bit

  TPxBitmap pal(24, 24, px8p, 0);
  pal.SetPalette(0, CreateRGB(10, 20, 30));
  pal.SetPalette(5, CreateRGB(250, 128, 1));
  pal.Pixels_px8(7, 2) = 5;

  TPxBitmap mono(8, 8, px1g, 0);
  mono.SetPixels_px1g(1, 0, true);

  TPxBitmap four(48, 48, px24RGB, 0x0000FF); // red
  four.SetPixels(47, 47, CreateRGB(0, 255, 0));

  // Each frame holds its own copy of the bitmap. The last one is 24-bit but has just two colours,
  // so it can be stored at 4 bits without loss.
  TFrame frames[] = {TFrame(rgb), TFrame(rgba), TFrame(pal), TFrame(mono), TFrame(four)};
  frames[2].io->Params().BitsPerSample = 8;
  frames[2].io->Params().SamplesPerPixel = 1;
  frames[4].io->Params().BitsPerSample = 4;
  frames[4].io->Params().SamplesPerPixel = 1;
  // These pointers are borrowed from frames, which must outlive the call to WriteIconFile.
  std::vector<TPixIO*> views;
  for (auto& f : frames) views.push_back(f.io.get());
  fs::path ico = dir / "all.ico";
  WriteIconFile(ico, views);

  std::string out = PillowPixels(ico, "[(16,16,0,0), (16,16,5,3), (32,32,3,4), (32,32,0,0),"
                                      " (24,24,7,2), (24,24,0,0), (8,8,1,0), (8,8,0,0),"
                                      " (48,48,0,0), (48,48,47,47)]");
  // The lines follow the order of the probes, not the order of the entries in the file.
  EXPECT_EQ(out, "16 16 0 0 0 0 99 0\n"
                 "16 16 5 3 80 48 99 255\n"
                 "32 32 3 4 153 102 51 128\n"
                 "32 32 0 0 153 102 51 255\n"
                 "24 24 7 2 250 128 1 255\n"
                 "24 24 0 0 10 20 30 255\n"
                 "8 8 1 0 255 255 255 255\n"
                 "8 8 0 0 0 0 0 255\n"
                 "48 48 0 0 255 0 0 255\n"
                 "48 48 47 47 0 255 0 255\n");
}

} // namespace

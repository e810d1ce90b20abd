// A viewer and a clipboard in memory for the processor tests.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/pxhost.h"
#include "model/pxbitmaps.h"

namespace pxtest {

// Tests set the public fields directly and the host functions report them unchanged. What a
// processor does to its viewer shows up in the two counters, repaints and deselects.
class FakeViewer : public pixkit::TPxViewerHost {
public:
  bool ImageReady() override { return ready; }
  bool Selected() const override { return selected; }
  // Returned even when nothing is selected, so Selected() decides whether it counts. The viewer
  // keeps ownership.
  const pixkit::TPxMask* SelectionMask() const override { return &mask; }
  void Deselect() override {
    selected = false;
    mask.Clear();
    ++deselects;
  }
  pixkit::TColor BackgroundColor() const override { return background; }
  int DpiX() const override { return dpiX; }
  int DpiY() const override { return dpiY; }
  bool AlphaShown() const override { return alphaShown; }
  int LayerIndex() const override { return layer; }
  void ImageChanged() override { ++repaints; }

  // A rectangular selection (inclusive corners) on an image of w x h.
  void SelectRect(int w, int h, int x1, int y1, int x2, int y2) {
    mask.Allocate(w, h, 1);
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) mask.SetPixel(x, y, 1);
    selected = true;
  }

  bool ready = true;
  bool selected = false;
  pixkit::TPxMask mask;
  pixkit::TColor background = 0xFFFFFF;
  int dpiX = 0, dpiY = 0;
  bool alphaShown = false;
  int layer = 0;
  int repaints = 0;
  int deselects = 0;
};

// Open copies the published blocks to pending, Clear and SetData change only that copy, and Close
// publishes it. Until Close, reading therefore still gives the old contents.
class FakeClipboard : public pixkit::TPxClipboard {
public:
  bool Open() override {
    // A second Open fails until Close is called, which lets tests imitate a clipboard held by
    // someone else.
    if (!available || open) return false;
    open = true;
    pending = blocks;
    pendingOrder = order;
    return true;
  }
  void Close() override {
    open = false;
    blocks = pending;
    order = pendingOrder;
  }
  void Clear() override {
    pending.clear();
    pendingOrder.clear();
  }
  std::vector<std::string> Formats() override { return order; }
  bool HasFormat(const std::string& mime) override { return blocks.count(mime) != 0; }
  bool GetData(const std::string& mime, std::vector<uint8_t>& data) override {
    auto it = blocks.find(mime);
    if (it == blocks.end()) return false;
    data = it->second;
    return true;
  }
  bool SetData(const std::string& mime, std::vector<uint8_t> data) override {
    // A format is listed only when first added, so replacing its data keeps its place in the
    // order.
    if (!pending.count(mime)) pendingOrder.push_back(mime);
    pending[mime] = std::move(data);
    return true;
  }

  // Places a block directly, as another program would.
  void Put(const std::string& mime, std::vector<uint8_t> data) {
    if (!blocks.count(mime)) order.push_back(mime);
    blocks[mime] = std::move(data);
  }

  bool available = true;
  bool open = false;
  std::map<std::string, std::vector<uint8_t>> blocks, pending;
  // The maps sort by name, so the order in which formats were added is kept separately.
  std::vector<std::string> order, pendingOrder;
};

// A 24-bit image whose pixel (x, y) is (x, y, x + y) as red, green, blue.
inline pixkit::TPxBitmap Gradient(int w, int h) {
  pixkit::TPxBitmap b(w, h, pixkit::px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Pixels_px24RGB(x, y) = pixkit::CreateRGB(uint8_t(x), uint8_t(y), uint8_t(x + y));
  return b;
}

// True when both images have the same size, format and pixel bytes.
inline bool SamePixels(const pixkit::TPxBitmap& a, const pixkit::TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  // Rounds up to whole bytes, so 9 pixels of 1 bit compare 2 bytes. Row padding, the palette and a
  // separate alpha channel are not compared.
  const size_t n = size_t((int64_t(a.Width()) * a.BitCount() + 7) / 8);
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), n) != 0) return false;
  return true;
}

} // namespace pxtest

// TPixIO::CaptureFromScreen against a fake screen: the area of every source, the cursor, the
// resolution and every way a capture can fail.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "host/pxscreen.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/pxsettings.h"
#include "model/tioparams.h"

using namespace pixkit;

namespace {

// Every screen pixel differs from its neighbours, so an area off by one pixel is caught.
TRGB ScreenPixel(int x, int y) {
  // The initialisers run blue, green, red: the cursor test expects opaque red as {0, 0, 255}.
  // Green is therefore y and red is x, which by themselves identify a pixel on a screen no larger
  // than 256 x 256. ScreenPixel(24, 30) gives blue (168 + 90) & 255 = 2, green 30 and red 24.
  return {uint8_t((x * 7 + y * 3) & 255), uint8_t(y & 255), uint8_t(x & 255)};
}

// The values avoid 0, which the tests use for no window, and 99, which they use for a handle the
// screen does not know.
constexpr TPxWindowHandle kWindow = 11, kMaximized = 12, kHidden = 13, kEmpty = 14;

// A 200 x 120 screen of two monitors (the right one primary) and four windows.
class TFakeScreen : public TPxScreenHost {
public:
  // The numbers are chosen so that each way of trimming a window gives a different rectangle. The
  // normal window has 4-pixel borders at left, right and bottom and 20 rows above its client area.
  // The maximised one hangs 3 pixels over every side of the left monitor, so trimming 3 from each
  // side of 126 x 106 leaves exactly 120 x 100 at 0, 0.
  TFakeScreen() {
    TPxWindowGeometry normal{{20, 10, 60, 50}, {24, 30, 52, 26}, true, false, 4, 4};
    TPxWindowGeometry maximized{{-3, -3, 126, 106}, {0, 20, 120, 80}, true, true, 3, 3};
    TPxWindowGeometry hidden = normal;
    hidden.Visible = false;
    TPxWindowGeometry empty{{30, 30, 0, 0}, {30, 30, 0, 0}, true, false, 0, 0};
    Windows = {{kWindow, normal}, {kMaximized, maximized}, {kHidden, hidden}, {kEmpty, empty}};
  }

  // An empty ConnectReason means the connection succeeds, and Reason is then left as the caller
  // passed it.
  bool Connect(std::string& Reason) override {
    if (!ConnectReason.empty()) Reason = ConnectReason;
    return ConnectReason.empty();
  }
  TPxScreenRect VirtualScreen() override { return {0, 0, 200, 120}; }
  // The monitors differ in size and do not fill the virtual screen: below row 60 on the right and
  // row 100 on the left, pixels belong to no monitor. Mixing up a monitor with the whole screen
  // therefore changes the captured size.
  std::vector<TPxScreenRect> Monitors() override { return {{0, 0, 120, 100}, {120, 0, 80, 60}}; }
  TPxScreenRect PrimaryMonitor() override { return Monitors()[1]; }
  void ScreenDpi(int& DpiX, int& DpiY) override {
    DpiX = DpiXValue;
    DpiY = DpiYValue;
  }
  TPxWindowHandle ForegroundWindow() override { return Foreground; }
  // An unknown handle, such as 0 or 99, returns false and leaves Geometry untouched. Hidden and
  // zero-sized windows still return true, so rejecting those is up to the capture code.
  bool WindowGeometry(TPxWindowHandle Window, TPxWindowGeometry& Geometry) override {
    auto it = Windows.find(Window);
    if (it == Windows.end()) return false;
    Geometry = it->second;
    return true;
  }
  bool CursorPos(int& X, int& Y) override {
    X = CursorX;
    Y = CursorY;
    return true;
  }
  // A 3 x 2 cursor: opaque red, opaque green, transparent; half-transparent white, opaque
  // blue, transparent. Its hotspot is the opaque green pixel.
  bool ArrowCursor(TPxCursorImage& Cursor) override {
    // Width, height, hotspot x and y, then ARGB pixels row by row. Colours are premultiplied:
    // half-transparent white is 0x80808080, not 0x80FFFFFF, and the blend expected in the cursor
    // test depends on that.
    Cursor = {3, 2, 1, 0, {0xFFFF0000, 0xFF00FF00, 0, 0x80808080, 0xFF0000FF, 0}};
    return true;
  }
  bool GrabArea(const TPxScreenRect& Area, TPxBitmap& Target, std::string& Reason) override {
    // Counted before the failure check, so Grabs is the number of attempts and 0 proves that the
    // screen was not touched.
    ++Grabs;
    if (!GrabReason.empty()) {
      Reason = GrabReason;
      return false;
    }
    // Target is written but not allocated here, so the caller must hand over a 24-bit bitmap of at
    // least Area's size.
    for (int y = 0; y < Area.Height; ++y)
      for (int x = 0; x < Area.Width; ++x) {
        int sx = Area.Left + x, sy = Area.Top + y;
        // Area may reach beyond the screen. Those pixels are written as black rather than skipped,
        // so no old content of Target shows through.
        bool onScreen = sx >= 0 && sy >= 0 && sx < 200 && sy < 120;
        Target.Pixels_px24RGB(x, y) = onScreen ? ScreenPixel(sx, sy) : TRGB{};
      }
    return true;
  }

  std::map<TPxWindowHandle, TPxWindowGeometry> Windows;
  TPxWindowHandle Foreground = kWindow;
  std::string ConnectReason, GrabReason;
  int CursorX = 150, CursorY = 40;
  // The two axes differ so that swapping them is noticed.
  int DpiXValue = 96, DpiYValue = 120;
  int Grabs = 0;
};

class CaptureTest : public ::testing::Test {
protected:
  // The host is a global pointer, so it must be set before a test captures anything. The finish
  // handler counts end notifications, which the tests compare with the number of captures.
  void SetUp() override {
    PxSetScreenHost(&screen);
    io.OnFinishWork = [this](void*) { ++finished; };
  }
  // The global pointer must be cleared here, because the fixture and its screen are destroyed
  // right after this call.
  void TearDown() override { PxSetScreenHost(nullptr); }

  // Every pixel of the image is the screen's at Area.
  void ExpectScreenArea(const TPxScreenRect& Area) {
    TPxBitmap& image = *io.PxBitmap();
    // A failed ASSERT returns from this helper alone, not from the test. It keeps the loop below
    // from reading pixels outside an image of the wrong size.
    ASSERT_EQ(image.Width(), Area.Width);
    ASSERT_EQ(image.Height(), Area.Height);
    EXPECT_EQ(image.PixelFormat(), px24RGB);
    // Mismatches are summed into one check, since a shifted area would otherwise report thousands
    // of separate failures.
    int wrong = 0;
    for (int y = 0; y < Area.Height; ++y)
      for (int x = 0; x < Area.Width; ++x)
        if (!(image.Pixels_px24RGB(x, y) == ScreenPixel(Area.Left + x, Area.Top + y))) ++wrong;
    EXPECT_EQ(wrong, 0);
  }

  TFakeScreen screen;
  TPixIO io;
  int finished = 0;
};

// Window is passed on as the last argument of CaptureFromScreen, which is a window handle for the
// window sources but a zero-based monitor index for pxcsSpecifiedMonitor.
struct SourceCase {
  TPxCSSource Source;
  TPxWindowHandle Window;
  TPxScreenRect Expected;
};

TEST_F(CaptureTest, EverySourceCopiesItsScreenArea) {
  screen.Windows[kWindow].Maximized = false;
  // The "2" sources keep the top edge and trim the other three: from {20, 10, 60, 50} with borders
  // of 4, left becomes 24, width 60 - 8 = 52 and height 50 - 4 = 46, while top stays 10.
  const SourceCase cases[] = {
      {pxcsScreen, 0, {0, 0, 200, 120}},
      {pxcsPrimary, 0, {120, 0, 80, 60}}, // the primary monitor need not start at 0, 0
      {pxcsSpecifiedMonitor, 0, {0, 0, 120, 100}},
      {pxcsSpecifiedMonitor, 1, {120, 0, 80, 60}},
      {pxcsForegroundWindow, 0, {20, 10, 60, 50}},
      {pxcsForegroundWindowClient, 0, {24, 30, 52, 26}},
      {pxcsForegroundWindow2, 0, {24, 10, 52, 46}}, // no side borders, no bottom border
      {pxcsSpecifiedWindow, kWindow, {20, 10, 60, 50}},
      {pxcsSpecifiedWindowClient, kWindow, {24, 30, 52, 26}},
      {pxcsSpecifiedWindow2, kWindow, {24, 10, 52, 46}},
      {pxcsSpecifiedWindow, kMaximized, {0, 0, 120, 100}}, // the off-screen frame goes
      {pxcsSpecifiedWindow2, kMaximized, {0, 0, 120, 100}},
      {pxcsSpecifiedWindowClient, kMaximized, {0, 20, 120, 80}},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << int(c.Source) << " window " << c.Window);
    EXPECT_TRUE(io.CaptureFromScreen(c.Source, -1, c.Window));
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.CaptureFailure(), "");
    ExpectScreenArea(c.Expected);
  }
  // One end notification per capture; the count is not reset between cases.
  EXPECT_EQ(finished, int(std::size(cases)));
}

TEST_F(CaptureTest, PartsOffTheScreenAreBlack) {
  // The window hangs over the left and bottom edges. Image column 10 is screen column 0, and image
  // pixel (29, 39) is screen pixel (19, 139), below the last row 119.
  screen.Windows[kWindow].Window = {-10, 100, 30, 40};
  ASSERT_TRUE(io.CaptureFromScreen(pxcsForegroundWindow, -1, 0));
  TPxBitmap& image = *io.PxBitmap();
  EXPECT_EQ(image.Pixels_px24RGB(0, 0), TRGB{});
  EXPECT_EQ(image.Pixels_px24RGB(29, 39), TRGB{});
  EXPECT_EQ(image.Pixels_px24RGB(10, 0), ScreenPixel(0, 100));
}

TEST_F(CaptureTest, ResultIsOpaque24BitAtTheScreenResolution) {
  // Starting from a 32-bit image with alpha shows that the capture replaces the format and drops
  // the old alpha channel instead of reusing them.
  io.PxBitmap()->Allocate(4, 4, px32RGB, 0, 100); // with an alpha channel
  ASSERT_TRUE(io.PxBitmap()->HasAlphaChannel());
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, -1, 0));
  EXPECT_EQ(io.PxBitmap()->PixelFormat(), px24RGB);
  EXPECT_FALSE(io.PxBitmap()->HasAlphaChannel());
  EXPECT_EQ(io.Params().DpiX, 96);
  EXPECT_EQ(io.Params().DpiY, 120);

  screen.DpiXValue = screen.DpiYValue = 0; // unknown: the resolution read at start-up
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, -1, 0));
  EXPECT_EQ(io.Params().DpiX, PxGlobals().SystemDPIX);
  EXPECT_EQ(io.Params().DpiY, PxGlobals().SystemDPIY);
}

TEST_F(CaptureTest, CursorIsDrawnWithItsHotspotAtThePointer) {
  struct Case {
    TPxCSSource Source;
    int Left, Top; // of the captured area
  };
  const Case cases[] = {{pxcsScreen, 0, 0},
                        {pxcsPrimary, 120, 0},
                        {pxcsSpecifiedMonitor, 0, 0},
                        {pxcsForegroundWindow, 20, 10},
                        {pxcsForegroundWindowClient, 24, 30},
                        {pxcsForegroundWindow2, 24, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Source));
    // The pointer sits at (10, 5) of each area, so the expected image positions stay the same
    // while the screen position moves. Forgetting to subtract the area's origin fails for all
    // areas that do not start at 0, 0.
    int px = c.Left + 10, py = c.Top + 5; // the pointer, in screen coordinates
    screen.CursorX = px;
    screen.CursorY = py;
    ASSERT_TRUE(io.CaptureFromScreen(c.Source, 0, 0));
    TPxBitmap& image = *io.PxBitmap();
    int hx = 10, hy = 5; // the hotspot's place in the image
    EXPECT_EQ(image.Pixels_px24RGB(hx - 1, hy), (TRGB{0, 0, 255}));
    EXPECT_EQ(image.Pixels_px24RGB(hx, hy), (TRGB{0, 255, 0}));
    EXPECT_EQ(image.Pixels_px24RGB(hx + 1, hy), ScreenPixel(px + 1, py)); // transparent
    EXPECT_EQ(image.Pixels_px24RGB(hx, hy + 1), (TRGB{255, 0, 0}));
    // The hotspot is in the cursor's top row, so the row above it must be untouched.
    EXPECT_EQ(image.Pixels_px24RGB(hx - 1, hy - 1), ScreenPixel(px - 1, py - 1));
    // Premultiplied blending adds the cursor colour to the background times (255 - 128) / 255,
    // with 127 added for rounding. For pxcsScreen the pixel beneath is (9, 6): red 9 gives 128 +
    // 1270 / 255 = 132, and blue 81 gives 128 + 10414 / 255 = 168.
    TRGB under = ScreenPixel(px - 1, py + 1), blended = image.Pixels_px24RGB(hx - 1, hy + 1);
    EXPECT_EQ(blended.r, 0x80 + (under.r * 127 + 127) / 255);
    EXPECT_EQ(blended.b, 0x80 + (under.b * 127 + 127) / 255);
  }
}

TEST_F(CaptureTest, MinusOneDrawsNoCursor) {
  // The pointer is well inside the captured area, so a cursor drawn by mistake would change pixels
  // and be counted.
  screen.CursorX = 50;
  screen.CursorY = 40;
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, -1, 0));
  ExpectScreenArea({0, 0, 200, 120});
}

TEST_F(CaptureTest, CursorAtTheEdgeIsClipped) {
  // These positions cut the cursor at the top left and bottom right, or put it wholly outside;
  // here the capture merely has to succeed.
  const std::pair<int, int> places[] = {{0, 0}, {199, 119}, {-5, -5}, {500, 7}};
  for (auto [x, y] : places) {
    screen.CursorX = x;
    screen.CursorY = y;
    ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, 0, 0));
  }
  // With the hotspot at 0, 0 the cursor's left column falls off the image, so the green and blue
  // middle column must land in image column 0.
  screen.CursorX = screen.CursorY = 0;
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, 0, 0));
  EXPECT_EQ(io.PxBitmap()->Pixels_px24RGB(0, 0), (TRGB{0, 255, 0}));
  EXPECT_EQ(io.PxBitmap()->Pixels_px24RGB(0, 1), (TRGB{255, 0, 0}));
}

struct FailureCase {
  const char* Name;
  std::function<void(TFakeScreen&)> Arrange;
  TPxCSSource Source;
  TPxWindowHandle Window;
  const char* Reason; // empty: any reason
};

TEST_F(CaptureTest, FailureLeavesTheImageAndSaysWhy) {
  const FailureCase cases[] = {
      {"no display", [](TFakeScreen& s) { s.ConnectReason = "No X display."; }, pxcsScreen, 0,
       "No X display."},
      {"no foreground window", [](TFakeScreen& s) { s.Foreground = 0; }, pxcsForegroundWindow, 0,
       ""},
      {"foreground window gone", [](TFakeScreen& s) { s.Foreground = 99; },
       pxcsForegroundWindowClient, 0, ""},
      {"own window minimised", [](TFakeScreen& s) { s.Foreground = kHidden; }, pxcsForegroundWindow,
       0, ""},
      {"window of zero size", [](TFakeScreen& s) { s.Foreground = kEmpty; }, pxcsForegroundWindow,
       0, ""},
      {"no window given", [](TFakeScreen&) {}, pxcsSpecifiedWindow, 0, ""},
      {"unknown window", [](TFakeScreen&) {}, pxcsSpecifiedWindowClient, 99, ""},
      {"no such monitor", [](TFakeScreen&) {}, pxcsSpecifiedMonitor, 2, ""},
      {"unknown source", [](TFakeScreen&) {}, TPxCSSource(9), 0, ""},
      {"screen unreadable", [](TFakeScreen& s) { s.GrabReason = "Cannot read."; }, pxcsScreen, 0,
       "Cannot read."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new screen per case keeps one case's arrangement from reaching the next.
    TFakeScreen fresh;
    PxSetScreenHost(&fresh);
    c.Arrange(fresh);
    // A small image of known colour stands in for earlier content. The high byte of the colour is
    // blue, so 0x123456 reads back as TRGB{0x12, 0x34, 0x56}.
    io.PxBitmap()->AllocateColor(7, 5, 0x123456);
    finished = 0;
    EXPECT_FALSE(io.CaptureFromScreen(c.Source, 0, c.Window));
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.CaptureFailure().empty());
    if (*c.Reason) EXPECT_EQ(io.CaptureFailure(), c.Reason);
    EXPECT_EQ(io.LastFailure().Text, io.CaptureFailure()); // the same reason as any other failure
    EXPECT_EQ(io.PxBitmap()->Width(), 7);
    EXPECT_EQ(io.PxBitmap()->Height(), 5);
    EXPECT_EQ(io.PxBitmap()->Pixels_px24RGB(6, 4), (TRGB{0x12, 0x34, 0x56}));
    EXPECT_EQ(finished, 1); // the end notification pairs the start one
  }
}

TEST_F(CaptureTest, NoScreenHostFailsCleanly) {
  PxSetScreenHost(nullptr);
  EXPECT_FALSE(io.CaptureFromScreen(pxcsScreen, -1, 0));
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.CaptureFailure(), "");
  EXPECT_TRUE(io.PxBitmap()->IsEmpty());
}

TEST_F(CaptureTest, SuccessAfterFailureClearsTheReason) {
  // The failure comes first on the same object, so the checks below would see any flag or text
  // that the second capture failed to reset.
  screen.Foreground = 0;
  ASSERT_FALSE(io.CaptureFromScreen(pxcsForegroundWindow, -1, 0));
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, -1, 0));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.CaptureFailure(), "");
  EXPECT_FALSE(io.LastFailure().Failed());
}

TEST_F(CaptureTest, CapturesIntoAnAttachedImage) {
  // The attached image starts with another size and format, so the capture has to reallocate the
  // caller's bitmap itself rather than fill a private one.
  TPxBitmap viewerImage(2, 2, px8g, 0);
  TPixIO attached(viewerImage);
  ASSERT_TRUE(attached.CaptureFromScreen(pxcsForegroundWindowClient, -1, 0));
  EXPECT_EQ(viewerImage.Width(), 52);
  EXPECT_EQ(viewerImage.Pixels_px24RGB(0, 0), ScreenPixel(24, 30));
}

// Having no image is a usage error and throws, unlike the screen failures above, which return
// false. It must be noticed before the screen is grabbed.
TEST_F(CaptureTest, WithoutAnImageRaises) {
  io.SetPxBitmap(nullptr);
  EXPECT_THROW(io.CaptureFromScreen(pxcsScreen, -1, 0), EPxException);
  EXPECT_EQ(screen.Grabs, 0);
}

} // namespace

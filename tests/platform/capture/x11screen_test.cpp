// Capturing a private Xvfb screen through the X11 host: a scene of plain-coloured windows is
// built, captured by every source and compared pixel by pixel with a model of the scene.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "capture/x11screen.h"
#include "io/pixio.h"
#include "model/pxbitmaps.h"
#include "model/tioparams.h"
#include "xvfb.h"

using namespace pixkit;

namespace {

constexpr int kScreenW = 320, kScreenH = 240;

// What the scene should look like: rectangles painted in order over the root's colour.
class TSceneModel {
public:
  explicit TSceneModel(TRGB Root) : fRoot(Root) {}
  void Add(const TPxScreenRect& r, TRGB Colour) { fRects.push_back({r, Colour}); }
  // The last matching rectangle wins, so Add must be called in stacking order, bottom first. Right
  // and bottom edges are exclusive. In the pattern window, (50, 110) first matches the {200, 10,
  // 10} window, then the line, and gives {250, 250, 250}. Points off the screen give a default
  // TRGB.
  TRGB At(int x, int y) const {
    if (x < 0 || y < 0 || x >= kScreenW || y >= kScreenH) return {};
    TRGB colour = fRoot;
    for (const auto& [r, c] : fRects)
      if (x >= r.Left && y >= r.Top && x < r.Left + r.Width && y < r.Top + r.Height) colour = c;
    return colour;
  }

private:
  TRGB fRoot;
  std::vector<std::pair<TPxScreenRect, TRGB>> fRects;
};

class X11CaptureTest : public ::testing::Test {
protected:
  void SetUp() override { StartServer(24); }

  // Must return void, as the skip and ASSERT macros return from it. It is the last call in each
  // SetUp, so an early return skips or fails the test with nothing run after it.
  void StartServer(int Depth) {
    xvfb = std::make_unique<TXvfb>(kScreenW, kScreenH, Depth);
    if (!xvfb->Running()) GTEST_SKIP() << "no private X server: " << xvfb->Problem();
    display = XOpenDisplay(xvfb->Name().c_str());
    ASSERT_NE(display, nullptr);
    root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, Pixel(kRootColour));
    // Setting the background does not repaint what is already shown; the clear does.
    XClearWindow(display, root);
    XSync(display, False);
    // The host is given the server's name, not this connection, so the scene must be synced before
    // each capture.
    screen = std::make_unique<TX11Screen>(xvfb->Name());
    PxSetScreenHost(screen.get());
  }

  // The host is unregistered before it is destroyed, and the server stops last: by default Xlib
  // ends the process when a connection loses its server.
  void TearDown() override {
    PxSetScreenHost(nullptr);
    screen.reset();
    if (display) XCloseDisplay(display);
    xvfb.reset();
  }

  // The pixel value of a colour on the default (TrueColor) visual.
  unsigned long Pixel(TRGB c) {
    Visual* v = DefaultVisual(display, DefaultScreen(display));
    // Keeps the top bits of the value that the mask has room for and moves them into place. For a
    // 5-bit red mask 0xF800 the shift is 11, so 90 becomes 90 >> 3 = 11 and then 0x5800. An 8-bit
    // mask keeps the value whole. The mask must not be 0, as counting its trailing zeros would be
    // undefined.
    auto place = [](unsigned long mask, uint8_t value) {
      int shift = __builtin_ctzl(mask), bits = __builtin_popcountl(mask);
      return (((unsigned long)value >> (8 - std::min(bits, 8))) << shift) & mask;
    };
    return place(v->red_mask, c.r) | place(v->green_mask, c.g) | place(v->blue_mask, c.b);
  }

  // A mapped window with a plain background, recorded in the model at its screen place.
  Window MakeWindow(Window parent, TPxScreenRect onScreen, int x, int y, TRGB colour) {
    Window w = XCreateSimpleWindow(display, parent, x, y, unsigned(onScreen.Width),
                                   unsigned(onScreen.Height), 0, 0, Pixel(colour));
    XMapWindow(display, w);
    model.Add(onScreen, colour);
    return w;
  }

  // A top-level window at (40, 30), 120 x 90, with two coloured quarters and a thin line.
  Window MakePatternWindow() {
    // The other two quarters keep the parent's colour. The line is made last because it runs over
    // the lower right quarter, and the model paints in the same order.
    Window w = MakeWindow(root, {40, 30, 120, 90}, 40, 30, {200, 10, 10});
    MakeWindow(w, {40, 30, 60, 45}, 0, 0, {10, 200, 10});
    MakeWindow(w, {100, 75, 60, 45}, 60, 45, {10, 10, 200});
    MakeWindow(w, {45, 110, 110, 1}, 5, 80, {250, 250, 250});
    XSync(display, False);
    return w;
  }

  // Values are long because Xlib expects that type for format 32, whatever its size. The sync also
  // pushes out earlier requests, such as windows just mapped or unmapped.
  void SetWindowProperty(Window w, const char* name, Atom type, std::vector<long> values) {
    Atom property = XInternAtom(display, name, False);
    XChangeProperty(display, w, property, type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()), int(values.size()));
    XSync(display, False);
  }

  // Every pixel of the capture equals the model's at Area.
  void ExpectScene(const TPxScreenRect& Area) {
    // A failed ASSERT leaves only this method, and the calling test goes on. Only the first wrong
    // pixel is reported by place, the rest just counted.
    TPxBitmap& image = *io.PxBitmap();
    ASSERT_EQ(image.Width(), Area.Width);
    ASSERT_EQ(image.Height(), Area.Height);
    ASSERT_EQ(image.PixelFormat(), px24RGB);
    int wrong = 0;
    for (int y = 0; y < Area.Height; ++y)
      for (int x = 0; x < Area.Width; ++x)
        if (!(image.Pixels_px24RGB(x, y) == model.At(Area.Left + x, Area.Top + y))) {
          if (wrong++ == 0)
            ADD_FAILURE() << "first wrong pixel at " << x << ", " << y << " of the capture";
        }
    EXPECT_EQ(wrong, 0);
  }

  // Blue first: the root is blue 30, green 60, red 90.
  static constexpr TRGB kRootColour{30, 60, 90};
  std::unique_ptr<TXvfb> xvfb;
  std::unique_ptr<TX11Screen> screen;
  Display* display = nullptr;
  Window root = 0;
  // gtest builds a new fixture object for each test, so the model starts with the bare root.
  TSceneModel model{kRootColour};
  TPixIO io;
};

TEST_F(X11CaptureTest, WholeScreenShowsTheScene) {
  MakePatternWindow();
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, -1, 0)) << io.CaptureFailure();
  ExpectScene({0, 0, kScreenW, kScreenH});
  // Nothing has set Xft.dpi on this new server, so the default is expected.
  EXPECT_EQ(io.Params().DpiX, 96);
  EXPECT_EQ(io.Params().DpiY, 96);
  EXPECT_FALSE(io.PxBitmap()->HasAlphaChannel());
}

TEST_F(X11CaptureTest, ResolutionComesFromXftDpi) {
  // Another resource stands first, so the value has to be found by its name, not by its position.
  std::string resources = "Xcursor.size:\t24\nXft.dpi:\t120\n";
  XChangeProperty(display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
  XSync(display, False);
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, -1, 0)) << io.CaptureFailure();
  EXPECT_EQ(io.Params().DpiX, 120);
  EXPECT_EQ(io.Params().DpiY, 120);
}

TEST_F(X11CaptureTest, MonitorsComeFromRandr) {
  MakePatternWindow();
  ASSERT_TRUE(io.CaptureFromScreen(pxcsPrimary, -1, 0)) << io.CaptureFailure();
  ExpectScene({0, 0, kScreenW, kScreenH});
  ASSERT_TRUE(io.CaptureFromScreen(pxcsSpecifiedMonitor, -1, 0)) << io.CaptureFailure();
  ExpectScene({0, 0, kScreenW, kScreenH});
  // For this source the last argument is a monitor index, and there is no monitor 7.
  EXPECT_FALSE(io.CaptureFromScreen(pxcsSpecifiedMonitor, -1, 7));
}

TEST_F(X11CaptureTest, PrimaryMonitorAwayFromTheOrigin) {
  MakePatternWindow();
  // A monitor with no outputs, defined by the client alone. Its left edge at 100 cuts through the
  // pattern window, which spans 40 to 160, so a wrong offset shows in the pixels.
  XRRMonitorInfo* info = XRRAllocateMonitor(display, 0);
  info->name = XInternAtom(display, "RIGHT", False);
  info->primary = True;
  info->x = 100;
  info->y = 20;
  info->width = 200;
  info->height = 150;
  info->mwidth = 53;
  info->mheight = 40;
  XRRSetMonitor(display, root, info);
  XRRFreeMonitors(info);
  XSync(display, False);
  // The list is read back because the server may not have taken the monitor and its index is not
  // known beforehand. It is recognised by its x and width.
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  int right = -1;
  for (int i = 0; i < count; ++i)
    if (monitors[i].x == 100 && monitors[i].width == 200) right = i;
  XRRFreeMonitors(monitors);
  if (right < 0) GTEST_SKIP() << "this X server does not take monitors from clients";

  ASSERT_TRUE(io.CaptureFromScreen(pxcsPrimary, -1, 0)) << io.CaptureFailure();
  ExpectScene({100, 20, 200, 150});
  ASSERT_TRUE(io.CaptureFromScreen(pxcsSpecifiedMonitor, -1, TPxWindowHandle(right)));
  ExpectScene({100, 20, 200, 150});
  // The whole screen must not shrink to the primary monitor.
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, -1, 0));
  ExpectScene({0, 0, kScreenW, kScreenH});
}

TEST_F(X11CaptureTest, WithoutWindowManagerTheFocusWindowIsCaptured) {
  Window w = MakePatternWindow();
  Window quarter;
  {
    Window rootReturn, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(display, w, &rootReturn, &parent, &children, &n);
    ASSERT_GE(n, 1u);
    // XQueryTree lists children from bottom to top, so this is the first quarter made. The list
    // must be freed by the caller.
    quarter = children[0];
    XFree(children);
  }
  XSetInputFocus(display, quarter, RevertToParent, CurrentTime); // a child has the focus
  XSync(display, False);
  // The focus is on a 60 x 45 child, yet the whole top-level window is expected. Having no frame,
  // it gives the same area for the client source.
  ASSERT_TRUE(io.CaptureFromScreen(pxcsForegroundWindow, -1, 0)) << io.CaptureFailure();
  ExpectScene({40, 30, 120, 90});
  ASSERT_TRUE(io.CaptureFromScreen(pxcsForegroundWindowClient, -1, 0)) << io.CaptureFailure();
  ExpectScene({40, 30, 120, 90});
  ASSERT_TRUE(io.CaptureFromScreen(pxcsSpecifiedWindowClient, -1, w)) << io.CaptureFailure();
  ExpectScene({40, 30, 120, 90});
}

// A window manager's frame: a parent window around the client, described by
// _NET_FRAME_EXTENTS (left 6, right 4, top 20, bottom 5), and _NET_ACTIVE_WINDOW on the root.
TEST_F(X11CaptureTest, ActiveWindowWithItsFrame) {
  Window other = MakePatternWindow();
  Window frame = MakeWindow(root, {170, 100, 130, 110}, 170, 100, {90, 90, 20});
  Window client = MakeWindow(frame, {176, 120, 120, 85}, 6, 20, {20, 160, 160});
  MakeWindow(client, {176, 120, 10, 10}, 0, 0, {255, 128, 0});
  MakeWindow(client, {286, 195, 10, 10}, 110, 75, {0, 128, 255});
  // The client's rectangle grown by these extents gives the frame: 176 - 6 = 170, 120 - 20 = 100,
  // 120 + 6 + 4 = 130 wide and 85 + 20 + 5 = 110 high.
  SetWindowProperty(client, "_NET_FRAME_EXTENTS", XA_CARDINAL, {6, 4, 20, 5});
  SetWindowProperty(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {long(client)});
  XSetInputFocus(display, other, RevertToParent, CurrentTime); // the property wins
  XSync(display, False);

  ASSERT_TRUE(io.CaptureFromScreen(pxcsForegroundWindow, -1, 0)) << io.CaptureFailure();
  ExpectScene({170, 100, 130, 110});
  ASSERT_TRUE(io.CaptureFromScreen(pxcsForegroundWindowClient, -1, 0)) << io.CaptureFailure();
  ExpectScene({176, 120, 120, 85});
  // Takes 4, the smaller side border, off both sides and 5 off the bottom: 170 + 4 = 174, 130 - 8
  // = 122, 110 - 5 = 105. The top stays.
  ASSERT_TRUE(io.CaptureFromScreen(pxcsForegroundWindow2, -1, 0)) << io.CaptureFailure();
  ExpectScene({174, 100, 122, 105}); // without side borders (the narrower one) and bottom
}

TEST_F(X11CaptureTest, MaximisedWindowLosesItsBorders) {
  Window frame = MakeWindow(root, {0, 0, 320, 240}, 0, 0, {90, 90, 20});
  Window client = MakeWindow(frame, {3, 20, 314, 217}, 3, 20, {20, 160, 160});
  SetWindowProperty(client, "_NET_FRAME_EXTENTS", XA_CARDINAL, {3, 3, 20, 3});
  SetWindowProperty(client, "_NET_WM_STATE", XA_ATOM,
                    {long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                     long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False))});
  SetWindowProperty(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {long(client)});
  // The 3-pixel border comes off all four sides, the top included: 320 - 6 = 314 and 240 - 6 =
  // 234. Of the 20 rows above the client, 17 remain.
  ASSERT_TRUE(io.CaptureFromScreen(pxcsForegroundWindow, -1, 0)) << io.CaptureFailure();
  ExpectScene({3, 3, 314, 234});
}

TEST_F(X11CaptureTest, NoActiveWindowFails) {
  MakePatternWindow();
  // The property exists but names no window, which must count as a failure.
  SetWindowProperty(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {0});
  // A small image put in beforehand shows that a failed capture leaves the old one in place.
  io.PxBitmap()->AllocateColor(3, 3, 0xFF);
  EXPECT_FALSE(io.CaptureFromScreen(pxcsForegroundWindow, -1, 0));
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.CaptureFailure(), "");
  EXPECT_EQ(io.PxBitmap()->Width(), 3);
}

TEST_F(X11CaptureTest, MinimisedActiveWindowFails) {
  Window w = MakePatternWindow();
  // Not synced here; the property call that follows does it.
  XUnmapWindow(display, w);
  SetWindowProperty(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {long(w)});
  EXPECT_FALSE(io.CaptureFromScreen(pxcsForegroundWindow, -1, 0));
  EXPECT_EQ(io.CaptureFailure(), "The window to capture is minimised or hidden.");
  EXPECT_TRUE(io.PxBitmap()->IsEmpty());
}

TEST_F(X11CaptureTest, DestroyedWindowFails) {
  Window w = MakePatternWindow();
  XDestroyWindow(display, w);
  XSync(display, False);
  // A request on a destroyed window raises an X error, which ends the process under Xlib's default
  // handler. Here a message of its own is expected, distinct from the one for a hidden window.
  EXPECT_FALSE(io.CaptureFromScreen(pxcsSpecifiedWindow, -1, w));
  EXPECT_EQ(io.CaptureFailure(), "The window to capture no longer exists.");
}

// The expected capture with the host's arrow composited at the pointer minus the hotspot.
TEST_F(X11CaptureTest, CursorIsDrawnAtThePointer) {
  MakePatternWindow();
  XWarpPointer(display, None, root, 0, 0, 0, 0, 70, 50);
  XSync(display, False);
  TPxCursorImage arrow;
  std::string reason;
  // The arrow is asked for directly, before any capture, so the test connects the host itself.
  ASSERT_TRUE(screen->Connect(reason)) << reason;
  ASSERT_TRUE(screen->ArrowCursor(arrow));
  ASSERT_GT(arrow.Width, 0);

  for (TPxScreenRect area :
       {TPxScreenRect{0, 0, kScreenW, kScreenH}, TPxScreenRect{40, 30, 120, 90}}) {
    TPxCSSource source = area.Left == 0 ? pxcsScreen : pxcsSpecifiedWindowClient;
    TPxWindowHandle window = 0;
    if (source == pxcsSpecifiedWindowClient) {
      Window rootReturn, parent, *children = nullptr;
      unsigned n = 0;
      XQueryTree(display, root, &rootReturn, &parent, &children, &n);
      // The last child is the topmost one, here the pattern window, the only child the test gave
      // the root.
      window = children[n - 1];
      XFree(children);
    }
    ASSERT_TRUE(io.CaptureFromScreen(source, -1, window)) << io.CaptureFailure();
    ExpectScene(area); // -1: no cursor even though the pointer is over the area

    ASSERT_TRUE(io.CaptureFromScreen(source, 0, window)) << io.CaptureFailure();
    TPxBitmap& image = *io.PxBitmap();
    // Turns the screen position into one inside the image. For the window at 40, 30 the pointer at
    // 70, 50 becomes 30, 20, less the hotspot.
    int left = 70 - arrow.HotX - area.Left, top = 50 - arrow.HotY - area.Top;
    int wrong = 0, drawn = 0;
    for (int y = 0; y < area.Height; ++y)
      for (int x = 0; x < area.Width; ++x) {
        TRGB expected = model.At(area.Left + x, area.Top + y);
        int cx = x - left, cy = y - top;
        if (cx >= 0 && cy >= 0 && cx < arrow.Width && cy < arrow.Height) {
          uint32_t argb = arrow.Pixels[size_t(cy * arrow.Width + cx)], a = argb >> 24;
          // The cursor's colours are already multiplied by their alpha, so s is added as it is and
          // only the background is scaled, with 127 added for rounding. With a = 128, s = 100 and
          // d = 200: 100 + (200 * 127 + 127) / 255 = 200.
          auto over = [a](uint8_t d, uint32_t s) {
            return uint8_t(s + (d * (255 - a) + 127) / 255);
          };
          // Counts the pixels that are not fully transparent, so an empty arrow cannot pass the
          // test.
          if (a) ++drawn;
          expected = {over(expected.b, argb & 0xFF), over(expected.g, (argb >> 8) & 0xFF),
                      over(expected.r, (argb >> 16) & 0xFF)};
        }
        if (!(image.Pixels_px24RGB(x, y) == expected)) ++wrong;
      }
    EXPECT_GT(drawn, 10);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(X11CaptureTest, ScreenOutOfReachFailsWithAReason) {
  TX11Screen nowhere(":4999");
  PxSetScreenHost(&nowhere);
  io.PxBitmap()->AllocateColor(2, 2, 0);
  EXPECT_FALSE(io.CaptureFromScreen(pxcsScreen, 0, 0));
  EXPECT_TRUE(io.Aborting());
  // The message must name the display that could not be reached.
  EXPECT_NE(io.CaptureFailure().find(":4999"), std::string::npos) << io.CaptureFailure();
  EXPECT_EQ(io.PxBitmap()->Width(), 2);
}

TEST_F(X11CaptureTest, NoDisplaySetFailsWithAReason) {
  const char* saved = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv may no longer be valid after unsetenv.
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  TX11Screen none;
  PxSetScreenHost(&none);
  bool captured = io.CaptureFromScreen(pxcsScreen, -1, 0);
  // DISPLAY is put back before the checks, so later tests find it whatever the outcome.
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
  EXPECT_FALSE(captured);
  EXPECT_NE(io.CaptureFailure().find("DISPLAY"), std::string::npos) << io.CaptureFailure();
}

class X11Capture16BitTest : public X11CaptureTest {
protected:
  void SetUp() override { StartServer(16); }
};

// Narrowing drops low bits that widening cannot restore: {30, 60, 90} is stored as 3, 15, 11 and
// comes back as {25, 61, 90}. Values of 0 and 255 survive exactly.
TEST_F(X11Capture16BitTest, SixteenBitScreenIsWidened) {
  // The server may not grant the depth asked for.
  if (DefaultDepth(display, DefaultScreen(display)) != 16) GTEST_SKIP() << "no 16-bit screen";
  // Made without MakeWindow, as the model holds full 8-bit colours that ExpectScene would not find
  // here. The window covers 10 to 59 by 10 to 49, and the checks read its two opposite corners.
  Window w = XCreateSimpleWindow(display, root, 10, 10, 50, 40, 0, 0, Pixel({255, 0, 255}));
  XMapWindow(display, w);
  XSync(display, False);
  ASSERT_TRUE(io.CaptureFromScreen(pxcsScreen, -1, 0)) << io.CaptureFailure();
  TPxBitmap& image = *io.PxBitmap();
  EXPECT_EQ(image.Pixels_px24RGB(10, 10), (TRGB{255, 0, 255}));
  EXPECT_EQ(image.Pixels_px24RGB(59, 49), (TRGB{255, 0, 255}));
  // The root's 30, 60, 90 in 5-6-5 bits, widened again.
  EXPECT_EQ(image.Pixels_px24RGB(0, 0),
            (TRGB{uint8_t((3 * 255 + 15) / 31), uint8_t((15 * 255 + 31) / 63),
                  uint8_t((11 * 255 + 15) / 31)}));
}

} // namespace

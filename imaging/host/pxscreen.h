// What Pixkit needs from the desktop to capture the screen: its monitors, the foreground window
// and its rectangles, the pointer and the arrow cursor, and the pixels of a screen area. The
// desktop layer implements it (platform/capture on X11) and installs it with PxSetScreenHost;
// TPixIO::CaptureFromScreen does the rest.
//
// All rectangles are in screen coordinates: the origin is the top-left corner of the virtual
// screen, which covers every monitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixkit {

class TPxBitmap;

// A window of the desktop; 0 is no window.
using TPxWindowHandle = uint64_t;

struct TPxScreenRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;

  bool IsEmpty() const { return Width <= 0 || Height <= 0; }
  bool operator==(const TPxScreenRect&) const = default;
};

struct TPxWindowGeometry {
  TPxScreenRect Window; // the outer rectangle, frame included
  TPxScreenRect Client; // the client area
  bool Visible = true;  // false while minimised or unmapped
  bool Maximized = false;
  // Widths of the frame's side borders and of its bottom border.
  int BorderX = 0;
  int BorderY = 0;
};

// A cursor image: premultiplied ARGB (0xAARRGGBB) pixels, rows top-down, Width per row.
struct TPxCursorImage {
  int Width = 0;
  int Height = 0;
  int HotX = 0;
  int HotY = 0;
  std::vector<uint32_t> Pixels;
};

class TPxScreenHost {
public:
  virtual ~TPxScreenHost() = default;

  // False when the screen cannot be reached at all; Reason then says why in one sentence.
  virtual bool Connect(std::string& Reason) = 0;

  virtual TPxScreenRect VirtualScreen() = 0;
  // The monitors in the platform's order; the primary one is flagged by PrimaryMonitor.
  virtual std::vector<TPxScreenRect> Monitors() = 0;
  virtual TPxScreenRect PrimaryMonitor() = 0;
  // Logical resolution of the screen in dots per inch.
  virtual void ScreenDpi(int& DpiX, int& DpiY) = 0;

  // The window that has the user's attention, or 0.
  virtual TPxWindowHandle ForegroundWindow() = 0;
  // False when Window does not exist (any more).
  virtual bool WindowGeometry(TPxWindowHandle Window, TPxWindowGeometry& Geometry) = 0;

  virtual bool CursorPos(int& X, int& Y) = 0;
  // The theme's standard arrow; false when there is none.
  virtual bool ArrowCursor(TPxCursorImage& Cursor) = 0;

  // Copies Area of the screen into Target, a px24RGB image of Area's size. Parts of Area outside
  // the virtual screen are black. False (Reason set) when the screen could not be read.
  virtual bool GrabArea(const TPxScreenRect& Area, TPxBitmap& Target, std::string& Reason) = 0;
};

// The process's screen, installed by the desktop layer (null until then). Not owned.
TPxScreenHost* PxScreenHost();
void PxSetScreenHost(TPxScreenHost* Host);

} // namespace pixkit

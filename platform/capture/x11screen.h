// The screen host on X11 (plain Xlib, XRandR and Xcursor; no toolkit). The desktop is the root
// window, the monitors come from XRandR, the foreground window from _NET_ACTIVE_WINDOW (the
// input focus when no window manager publishes it) and its frame from _NET_FRAME_EXTENTS.
// Pixels are read from the root window, so a capture shows what is on the screen, including
// windows that cover the one captured.
//
// The display is opened by the first Connect and kept until the object goes. Without a
// reachable X server (a Wayland session without XWayland, say) Connect fails with a reason.
#pragma once

#include <string>

#include "host/pxscreen.h"

struct _XDisplay;

class TX11Screen : public pixkit::TPxScreenHost {
public:
  // DisplayName empty: the DISPLAY environment variable.
  explicit TX11Screen(std::string DisplayName = {});
  ~TX11Screen() override;
  TX11Screen(const TX11Screen&) = delete;
  TX11Screen& operator=(const TX11Screen&) = delete;

  bool Connect(std::string& Reason) override;
  pixkit::TPxScreenRect VirtualScreen() override;
  std::vector<pixkit::TPxScreenRect> Monitors() override;
  pixkit::TPxScreenRect PrimaryMonitor() override;
  void ScreenDpi(int& DpiX, int& DpiY) override;
  pixkit::TPxWindowHandle ForegroundWindow() override;
  bool WindowGeometry(pixkit::TPxWindowHandle Window, pixkit::TPxWindowGeometry& Geometry) override;
  bool CursorPos(int& X, int& Y) override;
  bool ArrowCursor(pixkit::TPxCursorImage& Cursor) override;
  bool GrabArea(const pixkit::TPxScreenRect& Area, pixkit::TPxBitmap& Target,
                std::string& Reason) override;

  // True when a window manager announces itself (_NET_SUPPORTING_WM_CHECK): only then can a
  // window be minimised. False also when the display cannot be reached.
  bool WindowManagerRunning();

private:
  // Monitors with the primary one's index (-1: none flagged).
  std::vector<pixkit::TPxScreenRect> ReadMonitors(int& Primary);

  std::string fDisplayName;
  _XDisplay* fDisplay = nullptr;
};
